// Files of the tests: a directory of a test's own, whole files read and
// written, seeded random contents.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lanferry::testsupport {

// A fresh directory /tmp/lanferry-TAG-XXXXXX, removed with everything in it
// at the end.
class TempDir {
 public:
  explicit TempDir(const char* tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory name below it, made when missing.
  std::string sub(const std::string& name) const;
  std::string path;
};

// A TempDir that is the current directory while it lives; at the end the one
// before is current again.
class CurrentTempDir : public TempDir {
 public:
  explicit CurrentTempDir(const char* tag = "test");
  ~CurrentTempDir();

 private:
  std::string before_;
};

// The whole file ("" when it cannot be read).
std::string readfile(const std::string& path);
void writefile(const std::string& path, std::string_view data);
// The names in dir, hidden ones included, sorted.
std::vector<std::string> entries(const std::string& dir);

// n bytes of the seeded generator: the same seed gives the same bytes.
std::string randombytes(size_t n, unsigned seed);

}  // namespace lanferry::testsupport
