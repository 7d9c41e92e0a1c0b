// 64-bit division, which the compiler leaves to its support library (absent
// for 16-bit code): shift and subtract, enough for the counters and times.
#include <cstdint>

namespace {

uint64_t udivmod(uint64_t n, uint64_t d, uint64_t* rem) {
  uint64_t q = 0, r = 0;
  if (d == 0) {
    // As a division by zero traps on the machine, the result is undefined;
    // give all ones rather than hang.
    if (rem) *rem = n;
    return ~uint64_t{0};
  }
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t{1} << i;
    }
  }
  if (rem) *rem = r;
  return q;
}

}  // namespace

extern "C" {

uint64_t __udivdi3(uint64_t n, uint64_t d) { return udivmod(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  udivmod(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  const bool neg = (n < 0) != (d < 0);
  const uint64_t q = udivmod(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                             d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d),
                             nullptr);
  return static_cast<int64_t>(neg ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r;
  udivmod(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
          d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d), &r);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

}  // extern "C"
