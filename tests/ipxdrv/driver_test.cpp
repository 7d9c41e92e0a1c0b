// The driver core over an in-memory network: socket table, what a send puts on
// the wire, and which arrived packets reach which posted blocks, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "dialogue/messages.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "testnet.h"

namespace lanferry::ipxdrv {
namespace {

using testnet::arrive;
using testnet::Block;
using testnet::Bytes;
using testnet::FakeNet;
using testnet::wirepacket;

const unsigned char OURS[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const unsigned char PEER[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
const unsigned char THIRD[6] = {0x02, 0x01, 0x01, 0x01, 0x01, 0x01};
constexpr uint16_t SOCKET = 5000;

class DriverTest : public ::testing::Test {
 protected:
  FakeNet::Shared net;
  std::unique_ptr<Driver> driver;
  void SetUp() override { driver = std::make_unique<Driver>(std::make_unique<FakeNet>(net, OURS)); }
  void open(uint16_t s = SOCKET) {
    uint16_t n = s;
    ASSERT_EQ(driver->opensocket(&n), CC_OK);
  }
  // Gives turns long enough for everything that has arrived to be delivered,
  // and reports the most blocks that any one turn completed.
  int settle(std::initializer_list<Block*> blocks, long ms = 40) {
    int most = 0;
    auto pending = [&] {
      int n = 0;
      for (Block* b : blocks) n += b->ecb.inuse != 0;
      return n;
    };
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (testnet::elapsedms(start) <= ms) {
      int before = pending();
      driver->relinquish();
      most = std::max(most, before - pending());
    }
    return most;
  }
};

TEST_F(DriverTest, SocketOpenCodes) {
  uint16_t s = SOCKET;
  EXPECT_EQ(driver->opensocket(&s), CC_OK);
  EXPECT_EQ(s, SOCKET);
  EXPECT_EQ(driver->opensocket(&s), CC_FAILED);  // already open on this node
  // Socket 0 asks for any free socket; the driver writes back its number.
  uint16_t dynamic = 0;
  EXPECT_EQ(driver->opensocket(&dynamic), CC_OK);
  EXPECT_GE(dynamic, DYNAMICFIRST);
  EXPECT_LE(dynamic, DYNAMICLAST);
  for (uint16_t n = 1; n <= MAXSOCKETS - 2; ++n) {
    uint16_t t = n;
    EXPECT_EQ(driver->opensocket(&t), CC_OK) << n;
  }
  uint16_t full = 6000;
  EXPECT_EQ(driver->opensocket(&full), CC_TABLEFULL);
  uint16_t none = 0;
  EXPECT_EQ(driver->opensocket(&none), CC_TABLEFULL);
  driver->closesocket(SOCKET);
  EXPECT_EQ(driver->opensocket(&full), CC_OK);  // a closed socket frees its entry
}

TEST_F(DriverTest, SocketHeldByAnotherProgramOfTheNodeIsAlreadyOpen) {
  net.refused.push_back(SOCKET);
  uint16_t s = SOCKET;
  EXPECT_EQ(driver->opensocket(&s), CC_FAILED);
  uint16_t other = SOCKET + 1;
  EXPECT_EQ(driver->opensocket(&other), CC_OK);
}

TEST_F(DriverTest, SendFillsWhatTheDriverFillsAndCompletesAtOnce) {
  open();
  testnet::Outgoing out(SOCKET, SENDERONLINE);
  out.header.checksum = 0x1234;
  out.header.tc = 7;
  out.ecb.inuse = 0x55;
  driver->sendpacket(&out.ecb);
  EXPECT_EQ(out.ecb.inuse, 0);
  EXPECT_EQ(out.ecb.cc, CC_OK);
  ASSERT_EQ(net.sent.size(), 1u);
  const Bytes& p = net.sent[0];
  ASSERT_EQ(p.size(), 1030u);
  const unsigned char head[30] = {0xff, 0xff, 0x04, 0x06, 0x00, 0x04, 0, 0, 0, 0,  // checksum length tc type net
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x88, 0x13,  // node, socket low byte first
                                  0, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x88, 0x13};
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 30), Bytes(head, head + 30));
  EXPECT_EQ(0, std::memcmp(&p[30], out.data, 1000));
  // The program's own header shows what the driver filled in.
  EXPECT_EQ(0, std::memcmp(&out.header, head, 30));
  // The packet was copied at send time: changing the buffer afterwards changes nothing sent.
  out.data[5] = 'X';
  EXPECT_EQ(p[35], SENDERONLINE[0]);
}

TEST_F(DriverTest, SendRefusesMalformedBlocks) {
  open();
  testnet::Outgoing tooshort(SOCKET, "x");
  tooshort.ecb.fragcount = 1;
  tooshort.ecb.fragsize1 = 29;
  testnet::Outgoing toolong(SOCKET, "x");
  toolong.ecb.fragsize2 = static_cast<uint16_t>(MAXPACKET - 29);
  testnet::Outgoing nofrags(SOCKET, "x");
  nofrags.ecb.fragcount = 0;
  for (testnet::Outgoing* o : {&tooshort, &toolong, &nofrags}) {
    driver->sendpacket(&o->ecb);
    EXPECT_EQ(o->ecb.inuse, 0);
    EXPECT_EQ(o->ecb.cc, CC_BADPACKET);
  }
  EXPECT_TRUE(net.sent.empty());
}

// A network gone away (an interface down) refuses sends: the block says so
// and the driver keeps the system's reason of the last refusal for the end
// of the run.
TEST_F(DriverTest, ARefusedSendFailsTheBlockAndKeepsTheLastReason) {
  open();
  EXPECT_STREQ(driver->sendfailure(), "");
  const struct {
    bool refusing;
    int reason;
    uint8_t cc;
    std::string kept;
  } steps[] = {
      {false, 0, CC_OK, ""},
      {true, ENETUNREACH, CC_FAILED, std::strerror(ENETUNREACH)},
      {false, 0, CC_OK, std::strerror(ENETUNREACH)},  // a send that went out clears nothing
      {true, ENETDOWN, CC_FAILED, std::strerror(ENETDOWN)},
      {true, 0, CC_FAILED, SENDREFUSED},  // a network that gives no reason
  };
  size_t sent = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.kept);
    net.refusing = step.refusing;
    net.refusal = step.reason;
    testnet::Outgoing out(SOCKET, SENDERONLINE);
    driver->sendpacket(&out.ecb);
    EXPECT_EQ(out.ecb.inuse, 0);
    EXPECT_EQ(out.ecb.cc, step.cc);
    EXPECT_EQ(driver->sendfailure(), step.kept);
    if (!step.refusing) ++sent;
    EXPECT_EQ(net.sent.size(), sent);
  }
}

TEST(ResidentDriverTest, LastSendFailureIsTheResidentDriversReason) {
  EXPECT_STREQ(lastsendfailure(), "");  // no driver
  FakeNet::Shared net;
  ASSERT_NE(install(std::make_unique<FakeNet>(net, OURS)), nullptr);
  uint16_t s = SOCKET;
  ASSERT_EQ(resident()->opensocket(&s), CC_OK);
  EXPECT_STREQ(lastsendfailure(), "");
  net.refusing = true;
  net.refusal = ENETUNREACH;
  testnet::Outgoing out(SOCKET, SENDERONLINE);
  resident()->sendpacket(&out.ecb);
  EXPECT_STREQ(lastsendfailure(), std::strerror(ENETUNREACH));
  uninstall();
  EXPECT_STREQ(lastsendfailure(), "");
}

TEST_F(DriverTest, ListenHoldsTheBlockUntilOnePacketArrives) {
  open();
  Block b(SOCKET);
  EXPECT_EQ(driver->listenforpacket(&b.ecb), CC_OK);
  EXPECT_NE(b.ecb.inuse, 0);
  settle({&b});
  EXPECT_NE(b.ecb.inuse, 0);  // nothing arrived
  arrive(net, wirepacket(SOCKET, RECVERONLINE, PEER));
  settle({&b});
  EXPECT_EQ(b.ecb.inuse, 0);
  EXPECT_EQ(b.ecb.cc, CC_OK);
  EXPECT_EQ(b.message(), RECVERONLINE);
  EXPECT_EQ(0, std::memcmp(b.header.source.nodeadd, PEER, 6));
  EXPECT_EQ(0, std::memcmp(b.ecb.immedaddr, PEER, 6));
  EXPECT_EQ(b.header.length, 0x0604);  // high byte first in memory
}

// A wait tells the driver when it ends: no turn sleeps past that moment, and
// a turn at or after it looks at the network, however the turns are paced
// (here a packet that arrived without waking anyone).
TEST_F(DriverTest, AWaitsEndBoundsEverySleepAndItsLastTurnLooks) {
  open();
  Block b(SOCKET);
  driver->listenforpacket(&b.ecb);
  for (long long length : {3'000'000LL, 30'000'000LL}) {
    SCOPED_TRACE(length);
    long long end = monotonicns() + length;
    driver->waituntil(end);
    long long latest = 0;
    while (monotonicns() < end) {
      driver->relinquish();
      latest = std::max(latest, monotonicns());
    }
    EXPECT_LT(latest - end, 3'000'000LL);
  }
  driver->relinquish();  // a look at the network just now
  net.incoming.push_back(wirepacket(SOCKET, RECVERONLINE, PEER));
  driver->waituntil(monotonicns() - 1);
  driver->relinquish();
  EXPECT_EQ(b.ecb.inuse, 0);
  EXPECT_EQ(b.message(), RECVERONLINE);
  driver->waituntil(0);
}

TEST_F(DriverTest, ListenOnASocketNotOpenFailsAtOnce) {
  Block b(SOCKET);
  EXPECT_EQ(driver->listenforpacket(&b.ecb), CC_FAILED);
  EXPECT_EQ(b.ecb.inuse, 0);
}

TEST_F(DriverTest, DeliversOnlyWellFormedPacketsForThisNode) {
  open();
  const unsigned char wrongnode[6] = {0x02, 0, 0, 0, 0, 9};
  Bytes badlength = wirepacket(SOCKET, "bad length", PEER);
  badlength[3] ^= 1;
  Bytes othernet = wirepacket(SOCKET, "other network", PEER);
  othernet[6] = 1;
  const struct {
    const char* name;
    Bytes packet;
  } dropped[] = {
      {"shorter than a header", Bytes(29, 0)},
      {"length field disagrees", badlength},
      {"socket not open", wirepacket(SOCKET + 1, "closed socket", PEER)},
      {"addressed to another node", wirepacket(SOCKET, "not for us", PEER, wrongnode)},
      {"on another network", othernet},
      {"our own packet back", wirepacket(SOCKET, "echo", OURS)},
  };
  for (const auto& d : dropped) arrive(net, d.packet);
  arrive(net, wirepacket(SOCKET, "to us", PEER, OURS));
  arrive(net, wirepacket(SOCKET, "to all", THIRD));
  Block a(SOCKET), b(SOCKET), c(SOCKET);
  for (Block* x : {&a, &b, &c}) driver->listenforpacket(&x->ecb);
  settle({&a, &b, &c});
  EXPECT_EQ(a.ecb.inuse, 0);
  EXPECT_EQ(a.message(), "to us");
  EXPECT_EQ(b.ecb.inuse, 0);
  EXPECT_EQ(b.message(), "to all");
  EXPECT_NE(c.ecb.inuse, 0) << "a dropped packet was delivered: " << c.message();
}

TEST_F(DriverTest, OnePacketPerTurnInArrivalOrderNeverTwice) {
  open();
  Block blocks[6] = {Block(SOCKET), Block(SOCKET), Block(SOCKET), Block(SOCKET), Block(SOCKET), Block(SOCKET)};
  // Blocks posted in the order 3, 0, 5, 1, 4, 2 are served in that order.
  const int posting[6] = {3, 0, 5, 1, 4, 2};
  for (int i : posting) driver->listenforpacket(&blocks[i].ecb);
  driver->listenforpacket(&blocks[3].ecb);  // posting a held block again changes nothing
  for (int k = 0; k < 4; ++k) arrive(net, wirepacket(SOCKET, "m" + std::to_string(k), PEER));
  int most = settle({&blocks[0], &blocks[1], &blocks[2], &blocks[3], &blocks[4], &blocks[5]});
  EXPECT_EQ(most, 1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(blocks[posting[k]].ecb.inuse, 0) << k;
    EXPECT_EQ(blocks[posting[k]].message(), "m" + std::to_string(k));
  }
  EXPECT_NE(blocks[posting[4]].ecb.inuse, 0);
  EXPECT_NE(blocks[posting[5]].ecb.inuse, 0);
}

TEST_F(DriverTest, PacketsWaitForABlockInOrderAndTheQueueIsBounded) {
  open();
  const int extra = 5;
  for (int k = 0; k < MAXARRIVED + extra; ++k) arrive(net, wirepacket(SOCKET, "q" + std::to_string(k), PEER));
  testnet::turnfor({driver.get()});  // no block posted yet
  std::vector<std::string> got;
  for (int k = 0; k < MAXARRIVED + extra + 3; ++k) {
    Block b(SOCKET);
    driver->listenforpacket(&b.ecb);
    if (!testnet::turnuntil({driver.get()}, [&] { return b.ecb.inuse == 0; }, 100)) {
      driver->closesocket(SOCKET);  // cancels b before it goes out of scope
      open();
      break;
    }
    got.push_back(b.message());
  }
  // The queue held the first MAXARRIVED in order; the rest stayed with the
  // network and come after them, none lost twice or given twice.
  ASSERT_EQ(got.size(), static_cast<size_t>(MAXARRIVED + extra));
  for (int k = 0; k < MAXARRIVED + extra; ++k) EXPECT_EQ(got[k], "q" + std::to_string(k));
}

TEST_F(DriverTest, ABiggerPacketFillsTheBlockAndIsMarked) {
  open();
  Block small(SOCKET, 100);
  driver->listenforpacket(&small.ecb);
  arrive(net, wirepacket(SOCKET, "long", PEER, testnet::EVERYONE, 1000));
  settle({&small});
  EXPECT_EQ(small.ecb.inuse, 0);
  EXPECT_EQ(small.ecb.cc, CC_BADPACKET);
  EXPECT_EQ(small.message(), "long");
  EXPECT_EQ(small.data[100], 0);  // nothing written past the fragment
}

TEST_F(DriverTest, CloseCancelsBlocksAndDropsWaitingPackets) {
  open();
  arrive(net, wirepacket(SOCKET, "stale", PEER));
  testnet::turnfor({driver.get()});
  Block b(SOCKET);
  driver->closesocket(SOCKET);
  open();
  driver->listenforpacket(&b.ecb);
  settle({&b});
  EXPECT_NE(b.ecb.inuse, 0) << "a packet of the closed socket came through: " << b.message();
  driver->closesocket(SOCKET);
  EXPECT_EQ(b.ecb.inuse, 0);
  EXPECT_EQ(b.ecb.cc, CC_CANCELLED);
}

TEST_F(DriverTest, AddressIsTheNetworksNode) {
  unsigned char netnode[10];
  driver->getaddress(netnode);
  const unsigned char expected[10] = {0, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(0, std::memcmp(netnode, expected, 10));
}

}  // namespace
}  // namespace lanferry::ipxdrv
