// Both sides as separate processes on the simulated segment, with seeded
// faults on the messages of one side or both: every transfer must still end
// with "Transfer complete!" on both sides and the file exact, in the dialogue
// alone (both sides keep to IPX) and with the file over TCP (where only the
// faults before the chunk loop reach it).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "../e2e/harness.h"
#include "dialogue/messages.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

struct Faults {
  const char* name;
  std::string sender;    // options for the sending side's packets
  std::string recver;    // options for the receiving side's packets
  size_t size = 7 * 720 + 100;
};

void PrintTo(const Faults& f, std::ostream* os) { *os << f.name; }

class Segment : public ::testing::TestWithParam<std::tuple<Faults, bool>> {};

TEST_P(Segment, FileArrivesExact) {
  const Faults& f = std::get<0>(GetParam());
  const std::string path = std::get<1>(GetParam()) ? "" : ",ipxonly";
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r"), seg = dir.path + "/seg";
  std::string data = randombytes(f.size, static_cast<unsigned>(f.size) ^ 0x5eed);
  writefile(sdir + "/data.bin", data);
  auto net = [&](const std::string& opts) { return "sim:" + seg + (opts.empty() ? "" : ":" + opts) + path; };
  std::string snet = net(f.sender), rnet = net(f.recver);

  // Both start together: each finds the other whichever broadcast comes first.
  Child r = start({"-r", "5000"}, rnet.c_str(), rdir);
  Child s = start({lf::SENDSWITCH, "data.bin", "5000"}, snet.c_str(), sdir);
  ASSERT_TRUE(finish({&r, &s}, 120)) << "a side did not end";
  expectcomplete(r, s, rdir, "data.bin", data);
}

std::string drop(const char* text, int n = 2) { return std::string("dropmsg=") + text + "*" + std::to_string(n); }

INSTANTIATE_TEST_SUITE_P(
    Faults, Segment,
    ::testing::Combine(::testing::Values(
        Faults{"NoLoss", "", ""},
        Faults{"EmptyFile", "", "", 0},
        Faults{"OneFullChunk", "", "", 720},
        // Loss of each kind of message, twice in a row where it repeats.
        Faults{"LoseSenderDiscovery", drop(lf::SENDERONLINE, 3), ""},
        Faults{"LoseReceiverDiscovery", "", drop(lf::RECVERONLINE, 3)},
        Faults{"LoseAnnouncement", "dropprefix=FILE*2", ""},
        Faults{"LoseEcho", "", "dropprefix=FILE*2"},
        Faults{"LoseFileOk", drop(lf::FILEOK), ""},
        Faults{"LoseFileOkEcho", "", drop(lf::FILEOK, 1)},
        Faults{"LoseStrReady", "", drop(lf::STRREADY)},
        Faults{"LoseChunks", "dropchunk=3*2", ""},
        Faults{"LoseStrRecv", "", drop(lf::STRRECV)},
        Faults{"LoseWaitForResp", drop(lf::WAITFORRESP), ""},
        Faults{"LoseStrOk", "", drop(lf::STROK)},
        Faults{"LoseStrError", "corruptchunk=4*1", drop(lf::STRERROR, 1)},
        Faults{"LoseEof", drop(lf::EOFMSG), ""},
        Faults{"LoseEofOk", "", drop(lf::EOFOK, 1)},
        Faults{"LoseEverySecondChunkOnce", "dropchunk=2*1,dropchunk=5*1,dropchunk=8*1", ""},
        // Random loss of a few percent on both sides.
        Faults{"RandomLoss", "seed=11,drop=3", "seed=12,drop=3", 30 * 720 + 7},
        // Isolated duplicates of any message.
        Faults{"Duplicates", "seed=21,dup=10", "seed=22,dup=10", 30 * 720 + 7},
        Faults{"DuplicatedChunkAndVerdict", "dupchunk=2*1", "dupmsg=IPXSTROK*1"},
        // Damaged chunk messages are rejected and offered again.
        Faults{"CorruptChunks", "seed=31,corrupt=25", "", 30 * 720 + 7},
        Faults{"CorruptTheLastChunk", "corruptchunk=8*2", ""}), ::testing::Bool()),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_OverTcp" : "_IpxOnly");
    });

}  // namespace
