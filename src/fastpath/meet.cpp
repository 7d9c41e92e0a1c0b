// How the two sides of the fast path meet; the rules are in meet.h.
#include "fastpath/meet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "fastpath/waiting.h"
#include "platform/clock/clock.h"

namespace lanferry::fastpath {

namespace {

// Gives 0 for a family other than the two IP ones, which the callers below read as "no endpoint".
size_t addrsize(int family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }

result done(outcome what, int error = 0) { return result{what, error, 0}; }

bool linklocal(const endpoint& e) {
  // The prefix is fe80::/10, so only the top two bits of the second byte count: febf:: passes
  // (0xbf & 0xc0 is 0x80), fec0:: does not.
  return e.family == AF_INET6 && e.addr[0] == 0xfe && (e.addr[1] & 0xc0) == 0x80;
}

// Whether a and b agree in the first bits of their addresses, as mask (an
// address of the same family) has them set.
bool sameprefix(const unsigned char* a, const unsigned char* b, const unsigned char* mask, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if ((a[i] ^ b[i]) & mask[i]) return false;
  return true;
}

// ---- the gate's state ----

struct held {
  // A slot is free exactly when fd is negative; the other fields mean something only while it is
  // not.
  int fd = -1;
  endpoint from;
  unsigned char got[TOKENSIZE];
  // How many bytes of got are filled; a token may arrive in pieces over several turns.
  size_t have = 0;
  long long since = 0;
};

// The gate is one per process and its state has no lock, so its functions must not run
// concurrently. Each element needs its explicit -1: if MAXLISTENERS grew and this list did not,
// the rest would start as 0, which the code takes for an open descriptor.
int listeners[MAXLISTENERS] = {-1, -1, -1, -1};
held conns[MAXHELD];
token wanted;
// Meaningful only while hasclaim is true.
endpoint claimed;
bool hasclaim = false;
bool isopen = false;
// Set apart from the gate's opening and closing: neither resets it, so it stays in force for later
// gates until gatevouch replaces it.
bool (*voucher)(const endpoint& from) = nullptr;

void drop(held& c) {
  if (c.fd >= 0) close(c.fd);
  c = held{};
}

// Takes the connections waiting on listener l, at most MAXHELD a turn.
void admit(int l, long long now) {
  // Failed and rejected accepts use up the bound too, so a flood of connections cannot keep a turn
  // from ending; what is left waits in the backlog for the next turn.
  for (int k = 0; k < MAXHELD; ++k) {
    sockaddr_storage sa;
    socklen_t len = sizeof sa;
    int fd = accept4(l, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // These concern one interrupted call or one connection that died in the queue; others may
      // still be waiting. Any other error, such as EAGAIN on an empty queue, ends the turn for
      // this listener.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    endpoint from;
    // Not the claim's endpoint: it does not count.
    if (!fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, from) || (hasclaim && !sameendpoint(from, claimed))) {
      close(fd);
      continue;
    }
    // No room: the oldest gives way. The peer connects right after its
    // claim, so the newest is the likeliest to be the peer's; a station
    // that fills the room and waits would otherwise keep the peer out.
    held* slot = &conns[0];
    for (held& c : conns) {
      if (c.fd < 0) {
        slot = &c;
        break;
      }
      if (c.since < slot->since) slot = &c;
    }
    // Closes the displaced connection, if there is one; on a free slot it only resets the fields.
    drop(*slot);
    slot->fd = fd;
    slot->from = from;
    slot->have = 0;
    slot->since = now;
  }
}

}  // namespace

bool sameendpoint(const endpoint& a, const endpoint& b) {
  // The size test makes an empty endpoint equal to nothing, not even to another empty one. Only
  // the bytes the family uses are compared.
  return a.family == b.family && a.port == b.port && addrsize(a.family) > 0 &&
         std::memcmp(a.addr, b.addr, addrsize(a.family)) == 0;
}

socklen_t tosockaddr(const endpoint& e, sockaddr_storage& out) {
  // Clears what is not set below, such as the IPv6 flow information. The address bytes are kept in
  // network order throughout, so only the port needs converting.
  std::memset(&out, 0, sizeof out);
  if (e.family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(e.port);
    std::memcpy(&a->sin_addr, e.addr, 4);
    return sizeof *a;
  }
  if (e.family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(e.port);
    std::memcpy(&a->sin6_addr, e.addr, 16);
    a->sin6_scope_id = e.scope;
    return sizeof *a;
  }
  return 0;
}

bool fromsockaddr(const sockaddr* a, socklen_t len, endpoint& out) {
  // Reset first, so a false return leaves an empty endpoint and not a half-filled one.
  out = endpoint{};
  if (a->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    auto* in = reinterpret_cast<const sockaddr_in*>(a);
    out.family = AF_INET;
    std::memcpy(out.addr, &in->sin_addr, 4);
    out.port = ntohs(in->sin_port);
    return true;
  }
  if (a->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(a);
    out.port = ntohs(in->sin6_port);
    // A mapped address is ::ffff:a.b.c.d, with the IPv4 part in its last four bytes. Turned into
    // AF_INET, it can compare equal to an endpoint that was given as plain IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&in->sin6_addr)) {
      out.family = AF_INET;
      std::memcpy(out.addr, in->sin6_addr.s6_addr + 12, 4);
      return true;
    }
    out.family = AF_INET6;
    std::memcpy(out.addr, &in->sin6_addr, 16);
    out.scope = in->sin6_scope_id;
    return true;
  }
  return false;
}

size_t putendpoint(const endpoint& e, unsigned char* out) {
  size_t n = addrsize(e.family);
  if (n == 0) return 0;
  out[0] = e.family == AF_INET ? 4 : 6;
  std::memcpy(out + 1, e.addr, n);
  out[1 + n] = static_cast<unsigned char>(e.port >> 8);
  out[2 + n] = static_cast<unsigned char>(e.port);
  return 3 + n;
}

bool getendpoint(const unsigned char* in, size_t length, endpoint& out) {
  out = endpoint{};
  // The length is tested before in[0] is read, so an empty input is refused without touching it.
  if (length == ENDPOINT4SIZE && in[0] == 4)
    out.family = AF_INET;
  else if (length == ENDPOINT6SIZE && in[0] == 6)
    out.family = AF_INET6;
  else
    return false;
  size_t n = addrsize(out.family);
  std::memcpy(out.addr, in + 1, n);
  out.port = static_cast<uint16_t>(in[1 + n] << 8 | in[2 + n]);
  // Port 0 empties the whole endpoint, which also makes the return below false.
  if (out.port == 0) out = endpoint{};
  return out.family != 0;
}

bool maketoken(token& out) {
  size_t have = 0;
  while (have < TOKENSIZE) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on from
    // where it stopped. After a false return out may be partly filled and must not be used.
    ssize_t r = getrandom(out.bytes + have, TOKENSIZE - have, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    have += static_cast<size_t>(r);
  }
  return true;
}

bool sametoken(const token& a, const unsigned char* b) {
  unsigned char diff = 0;
  // Differences are gathered without an early exit, so the time taken does not tell how many
  // leading bytes were right. b must have TOKENSIZE readable bytes; gateturn calls this only once
  // all have arrived.
  for (size_t i = 0; i < TOKENSIZE; ++i) diff |= a.bytes[i] ^ b[i];
  return diff == 0;
}

// ---- addresses ----

int interfaceaddresses(const char* ifname, endpoint* out, int max) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int n = 0;
  for (int family : {AF_INET, AF_INET6})
    for (ifaddrs* a = list; a && n < max; a = a->ifa_next) {
      // ifa_addr is null for an entry that has no address, so it is tested before its family is
      // read.
      if (std::strcmp(a->ifa_name, ifname) != 0 || !a->ifa_addr || a->ifa_addr->sa_family != family) continue;
      if (fromsockaddr(a->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), out[n])) {
        // Other addresses get scope 0, as the index has a meaning only for link-local ones.
        if (!linklocal(out[n])) out[n].scope = 0;
        // Only a converted address advances n; an entry that failed is overwritten by the next
        // one.
        ++n;
      }
    }
  freeifaddrs(list);
  return n;
}

// Walks the interface's addresses until one can reach target. target and local are changed only on
// success.
bool onlink(const char* ifname, endpoint& target, endpoint& local) {
  size_t n = addrsize(target.family);
  if (n == 0) return false;
  unsigned index = if_nametoindex(ifname);
  if (index == 0) return false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (std::strcmp(a->ifa_name, ifname) != 0 || !a->ifa_addr || a->ifa_addr->sa_family != target.family)
      continue;
    endpoint mine, mask;
    socklen_t len = target.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (!fromsockaddr(a->ifa_addr, len, mine)) continue;
    if (linklocal(target)) {
      // Any neighbour on the link, reached from this interface's own
      // link-local address.
      found = linklocal(mine);
    } else {
      if (!a->ifa_netmask || !fromsockaddr(a->ifa_netmask, len, mask)) continue;
      // A link-local address of the interface is never chosen for a target that is not link-local
      // itself.
      found = !linklocal(mine) && sameprefix(mine.addr, target.addr, mask.addr, n);
    }
    if (found) {
      local = mine;
      local.port = 0;
      // connect and bind need the interface's index to tell which link a link-local address
      // belongs to.
      local.scope = linklocal(mine) ? index : 0;
    }
  }
  freeifaddrs(list);
  if (found) target.scope = linklocal(target) ? index : 0;
  return found;
}

// Asks the kernel over netlink for a dump of the family's neighbour entries and picks out the
// matching one here. Any failure on the way, from the socket to the reading, ends the search with
// what was found so far.
bool neighbourat(const char* ifname, const endpoint& e, const unsigned char* mac) {
  size_t n = addrsize(e.family);
  unsigned index = if_nametoindex(ifname);
  if (n == 0 || index == 0) return false;
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr h;
    ndmsg m;
  } ask{};
  ask.h.nlmsg_len = sizeof ask;
  ask.h.nlmsg_type = RTM_GETNEIGH;
  ask.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.h.nlmsg_seq = 1;
  ask.m.ndm_family = static_cast<unsigned char>(e.family);
  ask.m.ndm_ifindex = static_cast<int>(index);
  bool found = false, over = false;
  if (send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) static char answer[32768];
    // A dump may span several messages and several reads, so reading goes on until the kernel
    // marks its end, reports an error or recv fails.
    while (!over) {
      ssize_t got = recv(fd, answer, sizeof answer, 0);
      if (got <= 0) break;
      size_t left = static_cast<size_t>(got);
      for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          over = true;
          break;
        }
        if (h->nlmsg_type != RTM_NEWNEIGH) continue;
        const ndmsg* m = static_cast<const ndmsg*>(NLMSG_DATA(h));
        // NUD_NONE is 0 and so adds nothing to the mask, hence the separate test for a state of 0.
        // Entries of other interfaces are skipped here. A stale entry still counts.
        if (m->ndm_ifindex != static_cast<int>(index) || m->ndm_family != e.family ||
            (m->ndm_state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NONE)) || m->ndm_state == 0)
          continue;
        const unsigned char* dst = nullptr;
        const unsigned char* lladdr = nullptr;
        size_t dstlen = 0, lllen = 0;
        // The attributes follow the ndmsg header; rest is the bytes they take up, which RTA_NEXT
        // counts down as the walk goes on.
        int rest = static_cast<int>(NLMSG_PAYLOAD(h, sizeof(ndmsg)));
        for (const rtattr* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(m) +
                                                               NLMSG_ALIGN(sizeof(ndmsg)));
             RTA_OK(a, rest); a = RTA_NEXT(a, rest)) {
          if (a->rta_type == NDA_DST) {
            dst = static_cast<const unsigned char*>(RTA_DATA(a));
            dstlen = RTA_PAYLOAD(a);
          } else if (a->rta_type == NDA_LLADDR) {
            lladdr = static_cast<const unsigned char*>(RTA_DATA(a));
            lllen = RTA_PAYLOAD(a);
          }
        }
        // The address lengths are checked before the comparisons, so neither memcmp reads past its
        // attribute.
        if (dst && dstlen == n && std::memcmp(dst, e.addr, n) == 0)
          found = found || (lladdr && lllen == 6 && std::memcmp(lladdr, mac, 6) == 0);
      }
    }
  }
  close(fd);
  return found;
}

long long connecttimeoutns(long long roundtripns) {
  if (roundtripns <= 0) return CONNECTCAPNS;
  // Comparing with the cap before multiplying keeps a huge round trip from overflowing. A round
  // trip of 5 ms gives 20 ms, raised to 40; 20 ms gives 80; 100 ms gives 400, cut to 300.
  long long t = roundtripns > CONNECTCAPNS ? CONNECTCAPNS : roundtripns * CONNECTROUNDTRIPS;
  return t < CONNECTFLOORNS ? CONNECTFLOORNS : t > CONNECTCAPNS ? CONNECTCAPNS : t;
}

long long confirmtimeoutns(long long roundtripns) {
  long long t = connecttimeoutns(roundtripns);
  // The connection's cap and this floor are both 300 ms at present, so the result is 300 ms for
  // any round trip.
  return t < CONFIRMFLOORNS ? CONFIRMFLOORNS : t;
}

// ---- the sending side ----

int openconnector(endpoint& local) {
  sockaddr_storage sa;
  socklen_t len = tosockaddr(local, sa);
  if (len == 0) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int fd = socket(local.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // The token, the header and the end of the file are small writes that
  // must not wait for the receiving side's delayed acknowledgement (40 ms
  // each under Nagle's rule); the file's own frames go in large sends.
  if (setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // close may overwrite errno, and the caller is to see the error of the call that failed.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  endpoint bound;
  fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, bound);
  // Only the port is written back, for the claim; the address and scope stay as the caller gave
  // them.
  local.port = bound.port;
  return fd;
}

// Starts a non-blocking connect, waits for it to end and translates its error. The socket stays
// open whatever the outcome, so closing it remains the caller's task.
result connectwithin(int sock, const endpoint& target, long long timeoutns, const hooks& h) {
  sockaddr_storage sa;
  socklen_t len = tosockaddr(target, sa);
  if (len == 0) return done(outcome::broken, EAFNOSUPPORT);
  long long deadline = monotonicns() + timeoutns;
  int r = connect(sock, reinterpret_cast<sockaddr*>(&sa), len);
  int error = r == 0 ? 0 : errno;
  // After EINTR the connection attempt goes on in the kernel, so it is waited for like EINPROGRESS
  // and connect is not called again.
  if (error == EINPROGRESS || error == EINTR) {
    pollfd own{sock, POLLOUT, 0};
    switch (waitany(&own, 1, deadline, h)) {
      case woke::timedout: return done(outcome::timedout);
      case woke::aborted: return done(outcome::aborted);
      case woke::failed: return done(outcome::broken, errno);
      case woke::ready: break;
    }
    socklen_t elen = sizeof error;
    // Being writable says only that the attempt has ended. SO_ERROR tells how, and puts 0 into
    // error when it succeeded.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &elen) != 0) error = errno;
  }
  if (error == 0) return done(outcome::exact);
  return done(error == ECONNREFUSED ? outcome::refused : outcome::broken, error);
}

result presenttoken(int sock, const token& t, long long timeoutns, const hooks& h) {
  // One deadline covers both writing the token and waiting for the answer; partial progress does
  // not extend it.
  long long deadline = monotonicns() + timeoutns;
  size_t sent = 0;
  while (sent < TOKENSIZE) {
    ssize_t r = send(sock, t.bytes + sent, TOKENSIZE - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return done(errno == ECONNRESET || errno == EPIPE ? outcome::refused : outcome::broken, errno);
    pollfd own{sock, POLLOUT, 0};
    switch (waitany(&own, 1, deadline, h)) {
      case woke::timedout: return done(outcome::timedout);
      case woke::aborted: return done(outcome::aborted);
      case woke::failed: return done(outcome::broken, errno);
      case woke::ready: break;
    }
  }
  for (;;) {
    unsigned char v;
    // Reads a single byte, so anything the peer sends after the confirmation stays in the socket
    // for whoever reads the stream next.
    ssize_t r = recv(sock, &v, 1, MSG_DONTWAIT);
    if (r == 1) return done(v == CONFIRMED ? outcome::exact : outcome::malformed);
    // The gate closes what it does not confirm; a close before it read the
    // token arrives as a reset.
    if (r == 0) return done(outcome::refused);
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return done(outcome::refused, errno);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return done(outcome::broken, errno);
    pollfd own{sock, POLLIN, 0};
    switch (waitany(&own, 1, deadline, h)) {
      case woke::timedout: return done(outcome::timedout);
      case woke::aborted: return done(outcome::aborted);
      case woke::failed: return done(outcome::broken, errno);
      case woke::ready: break;
    }
  }
}

// ---- the receiving side: the gate ----

bool gateopen(endpoint* addrs, int n, const token& t, uint16_t port) {
  // Also forgets any earlier claim, so gateclaim must come after gateopen to have an effect.
  gateclose();
  int error = EADDRNOTAVAIL;
  int opened = 0;
  for (int i = 0; i < n && i < MAXLISTENERS; ++i) {
    addrs[i].port = port;
    sockaddr_storage sa;
    socklen_t len = tosockaddr(addrs[i], sa);
    int fd = len ? socket(addrs[i].family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    int one = 1;
    // Keeps an IPv6 listener to IPv6 alone, so that one on the wildcard address does not take the
    // same port for IPv4 too.
    if (fd >= 0 && addrs[i].family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // A port of the user's choice must open again at once after a run whose
    // connections linger in TIME_WAIT (a listener shares it with nothing
    // else all the same).
    if (fd >= 0 && port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    endpoint bound;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd, MAXHELD) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        !fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, bound)) {
      // Taken before close can change errno. A len of 0 means the endpoint had no usable family
      // and no socket was tried.
      error = len ? errno : EAFNOSUPPORT;
      if (fd >= 0) close(fd);
      continue;
    }
    addrs[i].port = bound.port;
    // Listeners are packed from the front and do not share an index with addrs: if the second of
    // three fails, the third goes into listeners[1].
    listeners[opened++] = fd;
  }
  if (opened == 0) {
    errno = error;
    return false;
  }
  wanted = t;
  hasclaim = false;
  isopen = true;
  return true;
}

bool gateisopen() { return isopen; }

// gateturn accepts and closes descriptors, so the list must be fetched afresh before each wait.
// Room for MAXLISTENERS + MAXHELD (12) holds them all; with less, listeners come first.
int gatefds(int* fds, int max) {
  int n = 0;
  if (!isopen) return 0;
  for (int l : listeners)
    if (l >= 0 && n < max) fds[n++] = l;
  for (const held& c : conns)
    if (c.fd >= 0 && n < max) fds[n++] = c.fd;
  return n;
}

void gatevouch(bool (*vouch)(const endpoint& from)) { voucher = vouch; }

// Only records the endpoint; the next gateturn applies it, also to connections already held.
void gateclaim(const endpoint& from) {
  claimed = from;
  hasclaim = true;
}

int gateturn(long long nowns) {
  if (!isopen) return -1;
  for (int l : listeners)
    if (l >= 0) admit(l, nowns);
  for (held& c : conns) {
    if (c.fd < 0) continue;
    // Stops at TOKENSIZE, so whatever the peer sends after its token is left in the socket for the
    // new owner.
    while (c.have < TOKENSIZE) {
      ssize_t r = recv(c.fd, c.got + c.have, TOKENSIZE - c.have, MSG_DONTWAIT);
      if (r > 0) {
        c.have += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // The peer closed or the connection failed before the token was complete. drop frees the
      // slot, which the test after the loop notices.
      if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) drop(c);
      break;
    }
    if (c.fd < 0) continue;
    // A wrong token, another endpoint than the claim's, or held too long:
    // closed, and it does not count.
    if ((c.have == TOKENSIZE && !sametoken(wanted, c.got)) || (hasclaim && !sameendpoint(c.from, claimed)) ||
        nowns - c.since > HOLDNS) {
      drop(c);
      continue;
    }
    // Still waiting for the rest of the token or for the claim: the connection stays held until a
    // later turn, within HOLDNS.
    if (c.have < TOKENSIZE || !hasclaim) continue;
    if (voucher && !voucher(c.from)) {
      drop(c);
      continue;
    }
    unsigned char yes = CONFIRMED;
    // The confirmation must go out before the gate closes. If it cannot be sent, this connection
    // is dropped and the gate stays open for another.
    if (send(c.fd, &yes, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) {
      drop(c);
      continue;
    }
    int fd = c.fd;
    // Takes the descriptor out of its slot first; otherwise gateclose would close the very
    // connection being handed over.
    c.fd = -1;
    gateclose();
    return fd;
  }
  return -1;
}

// May be called on a closed gate, where it finds nothing to close. Each descriptor is set to -1
// once closed, so a second call cannot close a number the process has since reused.
void gateclose() {
  for (int& l : listeners) {
    if (l >= 0) close(l);
    l = -1;
  }
  for (held& c : conns) drop(c);
  hasclaim = false;
  isopen = false;
}

}  // namespace lanferry::fastpath
