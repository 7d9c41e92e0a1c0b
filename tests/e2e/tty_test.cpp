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
#include "support/tmux.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

const char* const NOTICE = lf::INTERRUPTED_TEXT;
const char* const PANEL = lf::HINT_TEXT;  // shown while the panel is up

// Runs cmd in dir on an 80x25 terminal; the pane stays for reading after
// cmd ends, with the exit status on its last line.
void runin(Tmux& t, const std::string& dir, const std::string& cmd) {
  std::string line = "cd " + quote(dir) + " && " + cmd + "; echo status=$?; sleep 120";
  t.start("bash -c " + quote(line), 80, 25);
}

std::string program(const std::string& net, const std::string& args) {
  return "IPXNET=" + net + " " + quote(binaryfor(net.c_str())) + " " + args;
}

// Esc and Ctrl+C take the same way out: the notice, a key, status 1.
TEST(Terminal, EscAndCtrlCShowTheNoticeAndEndWithStatusOne) {
  for (const char* key : {"Escape", "C-c"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    Tmux t("tty");
    runin(t, dir.path, program(loopback(freeport()), "-r 5000"));
    ASSERT_TRUE(t.shows(PANEL));
    t.keys(key);
    ASSERT_TRUE(t.shows(NOTICE));
    EXPECT_EQ(t.screen().find("status="), std::string::npos) << "waits for a key";
    t.keys("x");
    ASSERT_TRUE(t.shows("status=1"));
    EXPECT_EQ(t.screen().find(PANEL), std::string::npos) << "screen restored";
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

// While chunks move, the sending side's panel shows a bar, the percentage and
// the time left on its blank row, inside the frame, and its terminal's title
// the percentage and the name; the receiving side's title counts the bytes
// and its panel is as it always was. Both titles go when the run ends.
TEST(Terminal, SendingSideShowsProgressAndBothTitlesCount) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r"), seg = dir.sub("seg");
  writefile(sdir + "/notes.txt", randombytes(300000, 12));
  // Every packet is held a little, so that the transfer takes some seconds;
  // the dialogue's chunks carry it.
  std::string net = "sim:" + seg + ":delay=5,ipxonly";
  Tmux rt("recv"), st("send");
  runin(rt, rdir, "TERM=tmux-256color " + program(net, "-r 5000"));
  ASSERT_TRUE(rt.shows(PANEL));
  runin(st, sdir, "TERM=tmux-256color " + program(net, "-s notes.txt 5000"));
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
  for (Tmux* t : {&st, &rt}) EXPECT_EQ(t->value("#{pane_title}").find("lanferry:"), std::string::npos);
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

}  // namespace
