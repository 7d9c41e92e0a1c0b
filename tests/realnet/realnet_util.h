// Helpers of the real-network suites: hex fixtures, child processes.
#pragma once

#include <string>
#include <vector>

namespace lanferry::ipxdrv {

// Hex digits to bytes; blanks are ignored.
std::vector<unsigned char> fromhex(const std::string& hex);
std::string tohex(const unsigned char* data, size_t n);

}  // namespace lanferry::ipxdrv

namespace lanferry::ipxdrv {

// A fresh directory under /tmp, removed with everything in it at the end.
struct TempDir {
  explicit TempDir(const char* tag);
  ~TempDir();
  std::string path;
};

// Runs a shell command and returns its standard output.
std::string runcapture(const std::string& command);

}  // namespace lanferry::ipxdrv
