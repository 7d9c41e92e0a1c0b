// What every wait of the fast path does: it blocks in poll() on its own
// descriptors together with the caller's wake-up descriptors (key input,
// the signal wake-up), so that a wait costs no CPU and Esc and signals are
// seen while it lasts.
#pragma once

#include <poll.h>

#include "fastpath/stream.h"

namespace lanferry::fastpath {

enum class woke { ready, timedout, aborted, failed };

// Blocks until one of own[0..n) (n at most 4; an fd of -1 is left out) has
// an event (its revents are then set), the monotonic clock reaches
// deadlinens (-1: no deadline), or the caller's onwake returns false after
// a wake-up descriptor became readable, or when it is called for the
// caller's look (hooks::lookns). failed: poll itself failed (errno).
woke waitany(pollfd* own, int n, long long deadlinens, const hooks& h);

}  // namespace lanferry::fastpath
