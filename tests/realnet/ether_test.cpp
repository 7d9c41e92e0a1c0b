// Real IPX frames between network namespaces of the test's own, joined by a
// veth pair (and, for a third node, a bridge): the backend on its own, and
// whole transfers of the built program in every framing. Nothing here opens
// an interface outside those namespaces.
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "dialogue/messages.h"
#include "transport/channel.h"
#include "platform/ipxdrv/ethframe.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "realnet_util.h"

namespace lanferry::ipxdrv {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::steady_clock;

const char* const framings[] = {"ii", "802.3", "802.2", "snap"};

Bytes packet(const unsigned char dest[6], const unsigned char src[6], size_t length,
             unsigned char fill, const char* message = nullptr) {
  return ipxpacket(dest, 5000, src, length, fill, message);
}

std::string mac(const unsigned char m[6]) { return tohex(m, 6); }

// Two namespaces joined by a veth pair: va in a, vb in b.
class EtherPair : public ::testing::Test {
 protected:
  // The namespaces' names come back from add in a and b, and later commands must use those. A skip
  // or a failed ASSERT here keeps the test body from running.
  void SetUp() override {
    if (!ns.add("a", a) || !ns.add("b", b))
      GTEST_SKIP() << "cannot make network namespaces here (root needed): real IPX frames "
                      "are not tried";
    ASSERT_TRUE(Netns::ip(a, "link add va type veth peer name vb netns " + b));
    ASSERT_TRUE(Netns::ip(a, "link set va up"));
    ASSERT_TRUE(Netns::ip(b, "link set vb up"));
  }
  // The backend is made while the thread is inside namespace n. A Linux socket belongs to the
  // namespace it was created in, so the backend stays usable after the return. A failed EXPECT
  // does not stop the caller, which must test the pointer itself.
  std::unique_ptr<Backend> open(const std::string& n, const char* iface, const char* frame) {
    InNetns in(n);
    EXPECT_TRUE(in.ok());
    std::string why;
    auto be = makeetherbackend(iface, frame, why);
    EXPECT_TRUE(be) << iface << ":" << frame << ": " << why;
    return be;
  }
  Side side(const std::string& n, const std::string& ipxnet) {
    return Side{{"ip", "netns", "exec", n}, ipxnet};
  }
  Netns ns;
  std::string a, b;
};

TEST_F(EtherPair, NodeIsTheMacAndEachFramingHearsOnlyItself) {
  std::unique_ptr<Backend> as[4], bs[4];
  for (int i = 0; i < 4; ++i) {
    as[i] = open(a, "va", framings[i]);
    bs[i] = open(b, "vb", framings[i]);
    ASSERT_TRUE(as[i] && bs[i]);
  }
  unsigned char amac[6], bmac[6];
  as[0]->node(amac);
  bs[0]->node(bmac);
  std::string shown = runcapture("ip -n " + a + " -br link show dev va");
  char hexmac[18];
  std::snprintf(hexmac, sizeof hexmac, "%02x:%02x:%02x:%02x:%02x:%02x", amac[0], amac[1],
                amac[2], amac[3], amac[4], amac[5]);
  EXPECT_NE(shown.find(hexmac), std::string::npos) << shown;
  EXPECT_NE(mac(amac), mac(bmac));

  // A short packet (padded on the wire) in each framing, each one different.
  Bytes sent[4];
  for (int i = 0; i < 4; ++i) {
    // With the 14-byte Ethernet header, 42 bytes come to 56 in ii and 802.3 and 59 in 802.2, below
    // the 60-byte minimum. The comparison with sent[i] below therefore also shows that padding is
    // cut off again.
    sent[i] = packet(BROADCASTNODE, bmac, 42, static_cast<unsigned char>('a' + i));
    ASSERT_TRUE(bs[i]->transmit(sent[i].data(), sent[i].size())) << framings[i];
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(nextpacket(*as[i], 2000), sent[i]) << framings[i];
    EXPECT_TRUE(nextpacket(*as[i], 100).empty()) << framings[i] << " heard another framing";
    EXPECT_TRUE(nextpacket(*bs[i], 0).empty()) << framings[i] << " heard its own frame";
  }
}

// The packets all go out first and are read in order afterwards. Fill bytes 1 to 4 tell them
// apart: if packet 2 or 3 were let through, it would come up where packet 4 is expected. The last
// read catches anything left over.
TEST_F(EtherPair, TakesFramesForItsNodeOrEveryoneFromTheirSourceNode) {
  auto ra = open(a, "va", "ii");
  auto tb = open(b, "vb", "ii");
  ASSERT_TRUE(ra && tb);
  unsigned char amac[6], bmac[6];
  ra->node(amac);
  tb->node(bmac);
  const unsigned char other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  struct {
    const char* what;
    Bytes p;
    bool arrives;
  } cases[] = {
      {"to this node", packet(amac, bmac, 1030, 1), true},
      {"to another node", packet(other, bmac, 1030, 2), false},
      {"source node is not the sender's MAC", packet(BROADCASTNODE, other, 1030, 3), false},
      {"to every node", packet(BROADCASTNODE, bmac, 1030, 4), true},
  };
  for (auto& c : cases) ASSERT_TRUE(tb->transmit(c.p.data(), c.p.size())) << c.what;
  for (auto& c : cases) {
    if (c.arrives) {
      EXPECT_EQ(nextpacket(*ra, 2000), c.p) << c.what;
    }
  }
  EXPECT_TRUE(nextpacket(*ra, 200).empty());
}

// A claim counts per interface and IPX socket, whatever the framing: one speaks ii and two speaks
// snap, yet they compete for 5000 until one releases it.
TEST_F(EtherPair, ASocketIsOpenOncePerInterface) {
  auto one = open(a, "va", "ii");
  auto two = open(a, "va", "snap");
  auto there = open(b, "vb", "ii");
  ASSERT_TRUE(one && two && there);
  {
    InNetns in(a);
    EXPECT_TRUE(one->claimsocket(5000));
    EXPECT_FALSE(two->claimsocket(5000)) << "two programs on one interface are one node";
    EXPECT_TRUE(two->claimsocket(5001));
    one->releasesocket(5000);
    EXPECT_TRUE(two->claimsocket(5000));
  }
  InNetns in(b);
  EXPECT_TRUE(there->claimsocket(5000)) << "another interface is another node";
}

TEST_F(EtherPair, SecondProgramOnTheSameSocketIsTurnedAway) {
  TempDir dir("ether-twice");
  Child first, second, third;
  auto run = [&](Child& c, const char* socket) {
    return c.start({"ip", "netns", "exec", a, LANFERRY_BINARY, "-r", socket}, {"IPXNET=ether:va"},
                   dir.path);
  };
  ASSERT_TRUE(run(first, "5000"));
  // The first program needs time to take the socket; started together, either of the two could be
  // the one turned away.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(first.running()) << first.err();
  ASSERT_TRUE(run(second, "5000"));
  ASSERT_TRUE(run(third, "5001"));
  EXPECT_EQ(second.wait(10000), 1);
  EXPECT_NE(second.out().find(SOCKETINUSE), std::string::npos) << second.out();
  EXPECT_TRUE(third.running()) << "another socket on the same interface is free";
}

TEST_F(EtherPair, UnusableSettingsSayWhyInOneLine) {
  ASSERT_TRUE(Netns::ip(a, "link add vdown type veth peer name vdown2"));
  struct {
    const char* ipxnet;
    // Goes after ip netns exec, which needs its privileges, and before the program. With net_raw
    // out of the bounding set, even root does not get the capability back at the exec.
    std::vector<std::string> before;  // runs lanferry through this
    const char* why;
  } cases[] = {
      {"ether:nosuch0", {}, "no interface nosuch0"},
      {"ether:vdown", {}, "vdown is down"},
      {"ether:lo", {}, "not an Ethernet interface"},
      {"ether:va:token", {}, "unknown frame type"},
      {"ether:va", {"setpriv", "--bounding-set", "-net_raw", "--inh-caps", "-net_raw"},
       "CAP_NET_RAW"},
  };
  TempDir dir("ether-why");
  for (auto& c : cases) {
    std::vector<std::string> argv = {"ip", "netns", "exec", a};
    argv.insert(argv.end(), c.before.begin(), c.before.end());
    argv.insert(argv.end(), {LANFERRY_BINARY, "-r", "5000"});
    Child p;
    ASSERT_TRUE(p.start(argv, {std::string("IPXNET=") + c.ipxnet}, dir.path));
    EXPECT_EQ(p.wait(10000), 1) << c.ipxnet;
    EXPECT_NE(p.out().find(NOIPX), std::string::npos) << c.ipxnet;
    std::string err = p.err();
    EXPECT_NE(err.find(c.why), std::string::npos) << c.ipxnet << ": " << err;
    // The first newline has to be the last character. An empty text would pass this line, since
    // npos equals size() - 1 there, but the search for the reason above has then already failed.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.ipxnet << ": one line: " << err;
  }
}

// ---- whole transfers ----

class EtherTransfer : public EtherPair, public ::testing::WithParamInterface<const char*> {};

TEST_P(EtherTransfer, FileCrossesTheVethPairExactly) {
  std::string f = GetParam();
  TempDir dir("ether-transfer");
  // The receiver names no framing: the default speaks Ethernet II.
  std::string recvnet = f == "ii" ? "ether:va" : "ether:va:" + f;
  Transfer t = transferfile(dir.path, 50000, 31, side(a, recvnet), side(b, "ether:vb:" + f), 5000,
                            120);
  EXPECT_EQ(t.sendstatus, 0) << t.senderr;
  EXPECT_EQ(t.recvstatus, 0) << t.recverr;
  EXPECT_NE(t.recvout.find(COMPLETE), std::string::npos);
  EXPECT_TRUE(t.same);
}

INSTANTIATE_TEST_SUITE_P(Framings, EtherTransfer, ::testing::ValuesIn(framings),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           // GoogleTest does not accept a dot in a parameter name, so 802.3
                           // becomes 802_3.
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

// A third node on the same segment: a, b and c on a bridge in c. While the
// two programs talk, c sends IPX in every framing, to everyone and to each of
// the two. What is not the dialogue on their socket (other texts, data without
// the framing) and the dialogue's messages on another socket change nothing;
// the dialogue's messages on their socket (the keywords, an announcement, a
// chunk message) stop both sides, which then never report the file complete.
class ThirdNode : public EtherPair, public ::testing::WithParamInterface<bool> {};

TEST_P(ThirdNode, OnTheSocketOnlyTheDialogueStopsTheTransfer) {
  const bool speaks = GetParam();
  std::string c;
  ASSERT_TRUE(ns.add("c", c));
  ASSERT_TRUE(Netns::ip(a, "link del va"));
  ASSERT_TRUE(Netns::ip(c, "link add br0 type bridge forward_delay 0"));
  ASSERT_TRUE(Netns::ip(a, "link add va type veth peer name pa netns " + c));
  ASSERT_TRUE(Netns::ip(b, "link add vb type veth peer name pb netns " + c));
  for (const char* p : {"pa", "pb"})
    ASSERT_TRUE(Netns::ip(c, std::string("link set ") + p + " master br0 up"));
  ASSERT_TRUE(Netns::ip(c, "link set br0 up"));
  ASSERT_TRUE(Netns::ip(a, "link set va up"));
  ASSERT_TRUE(Netns::ip(b, "link set vb up"));

  std::unique_ptr<Backend> foreign[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(foreign[i] = open(c, "br0", framings[i]));
  auto watcha = open(a, "va", "ii");  // what reaches a's link from c
  auto peera = open(a, "va", "snap"), peerb = open(b, "vb", "snap");
  ASSERT_TRUE(watcha && peera && peerb);
  unsigned char cmac[6], amac[6], bmac[6];
  foreign[0]->node(cmac);
  peera->node(amac);
  peerb->node(bmac);
  const char* dialogue[] = {FILEOK, STRREADY, STRRECV, WAITFORRESP, STRERROR, STROK,
                            EOFMSG, EOFOK,    announcepayload.c_str(), "9jqo^BlbD-BleB1{ Zz!"};
  const char* others[] = {"ipxstrok", "LanFerry Online!", "hello there", nullptr};
  std::vector<Bytes> noise;
  const unsigned char* dests[] = {BROADCASTNODE, amac, bmac};
  for (int k = 0; k < 30; ++k) {
    const unsigned char* to = dests[k % 3];
    if (speaks) {
      noise.push_back(ipxpacket(to, 5000, cmac, 1030, static_cast<unsigned char>(k), dialogue[k % 10]));
    } else {
      noise.push_back(ipxpacket(to, 5000, cmac, 1030, static_cast<unsigned char>(k), others[k % 4]));
      noise.push_back(ipxpacket(to, 5001, cmac, 1030, static_cast<unsigned char>(k), dialogue[k % 10]));
    }
  }

  std::atomic<bool> done{false};
  std::atomic<long> sent{0}, heard{0};
  std::thread thrower([&] {
    auto end = steady_clock::now() + std::chrono::seconds(100);
    unsigned char buf[MAXPACKET];
    // At least a few hundred, so that a transfer that ends soon still shows
    // the frames reach the link.
    for (long k = 0; (!done || k < 300) && steady_clock::now() < end && k < 40000; ++k) {
      const Bytes& p = noise[static_cast<size_t>(k) % noise.size()];
      if (foreign[k % 4]->transmit(p.data(), p.size())) ++sent;
      while (size_t n = watcha->receive(buf, sizeof buf))
        if (n >= 30 && std::memcmp(buf + 22, cmac, 6) == 0) ++heard;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  TempDir dir("ether-third");
  // The receiving side hears c as soon as its discovery is over, and may stop
  // before the sending side has found it: that one then waits until it is
  // stopped (-1: killed at the bound).
  // Where c speaks, a file long enough that its chunks still move when c's
  // messages come (the two sides meet at once).
  Transfer t = transferfile(dir.path, speaks ? 2'000'000 : 50000, 37, side(a, "ether:va:ii"),
                            side(b, "ether:vb:ii"), 5000, speaks ? 15 : 120);
  done = true;
  thrower.join();
  if (speaks) {
    char shared[200];
    std::snprintf(shared, sizeof shared, SHAREDSOCKET, 5000u);
    EXPECT_EQ(t.recvstatus, 1) << t.recverr;
    EXPECT_EQ(t.recvout, shared);
    EXPECT_NE(t.sendstatus, 0) << t.senderr;
    if (t.sendstatus == 1) {
      EXPECT_EQ(t.sendout, shared);
    }
    EXPECT_FALSE(t.same);
  } else {
    EXPECT_EQ(t.sendstatus, 0) << t.senderr;
    EXPECT_EQ(t.recvstatus, 0) << t.recverr;
    EXPECT_TRUE(t.same);
  }
  EXPECT_GT(sent.load(), 100);
  EXPECT_GT(heard.load(), 20) << "the third node's frames did not reach the link";
}

INSTANTIATE_TEST_SUITE_P(Frames, ThirdNode, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "Dialogue" : "NotTheDialogue"); });

}  // namespace
}  // namespace lanferry::ipxdrv
