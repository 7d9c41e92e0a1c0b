// Reading the check string.
#include "codec/scan.h"

#include "codec/btoa.h"

namespace lanferry {

namespace {

// The blanks scanf skips before a number.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of c as a digit, or 99 when it is none.
unsigned digitvalue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 99;
}

// A count: 0 to INT32_MAX. A negative zero is zero.
bool count(const Scanned& v, int32_t& out) {
  if (v.wide || (v.negative && v.magnitude != 0) || v.magnitude > 0x7fffffffu) return false;
  out = static_cast<int32_t>(v.magnitude);
  return true;
}

// A checksum: 0 to UINT32_MAX. A negative number other than zero is out of
// range (scanf's unsigned conversion turns it into a huge one).
bool checksum(const Scanned& v, uint32_t& out) {
  if (v.wide || (v.negative && v.magnitude != 0)) return false;
  out = v.magnitude;
  return true;
}

}  // namespace

const char* scaninteger(const char* s, int base, Scanned& out) {
  out = Scanned{false, false, 0};
  while (blank(*s)) ++s;
  if (*s == '+' || *s == '-') {
    out.negative = *s == '-';
    ++s;
  }
  bool any = false;
  if (*s == '0') {
    any = true;
    ++s;
    // A "0x" is taken whole, even with no hex digit after it (the number is
    // then 0), as the C library does.
    if ((*s == 'x' || *s == 'X') && (base == 0 || base == 16)) {
      ++s;
      base = 16;
    } else if (base == 0) {
      base = 8;
    }
  }
  if (base == 0) base = 10;
  const uint32_t b = static_cast<uint32_t>(base);
  for (unsigned d; (d = digitvalue(*s)) < b; ++s) {
    any = true;
    if (out.magnitude > (0xffffffffu - d) / b) out.wide = true;
    out.magnitude = out.magnitude * b + d;
  }
  return any ? s : nullptr;
}

bool readcheck(const char* chksm, int32_t& cn1, int32_t& cn2, uint32_t& ceor, uint32_t& csum,
               uint32_t& crot) {
  Scanned v[5];
  const char* p = chksm;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      if (*p != CHECK_SEP) return false;
      ++p;
    }
    p = scaninteger(p, i == 0 ? 0 : 16, v[i]);
    if (!p) return false;
  }
  return count(v[0], cn1) && count(v[1], cn2) && checksum(v[2], ceor) && checksum(v[3], csum) &&
         checksum(v[4], crot);
}

}  // namespace lanferry
