// The status screen through a real terminal: a tmux pane of 80x25 or 80x24
// runs the display driver; the pane must show the panel with its glyphs, Esc
// the notice, and a key must end it with status 1 and the terminal as it was.
// Each case runs its own tmux server (-L), never the user's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogue/messages.h"
#include "display/display.h"
#include "display_driver.h"
#include "fixture.h"
#include "support/child.h"
#include "support/files.h"
#include "support/text.h"
#include "support/tmux.h"

namespace {

using namespace lanferry::testsupport;
namespace fixture = lanferry::fixture;

const std::string DRIVER = DISPLAY_DRIVER;
using lanferry::DRIVER_FILENAME;
using lanferry::DRIVER_STARTED;
using lanferry::FOUND;
using lanferry::STATUSRECEIVING;
constexpr const char* NOTICE = lanferry::INTERRUPTED_TEXT;
constexpr const char* TITLE = lanferry::TITLE_TEXT;
constexpr char RESTORED[] = "TTY-RESTORED";
constexpr char STATUS[] = "status=";

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The palette colours (foreground | background << 4) of each cell of the
// rows of `capture-pane -e`, which marks colour changes with SGR sequences
// that carry on from row to row.
std::vector<std::vector<int>> cellcolours(const std::vector<std::string>& rows) {
  static const int PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI order to palette order
  std::vector<std::vector<int>> all;
  int fg = -1, bg = -1;
  bool bold = false;
  for (const std::string& row : rows) {
  std::vector<int>& out = all.emplace_back();
  for (size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
      size_t end = row.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (row[end] == 'm') {
        std::vector<int> params;
        std::stringstream ps(row.substr(i + 2, end - i - 2));
        for (std::string p; std::getline(ps, p, ';');) params.push_back(p.empty() ? 0 : std::stoi(p));
        if (params.empty()) params.push_back(0);
        for (size_t k = 0; k < params.size(); ++k) {
          int v = params[k];
          if (v == 0) fg = bg = -1, bold = false;
          else if (v == 1) bold = true;
          else if (v == 22) bold = false;
          else if (v >= 30 && v <= 37) fg = PC[v - 30];
          else if (v >= 90 && v <= 97) fg = PC[v - 90] + 8;
          else if (v >= 40 && v <= 47) bg = PC[v - 40];
          else if (v == 39) fg = -1;
          else if (v == 49) bg = -1;
          else if ((v == 38 || v == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            int n = params[k + 2];
            int c = n < 8 ? PC[n] : n < 16 ? PC[n - 8] + 8 : -1;
            (v == 38 ? fg : bg) = c;
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    unsigned char b = static_cast<unsigned char>(row[i]);
    int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    int f = fg >= 0 && fg < 8 && bold ? fg + 8 : fg;
    out.push_back(f < 0 || bg < 0 ? -1 : f | bg << 4);
    i += n;
  }
  }
  return all;
}

// The display driver on a terminal of its own, with what the shell around
// it says after it ends.
class Pane {
 public:
  Pane(int rows, bool redirect, const char* term)
      : tmux_(std::to_string(rows) + (redirect ? "r" : "") + term) {
    writefile(dir_.path + "/run.sh",
              std::string("before=$(stty -g)\n") +
                  "'" + DRIVER + "'" + (redirect ? " > '" + dir_.path + "/out'" : "") + "\n" +
                  "status=$?\n" +
                  "[ \"$(stty -g)\" = \"$before\" ] && echo " + RESTORED + "\n" +
                  "echo " + STATUS + "$status\n" +
                  // A dead pane has no cursor: stay a while so that it can be seen.
                  "sleep 20\n");
    tmux_.start("sh '" + dir_.path + "/run.sh'", 80, rows,
                {"set -g status off", "set -g remain-on-exit on",
                 std::string("set -g default-terminal ") + term});
  }
  std::string tmux(const std::string& args) { return tmux_.run(args); }
  std::string screen() { return tmux_.screen(); }
  std::string value(const char* format) { return tmux_.value(format); }
  bool waitfor(const std::string& text) { return tmux_.shows(text, 15); }
  std::string output() { return readfile(dir_.path + "/out"); }

 private:
  TempDir dir_{"pane"};
  Tmux tmux_;
};

// Every row the pane has, as drawn by hand, apart from the live fields, in
// characters and in colours; on fewer than 25 rows the footer's two rows are
// left out together, never cut in half.
void expectpanel(Pane& pane, int rows) {
  const int drawn = rows >= 25 ? 25 : rows < 23 ? rows : 23;
  std::vector<std::string> golden =
      fixture::lines(fixture::SCREEN);
  std::vector<std::string> shown = splitlines(pane.screen());
  ASSERT_GE(shown.size(), static_cast<size_t>(rows));
  ASSERT_EQ(golden.size(), 25u);
  for (int row : {1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 13, 15, 16, 18, 20, 21, 22, 23, 24, 25}) {
    if (row > rows) continue;
    EXPECT_EQ(rtrim(shown[row - 1]), row <= drawn ? rtrim(golden[row - 1]) : "") << "row " << row;
  }
  std::vector<std::string> colours =
      fixture::lines(fixture::COLOURS);
  std::vector<std::vector<int>> coloured =
      cellcolours(splitlines(pane.tmux("capture-pane -e -p -t main")));
  ASSERT_GE(coloured.size(), static_cast<size_t>(rows));
  for (int row : {1, 3, 4, 5, 8, 12, 20, 24, 25}) {
    if (row > drawn) continue;
    const std::vector<int>& got = coloured[row - 1];
    for (size_t x = 0; x < got.size() && x < 80; ++x)
      EXPECT_EQ(got[x], fixture::attrofcode(colours[row - 1][x])) << "cell " << x + 1 << "," << row;
  }
}

struct tcase {
  int rows;
  bool redirect;
  const char* term;  // 256 colours, or 8 with bold for the bright ones
};
void PrintTo(const tcase& c, std::ostream* os) {
  *os << c.rows << " rows, " << c.term << (c.redirect ? ", stdout redirected" : "");
}

class TerminalView : public ::testing::TestWithParam<tcase> {};

TEST_P(TerminalView, ShowsThePanelAndRestoresTheTerminal) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed: the terminal test did not run";
  const tcase c = GetParam();
  Pane pane(c.rows, c.redirect, c.term);
  ASSERT_TRUE(pane.waitfor(TITLE)) << pane.screen();
  ASSERT_TRUE(pane.waitfor(STATUSRECEIVING)) << pane.screen();

  expectpanel(pane, c.rows);
  // Smaller and back: the whole panel again.
  pane.tmux("resize-window -t main -x 50 -y 12");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pane.tmux("resize-window -t main -x 80 -y " + std::to_string(c.rows));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expectpanel(pane, c.rows);
  std::vector<std::string> shown = splitlines(pane.screen());
  ASSERT_GE(shown.size(), 10u);
  EXPECT_NE(shown[9].find(DRIVER_FILENAME), std::string::npos) << shown[9];
  EXPECT_NE(shown[6].find(FOUND), std::string::npos) << shown[6];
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
    EXPECT_EQ(pane.output(), DRIVER_STARTED);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalView,
                         ::testing::Values(tcase{25, false, "tmux-256color"},
                                           tcase{24, false, "tmux-256color"},
                                           tcase{25, true, "tmux-256color"},
                                           tcase{25, false, "screen"}),
                         [](const ::testing::TestParamInfo<tcase>& p) {
                           std::string term = p.param.term;
                           for (char& ch : term)
                             if (ch == '-') ch = '_';
                           return "rows" + std::to_string(p.param.rows) + "_" + term +
                                  (p.param.redirect ? "_stdout_redirected" : "");
                         });

// With no terminal at all: the model works, nothing is drawn, and standard
// output carries only the program's own message.
TEST(HeadlessView, WritesNothingButTheMessages) {
  TempDir dir("headless");
  ASSERT_FALSE(dir.path.empty());
  int status = -1;
  runcapture("setsid -w '" + DRIVER + "' once < /dev/null > '" + dir.path + "/out' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readfile(dir.path + "/out"), DRIVER_STARTED);
}

}  // namespace
