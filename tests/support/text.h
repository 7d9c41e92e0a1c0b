// Texts the tests expect: a message format with its one %s filled in.
#pragma once

#include <string>

namespace lanferry::testsupport {

// format with name in place of its one %s.
inline std::string named(const char* format, const std::string& name) {
  std::string s = format;
  return s.replace(s.find("%s"), 2, name);
}

}  // namespace lanferry::testsupport
