// The strict peer itself: its channel serves blocks in the order it is told
// and waits as long as it is told, and two strict peers, the receiving side
// started first, move a file exactly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ipxdrv/testnet.h"
#include "peer.h"
#include "strictchannel.h"

namespace lf = lanferry;
namespace st = lanferry::strict;

namespace {

const unsigned char US[6] = {0x02, 0, 0, 0, 0, 0x01};
const unsigned char PEER[6] = {0x02, 0, 0, 0, 0, 0x02};
const unsigned char STRANGER[6] = {0x02, 0, 0, 0, 0, 0x03};
constexpr uint16_t SOCKET = 0x4242;
constexpr char HELLO[] = "HELLO";

// The strict channel on an in-memory network, its peer found through HELLO.
struct Channel {
  lf::testnet::FakeNet::Shared net;
  Channel(st::Order order, long timeoutms) {
    lf::ipxdrv::install(std::make_unique<lf::testnet::FakeNet>(net, US));
    std::memset(st::recv, 0, sizeof st::recv);
    std::memset(st::rheader, 0, sizeof st::rheader);
    std::memset(st::other, 0, sizeof st::other);
    st::settings.order = order;
    st::settings.timeoutms = timeoutms;
    st::socket = static_cast<int16_t>(SOCKET);
    EXPECT_EQ(lf::ipxopensocket(0, &st::socket), 0);
    st::postlistens();
    arrive(HELLO, PEER);
    EXPECT_EQ(st::waitfirstpacket(HELLO), 1);
  }
  ~Channel() { lf::ipxdrv::uninstall(); }
  void arrive(const std::string& text, const unsigned char* from) {
    lf::testnet::arrive(net, lf::testnet::wirepacket(SOCKET, text, from));
  }
  // Gives the driver turns until n blocks hold a packet.
  void settle(int n) {
    for (int t = 0; t < 100000; ++t) {
      int complete = 0;
      for (const auto& b : st::recv) complete += b.inuse == 0;
      if (complete >= n) return;
      st::turn();
    }
    FAIL() << "the driver did not fill " << n << " blocks";
  }
};

// The driver fills blocks in the order they were armed. After HELLO (block 0,
// armed again last), ten messages fill blocks 1 to 9 and then block 0: the
// newest is in the lowest-numbered block.
std::vector<std::string> servedin(st::Order order) {
  Channel c(order, 1000);
  for (int k = 0; k < lf::RINGSIZE; ++k) c.arrive("M" + std::to_string(k), PEER);
  c.settle(lf::RINGSIZE);
  std::vector<std::string> got;
  for (int k = 0; k < lf::RINGSIZE; ++k) {
    char buffer[1000] = "";
    st::getpacket(buffer);
    got.push_back(buffer);
  }
  return got;
}

TEST(StrictChannel, LowestOrderServesTheLowestNumberedCompleteBlock) {
  EXPECT_EQ(servedin(st::Order::lowest),
            (std::vector<std::string>{"M9", "M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8"}));
}

TEST(StrictChannel, ArrivalOrderServesTheOldestPacket) {
  EXPECT_EQ(servedin(st::Order::arrival),
            (std::vector<std::string>{"M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9"}));
}

// A stranger's packet is dropped (and its block armed again); a wait that then
// finds nothing gives up after the set time with the buffer as it was.
TEST(StrictChannel, StrangersAreDroppedAndATimeoutLeavesTheBuffer) {
  Channel c(st::Order::arrival, 200);
  c.arrive("FROM A STRANGER", STRANGER);
  c.settle(1);
  char buffer[1000] = "before";
  long retries = st::retry;
  double start = st::nowms();
  st::getpacket(buffer);
  double took = st::nowms() - start;
  EXPECT_STREQ(buffer, "before");
  EXPECT_EQ(st::retry, retries + 1);
  EXPECT_GE(took, 200.0);
  EXPECT_LT(took, 1000.0);
  for (const auto& b : st::recv) EXPECT_NE(b.inuse, 0) << "a block was left unarmed";
}

// ---- Strict against strict, the receiving side first ----

struct Self {
  const char* name;
  bool sim;
  size_t size;
  int timeoutms;
  bool lowest;
  int gapms;
};

void PrintTo(const Self& s, std::ostream* os) { *os << s.name; }

class StrictPair : public ::testing::TestWithParam<Self> {};

TEST_P(StrictPair, FileArrivesExact) {
  const Self c = GetParam();
  lftest::Pairing p;
  p.sender = p.recver = lftest::Side::strict;
  p.senderfirst = false;
  p.gapms = c.gapms;
  p.size = c.size;
  p.timeoutms = c.timeoutms;
  p.lowest = c.lowest;
  p.sim = c.sim;
  lftest::runpair(p);
}

INSTANTIATE_TEST_SUITE_P(ReceiverFirst, StrictPair,
                         ::testing::Values(Self{"Udp_100B", false, 100, 200, false, 300},
                                           Self{"Udp_3617B", false, 5 * 720 + 17, 200, false, 300},
                                           Self{"Sim_100B", true, 100, 200, false, 300},
                                           Self{"Sim_3617B", true, 5 * 720 + 17, 200, false, 300},
                                           Self{"Udp_3617B_Lowest", false, 5 * 720 + 17, 1000, true, 600},
                                           Self{"Sim_3617B_PastTimeout", true, 5 * 720 + 17, 1000, false, 1300}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
