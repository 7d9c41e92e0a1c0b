// The clock on DOS: the time of day from DOS (INT 21h AH=2Ch), waits from
// the BIOS tick count (18.2 a second at any processor speed).
#include "platform/clock/clock.h"

#include "platform/dos/dos.h"

namespace lanferry {

namespace {

// Nanoseconds in one BIOS tick: 65536 / 1193182 s.
constexpr long long TICKNS = 54925493;

uint32_t lastticks = 0;
uint32_t midnights = 0;  // days passed since the first reading

}  // namespace

void gettime(time* t) {
  uint8_t hour, min, sec, hund;
  dos::timeofday(hour, min, sec, hund);
  t->ti_min = min;
  t->ti_hour = hour;
  t->ti_hund = hund;
  t->ti_sec = sec;
}

long long monotonicns() {
  const uint32_t now = dos::biosticks();
  if (now < lastticks) ++midnights;  // the count starts again at midnight
  lastticks = now;
  const long long ticks = static_cast<long long>(midnights) * dos::TICKSPERDAY + now;
  return ticks * TICKNS;
}

void sleepseconds(unsigned seconds) {
  const long long end = monotonicns() + static_cast<long long>(seconds) * 1000000000LL;
  while (monotonicns() < end) {
  }
}

}  // namespace lanferry
