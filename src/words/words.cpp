// Names and numbers as people read them.
#include "words/words.h"

#include <cstdio>
#include <cstring>

#include "platform/console/utf8.h"
#include "words/grouping.h"

namespace lanferry {

namespace {
// A byte that a terminal may take for a C1 control (on some terminals 9Bh
// starts a control sequence): outside a UTF-8 character always, inside one
// where the user's codeset is not UTF-8.
bool c1byte(unsigned char b) { return b >= 0x80 && b <= 0x9f; }
}  // namespace

void putname(const char* name, FILE* out) {
  static const char hex[] = "0123456789abcdef";
  bool utf8 = utf8locale();
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p;) {
    // A character passes whole, unless it is a control or a format character
    // (then all its bytes are escaped); a byte that is not part of one
    // passes unless it is C1.
    char32_t c;
    int n = utf8char(p, &c);
    bool all = n > 0 ? hiddenorcontrol(c) : c1byte(*p);
    if (n < 1) n = 1;
    for (; n > 0; --n, ++p) {
      if (all || (!utf8 && c1byte(*p))) {
        const char esc[] = {'\\', 'x', hex[*p >> 4], hex[*p & 15], '\0'};
        std::fputs(esc, out);
      } else {
        std::putc(*p, out);
      }
    }
  }
}

void putmessage(const char* format, const char* name, FILE* out) {
  const char* hole = std::strstr(format, "%s");
  std::fwrite(format, 1, static_cast<size_t>(hole - format), out);
  putname(name, out);
  std::fputs(hole + 2, out);
  std::fflush(out);
}

const char* groupdigits(int64_t n, char* out, size_t size) {
  char digits[24];
  int len = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n < 0 ? -n : n));
  return groupeddigits(digits, len, n < 0, out, size);
}

const char* ratetext(double bytespersecond, char* out, size_t size) {
  static const char* const UNITS[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"};
  double v = bytespersecond;
  int unit = 0;
  // Rounded as shown: 999.96 kB/s is 1.0 MB/s.
  while (v >= 999.5 && unit < 4) {
    v /= 1000;
    ++unit;
  }
  if (v < 9.95 && unit > 0)
    std::snprintf(out, size, "%.1f %s", v, UNITS[unit]);
  else
    std::snprintf(out, size, "%.0f %s", v, UNITS[unit]);
  return out;
}

const char* escapedname(const char* name, char* out, size_t size) {
  out[0] = '\0';
  if (FILE* f = fmemopen(out, size, "w")) {
    putname(name, f);
    std::fclose(f);
  }
  return out;
}

}  // namespace lanferry
