// The strict peer's packet channel and its trace.
//
// A wait is a polling loop. Each pass gives the driver one turn (our driver
// moves packets into blocks only then, at most one per turn, in the order they
// arrived), then examines the complete blocks in the chosen order: a block
// whose packet is delivered, or thrown away, is armed again at once; a wait
// returns at its first match and leaves the other complete blocks for the next
// call. A wait gives up once settings.timeoutms of wall-clock time have passed
// since it began, and counts a retry.
//
// In the DOS mode the driver is the DOS PC's (dosdriver.h): a turn is its
// background fill, which puts every packet waiting into the armed blocks, and
// a pass that finds no complete block idles until a packet comes, at most
// IDLEPASSMS. A random stall (settings.randomstallms) comes, if at all, at the
// start of a wait: between the send and the first poll for its answer.
#include "strictchannel.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dosdriver.h"

namespace lanferry::strict {

Settings settings;
const char* state = "-";
int16_t socket = 0;
IPXECB recv[RINGSIZE];
IPXHEADER rheader[RINGSIZE];
unsigned char rbuffer[RINGSIZE][DATASIZE];
unsigned char other[6];
long retry = 0;

namespace {

IPXECB send;
IPXHEADER sheader;
unsigned char sbuffer[DATASIZE];

// When block i completed, in the order of the driver's turns (0: armed).
unsigned long stamp[RINGSIZE];
unsigned long stamps = 0;

FILE* tracefile = nullptr;
const double started = nowms();
unsigned long long randomstate = 0;
bool seeded = false;

void arm(int i) {
  setsocketfield(&recv[i].socket, static_cast<uint16_t>(socket));
  recv[i].esraddress = nullptr;
  recv[i].fragcount = 2;
  recv[i].fragaddr1 = &rheader[i];
  recv[i].fragsize1 = sizeof(IPXHEADER);
  recv[i].fragaddr2 = rbuffer[i];
  recv[i].fragsize2 = DATASIZE;
  stamp[i] = 0;
  if (settings.dos) dos::listen(&recv[i]);
  else ipxlistenforpacket(&recv[i]);
}

// The complete blocks in the order a pass examines them.
int servingorder(int out[RINGSIZE]) {
  int n = 0;
  for (int i = 0; i < RINGSIZE; ++i) {
    if (recv[i].inuse != 0) continue;
    if (stamp[i] == 0) stamp[i] = ++stamps;
    out[n++] = i;
  }
  if (settings.order == Order::arrival)
    for (int k = 1; k < n; ++k)
      for (int j = k; j > 0 && stamp[out[j]] < stamp[out[j - 1]]; --j) {
        int t = out[j];
        out[j] = out[j - 1];
        out[j - 1] = t;
      }
  return n;
}

bool framed(int i) { return std::memcmp(rbuffer[i], MAGIC, MAGICSIZE) == 0; }

const char* message(int i) { return reinterpret_cast<const char*>(rbuffer[i] + MAGICSIZE); }

// The message of block i, or a note that it has none.
void tracedropped(int i) {
  if (!framed(i)) {
    trace(TDROP, "(no magic)");
    return;
  }
  char text[DATASIZE - MAGICSIZE + 1];
  std::memcpy(text, message(i), DATASIZE - MAGICSIZE);
  text[DATASIZE - MAGICSIZE] = 0;
  trace(TDROP, text);
}

bool timedout(double start) {
  checkdeadline();
  if (nowms() - start < static_cast<double>(settings.timeoutms)) return false;
  ++retry;
  trace(TTIMEOUT, "");
  return true;
}

}  // namespace

double nowms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool opentrace(const char* path) {
  tracefile = std::fopen(path, "w");
  if (!tracefile) return false;
  // A peer that is killed still leaves every line it wrote.
  setvbuf(tracefile, nullptr, _IOLBF, 0);
  return true;
}

void trace(const char* word, const char* text) {
  if (!tracefile) return;
  char shown[TRACEMAX * 4 + 8];
  size_t n = 0;
  int k = 0;
  for (; text[k] && k < TRACEMAX; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (c >= 32 && c < 127 && c != '\\') shown[n++] = static_cast<char>(c);
    else n += static_cast<size_t>(std::snprintf(shown + n, 5, "\\x%02x", c));
  }
  if (text[k]) n += static_cast<size_t>(std::snprintf(shown + n, 4, "..."));
  shown[n] = 0;
  std::fprintf(tracefile, "%.3f %s %s %s\n", nowms(), word, state, shown);
}

void checkdeadline() {
  if (nowms() - started <= static_cast<double>(settings.deadlines) * 1000.0) return;
  trace(TDEADLINE, "");
  std::fprintf(stderr, "strictpeer: no end after %ld s, in state %s\n", settings.deadlines, state);
  std::exit(DEADLINEEXIT);
}

void nodetext(const unsigned char node[6], char out[18]) {
  std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", node[0], node[1], node[2], node[3], node[4], node[5]);
}

bool startdriver() {
  unsigned char address[10], *node = address + 4;
  if (!settings.dos) {
    if (!ipxinit()) return false;
    ipxgetaddress(address);
  } else {
    std::string why;
    const char* setting = std::getenv("IPXNET");
    if (!dos::open(setting, why)) {
      std::fprintf(stderr, "strictpeer: IPXNET=%s: %s\n", setting ? setting : "", why.c_str());
      return false;
    }
    dos::node(node);
    dos::setfill(settings.lifo);
    dos::setspacing(static_cast<double>(settings.spacingus) / 1000.0);
  }
  char text[18];
  nodetext(node, text);
  trace(TNODE, text);
  return true;
}

uint8_t opensocket() {
  if (!settings.dos) return ipxopensocket(0, &socket);
  return dos::opensocket(static_cast<uint16_t>(socket));
}

void closesocket() {
  if (settings.dos) dos::closesocket();
  else ipxclosesocket(static_cast<uint16_t>(socket));
}

void busy(double ms) {
  if (settings.dos) {
    dos::stall(ms);
    return;
  }
  const double end = nowms() + ms;
  while (nowms() < end) turn();
}

void stall(double ms, const char* where) {
  if (ms <= 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s %.0f", where, ms);
  trace(TSTALL, text);
  busy(ms);
}

// splitmix64, seeded from settings.seed at its first use.
unsigned long long randombelow(unsigned long long n) {
  if (!seeded) {
    randomstate = settings.seed;
    seeded = true;
  }
  unsigned long long z = (randomstate += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return n == 0 ? 0 : z % n;
}

void turn() {
  if (settings.dos) dos::fill();
  else ipxrelenquishcontrol();
  for (int i = 0; i < RINGSIZE; ++i)
    if (recv[i].inuse == 0 && stamp[i] == 0) stamp[i] = ++stamps;
}

void postlistens() {
  for (int i = 0; i < RINGSIZE; ++i) arm(i);
}

void sendpacket(const char* text) {
  size_t n = strnlen(text, MAXMESSAGE);
  std::memcpy(sbuffer, MAGIC, MAGICSIZE);
  std::memcpy(sbuffer + MAGICSIZE, text, n);
  sbuffer[MAGICSIZE + n] = 0;
  std::memset(sheader.dest.netadd, 0, sizeof sheader.dest.netadd);
  std::memset(sheader.dest.nodeadd, 0xff, sizeof sheader.dest.nodeadd);
  std::memset(send.immedaddr, 0xff, sizeof send.immedaddr);
  setsocketfield(&sheader.dest.socket, static_cast<uint16_t>(socket));
  setsocketfield(&send.socket, static_cast<uint16_t>(socket));
  send.esraddress = nullptr;
  sheader.type = PACKETTYPE;
  send.fragcount = 2;
  send.fragaddr1 = &sheader;
  send.fragsize1 = sizeof sheader;
  send.fragaddr2 = sbuffer;
  send.fragsize2 = DATASIZE;
  stall(static_cast<double>(settings.sendstallms), STALLSEND);
  trace(TSEND, text);
  if (settings.dos) dos::send(&send);
  else ipxsendpacket(&send);
}

int compaddr(int num) {
  for (int k = 0; k < 6; ++k)
    if (other[k] != rheader[num].source.nodeadd[k]) return 0;
  return 1;
}

namespace {

// At the start of a wait, one in RANDOMSTALLODDS: busy for a random length
// from half of settings.randomstallms up to all of it.
void randomstall() {
  if (settings.randomstallms <= 0 || randombelow(RANDOMSTALLODDS) != 0) return;
  const unsigned long long ms = static_cast<unsigned long long>(settings.randomstallms);
  stall(static_cast<double>(ms - ms / 2 + randombelow(ms / 2 + 1)), STALLRANDOM);
}

// A pass of a wait that began at start found no complete block: maybe a
// random stall; in the DOS mode an idle poll until a packet comes, at most
// IDLEPASSMS and not past the end of the wait.
void nothingfound(double start) {
  if (!settings.dos) return;
  double left = start + static_cast<double>(settings.timeoutms) - nowms();
  dos::idle(left < IDLEPASSMS ? left : IDLEPASSMS);
}

// One wait: each pass examines the complete blocks in order; the first whose
// packet is framed and wanted is taken, every other one is thrown away, and
// each examined block is armed again. False after a timeout.
template <typename Wanted, typename Take>
bool wait(Wanted wanted, Take take) {
  const double start = nowms();
  randomstall();
  for (;;) {
    turn();
    int order[RINGSIZE];
    int n = servingorder(order);
    for (int k = 0; k < n; ++k) {
      int i = order[k];
      bool match = framed(i) && wanted(i);
      if (match) take(i);
      else tracedropped(i);
      arm(i);
      if (match) return true;
    }
    if (timedout(start)) return false;
    if (n == 0) nothingfound(start);
  }
}

}  // namespace

void getpacket(char* destination) {
  wait([](int i) { return compaddr(i) == 1; },
       [&](int i) {
         size_t len = strnlen(message(i), MAXMESSAGE);
         std::memcpy(destination, message(i), len);
         destination[len] = 0;
         trace(TRECV, destination);
       });
}

int waitfirstpacket(const char* expected) {
  return wait([&](int i) { return strncmp(message(i), expected, DATASIZE - MAGICSIZE) == 0; },
              [&](int i) {
                std::memcpy(other, rheader[i].source.nodeadd, sizeof other);
                trace(TRECV, expected);
                char text[18];
                nodetext(other, text);
                trace(TPEER, text);
              }) ? 1 : 0;
}

}  // namespace lanferry::strict
