// Texts of the tests: a message format with its one %s filled in, lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace lanferry::testsupport {

// format with name in place of its one %s.
inline std::string named(const char* format, const std::string& name) {
  std::string s = format;
  return s.replace(s.find("%s"), 2, name);
}

// The lines of text, without their newlines.
inline std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lanferry::testsupport
