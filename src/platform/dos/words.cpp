// Names in messages, on DOS: a DOS name is plain bytes of the code page, so
// it is written as it is.
#include <cstdio>
#include <cstring>

#include "words/grouping.h"
#include "words/words.h"

namespace lanferry {

void putname(const char* name, FILE* out) { std::fputs(name, out); }

void putmessage(const char* format, const char* name, FILE* out) {
  const char* hole = std::strstr(format, "%s");
  std::fwrite(format, 1, static_cast<size_t>(hole - format), out);
  putname(name, out);
  std::fputs(hole + 2, out);
}

const char* escapedname(const char* name, char* out, size_t size) {
  std::snprintf(out, size, "%s", name);
  return out;
}

const char* groupdigits(int64_t n, char* out, size_t size) {
  // As on Linux; the counters of a DOS run fit a long.
  char digits[12];
  int len = std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(n < 0 ? -n : n));
  return groupeddigits(digits, len, n < 0, out, size);
}

}  // namespace lanferry
