// What the shared sources take from the driver's room, on DOS: there the
// driver is the resident one (the binding is src/platform/dos/ipx.cpp), so
// only the texts and the last send refusal, which DOS's driver never gives.
#pragma once

namespace lanferry::ipxdrv {

inline constexpr const char* WHYPREFIX = "lanferry: ";
inline constexpr const char* SENDFAILED = "a send failed: ";
inline const char* lastsendfailure() { return ""; }

}  // namespace lanferry::ipxdrv
