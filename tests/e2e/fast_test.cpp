// The file over TCP between two lanferry processes, on udp over loopback and
// on the simulated segment: it arrives exact whatever its size and whether
// its size is known; whatever keeps the connection from being made leaves
// the dialogue to carry the file; a damaged or cut stream puts nothing in
// place and ends both sides with status 1; a break after the file is in
// place ends only the sending side with 1; a station that overheard the
// offer cannot get in; a signal, Esc or Ctrl+C on either side in the middle
// of the stream stops both, leaving an existing file as it was. A run of
// several files shows the whole run on both rows and says, after a stop or a
// break, which files did not arrive; a first file deep in a directory goes
// over.
//
// The tcpfault library, preloaded into one side, stands in for a proxy on
// the way: it flips a byte, cuts the connection, loses the answer or shuts
// the listener where the case says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include "../ipxdrv/testnet.h"
#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "display/display.h"
#include "fastpath/meet.h"
#include "harness.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "support/tmux.h"
#include "transport/channel.h"
#include "transport/kin.h"

using namespace lftest;
namespace lf = lanferry;
namespace ipxdrv = lanferry::ipxdrv;
namespace tcp = lanferry::fastpath;

namespace {

const std::string NAME = "data.bin";
const std::string OLD = "what the receiving side had before";
const std::string BYTCP = ", data by TCP\n";
const std::string BYIPX = ", data by IPX\n";

// The stream's bytes before the file's, as the sending side sends them: the
// token, the header with NAME, the first frame's length.
constexpr long long TOKENBYTES = 16;
constexpr long long HEADERBYTES = 15 + 8;
constexpr long long BEFOREDATA = TOKENBYTES + HEADERBYTES + 4;

bool endswith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Two directories, a network of their own, the two sides.
struct Transfer {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string net = loopback(freeport());
  Child r, s;
  void startboth(const std::string& file, const std::vector<std::string>& renv = {},
                 const std::vector<std::string>& senv = {}, const std::string& rnet = "",
                 const std::string& snet = "") {
    r = start({"-r", "5000"}, (rnet.empty() ? net : rnet).c_str(), rdir, renv);
    s = start({lf::SENDSWITCH, file, "5000"}, (snet.empty() ? net : snet).c_str(), sdir, senv);
  }
  bool finishboth() { return finish({&r, &s}, 60); }
};

// What preloads the fault library with the settings given.
std::vector<std::string> faults(const std::vector<std::string>& settings) {
  std::vector<std::string> env = {"LD_PRELOAD=" + preloading(TCPFAULT_LIBRARY)};
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// A writer of a FIFO in a thread of the test: it writes data, then keeps the
// FIFO open until release() (or its end), so that the sending side's stream
// waits half-way for as long as the test likes.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const std::string& data, bool hold) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([this, data, hold] {
      // A reader gone makes a write fail (EPIPE), not end the test.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      // Blocks until the sending side opens it; never inherited.
      int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      fcntl(fd, F_SETFL, O_NONBLOCK);
      for (size_t at = 0; at < data.size() && !over_;) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n > 0) at += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) break;
        pollfd out{fd, POLLOUT, 0};
        if (n < 0) poll(&out, 1, 10);
      }
      while (hold && !over_) sleepms(10);
      close(fd);
    });
  }
  ~FifoWriter() {
    over_ = true;
    // A writer still waiting for its reader is let go by a reader of our own.
    int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (fd >= 0) close(fd);
  }

 private:
  std::string path_;
  std::atomic<bool> over_{false};
  std::thread thread_;
};

void expectexact(const Transfer& t, const std::string& name, const std::string& data,
                 const std::string& path) {
  EXPECT_EQ(t.r.status(), 0) << t.r.err();
  EXPECT_EQ(t.s.status(), 0) << t.s.err();
  EXPECT_EQ(t.r.out(), lf::COMPLETE);
  EXPECT_EQ(t.s.out(), lf::COMPLETE);
  EXPECT_TRUE(endswith(t.r.err(), path)) << t.r.err();
  EXPECT_TRUE(endswith(t.s.err(), path)) << t.s.err();
  EXPECT_TRUE(readfile(t.rdir + "/" + name) == data) << "the received file differs";
  EXPECT_EQ(entries(t.rdir), std::vector<std::string>{name});
}

// The receiving side's directory holds the old file of the name, as it was,
// and nothing else.
void expectuntouched(const Transfer& t) {
  EXPECT_EQ(readfile(t.rdir + "/" + NAME), OLD);
  EXPECT_EQ(entries(t.rdir), std::vector<std::string>{NAME});
}

// ---- the file arrives exact ----

struct Exact {
  const char* what;
  size_t size;
  bool pipe;       // from a FIFO, its size unknown
  bool sim;        // on the simulated segment (else udp on loopback)
  bool existing;   // the receiving side has a file of the name
};

void PrintTo(const Exact& c, std::ostream* os) { *os << c.what; }

class FastExact : public ::testing::TestWithParam<Exact> {};

TEST_P(FastExact, TheFileArrivesOverTcpExact) {
  const Exact& c = GetParam();
  Transfer t;
  if (c.sim) t.net = "sim:" + t.dir.sub("segment");
  std::string data = randombytes(c.size, static_cast<unsigned>(c.size) + 5);
  if (c.existing) writefile(t.rdir + "/" + NAME, OLD);
  std::unique_ptr<FifoWriter> writer;
  if (c.pipe)
    writer = std::make_unique<FifoWriter>(t.sdir + "/" + NAME, data, false);
  else
    writefile(t.sdir + "/" + NAME, data);
  t.startboth(NAME);
  ASSERT_TRUE(t.finishboth()) << "a side did not end";
  expectexact(t, NAME, data, BYTCP);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FastExact,
    ::testing::Values(Exact{"empty", 0, false, false, false}, Exact{"one_byte", 1, false, false, true},
                      Exact{"one_megabyte", 1 << 20, false, false, true},
                      Exact{"a_pipe_of_unknown_size", (1 << 20) + 7, true, false, false},
                      Exact{"an_empty_pipe", 0, true, false, false},
                      Exact{"a_pipe_of_one_byte", 1, true, false, true},
                      Exact{"on_the_simulated_segment", 300000, false, true, true}),
    [](const auto& i) { return std::string(i.param.what); });

// ---- the dialogue carries the file ----

struct Fallback {
  const char* what;
  std::vector<std::string> renv, senv;  // the faults of each side
  const char* rnet;                     // after the network: ",ipxonly" or ""
  const char* snet;
};

void PrintTo(const Fallback& c, std::ostream* os) { *os << c.what; }

class FastFallback : public ::testing::TestWithParam<Fallback> {};

TEST_P(FastFallback, TheDialogueCarriesTheFileExact) {
  const Fallback& c = GetParam();
  if ((!c.renv.empty() || !c.senv.empty()) && preloading(TCPFAULT_LIBRARY).empty()) GTEST_SKIP() << NOPRELOAD;
  Transfer t;
  std::string data = randombytes(50000, 77);
  writefile(t.sdir + "/" + NAME, data);
  writefile(t.rdir + "/" + NAME, OLD);
  t.startboth(NAME, c.renv.empty() ? c.renv : faults(c.renv), c.senv.empty() ? c.senv : faults(c.senv),
              t.net + c.rnet, t.net + c.snet);
  ASSERT_TRUE(t.finishboth()) << "a side did not end";
  expectexact(t, NAME, data, BYIPX);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FastFallback,
    ::testing::Values(
        Fallback{"the_receiving_side_keeps_to_IPX", {}, {}, ",ipxonly", ""},
        Fallback{"the_sending_side_keeps_to_IPX", {}, {}, "", ",ipxonly"},
        Fallback{"the_listener_is_shut", {"LANFERRY_TCPFAULT_SHUTLISTEN=1"}, {}, "", ""},
        Fallback{"a_wrong_token", {}, {"LANFERRY_TCPFAULT_FLIP=5"}, "", ""},
        Fallback{"cut_before_the_header_is_whole", {}, {"LANFERRY_TCPFAULT_CUT=" + std::to_string(TOKENBYTES + 6)}, "", ""}),
    [](const auto& i) { return std::string(i.param.what); });

// ---- a damaged stream puts nothing in place ----

struct Damage {
  const char* what;
  std::string fault;   // the sending side's
  const char* why;     // part of the receiving side's reason
  bool refused;        // the sending side hears the refusal (else: either message)
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.what; }

class FastDamage : public ::testing::TestWithParam<Damage> {};

constexpr long long SIZE = 300000;

TEST_P(FastDamage, NothingWrongIsPutInPlaceAndBothSidesSaySo) {
  const Damage& c = GetParam();
  if (preloading(TCPFAULT_LIBRARY).empty()) GTEST_SKIP() << NOPRELOAD;
  Transfer t;
  writefile(t.sdir + "/" + NAME, randombytes(SIZE, 78));
  writefile(t.rdir + "/" + NAME, OLD);
  t.startboth(NAME, {}, faults({c.fault}));
  ASSERT_TRUE(t.finishboth()) << "a side did not end";
  EXPECT_EQ(t.r.status(), 1);
  EXPECT_EQ(t.r.out(), named(lf::NOTRECEIVED, NAME));
  EXPECT_NE(t.r.err().find(c.why), std::string::npos) << t.r.err();
  EXPECT_EQ(t.s.status(), 1);
  if (c.refused)
    EXPECT_EQ(t.s.out(), named(lf::NOTTAKEN, NAME));
  else
    EXPECT_TRUE(t.s.out() == named(lf::NOTTAKEN, NAME) || t.s.out() == named(lf::NOTCONFIRMED, NAME))
        << t.s.out();
  expectuntouched(t);
}

// Where the damage falls: the file's frames, the trailer (its last byte is
// the digest's), the header's magic; the cut in the file's bytes, and where
// the trailer begins.
INSTANTIATE_TEST_SUITE_P(
    Faults, FastDamage,
    ::testing::Values(
        Damage{"a_byte_of_the_file", "LANFERRY_TCPFAULT_FLIP=" + std::to_string(BEFOREDATA + 100000 + 4),
               "digest", true},
        Damage{"a_byte_of_the_digest",
               "LANFERRY_TCPFAULT_FLIP=" + std::to_string(BEFOREDATA + SIZE + 4 * (SIZE / 65536) + 4 + 8 + 15),
               "digest", true},
        Damage{"the_header", "LANFERRY_TCPFAULT_FLIP=" + std::to_string(TOKENBYTES + 1), "layout", false},
        Damage{"cut_in_the_file", "LANFERRY_TCPFAULT_CUT=" + std::to_string(BEFOREDATA + 150000),
               "before the end of the file", false},
        Damage{"cut_before_the_trailer",
               "LANFERRY_TCPFAULT_CUT=" + std::to_string(BEFOREDATA + SIZE + 4 * (SIZE / 65536) + 4),
               "before the end of the file", false}),
    [](const auto& i) { return std::string(i.param.what); });

// The receiving side has put the file in place and answered, and the answer
// is lost: it ends complete, the sending side cannot know.
TEST(FastBreak, AfterTheFileIsInPlaceOnlyTheSendingSideFails) {
  if (preloading(TCPFAULT_LIBRARY).empty()) GTEST_SKIP() << NOPRELOAD;
  Transfer t;
  std::string data = randombytes(SIZE, 79);
  writefile(t.sdir + "/" + NAME, data);
  writefile(t.rdir + "/" + NAME, OLD);
  const long long all = BEFOREDATA + SIZE + 4 * (SIZE / 65536) + 4 + 24;
  t.startboth(NAME, {}, faults({"LANFERRY_TCPFAULT_DEAFAFTER=" + std::to_string(all)}));
  ASSERT_TRUE(t.finishboth()) << "a side did not end";
  EXPECT_EQ(t.r.status(), 0) << t.r.err();
  EXPECT_EQ(t.r.out(), lf::COMPLETE);
  EXPECT_TRUE(readfile(t.rdir + "/" + NAME) == data);
  EXPECT_EQ(entries(t.rdir), std::vector<std::string>{NAME});
  EXPECT_EQ(t.s.status(), 1);
  EXPECT_EQ(t.s.out(), named(lf::NOTCONFIRMED, NAME));
  EXPECT_NE(t.s.err().find("before the receiving side's verdict"), std::string::npos) << t.s.err();
}

// ---- a station that overheard the offer ----

// A station on the socket that hears the receiving side's offer, names its
// own endpoint in a claim of its own, connects and presents the token it
// overheard: the result of presenting it. listening is set once the station
// hears the segment (the sides meet within milliseconds).
tcp::result overhear(const std::string& net, std::atomic<bool>& stop, std::atomic<bool>& listening) {
  ipxdrv::Setting setting;
  std::string why;
  EXPECT_TRUE(ipxdrv::parsesetting(net.c_str(), setting, why)) << why;
  auto wire = ipxdrv::openbackend(setting, why);
  if (!wire) {
    ADD_FAILURE() << why;
    listening = true;
    return {};
  }
  unsigned char us[6];
  wire->node(us);
  listening = true;
  unsigned char p[ipxdrv::MAXPACKET];
  while (!stop) {
    size_t n = wire->receive(p, sizeof p);
    if (n == 0) {
      pollfd f{wire->fd(), POLLIN, 0};
      poll(&f, 1, 20);
      continue;
    }
    lf::Kin kin;
    size_t len = 0;
    if (n <= ipxdrv::HEADERSIZE ||
        !lf::decodekin(p + ipxdrv::HEADERSIZE, n - ipxdrv::HEADERSIZE, kin) || kin.role != lf::KINRECEIVING ||
        !(kin.capabilities & lf::KINCAPTCP))
      continue;
    const unsigned char* tv = lf::kinfield(kin, lf::KINTOKEN, len);
    tcp::token t;
    std::memcpy(t.bytes, tv, tcp::TOKENSIZE);
    const unsigned char* ev = lf::kinfield(kin, lf::KINENDPOINT, len);
    tcp::endpoint offer, local;
    EXPECT_TRUE(tcp::getendpoint(ev, len, offer));
    EXPECT_TRUE(tcp::onlink("lo", offer, local));
    int fd = tcp::openconnector(local);
    // Its own claim, from its own node.
    unsigned char fields[64];
    unsigned char wireendpoint[tcp::ENDPOINT6SIZE];
    size_t used = 0;
    lf::putkinfield(fields, sizeof fields, used, lf::KINENDPOINT, wireendpoint,
                    tcp::putendpoint(local, wireendpoint));
    lf::Kin claim;
    claim.kind = lf::KINCLAIM;
    claim.role = lf::KINSENDING;
    claim.fields = fields;
    claim.fieldslength = used;
    auto packet = lanferry::testnet::wirepacket(5000, "", us);
    lf::encodekin(packet.data() + ipxdrv::HEADERSIZE, claim);
    wire->transmit(packet.data(), packet.size());
    static const tcp::hooks none{nullptr, nullptr, nullptr};
    tcp::result r = tcp::connectwithin(fd, offer, 2'000'000'000, none);
    if (r.what == tcp::outcome::exact) r = tcp::presenttoken(fd, t, 10'000'000'000LL, none);
    close(fd);
    return r;
  }
  ADD_FAILURE() << "no offer heard";
  return {};
}

TEST(FastStation, WithTheOverheardTokenIsRefused) {
  Transfer t;
  std::string data = randombytes(SIZE, 80);
  writefile(t.sdir + "/" + NAME, data);
  std::atomic<bool> stop{false}, listening{false};
  tcp::result third;
  std::thread station([&] { third = overhear(t.net, stop, listening); });
  while (!listening) sleepms(5);
  t.startboth(NAME);
  bool ended = t.finishboth();
  stop = true;
  station.join();
  ASSERT_TRUE(ended) << "a side did not end";
  EXPECT_EQ(third.what, tcp::outcome::refused);
  expectexact(t, NAME, data, BYTCP);
}

// ---- stopped in the middle of the stream ----

// The sending side's file is a FIFO that the test fills half-way and holds
// open: the stream waits there until the stop.
struct Held {
  Transfer t;
  std::unique_ptr<FifoWriter> writer;
  Held() {
    writefile(t.rdir + "/" + NAME, OLD);
    writer = std::make_unique<FifoWriter>(t.sdir + "/" + NAME, randombytes(400000, 81), true);
  }
  // The receiving side has written most of what came.
  bool halfway(Child& r) { return underway(r, t.rdir, 300000); }
};

struct Stop {
  const char* what;
  int sig;
  bool atrecver;
};

void PrintTo(const Stop& c, std::ostream* os) { *os << c.what; }

class FastSignals : public ::testing::TestWithParam<Stop> {};

TEST_P(FastSignals, StopBothSidesAndLeaveTheOldFile) {
  const Stop& c = GetParam();
  Held h;
  Transfer& t = h.t;
  t.startboth(NAME);
  ASSERT_TRUE(waitfor({&t.r, &t.s}, [&] { return h.halfway(t.r); }, 60)) << "the stream did not begin";
  Child& victim = c.atrecver ? t.r : t.s;
  Child& other = c.atrecver ? t.s : t.r;
  victim.signal(c.sig);
  // The other side learns it from the connection and, but after SIGKILL,
  // from the stop the victim sent first: its reason.
  ASSERT_TRUE(t.finishboth()) << "a side did not end";
  const bool told = c.sig != SIGKILL;
  EXPECT_EQ(victim.status(), told ? 1 : 128 + SIGKILL);
  EXPECT_EQ(victim.out(), "");
  EXPECT_EQ(other.status(), 1);
  EXPECT_EQ(other.out(), named(c.atrecver ? (told ? lf::NOTTAKEN : lf::NOTCONFIRMED) : lf::NOTRECEIVED, NAME));
  if (told) {
    EXPECT_NE(other.err().find(std::string(c.atrecver ? lf::RECEIVINGSIDESTOPPED : lf::SENDINGSIDESTOPPED) + "\n"),
              std::string::npos)
        << other.err();
  }
  expectuntouched(t);
}

INSTANTIATE_TEST_SUITE_P(Stops, FastSignals,
                         ::testing::Values(Stop{"TermAtReceiver", SIGTERM, true},
                                           Stop{"HupAtReceiver", SIGHUP, true},
                                           Stop{"KillAtReceiver", SIGKILL, true},
                                           Stop{"TermAtSender", SIGTERM, false},
                                           Stop{"HupAtSender", SIGHUP, false}),
                         [](const auto& i) { return std::string(i.param.what); });

// Esc and Ctrl+C on the terminal of either side: the notice, a key, status 1;
// the other side stops by itself.
TEST(FastKeys, EscAndCtrlCStopBothSidesAndLeaveTheOldFile) {
  if (!Tmux::available()) GTEST_SKIP() << "needs tmux";
  for (bool atrecver : {true, false}) {
    for (const char* key : {"Escape", "C-c"}) {
      SCOPED_TRACE(std::string(atrecver ? "receiving side, " : "sending side, ") + key);
      Held h;
      Transfer& t = h.t;
      Tmux term("fastkeys");
      const std::string program = "IPXNET=" + t.net + " " + quote(LANFERRY_BINARY);
      const std::string args = atrecver ? " -r 5000" : " -s " + NAME + " 5000";
      term.start("bash -c " + quote("cd " + quote(atrecver ? t.rdir : t.sdir) + " && " + program + args +
                                    "; echo status=$?; sleep 120"),
                 80, 25);
      ASSERT_TRUE(term.shows(lf::HINT_TEXT));
      Child& other = atrecver ? t.s : t.r;
      other = atrecver ? start({lf::SENDSWITCH, NAME, "5000"}, t.net.c_str(), t.sdir)
                       : start({"-r", "5000"}, t.net.c_str(), t.rdir);
      ASSERT_TRUE(term.shows(lf::TCPDATA, 60)) << term.screen();
      // All the FIFO holds has gone: the panel counts its bytes exactly and
      // the packets as the dialogue would (400000 / 720 + 1).
      ASSERT_TRUE(term.shows("400000", 60)) << term.screen();
      EXPECT_NE(term.screen().find("556"), std::string::npos) << term.screen();
      term.keys(key);
      ASSERT_TRUE(term.shows(lf::INTERRUPTED_TEXT));
      // Told before the notice, the other side ends while the notice still
      // waits for its key.
      ASSERT_TRUE(finish({&other}, 5)) << "the other side did not stop";
      EXPECT_NE(term.screen().find(lf::INTERRUPTED_TEXT), std::string::npos) << term.screen();
      term.keys("x");
      EXPECT_TRUE(term.shows("status=1"));
      EXPECT_EQ(other.status(), 1);
      EXPECT_EQ(other.out(), named(atrecver ? lf::NOTTAKEN : lf::NOTRECEIVED, NAME));
      EXPECT_NE(other.err().find(std::string(atrecver ? lf::RECEIVINGSIDESTOPPED : lf::SENDINGSIDESTOPPED) + "\n"),
                std::string::npos)
          << other.err();
      expectuntouched(t);
    }
  }
}

// ---- The panel while the file goes over TCP ----

// The number after label on a screen, or -1.
long long field(const std::string& screen, const std::string& label) {
  size_t at = screen.find(label);
  if (at == std::string::npos) return -1;
  at += label.size();
  while (at < screen.size() && screen[at] == ' ') ++at;
  if (at >= screen.size() || !std::isdigit(static_cast<unsigned char>(screen[at]))) return -1;
  return std::stoll(screen.substr(at));
}

// Read mid-transfer, both panels move: the bytes and packets grow, the
// last message says where the data goes, the filename stands; with a file
// of known size both progress rows show the percentage and the time left,
// and both titles the percentage; from a pipe the titles count bytes. The
// sending side's connection is slowed to some MB/s.
TEST(FastPanel, BothPanelsMoveWhileTheStreamRuns) {
  if (!Tmux::available()) GTEST_SKIP() << "needs tmux";
  if (preloading(TCPFAULT_LIBRARY).empty()) GTEST_SKIP() << NOPRELOAD;
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "from a pipe" : "a file");
    Transfer t;
    const size_t size = 6'000'000;
    const std::string data = randombytes(size, 7);
    std::unique_ptr<FifoWriter> writer;
    if (pipe)
      writer = std::make_unique<FifoWriter>(t.sdir + "/" + NAME, data, false);
    else
      writefile(t.sdir + "/" + NAME, data);
    Tmux sterm("panels"), rterm("panelr");
    const std::string slow = "LD_PRELOAD=" + quote(preloading(TCPFAULT_LIBRARY)) + " LANFERRY_TCPFAULT_PACE=16384 ";
    const std::string net = "IPXNET=" + t.net + " ";
    rterm.start("bash -c " + quote("cd " + quote(t.rdir) + " && " + net + quote(LANFERRY_BINARY) +
                                   " -r 5000; echo status=$?; sleep 120"),
                80, 25);
    sterm.start("bash -c " + quote("cd " + quote(t.sdir) + " && " + slow + net + quote(LANFERRY_BINARY) +
                                   " -s " + NAME + " 5000; echo status=$?; sleep 120"),
                80, 25);
    ASSERT_TRUE(sterm.shows(lf::TCPDATA, 30)) << sterm.screen();
    ASSERT_TRUE(rterm.shows(lf::TCPDATA, 30)) << rterm.screen();
    sleepms(300);
    std::string s1 = sterm.screen(), r1 = rterm.screen();
    std::string stitle = sterm.value("#{pane_title}"), rtitle = rterm.value("#{pane_title}");
    // The rate counts whole seconds only: the second readings wait until
    // both clocks have passed one (the receiving side's starts with the
    // stream, a little after the sending side's).
    std::string s2, r2;
    for (int tries = 0; tries < 40; ++tries) {
      sleepms(tries == 0 ? 600 : 100);
      s2 = sterm.screen();
      r2 = rterm.screen();
      if (s2.find("Time:  00:00:00") == std::string::npos && r2.find("Time:  00:00:00") == std::string::npos)
        break;
    }
    for (const auto& [a, b] : {std::pair{s1, s2}, std::pair{r1, r2}}) {
      long long bytes1 = field(a, "Bytes:"), bytes2 = field(b, "Bytes:");
      EXPECT_GT(bytes1, 0) << a;
      EXPECT_GT(bytes2, bytes1) << b;
      EXPECT_LT(bytes2, static_cast<long long>(size)) << b;
      EXPECT_GT(field(b, "│Packets:"), field(a, "│Packets:")) << b;  // not "Bad Packets:"
      EXPECT_GT(field(b, "CPS:"), 0) << b;
      EXPECT_NE(b.find(lf::TCPDATA), std::string::npos) << b;
      EXPECT_NE(b.find(NAME), std::string::npos) << b;
      EXPECT_EQ(b.find("RETRY"), std::string::npos) << b;
      EXPECT_EQ(b.find("looking for"), std::string::npos) << b;
      if (pipe) {
        EXPECT_EQ(b.find("% "), std::string::npos) << b;
      } else {
        EXPECT_NE(b.find("%  0:0"), std::string::npos) << b;
        EXPECT_NE(b.find(" left"), std::string::npos) << b;
      }
    }
    for (const std::string& title : {stitle, rtitle}) {
      if (pipe)
        EXPECT_NE(title.find(" bytes of "), std::string::npos) << title;
      else
        EXPECT_NE(title.find("% of " + NAME), std::string::npos) << title;
    }
    EXPECT_TRUE(sterm.shows("status=0", 60)) << sterm.screen();
    EXPECT_TRUE(rterm.shows("status=0", 60)) << rterm.screen();
    EXPECT_EQ(readfile(t.rdir + "/" + NAME), data);
  }
}

// Where the terminal shows no panel, the line of progress on standard error
// moves while the stream runs: the percentage and the time left, rewritten
// in place.
TEST(FastPanel, TheLineWithoutAPanelMovesToo) {
  if (!Tmux::available()) GTEST_SKIP() << "needs tmux";
  if (preloading(TCPFAULT_LIBRARY).empty()) GTEST_SKIP() << NOPRELOAD;
  Transfer t;
  const std::string data = randombytes(6'000'000, 11);
  writefile(t.sdir + "/" + NAME, data);
  Tmux rterm("linel");
  rterm.start("bash -c " + quote("cd " + quote(t.rdir) + " && TERM=dumb IPXNET=" + t.net + " " +
                                 quote(LANFERRY_BINARY) + " -r 5000; echo status=$?; sleep 120"),
              80, 25);
  ASSERT_TRUE(rterm.shows("waiting for a sender")) << rterm.screen();
  t.s = start({lf::SENDSWITCH, NAME, "5000"}, t.net.c_str(), t.sdir, faults({"LANFERRY_TCPFAULT_PACE=16384"}));
  ASSERT_TRUE(rterm.shows("% of " + NAME + " received, 0:0", 30)) << rterm.screen();
  auto percent = [&] {
    std::string screen = rterm.screen();
    size_t at = screen.rfind("% of " + NAME + " received");
    size_t from = screen.rfind(' ', at);
    return at == std::string::npos || from == std::string::npos ? -1 : std::stoi(screen.substr(from + 1));
  };
  int first = percent();
  sleepms(800);
  int later = percent();
  EXPECT_GE(first, 0) << rterm.screen();
  EXPECT_GT(later, first) << rterm.screen();
  EXPECT_LT(later, 100) << rterm.screen();
  EXPECT_TRUE(rterm.shows("status=0", 60)) << rterm.screen();
  EXPECT_TRUE(t.finishboth());
  EXPECT_EQ(t.s.status(), 0) << t.s.err();
}

// ---- A receiving side that fails the file says why ----

// ---- several files over one connection ----

// a.txt, big.bin (slowed on the way: some seconds) and c.txt, sent at once;
// the run is read while big.bin goes.
struct ThreeFiles {
  Transfer t;
  const std::string big = randombytes(8'000'000, 41);
  ThreeFiles() {
    writefile(t.sdir + "/a.txt", "first\n");
    writefile(t.sdir + "/big.bin", big);
    writefile(t.sdir + "/c.txt", "last\n");
  }
  std::string command(bool sending) const {
    const std::string slow = "LD_PRELOAD=" + quote(preloading(TCPFAULT_LIBRARY)) + " LANFERRY_TCPFAULT_PACE=16384 ";
    return "bash -c " + quote("cd " + quote(sending ? t.sdir : t.rdir) + " && " + (sending ? slow : "") +
                              "IPXNET=" + t.net + " " + quote(LANFERRY_BINARY) +
                              (sending ? " -s a.txt big.bin c.txt 5000" : " -r 5000") + "; echo status=$?; sleep 120");
  }
};

// Both panels' rows show the whole run (the bar, the files done of the
// files); Esc on either side stops both, and each says what it knows of the
// files that did not arrive: the receiving side the files of the list that
// arrived and the one it began, the sending side every file it has no
// verdict for.
TEST(FastRun, BothRowsShowTheRunAndAStopSaysWhatDidNotArrive) {
  if (!Tmux::available()) GTEST_SKIP() << "needs tmux";
  if (preloading(TCPFAULT_LIBRARY).empty()) GTEST_SKIP() << NOPRELOAD;
  for (bool atrecver : {true, false}) {
    SCOPED_TRACE(atrecver ? "Esc on the receiving side" : "Esc on the sending side");
    ThreeFiles run;
    Tmux rterm("runr"), sterm("runs");
    rterm.start(run.command(false), 80, 25);
    ASSERT_TRUE(rterm.shows(lf::HINT_TEXT));
    sterm.start(run.command(true), 80, 25);
    for (Tmux* term : {&sterm, &rterm}) {
      ASSERT_TRUE(term->shows("% 1/3 files", 30)) << term->screen();
      EXPECT_NE(term->screen().find(" left"), std::string::npos) << term->screen();
      EXPECT_NE(term->screen().find("big.bin"), std::string::npos) << term->screen();
    }
    Tmux& stopped = atrecver ? rterm : sterm;
    Tmux& other = atrecver ? sterm : rterm;
    stopped.keys("Escape");
    ASSERT_TRUE(stopped.shows(lf::INTERRUPTED_TEXT));
    stopped.keys("x");
    ASSERT_TRUE(stopped.shows("status=1")) << stopped.screen();
    ASSERT_TRUE(other.shows("status=1")) << other.screen();
    const std::string r = rterm.screen(), s = sterm.screen();
    EXPECT_NE(r.find("lanferry: did not arrive: big.bin\n"), std::string::npos) << r;
    EXPECT_NE(r.find("1 of 3 files arrived."), std::string::npos) << r;
    EXPECT_EQ(r.find("did not arrive: a.txt"), std::string::npos) << r;
    for (const char* name : {"a.txt", "big.bin", "c.txt"})
      EXPECT_NE(s.find(std::string("lanferry: did not arrive: ") + name + "\n"), std::string::npos) << s;
    EXPECT_EQ(readfile(run.t.rdir + "/a.txt"), "first\n");
    EXPECT_EQ(entries(run.t.rdir), std::vector<std::string>{"a.txt"});
  }
}

// A sending side gone midway: the receiving side counts the files of the
// whole list, names the one it began, and keeps the one that arrived.
TEST(FastRun, ABrokenRunCountsEveryFileOfTheList) {
  if (preloading(TCPFAULT_LIBRARY).empty()) GTEST_SKIP() << NOPRELOAD;
  ThreeFiles run;
  Transfer& t = run.t;
  t.r = start({"-r", "5000"}, t.net.c_str(), t.rdir);
  t.s = start({lf::SENDSWITCH, "a.txt", "big.bin", "c.txt", "5000"}, t.net.c_str(), t.sdir,
              faults({"LANFERRY_TCPFAULT_PACE=16384"}));
  ASSERT_TRUE(waitfor({&t.r, &t.s}, [&] { return underway(t.r, t.rdir, 1'000'000); }, 60)) << "big.bin did not begin";
  t.s.signal(SIGKILL);
  ASSERT_TRUE(t.finishboth()) << "a side did not end";
  EXPECT_EQ(t.r.status(), 1);
  char message[100];
  std::snprintf(message, sizeof message, lf::NOTALLARRIVED, 1, 3);
  EXPECT_EQ(t.r.out(), message);
  EXPECT_NE(t.r.err().find("lanferry: did not arrive: big.bin\n"), std::string::npos) << t.r.err();
  EXPECT_EQ(entries(t.rdir), std::vector<std::string>{"a.txt"});
}

// The first file lies so deep in its directory that its path is longer
// than the announcement holds, its own name too: the run goes over whole.
TEST(FastRun, AFirstFileDeepInADirectoryGoesOver) {
  Transfer t;
  const std::string deep = "top/" + std::string(100, 'd');
  const std::string name = std::string(250, 'n');
  fs::create_directories(t.sdir + "/" + deep);
  writefile(t.sdir + "/" + deep + "/" + name, "deep\n");
  writefile(t.sdir + "/top/z.txt", "beside\n");
  t.startboth("top");
  ASSERT_TRUE(t.finishboth()) << "a side did not end";
  EXPECT_EQ(t.s.status(), 0) << t.s.err();
  EXPECT_EQ(t.r.status(), 0) << t.r.err();
  EXPECT_EQ(readfile(t.rdir + "/" + deep + "/" + name), "deep\n");
  EXPECT_EQ(readfile(t.rdir + "/top/z.txt"), "beside\n");
  EXPECT_EQ(entries(t.rdir), std::vector<std::string>{"top"});
}

// The receiving side cannot write the file (a file size limit makes its
// writes fail): it says why in its own words, and the sending side, told,
// ends at once with those words, over TCP and in the dialogue.
TEST(FastRefusal, TheSendingSideSaysWhyInTheReceivingSidesWords) {
  for (bool ipxonly : {false, true}) {
    SCOPED_TRACE(ipxonly ? "the dialogue" : "over TCP");
    Transfer t;
    writefile(t.sdir + "/" + NAME, randombytes(200000, 3));
    const std::string net = ipxonly ? t.net + ",ipxonly" : t.net;
    ASSERT_TRUE(t.r.start({"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" -r 5000", LANFERRY_BINARY},
                          {"IPXNET=" + net}, t.rdir));
    sleepms(100);
    t.s = start({lf::SENDSWITCH, NAME, "5000"}, net.c_str(), t.sdir);
    ASSERT_TRUE(waitfor({&t.r, &t.s}, [&] { return t.s.done(); }, 20)) << "the sending side was not told";
    ASSERT_TRUE(t.finishboth());
    EXPECT_EQ(t.r.status(), 1);
    EXPECT_EQ(t.r.out(), named(lf::WRITEERROR, NAME));
    EXPECT_EQ(t.s.status(), 1);
    EXPECT_EQ(t.s.out(), named(lf::NOTTAKEN, NAME));
    EXPECT_NE(t.s.err().find(std::string(lf::RECEIVINGSIDESTOPPED) + ": error writing " + NAME + ": " +
                             std::strerror(EFBIG) + "\n"),
              std::string::npos)
        << t.s.err();
    EXPECT_EQ(entries(t.rdir), std::vector<std::string>{});
  }
}

}  // namespace
