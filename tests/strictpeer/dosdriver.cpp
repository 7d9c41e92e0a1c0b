// The DOS PC's IPX driver of the strict peer (dosdriver.h).
#include "dosdriver.h"

#include <poll.h>
#include <time.h>

#include <cstring>

#include "platform/ipxdrv/ipxdrv.h"
#include "strictchannel.h"

namespace lanferry::strict::dos {

namespace {

using ipxdrv::HEADERSIZE;
using ipxdrv::MAXPACKET;

// Null until open() and again after close(); opensocket(), send(), fill() and idle() test it
// first.
std::unique_ptr<ipxdrv::Backend> net;
unsigned char ournet[ipxdrv::NETSIZE];
unsigned char ournode[ipxdrv::NODESIZE];
uint16_t opened = 0;  // the open socket, 0: none

// The armed blocks in listen order: the driver fills queue[0] first.
IPXECB* queue[MAXARMED];
// Entries 0 to narmed - 1 are valid and hold the callers' own blocks, not copies, so a block must
// stay in place until it is filled or cancelled.
int narmed = 0;
long lostcount = 0;

// Also keeps a frame that is not yet due from one fill() to the next, so nothing may write here
// while pending is nonzero.
unsigned char incoming[MAXPACKET];
unsigned char outgoing[MAXPACKET];

bool lifo = false;
double spacing = 0;         // ms between two frames
size_t pending = 0;         // bytes of a frame read but not yet due
double pendingdue = 0;      // when it is due
// Starts far in the past so that the first frame is not held back; a lost frame moves it on too.
double lastarrival = -1e9;  // when the last frame was handed to a block
double lastsend = -1e9;

const unsigned char ZERONET[ipxdrv::NETSIZE] = {0, 0, 0, 0};

// A whole IPX packet for the open socket, to every node or to this one, from
// another node, on the local network or ours.
bool forus(const unsigned char* p, size_t n) {
  if (opened == 0 || !ipxdrv::wellformed(p, n)) return false;
  const IPXHEADER* h = reinterpret_cast<const IPXHEADER*>(p);
  if (getsocketfield(&h->dest.socket) != opened) return false;
  if (std::memcmp(h->dest.netadd, ZERONET, sizeof ZERONET) != 0 &&
      std::memcmp(h->dest.netadd, ournet, sizeof ournet) != 0)
    return false;
  if (std::memcmp(h->dest.nodeadd, ipxdrv::BROADCASTNODE, sizeof ournode) != 0 &&
      std::memcmp(h->dest.nodeadd, ournode, sizeof ournode) != 0)
    return false;
  // Drops this station's own frames, so that its broadcasts are not taken for a peer's.
  return std::memcmp(h->source.nodeadd, ournode, sizeof ournode) != 0;
}

// The packet into the block's fragments, in order; the block is complete.
void put(IPXECB* ecb, const unsigned char* p, size_t n) {
  void* addr[2] = {ecb->fragaddr1, ecb->fragaddr2};
  uint16_t size[2] = {ecb->fragsize1, ecb->fragsize2};
  int count = ecb->fragcount < 2 ? ecb->fragcount : 2;
  size_t done = 0;
  for (int f = 0; f < count && done < n; ++f) {
    if (!addr[f]) continue;
    size_t take = n - done < size[f] ? n - done : size[f];
    std::memcpy(addr[f], p + done, take);
    done += take;
  }
  const IPXHEADER* h = reinterpret_cast<const IPXHEADER*>(p);
  std::memcpy(ecb->immedaddr, h->source.nodeadd, sizeof ecb->immedaddr);
  // A packet longer than the fragments is cut but still completes the block: 100 bytes into
  // fragments of 30 and 50 leave done at 80, hence CC_BADPACKET. Whoever sees inuse at 0 must
  // therefore look at cc as well.
  ecb->cc = done < n ? ipxdrv::CC_BADPACKET : ipxdrv::CC_OK;
  ecb->inuse = 0;
}

// The lost packet's message in the trace.
void tracelost(const unsigned char* p, size_t n) {
  char text[DATASIZE - MAGICSIZE + 1] = "(no magic)";
  if (n >= HEADERSIZE + MAGICSIZE && std::memcmp(p + HEADERSIZE, MAGIC, MAGICSIZE) == 0) {
    size_t len = 0;
    // The text ends at its NUL, at the end of the packet or when the buffer is full, whichever
    // comes first.
    while (HEADERSIZE + MAGICSIZE + len < n && len < sizeof text - 1 && p[HEADERSIZE + MAGICSIZE + len])
      ++len;
    std::memcpy(text, p + HEADERSIZE + MAGICSIZE, len);
    text[len] = 0;
  }
  trace(TLOST, text);
}

void sleepms(double ms) {
  if (ms <= 0) return;
  long long ns = static_cast<long long>(ms * 1e6);
  timespec ts = {static_cast<time_t>(ns / 1'000'000'000LL), static_cast<long>(ns % 1'000'000'000LL)};
  // An interrupted nanosleep writes the time left back into ts, so the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

bool open(const char* setting, std::string& why) {
  if (!setting || !*setting) {
    why = std::string(ipxdrv::SETTINGNAME) + " is not set (the DOS mode never uses the default interface)";
    return false;
  }
  ipxdrv::Setting s;
  if (!ipxdrv::parsesetting(setting, s, why)) return false;
  std::unique_ptr<ipxdrv::Backend> b = ipxdrv::openbackend(s, why);
  if (!b) return false;
  open(std::move(b));
  return true;
}

void open(std::unique_ptr<ipxdrv::Backend> network) {
  // The fill order and the spacing are not reset here, so they may be set before or after opening.
  net = std::move(network);
  net->network(ournet);
  net->node(ournode);
  opened = 0;
  narmed = 0;
  lostcount = 0;
  pending = 0;
}

void close() {
  // Comes first so that the armed blocks are handed back before the network goes.
  closesocket();
  net.reset();
}

uint8_t opensocket(uint16_t socket) {
  // One socket at a time: a second one is refused until closesocket().
  if (!net || socket == 0 || opened != 0) return ipxdrv::CC_FAILED;
  opened = socket;
  narmed = 0;
  return ipxdrv::CC_OK;
}

void closesocket() {
  for (int i = 0; i < narmed; ++i) {
    queue[i]->cc = ipxdrv::CC_CANCELLED;
    queue[i]->inuse = 0;
  }
  narmed = 0;
  opened = 0;
  // A held frame was accepted for the socket now closed, so it must not reach a block armed for
  // the next one.
  pending = 0;
}

void listen(IPXECB* ecb) {
  // Queued twice, a block could be filled again while the program still reads its first packet.
  for (int i = 0; i < narmed; ++i)
    if (queue[i] == ecb) return;
  if (opened == 0 || getsocketfield(&ecb->socket) != opened || narmed == MAXARMED) {
    ecb->cc = ipxdrv::CC_FAILED;
    ecb->inuse = 0;
    return;
  }
  ecb->cc = ipxdrv::CC_OK;
  ecb->inuse = ipxdrv::INUSE_LISTENING;
  queue[narmed++] = ecb;
}

void setfill(bool lastfirst) { lifo = lastfirst; }

void setspacing(double ms) { spacing = ms; }

void send(IPXECB* ecb) {
  ecb->inuse = ipxdrv::INUSE_SENDING;
  if (spacing > 0) {
    const double wait = lastsend + spacing - nowms();
    // The wait runs fill(), so receive blocks may complete inside send(). With a spacing of 1.2, a
    // last send at 10.0 and the time now 10.5, it lasts 0.7 ms.
    if (wait > 0) stall(wait);
    lastsend = nowms();
  }
  void* addr[2] = {ecb->fragaddr1, ecb->fragaddr2};
  uint16_t size[2] = {ecb->fragsize1, ecb->fragsize2};
  size_t total = 0;
  bool fits = ecb->fragcount >= 1 && ecb->fragcount <= 2;
  for (int f = 0; fits && f < ecb->fragcount; ++f) {
    // The size is checked before the copy, and the first misfit ends the loop, so outgoing cannot
    // overflow. An empty fragment may have a null address.
    fits = (size[f] == 0 || addr[f]) && total + size[f] <= MAXPACKET;
    if (fits && size[f]) std::memcpy(outgoing + total, addr[f], size[f]);
    total += size[f];
  }
  if (!fits || total < HEADERSIZE || !net) {
    ecb->cc = ipxdrv::CC_BADPACKET;
    ecb->inuse = 0;
    return;
  }
  // The header is completed in the copy; the caller's fragments stay as they were.
  IPXHEADER* h = reinterpret_cast<IPXHEADER*>(outgoing);
  ipxdrv::put16(outgoing + ipxdrv::CHECKSUMAT, ipxdrv::NOCHECKSUM);
  ipxdrv::put16(outgoing + ipxdrv::LENGTHAT, static_cast<unsigned>(total));
  h->tc = 0;
  std::memcpy(h->source.netadd, ournet, sizeof ournet);
  std::memcpy(h->source.nodeadd, ournode, sizeof ournode);
  h->source.socket = ecb->socket;
  ecb->cc = net->transmit(outgoing, total) ? ipxdrv::CC_OK : ipxdrv::CC_FAILED;
  ecb->inuse = 0;
}

int fill() {
  if (!net) return 0;
  net->service();
  int taken = 0;
  for (;;) {
    if (pending == 0) {
      size_t n = net->receive(incoming, sizeof incoming);
      if (n == 0) return taken;
      if (!forus(incoming, n)) continue;
      pending = n;
      const double now = nowms();
      // With the last arrival at 100.0 and a spacing of 1.2, a frame read at 100.5 is due at
      // 101.2; one read at 105.0 is due at once.
      pendingdue = lastarrival + spacing > now ? lastarrival + spacing : now;
    }
    if (nowms() < pendingdue) return taken;
    const size_t n = pending;
    pending = 0;
    // Takes the due time, not the time of this poll, so a late poll does not delay the next frame:
    // due at 101.2 but polled at 101.9, the next may come at 102.4 rather than 103.1.
    lastarrival = pendingdue;
    if (narmed == 0) {
      ++lostcount;
      tracelost(incoming, n);
      continue;
    }
    IPXECB* ecb;
    if (lifo) {
      ecb = queue[--narmed];
    } else {
      ecb = queue[0];
      --narmed;
      // Closes the gap at the front so that the remaining blocks keep their listen order.
      std::memmove(&queue[0], &queue[1], sizeof queue[0] * static_cast<size_t>(narmed));
    }
    put(ecb, incoming, n);
    ++taken;
  }
}

void stall(double ms) {
  // The end is fixed beforehand, so time spent in fill() counts towards ms.
  const double end = nowms() + ms;
  for (;;) {
    fill();
    double left = end - nowms();
    if (left <= 0) return;
    sleepms(left < FILLEVERYMS ? left : FILLEVERYMS);
  }
}

void idle(double ms) {
  if (ms <= 0) return;
  // The held frame has already left the network, so polling the descriptor might not wake for it;
  // sleep until it is due instead.
  if (pending > 0) {
    const double left = pendingdue - nowms();
    sleepms(left < ms ? left : ms);
    return;
  }
  int fd = net ? net->fd() : -1;
  if (fd < 0) {
    sleepms(ms);
    return;
  }
  long long ns = static_cast<long long>(ms * 1e6);
  timespec ts = {static_cast<time_t>(ns / 1'000'000'000LL), static_cast<long>(ns % 1'000'000'000LL)};
  pollfd p = {fd, POLLIN, 0};
  // ppoll takes nanoseconds, so waits below a millisecond are kept. Its result is not needed: the
  // caller's next fill() finds out whether a packet came.
  ppoll(&p, 1, &ts, nullptr);
}

void node(unsigned char out[6]) { std::memcpy(out, ournode, sizeof ournode); }

long lost() { return lostcount; }

int armed() { return narmed; }

}  // namespace lanferry::strict::dos
