// What the shared sources take from the driver's room, on DOS: there the
// driver is the resident one (the binding is src/platform/dos/ipx.cpp), so
// only the texts and the last send refusal, which DOS's driver never gives,
// and what the "nothing heard" note asks of the network: no UDP port, no
// framing of ours to name, and a socket taken as heard from all along (the
// resident driver gives our own broadcasts back into our blocks, so what
// came in says nothing of other stations: DOS shows no such note).
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

namespace lanferry::ipxdrv {

inline constexpr const char* WHYPREFIX = "lanferry: ";
inline constexpr const char* SENDFAILED = "a send failed: ";
inline const char* lastsendfailure() { return ""; }
inline uint16_t udpport() { return 0; }
inline bool nodeismac() { return false; }
inline long long lastheard() { return monotonicns(); }

}  // namespace lanferry::ipxdrv
