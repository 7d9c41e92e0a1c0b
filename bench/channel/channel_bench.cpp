// The packet channel on loopback, side by side with bare UDP:
// - one message's round trip between two nodes of the udp network (this
//   process and a forked echo node, each with its own channel), against a
//   bare exchange of the same 1030-byte broadcast datagrams, and of unicast
//   ones, with blocking receives;
// - one wait that times out with no peer: its wall-clock length and the CPU
//   the waiting side uses meanwhile (getrusage), and what the display's
//   refresh on every pass costs of it.
// Everything goes to 127.255.255.255 / 127.0.0.1 on ports chosen free at start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "display/display.h"
#include "platform/console/conio.h"
#include "ipx/ipx.h"
#include "shell/lanferry.h"
#include "support/freeport.h"
#include "transport/channel.h"

namespace lanferry {
namespace {

using testsupport::freeport;

constexpr char HELLO[] = "HELLO";
constexpr char READY[] = "READY";
constexpr char NOBODY[] = "nobody sends this";
constexpr int16_t BENCHSOCKET = 0x5e5e;
constexpr int IDLEEXIT = 60;  // the echo node ends after this many silent waits


pid_t children[4];
int nchildren = 0;

void endchildren() {
  for (int i = 0; i < nchildren; ++i) {
    kill(children[i], SIGKILL);
    waitpid(children[i], nullptr, 0);
  }
  nchildren = 0;
}

// Forks a child that ends with this process; body never returns.
template <typename Body>
void spawn(Body body) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    body();
    _exit(0);
  }
  if (nchildren == 0) atexit(endchildren);
  children[nchildren++] = pid;
}

bool opennode(uint16_t port) {
  std::string setting = "udp:lo:" + std::to_string(port);
  setenv("IPXNET", setting.c_str(), 1);
  if (!ipxinit()) return false;
  socket = BENCHSOCKET;
  if (ipxopensocket(0, &socket) != 0) return false;
  postlistens();
  disscreen();  // the status screen a run shows while it waits (headless: the model only)
  return true;
}

// The channel pair: this process and an echo node. Made once.
bool channelready = false;

bool startchannel() {
  if (channelready) return true;
  uint16_t port = freeport();
  spawn([port] {
    if (!opennode(port)) return;
    while (!waitfirstpacket(HELLO)) {
    }
    sendpacket(READY);
    char buf[1000];
    for (int idle = 0; idle < IDLEEXIT;) {
      buf[0] = '\0';
      getpacket(buf);
      if (!buf[0]) {
        ++idle;
        continue;
      }
      idle = 0;
      sendpacket(std::strcmp(buf, HELLO) == 0 ? READY : buf);
    }
  });
  if (!opennode(port)) return false;
  for (int tries = 0; tries < 10; ++tries) {
    sendpacket(HELLO);
    if (waitfirstpacket(READY)) return channelready = true;
  }
  return false;
}

// A message of a chunk message's length.
std::string chunklike(int k) {
  std::string m = std::to_string(k) + " ";
  m.resize(906, 'x');
  return m;
}

void BM_ChannelRoundTrip(benchmark::State& state) {
  if (!startchannel()) {
    state.SkipWithError("no channel");
    return;
  }
  int32_t before = retry;
  char buf[1000];
  int k = 0;
  for (auto _ : state) {
    std::string m = chunklike(k++);
    sendpacket(m.c_str());
    do {
      buf[0] = '\0';
      getpacket(buf);
      if (!buf[0]) sendpacket(m.c_str());  // lost: a timeout, counted below
    } while (m != buf);
  }
  state.counters["timeouts"] = retry - before;
}

// Bare UDP: the same 1030-byte datagrams, sent and received with plain
// blocking calls, by this process and a forked echo process.
struct BarePair {
  int rx = -1, tx = -1;
  sockaddr_in to{};
  sockaddr_in self{};  // broadcast: our own datagrams come back and are skipped
  bool broadcast = false;
  bool spin = false;  // receive without blocking, again and again, as the driver does while an answer is due
};

int udpsocket(in_addr_t addr, uint16_t port, bool reuse) {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = addr;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// One side of a bare exchange. Broadcast: every side listens on the
// broadcast address of one port, as the udp network does; unicast: each on
// its own port of 127.0.0.1.
BarePair bareside(bool broadcast, uint16_t ours, uint16_t theirs) {
  BarePair p;
  p.broadcast = broadcast;
  in_addr_t lo = htonl(INADDR_LOOPBACK);
  in_addr_t bcast = inet_addr("127.255.255.255");
  if (broadcast) {
    p.rx = udpsocket(bcast, ours, true);
    p.tx = udpsocket(lo, 0, false);
    socklen_t len = sizeof p.self;
    getsockname(p.tx, reinterpret_cast<sockaddr*>(&p.self), &len);
  } else {
    p.rx = p.tx = udpsocket(lo, ours, false);
  }
  p.to.sin_family = AF_INET;
  p.to.sin_port = htons(theirs);
  p.to.sin_addr.s_addr = broadcast ? bcast : lo;
  return p;
}

// Blocking receive of the next datagram that is not our own.
ssize_t barereceive(const BarePair& p, unsigned char* buf, size_t size) {
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(p.rx, buf, size, p.spin ? MSG_DONTWAIT : 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 && p.spin && errno == EAGAIN) continue;
    if (n < 0) return n;
    if (p.broadcast && from.sin_port == p.self.sin_port && from.sin_addr.s_addr == p.self.sin_addr.s_addr)
      continue;
    return n;
  }
}

void barebench(benchmark::State& state, bool broadcast, bool spin = false) {
  uint16_t a = freeport(), b = broadcast ? a : freeport();
  BarePair us = bareside(broadcast, a, b);
  us.spin = spin;
  spawn([&] {
    BarePair them = bareside(broadcast, b, a);
    them.spin = spin;
    // Tell the parent it listens, then echo until the parent ends.
    unsigned char buf[2048] = {};
    sendto(them.tx, buf, PACKETSIZE, 0, reinterpret_cast<sockaddr*>(&them.to), sizeof them.to);
    for (;;) {
      ssize_t n = barereceive(them, buf, sizeof buf);
      if (n <= 0) return;
      sendto(them.tx, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&them.to), sizeof them.to);
    }
  });
  unsigned char packet[PACKETSIZE] = {}, buf[2048];
  barereceive(us, buf, sizeof buf);  // the echo process is up
  uint32_t k = 0;
  for (auto _ : state) {
    ++k;
    std::memcpy(packet + 40, &k, sizeof k);
    sendto(us.tx, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&us.to), sizeof us.to);
    while (barereceive(us, buf, sizeof buf) > 0 && std::memcmp(buf + 40, &k, sizeof k) != 0) {
    }
  }
  kill(children[--nchildren], SIGKILL);
  waitpid(children[nchildren], nullptr, 0);
  close(us.rx);
  if (us.tx != us.rx) close(us.tx);
}

void BM_BareUdpBroadcastRoundTrip(benchmark::State& state) { barebench(state, true); }
void BM_BareUdpUnicastRoundTrip(benchmark::State& state) { barebench(state, false); }
// The floor of a polling exchange: the same broadcasts, each side receiving
// with MSG_DONTWAIT in a loop (a core each), nothing else per pass.
void BM_BareUdpBroadcastPollingRoundTrip(benchmark::State& state) { barebench(state, true, true); }

double cpuseconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One wait that finds nothing: the peer sends nothing. Wall-clock time per
// iteration is the length of one timeout; cpu_percent is this process's CPU
// over that time.
template <bool First>
void idlewait(benchmark::State& state) {
  if (!startchannel()) {
    state.SkipWithError("no channel");
    return;
  }
  double cpu = 0, wall = 0;
  char buf[1000] = "";
  for (auto _ : state) {
    double c0 = cpuseconds();
    auto t0 = std::chrono::steady_clock::now();
    if (First) waitfirstpacket(NOBODY);
    else getpacket(buf);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpuseconds() - c0;
  }
  state.counters["timeout_s"] = wall / static_cast<double>(state.iterations());
  state.counters["cpu_percent"] = 100 * cpu / wall;
}

void BM_GetpacketTimeout(benchmark::State& state) { idlewait<false>(state); }
void BM_WaitfirstpacketTimeout(benchmark::State& state) { idlewait<true>(state); }

// What every pass of a wait pays the display: the share of an idle wait's CPU
// that is not the channel's or the driver's. On the status screen, as in a
// run; the counters do not change from pass to pass, as in a wait.
void BM_DispstatPerPass(benchmark::State& state) {
  disscreen();
  for (auto _ : state) dispstat();
}

// The same when every field has to be written again (something else wrote
// to the console since): what every pass cost before dispstat kept track.
void BM_DispstatEveryField(benchmark::State& state) {
  disscreen();
  for (auto _ : state) {
    gotoxy(wherex(), wherey());
    dispstat();
  }
}

BENCHMARK(BM_ChannelRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUdpBroadcastRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUdpUnicastRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUdpBroadcastPollingRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetpacketTimeout)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitfirstpacketTimeout)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispstatPerPass);
BENCHMARK(BM_DispstatEveryField);

}  // namespace
}  // namespace lanferry
