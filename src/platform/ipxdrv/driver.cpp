// The driver core: socket table, posted blocks, arrived packets, and the
// driver's turn.
//
// Delivery rules. A packet is handed to a program only when it is a
// well-formed IPX packet (at least a header, length field equal to its size),
// addressed to this node or to every node, on the local network or ours, to a
// socket open here. A node's own packets never come back to it, on any
// network. Each arrived packet goes into at most one block, and packets go into
// blocks in the order they arrived, at most one per turn; those that find no
// block posted wait in a bounded queue (full: newer arrivals stay with the
// network, which drops what it cannot hold).
//
// Pacing. A channel wait gives the driver one turn on each of its passes, and
// every turn is worth SLICE_NS of wall-clock time: the turn sleeps (in ppoll,
// woken by a packet, a key or a signal) until the time its turns are worth
// has passed, but only in sleeps of at least SLEEPMIN_NS, so an idle wait
// wakes some hundred times a second and costs almost no CPU. A wait tells the
// driver when it ends (waituntil): no sleep runs past that moment, even a
// shorter one, and the turn at or after it looks at the network once more,
// so an answer already there is never taken for a timeout. Right after a
// send, while the answer is due, turns do not sleep for SPIN_NS but look at
// the network each time, which saves the wake-up latency of a lock-step
// exchange (an idle CPU takes about a tenth of a millisecond to wake, so the
// spin covers that with room). A look takes at most one packet (a receive
// that finds nothing costs a system call), and the turn after one that found
// a packet looks again at once.
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry::ipxdrv {

namespace {

const unsigned char ZERONET[NETSIZE] = {0, 0, 0, 0};
WakeFds wakefds = nullptr;

// Copies n bytes of packet into the block's fragments, in order. Returns what fit.
size_t scatter(IPXECB* ecb, const unsigned char* packet, size_t n) {
  void* addr[2] = {ecb->fragaddr1, ecb->fragaddr2};
  uint16_t size[2] = {ecb->fragsize1, ecb->fragsize2};
  int count = ecb->fragcount < 2 ? ecb->fragcount : 2;
  size_t done = 0;
  for (int f = 0; f < count && done < n; ++f) {
    if (!addr[f]) continue;
    size_t take = n - done < size[f] ? n - done : size[f];
    std::memcpy(addr[f], packet + done, take);
    done += take;
  }
  return done;
}

}  // namespace

void setwakefds(WakeFds source) { wakefds = source; }

Driver::Driver(std::unique_ptr<Backend> network) : net(std::move(network)) {
  net->network(ournet);
  net->node(ournode);
  origin = monotonicns();
}

Driver::~Driver() {
  for (Slot& s : slots)
    if (s.open) closesocket(s.number);
}

Driver::Slot* Driver::findslot(uint16_t socket) {
  for (Slot& s : slots)
    if (s.open && s.number == socket) return &s;
  return nullptr;
}

uint8_t Driver::opensocket(uint16_t* socket) {
  uint16_t number = *socket;
  if (number == 0) {
    for (uint32_t n = DYNAMICFIRST; n <= DYNAMICLAST; ++n)
      if (!findslot(static_cast<uint16_t>(n)) && net->claimsocket(static_cast<uint16_t>(n))) {
        number = static_cast<uint16_t>(n);
        break;
      }
    if (number == 0) return CC_TABLEFULL;
  } else {
    if (findslot(number)) return CC_FAILED;
  }
  Slot* free = nullptr;
  for (Slot& s : slots)
    if (!s.open) {
      free = &s;
      break;
    }
  if (!free) {
    if (*socket == 0) net->releasesocket(number);
    return CC_TABLEFULL;
  }
  if (*socket != 0 && !net->claimsocket(number)) return CC_FAILED;
  free->open = true;
  free->number = number;
  free->nposted = 0;
  *socket = number;
  return CC_OK;
}

void Driver::closesocket(uint16_t socket) {
  Slot* s = findslot(socket);
  if (!s) return;
  for (int i = 0; i < s->nposted; ++i) {
    s->posted[i]->cc = CC_CANCELLED;
    s->posted[i]->inuse = 0;
  }
  s->nposted = 0;
  s->open = false;
  int kept = 0;
  for (int i = 0; i < narrived; ++i) {
    const IPXHEADER* h = reinterpret_cast<const IPXHEADER*>(arrived[order[i]].data);
    if (getsocketfield(&h->dest.socket) != socket) order[kept++] = order[i];
  }
  narrived = kept;
  net->releasesocket(socket);
}

void Driver::sendpacket(IPXECB* ecb) {
  ecb->inuse = INUSE_SENDING;
  void* addr[2] = {ecb->fragaddr1, ecb->fragaddr2};
  uint16_t size[2] = {ecb->fragsize1, ecb->fragsize2};
  int count = ecb->fragcount;
  size_t total = 0;
  bool fits = count >= 1 && count <= 2;
  for (int f = 0; fits && f < count; ++f) {
    if (size[f] && !addr[f]) fits = false;
    else if (total + size[f] > MAXPACKET) fits = false;
    else {
      if (size[f]) std::memcpy(outgoing + total, addr[f], size[f]);
      total += size[f];
    }
  }
  if (!fits || total < HEADERSIZE) {
    ecb->cc = CC_BADPACKET;
    ecb->inuse = 0;
    return;
  }
  IPXHEADER h;
  std::memcpy(&h, outgoing, HEADERSIZE);
  h.tc = 0;
  std::memcpy(h.source.netadd, ournet, NETSIZE);
  std::memcpy(h.source.nodeadd, ournode, NODESIZE);
  h.source.socket = ecb->socket;
  std::memcpy(outgoing, &h, HEADERSIZE);
  put16(outgoing + CHECKSUMAT, NOCHECKSUM);
  put16(outgoing + LENGTHAT, static_cast<unsigned>(total));
  // As a real driver does, the header in the program's first fragment shows
  // what was filled in.
  if (ecb->fragaddr1 && ecb->fragsize1 >= HEADERSIZE) std::memcpy(ecb->fragaddr1, outgoing, HEADERSIZE);
  bool sent = net->transmit(outgoing, total);
  ecb->cc = sent ? CC_OK : CC_FAILED;
  if (!sent) {
    int error = net->senderror();
    std::snprintf(lastfailure, sizeof lastfailure, "%s", error ? std::strerror(error) : SENDREFUSED);
  }
  ecb->inuse = 0;
  long long now = monotonicns();
  origin = now;
  turns = 0;
  spinuntil = now + SPIN_NS;
}

uint8_t Driver::listenforpacket(IPXECB* ecb) {
  Slot* s = findslot(getsocketfield(&ecb->socket));
  if (!s || s->nposted == MAXPOSTED) {
    ecb->cc = CC_FAILED;
    ecb->inuse = 0;
    return CC_FAILED;
  }
  for (int i = 0; i < s->nposted; ++i)
    if (s->posted[i] == ecb) return CC_OK;  // already posted
  ecb->cc = CC_OK;
  ecb->inuse = INUSE_LISTENING;
  s->posted[s->nposted++] = ecb;
  return CC_OK;
}

bool Driver::acceptable(const unsigned char* packet, size_t length) {
  if (!wellformed(packet, length)) return false;
  const IPXHEADER* h = reinterpret_cast<const IPXHEADER*>(packet);
  if (std::memcmp(h->dest.netadd, ZERONET, NETSIZE) != 0 &&
      std::memcmp(h->dest.netadd, ournet, NETSIZE) != 0)
    return false;
  if (std::memcmp(h->dest.nodeadd, BROADCASTNODE, NODESIZE) != 0 &&
      std::memcmp(h->dest.nodeadd, ournode, NODESIZE) != 0)
    return false;
  if (std::memcmp(h->source.nodeadd, ournode, NODESIZE) == 0) return false;
  return findslot(getsocketfield(&h->dest.socket)) != nullptr;
}

// Takes at most one acceptable packet from the network (not looking again
// once one came: that would cost a system call on every message while the
// answer is due). Returns true when it took one.
bool Driver::pull() {
  if (narrived == MAXARRIVED) return false;
  bool used[MAXARRIVED] = {};
  for (int i = 0; i < narrived; ++i) used[order[i]] = true;
  int slot = 0;
  while (used[slot]) ++slot;
  Arrival& a = arrived[slot];
  for (;;) {
    size_t n = net->receive(a.data, MAXPACKET);
    if (n == 0) return false;
    if (!acceptable(a.data, n)) continue;
    lastheard = monotonicns();
    a.length = n;
    order[narrived++] = slot;
    return true;
  }
}

bool Driver::deliverone() {
  for (int i = 0; i < narrived; ++i) {
    Arrival& a = arrived[order[i]];
    const IPXHEADER* h = reinterpret_cast<const IPXHEADER*>(a.data);
    Slot* s = findslot(getsocketfield(&h->dest.socket));
    if (!s || s->nposted == 0) continue;
    IPXECB* ecb = s->posted[0];
    --s->nposted;
    std::memmove(&s->posted[0], &s->posted[1], sizeof(s->posted[0]) * s->nposted);
    size_t fit = scatter(ecb, a.data, a.length);
    std::memcpy(ecb->immedaddr, h->source.nodeadd, NODESIZE);
    ecb->cc = fit < a.length ? CC_BADPACKET : CC_OK;
    --narrived;
    std::memmove(&order[i], &order[i + 1], sizeof(order[0]) * (narrived - i));
    ecb->inuse = 0;
    return true;
  }
  return false;
}

void Driver::sleepslice(long ns) {
  pollfd fds[1 + MAXWAKEFDS];
  int n = 0;
  int netfd = net->fd();
  if (netfd >= 0) fds[n++] = {netfd, POLLIN, 0};
  int first = n;
  if (!wakeskip && wakefds) {
    int wake[MAXWAKEFDS];
    int w = wakefds(wake, MAXWAKEFDS);
    for (int i = 0; i < w; ++i) fds[n++] = {wake[i], POLLIN, 0};
  }
  timespec ts = {static_cast<time_t>(ns / 1'000'000'000L), ns % 1'000'000'000L};
  int r = ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
  // A key or signal that stays readable must not cut every sleep short: the
  // next sleep then waits on the network alone.
  bool woken = false;
  for (int i = first; r > 0 && i < n; ++i)
    if (fds[i].revents) woken = true;
  wakeskip = woken;
}

void Driver::waituntil(long long end) { waitend = end; }

void Driver::relinquish() {
  net->service();
  if (deliverone()) return;
  long long now = monotonicns();
  ++turns;
  long long target = origin + turns * SLICE_NS;
  if (target < now - LAGMAX_NS) {
    origin = now;
    turns = 0;
    target = now;
  }
  // The wait is over: one more look, whatever the pacing says.
  bool due = waitend > 0 && now >= waitend;
  // After a packet came, the next one may be waiting already: look again.
  bool eager = now < spinuntil || more || due;
  if (!eager) {
    // Never sleep past the end of the wait, however little is left of it.
    bool ending = waitend > 0 && waitend < target;
    long long until = ending ? waitend : target;
    if (until - now >= SLEEPMIN_NS || ending) {
      sleepslice(static_cast<long>(until - now));
      net->service();
    } else if (now - lastlook < LOOK_NS) {
      // Between sleeps the network is looked at only now and then, so quick
      // passes cost no system call and a packet is not held up either.
      return;
    }
  }
  lastlook = now;
  more = pull();
  deliverone();
}

void Driver::getaddress(unsigned char* netnode) const {
  std::memcpy(netnode, ournet, NETSIZE);
  std::memcpy(netnode + NETSIZE, ournode, NODESIZE);
}

// ---- the resident driver ----

namespace {
std::unique_ptr<Driver> theone;
std::string described;  // the resident driver's network in words
std::string ipiface;    // where its stations reach each other by IP
bool udpnodes = false;
bool macnodes = false;
uint16_t pinnedport = 0;
uint16_t ownudpport = 0;
}

Driver* install(std::unique_ptr<Backend> network) {
  theone.reset();
  described.clear();
  ipiface.clear();
  udpnodes = macnodes = false;
  pinnedport = ownudpport = 0;
  if (network) theone = std::make_unique<Driver>(std::move(network));
  return theone.get();
}

Driver* install(const char* setting) {
  std::string why;
  Setting s;
  std::unique_ptr<Backend> b;
  if (parsesetting(setting, s, why)) b = openbackend(s, why);
  if (!b) {
    std::fprintf(stderr, "%s%s=%s: %s\n", WHYPREFIX, SETTINGNAME, setting ? setting : "",
                 why.c_str());
    return nullptr;
  }
  Driver* d = install(std::move(b));
  described = describe(s);
  if (!s.ipxonly) {
    switch (s.kind) {
      case Kind::udp: ipiface = s.iface.empty() ? defaultinterface() : s.iface; break;
      case Kind::ether: ipiface = s.iface; break;
      case Kind::sim: ipiface = LOOPBACK; break;
      case Kind::dosbox: break;
    }
  }
  udpnodes = s.kind == Kind::udp;
  macnodes = s.kind == Kind::ether;
  pinnedport = s.tcpport;
  ownudpport = s.kind == Kind::udp ? (s.port ? s.port : UDPDEFAULTPORT) : 0;
  return d;
}

void uninstall() {
  theone.reset();
  described.clear();
  ipiface.clear();
  udpnodes = macnodes = false;
  pinnedport = ownudpport = 0;
}

const char* ipinterface() { return ipiface.c_str(); }

bool nodeisaddress() { return udpnodes; }

bool nodeismac() { return macnodes; }

uint16_t tcpport() { return pinnedport; }

uint16_t udpport() { return ownudpport; }

long long lastheard() { return theone ? theone->heardat() : 0; }

const char* networkdescription() { return described.c_str(); }

Driver* resident() { return theone.get(); }

const char* lastsendfailure() { return theone ? theone->sendfailure() : ""; }

}  // namespace lanferry::ipxdrv
