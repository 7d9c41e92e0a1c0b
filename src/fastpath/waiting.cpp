/*
 * Waits in a single poll() on the caller's own descriptors and the hooks' wake-up descriptors,
 * rebuilding the set and the remaining time on each pass until something ends the wait.
 */
#include "fastpath/waiting.h"

#include <cerrno>

#include "platform/clock/clock.h"

namespace lanferry::fastpath {

namespace {
constexpr int MAXOWN = 4;
constexpr int MAXWAKE = 8;
}  // namespace

woke waitany(pollfd* own, int n, long long deadlinens, const hooks& h) {
  for (;;) {
    pollfd fds[MAXOWN + MAXWAKE];
    int k = 0;
    for (int i = 0; i < n && i < MAXOWN; ++i) fds[k++] = pollfd{own[i].fd, own[i].events, 0};
    int mine = k;
    if (h.wakefds && h.onwake) {
      int wake[MAXWAKE];
      int w = h.wakefds(wake, MAXWAKE);
      for (int i = 0; i < w && i < MAXWAKE; ++i) fds[k++] = pollfd{wake[i], POLLIN, 0};
    }
    long long wait = -1;
    if (deadlinens >= 0) {
      // Worked out anew on each pass, so signals and wake-ups do not push the deadline back.
      wait = deadlinens - monotonicns();
      if (wait <= 0) return woke::timedout;
    }
    // A look that is due before the deadline, or when there is none.
    const bool look = h.onwake && h.lookns > 0 && (wait < 0 || h.lookns < wait);
    if (look) wait = h.lookns;
    // Rounded up: 1,500,000 ns gives 2 ms, and a last fraction gives 1, not 0, which would spin
    // until the deadline.
    int timeout = wait < 0 ? -1 : static_cast<int>((wait + 999'999) / 1'000'000);
    int r = poll(fds, static_cast<nfds_t>(k), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return woke::failed;
    }
    if (r == 0 && look) {
      if (!h.onwake()) return woke::aborted;
      continue;
    }
    // Wake-ups come first, so an abort wins even when an own descriptor is ready too.
    for (int i = mine; i < k; ++i)
      if (fds[i].revents && !h.onwake()) return woke::aborted;
    bool any = false;
    for (int i = 0; i < mine; ++i) {
      own[i].revents = fds[i].revents;
      any = any || fds[i].revents;
    }
    // Otherwise the next pass finds out whether the deadline has come.
    if (any) return woke::ready;
  }
}

}  // namespace lanferry::fastpath
