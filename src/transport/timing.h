// The sending side's round-trip estimate, as TCP keeps one (RFC 6298): a
// smoothed round-trip time and its variation, a timeout of
// SRTT + max(4 RTTVAR, RTOMARGIN_NS) kept between RTOFLOOR_NS and WAIT_NS,
// doubled after each timeout (up to WAIT_NS) and kept doubled until a valid
// sample. Which exchanges give a valid sample is the exchange's rule
// (exchange.cpp); this file only keeps the figures.
#pragma once

#include "transport/exchange.h"

namespace lanferry {

// A round-trip estimate. Until the first sample the timeout is WAIT_NS.
struct Rto {
  bool sampled = false;
  long long srtt = 0;
  long long rttvar = 0;
  long long rto = WAIT_NS;  // the timeout of the next wait
};

// Takes a valid round-trip sample (ns) and sets the timeout from it (this
// also ends a back-off).
void rtosample(Rto& r, long long rtt);
// After a timeout: the next wait is twice as long, up to WAIT_NS.
void rtobackoff(Rto& r);

}  // namespace lanferry
