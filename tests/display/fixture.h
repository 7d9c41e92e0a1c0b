// The golden copy of the status screen, drawn by hand: its characters
// (status_screen.txt, UTF-8) and colours (status_colours.txt, one letter a
// cell).
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "support/text.h"

namespace lanferry::fixture {

inline constexpr char SCREEN[] = "status_screen.txt";
inline constexpr char COLOURS[] = "status_colours.txt";

// The lines of a fixture file.
inline std::vector<std::string> lines(const char* name) {
  return testsupport::splitlines(
      testsupport::readfile(std::string(LANFERRY_SOURCE_DIR) + "/tests/display/fixtures/" + name));
}

// A letter that is no colour of the fixture: it matches no cell.
inline constexpr int NOCOLOUR = -2;

// The attribute (foreground | background << 4) of a colour letter.
inline int attrofcode(char code) {
  switch (code) {
    case 'g': return 8;            // dark grey on black: the pattern
    case 'l': return 7;            // light grey on black: the start colours
    case 'w': return 15;           // white on black: the credits
    case 'Y': return 14 | 1 << 4;  // yellow on blue: lines, title
    case 'W': return 15 | 1 << 4;  // white on blue: labels, interior
    case 'R': return 12 | 1 << 4;  // light red on blue: the hint
    default: return NOCOLOUR;
  }
}

}  // namespace lanferry::fixture
