// The clock stand-in: local time of day, the fake clock of the tests, and
// pauses that show the console's last changes first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock/clock.h"

namespace lanferry {
namespace {

int secondsofday(const time& t) { return t.ti_hour * 3600 + t.ti_min * 60 + t.ti_sec; }

TEST(Clock, ReadsTheLocalTimeOfDay) {
  // std::time may read a coarser clock that lags the one gettime reads by a
  // tick, so the bounds come from the same clock.
  auto realnow = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::time_t>(ts.tv_sec);
  };
  std::time_t before = realnow();
  time t{};
  gettime(&t);
  std::time_t after = realnow();
  std::tm lo{}, hi{};
  localtime_r(&before, &lo);
  localtime_r(&after, &hi);
  int now = secondsofday(t);
  int from = lo.tm_hour * 3600 + lo.tm_min * 60 + lo.tm_sec;
  int to = hi.tm_hour * 3600 + hi.tm_min * 60 + hi.tm_sec;
  EXPECT_TRUE((from <= now && now <= to) || to < from) << from << " " << now << " " << to;
  EXPECT_LT(t.ti_hund, 100);
  EXPECT_LT(t.ti_hour, 24);
  EXPECT_LT(t.ti_min, 60);
  EXPECT_LT(t.ti_sec, 60);
}

TEST(Clock, FakeClockUntilCleared) {
  const time fake = {59, 23, 99, 58};
  setfakeclock(&fake);
  time t{};
  gettime(&t);
  EXPECT_EQ(t.ti_min, 59);
  EXPECT_EQ(t.ti_hour, 23);
  EXPECT_EQ(t.ti_hund, 99);
  EXPECT_EQ(t.ti_sec, 58);
  setfakeclock(nullptr);
  gettime(&t);
  EXPECT_LT(t.ti_hund, 100);
}

// The wall clock a test sets, and one zone with daylight saving time (Central
// European: CET from the last Sunday of October 03:00, CEST from the last
// Sunday of March 02:00), spelt out so that no zone file is needed.
timespec wallnow{};
constexpr char ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

// The local time is worked out once a second; every read still shows the
// time of that very moment: within a second, at midnight, at both changes of
// daylight saving time and when the clock is set back.
TEST(Clock, EveryReadShowsItsOwnMoment) {
  struct reading {
    const char* name;
    std::time_t second;
    long nanoseconds;
    int hour, minute, sec, hund;
  };
  const std::time_t spring = utc(2026, 3, 29, 1, 0, 0);   // 02:00 CET becomes 03:00 CEST
  const std::time_t autumn = utc(2026, 10, 25, 1, 0, 0);  // 03:00 CEST becomes 02:00 CET
  const std::time_t midnight = utc(2026, 6, 30, 22, 0, 0);
  const reading readings[] = {
      {"a second", midnight - 5, 120'000'000, 23, 59, 55, 12},
      {"later in the same second", midnight - 5, 990'000'000, 23, 59, 55, 99},
      {"the next second", midnight - 4, 0, 23, 59, 56, 0},
      {"just before midnight", midnight - 1, 999'999'999, 23, 59, 59, 99},
      {"midnight", midnight, 0, 0, 0, 0, 0},
      {"set back a day", midnight - 86400, 500'000'000, 0, 0, 0, 50},
      {"before summer time", spring - 1, 0, 1, 59, 59, 0},
      {"summer time", spring, 10'000'000, 3, 0, 0, 1},
      {"before winter time", autumn - 1, 0, 2, 59, 59, 0},
      {"winter time", autumn, 0, 2, 0, 0, 0},
      {"the hour again", autumn + 3599, 0, 2, 59, 59, 0},
  };
  const char* oldzone = std::getenv("TZ");
  std::string saved = oldzone ? oldzone : "";
  setenv("TZ", ZONE, 1);
  tzset();
  setwallclock([](timespec* now) { *now = wallnow; });
  for (const reading& r : readings) {
    SCOPED_TRACE(r.name);
    wallnow = {r.second, r.nanoseconds};
    time t{};
    gettime(&t);
    EXPECT_EQ(t.ti_hour, r.hour);
    EXPECT_EQ(t.ti_min, r.minute);
    EXPECT_EQ(t.ti_sec, r.sec);
    EXPECT_EQ(t.ti_hund, r.hund);
  }
  setwallclock(nullptr);
  if (oldzone)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

int hookcalls = 0;

TEST(Clock, PausesLastWholeSecondsAfterTheHook) {
  setsleephook([] { ++hookcalls; });
  auto start = std::chrono::steady_clock::now();
  sleepseconds(0);
  EXPECT_EQ(hookcalls, 1);
  sleepseconds(1);
  EXPECT_EQ(hookcalls, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  setsleephook(nullptr);
  sleepseconds(0);
  EXPECT_EQ(hookcalls, 2);
}

}  // namespace
}  // namespace lanferry
