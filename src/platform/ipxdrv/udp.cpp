// The udp network: every IPX packet (30-byte header and data, exactly as on
// the wire) is the payload of one UDP datagram, sent to the IPv4 broadcast
// address of one interface (127.255.255.255 on loopback) and one port
// (UDPDEFAULTPORT unless the setting names another).
//
// Every node, and there may be several programs on one host, binds its own
// receiving socket to BROADCAST:PORT with SO_REUSEADDR: Linux gives a datagram
// sent to a broadcast address to every socket bound so, each once, and a
// socket bound to one interface's broadcast address hears only that segment.
// Sending goes through a second socket bound to the interface's address and an
// ephemeral port; the node address is that IPv4 address and port (6 bytes,
// network order), unique per node, and a packet is taken only from the
// address and port its source node names. Needs no privilege.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry::ipxdrv {

namespace {

class UdpBackend : public Backend {
 public:
  UdpBackend(int rx, int tx, const unsigned char node[6]) : rxfd(rx), txfd(tx) {
    std::memcpy(us, node, 6);
  }
  ~UdpBackend() override {
    close(rxfd);
    close(txfd);
  }
  void node(unsigned char out[6]) const override { std::memcpy(out, us, 6); }
  bool transmit(const unsigned char* packet, size_t length) override {
    for (;;) {
      ssize_t n = ::send(txfd, packet, length, 0);
      if (n == static_cast<ssize_t>(length)) return true;
      if (n < 0 && errno == EINTR) continue;
      return refuse(n < 0 ? errno : EMSGSIZE);
    }
  }
  // A station's node is the address it sends from: a packet whose source
  // node is not the address and port it came from is another station's
  // forgery (any program of a host on the segment can send one), dropped.
  size_t receive(unsigned char* buffer, size_t capacity) override {
    for (;;) {
      sockaddr_in from{};
      size_t n = receivepacket(rxfd, buffer, capacity, &from);
      if (n == 0) return 0;
      unsigned char node[NODESIZE];
      nodeofaddress(from, node);
      if (from.sin_family == AF_INET && std::memcmp(buffer + SRCNODEAT, node, NODESIZE) == 0) return n;
    }
  }
  int fd() const override { return rxfd; }

 private:
  int rxfd, txfd;
  unsigned char us[6];
};

// IPv4 address and broadcast address of an interface, from the kernel's list.
bool findinterface(const std::string& iface, in_addr& addr, in_addr& bcast, std::string& why) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    why = std::string("cannot list the network interfaces: ") + std::strerror(errno);
    return false;
  }
  bool exists = false, found = false, nobroadcast = false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (iface != a->ifa_name) continue;
    exists = true;
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || found) continue;
    addr = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    in_addr mask = a->ifa_netmask ? reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr : in_addr{0};
    // Loopback has no broadcast address of its own; the subnet's serves.
    // An address added without one has no broadcast route either (the
    // list then gives the address itself, or nothing), so datagrams would
    // never leave this host: that is refused.
    bcast.s_addr = addr.s_addr | ~mask.s_addr;
    if (!(a->ifa_flags & IFF_LOOPBACK)) {
      bcast.s_addr = 0;
      if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr)
        bcast = reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr;
    }
    nobroadcast = bcast.s_addr == 0 || bcast.s_addr == addr.s_addr;
    found = true;
  }
  freeifaddrs(list);
  if (!found) why = exists ? "interface " + iface + " has no IPv4 address" : "no interface named " + iface;
  if (found && nobroadcast) {
    why = "interface " + iface + " has no IPv4 broadcast address (give its address one: ip addr add ... brd +)";
    return false;
  }
  return found;
}

// Every node hears its own broadcasts; a socket filter drops them in the
// kernel (by the source node of the IPX header, 8 bytes after the start of
// the UDP header), which saves a wake-up and a read per packet sent. The
// driver core drops them anyway should the filter be refused.
void dropownpackets(int fd, const unsigned char node[NODESIZE]) {
  const uint32_t high = static_cast<uint32_t>(node[0]) << 24 | node[1] << 16 | node[2] << 8 | node[3];
  const uint32_t low = static_cast<uint32_t>(node[4]) << 8 | node[5];
  const uint32_t at = 8 + SRCNODEAT;  // UDP header, then the source node of the IPX header
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 3),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, at + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
  };
  sock_fprog prog = {static_cast<unsigned short>(std::size(code)), code};
  setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
}

}  // namespace

bool udpsetting(const std::string& rest, Setting& out, std::string& why) {
  std::string portpart;
  if (splitfirst(rest, out.iface, portpart) && !parseport(portpart, out.port, why)) return false;
  if (out.port == 0) out.port = UDPDEFAULTPORT;
  return true;
}

std::unique_ptr<Backend> makeudpbackend(const std::string& iface, uint16_t port, std::string& why) {
  in_addr addr{}, bcast{};
  if (!findinterface(iface, addr, bcast, why)) return nullptr;
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  auto fail = [&](const char* what) -> std::unique_ptr<Backend> {
    why = std::string(what) + " on " + iface + ": " + std::strerror(errno);
    if (rx >= 0) close(rx);
    if (tx >= 0) close(tx);
    return nullptr;
  };
  if (rx < 0 || tx < 0) return fail("cannot open a UDP socket");
  int one = 1;
  setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int big = 1 << 20;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr = bcast;
  if (bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return fail("cannot listen for broadcasts");
  setsockopt(tx, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = addr;
  if (bind(tx, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return fail("cannot bind a sending socket");
  socklen_t len = sizeof from;
  if (getsockname(tx, reinterpret_cast<sockaddr*>(&from), &len) != 0) return fail("cannot read the sending address");
  // Connected to the broadcast address, the socket keeps its route: a send
  // then skips the route lookup.
  if (connect(tx, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return fail("cannot reach the broadcast address");
  unsigned char node[6];
  nodeofaddress(from, node);
  dropownpackets(rx, node);
  return std::make_unique<UdpBackend>(rx, tx, node);
}

}  // namespace lanferry::ipxdrv
