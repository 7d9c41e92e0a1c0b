// The program on a terminal: the pane of a tmux server of the test's own,
// keys typed with send-keys and the screen read with capture-pane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "dialogue/messages.h"
#include "display/display.h"
#include "harness.h"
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
  return "IPXNET=" + net + " " + quote(LANFERRY_BINARY) + " " + args;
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
// no temporary file is left.
TEST(Terminal, InterruptedReceiveLeavesTheExistingFile) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string net = loopback(freeport());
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
  std::string message = named(lf::WRITEERROR, "data.bin");
  EXPECT_TRUE(t.shows(message + "status=1", 60)) << t.screen();
  EXPECT_EQ(t.screen().find(lf::COMPLETE), std::string::npos);
  stop(s);
  EXPECT_TRUE(entries(rdir).empty());
}

}  // namespace
