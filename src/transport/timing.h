// How long the waits of the dialogue last. Nothing on the wire carries a
// timeout, so each side chooses its own: a wait is a length of wall-clock
// time from its start, never shortened by messages that end no wait.
//
// The sending side times the chunk loop from its round trips, as TCP does
// (RFC 6298): a smoothed round-trip time and its variation, a timeout of
// SRTT + max(4 RTTVAR, RTOMARGIN_NS) kept between RTOFLOOR_NS and WAIT_NS,
// doubled after each timeout (up to WAIT_NS) and kept doubled until a valid
// sample. Which exchanges give a valid sample is the sides' rule (only one
// whose answer can only be to this send); this file only keeps the figures.
#pragma once

namespace lanferry {

// A wait of the dialogue's own pace: a repeat about once a second, as a side
// waiting for a peer that is not there makes them.
inline constexpr long long WAIT_NS = 1'000'000'000;
// The sending side's first wait for the receiving side after its pause: a
// receiving side that heard the first "LanFerry Online" answers the next one,
// so it goes out soon (on a slow link this leaves at most one extra copy).
inline constexpr long long FIRSTDISCOVERY_NS = 100'000'000;
// Bounds of the sending side's chunk-loop timeout. The floor keeps a peer's
// short stall (a process descheduled, a slow write) from costing repeats on
// a fast link; the margin is the least room above the smoothed round trip.
inline constexpr long long RTOFLOOR_NS = 5'000'000;
inline constexpr long long RTOMARGIN_NS = 2'000'000;

// The receiving side: a message that is an exact copy of the last one and
// comes within this of it is one of a burst of the sending side's repeats
// (all queued while this side was held up) and is not answered again. The
// sending side's own repeats of a lost answer come at least RTOFLOOR_NS apart.
inline constexpr long long COPYWINDOW_NS = 1'000'000;
// The receiving side's end: silence this long, at least, ends it (a strict
// sending side's wait lasts about a second, that of a slow machine longer),
// and longer when the sending side's repeats have been seen to come further
// apart (ENDSTRETCH times the longest interval seen).
inline constexpr long long ENDMIN_NS = 2'000'000'000;
inline constexpr long long ENDSTRETCH_NUM = 3, ENDSTRETCH_DEN = 2;

// For this long after discovery a third node's "IPXEOFOK" or "IPXEOF" is
// taken for a pair that has just finished nearby, not for a station in this
// transfer. Such a receiving side confirms the end until it has heard
// nothing for ENDMIN_NS since its sending side's last "IPXEOF" (the sending
// side repeats "IPXEOF" only while the confirmations are lost). 5 s covers
// that with room for a slower machine's or a longer-waiting peer's waits; a
// pair that is still in the middle of a transfer is heard by its other
// messages anyway.
inline constexpr long long ENDGRACE_NS = 5'000'000'000;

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
