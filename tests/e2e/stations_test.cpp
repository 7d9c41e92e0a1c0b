// Other stations on the socket, with real processes: two transfers sharing
// one socket, one sending side with two receiving sides, two sending sides
// with the same name and one receiving side (udp on loopback); a lone pair
// beside a stale station that replays old receiving-side messages before
// discovery, and beside a node that confirms an end nearby (udp); and on the
// simulated segment, which does not check source nodes, a station that sends
// "IPXEOF" as the sending side while chunks still move.
//
// The dialogue's rule is tried with both sides keeping to IPX; the shared
// socket's table also runs once a case with the file over TCP between two of
// our builds, where the rule rests while the file moves.
//
// The rule every run must keep: a side that exits 0 holds (or sent) exactly
// the file its partner has; a side that notices another station exits 1 with
// the shared-socket message, and a receiving side then leaves the old file of
// the name as it was and no temporary file. A side whose partner stopped may
// go on waiting: the test stops it once the others are done.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../ipxdrv/testnet.h"
#include "dialogue/messages.h"
#include "harness.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "simseg/simseg.h"
#include "transport/channel.h"
#include "support/staggered.h"

using namespace lftest;
namespace lf = lanferry;
namespace ipxdrv = lanferry::ipxdrv;

namespace {

constexpr uint16_t SOCKET = 5000;
const std::string SOCKETARG = std::to_string(SOCKET);
const std::string NAME = "data.bin";
const std::string OLD = "the old file of the name";
// A few dozen chunks, so that two transfers' chunk loops overlap.
constexpr size_t SIZE = 40 * lf::CHUNKLEN + 123;

using Node = std::array<unsigned char, 6>;

std::string sharedsocket() {
  char text[200];
  std::snprintf(text, sizeof text, lf::SHAREDSOCKET, static_cast<unsigned>(SOCKET));
  return text;
}

// ---- A station of the test's own ----

// The network's backend with packets made by hand: it says anything, on the
// simulated segment as any node, and hears everything on the socket.
class Station {
 public:
  explicit Station(const std::string& net) {
    lf::simseg::offer(lf::MAGIC);
    ipxdrv::Setting setting;
    std::string why;
    if (!ipxdrv::parsesetting(net.c_str(), setting, why)) std::_Exit(90);
    wire = ipxdrv::openbackend(setting, why);
    if (!wire) std::_Exit(91);
    wire->node(us.data());
  }
  void say(const std::string& message) { say(message, us); }
  void say(const std::string& message, const Node& as) {
    auto p = lanferry::testnet::wirepacket(SOCKET, message, as.data());
    wire->transmit(p.data(), p.size());
  }
  // The next framed message on the socket from another node, within ms.
  bool hear(int ms, Node& from, std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    unsigned char p[ipxdrv::MAXPACKET];
    for (;;) {
      size_t n;
      while ((n = wire->receive(p, sizeof p)) > 0) {
        size_t at, len;
        std::memcpy(from.data(), p + ipxdrv::SRCNODEAT, 6);
        if (from == us || !lf::simseg::framedmessage(p, n, lf::MAGIC, at, len)) continue;
        if (lf::getsocketfield(reinterpret_cast<const uint16_t*>(p + ipxdrv::DESTSOCKETAT)) != SOCKET) continue;
        text.assign(reinterpret_cast<const char*>(p + at), strnlen(reinterpret_cast<const char*>(p + at), len));
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd f{wire->fd(), POLLIN, 0};
      poll(&f, 1, static_cast<int>(left.count()));
    }
  }

 private:
  std::unique_ptr<ipxdrv::Backend> wire;
  Node us{};
};

// A forked station that sends messages in turn, one every everyms, for forms.
Child replay(const std::string& net, const std::vector<std::string>& messages, int everyms, int forms) {
  Child c;
  c.fork([=] {
    Station st(net);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(forms);
    for (size_t k = 0; std::chrono::steady_clock::now() < until; ++k) {
      st.say(messages[k % messages.size()]);
      sleepms(everyms);
    }
    return 0;
  });
  return c;
}

// ---- Sides and what they must have done ----

Child startside(bool sending, const std::string& net, const std::string& dir) {
  return sending ? start({lf::SENDSWITCH, NAME, SOCKETARG}, net.c_str(), dir)
                 : start({"-r", SOCKETARG}, net.c_str(), dir);
}

struct Side {
  bool sending;
  int atms;       // start, after the first
  std::string data;  // sending: the file sent
  std::string dir;
  Child c;
  bool stopped = false;  // by the test, still running when the others were done
};

// Starts every side at its time, waits until all have ended or none has for
// a while (a side whose partner stopped waits for ever), stops the rest.
void runall(std::vector<Side>& sides, const std::string& net) {
  // Quiet: 5 s without an end, more than two of the receiving side's end
  // waits and the longest discovery of these starts.
  runstaggered(sides, [](const Side& s) { return s.atms; },
               [&](const Side& s) { return startside(s.sending, net, s.dir); }, 5000, 60000);
}

// What a run came to, one word per side, for the report of a failure and
// for the tables' statistics.
std::string outcome(const std::vector<Side>& sides) {
  std::string o;
  for (const Side& s : sides) {
    o += s.sending ? "S:" : "R:";
    o += s.stopped ? "waited" : s.c.status() == 0 ? "complete" : s.c.out() == sharedsocket() ? "another" : "other";
    o += " ";
  }
  return o;
}

void expectsafe(const std::vector<Side>& sides) {
  const std::string why = outcome(sides);
  SCOPED_TRACE(why);
  for (const Side& s : sides) {
    SCOPED_TRACE((s.sending ? "sending side in " : "receiving side in ") + s.dir + ": " + s.c.err());
    if (s.stopped) {
      EXPECT_EQ(s.c.status(), 1);
      EXPECT_EQ(s.c.out(), "");
    } else if (s.c.status() == 0) {
      EXPECT_EQ(s.c.out(), lf::COMPLETE);
    } else {
      EXPECT_EQ(s.c.status(), 1);
      EXPECT_EQ(s.c.out(), sharedsocket());
      // Which node said what, or that the partner stopped for another station.
      const bool said = s.c.err().find("lanferry: node ") != std::string::npos ||
                        s.c.err().find("lanferry: the other side heard another station on socket ") !=
                            std::string::npos;
      EXPECT_TRUE(said) << "why, on standard error";
    }
    if (s.sending) {
      if (s.c.status() != 0 || s.stopped) continue;
      // Some receiving side holds exactly this file under its name.
      bool held = false;
      for (const Side& r : sides)
        if (!r.sending && readfile(r.dir + "/" + NAME) == s.data) held = true;
      EXPECT_TRUE(held) << "a sending side reported complete a file no receiving side holds";
      continue;
    }
    EXPECT_EQ(entries(s.dir), std::vector<std::string>{NAME}) << "no temporary file is left";
    const std::string got = readfile(s.dir + "/" + NAME);
    if (s.c.status() == 0 && !s.stopped) {
      bool exact = false;
      for (const Side& from : sides)
        if (from.sending && got == from.data) exact = true;
      EXPECT_TRUE(exact) << "a receiving side reported complete a file no sending side sent ("
                         << got.size() << " bytes)";
    } else {
      EXPECT_EQ(got, OLD) << "the old file is left as it was";
    }
  }
}

// ---- The tables ----

struct Start {
  bool sending;
  int atms;
};

struct Shared {
  std::string name;
  std::vector<Start> starts;
  int run = 0;
  bool tcp = false;  // the file may go over TCP (else both keep to IPX)
};
void PrintTo(const Shared& s, std::ostream* os) { *os << s.name; }

class SharedSocket : public ::testing::TestWithParam<Shared> {};

// Every sending side sends a file of its own (the same name, other bytes);
// every receiving side has an old file of that name.
TEST_P(SharedSocket, NoSideReportsAWrongFileComplete) {
  const Shared& c = GetParam();
  TempDir dir;
  std::vector<Side> sides;
  for (size_t i = 0; i < c.starts.size(); ++i) {
    Side s;
    s.sending = c.starts[i].sending;
    s.atms = c.starts[i].atms;
    s.dir = dir.sub("side" + std::to_string(i));
    if (s.sending) {
      s.data = randombytes(SIZE, static_cast<unsigned>(1000 * c.run + i + 1));
      writefile(s.dir + "/" + NAME, s.data);
    } else {
      writefile(s.dir + "/" + NAME, OLD);
    }
    sides.push_back(std::move(s));
  }
  runall(sides, loopback(freeport()) + (c.tcp ? "" : ",ipxonly"));
  expectsafe(sides);
  std::printf("OUTCOME %s %s\n", c.name.c_str(), outcome(sides).c_str());
}

constexpr bool S = true, R = false;
constexpr int RUNS = 3;

std::vector<Shared> table() {
  const std::vector<Shared> cases = {
      // Two pairs started together, in several orders and gaps.
      {"TwoPairsTogether", {{S, 0}, {R, 0}, {S, 0}, {R, 0}}},
      {"TwoPairsReceiversFirst", {{R, 0}, {S, 100}, {R, 200}, {S, 300}}},
      {"TwoPairsSendersFirst", {{S, 0}, {S, 100}, {R, 200}, {R, 300}}},
      {"TwoPairsReceiversThenSenders", {{R, 0}, {R, 300}, {S, 600}, {S, 900}}},
      {"TwoPairsMixed", {{S, 0}, {R, 150}, {R, 400}, {S, 1100}}},
      // A second pair while the first discovers, and once it is done.
      {"SecondPairDuringDiscovery", {{S, 0}, {R, 50}, {S, 700}, {R, 750}}},
      {"SecondPairAfterTheFirst", {{S, 0}, {R, 50}, {S, 1500}, {R, 1550}}},
      // One sending side, two receiving sides.
      {"OneSenderTwoReceiversTogether", {{S, 0}, {R, 0}, {R, 0}}},
      {"OneSenderTwoReceiversFirst", {{R, 0}, {R, 100}, {S, 300}}},
      {"OneSenderFirstTwoReceivers", {{S, 0}, {R, 300}, {R, 600}}},
      {"OneSenderTwoReceiversApart", {{R, 0}, {S, 300}, {R, 1300}}},
      // Two sending sides with the same name, one receiving side.
      {"TwoSendersTogether", {{S, 0}, {S, 0}, {R, 0}}},
      {"TwoSendersReceiverFirst", {{R, 0}, {S, 100}, {S, 300}}},
      {"TwoSendersFirst", {{S, 0}, {S, 300}, {R, 600}}},
      {"TwoSendersApart", {{S, 0}, {R, 300}, {S, 1300}}},
  };
  std::vector<Shared> v;
  for (const Shared& c : cases) {
    for (int run = 1; run <= RUNS; ++run) {
      Shared r = c;
      r.run = run;
      r.name = c.name + "_Run" + std::to_string(run);
      v.push_back(r);
    }
    Shared r = c;
    r.run = RUNS + 1;
    r.tcp = true;
    r.name = c.name + "_OverTcp";
    v.push_back(r);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Tables, SharedSocket, ::testing::ValuesIn(table()),
                         [](const auto& p) { return p.param.name; });

// ---- A lone pair beside stations that are not in a transfer ----

struct Beside {
  const char* name;
  std::vector<std::string> messages;  // what the other station sends in turn
  int fromms, forms;  // when it starts (before the first side: < 0, else with it) and for how long
  bool recverfirst;   // the other side starts 500 ms later, the receiving side 200 ms
};
void PrintTo(const Beside& b, std::ostream* os) { *os << b.name; }

class LonePair : public ::testing::TestWithParam<Beside> {};

// The pair completes, the file exact: what another station said before
// discovery, and a nearby pair's end in the first seconds after it, count
// for nothing.
TEST_P(LonePair, Completes) {
  const Beside& b = GetParam();
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string data = randombytes(SIZE, 77);
  writefile(sdir + "/" + NAME, data);
  std::string net = loopback(freeport());
  const std::string sidenet = net + ",ipxonly";
  auto side = [&](bool sending) { return startside(sending, sidenet, sending ? sdir : rdir); };
  Child other, r, s;
  if (b.fromms < 0) {
    other = replay(net, b.messages, 20, b.forms);
    sleepms(-b.fromms);
  }
  (b.recverfirst ? r : s) = side(!b.recverfirst);
  if (b.fromms == 0) other = replay(net, b.messages, 100, b.forms);
  sleepms(b.recverfirst ? 500 : 200);
  (b.recverfirst ? s : r) = side(b.recverfirst);
  ASSERT_TRUE(finish({&r, &s}, 60)) << "a side did not end";
  other.wait(10000);
  expectcomplete(r, s, rdir, NAME, data);
}

const std::vector<std::string> STALE = {lf::STROK, lf::STRRECV, lf::STRERROR, lf::EOFOK, lf::STRREADY,
                                        std::string(lf::ANNOUNCE) + NAME, ""};

INSTANTIATE_TEST_SUITE_P(
    Stations, LonePair,
    ::testing::Values(
        // A stale receiving side replays its old messages until just before
        // the pair's discovery can end: the receiving side's ends on the
        // sending side's first broadcast, the sending side's on the
        // receiving side's first packet that makes it known (between two of
        // our builds, at the receiving side's start).
        Beside{"StaleStationReceiverFirst", STALE, -300, 700, true},
        Beside{"StaleStationSenderFirst", STALE, -300, 450, false},
        // A node that confirms an end nearby for two seconds from the start.
        Beside{"EndConfirmedNearbyReceiverFirst", {lf::EOFOK}, 0, 2000, true},
        Beside{"EndConfirmedNearbySenderFirst", {lf::EOFOK}, 0, 2000, false},
        Beside{"EndRepeatedNearby", {lf::EOFMSG, lf::EOFOK}, 0, 2000, false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- A false end ----

// On the simulated segment a station sends "IPXEOF" as the sending side's
// node once a few chunks have moved, until the receiving side confirms it,
// and then counts the receiving side's "IPXEOFOK" (printed at its end).
Child forger(const std::string& net) {
  Child c;
  c.fork([=] {
    Station st(net);
    Node from{}, sender{}, recver{};
    bool knowsender = false, knowrecver = false;
    std::string text;
    int chunks = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (chunks < 5 || !knowrecver) {
      if (std::chrono::steady_clock::now() > deadline) return 2;
      if (!st.hear(100, from, text)) continue;
      if (text.find(' ') != std::string::npos && text.find('{') != std::string::npos) {
        sender = from;
        knowsender = true;
        ++chunks;
      } else if (text == lf::STRRECV) {
        recver = from;
        knowrecver = true;
      }
    }
    if (!knowsender) return 2;
    int eofok = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (eofok == 0 && std::chrono::steady_clock::now() < deadline) {
      st.say(lf::EOFMSG, sender);
      if (st.hear(20, from, text) && from == recver && text == lf::EOFOK) ++eofok;
    }
    // Whatever the receiving side sends from now on, for a few seconds.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < deadline)
      if (st.hear(100, from, text) && from == recver && text == lf::EOFOK) ++eofok;
    std::printf("%d\n", eofok);
    std::fflush(stdout);
    return 0;
  });
  return c;
}

TEST(FalseEnd, TheReceivingSideStopsAtOnceAndNamesTheFile) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r"), seg = dir.path + "/seg";
  // Long enough, and slowed enough, that chunks still move when the false
  // end comes.
  std::string data = randombytes(200 * lf::CHUNKLEN + 9, 5);
  writefile(sdir + "/" + NAME, data);
  writefile(rdir + "/" + NAME, OLD);
  std::string net = "sim:" + seg;
  Child r = startside(false, net + ",ipxonly", rdir);
  Child s = startside(true, net + ":delay=1,ipxonly", sdir);
  Child f = forger(net);
  EXPECT_TRUE(waitfor({&r, &s, &f}, [&] { return r.done(); }, 40)) << "the receiving side did not stop";
  EXPECT_EQ(f.wait(20000), 0) << "the false end was never confirmed";
  // The sending side never saw its end; the receiving side, stopping, tells
  // it (both are ours), and it ends too with the receiving side's words.
  EXPECT_EQ(s.wait(10000), 1);
  EXPECT_EQ(s.out(), named(lf::NOTTAKEN, NAME));
  EXPECT_NE(s.err().find(std::string(lf::RECEIVINGSIDESTOPPED) + ": the sending side went on after the end"),
            std::string::npos)
      << s.err();
  r.wait(1000);
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.out(), named(lf::WENTONAFTEREND, NAME));
  EXPECT_NE(r.err().find("lanferry: the sending side sent \""), std::string::npos) << r.err();
  // It confirmed the false end a handful of times, never spinning.
  int eofok = std::atoi(f.out().c_str());
  EXPECT_GE(eofok, 1);
  EXPECT_LE(eofok, 5);
  // The file was put in place before the first confirmation, as at every
  // end: a part of the file, named as possibly incomplete.
  EXPECT_EQ(entries(rdir), std::vector<std::string>{NAME});
  std::string got = readfile(rdir + "/" + NAME);
  EXPECT_LT(got.size(), data.size());
  EXPECT_EQ(got, data.substr(0, got.size()));
}

}  // namespace
