// The clock stand-in: the time-of-day record and a pause of whole seconds.
#pragma once

#include <ctime>

namespace lanferry {

// Time of day, fields in the order of the original record. No date.
struct time {
  unsigned char ti_min;
  unsigned char ti_hour;
  unsigned char ti_hund;
  unsigned char ti_sec;
};

// Fills the record from the local clock.
void gettime(time* t);

// Nanoseconds of the monotonic clock: what every wait of the program is
// measured in (the time of day above is only for the display).
long long monotonicns();

// Sleeps for whole seconds (woken early by nothing but the end of the pause).
void sleepseconds(unsigned seconds);

// For tests: every gettime returns *t until called with null.
void setfakeclock(const time* t);
// For tests: gettime reads the wall clock from read instead of the system's
// real-time clock (null: the system's again), and still works out the local
// time of day from it.
void setwallclock(void (*read)(timespec* now));

// Called at the start of every pause (the console shows its last changes
// there, since nothing is drawn while the program sleeps). Null for none.
void setsleephook(void (*hook)());

}  // namespace lanferry
