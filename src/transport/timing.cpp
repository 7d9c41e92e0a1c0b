/*
 * Turns round-trip samples into the timeout of the next wait: each sample recomputes it from the
 * smoothed figures, and a back-off doubles it until then.
 */
#include "transport/timing.h"

namespace lanferry {

namespace {

long long clamp(long long v, long long low, long long high) { return v < low ? low : v > high ? high : v; }

long long distance(long long a, long long b) { return a > b ? a - b : b - a; }

}  // namespace

void rtosample(Rto& r, long long rtt) {
  if (rtt < 0) rtt = 0;
  if (!r.sampled) {
    r.sampled = true;
    r.srtt = rtt;
    r.rttvar = rtt / 2;
  } else {
    // Comes before the srtt update because the deviation is taken from the old average.
    r.rttvar = (3 * r.rttvar + distance(r.srtt, rtt)) / 4;
    r.srtt = (7 * r.srtt + rtt) / 8;
  }
  long long spread = 4 * r.rttvar > RTOMARGIN_NS ? 4 * r.rttvar : RTOMARGIN_NS;
  r.rto = clamp(r.srtt + spread, RTOFLOOR_NS, WAIT_NS);
}

void rtobackoff(Rto& r) { r.rto = r.rto >= WAIT_NS / 2 ? WAIT_NS : 2 * r.rto; }

}  // namespace lanferry
