// The channel over the real driver: the bytes one sendpacket puts on the
// loopback wire, and two nodes (two processes: the channel is one per
// program) exchanging messages over the udp network on loopback and over the
// simulated segment with faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display/display.h"
#include "ipx/ipx.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"
#include "simseg/simseg.h"
#include "support/child.h"
#include "support/files.h"
#include "support/freeport.h"
#include "transport/channel.h"

namespace lanferry {
namespace {

using testsupport::Child;
using testsupport::freeport;
using testsupport::TempDir;

// The little dialogue of these tests.
constexpr char HELLO[] = "HELLO";
constexpr char READY[] = "READY";
constexpr char BURST[] = "BURST";
constexpr char BYE[] = "BYE";
constexpr char BYEOK[] = "BYE-OK";
constexpr char ECHO[] = "echo ";

// An IPX socket number of this test process, so tests running side by side
// never meet.
int16_t testsocket() { return static_cast<int16_t>(0x1000 + getpid() % 0x3000); }

std::string screentext() {
  std::string all;
  for (int y = 1; y <= SCREEN_ROWS; ++y) {
    for (int x = 1; x <= SCREEN_COLS; ++x) all += static_cast<char>(screencell(x, y).ch);
    all += '\n';
  }
  return all;
}

// One node: a child process with its own driver and channel. Its body
// returns the exit status and writes what the test should know into report.
struct Result {
  int status = -1;  // exit status (128 + signal for a crash), -1 when killed at the deadline
  std::string report;
};

Child start(const std::string& ipxnet, int16_t number, const std::function<int(std::string&)>& body) {
  Child node;
  node.fork([&] {
    simseg::offer(MAGIC);
    setenv("IPXNET", ipxnet.c_str(), 1);
    std::string report;
    int rc = 90;
    if (ipxinit()) {
      socket = number;
      rc = 91;
      if (ipxopensocket(0, &socket) == 0) {
        disscreen();
        postlistens();
        rc = body(report);
        ipxclosesocket(static_cast<uint16_t>(socket));
      }
    }
    // The report goes out on standard output.
    for (size_t at = 0; at < report.size();) {
      ssize_t n = write(1, report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    return rc;
  });
  return node;
}

Result finish(Child& node, int seconds) {
  Result r;
  r.status = node.wait(seconds * 1000);
  r.report = node.out();
  if (r.status < 0) r.report += "(killed at the deadline)";
  return r;
}

std::string line(const std::string& key, long value) { return key + " " + std::to_string(value) + "\n"; }
long field(const std::string& report, const std::string& key) {
  size_t at = report.find(key + " ");
  return at == std::string::npos ? -1 : std::stol(report.substr(at + key.size() + 1));
}

// getpacket into an emptied buffer: empty afterwards means a timeout.
std::string receive() {
  char buf[1000];
  buf[0] = '\0';
  getpacket(buf);
  return buf;
}

// Greets the peer, has n messages echoed one by one, asks for a burst of
// `burst` messages sent back to back, says goodbye. Reports what it saw.
int initiator(int n, int burst, std::string& report) {
  for (int tries = 0;; ++tries) {
    if (tries == 20) return 10;
    sendpacket(HELLO);
    if (waitfirstpacket(READY)) break;
  }
  int32_t start = retry;
  long stale = 0;
  for (int k = 0; k < n; ++k) {
    std::string message = "msg " + std::to_string(k);
    std::string want = ECHO + message;
    sendpacket(message.c_str());
    for (int timeouts = 0;;) {
      std::string got = receive();
      if (got == want) break;
      if (!got.empty()) {
        ++stale;  // a repeat of an earlier answer: wait on
        continue;
      }
      if (++timeouts > 10) return 11;
      sendpacket(message.c_str());
    }
  }
  long timeouts = retry - start;
  sendpacket(BURST);
  usleep(200'000);  // let the burst pile up in the driver
  long inorder = 0;
  for (int k = 0; k < burst; ++k) {
    std::string got = receive();
    if (got != "b" + std::to_string(k)) {
      report += "burst message " + std::to_string(k) + ": '" + got + "'\n";
      break;
    }
    ++inorder;
  }
  long byeok = 0;
  for (int tries = 0; tries < 3 && !byeok; ++tries) {
    sendpacket(BYE);
    for (std::string got = receive(); !got.empty() && !byeok; got = byeok ? "" : receive())
      byeok = got == BYEOK;
  }
  report += line("timeouts", timeouts) + line("stale", stale) + line("inorder", inorder) + line("byeok", byeok);
  return 0;
}

// Answers HELLO with READY, echoes every message, answers BURST with `burst`
// messages back to back and BYE with BYE-OK, then ends.
int echoer(int burst, std::string& report) {
  for (int tries = 0; !waitfirstpacket(HELLO); ++tries)
    if (tries == 30) return 20;
  sendpacket(READY);
  long echoed = 0;
  for (int idle = 0; idle <= 15;) {
    std::string got = receive();
    if (got.empty()) {
      ++idle;
      continue;
    }
    idle = 0;
    if (got == HELLO) {
      sendpacket(READY);
    } else if (got == BURST) {
      for (int k = 0; k < burst; ++k) sendpacket(("b" + std::to_string(k)).c_str());
    } else if (got == BYE) {
      sendpacket(BYEOK);
      report += line("echoed", echoed);
      // A network that holds packets back sends them on later turns.
      for (int k = 0; k < 2000; ++k) ipxrelenquishcontrol();
      return 0;
    } else {
      sendpacket((ECHO + got).c_str());
      ++echoed;
    }
  }
  return 21;
}

TEST(ChannelWire, OneSendpacketPutsTheFramedMessageOnTheLoopbackWire) {
  uint16_t port = freeport();
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = inet_addr("127.255.255.255");
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);

  const std::string longer = "LanFerry Online, and then some more";
  const std::string shorter = "IPXEOF";
  Child n = start("udp:lo:" + std::to_string(port), 5000, [&](std::string& report) {
    unsigned char netnode[10];
    ipxgetaddress(netnode);
    report.assign(reinterpret_cast<char*>(netnode), 10);
    sendpacket(longer.c_str());
    sendpacket(shorter.c_str());
    // No peer: the wait ends with a retry and shows it.
    char dest[1000] = "before";
    int came = getpacket(dest);
    bool shown = screentext().find(RETRYTEXT) != std::string::npos;
    return (retry == 1 ? 0 : 1) | (shown ? 0 : 2) | (std::strcmp(dest, "before") == 0 ? 0 : 4) |
           (came == 0 ? 0 : 8);
  });
  std::vector<std::vector<unsigned char>> packets;
  for (int k = 0; k < 2; ++k) {
    pollfd pfd{rx, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10'000), 1) << "packet " << k << " did not come";
    std::vector<unsigned char> p(2000);
    ssize_t got = ::recv(rx, p.data(), p.size(), 0);
    ASSERT_GT(got, 0);
    p.resize(static_cast<size_t>(got));
    packets.push_back(p);
  }
  close(rx);
  Result r = finish(n, 30);
  ASSERT_EQ(r.status, 0)
      << "1: retry not counted, 2: RETRY not shown, 4: destination changed, 8: not a timeout";
  ASSERT_EQ(r.report.size(), 10u);
  const unsigned char* node = reinterpret_cast<const unsigned char*>(r.report.data()) + 4;

  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::vector<unsigned char>& p = packets[k];
    ASSERT_EQ(p.size(), 1030u);
    std::vector<unsigned char> head(p.begin(), p.begin() + 30);
    std::vector<unsigned char> want = {0xff, 0xff, 0x04, 0x06, 0x00, 0x04,  // checksum, length, tc, type
                                       0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x88, 0x13};
    want.insert(want.end(), r.report.begin(), r.report.begin() + 4);  // source network
    want.insert(want.end(), node, node + 6);
    want.insert(want.end(), {0x88, 0x13});
    EXPECT_EQ(head, want);
    const std::string& text = k == 0 ? longer : shorter;
    std::vector<unsigned char> data = {'i', 'p', 'x', 'o', 0};
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    EXPECT_EQ(std::vector<unsigned char>(p.begin() + 30, p.begin() + 30 + data.size()), data);
  }
  // The second data area keeps the end of the first message after its own.
  size_t tail = 5 + shorter.size() + 1;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packets[1].data()) + 30 + tail),
            longer.substr(tail - 5));
  // Bytes that no message reached are as the program started: zero.
  EXPECT_EQ(packets[0][1029], 0);
}

struct Network {
  const char* name;
  // IPXNET of the initiator and of the echoer, given a fresh port or directory.
  std::function<std::string(const std::string&)> initiator, echoer;
  bool sim;
  long droppedtoward;  // messages the faults drop: each costs one timeout
};

void PrintTo(const Network& n, std::ostream* os) { *os << n.name; }

class TwoNodes : public ::testing::TestWithParam<Network> {};

TEST_P(TwoNodes, ExchangeMessagesInOrder) {
  const Network& net = GetParam();
  TempDir dir("channel");
  ASSERT_FALSE(dir.path.empty());
  std::string where = net.sim ? dir.path : std::to_string(freeport());
  const int n = 12, burst = 9;
  int16_t number = testsocket();
  Child b = start(net.echoer(where), number, [&](std::string& report) { return echoer(burst, report); });
  Child a = start(net.initiator(where), number, [&](std::string& report) { return initiator(n, burst, report); });
  Result ra = finish(a, 120);
  Result rb = finish(b, 60);
  ASSERT_EQ(ra.status, 0) << ra.report;
  ASSERT_EQ(rb.status, 0) << rb.report;
  EXPECT_EQ(field(ra.report, "inorder"), burst) << ra.report;
  EXPECT_EQ(field(ra.report, "byeok"), 1) << ra.report;
  // Every message was echoed; the echoer also saw the repeats the faults made.
  EXPECT_GE(field(rb.report, "echoed"), n);
  // A dropped message costs a timeout; on a loaded machine a slow peer may cost one more.
  EXPECT_GE(field(ra.report, "timeouts"), net.droppedtoward) << ra.report;
  if (net.droppedtoward > 0) {
    EXPECT_GE(field(ra.report, "stale"), 1) << ra.report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Networks, TwoNodes,
    ::testing::Values(
        Network{"udp_loopback", [](const std::string& port) { return "udp:lo:" + port; },
                [](const std::string& port) { return "udp:lo:" + port; }, false, 0},
        // Faults of both sides: a dropped message each way (one timeout each),
        // an isolated duplicate each way (a stale echo that must be passed
        // over), and a delay on the echoer.
        Network{"sim_with_faults",
                [](const std::string& dir) { return "sim:" + dir + ":seed=5,dropmsg=msg 3,dupmsg=msg 5"; },
                [](const std::string& dir) {
                  return "sim:" + dir + ":seed=9,delay=3,dropmsg=echo msg 7,dupmsg=echo msg 9";
                },
                true, 2}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lanferry
