// The file over TCP between two lanferry programs on a real link: network
// namespaces of the test's own joined by a veth pair, with addresses that
// exist only inside them. On udp and on Ethernet with IPv4 or only IPv6
// link-local addresses the file goes over TCP; with no address, with an
// offer outside the sending side's own prefix, or with the receiving side's
// port filtered or rejected by nftables, the dialogue carries it. Either
// way it arrives exact.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "dialogue/messages.h"
#include "display/progress.h"
#include "realnet_util.h"

namespace lanferry::ipxdrv {
namespace {

const std::string BYTCP = ", data by TCP\n";
const std::string BYIPX = ", data by IPX\n";

bool endswith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class FastNet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns.add("a", a) || !ns.add("b", b))
      GTEST_SKIP() << "cannot make network namespaces here (root needed): the file over TCP on "
                      "a real link is not tried";
    ASSERT_TRUE(Netns::ip(a, "link add va type veth peer name vb netns " + b));
  }
  // Addresses as given (none: the link has no address at all, not even the
  // IPv6 link-local one the kernel would make), then the links up.
  void addresses(const std::vector<std::string>& ina, const std::vector<std::string>& inb) {
    for (const auto& [n, dev, list] : {std::tuple{a, "va", ina}, std::tuple{b, "vb", inb}}) {
      ASSERT_TRUE(Netns::ip(n, std::string("link set ") + dev + " addrgenmode none"));
      for (const std::string& address : list)
        ASSERT_TRUE(Netns::ip(n, "addr add " + address + " dev " + dev)) << address;
      ASSERT_TRUE(Netns::ip(n, std::string("link set ") + dev + " up"));
    }
  }
  static Side side(const std::string& n, const std::string& ipxnet) {
    return Side{{"ip", "netns", "exec", n}, ipxnet};
  }
  // a receives, b sends; both sides complete with the file exact, and say
  // what carried it.
  void expectcarried(const std::string& anet, const std::string& bnet, const std::string& path) {
    TempDir dir("fastnet");
    Transfer t = transferfile(dir.path, 1 << 20, 43, side(a, anet), side(b, bnet), 5000, 120);
    EXPECT_EQ(t.sendstatus, 0) << t.senderr;
    EXPECT_EQ(t.recvstatus, 0) << t.recverr;
    EXPECT_EQ(t.sendout, COMPLETE);
    EXPECT_EQ(t.recvout, COMPLETE);
    EXPECT_TRUE(t.same) << "the received file differs from the sent one";
    EXPECT_TRUE(endswith(t.senderr, path)) << t.senderr;
    EXPECT_TRUE(endswith(t.recverr, path)) << t.recverr;
  }
  Netns ns;
  std::string a, b;
};

TEST_F(FastNet, UdpOnTheLinkCarriesTheFileOverTcp) {
  addresses({"10.78.0.1/24 brd +"}, {"10.78.0.2/24 brd +"});
  expectcarried("udp:va", "udp:vb", BYTCP);
}

struct Ether {
  const char* what;
  std::vector<std::string> ina, inb;
  const char* path;
  const char* routea = "";  // a route of each side's own, when given
  const char* routeb = "";
};

void PrintTo(const Ether& c, std::ostream* os) { *os << c.what; }

class FastEther : public FastNet, public ::testing::WithParamInterface<Ether> {};

TEST_P(FastEther, CarriesTheFileExactBySomePath) {
  const Ether& c = GetParam();
  addresses(c.ina, c.inb);
  if (*c.routea) {
    ASSERT_TRUE(Netns::ip(a, std::string("route add ") + c.routea));
  }
  if (*c.routeb) {
    ASSERT_TRUE(Netns::ip(b, std::string("route add ") + c.routeb));
  }
  expectcarried("ether:va", "ether:vb", c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, FastEther,
    ::testing::Values(
        Ether{"IPv4", {"10.78.1.1/24"}, {"10.78.1.2/24"}, ", data by TCP\n"},
        Ether{"only_IPv6_link_local", {"fe80::a/64 nodad"}, {"fe80::b/64 nodad"}, ", data by TCP\n"},
        Ether{"no_address", {}, {}, ", data by IPX\n"},
        // The receiving side's address is not within the sending side's
        // prefix: reachable by a route of its own, but not on-link by its
        // own addresses.
        Ether{"an_offer_outside_the_prefix", {"10.78.2.1/24"}, {"10.78.3.2/24"}, ", data by IPX\n",
              "10.78.3.0/24 dev va", "10.78.2.0/24 dev vb"}),
    [](const auto& i) { return std::string(i.param.what); });

// nftables in the receiving side's namespace: a port that drops every
// connection (the sending side hears nothing and gives up after its bounded
// wait), or one that rejects it. Each side then says so in one line on
// standard error: where the connection went and why it was not made, and
// that the file goes by the dialogue.
struct Filter {
  const char* what;
  const char* rule;
  const char* why;  // the sending side's reason
};

void PrintTo(const Filter& c, std::ostream* os) { *os << c.what; }

class FastFiltered : public FastNet, public ::testing::WithParamInterface<Filter> {};

TEST_P(FastFiltered, LeavesTheFileToTheDialogue) {
  if (runcapture("command -v nft").empty()) GTEST_SKIP() << "needs nftables (nft): no port is filtered";
  addresses({"10.78.4.1/24 brd +"}, {"10.78.4.2/24 brd +"});
  const std::string nft = "ip netns exec " + a + " nft ";
  ASSERT_TRUE(sh(nft + "add table inet lanferrytest"));
  ASSERT_TRUE(sh(nft + "'add chain inet lanferrytest in { type filter hook input priority 0; }'"));
  ASSERT_TRUE(sh(nft + "add rule inet lanferrytest in tcp flags syn " + GetParam().rule));
  TempDir dir("fastnet");
  Transfer t = transferfile(dir.path, 1 << 20, 43, side(a, "udp:va"), side(b, "udp:vb"), 5000, 120);
  EXPECT_EQ(t.sendstatus, 0) << t.senderr;
  EXPECT_EQ(t.recvstatus, 0) << t.recverr;
  EXPECT_TRUE(t.same);
  EXPECT_TRUE(endswith(t.senderr, BYIPX)) << t.senderr;
  const std::regex sent(std::string("(^|\n)lanferry: no TCP connection to 10\\.78\\.4\\.1 port [0-9]+ \\(") +
                        GetParam().why + "\\): the file goes by the dialogue, slower\n");
  EXPECT_TRUE(std::regex_search(t.senderr, sent)) << t.senderr;
  const std::regex received(
      "(^|\n)lanferry: the sending side made no TCP connection to 10\\.78\\.4\\.1 port [0-9]+ "
      "\\(a firewall here may drop it; IPXNET=\\.\\.\\.,tcpport=N pins the port\\): the file goes by the "
      "dialogue, slower\n");
  EXPECT_TRUE(std::regex_search(t.recverr, received)) << t.recverr;
}

INSTANTIATE_TEST_SUITE_P(Ports, FastFiltered,
                         ::testing::Values(Filter{"dropped", "drop", "no answer"},
                                           Filter{"rejected", "reject with tcp reset", "refused"}),
                         [](const auto& i) { return std::string(i.param.what); });

// The firewall rule the documents give: every new TCP connection dropped but
// the one port that the receiving side pins with tcpport=N, which then
// carries the file.
TEST_F(FastNet, APinnedPortThroughTheFirewallCarriesTheFileOverTcp) {
  if (runcapture("command -v nft").empty()) GTEST_SKIP() << "needs nftables (nft): no port is filtered";
  addresses({"10.78.5.1/24 brd +"}, {"10.78.5.2/24 brd +"});
  const std::string nft = "ip netns exec " + a + " nft ";
  ASSERT_TRUE(sh(nft + "add table inet lanferrytest"));
  ASSERT_TRUE(sh(nft + "'add chain inet lanferrytest in { type filter hook input priority 0; }'"));
  ASSERT_TRUE(sh(nft + "add rule inet lanferrytest in tcp dport != 5001 tcp flags syn drop"));
  expectcarried("udp:va,tcpport=5001", "udp:vb", BYTCP);
}

// The receiving side's UDP port dropped: it hears nothing at all, and after
// a few seconds says so on its line of progress and names the likely
// causes, the firewall's UDP port among them, in one line of its own.
TEST_F(FastNet, ADroppedUdpPortIsNamedOnStandardError) {
  if (runcapture("command -v nft").empty()) GTEST_SKIP() << "needs nftables (nft): no port is filtered";
  addresses({"10.78.6.1/24 brd +"}, {"10.78.6.2/24 brd +"});
  const std::string nft = "ip netns exec " + a + " nft ";
  ASSERT_TRUE(sh(nft + "add table inet lanferrytest"));
  ASSERT_TRUE(sh(nft + "'add chain inet lanferrytest in { type filter hook input priority 0; }'"));
  ASSERT_TRUE(sh(nft + "add rule inet lanferrytest in udp dport 21300 drop"));
  TempDir dir("fastnet");
  Transfer t = transferfile(dir.path, 1000, 43, side(a, "udp:va"), side(b, "udp:vb"), 5000,
                            static_cast<int>(QUIET_NS / 1'000'000'000) + 3);
  EXPECT_NE(t.recvstatus, 0);
  EXPECT_FALSE(t.same);
  const std::string line = std::string("lanferry: nothing at all has come in on socket 5000 for ") +
                           std::to_string(QUIET_NS / 1'000'000'000) +
                           " s: no one may be on it yet (the other side must use the same socket), a "
                           "firewall may be dropping UDP port 21300 (see FIREWALLS in man lanferry), or "
                           "the other side may be on another network or use another IPXNET setting\n";
  EXPECT_NE(t.recverr.find(line), std::string::npos) << t.recverr;
  // Said once.
  EXPECT_EQ(t.recverr.find(line), t.recverr.rfind(line)) << t.recverr;
}

}  // namespace
}  // namespace lanferry::ipxdrv
