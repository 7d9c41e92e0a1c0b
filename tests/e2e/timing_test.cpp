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

// ---- Meeting between two of our builds ----

struct Meeting {
  const char* name;
  int receiverfirstms;  // the receiving side starts this much before the sending side
                        // (negative: after it; 0: both at once)
};
void PrintTo(const Meeting& m, std::ostream* os) { *os << m.name; }

class Meets : public ::testing::TestWithParam<Meeting> {};

// Whoever starts first, the sending side announces its file as soon as
// the two have met: no wait of either side runs out first. A wait that ran
// out shows on the wire: a "LanDock Online" that answers no "LanFerry
// Online" (the receiving side's discovery timeout), an empty echo (its wait
// for the announcement), a third "LanFerry Online" (the sending side's
// discovery timeout).
TEST_P(Meets, TheAnnouncementFollowsTheMeetingAtOnce) {
  const Meeting& m = GetParam();
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  writefile(sdir + "/one.bin", "x");
  std::string net = loopback(freeport());
  WireCount wire(net, true);
  Child r, s;
  if (m.receiverfirstms >= 0) {
    r = start({"-r", "5000"}, net.c_str(), rdir);
    sleepms(m.receiverfirstms);
    s = start({lf::SENDSWITCH, "one.bin", "5000"}, net.c_str(), sdir);
  } else {
    s = start({lf::SENDSWITCH, "one.bin", "5000"}, net.c_str(), sdir);
    sleepms(-m.receiverfirstms);
    r = start({"-r", "5000"}, net.c_str(), rdir);
  }
  ASSERT_TRUE(finish({&r, &s}, 20));
  sleepms(50);
  wire.stop();
  expectcomplete(r, s, rdir, "one.bin", "x");
  EXPECT_NE(s.err().find("data by TCP"), std::string::npos) << s.err();

  const std::string announcement = std::string(lf::ANNOUNCE) + "one.bin";
  // The sending side's "LanFerry Online" (all of them, and those since the
  // receiving side's first packet), the receiving side's "LanDock Online"
  // and hellos, up to the announcement.
  std::string sender;
  int ferries = 0, ferriessince = 0, docks = 0, hellos = 0;
  bool receiverseen = false, announced = false;
  std::string seen;
  for (const auto& h : wire.heard()) {
    seen += h.node + " " + h.text + "\n";
    if (h.text == announcement) {
      announced = true;
      break;
    }
    if (h.text == lf::SENDERONLINE) {
      if (sender.empty()) sender = h.node;
      ++ferries;
      if (receiverseen) ++ferriessince;
      continue;
    }
    if (h.node != sender) receiverseen = true;
    if (h.text == lf::RECVERONLINE) ++docks;
    if (h.text == "kin:1R") ++hellos;
    EXPECT_FALSE(h.text.empty()) << "an empty echo before the announcement:\n" << seen;
  }
  ASSERT_TRUE(announced) << seen;
  EXPECT_GE(hellos, 1) << seen;
  EXPECT_LE(ferriessince, 2) << seen;
  EXPECT_LT(docks, ferries) << seen;
}

INSTANTIATE_TEST_SUITE_P(Orders, Meets,
                         ::testing::Values(Meeting{"ReceiverFirst", 200}, Meeting{"SenderFirst", -200},
                                           Meeting{"SenderLongBefore", -1500}, Meeting{"AtOnce", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// A receiving side that never makes itself known (one of the tables to the
// letter, as a DOS PC is) gets the sending side's whole pause: nothing of the
// sending side follows its first "LanFerry Online" for a second.
TEST(Meets, AStrictReceiverGetsTheWholePause) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  writefile(sdir + "/one.bin", "x");
  std::string net = loopback(freeport());
  WireCount wire(net, true);
  Child r;
  ASSERT_TRUE(r.start({STRICTPEER_BINARY, "-r", "5000"}, {"IPXNET=" + net}, rdir));
  sleepms(200);
  Child s = start({lf::SENDSWITCH, "one.bin", "5000"}, net.c_str(), sdir);
  ASSERT_TRUE(finish({&r, &s}, 30));
  wire.stop();
  EXPECT_EQ(s.status(), 0) << s.err();
  EXPECT_EQ(readfile(rdir + "/one.bin"), "x");
  std::string sender;
  double first = -1, next = -1;
  std::string seen;
  for (const auto& h : wire.heard()) {
    seen += h.node + " " + h.text + "\n";
    if (sender.empty() && h.text == lf::SENDERONLINE) {
      sender = h.node;
      first = h.at;
    } else if (!sender.empty() && h.node == sender && next < 0) {
      next = h.at;
    }
  }
  ASSERT_GE(first, 0) << seen;
  ASSERT_GE(next, 0) << seen;
  EXPECT_GE(next - first, 0.95) << seen;
  for (const auto& h : wire.heard()) EXPECT_NE(h.text.rfind("kin:", 0), 0u) << "a packet beside the dialogue";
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
  // announce the file (the sending side of ours says "LanFerry Online" again
  // once the receiving side's early packet has found it), and room for a few
  // repeats.
  EXPECT_LE(static_cast<double>(wire.messages()), 4.2 * chunks + 44)
      << wire.messages() << " messages for " << chunks << " chunks";
}

INSTANTIATE_TEST_SUITE_P(
    Links, CopiesDieOut,
    ::testing::Values(Copies{"SlowLinkStallingReceiver", true, "delay=20", 40 * 720, 60, 250},
                      Copies{"StallingReceiver", false, "", 6'000'000, 20, 60}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
