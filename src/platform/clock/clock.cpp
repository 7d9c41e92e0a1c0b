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
}  // namespace

void gettime(time* t) {
  if (faking) {
    *t = fake;
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  t->ti_hour = static_cast<unsigned char>(local.tm_hour);
  t->ti_min = static_cast<unsigned char>(local.tm_min);
  // A leap second shows as 59.
  t->ti_sec = static_cast<unsigned char>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t->ti_hund = static_cast<unsigned char>(now.tv_nsec / 10000000);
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

}  // namespace lanferry
