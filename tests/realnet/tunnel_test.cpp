// The emulator tunnel client against the test relay server on 127.0.0.1, a
// server that never answers, and (where Debian's dosbox is installed) the
// emulator's own server; whole transfers through each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

#include "dialogue/messages.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "platform/ipxdrv/tunnel.h"
#include "realnet_util.h"
#include "support/freeport.h"

namespace lanferry::ipxdrv {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::steady_clock;


// The tunnel's socket 2 (00 02 on the wire) as a program's socket number.
const uint16_t tunnelsocketnumber = static_cast<uint16_t>(tunnelsocket << 8);

// A UDP socket on 127.0.0.1 that the test drives by hand.
struct Udp {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in self{};
  Udp() {
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof self;
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
  }
  ~Udp() { close(fd); }
  uint16_t port() const { return ntohs(self.sin_port); }
  void node(unsigned char out[6]) const {
    nodeofaddress(self, out);
  }
  void sendto(uint16_t port, const Bytes& d) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  Bytes recv(int ms) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    unsigned char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
};

// The registration every client sends, and every answer's fixed fields.
const char* const registrationhex =
    "ffff 001e 00 00 00000000 000000000000 0002 00000000 000000000000 0002";

class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start({})) << "test tunnel server"; }
  std::unique_ptr<Backend> client() {
    std::string why;
    auto b = makedosboxbackend("127.0.0.1", server.port(), why);
    EXPECT_TRUE(b) << why;
    return b;
  }
  // Registers a hand-driven socket with the server.
  void registerraw(const Udp& u) {
    u.sendto(server.port(), fromhex(registrationhex));
    Bytes answer = u.recv(2000);
    ASSERT_EQ(answer.size(), 30u);
  }
  TunnelServer server;
};

TEST_F(Tunnel, RegistrationGivesTheAddressTheServerSees) {
  auto b = client();
  ASSERT_TRUE(b);
  unsigned char node[6], net[4];
  b->node(node);
  b->network(net);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(b->fd(), reinterpret_cast<sockaddr*>(&local), &len), 0);
  unsigned char want[6];
  std::memcpy(want, &local.sin_addr.s_addr, 4);
  std::memcpy(want + 4, &local.sin_port, 2);
  EXPECT_EQ(tohex(node, 6), tohex(want, 6));
  EXPECT_EQ(tohex(node, 4), "7f000001");
  EXPECT_EQ(tohex(net, 4), "00000000");
}

TEST_F(Tunnel, BroadcastsReachEveryOtherClientAndUnicastsOnlyTheirNode) {
  auto a = client(), b = client();
  ASSERT_TRUE(a && b);
  Udp c;
  registerraw(c);
  unsigned char an[6], bn[6], cn[6];
  a->node(an);
  b->node(bn);
  c.node(cn);
  Bytes all = ipxpacket(BROADCASTNODE, 5000, an, 1030, 'x');
  ASSERT_TRUE(a->transmit(all.data(), all.size()));
  EXPECT_EQ(nextpacket(*b, 2000), all);
  EXPECT_EQ(c.recv(2000), all);
  EXPECT_TRUE(nextpacket(*a, 200).empty()) << "the server sends no broadcast back to its sender";

  Bytes one = ipxpacket(bn, 5000, an, 1030, 'y');
  ASSERT_TRUE(a->transmit(one.data(), one.size()));
  EXPECT_EQ(nextpacket(*b, 2000), one);
  EXPECT_TRUE(c.recv(200).empty());
}

TEST_F(Tunnel, PingsAreAnsweredAndNeverHandedToTheProgram) {
  auto a = client();
  ASSERT_TRUE(a);
  Udp c;
  registerraw(c);
  unsigned char an[6], cn[6];
  a->node(an);
  c.node(cn);
  Bytes ping = ipxpacket(BROADCASTNODE, tunnelsocketnumber, cn, 30, 0);
  ping[TYPEAT] = 0;
  c.sendto(server.port(), ping);
  EXPECT_TRUE(nextpacket(*a, 300).empty()) << "a ping reached the program";
  Bytes want = fromhex("ffff 001e 00 00 00000000" + tohex(cn, 6) + "0002 00000000" +
                       tohex(an, 6) + "0002");
  EXPECT_EQ(tohex(c.recv(2000).data(), 30), tohex(want.data(), want.size()));

  // A program's packet to socket 512 has the same socket bytes (00 02) but is
  // no bare header: it is the program's, not the tunnel's.
  Bytes data = ipxpacket(BROADCASTNODE, tunnelsocketnumber, cn, 1030, 'z');
  c.sendto(server.port(), data);
  EXPECT_EQ(nextpacket(*a, 2000), data);
  EXPECT_TRUE(c.recv(200).empty()) << "a program packet was answered as a ping";
}

TEST_F(Tunnel, MalformedDatagramsAreDropped) {
  auto a = client();
  ASSERT_TRUE(a);
  Udp c;
  registerraw(c);
  unsigned char cn[6];
  c.node(cn);
  Bytes good = ipxpacket(BROADCASTNODE, 5000, cn, 100, 'g');
  Bytes longer = good;
  longer[3] = 101;  // header claims more than the datagram holds
  Bytes shortone(good.begin(), good.begin() + 29);
  for (const Bytes& bad : {longer, shortone}) c.sendto(server.port(), bad);
  c.sendto(server.port(), good);
  EXPECT_EQ(nextpacket(*a, 2000), good);
  EXPECT_TRUE(nextpacket(*a, 200).empty());
}

// A UDP port on 127.0.0.1 that takes registrations and never answers.
TEST(TunnelSilent, RegistrationIsResentThenGivenUpWithAReason) {
  Udp silent;
  std::string why;
  auto start = steady_clock::now();
  auto b = makedosboxbackend("127.0.0.1", silent.port(), why);
  double took = std::chrono::duration<double>(steady_clock::now() - start).count();
  EXPECT_FALSE(b);
  EXPECT_NE(why.find("no answer"), std::string::npos) << why;
  EXPECT_GE(took, 4.5);
  EXPECT_LE(took, 7.0);
  int registrations = 0;
  for (Bytes d = silent.recv(0); !d.empty(); d = silent.recv(0)) {
    EXPECT_EQ(tohex(d.data(), d.size()), tohex(fromhex(registrationhex).data(), 30));
    ++registrations;
  }
  EXPECT_GE(registrations, 3);
}

TEST(TunnelSilent, ProgramSaysIpxNotInstalled) {
  TempDir dir("tunnel-silent");
  Udp silent;
  Child p;
  auto start = steady_clock::now();
  ASSERT_TRUE(p.start({LANFERRY_BINARY, "-r", "5000"},
                      {"IPXNET=dosbox:127.0.0.1:" + std::to_string(silent.port())}, dir.path));
  int status = p.wait(15000);
  double took = std::chrono::duration<double>(steady_clock::now() - start).count();
  EXPECT_EQ(status, 1);
  EXPECT_LE(took, 8.0);
  EXPECT_NE(p.out().find(NOIPX), std::string::npos);
  std::string err = p.err();
  EXPECT_NE(err.find("no answer"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// A port on 127.0.0.1 where nothing listens: the host refuses at once, and
// so does the program, without waiting out the registration.
TEST(TunnelRefused, ProgramSaysIpxNotInstalledAtOnce) {
  TempDir dir("tunnel-refused");
  int port = testsupport::freeport();
  Child p;
  auto start = steady_clock::now();
  ASSERT_TRUE(p.start({LANFERRY_BINARY, "-r", "5000"},
                      {"IPXNET=dosbox:127.0.0.1:" + std::to_string(port)}, dir.path));
  int status = p.wait(15000);
  double took = std::chrono::duration<double>(steady_clock::now() - start).count();
  EXPECT_EQ(status, 1);
  EXPECT_LT(took, 2.0) << "the refusal is known at once";
  EXPECT_EQ(p.out(), NOIPX);
  EXPECT_EQ(p.err(), "lanferry: IPXNET=dosbox:127.0.0.1:" + std::to_string(port) +
                         ": the IPX tunnel server at 127.0.0.1:" + std::to_string(port) +
                         " refused the connection: no server listens there\n");
}

// ---- whole transfers ----

struct Faults {
  const char* name;
  std::vector<std::string> options;
  const char* shows;  // what the server must report having done
};

void PrintTo(const Faults& f, std::ostream* os) { *os << f.name; }

class TunnelTransfer : public ::testing::TestWithParam<Faults> {};

TEST_P(TunnelTransfer, FileArrivesExactly) {
  const Faults& f = GetParam();
  TempDir dir("tunnel-transfer");
  TunnelServer server;
  ASSERT_TRUE(server.start(f.options));
  std::string net = "dosbox:127.0.0.1:" + std::to_string(server.port());
  Transfer t = transferfile(dir.path, f.options.empty() ? 60000 : 20000, 17, {{}, net}, {{}, net},
                            5000, 120);
  std::string said = server.stop();
  EXPECT_EQ(t.sendstatus, 0) << t.senderr;
  EXPECT_EQ(t.recvstatus, 0) << t.recverr;
  EXPECT_NE(t.recvout.find(COMPLETE), std::string::npos);
  EXPECT_TRUE(t.same);
  EXPECT_EQ(said.find(f.shows), std::string::npos) << "the faults did not happen: " << said;
}

// `shows` is a count the server must not report as zero. The draws follow the
// packets forwarded, whose number varies with timing, so each rate is high
// enough that a file of 28 chunks meets its fault whatever the timing.
INSTANTIATE_TEST_SUITE_P(
    Faults, TunnelTransfer,
    ::testing::Values(
        Faults{"clean", {}, "registered 0"},
        Faults{"drop", {"--seed", "7", "--drop", "3"}, "dropped 0 "},
        Faults{"corrupt", {"--seed", "11", "--corrupt", "15"}, "corrupted 0 "},
        Faults{"duplicate", {"--seed", "5", "--dup", "4"}, "duplicated 0 "},
        Faults{"delay", {"--seed", "3", "--delay", "10", "--delayms", "40"}, "delayed 0\n"},
        Faults{"all",
               {"--seed", "9", "--drop", "2", "--corrupt", "15", "--dup", "2", "--delay", "5"},
               "corrupted 0 "}),
    [](const ::testing::TestParamInfo<Faults>& i) { return std::string(i.param.name); });

// Debian's dosbox holds the widely used server; it listens on every address,
// and only 127.0.0.1 is used here.
TEST(TunnelDosbox, FileCrossesTheEmulatorsServer) {
  if (std::system("command -v dosbox >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dosbox is not installed: the emulator's own server is not tried";
  TempDir dir("tunnel-dosbox");
  uint16_t port;
  {
    Udp probe;  // a free port, given back to the emulator
    port = probe.port();
  }
  std::string conf =
      "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[ipx]\nipx=true\n";
  writefile(dir.path + "/dosbox.conf", conf);
  Child emulator;
  ASSERT_TRUE(emulator.start({"dosbox", "-conf", dir.path + "/dosbox.conf", "-c",
                              "ipxnet startserver " + std::to_string(port)},
                             {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.path},
                             dir.path));
  // Up when it answers a registration.
  bool up = false;
  for (int i = 0; i < 100 && !up && emulator.running(); ++i) {
    Udp u;
    u.sendto(port, fromhex(registrationhex));
    up = u.recv(100).size() >= 30;
  }
  ASSERT_TRUE(up) << emulator.out();
  std::string net = "dosbox:127.0.0.1:" + std::to_string(port);
  Transfer t = transferfile(dir.path, 60000, 23, {{}, net}, {{}, net}, 5000, 120);
  EXPECT_EQ(t.sendstatus, 0) << t.senderr;
  EXPECT_EQ(t.recvstatus, 0) << t.recverr;
  EXPECT_TRUE(t.same);
}

}  // namespace
}  // namespace lanferry::ipxdrv
