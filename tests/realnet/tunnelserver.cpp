// ipxtunnel: a relay server of the emulator IPX tunnel, for the tests. It
// speaks the protocol of the widely used server (registration on socket 2,
// routing by destination node, broadcasts to every client but the sender) and
// can drop, duplicate, corrupt and delay what it forwards, under a seed.
//
//   ipxtunnel [--port N] [--seed N] [--drop PCT] [--dup PCT] [--corrupt PCT]
//             [--delay PCT] [--delayms MS] [--seconds N]
//
// It listens on 127.0.0.1 only (port 0: any free port) and prints
// "port N" on standard output once it listens. It stops after --seconds
// (default 300) or on SIGTERM/SIGINT, and then prints what it did on standard
// error. Faults keep to what a real network does and the transfer protocol
// survives: damage only to chunk messages (which carry checksums), loss of
// anything, isolated duplicates, delays that keep the order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/ipxdrv/ipxdrv.h"
#include "platform/ipxdrv/tunnel.h"
#include "simseg/simseg.h"
#include "transport/channel.h"

namespace lanferry::ipxdrv {
namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopping = 0;
void onsignal(int) { stopping = 1; }

struct Options {
  unsigned port = 0;
  unsigned seed = 1;
  double drop = 0, dup = 0, corrupt = 0, delay = 0;
  int delayms = 20;
  int seconds = 300;
};

struct Stats {
  long registered = 0, forwarded = 0, dropped = 0, duplicated = 0, corrupted = 0, delayed = 0;
};

constexpr int maxclients = 64;
constexpr int maxqueue = 256;
// A duplicate is isolated: none within this many forwarded packets of the last.
constexpr long dupspacing = 20;

struct Pending {
  Clock::time_point due;
  sockaddr_in to;
  size_t length;
  unsigned char data[tunneldatagrammax];
};

int sock = -1;
sockaddr_in self{};
sockaddr_in clients[maxclients];
int nclients = 0;
Pending queue[maxqueue];
int qhead = 0, qcount = 0;
Clock::time_point lastdue;
long lastdup = -dupspacing;
Options opt;
Stats stats;
std::mt19937 rng;

bool chance(double pct) {
  if (pct <= 0) return false;
  return std::uniform_real_distribution<double>(0, 100)(rng) < pct;
}

bool sameaddr(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Changes one character of the chunk text into another printable one.
void damage(unsigned char* d, size_t textat, size_t textlen) {
  for (;;) {
    size_t i = textat + std::uniform_int_distribution<size_t>(0, textlen - 1)(rng);
    if (d[i] == ' ' || d[i] == '{') continue;
    unsigned char c;
    do c = static_cast<unsigned char>(std::uniform_int_distribution<int>(0x21, 0x7e)(rng));
    while (c == d[i] || c == '{');
    d[i] = c;
    return;
  }
}

void sendnow(const sockaddr_in& to, const unsigned char* d, size_t n) {
  (void)sendto(sock, d, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Queued packets go out in order, each no earlier than its due time.
void enqueue(const sockaddr_in& to, const unsigned char* d, size_t n, Clock::time_point due) {
  if (qcount == 0 && due <= Clock::now()) {
    sendnow(to, d, n);
    return;
  }
  if (qcount == maxqueue) {
    ++stats.dropped;
    return;
  }
  if (due < lastdue) due = lastdue;
  Pending& p = queue[(qhead + qcount) % maxqueue];
  p.due = due;
  p.to = to;
  p.length = n;
  std::memcpy(p.data, d, n);
  ++qcount;
  lastdue = due;
}

void flush() {
  auto now = Clock::now();
  while (qcount > 0 && queue[qhead].due <= now) {
    sendnow(queue[qhead].to, queue[qhead].data, queue[qhead].length);
    qhead = (qhead + 1) % maxqueue;
    --qcount;
  }
}

void forward(const sockaddr_in& to, const unsigned char* in, size_t n) {
  ++stats.forwarded;
  if (chance(opt.drop)) {
    ++stats.dropped;
    return;
  }
  unsigned char d[tunneldatagrammax];
  std::memcpy(d, in, n);
  size_t textat, textlen;
  if (simseg::framedmessage(d, n, MAGIC, textat, textlen) && simseg::ischunkmessage(d + textat, textlen) &&
      textlen > 0 && chance(opt.corrupt)) {
    damage(d, textat, textlen);
    ++stats.corrupted;
  }
  auto due = Clock::now();
  if (chance(opt.delay)) {
    due += std::chrono::milliseconds(opt.delayms);
    ++stats.delayed;
  }
  enqueue(to, d, n, due);
  if (stats.forwarded - lastdup >= dupspacing && chance(opt.dup)) {
    lastdup = stats.forwarded;
    ++stats.duplicated;
    enqueue(to, d, n, due);
  }
}

void onregistration(const sockaddr_in& from) {
  bool known = false;
  for (int i = 0; i < nclients; ++i) known = known || sameaddr(clients[i], from);
  if (!known && nclients < maxclients) {
    clients[nclients++] = from;
    ++stats.registered;
  }
  unsigned char answer[HEADERSIZE];
  const unsigned char zeronet[4] = {0, 0, 0, 0};
  const unsigned char servernet[4] = {0, 0, 0, 1};
  unsigned char node[6], servernode[6];
  nodeofaddress(from, node);
  nodeofaddress(self, servernode);
  tunnelcontrolpacket(answer, zeronet, node, servernet, servernode);
  sendnow(from, answer, sizeof answer);
}

void ondatagram(const sockaddr_in& from, const unsigned char* d, size_t n) {
  if (n < HEADERSIZE) return;
  const unsigned char* destnode = d + DESTNODEAT;
  const unsigned char zeroip[4] = {0, 0, 0, 0};
  unsigned destsocket = get16(d + DESTSOCKETAT);
  if (destsocket == tunnelsocket && std::memcmp(destnode, zeroip, 4) == 0) {
    onregistration(from);
    return;
  }
  bool broadcast = std::memcmp(destnode, BROADCASTNODE, NODESIZE) == 0;
  for (int i = 0; i < nclients; ++i) {
    unsigned char node[6];
    nodeofaddress(clients[i], node);
    if (broadcast ? std::memcmp(node, d + SRCNODEAT, 6) != 0
                  : std::memcmp(node, destnode, 6) == 0)
      forward(clients[i], d, n);
  }
}

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (!std::strcmp(a, "--port")) opt.port = static_cast<unsigned>(std::atoi(v));
    else if (!std::strcmp(a, "--seed")) opt.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (!std::strcmp(a, "--drop")) opt.drop = std::atof(v);
    else if (!std::strcmp(a, "--dup")) opt.dup = std::atof(v);
    else if (!std::strcmp(a, "--corrupt")) opt.corrupt = std::atof(v);
    else if (!std::strcmp(a, "--delay")) opt.delay = std::atof(v);
    else if (!std::strcmp(a, "--delayms")) opt.delayms = std::atoi(v);
    else if (!std::strcmp(a, "--seconds")) opt.seconds = std::atoi(v);
    else return false;
  }
  return opt.port < 65536 && opt.seconds > 0;
}

int run(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(stderr,
                 "usage: ipxtunnel [--port N] [--seed N] [--drop PCT] [--dup PCT] "
                 "[--corrupt PCT] [--delay PCT] [--delayms MS] [--seconds N]\n");
    return 2;
  }
  rng.seed(opt.seed);
  signal(SIGTERM, onsignal);
  signal(SIGINT, onsignal);
  sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(static_cast<uint16_t>(opt.port));
  socklen_t len = sizeof self;
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&self), sizeof self) < 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&self), &len) < 0) {
    std::perror("ipxtunnel");
    return 1;
  }
  std::printf("port %u\n", ntohs(self.sin_port));
  std::fflush(stdout);
  auto end = Clock::now() + std::chrono::seconds(opt.seconds);
  lastdue = Clock::now();
  unsigned char d[tunneldatagrammax];
  while (!stopping && Clock::now() < end) {
    auto wake = end;
    if (qcount > 0 && queue[qhead].due < wake) wake = queue[qhead].due;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    pollfd p{sock, POLLIN, 0};
    int r = poll(&p, 1, ms < 0 ? 0 : static_cast<int>(ms > 100 ? 100 : ms) + 1);
    flush();
    if (r <= 0) continue;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(sock, d, sizeof d, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n > 0) ondatagram(from, d, static_cast<size_t>(n));
  }
  std::fprintf(stderr,
               "ipxtunnel: registered %ld forwarded %ld dropped %ld duplicated %ld corrupted %ld "
               "delayed %ld\n",
               stats.registered, stats.forwarded, stats.dropped, stats.duplicated, stats.corrupted,
               stats.delayed);
  return 0;
}

}  // namespace
}  // namespace lanferry::ipxdrv

int main(int argc, char** argv) { return lanferry::ipxdrv::run(argc, argv); }
