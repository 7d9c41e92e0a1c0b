// Texts of the tests: a message format with its one %s filled in, lines,
// UTF-8 as code points.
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

// One line of UTF-8 as code points (the tests' own, well-formed text).
inline std::u32string codepoints(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x3f >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (s[i + k] & 0x3f);
    out += c;
    i += n;
  }
  return out;
}

}  // namespace lanferry::testsupport
