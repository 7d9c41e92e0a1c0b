// Reading the check string: the five conversions "%li{%lx{%lx{%lx{%lx" as
// the C library's scanf takes them, with 32-bit arithmetic only, so that the
// Linux build and the DOS build read a check string alike.
#pragma once

#include <cstdint>

namespace lanferry {

// One integer conversion at s, as scanf's %li (base 0: decimal, 0x hex or 0
// octal) or %lx (base 16, an optional 0x) takes it: blanks, one sign, the
// digits. Returns where the conversion stopped, or null when it matched
// nothing. The magnitude is kept modulo 2^32; `wide` tells that it did not
// fit 32 bits.
struct Scanned {
  bool negative;
  bool wide;
  uint32_t magnitude;
};
const char* scaninteger(const char* s, int base, Scanned& out);

// Reads the check string: count, count again, Ceor, Csum, Crot. The counts
// must lie in 0..INT32_MAX and the checksums in 0..UINT32_MAX ("-0" is 0;
// any other negative number is out of range). False for a malformed string.
bool readcheck(const char* chksm, int32_t& cn1, int32_t& cn2, uint32_t& ceor, uint32_t& csum,
               uint32_t& crot);

}  // namespace lanferry
