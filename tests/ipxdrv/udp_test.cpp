// The udp network on loopback: several nodes of one host share a port, each
// hears every other node's broadcast once and never its own, and datagrams
// that are not IPX packets are dropped. Everything goes to 127.255.255.255 on a
// port leased for this test alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "platform/ipxdrv/ipxdrv.h"
#include "testnet.h"

namespace lanferry::ipxdrv {
namespace {

using testnet::Block;
using testnet::Outgoing;
constexpr uint16_t SOCKET = 5000;

class UdpTest : public ::testing::Test {
 protected:
  testnet::PortLease lease;
  std::vector<std::unique_ptr<Driver>> nodes;
  void join(int count) {
    for (int i = 0; i < count; ++i) {
      std::string why;
      auto b = makeudpbackend(LOOPBACK, lease.port, why);
      ASSERT_TRUE(b) << why;
      nodes.push_back(std::make_unique<Driver>(std::move(b)));
      uint16_t s = SOCKET;
      ASSERT_EQ(nodes.back()->opensocket(&s), CC_OK);
    }
  }
  void turns() {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (testnet::elapsedms(start) < 40)
      for (auto& d : nodes) d->relinquish();
  }
  // Sends one message from node `from` and returns what every node's blocks got.
  std::vector<std::vector<std::string>> broadcast(size_t from, const std::string& message) {
    std::vector<std::vector<std::unique_ptr<Block>>> blocks(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        blocks[i].push_back(std::make_unique<Block>(SOCKET));
        nodes[i]->listenforpacket(&blocks[i].back()->ecb);
      }
    Outgoing out(SOCKET, message);
    nodes[from]->sendpacket(&out.ecb);
    turns();
    std::vector<std::vector<std::string>> got(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      for (auto& b : blocks[i])
        if (b->ecb.inuse == 0) got[i].push_back(b->message());
      nodes[i]->closesocket(SOCKET);  // cancels the blocks before they go
      uint16_t s = SOCKET;
      nodes[i]->opensocket(&s);
    }
    return got;
  }
};

// Block got holds message, and the block posted after it still waits.
void expectonly(const Block& got, const std::string& message, const Block& next) {
  EXPECT_EQ(got.ecb.inuse, 0);
  EXPECT_EQ(got.message(), message);
  EXPECT_NE(next.ecb.inuse, 0) << next.message();
}

TEST_F(UdpTest, NodeAddressIsLoopbackAddressAndSendingPort) {
  join(2);
  std::set<std::vector<unsigned char>> seen;
  for (auto& d : nodes) {
    unsigned char netnode[10];
    d->getaddress(netnode);
    EXPECT_EQ(netnode[4], 127);
    EXPECT_EQ(netnode[7], 1);
    EXPECT_NE(netnode[8] | netnode[9], 0);
    seen.insert(std::vector<unsigned char>(netnode + 4, netnode + 10));
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(UdpTest, TwoNodesExchangeMessagesWithTheSendersNode) {
  join(2);
  for (int round = 0; round < 3; ++round) {
    size_t from = round % 2, to = 1 - from;
    auto got = broadcast(from, "round " + std::to_string(round));
    EXPECT_EQ(got[to], std::vector<std::string>{"round " + std::to_string(round)});
    EXPECT_TRUE(got[from].empty()) << "a node heard its own broadcast";
  }
  // The delivered header carries the sender's node.
  Block b(SOCKET);
  nodes[1]->listenforpacket(&b.ecb);
  Outgoing out(SOCKET, "who");
  nodes[0]->sendpacket(&out.ecb);
  ASSERT_TRUE(testnet::turnuntil({nodes[0].get(), nodes[1].get()}, [&] { return b.ecb.inuse == 0; }));
  unsigned char netnode[10];
  nodes[0]->getaddress(netnode);
  EXPECT_EQ(0, std::memcmp(b.header.source.nodeadd, netnode + 4, 6));
  EXPECT_EQ(b.header.length, 0x0604);
  nodes[1]->closesocket(SOCKET);
}

TEST_F(UdpTest, ThreeNodesEachHearEveryOtherOnce) {
  join(3);
  for (size_t from = 0; from < 3; ++from) {
    SCOPED_TRACE("from node " + std::to_string(from));
    auto got = broadcast(from, "hello from " + std::to_string(from));
    for (size_t i = 0; i < 3; ++i) {
      if (i == from) EXPECT_TRUE(got[i].empty());
      else EXPECT_EQ(got[i], std::vector<std::string>{"hello from " + std::to_string(from)});
    }
  }
}

// A socket of the test's own that sends datagrams to the nodes' broadcast
// address and port; its node is the address and port it sends from.
struct RawStation {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  unsigned char node[6] = {};
  explicit RawStation(uint16_t port) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &self.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    socklen_t len = sizeof self;
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
    nodeofaddress(self, node);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
  }
  ~RawStation() { close(fd); }
  void put(const void* p, size_t n) {
    ASSERT_EQ(sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), static_cast<ssize_t>(n));
  }
};

TEST_F(UdpTest, DatagramsThatAreNotIpxPacketsAreDropped) {
  join(1);
  RawStation raw(lease.port);
  const unsigned char* peer = raw.node;
  testnet::Bytes good = testnet::wirepacket(SOCKET, "good", peer);
  testnet::Bytes cut(good.begin(), good.begin() + 500);  // length field says 1030
  testnet::Bytes big = testnet::wirepacket(SOCKET, "too big", peer, testnet::EVERYONE, MAXPACKET);
  const std::string text = "hello, not an IPX packet";
  raw.put(text.data(), text.size());
  raw.put(cut.data(), cut.size());
  raw.put(big.data(), big.size());
  raw.put(good.data(), good.size());
  Block a(SOCKET), b(SOCKET);
  nodes[0]->listenforpacket(&a.ecb);
  nodes[0]->listenforpacket(&b.ecb);
  turns();
  expectonly(a, "good", b);
  nodes[0]->closesocket(SOCKET);
}

// A station cannot send as another: a datagram whose IPX source node is not
// the address and port it came from is dropped, one that names its own
// sender is taken.
TEST_F(UdpTest, APacketFromAnotherAddressThanItsSourceNodeIsDropped) {
  join(2);
  RawStation forger(lease.port);
  unsigned char netnode[10];
  nodes[0]->getaddress(netnode);
  const unsigned char* first = netnode + 4;
  unsigned char sameaddress[6];  // the forger's address, another port
  std::memcpy(sameaddress, forger.node, 6);
  sameaddress[5] ^= 1;
  Block a(SOCKET), b(SOCKET), c(SOCKET);
  for (Block* k : {&a, &b, &c}) nodes[1]->listenforpacket(&k->ecb);
  for (const unsigned char* claimed : {first, static_cast<const unsigned char*>(sameaddress)}) {
    testnet::Bytes forged = testnet::wirepacket(SOCKET, "forged", claimed);
    forger.put(forged.data(), forged.size());
  }
  testnet::Bytes own = testnet::wirepacket(SOCKET, "own", forger.node);
  forger.put(own.data(), own.size());
  turns();
  expectonly(a, "own", b);
  EXPECT_EQ(std::memcmp(a.header.source.nodeadd, forger.node, 6), 0);
  // The first node itself still gets through.
  Outgoing out(SOCKET, "real");
  nodes[0]->sendpacket(&out.ecb);
  turns();
  expectonly(b, "real", c);
  nodes[1]->closesocket(SOCKET);
}

TEST_F(UdpTest, UnusableInterfaceSaysWhy) {
  std::string why;
  EXPECT_FALSE(makeudpbackend("nosuchif0", lease.port, why));
  EXPECT_NE(why.find("nosuchif0"), std::string::npos) << why;
}

}  // namespace
}  // namespace lanferry::ipxdrv
