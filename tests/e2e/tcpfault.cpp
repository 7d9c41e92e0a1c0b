// A preloaded library that stands between a program and its TCP connections,
// as a proxy on the way would, to damage the fast path's stream where the
// test says. Counted for each connected TCP socket, from the first byte the
// program sends on it:
//   LANFERRY_TCPFAULT_FLIP=N       the byte at offset N goes out xor 5Ah
//   LANFERRY_TCPFAULT_CUT=N        after N bytes the connection's sending
//                                  direction ends (a FIN); what the program
//                                  sends after that fails with EPIPE
//   LANFERRY_TCPFAULT_DEAFAFTER=N  once N bytes have gone, every receive on
//                                  the connection fails with ECONNRESET (the
//                                  answer is lost)
//   LANFERRY_TCPFAULT_PACE=N       every send takes at most N bytes, after
//                                  a pause of 10 ms (a slow link)
// and for the program's listeners:
//   LANFERRY_TCPFAULT_SHUTLISTEN=1 every listener is shut as soon as it
//                                  listens: a connection to it is refused
// Only send(), recv() and listen() are watched: what the program's TCP
// code uses. Other sockets (UDP, unix) pass untouched.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanferry::tcpfault {
namespace {

constexpr int MAXFD = 4096;
long long sentbytes[MAXFD];
bool deaf[MAXFD];
bool cut[MAXFD];

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long long setting(const char* name) {
  const char* v = getenv(name);
  return v && *v ? atoll(v) : -1;
}

bool tcpstream(int fd) {
  if (fd < 0 || fd >= MAXFD) return false;
  int type = 0;
  socklen_t len = sizeof type;
  sockaddr_storage sa;
  socklen_t salen = sizeof sa;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &salen) == 0 &&
         (sa.ss_family == AF_INET || sa.ss_family == AF_INET6);
}

}  // namespace
}  // namespace lanferry::tcpfault

using namespace lanferry::tcpfault;

extern "C" {

ssize_t send(int fd, const void* buf, size_t n, int flags) {
  auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
  if (!tcpstream(fd)) return real(fd, buf, n, flags);
  if (cut[fd]) {
    errno = EPIPE;
    return -1;
  }
  const long long at = sentbytes[fd];
  const long long cutat = setting("LANFERRY_TCPFAULT_CUT");
  if (cutat >= 0 && at + static_cast<long long>(n) > cutat) n = static_cast<size_t>(cutat - at);
  const long long pace = setting("LANFERRY_TCPFAULT_PACE");
  if (pace > 0) {
    if (static_cast<long long>(n) > pace) n = static_cast<size_t>(pace);
    usleep(10000);
  }
  const long long flip = setting("LANFERRY_TCPFAULT_FLIP");
  ssize_t r;
  if (flip >= at && flip < at + static_cast<long long>(n)) {
    static unsigned char copy[1 << 20];
    if (n > sizeof copy) n = sizeof copy;
    memcpy(copy, buf, n);
    copy[flip - at] ^= 0x5a;
    r = real(fd, copy, n, flags);
  } else {
    r = n > 0 ? real(fd, buf, n, flags) : 0;
  }
  if (r > 0) sentbytes[fd] += r;
  if (cutat >= 0 && sentbytes[fd] >= cutat) {
    shutdown(fd, SHUT_WR);
    cut[fd] = true;
    if (r == 0) {
      errno = EPIPE;
      return -1;
    }
  }
  const long long deafafter = setting("LANFERRY_TCPFAULT_DEAFAFTER");
  if (deafafter >= 0 && sentbytes[fd] >= deafafter) deaf[fd] = true;
  return r;
}

ssize_t recv(int fd, void* buf, size_t n, int flags) {
  auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
  if (fd >= 0 && fd < MAXFD && deaf[fd]) {
    errno = ECONNRESET;
    return -1;
  }
  return real(fd, buf, n, flags);
}

int listen(int fd, int backlog) {
  int r = next<int (*)(int, int)>("listen")(fd, backlog);
  if (r == 0 && setting("LANFERRY_TCPFAULT_SHUTLISTEN") == 1) shutdown(fd, SHUT_RD);
  return r;
}

int close(int fd) {
  if (fd >= 0 && fd < MAXFD) {
    sentbytes[fd] = 0;
    deaf[fd] = cut[fd] = false;
  }
  return next<int (*)(int)>("close")(fd);
}

}  // extern "C"
