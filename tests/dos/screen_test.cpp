// The DOS screen read back: the tests' build of LANFERRY.COM writes the text
// screen to a file at the first pass of its first wait (a Ctrl+F10 put into
// the keyboard buffer before the run), and every cell, character and
// colour, is what the Linux build's panel shows: the golden copy the Linux
// panel is tested against, with the live fields the side has written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dialogue/messages.h"
#include "display/display.h"
#include "dosbox.h"
#include "platform/console/console_internal.h"
#include "realnet_util.h"
#include "support/child.h"
#include "support/files.h"
#include "support/text.h"

namespace lanferry {
namespace {

using testsupport::Child;
using testsupport::DosBox;
using testsupport::DosOptions;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

constexpr int SIDEMS = 60000;

std::vector<std::string> fixture(const char* name) {
  return testsupport::splitlines(readfile(std::string(LANFERRY_SOURCE_DIR) +
                                          "/tests/display/fixtures/" + name));
}

int attrofcode(char code) {
  switch (code) {
    case 'g': return 8;
    case 'l': return 7;
    case 'w': return 15;
    case 'Y': return 14 | 1 << 4;
    case 'W': return 15 | 1 << 4;
    case 'R': return 12 | 1 << 4;
    default: return -1;
  }
}

// A live field's room on the screen: where the sides and dispstat write.
struct Room {
  int x, y, width;
};
const Room ROOMS[] = {
    {25, 7, 45},   // Last Message
    {21, 10, 18},  // Filename
    {48, 10, 22},  // Status
    {24, 14, 15},  // Bad Packets
    {49, 14, 21},  // Retries
    {18, 17, 21},  // Bytes
    {49, 17, 21},  // Packets
    {16, 19, 23},  // CPS
    {47, 19, 23},  // Time
    {11, 6, 59},   // the progress row
};

bool inroom(int x, int y) {
  for (const Room& r : ROOMS)
    if (y == r.y && x >= r.x && x < r.x + r.width) return true;
  return false;
}

struct Screen {
  std::string cells;  // 4000 bytes: character, attribute
  unsigned char ch(int x, int y) const { return cells[((y - 1) * 80 + x - 1) * 2]; }
  int attr(int x, int y) const { return static_cast<unsigned char>(cells[((y - 1) * 80 + x - 1) * 2 + 1]); }
  std::string text(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(ch(x + i, y));
    return s;
  }
};

TEST(DosScreen, PanelIsTheLinuxPanel) {
  TempDir tmp("dosscreen");
  ipxdrv::TunnelServer relay;
  ASSERT_TRUE(relay.start({}));
  DosBox dos(tmp.sub("recv"));
  dos.line("STUFF 6700");
  const int run = dos.run("-r 5000", "LFTEST");
  DosOptions o;
  o.tunnelport = relay.port();
  ASSERT_TRUE(dos.start(o));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string senddir = tmp.sub("send");
  writefile(senddir + "/SEND.BIN", std::string(1000, 'x'));
  Child sender;
  ASSERT_TRUE(sender.start({LANFERRY_BINARY, SENDSWITCH, "SEND.BIN", "5000"},
                           {"IPXNET=dosbox:127.0.0.1:" + std::to_string(relay.port())}, senddir));
  EXPECT_EQ(sender.wait(SIDEMS), 0);
  ASSERT_TRUE(dos.wait(SIDEMS)) << dos.log();
  EXPECT_EQ(dos.status(run), 0) << dos.out(run);

  Screen s{dos.file("SCREEN1.BIN")};
  ASSERT_EQ(s.cells.size(), 4000u) << "no screen written";
  const std::vector<std::string> chars = fixture("status_screen.txt");
  const std::vector<std::string> colours = fixture("status_colours.txt");
  ASSERT_EQ(chars.size(), 25u);
  int wrong = 0;
  for (int y = 1; y <= 25; ++y) {
    const std::u32string row = testsupport::codepoints(chars[y - 1]);
    ASSERT_EQ(row.size(), 80u);
    for (int x = 1; x <= 80; ++x) {
      const bool chok = inroom(x, y) || console::cp437glyph(s.ch(x, y)) == row[x - 1];
      const bool attrok = s.attr(x, y) == attrofcode(colours[y - 1][x - 1]);
      if ((!chok || !attrok) && ++wrong <= 10)
        ADD_FAILURE() << "cell " << x << "," << y << ": byte " << int(s.ch(x, y)) << " attr "
                      << s.attr(x, y) << ", want U+" << std::hex << int(row[x - 1]) << " attr "
                      << attrofcode(colours[y - 1][x - 1]);
    }
  }
  EXPECT_EQ(wrong, 0);
  // What the receiving side has written by its first wait.
  EXPECT_EQ(s.text(48, 10, 9), STATUSRECEIVING);
  EXPECT_EQ(s.text(25, 7, static_cast<int>(std::strlen(LOOKINGSENDER))), LOOKINGSENDER);
}

}  // namespace
}  // namespace lanferry

namespace lanferry {
namespace {

// Esc during a run (LATER.COM puts it into the keyboard buffer a second
// after the start, then Ctrl+F10 and "x"): the interruption notice, the key
// that ends it, status 1, nothing stored, and the screen given back.
TEST(DosScreen, EscShowsTheNoticeAndEnds) {
  TempDir tmp("dosesc");
  DosBox dos(tmp.sub("recv"));
  dos.line("LATER");
  const int run = dos.run("-r 5000", "LFTEST");
  ASSERT_TRUE(dos.start(DosOptions{}));
  ASSERT_TRUE(dos.wait(SIDEMS)) << dos.log();
  EXPECT_EQ(dos.status(run), 1) << dos.out(run);
  EXPECT_EQ(dos.out(run), "");

  Screen s{dos.file("SCREEN1.BIN")};
  ASSERT_EQ(s.cells.size(), 4000u) << "no screen written";
  // The notice: yellow on red inside its double frame, the text on its row
  // (the box's window starts at screen column 10, row 8).
  const int x = 10 + 20 - 1, y = 8 + 6 - 1;
  EXPECT_EQ(s.text(x, y, static_cast<int>(std::strlen(INTERRUPTED_TEXT))), INTERRUPTED_TEXT);
  EXPECT_EQ(s.attr(x, y), 14 | 4 << 4);
  EXPECT_EQ(s.ch(10, 8), 0xC9);
  EXPECT_EQ(s.attr(10, 8), 14 | 4 << 4);
  // Outside the box the screen is cleared to black.
  EXPECT_EQ(s.ch(1, 1), ' ');
  EXPECT_EQ(s.attr(1, 1) >> 4, 0);
}

}  // namespace
}  // namespace lanferry
