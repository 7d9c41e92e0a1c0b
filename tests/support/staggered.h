// Several sides of a test started at their own times and let run until all
// have ended or none has for a while; header only (a template over the
// test's own description of a side).
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <vector>

#include "support/child.h"

namespace lanferry::testsupport {

// Starts sides[i] (start(side) returns its Child, kept in side.c) once
// atms(side) milliseconds have passed, in that order; then waits until every
// side has ended, or none has for quietms (a side whose partner stopped may
// wait for ever), or boundms have passed, and ends the rest with SIGTERM,
// marking them side.stopped.
template <typename Side, typename At, typename Start>
void runstaggered(std::vector<Side>& sides, At atms, Start start, long quietms, long boundms) {
  auto t0 = std::chrono::steady_clock::now();
  auto since = [&] {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  };
  std::vector<size_t> order(sides.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return atms(sides[a]) < atms(sides[b]); });
  for (size_t i : order) {
    while (since() < atms(sides[i])) sleepms(5);
    sides[i].c = start(sides[i]);
  }
  long lastend = since();
  size_t ended = 0;
  while (since() < boundms) {
    size_t n = 0;
    for (Side& s : sides) n += s.c.done() ? 1 : 0;
    if (n == sides.size()) return;
    if (n != ended) {
      ended = n;
      lastend = since();
    }
    if (since() - lastend > quietms) break;
    sleepms(20);
  }
  for (Side& s : sides)
    if (s.c.running()) {
      s.stopped = true;
      s.c.signal(SIGTERM);
    }
  for (Side& s : sides) s.c.wait(10000);
}

}  // namespace lanferry::testsupport
