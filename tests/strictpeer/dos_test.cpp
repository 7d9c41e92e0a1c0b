// Our program against a DOS PC: the strict peer in its DOS mode, whose driver
// fills every armed block in the background while the program is busy and
// whose channel serves the lowest-numbered complete block, over udp on
// loopback.
//
// - Stalls: our sending side against its receiving side, and our receiving
//   side against its sending side, with the peer busy for 20, 50, 80 and
//   200 ms after each verdict, before each send, or at random waits (three
//   seeds), in both start orders, with a file of 20 chunks. Every run ends
//   with status 0 on both sides and the exact file, and a strict receiving
//   side accepts no chunk twice.
// - A batch: its sending side sends two files in a row from one node, with
//   0.2 s and 1 s between them, while our receiving side runs twice, one run
//   after the other as a shell loop runs it: both files exact, both runs
//   status 0.
// - Stations left behind: a DOS pair whose one side vanishes leaves the other
//   repeating its message for ever (a receiving side whose sending side died
//   in the middle of a chunk or after it, a sending side stuck at the end
//   repeating "IPXEOF"); a new pair of ours on other nodes and the same
//   socket then completes with status 0 and the exact file, on udp and, with
//   a transfer that runs longer than the grace for a nearby end, on the
//   simulated segment.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "display/progress.h"
#include "peer.h"
#include "support/tmux.h"

namespace lf = lanferry;
namespace st = lanferry::strict;
using namespace lftest;
using lanferry::testsupport::quote;
using lanferry::testsupport::Tmux;

namespace {

const std::string SOCKETARG = std::to_string(STRICTSOCKET);
constexpr size_t TWENTYCHUNKS = 20 * lf::CHUNKLEN + 5;

// ---- Stalls ----

struct Stalled {
  std::string name;
  Pairing p;
};
void PrintTo(const Stalled& c, std::ostream* os) { *os << c.name; }

// Long enough for 20 chunks with the peer busy ms at each of the few sends
// and waits a chunk costs, a handful of one-second repeats, and discovery.
int stallbound(int ms) { return 40 + 25 * ms / 100; }

std::vector<Stalled> stalls() {
  const char* kinds[] = {st::STALLVERDICT, st::STALLSEND, st::STALLRANDOM};
  std::vector<Stalled> v;
  for (bool ourssend : {true, false})
    for (const char* kind : kinds)
      for (int ms : {20, 50, 80, 200})
        for (bool senderfirst : {true, false})
          for (int seed = 1; seed <= (std::string(kind) == st::STALLRANDOM ? 3 : 1); ++seed) {
            Stalled c;
            c.p.sender = ourssend ? Side::ours : Side::strict;
            c.p.recver = ourssend ? Side::strict : Side::ours;
            c.p.senderfirst = senderfirst;
            c.p.size = TWENTYCHUNKS;
            c.p.dos = true;
            c.p.lowest = true;
            c.p.peeropts = {st::OPTSTALL, std::string(kind) + ":" + std::to_string(ms), st::OPTSEED,
                            std::to_string(seed * 7 + ms)};
            c.p.bounds = stallbound(ms);
            c.name = std::string(ourssend ? "OursToDos_" : "DosToOurs_") + kind + std::to_string(ms) +
                     (senderfirst ? "_SenderFirst" : "_ReceiverFirst");
            if (std::string(kind) == st::STALLRANDOM) c.name += "_Seed" + std::to_string(seed);
            v.push_back(c);
          }
  return v;
}

class DosStalls : public ::testing::TestWithParam<Stalled> {};

TEST_P(DosStalls, BothCompleteTheFileExact) { runpair(GetParam().p); }

INSTANTIATE_TEST_SUITE_P(Dos, DosStalls, ::testing::ValuesIn(stalls()),
                         [](const auto& p) { return p.param.name; });

// ---- A batch from one node ----

struct Batch {
  const char* name;
  int gapms;
  bool senderfirst;
};
void PrintTo(const Batch& b, std::ostream* os) { *os << b.name; }

class DosBatch : public ::testing::TestWithParam<Batch> {};

// The peer sends one.bin and two.bin; our receiving side is started again
// the moment its first run ends, whatever that run's status.
TEST_P(DosBatch, BothFilesArriveAndBothRunsComplete) {
  const Batch& b = GetParam();
  TempDir dir;
  const std::string sdir = dir.sub("s"), rdir = dir.sub("r"), trace = dir.path + "/sender.trace";
  const std::string one = randombytes(TWENTYCHUNKS, 11), two = randombytes(7 * lf::CHUNKLEN + 300, 12);
  writefile(sdir + "/one.bin", one);
  writefile(sdir + "/two.bin", two);
  const std::string net = loopback(freeport());
  constexpr int BOUND = 60;

  auto peer = [&] {
    return startpeer({st::OPTDOS, st::OPTDEADLINE, std::to_string(BOUND + 10), st::OPTTRACE, trace, st::OPTNEXT,
                      "two.bin", st::OPTGAP, std::to_string(b.gapms), lf::SENDSWITCH, "one.bin", SOCKETARG},
                     net, sdir);
  };
  auto ours = [&] { return start({"-r", SOCKETARG}, net.c_str(), rdir); };
  Child s, r1, r2;
  if (b.senderfirst) {
    s = peer();
    sleepms(300);
    r1 = ours();
  } else {
    r1 = ours();
    sleepms(300);
    s = peer();
  }
  const bool firstended = waitfor({&s, &r1}, [&] { return r1.done(); }, BOUND);
  if (firstended) r2 = ours();
  const bool ended = firstended && finish({&s, &r2}, BOUND);
  if (!firstended) finish({&s, &r1}, 0);
  SCOPED_TRACE("the DOS sender's trace ends:\n" + tracetail(trace, 16));
  EXPECT_TRUE(ended) << "a side was still running after " << BOUND << " s";
  EXPECT_EQ(r1.status(), 0) << r1.out() << r1.err();
  EXPECT_EQ(r1.out(), lf::COMPLETE);
  EXPECT_EQ(r2.status(), 0) << r2.out() << r2.err();
  EXPECT_EQ(r2.out(), lf::COMPLETE);
  EXPECT_EQ(s.status(), 0) << s.err();
  EXPECT_EQ(s.out(), std::string(lf::COMPLETE) + lf::COMPLETE);
  EXPECT_TRUE(readfile(rdir + "/one.bin") == one) << "the first file differs";
  EXPECT_TRUE(readfile(rdir + "/two.bin") == two) << "the second file differs";
  EXPECT_EQ(entries(rdir), (std::vector<std::string>{"one.bin", "two.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Dos, DosBatch,
                         ::testing::Values(Batch{"Gap200_SenderFirst", 200, true},
                                           Batch{"Gap200_ReceiverFirst", 200, false},
                                           Batch{"Gap1000_SenderFirst", 1000, true},
                                           Batch{"Gap1000_ReceiverFirst", 1000, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Stations left behind ----

struct Behind {
  std::string name;
  bool senderdies;     // else the receiving side vanishes and the sender is left
  std::string where;   // the vanishing side's --vanish
  bool sim;            // the simulated segment with a slow link, else udp
  bool recverfirst;    // of the new pair
};
void PrintTo(const Behind& b, std::ostream* os) { *os << b.name; }

class LeftBehind : public ::testing::TestWithParam<Behind> {};

// On the simulated segment every packet of the new pair is held a few
// milliseconds, so that its transfer runs well past five seconds.
constexpr char SLOWLINK[] = "delay=3";
constexpr size_t SLOWSIZE = 500 * lf::CHUNKLEN + 77;

TEST_P(LeftBehind, ANewPairCompletes) {
  const Behind& b = GetParam();
  TempDir dir;
  const std::string old = dir.sub("old"), oldr = dir.sub("oldr"), sdir = dir.sub("s"), rdir = dir.sub("r");
  const std::string net = b.sim ? "sim:" + dir.path + "/seg" : loopback(freeport());
  const std::string ournet = b.sim ? net + ":" + SLOWLINK : net;
  writefile(old + "/old.bin", randombytes(5 * lf::CHUNKLEN + 1, 21));
  const std::string data = randombytes(b.sim ? SLOWSIZE : TWENTYCHUNKS, 22);
  writefile(sdir + "/data.bin", data);
  const std::string vtrace = dir.path + "/vanishing.trace", ltrace = dir.path + "/leftbehind.trace";
  constexpr int BOUND = 90;

  // The old DOS pair: one side vanishes where the case says.
  auto oldside = [&](bool sending) {
    const bool vanishes = sending == b.senderdies;
    std::vector<std::string> args = {st::OPTDOS, st::OPTDEADLINE, std::to_string(BOUND + 30), st::OPTTRACE,
                                     vanishes ? vtrace : ltrace};
    if (vanishes) args.insert(args.end(), {st::OPTVANISH, b.where});
    if (sending) args.insert(args.end(), {lf::SENDSWITCH, "old.bin", SOCKETARG});
    else args.insert(args.end(), {"-r", SOCKETARG});
    return startpeer(args, net, sending ? old : oldr);
  };
  Child oldrecver = oldside(false);
  sleepms(300);
  Child oldsender = oldside(true);
  Child& vanishing = b.senderdies ? oldsender : oldrecver;
  Child& behind = b.senderdies ? oldrecver : oldsender;
  ASSERT_TRUE(waitfor({&oldsender, &oldrecver}, [&] { return vanishing.done(); }, 30))
      << "the old pair's side never vanished; its trace ends:\n" << tracetail(vtrace, 12);
  ASSERT_EQ(vanishing.status(), 0);
  // Left behind, the other side repeats its message once a second.
  sleepms(1500);
  ASSERT_TRUE(behind.running()) << "the station left behind ended: " << behind.err();

  Child s, r;
  if (b.recverfirst) {
    r = start({"-r", SOCKETARG}, ournet.c_str(), rdir);
    sleepms(300);
    s = start({lf::SENDSWITCH, "data.bin", SOCKETARG}, ournet.c_str(), sdir);
  } else {
    s = start({lf::SENDSWITCH, "data.bin", SOCKETARG}, ournet.c_str(), sdir);
    sleepms(300);
    r = start({"-r", SOCKETARG}, ournet.c_str(), rdir);
  }
  const bool ended = finish({&r, &s}, BOUND);
  const bool stillthere = behind.running();
  behind.signal(SIGTERM);
  behind.wait(5000);
  SCOPED_TRACE("the station left behind, its trace ends:\n" + tracetail(ltrace, 8));
  EXPECT_TRUE(ended) << "the new pair was still running after " << BOUND << " s";
  EXPECT_TRUE(stillthere) << "the station left behind stopped repeating before the new pair was done";
  expectcomplete(r, s, rdir, "data.bin", data);
}

std::vector<Behind> behind() {
  struct Station {
    const char* name;
    bool senderdies;
    const char* where;
  };
  // The sending side vanishes as it starts the offer of chunk 3 (the
  // receiving side repeats "IPXSTROK" in R9), or as it starts waiting for
  // the verdict on chunk 2 (the receiving side repeats "IPXSTRRECV" in R7);
  // the receiving side vanishes as it reaches the end (the sending side
  // repeats "IPXEOF" in S8).
  const Station stations[] = {{"ReceiverInR9", true, "S6:3"},
                              {"ReceiverInR7", true, "S7:2"},
                              {"SenderInS8", false, "R10"}};
  std::vector<Behind> v;
  for (const Station& s : stations)
    for (bool sim : {false, true})
      for (bool recverfirst : {true, false})
        v.push_back({std::string(s.name) + (sim ? "_SlowSim" : "_Udp") +
                         (recverfirst ? "_ReceiverFirst" : "_SenderFirst"),
                     s.senderdies, s.where, sim, recverfirst});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Dos, LeftBehind, ::testing::ValuesIn(behind()),
                         [](const auto& p) { return p.param.name; });

// ---- What our sending side tells of a DOS PC ----

// Our sending side on a terminal of its own (the panel), in dir.
void onterminal(Tmux& t, const std::string& dir, const std::string& net, const std::string& args) {
  const std::string line = "cd " + quote(dir) + " && TERM=tmux-256color IPXNET=" + net + " " +
                           quote(LANFERRY_BINARY) + " " + args + "; echo status=$?; sleep 60";
  t.start("bash -c " + quote(line), 80, 25);
}

// A DOS PC that cannot create the file (here: a directory of the name)
// leaves our sending side asking in its ready handshake; the progress row
// says why (in two halves), where it would say that the peer is silent.
TEST(DosReceiver, NotTakingTheFileIsSaid) {
  if (!Tmux::available()) GTEST_SKIP() << "needs tmux";
  TempDir dir;
  const std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  writefile(sdir + "/data.bin", randombytes(3000, 5));
  fs::create_directory(rdir + "/data.bin");
  const std::string net = loopback(freeport());
  Child r = startpeer({st::OPTDOS, st::OPTDEADLINE, "30", "-r", SOCKETARG}, net, rdir);
  sleepms(300);
  Tmux t("notready");
  onterminal(t, sdir, net, "-s data.bin " + SOCKETARG);
  const std::string text = lf::NOTREADY_ROW;
  const size_t cut = text.find(": ") + 1;
  EXPECT_TRUE(t.shows(text.substr(0, cut), 15)) << t.screen();
  EXPECT_TRUE(t.shows(text.substr(cut + 1), 5)) << t.screen();
  EXPECT_TRUE(t.shows(lf::HINT_TEXT, 1)) << "the sending side gave up: " << t.screen();
  t.keys("Escape");
  EXPECT_TRUE(t.shows(lf::INTERRUPTED_TEXT, 5)) << t.screen();
  t.keys("x");
  EXPECT_TRUE(t.shows("status=1", 10)) << t.screen();
  finish({&r}, 5);
  EXPECT_EQ(r.status(), 1);
}

// A name that is no DOS name: what a DOS PC stores it as is said before the
// network opens, and on the progress row once the peer is not ours; the
// file arrives under the name as announced.
TEST(DosReceiver, TheDosNameIsSaid) {
  TempDir dir;
  const std::string sdir = dir.sub("s"), rdir = dir.sub("r"), name = "longfilename.text";
  const std::string data = randombytes(TWENTYCHUNKS, 6);
  writefile(sdir + "/" + name, data);
  const std::string net = loopback(freeport());
  Child r = startpeer({st::OPTDOS, st::OPTDEADLINE, "40", "-r", SOCKETARG}, net, rdir);
  sleepms(300);
  Child s = start({lf::SENDSWITCH, name, SOCKETARG}, net.c_str(), sdir);
  EXPECT_TRUE(finish({&s, &r}, 30));
  const std::string hint = std::string(lf::HINTDOSPREFIX) + name + " would store it as LONGFILE.TEX\n";
  EXPECT_EQ(s.err().rfind(hint, 0), 0u) << s.err();
  expectcomplete(r, s, rdir, name, data);

  if (!Tmux::available()) GTEST_SKIP() << "the progress row needs tmux";
  const std::string rdir2 = dir.sub("r2");
  Child r2 = startpeer({st::OPTDOS, st::OPTDEADLINE, "40", "-r", SOCKETARG}, net, rdir2);
  sleepms(300);
  Tmux t("dosname");
  onterminal(t, sdir, net, "-s " + name + " " + SOCKETARG);
  EXPECT_TRUE(t.shows("a DOS PC stores this file as LONGFILE.TEX", 20)) << t.screen();
  EXPECT_TRUE(t.shows("status=0", 30)) << t.screen();
  finish({&r2}, 5);
}

}  // namespace
