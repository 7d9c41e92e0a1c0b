/*
 * Gives tests scratch directories tied to an object's lifetime, and helpers that treat files as
 * raw bytes. Both destructors pass an error_code, so that a failed cleanup is not thrown as a
 * filesystem error. CurrentTempDir changes the directory of the whole process, not of one thread.
 */
#include "support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace lanferry::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(const char* tag) {
  std::string name = "/tmp/lanferry-" + std::string(tag) + "-XXXXXX";
  if (mkdtemp(name.data()) != nullptr) path = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

std::string TempDir::sub(const std::string& name) const {
  fs::create_directories(path + "/" + name);
  return path + "/" + name;
}

CurrentTempDir::CurrentTempDir(const char* tag) : TempDir(tag), before_(fs::current_path()) {
  fs::current_path(path);
}

// The base destructor runs after this one, so the process has left the directory before it is
// removed.
CurrentTempDir::~CurrentTempDir() {
  std::error_code ec;
  fs::current_path(before_, ec);
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> v;
  for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

std::string randombytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  // Each byte takes one draw and keeps its low 8 bits.
  for (auto& ch : s) ch = static_cast<char>(g());
  return s;
}

}  // namespace lanferry::testsupport
