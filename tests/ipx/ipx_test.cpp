// The driver binding: records as on the wire, the byte swap, and the
// operations end to end through the resident driver on a simulated segment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ipx/ipx.h"
#include "dialogue/messages.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "simseg/simseg.h"
#include "../ipxdrv/testnet.h"

namespace lanferry {
namespace {

using testnet::Bytes;

// The bytes are read straight from memory, so the order is checked whatever the host's own is.
// 5000 is 0x1388, so 0x88 must stand at offset 10, after the 4 network and 6 node bytes, and 0x13
// at offset 11.
TEST(RecordTest, SocketFieldsHoldTheTypedNumberLowByteFirst) {
  const struct {
    uint16_t typed;
    unsigned char low, high;
  } cases[] = {{5000, 0x88, 0x13}, {1, 0x01, 0x00}, {0xFFFF, 0xFF, 0xFF}, {0x4000, 0x00, 0x40}};
  for (const auto& c : cases) {
    IPXADDRESS a{};
    setsocketfield(&a.socket, c.typed);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
    EXPECT_EQ(b[10], c.low);
    EXPECT_EQ(b[11], c.high);
    EXPECT_EQ(getsocketfield(&a.socket), c.typed);
  }
}

TEST(RecordTest, EcbFieldsInTheirOrder) {
  // Each offset must exceed the one before, which pins the order of the fields but not their exact
  // positions; two widths are checked separately below.
  const size_t offsets[] = {offsetof(IPXECB, linkaddress), offsetof(IPXECB, esraddress), offsetof(IPXECB, inuse),
                            offsetof(IPXECB, cc),          offsetof(IPXECB, socket),     offsetof(IPXECB, workspace),
                            offsetof(IPXECB, immedaddr),   offsetof(IPXECB, fragcount),  offsetof(IPXECB, fragaddr1),
                            offsetof(IPXECB, fragsize1),   offsetof(IPXECB, fragaddr2),  offsetof(IPXECB, fragsize2)};
  for (size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << i;
  EXPECT_EQ(sizeof(IPXECB::workspace), 16u);
  EXPECT_EQ(sizeof(IPXECB::immedaddr), 6u);
}

// Swapping twice must give the word back; 0x1388 becomes 0x8813, and a word of two equal bytes
// stays as it is.
TEST(RecordTest, ReversewordSwapsTheBytes) {
  const uint16_t cases[][2] = {{0x0406, 0x0604}, {0x1388, 0x8813}, {0x00FF, 0xFF00}, {0, 0}, {0xABAB, 0xABAB}};
  for (const auto& c : cases) {
    EXPECT_EQ(reverseword(c[0]), c[1]);
    EXPECT_EQ(reverseword(reverseword(c[0])), c[0]);
  }
}

// The program's view: IPXNET names a simulated segment, ipxinit starts the
// driver, and a second node of the segment sees the bytes on the wire.
class BindingTest : public ::testing::Test {
 protected:
  // Declared before the observer, so destroyed after it: the observer's segment lives at this
  // path.
  testnet::TempDir dir;
  std::unique_ptr<ipxdrv::Backend> observer;
  void SetUp() override {
    std::string why;
    observer = simseg::join(dir.path, "", MAGIC, why);
    ASSERT_TRUE(observer) << why;
    simseg::offer(MAGIC);
    // The setting must be in place before ipxinit, which reads it to choose the network.
    setenv(ipxdrv::SETTINGNAME, ("sim:" + dir.path).c_str(), 1);
    ASSERT_NE(ipxinit(), nullptr);
    ASSERT_EQ(ipxentry, ipxinit());  // found again, not started twice
  }
  void TearDown() override {
    ipxdrv::uninstall();
    // The entry is a global that outlives the fixture; left set, it would still point at the
    // driver just removed.
    ipxentry = nullptr;
  }
};

TEST_F(BindingTest, OneSendOnTheWire) {
  int16_t socket = 5000;
  ASSERT_EQ(ipxopensocket(0, &socket), 0x00);
  testnet::Outgoing out(5000, SENDERONLINE);
  ipxsendpacket(&out.ecb);
  // The send completes within the call, so no turn is given before the observer reads.
  EXPECT_EQ(out.ecb.inuse, 0);
  unsigned char p[ipxdrv::MAXPACKET];
  size_t n = observer->receive(p, sizeof p);
  // 30 header bytes and 1000 of data; 1030 is 0x0406, which the length field below holds high byte
  // first, unlike the sockets.
  ASSERT_EQ(n, 1030u);
  unsigned char netnode[10];
  ipxgetaddress(netnode);
  const unsigned char expected[30] = {0xFF, 0xFF, 0x04, 0x06, 0x00, 0x04,                      // checksum, length, tc, type
                                      0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x88, 0x13,  // destination
                                      0, 0, 0, 0, netnode[4], netnode[5], netnode[6], netnode[7], netnode[8],
                                      netnode[9], 0x88, 0x13};  // source
  EXPECT_EQ(Bytes(p, p + 30), Bytes(expected, expected + 30));
  EXPECT_EQ(0, std::memcmp(netnode, "\0\0\0\0", 4));
  // The data starts at offset 30: four characters of MAGIC, a zero byte at 34, then the message
  // text from 35.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 30), 4), MAGIC);
  EXPECT_EQ(p[34], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(p + 35), SENDERONLINE);
  EXPECT_EQ(ipxgetmaxpacketsize() >= 1030, true);
  ipxclosesocket(5000);
}

TEST_F(BindingTest, SocketOpenCodesAndTheNumberWrittenBack) {
  int16_t socket = 5000;
  EXPECT_EQ(ipxopensocket(0, &socket), 0x00);
  EXPECT_EQ(ipxopensocket(0, &socket), 0xFF);
  EXPECT_EQ(socket, 5000);
  int16_t any = 0;
  EXPECT_EQ(ipxopensocket(0, &any), 0x00);
  EXPECT_NE(any, 0);
  // Socket 5000 and the one the driver chose already hold two entries, so MAXSOCKETS - 2 more fill
  // the table and the next open gets 0xFE.
  for (int16_t s = 1; s <= ipxdrv::MAXSOCKETS - 2; ++s) {
    int16_t t = s;
    ASSERT_EQ(ipxopensocket(0, &t), 0x00);
  }
  int16_t more = 6000;
  EXPECT_EQ(ipxopensocket(0, &more), 0xFE);
  // A typed number above 32767 is the same 16 bits to the driver.
  ipxclosesocket(5000);
  // The close has just freed one entry of the full table. 40000 is 0x9C40, which reads as -25536
  // in a signed 16-bit field.
  int16_t high = static_cast<int16_t>(40000);
  EXPECT_EQ(ipxopensocket(0, &high), 0x00);
  EXPECT_EQ(static_cast<uint16_t>(high), 40000);
}

TEST_F(BindingTest, ListenAndTurnDeliverAPacketFromTheSegment) {
  int16_t socket = 5000;
  ASSERT_EQ(ipxopensocket(0, &socket), 0x00);
  testnet::Block b(5000);
  ipxlistenforpacket(&b.ecb);
  unsigned char from[6];
  observer->node(from);
  Bytes p = testnet::wirepacket(5000, RECVERONLINE, from);
  ASSERT_TRUE(observer->transmit(p.data(), p.size()));
  timespec start;
  // Delivery happens only as turns are given, so the loop keeps giving them until the block is
  // released or three seconds have passed.
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (b.ecb.inuse && testnet::elapsedms(start) < 3000) ipxrelenquishcontrol();
  EXPECT_EQ(b.ecb.inuse, 0);
  EXPECT_EQ(b.message(), RECVERONLINE);
  EXPECT_EQ(0, std::memcmp(b.header.source.nodeadd, from, 6));
  // Closing also cancels a block still posted, so that the driver keeps no pointer to b if the
  // wait ran out.
  ipxclosesocket(5000);
}

TEST(InitTest, UnusableSettingsSayWhyOnOneLine) {
  const char* settings[] = {"bogus", "udp:lo:0", "udp:nosuchif0", "sim:/proc/no/such/dir"};
  simseg::offer(MAGIC);
  for (const char* s : settings) {
    SCOPED_TRACE(s);
    setenv(ipxdrv::SETTINGNAME, s, 1);
    testing::internal::CaptureStderr();
    void* entry = ipxinit();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(ipxentry, nullptr);
    EXPECT_EQ(err.rfind(ipxdrv::WHYPREFIX, 0), 0u) << err;
    EXPECT_NE(err.find(s), std::string::npos) << err;
    // On empty output the next check would pass by accident: find gives npos, and size() - 1 wraps
    // round to the same value.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
  // Without a driver every operation is harmless.
  int16_t socket = 5000;
  // With no driver the open reports 0xFF, the same code as for a socket already open.
  EXPECT_EQ(ipxopensocket(0, &socket), 0xFF);
  ipxrelenquishcontrol();
}

}  // namespace
}  // namespace lanferry
