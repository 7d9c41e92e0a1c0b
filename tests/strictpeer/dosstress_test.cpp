// Our program against a DOS PC under stress: the strict peer in its DOS
// mode on the simulated segment, 5 % of each side's packets lost, its driver
// filling the blocks first-in-first-out or last-in-first-out by arming
// order, frames at loopback pace or 2 ms apart, and the DOS side busy for a
// random time at every verdict: a receiving side 0.2 to 2 s before it writes
// the chunk and up to 2 s more right after it sends its verdict, a sending
// side up to 2 s while it reads the next one. A file of
// 20 chunks, eight seeds for each combination, either side ours.
//
// No run may end with a wrong file that a side reports complete (status 0):
// the DOS side's file is judged too, as our sending side cannot see a DOS
// receiving side write a chunk twice. No side of ours may still be running
// at the run's limit. A side of ours that ends with status 1 must say why.
//
// Restarts: a DOS sending side that quits in the middle of the transfer and
// starts the same file again. Our receiving side stops with status 1, says
// that the sending side started again, and leaves no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "peer.h"

namespace lf = lanferry;
namespace st = lanferry::strict;
using namespace lftest;

namespace {

const std::string SOCKETARG = std::to_string(STRICTSOCKET);
constexpr size_t TWENTYCHUNKS = 20 * lf::CHUNKLEN + 17;
constexpr char LOSS[] = "drop=0.05";
constexpr int BOUND = 120;    // our side's limit, in seconds
constexpr int DOSGRACE = 5;   // the DOS side's, after ours ended
constexpr int SEEDS = 8;

struct Stress {
  std::string name;
  bool ourssend;    // else the DOS PC sends
  bool lifo;        // the DOS driver's fill order
  int spacingus;    // between frames
  int seed;
  bool restart;     // the DOS sending side starts again mid-transfer
  int run = 0;      // a number of its own: the losses and stalls differ
};
void PrintTo(const Stress& c, std::ostream* os) { *os << c.name; }

// The DOS side's options for the case.
std::vector<std::string> dosoptions(const Stress& c, const std::string& trace) {
  std::vector<std::string> v = {st::OPTDOS,     st::OPTDEADLINE, std::to_string(BOUND + 30),
                                st::OPTTRACE,   trace,           st::OPTFILL,
                                c.lifo ? st::FILLLIFO : st::FILLFIFO, st::OPTSPACING,
                                std::to_string(c.spacingus),    st::OPTSEED,
                                std::to_string(c.run),           st::OPTSTALL,
                                std::string(st::STALLVERDICT) + (c.ourssend ? ":200-2000" : ":0-2000")};
  if (c.ourssend) v.insert(v.end(), {st::OPTSTALL, std::string(st::STALLREPLY) + ":0-2000"});
  if (c.restart) {
    // Somewhere in the middle: the offer or the wait for a verdict, of a
    // chunk from the fourth to the eleventh.
    v.insert(v.end(), {st::OPTRESTART, std::string(c.seed % 2 ? "S6:" : "S7:") + std::to_string(3 + c.seed)});
  }
  return v;
}

class DosStress : public ::testing::TestWithParam<Stress> {};

TEST_P(DosStress, NoWrongFileAndNoHang) {
  const Stress& c = GetParam();
  TempDir dir;
  const std::string sdir = dir.sub("s"), rdir = dir.sub("r"), trace = dir.path + "/dos.trace";
  const std::string data = randombytes(TWENTYCHUNKS, static_cast<unsigned>(c.run * 977));
  writefile(sdir + "/data.bin", data);
  const std::string seg = "sim:" + dir.path + "/seg:seed=";
  const std::string oursnet = seg + std::to_string(2 * c.run) + "," + LOSS;
  const std::string dosnet = seg + std::to_string(2 * c.run + 1) + "," + LOSS;

  auto launch = [&](bool sending) {
    std::vector<std::string> role = sending ? std::vector<std::string>{lf::SENDSWITCH, "data.bin", SOCKETARG}
                                            : std::vector<std::string>{"-r", SOCKETARG};
    const std::string& where = sending ? sdir : rdir;
    if (sending == c.ourssend) return start(role, oursnet.c_str(), where);
    std::vector<std::string> args = dosoptions(c, trace);
    args.insert(args.end(), role.begin(), role.end());
    return startpeer(args, dosnet, where);
  };
  Child s, r;
  if (c.seed % 2) {
    s = launch(true);
    sleepms(300);
    r = launch(false);
  } else {
    r = launch(false);
    sleepms(300);
    s = launch(true);
  }
  Child& ours = c.ourssend ? s : r;
  Child& dos = c.ourssend ? r : s;
  const bool oursended = waitfor({&s, &r}, [&] { return ours.done(); }, BOUND);
  const bool dosended = waitfor({&s, &r}, [&] { return dos.done(); }, oursended ? DOSGRACE : 0);
  finish({&s, &r}, 0);
  const std::string received = readfile(rdir + "/data.bin");
  SCOPED_TRACE("our side's standard error:\n" + ours.err() + "the DOS side's trace ends:\n" +
               tracetail(trace, 16));

  EXPECT_TRUE(oursended) << "our side was still running after " << BOUND << " s";
  if (oursended && ours.status() != 0) {
    EXPECT_NE(ours.err(), "") << "our side ended with status " << ours.status() << " and said nothing";
  }
  if (r.done() && r.status() == 0) {
    EXPECT_TRUE(received == data) << "the receiving side reported a wrong file complete";
  }
  if (s.done() && s.status() == 0) {
    EXPECT_TRUE(received == data) << "the sending side reported complete, and the file there is wrong";
  }
  if (!c.ourssend && dosended && dos.status() == 0) {
    // The DOS side accepts no chunk twice.
    EXPECT_EQ(twiceaccepted(readtrace(trace)), "");
  }
  if (c.restart) {
    EXPECT_EQ(ours.status(), 1);
    EXPECT_NE(ours.err().find(lf::WHYSTARTEDAGAIN), std::string::npos) << ours.err();
    EXPECT_EQ(entries(rdir), std::vector<std::string>{}) << "a partial file was left";
  } else {
    // Without a restart a run completes: neither side may end short on a
    // doubt it could have avoided.
    EXPECT_EQ(ours.status(), 0) << ours.err();
    EXPECT_TRUE(received == data) << "the file did not arrive exact";
  }
}

std::vector<Stress> cases() {
  std::vector<Stress> v;
  for (bool ourssend : {true, false})
    for (bool lifo : {false, true})
      for (int spacingus : {0, 2000})
        for (int seed = 1; seed <= SEEDS; ++seed)
          v.push_back({std::string(ourssend ? "OursToDos_" : "DosToOurs_") + (lifo ? "Lifo" : "Fifo") +
                           (spacingus ? "_Spaced" : "_Loopback") + "_Seed" + std::to_string(seed),
                       ourssend, lifo, spacingus, seed, false});
  for (bool lifo : {false, true})
    for (int seed = 1; seed <= SEEDS; ++seed)
      v.push_back({std::string("DosRestarts_") + (lifo ? "Lifo" : "Fifo") + "_Seed" + std::to_string(seed), false,
                   lifo, 0, seed, true});
  for (size_t k = 0; k < v.size(); ++k) v[k].run = static_cast<int>(k) + 1;
  return v;
}

INSTANTIATE_TEST_SUITE_P(Dos, DosStress, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
