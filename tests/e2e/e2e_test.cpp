// The program end to end, as a user runs it: real processes, headless, over
// the udp network on loopback (each test on a port of its own).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "dialogue/messages.h"
#include "harness.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

const std::string USAGE = std::string(lf::USAGE1) + lf::USAGE2;

std::string opening(const std::string& name) {
  return named(lf::OPENERROR, name);
}

// ---- Whole transfers ----

struct Transfer {
  size_t size;
  bool recverfirst;
};

void PrintTo(const Transfer& t, std::ostream* os) { *os << t.size << (t.recverfirst ? " receiver first" : " sender first"); }

class Loopback : public ::testing::TestWithParam<Transfer> {};

TEST_P(Loopback, FileArrivesExact) {
  const Transfer t = GetParam();
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string data = randombytes(t.size, static_cast<unsigned>(t.size));
  writefile(sdir + "/data.bin", data);
  std::string net = loopback(freeport());

  Child r, s;
  // The one started first waits through at least one timeout of its
  // discovery before the other comes.
  if (t.recverfirst) {
    r = start({"-r", "5000"}, net.c_str(), rdir);
    sleepms(1500);
    s = start({lf::SENDSWITCH, "data.bin", "5000"}, net.c_str(), sdir);
  } else {
    s = start({lf::SENDSWITCH, "data.bin", "5000"}, net.c_str(), sdir);
    sleepms(2500);
    r = start({"-r", "5000"}, net.c_str(), rdir);
  }
  ASSERT_TRUE(finish({&r, &s}, 120)) << "a side did not end";
  expectcomplete(r, s, rdir, "data.bin", data);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Loopback,
    ::testing::Values(Transfer{0, true}, Transfer{1, false}, Transfer{720, true},
                      Transfer{721, false}, Transfer{1000, true}, Transfer{1000, false},
                      Transfer{3u << 20, true}, Transfer{(3u << 20) + 5, false}),
    [](const auto& p) {
      return std::to_string(p.param.size) + (p.param.recverfirst ? "_ReceiverFirst" : "_SenderFirst");
    });

// Runs a sender of `name` (made in the sender's directory with `data`) and a
// receiver; returns when the receiver has ended. The sender is stopped then:
// a receiver that fails has no way to tell it.
struct Pair {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string net = loopback(freeport());
  Child r, s;
  void run(const std::string& name, const std::string& data) {
    writefile(sdir + "/" + name, data);
    r = start({"-r", "5000"}, net.c_str(), rdir);
    s = start({lf::SENDSWITCH, name, "5000"}, net.c_str(), sdir);
    EXPECT_TRUE(waitfor({&r, &s}, [&] { return r.done(); }, 60));
    stop(s);
  }
};

TEST(Names, AnnouncedDriveAndDirectoriesAreDropped) {
  Pair p;
  p.run("C:\\DOCS\\REPORT.TXT", "report");
  EXPECT_EQ(p.r.status(), 0);
  EXPECT_EQ(p.r.out(), lf::COMPLETE);
  EXPECT_EQ(entries(p.rdir), std::vector<std::string>{"REPORT.TXT"});
  EXPECT_EQ(readfile(p.rdir + "/REPORT.TXT"), "report");
}

TEST(Names, LongestNameThatFitsTheAnnouncementArrives) {
  Pair p;
  std::string name(lf::MAXNAMELEN, 'n');
  p.run(name, "long");
  EXPECT_EQ(p.r.status(), 0);
  EXPECT_EQ(readfile(p.rdir + "/" + name), "long");
}

// A derived name that could not be a file here, or holds control
// characters, is refused at the point where the file is created.
TEST(Names, UnusableDerivedNamesAreRefused) {
  struct Case {
    std::string sent, shown;
  } cases[] = {
      {"x:", ""},             // nothing after the drive
      {"a:..", ".."},
      {"b\\.", "."},
      {"c:z\x01\x1b[2J", "z\\x01\\x1b[2J"},  // escaped on standard output
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Pair p;
    p.run(c.sent, "data");
    EXPECT_EQ(p.r.status(), 1);
    EXPECT_EQ(p.r.out(), opening(c.shown));
    EXPECT_TRUE(entries(p.rdir).empty());
  }
}

TEST(Names, ADirectoryUnderTheNameIsRefusedWhenTheFileIsCreated) {
  Pair p;
  fs::create_directory(p.rdir + "/data.bin");
  p.run("data.bin", "data");
  EXPECT_EQ(p.r.status(), 1);
  EXPECT_EQ(p.r.out(), opening("data.bin"));
  EXPECT_TRUE(fs::is_directory(p.rdir + "/data.bin"));
  EXPECT_EQ(entries(p.rdir), std::vector<std::string>{"data.bin"});
}

// A receiving side run by an ordinary user in a directory it may not write
// in, where a file of the name exists that it may write: the file is written
// in place, as the program always wrote it.
TEST(Files, AWritableFileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
  if (geteuid() != 0 || !sh("command -v setpriv")) GTEST_SKIP() << "needs root and setpriv";
  Pair p;
  ASSERT_EQ(chmod(p.dir.path.c_str(), 0755), 0);
  writefile(p.rdir + "/data.bin", "old contents");
  ASSERT_EQ(chmod((p.rdir + "/data.bin").c_str(), 0666), 0);
  ASSERT_EQ(chmod(p.rdir.c_str(), 0555), 0);
  std::string data = randombytes(5000, 21);
  writefile(p.sdir + "/data.bin", data);
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   LANFERRY_BINARY, "-r", "5000"};
  ASSERT_TRUE(p.r.start(argv, {"IPXNET=" + p.net}, p.rdir));
  p.s = start({lf::SENDSWITCH, "data.bin", "5000"}, p.net.c_str(), p.sdir);
  bool ended = finish({&p.r, &p.s}, 60);
  chmod(p.rdir.c_str(), 0755);
  ASSERT_TRUE(ended) << "a side did not end: " << p.r.out() << p.r.err();
  expectcomplete(p.r, p.s, p.rdir, "data.bin", data);
}

// "-S" sends like "-s", any other first word receives, and a socket number
// counts modulo 65536: 70536 is socket 5000.
TEST(CommandLine, RolesAndSocketNumbersAsTyped) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string data = randombytes(1000, 5);
  writefile(sdir + "/data.bin", data);
  std::string net = loopback(freeport());
  Child r = start({"x", " +5000"}, net.c_str(), rdir);
  Child s = start({lf::SENDSWITCHUPPER, "data.bin", "70536", "extra"}, net.c_str(), sdir);
  ASSERT_TRUE(finish({&r, &s}, 60)) << "a side did not end";
  expectcomplete(r, s, rdir, "data.bin", data);
}

// ---- Errors of the command line and of the sides ----

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* net;  // "" for the test's own loopback segment
  std::string out;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, MessageAndStatus) {
  const Refusal& c = GetParam();
  TempDir dir;
  writefile(dir.path + "/data.bin", "data");
  fs::create_directory(dir.path + "/adir");
  std::string own = loopback(freeport());
  Child p = start(c.args, *c.net ? c.net : own.c_str(), dir.path);
  ASSERT_TRUE(finish({&p}, 30));
  EXPECT_EQ(p.status(), 1);
  EXPECT_EQ(p.out(), c.out);
  if (c.out == lf::NOIPX) {
    EXPECT_FALSE(p.err().empty()) << "the driver says why";
  }
}

const std::string longname(lf::MAXNAMELEN + 1, 'n');

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusals,
    ::testing::Values(
        Refusal{"NoArguments", {}, "", USAGE},
        Refusal{"SendWithoutSocket", {lf::SENDSWITCH, "data.bin"}, "", USAGE},
        Refusal{"ReceiveWithoutSocket", {"-r"}, "", USAGE},
        Refusal{"ReceiveSocketNotANumber", {"-r", "abc"}, "", lf::SOCKETZERO},
        Refusal{"SendSocketZero", {lf::SENDSWITCHUPPER, "data.bin", "65536"}, "", lf::SOCKETZERO},
        Refusal{"MissingFile", {lf::SENDSWITCH, "nosuch", "5000"}, "", opening("nosuch")},
        Refusal{"Directory", {lf::SENDSWITCH, "adir", "5000"}, "", opening("adir")},
        Refusal{"OpensButCannotBeRead", {lf::SENDSWITCH, "/proc/self/mem", "5000"}, "", opening("/proc/self/mem")},
        Refusal{"NameTooLongForTheAnnouncement", {lf::SENDSWITCH, longname, "5000"}, "", opening(longname)},
        Refusal{"ControlCharactersEscaped", {lf::SENDSWITCH, "a\x1b]0;t\x07", "5000"}, "", opening("a\\x1b]0;t\\x07")},
        // The role comes from the first word alone; only "-s" and "-S" send.
        Refusal{"UpperCaseSwitchSends", {lf::SENDSWITCHUPPER, "nosuch", "5000"}, "", opening("nosuch")},
        Refusal{"AnyOtherFirstWordReceives", {"x", "abc"}, "", lf::SOCKETZERO},
        Refusal{"UpperCaseReceiveSwitchReceives", {"-R", "abc"}, "", lf::SOCKETZERO},
        Refusal{"SocketKeepsItsLow16Bits", {"-r", "131072"}, "", lf::SOCKETZERO},
        Refusal{"ExtraArgumentsAreIgnored", {lf::SENDSWITCH, "nosuch", "5000", "extra"}, "", opening("nosuch")},
        Refusal{"BadNetwork", {"-r", "5000"}, "bogus:net", lf::NOIPX},
        Refusal{"BadNetworkComesBeforeTheArguments", {}, "udp:lo:notaport", lf::NOIPX}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Signals ----

struct Stop {
  const char* name;
  int sig;
  bool atrecver;
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class Signals : public ::testing::TestWithParam<Stop> {};

// SIGTERM and SIGHUP in the middle of a transfer: the shutdown steps, no
// message, status 1, and an existing file of the name is left as it was.
TEST_P(Signals, MidTransferEndsCleanly) {
  const Stop& c = GetParam();
  Pair p;
  writefile(p.rdir + "/data.bin", "old contents");
  writefile(p.sdir + "/data.bin", randombytes(20u << 20, 7));
  p.r = start({"-r", "5000"}, p.net.c_str(), p.rdir);
  p.s = start({lf::SENDSWITCH, "data.bin", "5000"}, p.net.c_str(), p.sdir);
  ASSERT_TRUE(waitfor({&p.r, &p.s}, [&] { return underway(p.s, p.sdir, 100000); }, 60));
  Child& victim = c.atrecver ? p.r : p.s;
  Child& peer = c.atrecver ? p.s : p.r;
  victim.signal(c.sig);
  EXPECT_TRUE(waitfor({&p.r, &p.s}, [&] { return victim.done(); }, 30));
  // The peer cannot know; it is stopped the same way, and cleans up too.
  peer.signal(SIGTERM);
  EXPECT_TRUE(finish({&p.r, &p.s}, 30));
  EXPECT_EQ(victim.status(), 1);
  EXPECT_EQ(victim.out(), "");
  EXPECT_EQ(peer.status(), 1);
  EXPECT_EQ(peer.out(), "");
  EXPECT_EQ(entries(p.rdir), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(readfile(p.rdir + "/data.bin"), "old contents");
}

// A receiving side killed outright in the middle of a transfer leaves no
// temporary file where the system makes unnamed ones, and an existing file
// of the name as it was.
TEST(Files, AKilledReceiverLeavesNoTemporaryFile) {
  Pair p;
  int probe = open(p.rdir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files (O_TMPFILE) here";
  close(probe);
  writefile(p.rdir + "/data.bin", "old contents");
  writefile(p.sdir + "/data.bin", randombytes(20u << 20, 8));
  p.r = start({"-r", "5000"}, p.net.c_str(), p.rdir);
  p.s = start({lf::SENDSWITCH, "data.bin", "5000"}, p.net.c_str(), p.sdir);
  ASSERT_TRUE(waitfor({&p.r, &p.s}, [&] { return underway(p.r, p.rdir, 100000); }, 60));
  p.r.kill();
  stop(p.s);
  EXPECT_EQ(entries(p.rdir), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(readfile(p.rdir + "/data.bin"), "old contents");
}

INSTANTIATE_TEST_SUITE_P(Shutdown, Signals,
                         ::testing::Values(Stop{"TermAtReceiver", SIGTERM, true},
                                           Stop{"HupAtReceiver", SIGHUP, true},
                                           Stop{"TermAtSender", SIGTERM, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
