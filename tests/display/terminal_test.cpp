// The status screen through a real terminal: a tmux pane of 80x25 or 80x24
// runs the display driver; the pane must show the panel with its glyphs, Esc
// the notice, and a key must end it with status 1 and the terminal as it was.
// Each case runs its own tmux server (-L), never the user's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string DRIVER = DISPLAY_DRIVER;
constexpr char NOTICE[] = "LanFerry interrupted!";
constexpr char TITLE[] = "LANFERRY v. 1.0";
constexpr char STARTED[] = "driver started\n";
constexpr char RESTORED[] = "TTY-RESTORED";
constexpr char STATUS[] = "status=";

std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> splitlines(const std::string& s) {
  std::vector<std::string> lines;
  std::stringstream ss(s);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool havetmux() {
  int status = 0;
  run("tmux -V >/dev/null 2>&1", &status);
  return status == 0;
}

class Pane {
 public:
  Pane(int rows, bool redirect) {
    char tmpl[] = "/tmp/lanferry-tmux-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    name_ = "lanferry-test-" + std::to_string(getpid()) + "-" + std::to_string(rows) +
            (redirect ? "r" : "");
    std::ofstream(dir_ + "/tmux.conf") << "set -g status off\n"
                                          "set -g remain-on-exit on\n"
                                          "set -g default-terminal tmux-256color\n";
    std::ofstream(dir_ + "/run.sh")
        << "before=$(stty -g)\n"
        << "'" << DRIVER << "'" << (redirect ? " > '" + dir_ + "/out'" : "") << "\n"
        << "status=$?\n"
        << "[ \"$(stty -g)\" = \"$before\" ] && echo " << RESTORED << "\n"
        << "echo " << STATUS << "$status\n"
        // A dead pane has no cursor: stay a while so that it can be seen.
        << "sleep 20\n";
    tmux("-f '" + dir_ + "/tmux.conf' new-session -d -s main -x 80 -y " + std::to_string(rows) +
         " \"sh '" + dir_ + "/run.sh'\"");
  }
  ~Pane() {
    tmux("kill-server");
    run("rm -rf '" + dir_ + "'");
  }
  std::string tmux(const std::string& args) {
    return run("env -u TMUX LANG=C.UTF-8 tmux -u -L " + name_ + " " + args + " 2>&1");
  }
  std::string screen() { return tmux("capture-pane -p -t main"); }
  std::string value(const char* format) {
    std::string v = tmux(std::string("display-message -p -t main '") + format + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // Waits until the pane shows text.
  bool waitfor(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      std::string now = screen();
      if (now.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string output() { return slurp(dir_ + "/out"); }

 private:
  std::string dir_;
  std::string name_;
};

struct tcase {
  int rows;
  bool redirect;
};

class TerminalView : public ::testing::TestWithParam<tcase> {};

TEST_P(TerminalView, ShowsThePanelAndRestoresTheTerminal) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed: the terminal test did not run";
  const tcase c = GetParam();
  Pane pane(c.rows, c.redirect);
  ASSERT_TRUE(pane.waitfor(TITLE)) << pane.screen();
  ASSERT_TRUE(pane.waitfor("RECEIVING")) << pane.screen();

  // Every row the terminal has, as drawn by hand, apart from the live fields.
  std::vector<std::string> golden =
      splitlines(slurp(std::string(LANFERRY_SOURCE_DIR) + "/tests/display/fixtures/status_screen.txt"));
  std::vector<std::string> shown = splitlines(pane.screen());
  ASSERT_GE(shown.size(), static_cast<size_t>(c.rows));
  ASSERT_EQ(golden.size(), 25u);
  for (int row : {1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 13, 15, 16, 18, 20, 21, 22, 23, 24, 25}) {
    if (row > c.rows) continue;
    EXPECT_EQ(rtrim(shown[row - 1]), rtrim(golden[row - 1])) << "row " << row;
  }
  EXPECT_NE(shown[9].find("driver.txt"), std::string::npos) << shown[9];
  EXPECT_NE(shown[6].find("Found!"), std::string::npos) << shown[6];
  EXPECT_EQ(pane.value("#{alternate_on} #{cursor_flag}"), "1 0");

  pane.tmux("send-keys -t main Up");  // an arrow is not Esc
  pane.tmux("send-keys -t main Escape");
  ASSERT_TRUE(pane.waitfor(NOTICE)) << pane.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(pane.screen().find(NOTICE), std::string::npos) << "quitter must wait for a fresh key";
  pane.tmux("send-keys -t main x");
  ASSERT_TRUE(pane.waitfor(STATUS)) << pane.screen();
  std::string after = pane.screen();
  EXPECT_NE(after.find(std::string(STATUS) + "1"), std::string::npos) << after;
  EXPECT_NE(after.find(RESTORED), std::string::npos) << after;
  EXPECT_EQ(after.find(NOTICE), std::string::npos) << after;
  EXPECT_EQ(pane.value("#{alternate_on} #{cursor_flag}"), "0 1");
  if (c.redirect) {
    EXPECT_EQ(pane.output(), STARTED);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalView,
                         ::testing::Values(tcase{25, false}, tcase{24, false}, tcase{25, true}),
                         [](const ::testing::TestParamInfo<tcase>& p) {
                           return "rows" + std::to_string(p.param.rows) +
                                  (p.param.redirect ? "_stdout_redirected" : "");
                         });

// With no terminal at all: the model works, nothing is drawn, and standard
// output carries only the program's own message.
TEST(HeadlessView, WritesNothingButTheMessages) {
  char tmpl[] = "/tmp/lanferry-headless-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  int status = -1;
  run("setsid -w '" + DRIVER + "' once < /dev/null > '" + dir + "/out' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(dir + "/out"), STARTED);
  run("rm -rf '" + dir + "'");
}

}  // namespace
