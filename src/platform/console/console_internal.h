// What the screen model and the terminal view share inside the console.
#pragma once

#include <cstddef>

#include "platform/console/conio.h"

namespace lanferry::console {

// The model: screen[row - 1][column - 1].
extern cell screen[SCREEN_ROWS][SCREEN_COLS];
// Set by every change of a cell, the cursor position or its shape; the view
// clears it when it has drawn.
extern bool changed;
// Screen position of the cursor (1-based).
void cursorposition(int* x, int* y);

// Key input, kept by the view.
void resetinput();

// The terminal's title (title.cpp). opentitle takes the capabilities of the
// current curses terminal, whose output is fd; closetitle sets the title
// back (or clears it) and lets go.
void opentitle(int fd);
void closetitle();

// The current curses terminal's string capability name as it may be written
// raw (its padding left out), NUL-terminated into out, cut to fit: its
// length, or -1 when the terminal has none.
int capabilitytext(const char* name, char* out, size_t size);

}  // namespace lanferry::console

namespace lanferry::console {
// The Unicode character that shows a code page 437 byte.
char32_t cp437glyph(unsigned char code);
// Its plain ASCII stand-in, for terminals without Unicode.
char asciiglyph(unsigned char code);
}  // namespace lanferry::console
