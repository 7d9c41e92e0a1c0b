// Digit grouping, freestanding: the Linux and the DOS build share it.
#pragma once

#include <cstddef>

namespace lanferry {

// Writes the decimal digits given, in groups of three parted by blanks
// ("1 234 567"), after a minus sign if negative; cut to fit size. Returns out.
inline const char* groupeddigits(const char* digits, int len, bool negative, char* out, size_t size) {
  size_t k = 0;
  if (negative && k + 1 < size) out[k++] = '-';
  for (int i = 0; i < len && k + 1 < size; ++i) {
    if (i > 0 && (len - i) % 3 == 0) {
      out[k++] = ' ';
      if (k + 1 >= size) break;
    }
    out[k++] = digits[i];
  }
  out[k] = '\0';
  return out;
}

}  // namespace lanferry
