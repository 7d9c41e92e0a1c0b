// How the program times its repeats, end to end: a small file's whole run
// takes about the sender's one-second pause, and the copies that unneeded
// repeats make die out (the messages on the wire stay about four a chunk)
// on a slow link and with a side that stalls. The dialogue's repeats: both
// sides keep to IPX.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "dialogue/messages.h"
#include "harness.h"
#include "support/wirecount.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A 1-byte file, the receiving side started first: the sending side is done
// in about its pause, the receiving side a couple of seconds later.
TEST(Timing, ASmallFilesWholeRunEndsSoon) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  writefile(sdir + "/one.bin", "x");
  std::string net = loopback(freeport()) + ",ipxonly";
  auto t0 = std::chrono::steady_clock::now();
  Child r = start({"-r", "5000"}, net.c_str(), rdir);
  sleepms(100);
  Child s = start({lf::SENDSWITCH, "one.bin", "5000"}, net.c_str(), sdir);
  ASSERT_TRUE(waitfor({&r, &s}, [&] { return s.done(); }, 20));
  double sender = seconds(t0);
  ASSERT_TRUE(finish({&r, &s}, 20));
  double both = seconds(t0);
  expectcomplete(r, s, rdir, "one.bin", "x");
  // Generous bounds: the sender's one-second pause, a short first wait and
  // a few round trips; the receiver's end waits two seconds of silence.
  EXPECT_LT(sender, 3.0);
  EXPECT_LT(both, 6.0);
}

struct Copies {
  const char* name;
  bool sim;
  std::string options;  // the simulated segment's, for both sides
  size_t size;
  int stallms, everyms;  // the receiving side stopped stallms every everyms (0: never)
};
void PrintTo(const Copies& c, std::ostream* os) { *os << c.name; }

class CopiesDieOut : public ::testing::TestWithParam<Copies> {};

// Every unneeded repeat (the answer was only late) makes a copy that would
// bounce for the rest of the transfer; with the copies passed over, the
// messages on the wire stay about four a chunk.
TEST_P(CopiesDieOut, AboutFourMessagesAChunk) {
  const Copies& c = GetParam();
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string data = randombytes(c.size, static_cast<unsigned>(c.size));
  writefile(sdir + "/data.bin", data);
  std::string net = c.sim ? "sim:" + dir.path + "/seg" : loopback(freeport());
  std::string sidenet = (c.options.empty() ? net : net + ":" + c.options) + ",ipxonly";
  WireCount wire(net);
  Child r = start({"-r", "5000"}, sidenet.c_str(), rdir);
  sleepms(100);
  Child s = start({lf::SENDSWITCH, "data.bin", "5000"}, sidenet.c_str(), sdir);
  std::atomic<bool> over{false};
  std::thread stalls([&] {
    while (c.stallms > 0 && !over) {
      sleepms(c.everyms - c.stallms);
      if (over) break;
      r.signal(SIGSTOP);
      sleepms(c.stallms);
      r.signal(SIGCONT);
    }
  });
  bool ended = finish({&r, &s}, 120);
  over = true;
  stalls.join();
  r.signal(SIGCONT);
  ASSERT_TRUE(ended);
  sleepms(100);
  wire.stop();
  expectcomplete(r, s, rdir, "data.bin", data);
  const double chunks = static_cast<double>(c.size / lf::CHUNKLEN + 1);
  // Four a chunk, the first chunk twice, a handful to find each other and
  // announce the file, and room for a few repeats.
  EXPECT_LE(static_cast<double>(wire.messages()), 4.2 * chunks + 40)
      << wire.messages() << " messages for " << chunks << " chunks";
}

INSTANTIATE_TEST_SUITE_P(
    Links, CopiesDieOut,
    ::testing::Values(Copies{"SlowLinkStallingReceiver", true, "delay=20", 40 * 720, 60, 250},
                      Copies{"StallingReceiver", false, "", 6'000'000, 20, 60}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
