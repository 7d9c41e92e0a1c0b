// Other stations on the socket when some of them are DOS PCs (the strict
// peer in its DOS mode), over udp on loopback: two transfers sharing one
// socket, one sending side with two receiving sides, two sending sides with
// the same name and one receiving side, each with sides of ours and DOS
// sides mixed.
//
// A DOS side has no rule for other stations and follows whoever answers it,
// and our sides must tell a station in a dialogue under way beside theirs
// from one that is only left behind. The rule every run must keep: a side of
// ours, or a DOS side whose partner is one of ours, that ends with status 0
// holds (or sent) exactly the file its partner has. A side of ours that does
// not complete says it stopped for another station, and a receiving side of
// ours then leaves the old file of the name as it was and no temporary file.
// Sides still waiting for a partner that stopped are stopped by the test
// once the others are done.
//
// Two DOS sides that found each other are held to nothing: serving the
// lowest-numbered block, such a pair can write a chunk twice on its own
// (two of its exchanges are always in flight, and when both land between two
// polls a late "IPXWAITFORRESP" may end the next chunk's receipt early), and
// no station of ours beside it can change that. Which node a DOS side took
// for its peer its trace tells.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "dialogue/messages.h"
#include "peer.h"
#include "support/staggered.h"

namespace lf = lanferry;
namespace st = lanferry::strict;
using namespace lftest;

namespace {

const std::string SOCKETARG = std::to_string(STRICTSOCKET);
const std::string NAME = "data.bin";
const std::string OLD = "the old file of the name";
// A few dozen chunks, so that two transfers' chunk loops overlap.
constexpr size_t SIZE = 40 * lf::CHUNKLEN + 123;
// A DOS side ends itself after this (status DEADLINEEXIT), should the test
// not have stopped it.
constexpr int PEERDEADLINE = 90;

std::string sharedsocket() {
  char text[200];
  std::snprintf(text, sizeof text, lf::SHAREDSOCKET, static_cast<unsigned>(STRICTSOCKET));
  return text;
}

struct Member {
  bool sending;
  bool dos;
  int atms;  // start, after the first
};

struct Side {
  Member m;
  std::string data;  // sending: the file sent
  std::string dir, trace;
  Child c;
  bool stopped = false;  // by the test, still running when the others were done
  bool dospartner = false;  // a DOS side whose peer is another DOS side
};

Child startside(const Side& s, const std::string& net) {
  std::vector<std::string> role = s.m.sending ? std::vector<std::string>{lf::SENDSWITCH, NAME, SOCKETARG}
                                              : std::vector<std::string>{"-r", SOCKETARG};
  if (!s.m.dos) return start(role, net.c_str(), s.dir);
  std::vector<std::string> args = {st::OPTDOS, st::OPTDEADLINE, std::to_string(PEERDEADLINE), st::OPTTRACE,
                                   s.trace};
  args.insert(args.end(), role.begin(), role.end());
  return startpeer(args, net, s.dir);
}

// Starts every side at its time, waits until all have ended or none has for
// a while (a side whose partner stopped waits for ever), stops the rest.
void runall(std::vector<Side>& sides, const std::string& net) {
  // Quiet: 6 s without an end, more than a DOS receiving side's end wait
  // and two of ours, and the longest discovery of these starts.
  runstaggered(sides, [](const Side& s) { return s.m.atms; },
               [&](const Side& s) { return startside(s, net); }, 6000, 70000);
}

std::string who(const Side& s) {
  return std::string(s.m.dos ? "dos " : "our ") + (s.m.sending ? "sending side" : "receiving side");
}

// What a run came to, one word per side.
std::string outcome(const std::vector<Side>& sides) {
  std::string o;
  for (const Side& s : sides) {
    o += std::string(s.m.dos ? "d" : "o") + (s.m.sending ? "S:" : "R:");
    o += s.stopped ? "waited" : s.c.status() == 0 ? "complete" : s.c.out() == sharedsocket() ? "another" : "other";
    o += s.dospartner ? "(with dos) " : " ";
  }
  return o;
}

// Marks the DOS sides whose peer is another DOS side.
void findpartners(std::vector<Side>& sides) {
  std::vector<std::string> dosnodes;
  for (const Side& s : sides)
    if (s.m.dos) dosnodes.push_back(tracednode(readtrace(s.trace), st::TNODE));
  for (Side& s : sides) {
    if (!s.m.dos) continue;
    const std::string peer = tracednode(readtrace(s.trace), st::TPEER);
    s.dospartner = !peer.empty() && std::find(dosnodes.begin(), dosnodes.end(), peer) != dosnodes.end();
  }
}

void expectsafe(const std::vector<Side>& sides) {
  SCOPED_TRACE(outcome(sides));
  for (const Side& s : sides) {
    if (s.dospartner) continue;
    std::string about = who(s) + " in " + s.dir + ": " + s.c.err();
    if (s.m.dos) about += "\nits trace ends:\n" + tracetail(s.trace, 10);
    SCOPED_TRACE(about);
    const bool complete = !s.stopped && s.c.status() == 0;
    if (complete) {
      EXPECT_EQ(s.c.out(), lf::COMPLETE);
    }
    if (!s.m.dos && !complete) {
      EXPECT_EQ(s.c.status(), 1);
      if (!s.stopped) {
        EXPECT_EQ(s.c.out(), sharedsocket());
      }
    }
    if (s.m.sending) {
      if (!complete) continue;
      bool held = false;
      for (const Side& r : sides)
        if (!r.m.sending && readfile(r.dir + "/" + NAME) == s.data) held = true;
      EXPECT_TRUE(held) << "a sending side reported complete a file no receiving side holds";
      continue;
    }
    const std::string got = readfile(s.dir + "/" + NAME);
    if (complete) {
      bool exact = false;
      for (const Side& from : sides)
        if (from.m.sending && got == from.data) exact = true;
      EXPECT_TRUE(exact) << "a receiving side reported complete a file no sending side sent (" << got.size()
                         << " bytes)";
    } else if (!s.m.dos) {
      EXPECT_EQ(got, OLD) << "the old file is left as it was";
    }
    if (!s.m.dos) {
      EXPECT_EQ(entries(s.dir), std::vector<std::string>{NAME}) << "no temporary file is left";
    }
  }
}

struct Crowd {
  std::string name;
  std::vector<Member> members;
  int run = 0;
};
void PrintTo(const Crowd& c, std::ostream* os) { *os << c.name; }

class DosSharedSocket : public ::testing::TestWithParam<Crowd> {};

// Every sending side sends a file of its own (the same name, other bytes);
// every receiving side has an old file of that name.
TEST_P(DosSharedSocket, NoSideReportsAWrongFileComplete) {
  const Crowd& c = GetParam();
  TempDir dir;
  std::vector<Side> sides;
  for (size_t i = 0; i < c.members.size(); ++i) {
    Side s;
    s.m = c.members[i];
    s.dir = dir.sub("side" + std::to_string(i));
    s.trace = dir.path + "/side" + std::to_string(i) + ".trace";
    if (s.m.sending) {
      s.data = randombytes(SIZE, static_cast<unsigned>(1000 * c.run + i + 1));
      writefile(s.dir + "/" + NAME, s.data);
    } else {
      writefile(s.dir + "/" + NAME, OLD);
    }
    sides.push_back(std::move(s));
  }
  runall(sides, loopback(freeport()));
  findpartners(sides);
  expectsafe(sides);
  std::printf("OUTCOME %s %s\n", c.name.c_str(), outcome(sides).c_str());
}

constexpr bool S = true, R = false, DOS = true, OURS = false;
constexpr int RUNS = 2;

std::vector<Crowd> crowds() {
  const std::vector<Crowd> cases = {
      // A pair of ours and a DOS pair: together, the DOS pair first (ours
      // start while it discovers, and while its chunks move), ours first.
      {"OursAndDosPairTogether", {{S, OURS, 0}, {R, OURS, 0}, {S, DOS, 0}, {R, DOS, 0}}},
      {"DosPairFirst", {{R, DOS, 0}, {S, DOS, 100}, {R, OURS, 600}, {S, OURS, 700}}},
      {"DosPairUnderWay", {{R, DOS, 0}, {S, DOS, 100}, {R, OURS, 2500}, {S, OURS, 2600}}},
      {"OursPairFirst", {{R, OURS, 0}, {S, OURS, 100}, {R, DOS, 600}, {S, DOS, 700}}},
      // Two pairs of mixed kinds.
      {"CrossedPairs", {{S, OURS, 0}, {R, DOS, 100}, {S, DOS, 200}, {R, OURS, 300}}},
      // One sending side, two receiving sides.
      {"OurSenderOursAndDosReceivers", {{S, OURS, 0}, {R, OURS, 100}, {R, DOS, 300}}},
      {"OurSenderDosReceiverFirst", {{R, DOS, 0}, {R, OURS, 100}, {S, OURS, 300}}},
      {"DosSenderTwoOfOurReceivers", {{S, DOS, 0}, {R, OURS, 100}, {R, OURS, 300}}},
      {"DosSenderOursAndDosReceivers", {{S, DOS, 0}, {R, OURS, 100}, {R, DOS, 300}}},
      // Two sending sides with the same name, one receiving side.
      {"OurAndDosSenderOurReceiver", {{S, OURS, 0}, {S, DOS, 100}, {R, OURS, 300}}},
      {"DosAndOurSenderOurReceiver", {{S, DOS, 0}, {S, OURS, 100}, {R, OURS, 300}}},
      {"OurAndDosSenderDosReceiver", {{S, OURS, 0}, {S, DOS, 100}, {R, DOS, 300}}},
      {"TwoOfOurSendersDosReceiver", {{S, OURS, 0}, {S, OURS, 100}, {R, DOS, 300}}},
  };
  std::vector<Crowd> v;
  for (const Crowd& c : cases)
    for (int run = 1; run <= RUNS; ++run) {
      Crowd r = c;
      r.run = run;
      r.name = c.name + "_Run" + std::to_string(run);
      v.push_back(r);
    }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Dos, DosSharedSocket, ::testing::ValuesIn(crowds()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
