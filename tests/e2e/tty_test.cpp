// The program on a terminal: the pane of a tmux server of the test's own,
// keys typed with send-keys and the screen read with capture-pane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <regex>

#include "dialogue/messages.h"
#include "display/display.h"
#include "display/progress.h"
#include "harness.h"
#include "shell/texts.h"
#include "transport/channel.h"
#include "support/tmux.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

const char* const NOTICE = lf::INTERRUPTED_TEXT;
const char* const PANEL = lf::HINT_TEXT;  // shown while the panel is up

// Runs cmd in dir on a terminal of cols x rows (80x25 unless given); the
// pane stays for reading after cmd ends, with the exit status on its last
// line.
void runin(Tmux& t, const std::string& dir, const std::string& cmd, int cols = 80, int rows = 25) {
  std::string line = "cd " + quote(dir) + " && " + cmd + "; echo status=$?; sleep 120";
  t.start("bash -c " + quote(line), cols, rows);
}

std::string program(const std::string& net, const std::string& args) {
  return "IPXNET=" + net + " " + quote(binaryfor(net.c_str())) + " " + args;
}

// Esc and Ctrl+C take the same way out: the notice, which says it waits for
// a key, then that key (a second Ctrl+C among them), status 1.
TEST(Terminal, EscAndCtrlCShowTheNoticeAndEndWithStatusOne) {
  for (const char* key : {"Escape", "C-c"}) {
    for (const char* then : {"x", "C-c"}) {
      SCOPED_TRACE(std::string(key) + " then " + then);
      TempDir dir;
      Tmux t("tty");
      runin(t, dir.path, program(loopback(freeport()), "-r 5000"));
      ASSERT_TRUE(t.shows(PANEL));
      t.keys(key);
      ASSERT_TRUE(t.shows(NOTICE));
      EXPECT_TRUE(t.shows(lf::INTERRUPTED_HINT, 1)) << t.screen();
      EXPECT_EQ(t.screen().find("status="), std::string::npos) << "waits for a key";
      t.keys(then);
      ASSERT_TRUE(t.shows("status=1"));
      EXPECT_EQ(t.screen().find(PANEL), std::string::npos) << "screen restored";
    }
  }
}

// A sending side that waits for the writer of its FIFO shows the panel, and
// Esc ends that wait as it ends any other: the notice, a key, status 1.
TEST(Terminal, EscEndsASenderWaitingForItsFifo) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path + "/pipe.fifo").c_str(), 0600), 0);
  Tmux t("tty");
  runin(t, dir.path, program(loopback(freeport()), "-s pipe.fifo 5000"));
  ASSERT_TRUE(t.shows(PANEL));
  sleepms(300);
  t.keys("Escape");
  ASSERT_TRUE(t.shows(NOTICE, 10));
  t.keys("x");
  EXPECT_TRUE(t.shows("status=1", 10));
}

// Esc in the middle of a receive: the file of that name stays as it was and
// no temporary file is left. In the dialogue, where 20 MB take long enough
// (fast_test.cpp stops a transfer over TCP half-way).
TEST(Terminal, InterruptedReceiveLeavesTheExistingFile) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string net = loopback(freeport()) + ",ipxonly";
  writefile(rdir + "/data.bin", "old contents");
  writefile(sdir + "/data.bin", randombytes(20u << 20, 3));
  Tmux t("tty");
  runin(t, rdir, program(net, "-r 5000"));
  ASSERT_TRUE(t.shows(PANEL));
  Child s = start({lf::SENDSWITCH, "data.bin", "5000"}, net.c_str(), sdir);
  ASSERT_TRUE(waitfor({&s}, [&] { return underway(s, sdir, 100000); }, 60));
  t.keys("Escape");
  ASSERT_TRUE(t.shows(NOTICE));
  t.keys("x");
  EXPECT_TRUE(t.shows("status=1"));
  s.signal(SIGTERM);
  EXPECT_TRUE(finish({&s}, 30));
  EXPECT_EQ(readfile(rdir + "/data.bin"), "old contents");
  EXPECT_EQ(entries(rdir), std::vector<std::string>{"data.bin"});
}

// A receive into a file size limit: the write fails, the run ends with the
// message and status 1, and nothing is left under the name.
TEST(Terminal, FileSizeLimitEndsTheReceiveCleanly) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string net = loopback(freeport());
  writefile(sdir + "/data.bin", randombytes(1u << 20, 4));
  Tmux t("tty");
  runin(t, rdir, "ulimit -f 200 && " + program(net, "-r 5000"));
  ASSERT_TRUE(t.shows(PANEL));
  Child s = start({lf::SENDSWITCH, "data.bin", "5000"}, net.c_str(), sdir);
  // On a terminal the message ends its line, and the reason follows.
  std::string message = named(lf::WRITEERROR, "data.bin");
  EXPECT_TRUE(t.shows(message + "\nlanferry: data.bin: File too large\nstatus=1", 60))
      << t.screen();
  EXPECT_EQ(t.screen().find(lf::COMPLETE), std::string::npos);
  stop(s);
  EXPECT_TRUE(entries(rdir).empty());
}

// A failure's message on a terminal ends its line and its reason follows, so
// the prompt starts on a line of its own; redirected to a file, the message
// is exactly as it always was.
TEST(Terminal, AFailureEndsItsLineOnlyOnATerminal) {
  TempDir dir;
  Tmux t("tty");
  std::string cmd = program(loopback(freeport()), "-s nosuch 5000") + "; echo status=$?; " +
                    program(loopback(freeport()), "-s nosuch 5000") + " > out.txt";
  runin(t, dir.path, cmd);
  std::string message = named(lf::OPENERROR, "nosuch");
  EXPECT_TRUE(t.shows(message + "\nlanferry: nosuch: No such file or directory\nstatus=1\n"
                                "lanferry: nosuch: No such file or directory\nstatus=1"))
      << t.screen();
  EXPECT_EQ(readfile(dir.path + "/out.txt"), message);
}

// The screen row of the progress row: the panel's row 3.
constexpr int PROGRESSROW = lf::PROGRESS_Y + 3 - 1;  // 0-based screen row
constexpr int PANELLEFT = 9;                          // 0-based screen column of the frame

std::u32string progressline(Tmux& t) {
  std::vector<std::string> rows = splitlines(t.screen());
  return rows.size() > PROGRESSROW ? codepoints(rows[PROGRESSROW]) : U"";
}

// What the pane shows between the frame's two edges on that row, as UTF-8.
std::string inside(const std::u32string& line) {
  std::string s;
  for (size_t i = PANELLEFT + 1; i < line.size() && i < PANELLEFT + 60; ++i) {
    char32_t c = line[i];
    if (c == U'█') s += "#";
    else if (c == U'░') s += ".";
    else s += static_cast<char>(c < 0x80 ? c : '?');
  }
  return s;
}

// A row's text as inside() shows it: blanks after it to the frame.
std::string padded(std::string s) {
  s.resize(lf::PROGRESS_WIDTH, ' ');
  return s;
}

// The shell's own title, set before a run.
const std::string USERTITLE = "the user's title";
std::string withtitle(const std::string& cmd) {
  return "printf '\\033]2;%s\\007' " + quote(USERTITLE) + " && " + cmd;
}

// While chunks move, the sending side's panel shows a bar, the percentage and
// the time left on its blank row, inside the frame, and its terminal's title
// the percentage and the name; the receiving side's title counts the bytes
// and its panel is as it always was. Both titles are the user's again when
// the run ends.
TEST(Terminal, SendingSideShowsProgressAndBothTitlesCount) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r"), seg = dir.sub("seg");
  writefile(sdir + "/notes.txt", randombytes(300000, 12));
  // Every packet is held a little, so that the transfer takes some seconds;
  // the dialogue's chunks carry it.
  std::string net = "sim:" + seg + ":delay=5,ipxonly";
  Tmux rt("recv"), st("send");
  runin(rt, rdir, withtitle("TERM=tmux-256color " + program(net, "-r 5000")));
  ASSERT_TRUE(rt.shows(PANEL));
  runin(st, sdir, withtitle("TERM=tmux-256color " + program(net, "-s notes.txt 5000")));
  ASSERT_TRUE(st.shows(" left", 60)) << st.screen();

  std::u32string line = progressline(st);
  ASSERT_GE(line.size(), static_cast<size_t>(PANELLEFT + 61)) << st.screen();
  EXPECT_EQ(line[PANELLEFT], U'║');
  EXPECT_EQ(line[PANELLEFT + 60], U'║') << "the row stays inside the frame";
  std::string row = inside(line);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(row, m, std::regex("(#*)(\\.*) +([0-9]+)%  [0-9]+:[0-5][0-9] left *")))
      << row;
  int done = static_cast<int>(m[1].length());
  EXPECT_EQ(done + m[2].length(), static_cast<size_t>(lf::BAR_WIDTH));
  int percent = std::stoi(m[3]);
  EXPECT_LT(percent, 100);
  EXPECT_GE(done, percent * lf::BAR_WIDTH / 100);
  EXPECT_LE(done, (percent + 1) * lf::BAR_WIDTH / 100);

  EXPECT_THAT(st.value("#{pane_title}"),
              ::testing::MatchesRegex("lanferry: [0-9]+% of notes\\.txt sent"));
  EXPECT_THAT(rt.value("#{pane_title}"),
              ::testing::MatchesRegex("lanferry: [0-9 ]+ bytes of notes\\.txt received"));
  EXPECT_EQ(inside(progressline(rt)), std::string(59, ' ')) << "the receiving side's row is blank";

  ASSERT_TRUE(st.shows("status=0", 60)) << st.screen();
  ASSERT_TRUE(rt.shows("status=0", 60)) << rt.screen();
  for (Tmux* t : {&st, &rt}) EXPECT_EQ(t->value("#{pane_title}"), USERTITLE);
}

// The title follows the transfer to its end: the receiving side's last
// figure, while it waits out its end, is the whole file's size, however
// quickly the file came. Afterwards the title is the user's again on every
// terminal that keeps a stack of titles (an xterm, tmux under any TERM); on
// one that does not, the title is never touched.
TEST(Terminal, TitlesFollowTheTransferToItsEndAndComeBack) {
  const struct {
    const char* term;
    bool stacks;
  } cases[] = {{"TERM=tmux-256color", true}, {"TERM=xterm-256color", true},
               {"TERM=screen", true}, {"TERM=rxvt-unicode-256color env -u TMUX", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    TempDir dir;
    std::string sdir = dir.sub("s"), rdir = dir.sub("r");
    writefile(sdir + "/k300.bin", randombytes(300000, 8));
    // The dialogue's end wait, which the file over TCP has none of, and
    // which a sending side of ours cuts short once it is done: the sending
    // side is the strict one.
    std::string net = loopback(freeport()) + ",ipxonly";
    Tmux rt("recv");
    runin(rt, rdir, withtitle(std::string(c.term) + " " + program(net, "-r 5000")));
    ASSERT_TRUE(rt.shows(PANEL));
    EXPECT_EQ(rt.value("#{pane_title}"), USERTITLE);
    Child s;
    ASSERT_TRUE(s.start({STRICTPEER_BINARY, lf::SENDSWITCH, "k300.bin", "5000"}, {"IPXNET=" + net}, sdir));
    const std::string last = "lanferry: 300 000 bytes of k300.bin received";
    bool sawlast = false, sawours = false;
    for (int i = 0; i < 600 && rt.screen().find("status=") == std::string::npos; ++i) {
      std::string title = rt.value("#{pane_title}");
      sawlast = sawlast || title == last;
      sawours = sawours || title.rfind("lanferry:", 0) == 0;
      sleepms(50);
    }
    ASSERT_TRUE(rt.shows("status=0", 30)) << rt.screen();
    EXPECT_TRUE(finish({&s}, 30));
    EXPECT_EQ(sawlast, c.stacks);
    EXPECT_EQ(sawours, c.stacks);
    EXPECT_EQ(rt.value("#{pane_title}"), USERTITLE);
  }
}

// While the sides look for each other, the row under the hint says so: the
// sending side with the seconds it has looked so far, the receiving side with
// the socket it took from the command line. The Last Message field still
// shows RETRY as each wait passes.
TEST(Terminal, TheRowSaysWhatEachSideLooksFor) {
  TempDir dir;
  writefile(dir.path + "/notes.txt", "some notes");
  // On ports of their own, so that the two never find each other.
  Tmux st("send"), rt("recv");
  runin(st, dir.path, program(loopback(freeport()), "-s notes.txt 5000"));
  runin(rt, dir.sub("r"), program(loopback(freeport()), "-r 70536"));
  ASSERT_TRUE(st.shows("(3 s)")) << st.screen();
  std::smatch m;
  std::string row = inside(progressline(st));
  ASSERT_TRUE(std::regex_match(
      row, m, std::regex("looking for a receiver on socket 5000 \\(([0-9]+) s\\) *")))
      << row;
  EXPECT_GE(std::stoi(m[1]), 3);
  ASSERT_TRUE(rt.shows("waiting for")) << rt.screen();
  EXPECT_EQ(inside(progressline(rt)), padded("waiting for a sender on socket 5000"));
  for (Tmux* t : {&st, &rt}) {
    EXPECT_TRUE(t->shows(std::string(lf::LABEL_LASTMESSAGE) + lf::RETRYTEXT)) << t->screen();
    t->keys("Escape");
    ASSERT_TRUE(t->shows(NOTICE));
    t->keys("x");
    EXPECT_TRUE(t->shows("status=1"));
  }
}

// A side whose partner stops in the middle of the transfer says, once the
// partner has been silent for a few seconds, that it gets no answer, in
// place of the bar and its growing time left, counting on; Esc still ends it.
TEST(Terminal, TheRowSaysWhenThePartnerFellSilent) {
  for (bool receiverstops : {true, false}) {
    SCOPED_TRACE(receiverstops ? "the receiving side stops" : "the sending side stops");
    TempDir dir;
    std::string sdir = dir.sub("s"), rdir = dir.sub("r"), seg = dir.sub("seg");
    writefile(sdir + "/data.bin", randombytes(2u << 20, 5));
    // Every packet is held a little, so that the transfer takes a minute.
    std::string net = "sim:" + seg + ":delay=5";
    Tmux rt("recv"), st("send");
    runin(rt, rdir, program(net, "-r 5000"));
    ASSERT_TRUE(rt.shows(PANEL));
    runin(st, sdir, program(net, "-s data.bin 5000"));
    ASSERT_TRUE(st.shows(" left", 60)) << st.screen();
    Tmux& stops = receiverstops ? rt : st;
    Tmux& stays = receiverstops ? st : rt;
    stops.keys("Escape");
    ASSERT_TRUE(stops.shows(NOTICE));
    stops.keys("x");
    ASSERT_TRUE(stops.shows("status=1"));

    ASSERT_TRUE(stays.shows("no answer for ", 30)) << stays.screen();
    std::string row = inside(progressline(stays));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        row, m, std::regex("no answer for ([0-9]+) s: the other side may have stopped *")))
        << row;
    EXPECT_GE(std::stoll(m[1]), lf::NOANSWER_NS / 1'000'000'000);
    EXPECT_EQ(row.find(" left"), std::string::npos);
    EXPECT_TRUE(stays.shows(std::string(lf::LABEL_LASTMESSAGE) + lf::RETRYTEXT)) << stays.screen();
    stays.keys("Escape");
    ASSERT_TRUE(stays.shows(NOTICE));
    stays.keys("x");
    EXPECT_TRUE(stays.shows("status=1"));
  }
}

// How many of the pane's rows hold text.
int rowswith(Tmux& t, const std::string& text) {
  int n = 0;
  for (const std::string& row : splitlines(t.screen())) n += row.find(text) != std::string::npos;
  return n;
}

// A terminal too small for the panel, or one that cannot show it: no half
// panel, the reason on standard error, and one line of progress rewritten in
// place there (cut to the terminal's width, so that it never wraps), to the
// end of the transfer; the interruption notice is a line that says it waits
// for a key.
TEST(Terminal, WithoutRoomForThePanelALineSaysHowItGoes) {
  const struct {
    const char* term;
    int cols, rows;
    const char* why;
  } cases[] = {{"tmux-256color", 40, 10, "the terminal is 40x10, the panel needs 80x20"},
               {"tmux-256color", 80, 19, "the terminal is 80x19, the panel needs 80x20"},
               {"tmux-256color", 79, 25, "the terminal is 79x25, the panel needs 80x20"},
               {"dumb", 80, 25, "TERM=dumb cannot move the cursor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
    // The line of progress as it stands on the terminal.
    auto cut = [&](const std::string& line) { return line.substr(0, static_cast<size_t>(c.cols - 1)); };
    auto joined = [](Tmux& t) { return t.run("capture-pane -p -J -t main"); };
    TempDir dir;
    std::string sdir = dir.sub("s"), rdir = dir.sub("r");
    writefile(sdir + "/k300.bin", randombytes(300000, 6));
    std::string net = loopback(freeport());
    Tmux rt("recv"), st("send");
    std::string term = std::string("TERM=") + c.term + " ";
    runin(rt, rdir, term + program(net, "-r 5000"), c.cols, c.rows);
    runin(st, sdir, term + program(loopback(freeport()), "-s k300.bin 5000"), c.cols, c.rows);
    for (Tmux* t : {&rt, &st}) {
      ASSERT_TRUE(t->shows(lf::NOPANEL)) << t->screen();
      sleepms(200);
      EXPECT_THAT(joined(*t), ::testing::HasSubstr(std::string("lanferry: ") + lf::NOPANEL + c.why));
      EXPECT_EQ(joined(*t).find(PANEL), std::string::npos);
    }
    // The sending side (on a socket of its own) counts its seconds on one
    // line, rewritten in place.
    ASSERT_TRUE(st.shows(cut("lanferry: looking for a receiver on socket 5000 (3 s)"))) << st.screen();
    EXPECT_EQ(rowswith(st, "lanferry: looking for"), 1) << st.screen();
    EXPECT_TRUE(rt.shows(cut("lanferry: waiting for a sender on socket 5000"))) << rt.screen();
    st.keys("Escape");
    std::string notice = std::string("lanferry: ") + NOTICE + " " + lf::INTERRUPTED_HINT + "\n";
    ASSERT_TRUE(waitfor({}, [&] { return joined(st).find(notice) != std::string::npos; }, 30))
        << st.screen();
    sleepms(300);
    EXPECT_EQ(st.screen().find("status="), std::string::npos) << "waits for a key";
    st.keys("x");
    EXPECT_TRUE(st.shows("status=1")) << st.screen();

    Child s = start({lf::SENDSWITCH, "k300.bin", "5000"}, net.c_str(), sdir);
    ASSERT_TRUE(rt.shows("status=0", 60)) << rt.screen();
    EXPECT_TRUE(finish({&s}, 30));
    EXPECT_EQ(s.status(), 0);
    // The last figure is the whole file, on the row the waiting stood on
    // (over TCP the receiving side knows the size from the header).
    std::string done = cut("lanferry: 100% of k300.bin received");
    EXPECT_EQ(rowswith(rt, done), 1) << rt.screen();
    EXPECT_EQ(rowswith(rt, "lanferry: waiting"), 0) << "rewritten in place: " << rt.screen();
    for (const std::string& row : splitlines(rt.screen())) {
      if (row.rfind("lanferry: 300", 0) == 0) {
        EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), done);
      }
    }
    EXPECT_TRUE(rt.shows(lf::COMPLETE, 1)) << rt.screen();
  }
}

// A terminal made too small during the run gives the panel up at once, with
// the reason and the line of progress on standard error, and the panel comes
// back whole when the terminal is large enough again; the transfer goes on
// all the while.
TEST(Terminal, AShrunkTerminalHasTheLineUntilThePanelFitsAgain) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  writefile(sdir + "/k300.bin", randombytes(300000, 7));
  std::string net = loopback(freeport());
  Tmux rt("recv");
  runin(rt, rdir, "TERM=tmux-256color " + program(net, "-r 5000"));
  ASSERT_TRUE(rt.shows(PANEL));
  rt.run("resize-window -t main -x 40 -y 10");
  auto joined = [&] { return rt.run("capture-pane -p -J -t main"); };
  const std::string why = std::string("lanferry: ") + lf::NOPANEL + "the terminal is 40x10, the panel needs 80x20";
  ASSERT_TRUE(waitfor({}, [&] { return joined().find(why) != std::string::npos; }, 30)) << joined();
  ASSERT_TRUE(waitfor({}, [&] {
    return joined().find("\nlanferry: waiting for a sender on socket 5000\n") != std::string::npos;
  }, 30)) << joined();
  EXPECT_EQ(rt.screen().find(PANEL), std::string::npos);
  rt.run("resize-window -t main -x 80 -y 25");
  ASSERT_TRUE(rt.shows(PANEL)) << rt.screen();
  EXPECT_TRUE(rt.shows(std::string(lf::LABEL_LASTMESSAGE) + lf::RETRYTEXT)) << rt.screen();
  Child s = start({lf::SENDSWITCH, "k300.bin", "5000"}, net.c_str(), sdir);
  ASSERT_TRUE(rt.shows("status=0", 60)) << rt.screen();
  EXPECT_TRUE(finish({&s}, 30));
  EXPECT_THAT(joined(), ::testing::HasSubstr("lanferry: waiting for a sender on socket 5000\n"
                                             "Transfer complete!\n"));
}

// With standard error not a terminal the line of progress is a line of its
// own each time, never rewritten: here in a file.
TEST(Terminal, WithoutAPanelProgressGoesToARedirectedStandardErrorLineByLine) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  writefile(sdir + "/k300.bin", randombytes(300000, 6));
  std::string net = loopback(freeport());
  Tmux rt("recv");
  runin(rt, rdir, "TERM=dumb " + program(net, "-r 5000") + " 2> " + quote(dir.path + "/err"));
  ASSERT_TRUE(waitfor({}, [&] { return readfile(dir.path + "/err").find("waiting for") != std::string::npos; }, 30));
  Child s = start({lf::SENDSWITCH, "k300.bin", "5000"}, net.c_str(), sdir);
  ASSERT_TRUE(rt.shows("status=0", 60)) << rt.screen();
  EXPECT_TRUE(finish({&s}, 30));
  std::string err = readfile(dir.path + "/err");
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_THAT(err, ::testing::HasSubstr("\nlanferry: waiting for a sender on socket 5000\n"));
  // Over TCP the receiving side knows the size from the header.
  EXPECT_THAT(err, ::testing::HasSubstr("\nlanferry: 100% of k300.bin received\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("\nlanferry: received k300.bin into "));
}

// A terminal that terminfo does not know, or one that cannot move its
// cursor: no panel, one line that says why, and the keys still work: Esc,
// then one more key, ends the run.
TEST(Terminal, WithoutAPanelTheKeysStillStopTheRun) {
  for (const char* term : {"dumb", "nosuch-terminal"}) {
    for (const char* key : {"Escape", "C-c"}) {
      SCOPED_TRACE(std::string(term) + " " + key);
      TempDir dir;
      Tmux t("tty");
      runin(t, dir.path, std::string("TERM=") + term + " " + program(loopback(freeport()), "-r 5000"));
      ASSERT_TRUE(t.shows(lf::NOPANEL)) << t.screen();
      sleepms(300);
      // The line as written, however the pane wraps it.
      std::string screen = t.run("capture-pane -p -J -t main");
      EXPECT_THAT(screen, ::testing::HasSubstr(std::string("lanferry: ") + lf::NOPANEL + "TERM=" +
                                               term));
      EXPECT_THAT(screen, ::testing::HasSubstr(std::string(lf::NOPANELKEYS) + "\n"));
      EXPECT_EQ(screen.find(PANEL), std::string::npos);
      t.keys(key);
      sleepms(500);
      EXPECT_EQ(t.screen().find("status="), std::string::npos) << "waits for one more key";
      t.keys("x");
      ASSERT_TRUE(t.shows("status=1")) << t.screen();
      // The terminal echoes again, as before.
      t.keys("echoed");
      EXPECT_TRUE(t.shows("echoed", 5));
    }
  }
}


// What a user types ahead while a run starts belongs to the shell that comes
// after it: a run that fails on its way (a file that does not exist) leaves
// the typed line in the terminal for the next command, with the panel and
// without it (the keys-only mode).
TEST(Terminal, ALineTypedAheadSurvivesAFailedRun) {
  for (const char* term : {"", "TERM=dumb "}) {
    SCOPED_TRACE(term);
    TempDir dir;
    Tmux t("tty");
    // The line is typed while the shell sleeps, before the program starts;
    // the shell reads it after the program has ended.
    std::string line = "cd " + quote(dir.path) + " && sleep 1; " + term +
                       program(loopback(freeport()), "-s /nonexist/file 5000") +
                       "; echo status=$?; read -r -t 10 next; echo \"next=[$next]\"; sleep 120";
    t.start("bash -c " + quote(line), 80, 25);
    t.keys("typed-ahead");
    t.keys("Enter");
    ASSERT_TRUE(t.shows("status=1", 15)) << t.screen();
    EXPECT_TRUE(t.shows("next=[typed-ahead]", 15)) << t.screen();
  }
}

}  // namespace
