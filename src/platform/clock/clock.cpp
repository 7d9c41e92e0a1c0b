// The clock stand-in: local time of day in hundredths, and whole-second
// pauses.
#include <cerrno>
#include <ctime>

#include "platform/clock/clock.h"

namespace lanferry {

namespace {
bool faking = false;
time fake = {};
void (*sleephook)() = nullptr;
void (*wallclock)(timespec*) = nullptr;

// The time of day of the last second read: the display asks for the time on
// every pass of a wait, and the local time is worked out again only when the
// second changes (so midnight and a change of daylight saving time show at
// once).
std::time_t lastsecond = -1;
unsigned char lasthour = 0, lastminute = 0, lastsec = 0;
}  // namespace

void gettime(time* t) {
  if (faking) {
    *t = fake;
    return;
  }
  timespec now{};
  if (wallclock)
    wallclock(&now);
  else
    clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != lastsecond) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    lasthour = static_cast<unsigned char>(local.tm_hour);
    lastminute = static_cast<unsigned char>(local.tm_min);
    // A leap second shows as 59.
    lastsec = static_cast<unsigned char>(local.tm_sec > 59 ? 59 : local.tm_sec);
    lastsecond = now.tv_sec;
  }
  t->ti_hour = lasthour;
  t->ti_min = lastminute;
  t->ti_sec = lastsec;
  t->ti_hund = static_cast<unsigned char>(now.tv_nsec / 10000000);
}

long long monotonicns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

void sleepseconds(unsigned seconds) {
  if (sleephook) sleephook();
  timespec left{static_cast<std::time_t>(seconds), 0};
  // A signal does not cut the pause short.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void setfakeclock(const time* t) {
  faking = t != nullptr;
  if (t) fake = *t;
}

void setsleephook(void (*hook)()) { sleephook = hook; }

void setwallclock(void (*read)(timespec* now)) { wallclock = read; }

}  // namespace lanferry
