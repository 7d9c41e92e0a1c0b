/*
 * Ends or wakes blocked waits through two process-wide descriptors, a timer and an eventfd, which
 * testhooks hands to the code that waits and onwake then judges. That state is shared, so
 * armwatchdog has to run before each test to clear what the last one left. The socket helpers
 * block and work on plain descriptors. Relay builds on them: its own thread polls both connections
 * and a stop pipe until both directions end, the cut is reached or the destructor stops it.
 */
#include "fastpath_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include <algorithm>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace lanferry::fastpath {
std::ostream& operator<<(std::ostream& o, outcome what) {
  // Indexed by the enumerator's value, so the order here must stay that of outcome.
  static const char* const names[] = {"exact",      "refused",   "shortstream", "wrongdigest", "malformed",
                                      "writeerror", "readerror", "broken",      "aborted",     "timedout"};
  return o << names[static_cast<int>(what)];
}
}  // namespace lanferry::fastpath

namespace lanferry::fastpath::testing {

std::atomic<bool> keepgoing{true};
std::atomic<int> wakes{0};

namespace {

int watchdogfd() {
  static int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  return fd;
}
int ringfd() {
  static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// With room for fewer than two it gives none, so a wait never gets the ring without the watchdog.
int wakefds(int* fds, int max) {
  if (max < 2) return 0;
  fds[0] = watchdogfd();
  fds[1] = ringfd();
  return 2;
}
// The watchdog is never read, so that every wait still blocked ends too.
bool onwake() {
  if (readable(watchdogfd())) return false;
  uint64_t n;
  // One read takes the eventfd's whole count: two rings before it give n = 2 but raise wakes by
  // one.
  if (read(ringfd(), &n, sizeof n) == sizeof n) {
    ++wakes;
    return keepgoing;
  }
  return true;
}

}  // namespace

const hooks& testhooks() {
  static const hooks h{wakefds, onwake, nullptr};
  return h;
}

// Setting the timer again also clears an expiry nobody read, so a watchdog that fired in one test
// does not abort the next.
void armwatchdog() {
  itimerspec when{};
  when.it_value.tv_sec = 30;
  timerfd_settime(watchdogfd(), 0, &when, nullptr);
  uint64_t n;
  // Drops a ring left over; the descriptor is non-blocking, so the read after that fails and ends
  // the loop.
  while (read(ringfd(), &n, sizeof n) == sizeof n) {
  }
  keepgoing = true;
  wakes = 0;
}

void ring() {
  uint64_t one = 1;
  (void)!write(ringfd(), &one, sizeof one);
}

bool tcppair(int& a, int& b) {
  a = b = -1;
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  bool ok = l >= 0 && bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(l, 1) == 0 &&
            getsockname(l, reinterpret_cast<sockaddr*>(&at), &len) == 0;
  // One thread can do both ends: the kernel completes the connect from the listen queue before
  // accept is called. The port was bound as 0, and getsockname put the chosen one into at.
  if (ok) {
    a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = a >= 0 && connect(a, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  if (ok) {
    b = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ok = b >= 0;
  }
  if (l >= 0) close(l);
  if (!ok) {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    a = b = -1;
  }
  return ok;
}

void resetclose(int fd) {
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

bool writeall(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    // Pipes and files refuse send, so they get write, where MSG_NOSIGNAL's protection from SIGPIPE
    // does not apply.
    if (r < 0 && errno == ENOTSOCK) r = write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::string readall(int fd, size_t max) {
  std::string all;
  char buf[65536];
  while (all.size() < max) {
    // Never asks for more than is left of max, so later bytes stay in the stream for the next
    // reader. An error ends the loop like an end of stream.
    ssize_t r = read(fd, buf, std::min(sizeof buf, max - all.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    all.append(buf, static_cast<size_t>(r));
  }
  return all;
}

std::string digestof(const std::string& data) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(data.data(), data.size()));
  return std::string(reinterpret_cast<const char*>(c.digest), sizeof c.digest);
}

Relay::Relay(int in, int out, int64_t flipat, int64_t cutat, bool reset)
    : in_(in), out_(out), flipat_(flipat), cutat_(cutat), reset_(reset) {
  (void)!pipe2(stop_, O_CLOEXEC);
  // Started last, since run uses the stop pipe and every other member.
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  // Closing the write end hangs up the read end, which wakes the poll in run; the read end must
  // stay open until the thread is joined.
  if (stop_[1] >= 0) close(stop_[1]);
  join();
  if (stop_[0] >= 0) close(stop_[0]);
}

void Relay::join() {
  if (thread_.joinable()) thread_.join();
}

void Relay::run() {
  int64_t passed = 0;
  bool forward = true, back = true;
  auto closeboth = [&] {
    if (reset_) {
      resetclose(in_);
      resetclose(out_);
    } else {
      close(in_);
      close(out_);
    }
  };
  char buf[65536];
  while (forward || back) {
    // poll ignores a descriptor of -1, so a direction that has ended does not wake the loop again
    // and again.
    pollfd fds[3] = {{forward ? in_ : -1, POLLIN, 0}, {back ? out_ : -1, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    if (fds[0].revents) {
      size_t want = sizeof buf;
      // Stops the read exactly at the cut: with cutat_ 100000 and 65536 passed, want is 34464.
      // With cutat_ 0 nothing is read, and the first event on in_ cuts.
      if (cutat_ >= 0 && static_cast<uint64_t>(cutat_ - passed) < want) want = static_cast<size_t>(cutat_ - passed);
      ssize_t r = want ? read(in_, buf, want) : 0;
      if (r > 0) {
        // Offsets count over the whole stream: flipat_ 70000 in a chunk that starts at 65536 is
        // buf[4464]. A flipat_ of -1 is below every passed and never matches.
        if (flipat_ >= passed && flipat_ < passed + r) buf[flipat_ - passed] ^= 0x5A;
        passed += r;
        if (!writeall(out_, buf, static_cast<size_t>(r))) forward = false;
      }
      if (cutat_ >= 0 && passed >= cutat_) {
        closeboth();
        return;
      }
      if (r <= 0) {
        // Passes the end on as a half-close, so that the other direction can still carry an
        // answer.
        shutdown(out_, SHUT_WR);
        forward = false;
      }
    }
    if (fds[1].revents) {
      ssize_t r = read(out_, buf, sizeof buf);
      if (r > 0 && !writeall(in_, buf, static_cast<size_t>(r))) back = false;
      if (r <= 0) {
        shutdown(in_, SHUT_WR);
        back = false;
      }
    }
  }
  // Reached without a cut, so reset_ plays no part here.
  close(in_);
  close(out_);
}

}  // namespace lanferry::fastpath::testing
