// The program end to end, as a user runs it: real processes, headless, over
// the udp network on loopback (each test on a port of its own).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "harness.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/texts.h"
#include "support/wirecount.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

const std::string USAGE = std::string(lf::USAGE1) + lf::USAGE2;

std::string opening(const std::string& name) {
  return named(lf::OPENERROR, name);
}

// A reason line on standard error.
std::string why(const std::string& reason) { return "lanferry: " + reason + "\n"; }
const std::string USAGEWHY = why(lf::WHYUSAGE);
const std::string ZEROWHY = why(lf::WHYSOCKETZERO);

// ---- Whole transfers ----

struct Transfer {
  size_t size;
  bool recverfirst;
  bool ipxonly = false;  // the dialogue carries the file (else TCP, between two of ours)
};

void PrintTo(const Transfer& t, std::ostream* os) {
  *os << t.size << (t.recverfirst ? " receiver first" : " sender first") << (t.ipxonly ? ", IPX only" : "");
}

class Loopback : public ::testing::TestWithParam<Transfer> {};

TEST_P(Loopback, FileArrivesExact) {
  const Transfer t = GetParam();
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string data = randombytes(t.size, static_cast<unsigned>(t.size));
  writefile(sdir + "/data.bin", data);
  std::string net = loopback(freeport()) + (t.ipxonly ? ",ipxonly" : "");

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
    ::testing::Values(Transfer{0, true, true}, Transfer{1, false, true}, Transfer{720, true, true},
                      Transfer{721, false, true}, Transfer{1000, true, true}, Transfer{1000, false, true},
                      Transfer{3u << 20, true, true}, Transfer{(3u << 20) + 5, false, true},
                      Transfer{0, true}, Transfer{1, false}, Transfer{720, true}, Transfer{721, false},
                      Transfer{3u << 20, true}, Transfer{(3u << 20) + 5, false}),
    [](const auto& p) {
      return std::to_string(p.param.size) + (p.param.recverfirst ? "_ReceiverFirst" : "_SenderFirst") +
             (p.param.ipxonly ? "_IpxOnly" : "_OverTcp");
    });

// Runs a sender of `name` (made in the sender's directory with `data`) and a
// receiver; returns when the receiver has ended. The sender is stopped then:
// a receiver that fails has no way to tell it. strict: the sender is the
// tests' strict peer, which announces any name as it is given, as a DOS PC
// may (ours refuses a name that our receiving side would refuse).
struct Pair {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string net = loopback(freeport());
  Child r, s;
  void run(const std::string& name, const std::string& data, bool strict = false) {
    writefile(sdir + "/" + name, data);
    r = start({"-r", "5000"}, net.c_str(), rdir);
    if (strict) {
      ASSERT_TRUE(s.start({STRICTPEER_BINARY, lf::SENDSWITCH, name, "5000"}, {"IPXNET=" + net}, sdir));
    } else {
      s = start({lf::SENDSWITCH, name, "5000"}, net.c_str(), sdir);
    }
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
// characters, is refused at the point where the file is created, when a
// sender announces it; our sending side refuses such a name itself, with
// the reason, before any packet goes out.
TEST(Names, UnusableDerivedNamesAreRefused) {
  struct Case {
    std::string sent, shown, err, escaped, senderwhy;
  } cases[] = {
      {"x:", "", why(named(lf::WHYNONAME, "x:")), "x:", lf::WHYPARTEMPTY},  // nothing after the drive
      {"a:..", "..", why(named(lf::WHYDOTNAME, "a:..")), "a:..", lf::WHYPARTDOTS},
      {"b\\.", ".", why(named(lf::WHYDOTNAME, "b\\.")), "b\\.", lf::WHYPARTDOTS},
      // escaped on standard output and standard error
      {"c:z\x01\x1b[2J", "z\\x01\\x1b[2J", why(named(lf::WHYCONTROLNAME, "c:z\\x01\\x1b[2J")),
       "c:z\\x01\\x1b[2J", lf::WHYPARTCONTROLS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Pair p;
    p.run(c.sent, "data", true);
    EXPECT_EQ(p.r.status(), 1);
    EXPECT_EQ(p.r.out(), opening(c.shown));
    EXPECT_EQ(p.r.err(), c.err);
    EXPECT_TRUE(entries(p.rdir).empty());

    TempDir dir;
    writefile(dir.path + "/" + c.sent, "data");
    Child s = start({lf::SENDSWITCH, c.sent, "5000"}, loopback(freeport()).c_str(), dir.path);
    ASSERT_TRUE(finish({&s}, 30));
    EXPECT_EQ(s.status(), 1);
    EXPECT_EQ(s.out(), opening(c.escaped));
    EXPECT_EQ(s.err(), why(c.escaped + ": " + lf::WHYRECEIVERREFUSES + c.senderwhy));
  }
}

TEST(Names, ADirectoryUnderTheNameIsRefusedWhenTheFileIsCreated) {
  Pair p;
  fs::create_directory(p.rdir + "/data.bin");
  p.run("data.bin", "data");
  EXPECT_EQ(p.r.status(), 1);
  EXPECT_EQ(p.r.out(), opening("data.bin"));
  EXPECT_EQ(p.r.err(), why("data.bin: Is a directory"));
  EXPECT_TRUE(fs::is_directory(p.rdir + "/data.bin"));
  EXPECT_EQ(entries(p.rdir), std::vector<std::string>{"data.bin"});
}

// The receiving side's command line for an ordinary user, who cannot write
// in a directory without write permission: the program itself when this
// process is not root; under setpriv as nobody when it is (the directories
// on the way opened to nobody). Empty, with why set, when neither can be.
std::vector<std::string> ordinaryreceiver(std::string* why) {
  std::vector<std::string> argv = {LANFERRY_BINARY, "-r", "5000"};
  if (geteuid() != 0) return argv;
  if (!sh("command -v setpriv >/dev/null")) {
    *why = "root without setpriv: no way to run the receiving side as an ordinary user";
    return {};
  }
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

// A receiving side run by an ordinary user in a directory it may not write
// in, where a file of the name exists that it may write: the file is written
// in place, as the program always wrote it.
TEST(Files, AWritableFileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
  std::string cannot;
  std::vector<std::string> argv = ordinaryreceiver(&cannot);
  if (argv.empty()) GTEST_SKIP() << cannot;
  Pair p;
  ASSERT_EQ(chmod(p.dir.path.c_str(), 0755), 0);
  writefile(p.rdir + "/data.bin", "old contents");
  ASSERT_EQ(chmod((p.rdir + "/data.bin").c_str(), 0666), 0);
  ASSERT_EQ(chmod(p.rdir.c_str(), 0555), 0);
  std::string data = randombytes(5000, 21);
  writefile(p.sdir + "/data.bin", data);
  ASSERT_TRUE(p.r.start(argv, {"IPXNET=" + p.net}, p.rdir));
  p.s = start({lf::SENDSWITCH, "data.bin", "5000"}, p.net.c_str(), p.sdir);
  bool ended = finish({&p.r, &p.s}, 60);
  chmod(p.rdir.c_str(), 0755);
  ASSERT_TRUE(ended) << "a side did not end: " << p.r.out() << p.r.err();
  expectcomplete(p.r, p.s, p.rdir, "data.bin", data);
}

// The same, where the name there is a symbolic link to a file the user may
// write elsewhere (whoever may plant a link there would choose where the
// file goes): the receiving side refuses it and says why, and nothing
// outside the directory changes.
TEST(Files, ASymbolicLinkInADirectoryThatTakesNoNewFileIsNotWrittenThrough) {
  std::string cannot;
  std::vector<std::string> argv = ordinaryreceiver(&cannot);
  if (argv.empty()) GTEST_SKIP() << cannot;
  Pair p;
  ASSERT_EQ(chmod(p.dir.path.c_str(), 0755), 0);
  std::string away = p.dir.sub("away");
  ASSERT_EQ(chmod(away.c_str(), 0777), 0);
  writefile(away + "/target", "somebody else's");
  ASSERT_EQ(chmod((away + "/target").c_str(), 0666), 0);
  fs::create_symlink(away + "/target", p.rdir + "/data.bin");
  ASSERT_EQ(chmod(p.rdir.c_str(), 0555), 0);
  writefile(p.sdir + "/data.bin", randombytes(5000, 22));
  ASSERT_TRUE(p.r.start(argv, {"IPXNET=" + p.net}, p.rdir));
  p.s = start({lf::SENDSWITCH, "data.bin", "5000"}, p.net.c_str(), p.sdir);
  bool ended = waitfor({&p.r, &p.s}, [&] { return p.r.done(); }, 60);
  stop(p.s);
  chmod(p.rdir.c_str(), 0755);
  ASSERT_TRUE(ended) << "the receiving side did not end: " << p.r.out() << p.r.err();
  EXPECT_EQ(p.r.status(), 1);
  EXPECT_EQ(p.r.out(), opening("data.bin"));
  EXPECT_EQ(p.r.err(), why(named(lf::WHYINPLACELINK, "data.bin")));
  EXPECT_EQ(readfile(away + "/target"), "somebody else's");
  EXPECT_EQ(entries(away), std::vector<std::string>{"target"});
  EXPECT_TRUE(fs::is_symlink(p.rdir + "/data.bin"));
  EXPECT_EQ(entries(p.rdir), std::vector<std::string>{"data.bin"});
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
  std::string err;  // the reason on standard error
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, MessageAndStatus) {
  const Refusal& c = GetParam();
  TempDir dir;
  writefile(dir.path + "/data.bin", "data");
  fs::create_directory(dir.path + "/adir");
  // Files whose names a receiving side would refuse.
  writefile(dir.path + "/bad\x01name", "data");
  writefile(dir.path + "/A:", "data");
  fs::create_directory(dir.path + "/cdir");
  writefile(dir.path + "/cdir/bad\x01name", "data");
  std::string own = loopback(freeport());
  Child p = start(c.args, *c.net ? c.net : own.c_str(), dir.path);
  ASSERT_TRUE(finish({&p}, 30));
  EXPECT_EQ(p.status(), 1);
  EXPECT_EQ(p.out(), c.out);
  EXPECT_EQ(p.err(), c.err);
}

const std::string longname(lf::MAXNAMELEN + 1, 'n');

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusals,
    ::testing::Values(
        Refusal{"NoArguments", {}, "", USAGE, USAGEWHY},
        Refusal{"SendWithoutSocket", {lf::SENDSWITCH, "data.bin"}, "", USAGE, USAGEWHY},
        Refusal{"ReceiveWithoutSocket", {"-r"}, "", USAGE, USAGEWHY},
        // Only the first word asks for the help or the version.
        Refusal{"HelpIsNoSocket", {"-r", lf::HELPSWITCHLONG}, "", lf::SOCKETZERO,
                why("socket '--help' is taken as 0") + ZEROWHY},
        Refusal{"ReceiveSocketNotANumber", {"-r", "abc"}, "", lf::SOCKETZERO,
                why("socket 'abc' is taken as 0") + ZEROWHY},
        Refusal{"SendSocketZero", {lf::SENDSWITCHUPPER, "data.bin", "65536"}, "", lf::SOCKETZERO,
                why("socket 65536 is taken as 0") + ZEROWHY},
        // Read as written: the refusal alone says why.
        Refusal{"ReceiveSocketZeroAsWritten", {"-r", "0"}, "", lf::SOCKETZERO, ZEROWHY},
        Refusal{"MissingFile", {lf::SENDSWITCH, "nosuch", "5000"}, "", opening("nosuch"),
                why("nosuch: No such file or directory")},
        // A directory goes whole; one with no file in it has nothing to
        // announce, and is refused before the network opens.
        Refusal{"DirectoryWithoutFiles", {lf::SENDSWITCH, "adir", "5000"}, "", opening("adir"),
                why(std::string("adir: ") + lf::WHYNOFILES)},
        // Several files: each must be there before the network opens.
        Refusal{"MissingFileOfSeveral", {lf::SENDSWITCH, "data.bin", "nosuch", "5000"}, "", opening("nosuch"),
                why("nosuch: No such file or directory")},
        Refusal{"ANameInADirectoryTheReceiverRefuses", {lf::SENDSWITCH, "data.bin", "cdir", "5000"}, "",
                opening("cdir/bad\\x01name"),
                why(std::string("cdir/bad\\x01name: ") + lf::WHYRECEIVERREFUSES + lf::WHYPARTCONTROLS)},
        Refusal{"TwoNamesArriveUnderOne", {lf::SENDSWITCH, "data.bin", "adir/../data.bin", "5000"}, "",
                opening("adir/../data.bin"),
                why("adir/../data.bin would arrive under the same name as a name before it")},
        // The socket first: the rules read the next word as the socket, 0,
        // and a line says where the socket goes.
        Refusal{"SocketFirst", {lf::SENDSWITCH, "5000", "data.bin"}, "", lf::SOCKETZERO,
                why("socket 'data.bin' is taken as 0") + why(lf::HINTSOCKETLAST) + ZEROWHY},
        Refusal{"SocketFirstOfSeveral", {lf::SENDSWITCH, "5000", "data.bin", "adir"}, "", lf::SOCKETZERO,
                why("socket 'data.bin' is taken as 0") + why(lf::HINTSOCKETLAST) +
                    why("ignoring 'adir' after the socket") + ZEROWHY},
        // Not a socket as written last: the one-file rules.
        Refusal{"SeveralWithoutASocketLast", {lf::SENDSWITCH, "data.bin", "adir", "x5000"}, "", lf::SOCKETZERO,
                why("socket 'adir' is taken as 0") + why(lf::HINTSOCKETLAST) +
                    why("ignoring 'x5000' after the socket") + ZEROWHY},
        // -k stays only beside -r: alone it is a first word like any other.
        Refusal{"KeepAloneReceives", {"-k", "abc"}, "", lf::SOCKETZERO,
                why("taking '-k' as -r: receiving on socket 0") + why("socket 'abc' is taken as 0") + ZEROWHY},
        Refusal{"KeepWithoutSocket", {"-r", "-k"}, "", lf::SOCKETZERO,
                why("socket '-k' is taken as 0") + ZEROWHY},
        Refusal{"KeepSocketNotANumber", {"-r", "-k", "abc"}, "", lf::SOCKETZERO,
                why("socket 'abc' is taken as 0") + ZEROWHY},
        Refusal{"OpensButCannotBeRead", {lf::SENDSWITCH, "/proc/self/mem", "5000"}, "", opening("/proc/self/mem"),
                why("/proc/self/mem: Input/output error")},
        Refusal{"NameTooLongForTheAnnouncement", {lf::SENDSWITCH, longname, "5000"}, "", opening(longname),
                why(longname + ": the name is too long for the file announcement (250 characters, at most 249)")},
        // A name that the receiving side would refuse is refused before any
        // packet goes out, with the reason.
        Refusal{"NameWithControlCharactersTheReceiverRefuses", {lf::SENDSWITCH, "bad\x01name", "5000"},
                "", opening("bad\\x01name"),
                why(std::string("bad\\x01name: ") + lf::WHYRECEIVERREFUSES + lf::WHYPARTCONTROLS)},
        Refusal{"NameEndingInASeparatorTheReceiverRefuses", {lf::SENDSWITCH, "A:", "5000"}, "",
                opening("A:"), why(std::string("A:: ") + lf::WHYRECEIVERREFUSES + lf::WHYPARTEMPTY)},
        Refusal{"ControlCharactersEscaped", {lf::SENDSWITCH, "a\x1b]0;t\x07", "5000"}, "", opening("a\\x1b]0;t\\x07"),
                why("a\\x1b]0;t\\x07: No such file or directory")},
        // The role comes from the first word alone; only "-s" and "-S" send.
        Refusal{"UpperCaseSwitchSends", {lf::SENDSWITCHUPPER, "nosuch", "5000"}, "", opening("nosuch"),
                why("nosuch: No such file or directory")},
        Refusal{"AnyOtherFirstWordReceives", {"x", "abc"}, "", lf::SOCKETZERO,
                why("taking 'x' as -r: receiving on socket 0") + why("socket 'abc' is taken as 0") +
                    ZEROWHY},
        Refusal{"UpperCaseReceiveSwitchReceives", {"-R", "abc"}, "", lf::SOCKETZERO,
                why("taking '-R' as -r: receiving on socket 0") + why("socket 'abc' is taken as 0") +
                    ZEROWHY},
        Refusal{"SocketKeepsItsLow16Bits", {"-r", "131072"}, "", lf::SOCKETZERO,
                why("socket 131072 is taken as 0") + ZEROWHY},
        Refusal{"ExtraArgumentsAreIgnored", {lf::SENDSWITCH, "nosuch", "5000", "extra"}, "", opening("nosuch"),
                why("ignoring 'extra' after the socket") + why("nosuch: No such file or directory")},
        // An unknown option is a first word like any other: it receives, and
        // then lacks its socket.
        Refusal{"UnknownOptionReceives", {"--bogus"}, "", USAGE,
                why("taking '--bogus' as -r") + USAGEWHY},
        // The driver says why, once.
        Refusal{"BadNetwork", {"-r", "5000"}, "bogus:net", lf::NOIPX,
                why("IPXNET=bogus:net: unknown network \"bogus\" (udp, ether or dosbox)")},
        Refusal{"BadNetworkComesBeforeTheArguments", {}, "udp:lo:notaport", lf::NOIPX,
                why("IPXNET=udp:lo:notaport: port \"notaport\" is not a number from 1 to 65535")}),
    [](const auto& p) { return std::string(p.param.name); });

// The program has no simulated segment: a sim setting is refused as any
// unusable setting is, with one line that says so, before the command line
// is read, and nothing is made in its directory. Its test build, which has
// the segment, opens it and goes on to the command line.
TEST(CommandLine, TheProgramRefusesTheSimulatedSegment) {
  TempDir dir;
  const std::string seg = dir.path + "/seg", net = "sim:" + seg;
  Child p;
  ASSERT_TRUE(p.start({LANFERRY_BINARY, "-r", "5000"}, {"IPXNET=" + net}, dir.path));
  ASSERT_TRUE(finish({&p}, 30));
  EXPECT_EQ(p.status(), 1);
  EXPECT_EQ(p.out(), lf::NOIPX);
  EXPECT_EQ(p.err(), why("IPXNET=" + net + ": " + lf::ipxdrv::TESTNETMISSING));
  EXPECT_FALSE(fs::exists(seg));

  Child t = start({}, net.c_str(), dir.path);
  ASSERT_TRUE(finish({&t}, 30));
  EXPECT_EQ(t.status(), 1);
  EXPECT_EQ(t.out(), USAGE);
  EXPECT_EQ(t.err(), USAGEWHY);
  EXPECT_TRUE(fs::is_directory(seg));
}

// Where the rules read the command line otherwise than it was written, one
// line on standard error says how it was read; the run itself (what reaches
// standard output, the status, the socket used) is the one the rules make.
// Each of these runs waits for a peer and is stopped with SIGTERM.
TEST(CommandLine, HintsSayHowTheWordsWereRead) {
  const struct {
    std::vector<std::string> args;
    std::string err;  // what standard error holds before the stop
  } cases[] = {
      {{"foo", "5000"}, why("taking 'foo' as -r: receiving on socket 5000")},
      {{"-r", "70000"}, why("socket 70000 is taken as 4464")},
      {{"-r", "-5000"}, why("socket -5000 is taken as 60536")},
      {{"-r", "5000x"}, why("socket '5000x' is taken as 5000")},
      {{"-r", "5000", "extra"}, why("ignoring 'extra' after the socket")},
      {{"receive", "5000", "a b", "c\x1b"},
       why("taking 'receive' as -r: receiving on socket 5000") +
           why("ignoring 'a b' 'c\\x1b' after the socket")},
      // The forms of a receiving side that stays.
      {{"-r", "-k", "5000", "extra"}, why("ignoring 'extra' after the socket")},
      {{"-k", "5000"}, why("taking '-k' as -r: receiving on socket 5000")},
      // Read as written: nothing.
      {{"-r", "5000"}, ""},
      {{"-r", "-k", "5000"}, ""},
      {{"-r", "--keep", "5000"}, ""},
      {{"-k", "-r", "5000"}, ""},
      {{"--keep", "-r", "5000"}, ""},
      {{"-r", " +5000"}, ""},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const std::string& w : c.args) words += "[" + w + "]";
    SCOPED_TRACE(words);
    TempDir dir;
    Child p = start(c.args, loopback(freeport()).c_str(), dir.path);
    // A receiving side that waits: its hints come before it opens the network.
    sleepms(c.err.empty() ? 500 : 0);
    EXPECT_TRUE(waitfor({&p}, [&] { return p.err().size() >= c.err.size(); }, 10));
    EXPECT_TRUE(p.running()) << p.err();
    p.signal(SIGTERM);
    ASSERT_TRUE(finish({&p}, 10));
    EXPECT_EQ(p.status(), 1);
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), c.err);
  }
}

// ---- Questions about the program ----

// The help and the version are answered before the network is opened: a
// setting that cannot be used, or a tunnel server that never answers, says
// nothing and costs no time.
TEST(CommandLine, HelpAndVersionComeBeforeTheNetwork) {
  const struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{lf::HELPSWITCH}, lf::HELPTEXT},
      {{lf::HELPSWITCHLONG}, lf::HELPTEXT},
      {{lf::HELPSWITCH, "5000", "extra"}, lf::HELPTEXT},
      {{lf::VERSIONSWITCH}, lf::VERSIONTEXT},
      {{lf::VERSIONSWITCHLONG}, lf::VERSIONTEXT},
  };
  for (const char* net : {"udp:lo", "bogus:net", "dosbox:127.0.0.1:1"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(net) + " " + c.args[0]);
      TempDir dir;
      Child p = start(c.args, net, dir.path);
      // The tunnel's client alone would wait 5 seconds for its server.
      ASSERT_TRUE(finish({&p}, 4));
      EXPECT_EQ(p.status(), 0);
      EXPECT_EQ(p.out(), c.text);
      EXPECT_EQ(p.err(), "");
    }
  }
  EXPECT_EQ(std::string(lf::VERSIONTEXT), "lanferry " LANFERRY_VERSION "\n");
}

// The help's lines fit a terminal of 80 columns.
TEST(CommandLine, HelpFitsEightyColumns) {
  for (const std::string& line : splitlines(lf::HELPTEXT)) EXPECT_LE(line.size(), 79u) << line;
}

// ---- Reasons the permissions give ----

// Runs lanferry with args in dir as an unprivileged user (root reads and
// writes everything): nobody, when the test runs as root.
Child startunprivileged(const std::vector<std::string>& args, const std::string& net,
                        const std::string& dir) {
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(LANFERRY_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  Child c;
  if (!c.start(argv, {"IPXNET=" + net}, dir)) ADD_FAILURE() << "lanferry did not start";
  return c;
}

TEST(Permissions, BothSidesSayPermissionDenied) {
  if (geteuid() == 0 && !sh("command -v setpriv")) GTEST_SKIP() << "needs setpriv to drop root";
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  // Everyone may enter; nobody but the owner may read the file or write
  // into the receiving directory.
  fs::permissions(dir.path, fs::perms(0755));
  fs::permissions(sdir, fs::perms(0755));
  fs::permissions(rdir, fs::perms(0555));
  writefile(sdir + "/secret.txt", "secret");
  writefile(sdir + "/open.txt", "open");
  fs::permissions(sdir + "/secret.txt", fs::perms(0600));
  fs::permissions(sdir + "/open.txt", fs::perms(0644));
  std::string net = loopback(freeport());

  Child s = startunprivileged({lf::SENDSWITCH, "secret.txt", "5000"}, net, sdir);
  ASSERT_TRUE(finish({&s}, 30));
  EXPECT_EQ(s.status(), 1);
  EXPECT_EQ(s.out(), opening("secret.txt"));
  EXPECT_EQ(s.err(), why("secret.txt: Permission denied"));

  Child r = startunprivileged({"-r", "5000"}, net, rdir);
  Child s2 = start({lf::SENDSWITCH, "open.txt", "5000"}, net.c_str(), sdir);
  EXPECT_TRUE(waitfor({&r, &s2}, [&] { return r.done(); }, 60));
  stop(s2);
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.out(), opening("open.txt"));
  EXPECT_EQ(r.err(), why("open.txt: Permission denied"));
  EXPECT_TRUE(entries(rdir).empty());
}

// ---- The summary ----

// Both sides end with a summary line on standard error: what moved, how
// much, how fast, with how many retries, and over which network; the
// receiving side also says where it wrote the file, whether it replaced one
// that was there and, when the name was changed, what the sending side
// called it. Standard output stays as it was. The summary also says what
// carried the data: between two of our builds a TCP connection, unless the
// setting keeps to the network's own packets.
TEST(Summary, BothSidesSayWhatMovedAndWhere) {
  const struct {
    std::string sent, received;
    bool existing, ipxonly;
  } cases[] = {{"C:\\DOCS\\REPORT.TXT", "REPORT.TXT", false, false},
               {"notes.txt", "notes.txt", true, false},
               {"notes.txt", "notes.txt", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent + (c.ipxonly ? ", ipxonly" : ""));
    TempDir dir;
    std::string sdir = dir.sub("s"), rdir = dir.sub("r");
    std::string data = randombytes(1234567, 9);
    writefile(sdir + "/" + c.sent, data);
    if (c.existing) writefile(rdir + "/" + c.received, "the file that was there");
    int port = freeport();
    std::string net = loopback(port) + (c.ipxonly ? ",ipxonly" : "");
    Child r = start({"-r", "5000"}, net.c_str(), rdir);
    Child s = start({lf::SENDSWITCH, c.sent, "5000"}, net.c_str(), sdir);
    ASSERT_TRUE(finish({&r, &s}, 60)) << "a side did not end";
    expectcomplete(r, s, rdir, c.received, data);

    std::string tail = ", 1 234 567 bytes in [0-9]+\\.[0-9]+ s( \\([0-9.]+ [kMG]?B/s\\))?, [0-9 ]+ "
                       "retr(y|ies), over udp lo port " + std::to_string(port) +
                       (c.ipxonly ? ", data by IPX" : ", data by TCP") + "\n";
    std::string asgiven = c.sent == c.received ? "" : " \\(as given: C:\\\\DOCS\\\\REPORT\\.TXT\\)";
    std::string real = fs::canonical(rdir).string();
    EXPECT_THAT(s.err(), ::testing::MatchesRegex("lanferry: sent " + c.sent.substr(0, 2) + ".*" + tail));
    EXPECT_EQ(s.err().rfind("lanferry: sent " + c.sent + ", ", 0), 0u) << s.err();
    EXPECT_THAT(r.err(), ::testing::MatchesRegex("lanferry: received " + c.received + asgiven +
                                                 " into .*" + tail));
    std::string replaced = c.existing ? ", replaced an existing file" : "";
    EXPECT_NE(r.err().find(" into " + real + replaced + ", 1 234 567 bytes"), std::string::npos)
        << r.err();
    EXPECT_EQ(s.err().find("replaced"), std::string::npos) << s.err();
  }
}

// A clean transfer has no retries to tell, however long the side that
// started first waited for the other (each second of it a wait that passed
// unanswered, on the panel's Retries counter).
TEST(Summary, ACleanTransferCountsNoRetries) {
  for (bool receiverfirst : {true, false}) {
    SCOPED_TRACE(receiverfirst ? "the receiving side first" : "the sending side first");
    TempDir dir;
    std::string sdir = dir.sub("s"), rdir = dir.sub("r");
    std::string data = "thirty-seven bytes of a very small file";
    writefile(sdir + "/small.txt", data);
    std::string net = loopback(freeport());
    const std::vector<std::string> recv = {"-r", "5000"}, send = {lf::SENDSWITCH, "small.txt", "5000"};
    Child first = start(receiverfirst ? recv : send, net.c_str(), receiverfirst ? rdir : sdir);
    sleepms(2500);
    Child second = start(receiverfirst ? send : recv, net.c_str(), receiverfirst ? sdir : rdir);
    ASSERT_TRUE(finish({&first, &second}, 60)) << "a side did not end";
    Child& r = receiverfirst ? first : second;
    Child& s = receiverfirst ? second : first;
    expectcomplete(r, s, rdir, "small.txt", data);
    for (const Child* c : {&r, &s}) EXPECT_THAT(c->err(), ::testing::HasSubstr(", 0 retries, over "));
  }
}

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
// The partner, our build, is told and ends at once with the reason, status
// 1, nothing of the file in place. The dialogue's (over TCP: fast_test.cpp).
TEST_P(Signals, MidTransferEndsCleanly) {
  const Stop& c = GetParam();
  Pair p;
  p.net += ",ipxonly";
  writefile(p.rdir + "/data.bin", "old contents");
  writefile(p.sdir + "/data.bin", randombytes(20u << 20, 7));
  p.r = start({"-r", "5000"}, p.net.c_str(), p.rdir);
  p.s = start({lf::SENDSWITCH, "data.bin", "5000"}, p.net.c_str(), p.sdir);
  ASSERT_TRUE(waitfor({&p.r, &p.s}, [&] { return underway(p.s, p.sdir, 100000); }, 60));
  Child& victim = c.atrecver ? p.r : p.s;
  Child& peer = c.atrecver ? p.s : p.r;
  victim.signal(c.sig);
  EXPECT_TRUE(waitfor({&p.r, &p.s}, [&] { return victim.done(); }, 30));
  // Told, the partner ends by itself at once: well before its first wait
  // for an answer could run out.
  EXPECT_TRUE(waitfor({&p.r, &p.s}, [&] { return peer.done(); }, 5)) << "the partner was not told";
  EXPECT_TRUE(finish({&p.r, &p.s}, 30));
  EXPECT_EQ(victim.status(), 1);
  EXPECT_EQ(victim.out(), "");
  EXPECT_EQ(peer.status(), 1);
  EXPECT_EQ(peer.out(), c.atrecver ? "the receiving side did not take data.bin."
                                   : "data.bin did not arrive whole; nothing was put in its place.");
  EXPECT_THAT(peer.err(), ::testing::HasSubstr(c.atrecver ? "the receiving side stopped\n"
                                                          : "the sending side stopped\n"));
  EXPECT_EQ(entries(p.rdir), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(readfile(p.rdir + "/data.bin"), "old contents");
}

// A receiving side killed outright in the middle of a transfer leaves no
// temporary file where the system makes unnamed ones, and an existing file
// of the name as it was. In the dialogue, where 20 MB take long enough to
// stop it half-way (fast_test.cpp holds a transfer over TCP half-way).
TEST(Files, AKilledReceiverLeavesNoTemporaryFile) {
  Pair p;
  p.net += ",ipxonly";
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

// Against a sending side that has not shown it is our build (here one of the
// tables to the letter, as a DOS PC is) a receiving side stopped by a signal
// tells nothing: no stop goes out beside the dialogue, and the sending side
// goes on as it would.
TEST(Signals, AStrictSenderIsToldNothing) {
  Pair p;
  writefile(p.sdir + "/data.bin", randombytes(2u << 20, 9));
  WireCount wire(p.net, true);
  p.r = start({"-r", "5000"}, p.net.c_str(), p.rdir);
  sleepms(100);
  ASSERT_TRUE(p.s.start({STRICTPEER_BINARY, lf::SENDSWITCH, "data.bin", "5000"}, {"IPXNET=" + p.net}, p.sdir));
  ASSERT_TRUE(waitfor({&p.r, &p.s}, [&] { return underway(p.r, p.rdir, 20000); }, 30));
  p.r.signal(SIGTERM);
  EXPECT_TRUE(finish({&p.r}, 30));
  EXPECT_EQ(p.r.status(), 1);
  sleepms(300);
  EXPECT_TRUE(p.s.running());
  p.s.signal(SIGTERM);
  finish({&p.s}, 30);
  wire.stop();
  for (const auto& h : wire.heard()) EXPECT_NE(h.text.rfind("kin:2", 0), 0u) << "a stop went out";
}

}  // namespace
