// The clock stand-in: local time of day, the fake clock of the tests, and
// pauses that show the console's last changes first.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "platform/clock/clock.h"

namespace lanferry {
namespace {

int secondsofday(const time& t) { return t.ti_hour * 3600 + t.ti_min * 60 + t.ti_sec; }

TEST(Clock, ReadsTheLocalTimeOfDay) {
  std::time_t before = std::time(nullptr);
  time t{};
  gettime(&t);
  std::time_t after = std::time(nullptr);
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
