// The default network, udp broadcast, on a real link instead of loopback:
// network namespaces of the test's own joined by a veth pair (or by a bridge
// in a third namespace), with IPv4 addresses that exist only inside them.
// Every datagram goes to the broadcast address of that private subnet;
// nothing here opens an interface outside the namespaces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>
#include <thread>

#include "dialogue/messages.h"
#include "transport/channel.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "realnet_util.h"

namespace lanferry::ipxdrv {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::steady_clock;

// The private subnet of the namespaces: a is .1, b is .2, the bridge's own
// namespace c is .3.
const char* const SUBNET = "10.77.0.";
const char* const BROADCAST = "10.77.0.255";

std::string address(int host) { return SUBNET + std::to_string(host); }

class UdpVeth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns.add("a", a) || !ns.add("b", b))
      GTEST_SKIP() << "cannot make network namespaces here (root needed): udp on a real link "
                      "is not tried";
  }
  // a and b joined by one veth pair, va in a and vb in b; the addresses with
  // the subnet's broadcast address, as DHCP clients set them, or without.
  void pair(bool brd = true) {
    ASSERT_TRUE(Netns::ip(a, "link add va type veth peer name vb netns " + b));
    up(a, "va", 1, brd);
    up(b, "vb", 2, brd);
  }
  // a, b and c on a bridge br0 in c, which has an address of its own.
  void bridged() {
    ASSERT_TRUE(ns.add("c", c));
    ASSERT_TRUE(Netns::ip(c, "link add br0 type bridge forward_delay 0"));
    ASSERT_TRUE(Netns::ip(a, "link add va type veth peer name pa netns " + c));
    ASSERT_TRUE(Netns::ip(b, "link add vb type veth peer name pb netns " + c));
    for (const char* p : {"pa", "pb"})
      ASSERT_TRUE(Netns::ip(c, std::string("link set ") + p + " master br0 up"));
    up(c, "br0", 3);
    up(a, "va", 1);
    up(b, "vb", 2);
  }
  void up(const std::string& n, const std::string& dev, int host, bool brd = true) {
    ASSERT_TRUE(Netns::ip(n, "addr add " + address(host) + "/24 " + (brd ? "brd + " : "") +
                                 "dev " + dev));
    ASSERT_TRUE(Netns::ip(n, "link set " + dev + " up"));
  }
  static Side side(const std::string& n, const std::string& ipxnet) {
    return Side{{"ip", "netns", "exec", n}, ipxnet};
  }
  static void expectcomplete(const Transfer& t) {
    EXPECT_EQ(t.sendstatus, 0) << t.senderr;
    EXPECT_EQ(t.recvstatus, 0) << t.recverr;
    EXPECT_EQ(t.sendout, COMPLETE);
    EXPECT_EQ(t.recvout, COMPLETE);
    EXPECT_TRUE(t.same) << "the received file differs from the sent one";
  }
  Netns ns;
  std::string a, b, c;
};

// How a side names its network: the interface itself, or nothing at all
// (IPXNET unset, or the bare "udp"), which must pick the interface of the
// namespace's default route.
enum class Naming { iface, unset, bare };

struct Case {
  Naming naming;
  bool senderfirst;
};

void PrintTo(const Case& c, std::ostream* os) {
  const char* n[] = {"udp:IFACE", "IPXNET unset", "udp"};
  *os << n[static_cast<int>(c.naming)] << (c.senderfirst ? ", sender first" : ", receiver first");
}

std::string casename(const ::testing::TestParamInfo<Case>& i) {
  const char* n[] = {"Interface", "Unset", "Bare"};
  return std::string(n[static_cast<int>(i.param.naming)]) +
         (i.param.senderfirst ? "_SenderFirst" : "_ReceiverFirst");
}

class UdpVethTransfer : public UdpVeth, public ::testing::WithParamInterface<Case> {
 protected:
  // The side in namespace n, whose only link is dev.
  Side named(const std::string& n, const char* dev, Naming naming) {
    switch (naming) {
      case Naming::iface: return side(n, std::string("udp:") + dev);
      case Naming::bare: return side(n, "udp");
      case Naming::unset: break;
    }
    Side s = side(n, "");
    s.prefix.insert(s.prefix.end(), {"env", "-u", SETTINGNAME});
    return s;
  }
  // A default route via the peer, and the check that makes leaving the
  // interface to lanferry safe here: the namespace has no eth0, no link but
  // lo and dev, and its default route is dev.
  void defaultvia(const std::string& n, const char* dev, int peer, const std::string& dir) {
    ASSERT_TRUE(Netns::ip(n, "route add default via " + address(peer) + " dev " + dev));
    EXPECT_FALSE(Netns::ip(n, "link show dev eth0")) << n << " has an eth0";
    std::string links = runcapture("ip -n " + n + " -o link show");
    EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), 2) << links;
    std::string routes = runcapture("ip netns exec " + n + " cat /proc/net/route");
    std::string file = dir + "/route." + dev;
    writefile(file, routes);
    ASSERT_EQ(defaultinterface(file.c_str()), dev) << routes;
  }
};

TEST_P(UdpVethTransfer, FileCrossesTheVethPairExactly) {
  const Case k = GetParam();
  pair();
  TempDir dir("udpveth");
  if (k.naming != Naming::iface) {
    defaultvia(a, "va", 2, dir.path);
    defaultvia(b, "vb", 1, dir.path);
    if (HasFatalFailure() || HasNonfatalFailure()) return;  // never leave the choice to a host
  }
  Transfer t = transferfile(dir.path, 100000, 41, named(a, "va", k.naming),
                            named(b, "vb", k.naming), 5000, 120, k.senderfirst);
  expectcomplete(t);
}

INSTANTIATE_TEST_SUITE_P(
    StartOrders, UdpVethTransfer,
    ::testing::Values(Case{Naming::iface, false}, Case{Naming::iface, true},
                      Case{Naming::unset, false}, Case{Naming::bare, true}),
    casename);

// An address given without its broadcast address (`ip addr add A/24 dev D`)
// leaves the interface no broadcast route: datagrams to the subnet's
// broadcast would never leave this host and both sides would wait for ever.
// The udp network refuses such an interface with its reason instead.
TEST_F(UdpVeth, AddressWithoutBroadcastAddressIsRefused) {
  pair(false);
  TempDir dir("udpveth-nobrd");
  Child p;
  ASSERT_TRUE(p.start({"ip", "netns", "exec", a, LANFERRY_BINARY, "-r", "5000"}, {"IPXNET=udp:va"},
                      dir.path));
  EXPECT_EQ(p.wait(10000), 1);
  EXPECT_EQ(p.out(), NOIPX);
  std::string err = p.err();
  EXPECT_NE(err.find("va has no IPv4 broadcast address"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// An interface that goes down under a running side refuses its sends: the
// side goes on asking, as it does when nobody answers, and when the run ends
// (here by SIGTERM) the network's reason is one line on standard error.
TEST_F(UdpVeth, AnInterfaceGoneDownIsToldWhenTheRunEnds) {
  pair();
  TempDir dir("udpveth-down");
  writefile(dir.path + "/file", randombytes(2000, 5));
  Child p;
  ASSERT_TRUE(p.start({"ip", "netns", "exec", a, LANFERRY_BINARY, "-s", "file", "5000"},
                      {"IPXNET=udp:va"}, dir.path));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // asking for a receiver
  ASSERT_TRUE(Netns::ip(a, "link set va down"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // and asking again, twice
  ASSERT_TRUE(p.running());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10000), 1);
  std::string err = p.err();
  const std::string head = std::string(WHYPREFIX) + SENDFAILED;
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_GT(err.size(), head.size() + 1) << "no reason given: " << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// A packet on a socket from node `from`, to every node.
Bytes foreignpacket(const unsigned char from[6], uint16_t socket, size_t length, const char* text) {
  return ipxpacket(BROADCASTNODE, socket, from, length, 0x5a, text);
}

// A third namespace on the same segment. While a and b move a file on socket
// 5000, c runs a second pair of programs on socket 5001 through the same UDP
// port, and throws datagrams at that port from a node of its own: on both
// sockets framed texts that are not the dialogue, the dialogue's keywords and
// a chunk message on a socket nobody uses, and datagrams that are no IPX
// packets at all (too short, a length field that lies, too big). Neither
// transfer is disturbed. (The dialogue's messages on a pair's own socket
// would stop it: see the Ethernet test of a third node.)
TEST_F(UdpVeth, ThirdNamespaceOnTheBridgeChangesNothing) {
  bridged();
  if (HasFatalFailure()) return;

  // What reaches a's link: a station of the test's own in a.
  std::unique_ptr<Backend> watch;
  {
    InNetns in(a);
    ASSERT_TRUE(in.ok());
    std::string why;
    watch = makeudpbackend("va", UDPDEFAULTPORT, why);
    ASSERT_TRUE(watch) << why;
  }
  int noisefd = -1;
  unsigned char noisenode[6];
  {
    InNetns in(c);
    ASSERT_TRUE(in.ok());
    noisefd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(noisefd, 0);
    int one = 1;
    setsockopt(noisefd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, address(3).c_str(), &self.sin_addr);
    ASSERT_EQ(bind(noisefd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    socklen_t len = sizeof self;
    getsockname(noisefd, reinterpret_cast<sockaddr*>(&self), &len);
    nodeofaddress(self, noisenode);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(UDPDEFAULTPORT);
  inet_pton(AF_INET, BROADCAST, &to.sin_addr);

  const char* messages[] = {FILEOK, STRREADY, STRRECV, WAITFORRESP, STRERROR, STROK,
                            EOFMSG, EOFOK,    announcepayload.c_str(), "9jqo^BlbD-BleB1{ Zz!"};
  const char* others[] = {"ipxstrok", "LanFerry Online!", "hello there"};
  std::vector<Bytes> noise;
  for (const char* m : messages) noise.push_back(foreignpacket(noisenode, 5002, 1030, m));
  for (uint16_t socket : {5000, 5001})
    for (const char* m : others) noise.push_back(foreignpacket(noisenode, socket, 1030, m));
  Bytes lies = foreignpacket(noisenode, 5000, 1030, STROK);
  lies[2] = 0x03;  // says 1000 bytes
  lies[3] = 0xe8;
  noise.push_back(lies);
  noise.push_back(Bytes(12, 0xff));                                     // shorter than a header
  noise.push_back(foreignpacket(noisenode, 5000, 1472, others[2]));    // the largest carried
  noise.push_back(foreignpacket(noisenode, 5000, 1500, STROK));        // larger than that

  std::atomic<bool> done{false};
  std::atomic<long> sent{0}, heard{0}, heardlargest{0};
  std::thread thrower([&] {
    auto end = steady_clock::now() + std::chrono::seconds(100);
    unsigned char buf[MAXPACKET];
    for (long k = 0; !done && steady_clock::now() < end && k < 40000; ++k) {
      const Bytes& d = noise[static_cast<size_t>(k) % noise.size()];
      if (sendto(noisefd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
          static_cast<ssize_t>(d.size()))
        ++sent;
      while (size_t n = watch->receive(buf, sizeof buf)) {
        if (std::memcmp(buf + 22, noisenode, 6) != 0) continue;
        ++heard;
        if (n == MAXPACKET) ++heardlargest;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  TempDir seconddir("udpveth-second");
  Transfer second;
  std::thread secondpair([&] {
    second = transferfile(seconddir.path, 60000, 43, side(c, "udp:br0"), side(c, "udp:br0"), 5001,
                          120, true);
  });
  TempDir dir("udpveth-third");
  Transfer t = transferfile(dir.path, 100000, 47, side(a, "udp:va"), side(b, "udp:vb"), 5000, 120);
  secondpair.join();
  done = true;
  thrower.join();
  close(noisefd);

  {
    SCOPED_TRACE("a and b over the bridge");
    expectcomplete(t);
  }
  {
    SCOPED_TRACE("the second pair, both in c");
    expectcomplete(second);
  }
  EXPECT_GT(sent.load(), 100);
  EXPECT_GT(heard.load(), 20) << "the third namespace's datagrams did not reach a's link";
  EXPECT_GT(heardlargest.load(), 0);
}

}  // namespace
}  // namespace lanferry::ipxdrv
