// Helpers for the codec suites: files in memory-backed temporary files, and
// data for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/atob.h"
#include "support/files.h"

namespace lanferry::testutil {

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A temporary file holding `content`, positioned at its start.
inline FILE* filewith(const std::string& content) {
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (!content.empty()) {
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  }
  std::rewind(f);
  return f;
}

// The whole content of f; the position is kept.
inline std::string contents(FILE* f) {
  std::fflush(f);
  const long pos = std::ftell(f);
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t k;
  while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, k);
  std::clearerr(f);
  std::fseek(f, pos, SEEK_SET);
  return s;
}

using testsupport::randombytes;

// s with a run of eight zero bytes every `every` bytes (none for 0), so that
// whole zero groups appear too.
inline std::string withzeroruns(std::string s, int every) {
  if (every > 0)
    for (size_t i = 0; i + 8 <= s.size(); i += static_cast<size_t>(every)) s.replace(i, 8, 8, '\0');
  return s;
}

struct Chunk {
  int16_t result;
  std::string text, check;
};

// Encodes f chunk by chunk until end of file or a read error.
inline std::vector<Chunk> encodeall(FILE* f, int16_t length = 720) {
  std::vector<Chunk> out;
  char str[1000], chksm[26];
  for (;;) {
    const int16_t r = encodestr(f, str, chksm, length);
    out.push_back({r, str, chksm});
    if (r < 0 || out.size() > 100000) break;
  }
  return out;
}

}  // namespace lanferry::testutil
