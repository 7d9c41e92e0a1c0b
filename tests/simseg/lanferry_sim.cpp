// The tests' build of the program, lanferry-sim: the program as it is
// installed (src/shell/lanferry.cpp) with the simulated segment on offer,
// framed as the channel frames its messages. The offer is made as the
// program loads, before main runs, so nothing in the program knows of it.
#include "simseg/simseg.h"
#include "transport/channel.h"

namespace {
[[maybe_unused]] const bool offered = (lanferry::simseg::offer(lanferry::MAGIC), true);
}  // namespace
