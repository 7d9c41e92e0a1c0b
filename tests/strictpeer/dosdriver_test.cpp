// The strict peer's DOS mode on an in-memory network: the DOS PC's driver
// fills armed blocks in the order they were armed (never by their number),
// loses what comes while none is armed, goes on filling while the program is
// busy, hands nothing over while the socket is closed and sends packets with
// the header a driver fills in; the channel over it serves the
// lowest-numbered complete block and drops packets without the magic unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../ipxdrv/testnet.h"
#include "dosdriver.h"
#include "strictchannel.h"

namespace lf = lanferry;
namespace st = lanferry::strict;
namespace dos = lanferry::strict::dos;
namespace ipxdrv = lanferry::ipxdrv;
using lf::testnet::Block;

namespace {

const unsigned char US[6] = {0x02, 0, 0, 0, 0, 0x01};
const unsigned char PEER[6] = {0x02, 0, 0, 0, 0, 0x02};
constexpr uint16_t SOCKET = 0x4242;
constexpr uint16_t OTHERSOCKET = 0x4343;
constexpr char HELLO[] = "HELLO";

// The DOS driver alone on an in-memory network, the socket open.
struct Driver : ::testing::Test {
  lf::testnet::FakeNet::Shared net;
  void SetUp() override {
    dos::open(std::make_unique<lf::testnet::FakeNet>(net, US));
    ASSERT_EQ(dos::opensocket(SOCKET), ipxdrv::CC_OK);
  }
  void TearDown() override { dos::close(); }
  void arrive(const std::string& text, const unsigned char* from = PEER, uint16_t socket = SOCKET) {
    lf::testnet::arrive(net, lf::testnet::wirepacket(socket, text, from));
  }
};

TEST_F(Driver, FillsBlocksInTheOrderTheyWereArmedNotByNumber) {
  Block b0(SOCKET), b1(SOCKET), b2(SOCKET);
  for (Block* b : {&b2, &b0, &b1}) dos::listen(&b->ecb);
  for (Block* b : {&b0, &b1, &b2}) EXPECT_NE(b->ecb.inuse, 0);
  arrive("first");
  arrive("second");
  EXPECT_EQ(dos::fill(), 2);
  EXPECT_EQ(b2.ecb.inuse, 0);
  EXPECT_EQ(b2.message(), "first");
  EXPECT_EQ(b0.ecb.inuse, 0);
  EXPECT_EQ(b0.message(), "second");
  EXPECT_NE(b1.ecb.inuse, 0) << "the block armed last is still waiting";
  EXPECT_EQ(std::memcmp(b2.header.source.nodeadd, PEER, 6), 0);
  EXPECT_EQ(std::memcmp(b2.ecb.immedaddr, PEER, 6), 0);
  // Armed again, a block goes to the end of the line: b1 is filled first.
  dos::listen(&b2.ecb);
  arrive("third");
  arrive("fourth");
  EXPECT_EQ(dos::fill(), 2);
  EXPECT_EQ(b1.message(), "third");
  EXPECT_EQ(b2.message(), "fourth");
}

TEST_F(Driver, APacketWithNoBlockArmedIsLost) {
  Block b(SOCKET);
  arrive("while none is armed");
  EXPECT_EQ(dos::fill(), 0);
  EXPECT_EQ(dos::lost(), 1);
  dos::listen(&b.ecb);
  arrive("later");
  arrive("one too many");
  EXPECT_EQ(dos::fill(), 1);
  EXPECT_EQ(b.message(), "later");
  EXPECT_EQ(dos::lost(), 2);
}

// The program is busy: the driver goes on filling meanwhile, so that after
// the stall the ring holds several complete blocks at once.
TEST_F(Driver, FillsWhileTheProgramIsBusy) {
  std::vector<std::unique_ptr<Block>> blocks;
  // The driver lets go of the block still armed before the blocks go.
  struct Closer {
    ~Closer() { dos::closesocket(); }
  } closer;
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(std::make_unique<Block>(SOCKET));
    dos::listen(&blocks.back()->ecb);
  }
  for (int i = 0; i < 3; ++i) arrive("M" + std::to_string(i));
  dos::stall(5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i]->ecb.inuse, 0);
    EXPECT_EQ(blocks[i]->message(), "M" + std::to_string(i));
  }
  EXPECT_EQ(dos::armed(), 1);
}

// Only packets for the open socket, to every node or to this one, and not
// from this node, are for the program; while the socket is closed (the
// program not running) nothing is, and nothing counts as lost.
TEST_F(Driver, HandsOverOnlyWhatIsForTheOpenSocket) {
  const unsigned char ELSEWHERE[6] = {0x02, 0, 0, 0, 0, 0x09};
  Block b(SOCKET);
  dos::listen(&b.ecb);
  arrive("other socket", PEER, OTHERSOCKET);
  arrive("our own", US);
  lf::testnet::arrive(net, lf::testnet::wirepacket(SOCKET, "to another node", PEER, ELSEWHERE));
  lf::testnet::arrive(net, lf::testnet::wirepacket(SOCKET, "to us", PEER, US));
  EXPECT_EQ(dos::fill(), 1);
  EXPECT_EQ(b.message(), "to us");
  EXPECT_EQ(dos::lost(), 0);

  Block c(SOCKET);
  dos::listen(&c.ecb);
  dos::closesocket();
  EXPECT_EQ(c.ecb.inuse, 0);
  EXPECT_EQ(c.ecb.cc, ipxdrv::CC_CANCELLED);
  arrive("while closed");
  EXPECT_EQ(dos::fill(), 0);
  EXPECT_EQ(dos::lost(), 0);
  ASSERT_EQ(dos::opensocket(SOCKET), ipxdrv::CC_OK);
  dos::listen(&c.ecb);
  arrive("open again");
  EXPECT_EQ(dos::fill(), 1);
  EXPECT_EQ(c.message(), "open again");
}

TEST_F(Driver, SendsWithTheHeaderADriverFillsIn) {
  lf::testnet::Outgoing o(SOCKET, "LanFerry Online");
  dos::send(&o.ecb);
  EXPECT_EQ(o.ecb.inuse, 0);
  EXPECT_EQ(o.ecb.cc, ipxdrv::CC_OK);
  ASSERT_EQ(net.sent.size(), 1u);
  const lf::testnet::Bytes& p = net.sent[0];
  ASSERT_EQ(p.size(), 1030u);
  EXPECT_EQ(ipxdrv::get16(&p[ipxdrv::CHECKSUMAT]), ipxdrv::NOCHECKSUM);
  EXPECT_EQ(ipxdrv::get16(&p[ipxdrv::LENGTHAT]), 1030u);
  EXPECT_EQ(p[ipxdrv::TYPEAT], 4);
  EXPECT_EQ(std::memcmp(&p[ipxdrv::DESTNODEAT], ipxdrv::BROADCASTNODE, 6), 0);
  EXPECT_EQ(std::memcmp(&p[ipxdrv::SRCNODEAT], US, 6), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[ipxdrv::HEADERSIZE + lf::MAGICSIZE])), "LanFerry Online");
}

// ---- The channel over the DOS driver ----

struct DosChannel : ::testing::Test {
  lf::testnet::FakeNet::Shared net;
  void SetUp() override {
    dos::open(std::make_unique<lf::testnet::FakeNet>(net, US));
    std::memset(st::recv, 0, sizeof st::recv);
    std::memset(st::rheader, 0, sizeof st::rheader);
    std::memset(st::rbuffer, 0, sizeof st::rbuffer);
    std::memset(st::other, 0, sizeof st::other);
    st::settings = st::Settings{};
    st::settings.dos = true;
    st::settings.order = st::Order::lowest;
    st::settings.timeoutms = 200;
    st::socket = static_cast<int16_t>(SOCKET);
    ASSERT_EQ(st::opensocket(), ipxdrv::CC_OK);
    st::postlistens();
    arrive(HELLO);
    ASSERT_EQ(st::waitfirstpacket(HELLO), 1);
  }
  void TearDown() override { dos::close(); }
  void arrive(const std::string& text, const unsigned char* from = PEER) {
    lf::testnet::arrive(net, lf::testnet::wirepacket(SOCKET, text, from));
  }
  std::string get() {
    char buffer[1000] = "";
    st::getpacket(buffer);
    return buffer;
  }
};

// After HELLO (block 0, armed again last) ten messages that come while the
// side is busy fill blocks 1 to 9 and then block 0: the newest is in the
// lowest-numbered block and is served first, and a repeat that came early in
// a high block waits behind every later message in a lower one.
TEST_F(DosChannel, ServesTheLowestNumberedCompleteBlock) {
  for (int k = 0; k < lf::RINGSIZE; ++k) arrive("M" + std::to_string(k));
  st::stall(5, st::STALLRANDOM);
  EXPECT_EQ(get(), "M9");
  // M9's block (0) is armed again last; what comes now goes there, and is
  // served before M0 to M8, which came earlier.
  arrive("LATE");
  EXPECT_EQ(get(), "LATE");
  std::vector<std::string> rest;
  for (int k = 0; k < lf::RINGSIZE - 1; ++k) rest.push_back(get());
  EXPECT_EQ(rest, (std::vector<std::string>{"M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8"}));
}

// The eleventh of a burst finds no block armed and is lost, as on DOS.
TEST_F(DosChannel, ABurstLongerThanTheRingLosesTheRest) {
  for (int k = 0; k <= lf::RINGSIZE; ++k) arrive("M" + std::to_string(k));
  st::stall(5, st::STALLRANDOM);
  EXPECT_EQ(dos::lost(), 1);
  std::vector<std::string> got;
  for (int k = 0; k < lf::RINGSIZE; ++k) got.push_back(get());
  EXPECT_EQ(std::count(got.begin(), got.end(), "M10"), 0);
  EXPECT_EQ(get(), "") << "a wait with nothing left times out";
}

// A data area that does not begin with "ipxo" and a NUL is dropped unseen
// (its block armed again), whoever sent it: here packets of another layout
// from the peer itself.
TEST_F(DosChannel, DropsPacketsWithoutTheMagicUnseen) {
  lf::testnet::Bytes nomagic = lf::testnet::wirepacket(SOCKET, "", PEER);
  std::memcpy(&nomagic[ipxdrv::HEADERSIZE], "LFxx\0\1", 6);
  lf::testnet::arrive(net, nomagic);
  lf::testnet::Bytes nonul = lf::testnet::wirepacket(SOCKET, "IPXSTROK", PEER);
  nonul[ipxdrv::HEADERSIZE + 4] = 'X';
  lf::testnet::arrive(net, nonul);
  arrive("IPXSTROK");
  st::stall(5, st::STALLRANDOM);
  EXPECT_EQ(get(), "IPXSTROK");
  EXPECT_EQ(get(), "") << "the dropped packets are never handed over";
  for (const auto& b : st::recv) EXPECT_NE(b.inuse, 0) << "a block was left unarmed";
}

}  // namespace
