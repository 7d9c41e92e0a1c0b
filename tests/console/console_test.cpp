// The console model: windows, cursor moves, writing, wrapping, scrolling, the
// code page 437 glyphs, and keys read from a terminal (a pipe stands in).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

#include "platform/console/conio.h"
#include "platform/console/console_internal.h"

namespace lanferry {
namespace {

class Console : public ::testing::Test {
 protected:
  void SetUp() override { conio_reset(); }
  void TearDown() override { conio_reset(); }
};

struct rect {
  int left, top, right, bottom;
};

TEST_F(Console, WindowsThatDoNotFitAreIgnored) {
  struct wcase {
    rect r;
    bool taken;
  };
  const wcase cases[] = {
      {{1, 1, 80, 25}, true},   {{10, 4, 70, 20}, true},  {{5, 5, 5, 5}, true},
      {{80, 25, 80, 25}, true}, {{0, 1, 80, 25}, false},  {{1, 0, 80, 25}, false},
      {{1, 1, 81, 25}, false},  {{1, 1, 80, 26}, false},  {{20, 5, 19, 10}, false},
      {{5, 20, 10, 19}, false}, {{-3, -3, 10, 10}, false},
  };
  for (const wcase& c : cases) {
    conio_reset();
    window(2, 3, 60, 20);
    gotoxy(4, 5);
    window(c.r.left, c.r.top, c.r.right, c.r.bottom);
    rect now;
    currentwindow(&now.left, &now.top, &now.right, &now.bottom);
    rect want = c.taken ? c.r : rect{2, 3, 60, 20};
    SCOPED_TRACE(testing::Message() << c.r.left << "," << c.r.top << "," << c.r.right << ","
                                    << c.r.bottom);
    EXPECT_EQ(now.left, want.left);
    EXPECT_EQ(now.top, want.top);
    EXPECT_EQ(now.right, want.right);
    EXPECT_EQ(now.bottom, want.bottom);
    EXPECT_EQ(wherex(), c.taken ? 1 : 4);
    EXPECT_EQ(wherey(), c.taken ? 1 : 5);
  }
}

TEST_F(Console, MovesOutsideTheWindowAreIgnoredAndTheNextWriteStaysPut) {
  struct mcase {
    int x, y;
    bool taken;
  };
  // Window 10,5 to 20,8: 11 columns, 4 rows.
  const mcase cases[] = {{1, 1, true},   {11, 3, true},  {6, 2, true},  {0, 1, false},
                         {1, 0, false},  {12, 1, false}, {1, 5, false}, {-1, -1, false},
                         {80, 25, false}};
  for (const mcase& c : cases) {
    conio_reset();
    window(10, 5, 20, 8);
    gotoxy(3, 2);
    gotoxy(c.x, c.y);
    cprintf("%s", "Q");
    int wantx = c.taken ? c.x : 3, wanty = c.taken ? c.y : 2;
    SCOPED_TRACE(testing::Message() << "gotoxy(" << c.x << "," << c.y << ")");
    EXPECT_EQ(screencell(9 + wantx, 4 + wanty).ch, 'Q');
  }
}

TEST_F(Console, WritingWrapsAndScrollsInsideTheWindow) {
  struct cell_expect {
    int x, y;  // screen
    char ch;
  };
  struct wcase {
    const char* name;
    rect win;
    int x, y;
    const char* text;
    int endx, endy;  // cursor afterwards, window coordinates
    std::vector<cell_expect> cells;
  };
  const wcase cases[] = {
      {"fits in the row", {5, 5, 7, 6}, 1, 1, "ab", 3, 1, {{5, 5, 'a'}, {6, 5, 'b'}, {7, 5, '.'}}},
      {"right edge moves to the next row",
       {5, 5, 7, 6}, 1, 1, "abc", 1, 2, {{7, 5, 'c'}, {5, 6, '.'}}},
      {"wraps to the left edge", {5, 5, 7, 6}, 2, 1, "abcd", 3, 2,
       {{6, 5, 'a'}, {7, 5, 'b'}, {5, 6, 'c'}, {6, 6, 'd'}, {4, 5, '.'}, {8, 5, '.'}}},
      {"the bottom-right cell scrolls the window", {5, 5, 7, 6}, 3, 2, "X", 1, 2,
       {{7, 5, 'X'}, {5, 5, '.'}, {7, 6, ' '}, {5, 6, ' '}, {4, 5, '.'}, {8, 6, '.'},
        {7, 4, '.'}, {7, 7, '.'}}},
      {"past the bottom row the cursor stays on it", {5, 5, 7, 6}, 1, 2, "abcde", 3, 2,
       {{5, 5, 'a'}, {6, 5, 'b'}, {7, 5, 'c'}, {5, 6, 'd'}, {6, 6, 'e'}, {7, 6, ' '}}},
      {"full screen, bottom-right", {1, 1, 80, 25}, 80, 25, "Z", 1, 25,
       {{80, 24, 'Z'}, {80, 25, ' '}, {1, 1, '.'}}},
      {"one cell window: every write scrolls it", {9, 9, 9, 9}, 1, 1, "ab", 1, 1,
       {{9, 9, ' '}, {10, 9, '.'}, {9, 8, '.'}}},
  };
  for (const wcase& c : cases) {
    SCOPED_TRACE(c.name);
    conio_reset();
    // Dots everywhere (no scrolling: the last cell stays), so a cell that
    // moved or was not touched shows.
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
      gotoxy(1, y);
      cprintf("%s", std::string(y == SCREEN_ROWS ? 79 : 80, '.').c_str());
    }
    window(c.win.left, c.win.top, c.win.right, c.win.bottom);
    gotoxy(c.x, c.y);
    EXPECT_EQ(cprintf("%s", c.text), static_cast<int>(std::string(c.text).size()));
    EXPECT_EQ(wherex(), c.endx);
    EXPECT_EQ(wherey(), c.endy);
    for (const cell_expect& e : c.cells)
      EXPECT_EQ(static_cast<char>(screencell(e.x, e.y).ch), e.ch) << "at " << e.x << "," << e.y;
  }
}

TEST_F(Console, ClearsAndScrollsUseTheCurrentColours) {
  window(3, 3, 6, 4);
  textcolor(14);
  textbackground(4);
  clrscr();
  EXPECT_EQ(screencell(3, 3).attr, 14 | 4 << 4);
  EXPECT_EQ(screencell(6, 4).attr, 14 | 4 << 4);
  EXPECT_EQ(screencell(7, 4).attr, 7);  // outside: untouched
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
  textcolor(15);
  textbackground(1);
  gotoxy(4, 2);
  cprintf("%c", 'x');  // scrolls
  EXPECT_EQ(screencell(6, 3).ch, 'x');
  EXPECT_EQ(screencell(6, 3).attr, 15 | 1 << 4);
  EXPECT_EQ(screencell(3, 4).attr, 15 | 1 << 4);  // the new bottom row
  EXPECT_EQ(screencell(3, 3).attr, 14 | 4 << 4);  // moved up from row 4
  // Backgrounds have eight colours, text colours sixteen.
  textcolor(0x1c);
  textbackground(9);
  cprintf("%c", 'y');
  EXPECT_EQ(screencell(3, 4).attr, 12 | 1 << 4);
}

TEST_F(Console, ControlBytesAreCharactersLikeAnyOther) {
  gotoxy(1, 1);
  cprintf("a\n\r\x01\x1b%c", 0);
  EXPECT_EQ(wherex(), 7);
  EXPECT_EQ(wherey(), 1);
  const unsigned char want[] = {'a', '\n', '\r', 0x01, 0x1b, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(screencell(1 + i, 1).ch, want[i]);
}

TEST_F(Console, CursorShapes) {
  EXPECT_EQ(currentcursortype(), _NORMALCURSOR);
  _setcursortype(_NOCURSOR);
  EXPECT_EQ(currentcursortype(), _NOCURSOR);
  _setcursortype(_SOLIDCURSOR);
  EXPECT_EQ(currentcursortype(), _SOLIDCURSOR);
  _setcursortype(7);
  EXPECT_EQ(currentcursortype(), _SOLIDCURSOR);
}

TEST_F(Console, ResetGivesTheStartState) {
  window(5, 5, 10, 10);
  textbackground(1);
  clrscr();
  _setcursortype(_NOCURSOR);
  conio_pushkey('a');
  conio_reset();
  rect r;
  currentwindow(&r.left, &r.top, &r.right, &r.bottom);
  EXPECT_EQ(r.left + r.top + r.right + r.bottom, 1 + 1 + 80 + 25);
  EXPECT_EQ(screencell(5, 5).attr, 7);
  EXPECT_EQ(currentcursortype(), _NORMALCURSOR);
  EXPECT_EQ(kbhit(), 0);
}

TEST(Cp437, EveryCodeHasItsOwnPrintableGlyph) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    char32_t g = console::cp437glyph(static_cast<unsigned char>(code));
    EXPECT_FALSE(g < 0x20 || (g >= 0x7f && g < 0xa0)) << "code " << code;
    seen.insert(g);
    char a = console::asciiglyph(static_cast<unsigned char>(code));
    EXPECT_TRUE(a >= 0x20 && a < 0x7f) << "code " << code;
  }
  EXPECT_EQ(seen.size(), 255u);  // 0x00 and 0x20 are both blank
  struct known {
    unsigned char code;
    char32_t glyph;
  };
  const known samples[] = {{0x01, U'☺'}, {0x1f, U'▼'}, {'A', U'A'},  {0x7f, U'⌂'}, {0x80, U'Ç'},
                           {0xb3, U'│'}, {0xba, U'║'}, {0xc9, U'╔'}, {0xcf, U'╧'}, {0xc5, U'┼'},
                           {0xdb, U'█'}, {0xe1, U'ß'}, {0xfe, U'■'}, {0x9e, U'₧'}};
  for (const known& k : samples) EXPECT_EQ(console::cp437glyph(k.code), k.glyph) << int(k.code);
}

// The way back: every glyph gives its code (the blank the printable one),
// and a character that no code shows gives none.
TEST(Cp437, EveryGlyphGivesItsCode) {
  for (int code = 1; code < 256; ++code)
    EXPECT_EQ(cp437code(console::cp437glyph(static_cast<unsigned char>(code))), code) << code;
  EXPECT_EQ(cp437code(U' '), 0x20);
  for (char32_t none : {U'\0', U'\x9b', U'€', U'日', U'\U0001F600', U'\x7f'})
    EXPECT_EQ(cp437code(none), -1) << static_cast<long>(none);
}

// The title is set only on a terminal that can give the one before back:
// one that keeps a stack of titles, as terminfo's XT flag, TERM or a tmux
// pane say. Others (a status line alone, as rxvt's, or none) keep theirs.
TEST(Title, OnlyATerminalThatStacksTitlesGetsOne) {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    const char* term;
    const char* tmux;
    bool stack;
  } cases[] = {
      {"xterm", nullptr, true},           {"xterm-256color", nullptr, true},
      {"tmux-256color", nullptr, true},   {"screen", nullptr, false},
      {"screen", "/tmp/tmux-0/default,1,0", true},
      {"linux", nullptr, false},          {"rxvt-unicode-256color", nullptr, false},
      {"vt100", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    int err = 0;
    ASSERT_EQ(setupterm(c.term, fd, &err), OK) << "terminfo lacks " << c.term;
    EXPECT_EQ(console::titlestack(c.term, c.tmux), c.stack);
    del_curterm(cur_term);
  }
  close(fd);
}

// Keys as the terminal sends them, read through a pipe standing in for it.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    conio_reset();
    ASSERT_EQ(pipe(fds), 0);
    conio_testkeys(fds[0]);
  }
  void TearDown() override {
    conio_reset();
    close(fds[0]);
    close(fds[1]);
  }
  // Sends the bytes, then collects keys until none has come for a while
  // (longer than a lone Esc needs to count).
  std::vector<int> keysfor(const std::string& bytes) {
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::vector<int> got;
    for (int quiet = 0; quiet < 20;) {
      if (kbhit()) {
        got.push_back(getch());
        quiet = 0;
      } else {
        ++quiet;
        usleep(10000);
      }
    }
    return got;
  }
  int fds[2];
};

// The bytes read are decoded (keys_test.cpp has the decoder's cases): an
// arrow is not Esc, and a lone Esc counts once no more bytes come.
TEST_F(Keys, BytesFromTheTerminalAreDecoded) {
  EXPECT_EQ(keysfor("\x1b[Aq\x1b"), (std::vector<int>{0, 'q', ESCCODE}));
}

void pollclosedterminal() {
  int own[2];
  if (pipe(own) != 0) _exit(3);
  conio_testkeys(own[0]);
  close(own[1]);
  for (int i = 0; i < 100; ++i) kbhit();
  _exit(0);
}

TEST_F(Keys, QueuedKeysComeFirstAndAClosedTerminalEndsTheRun) {
  conio_pushkey('z');
  EXPECT_EQ(keysfor("y"), (std::vector<int>{'z', 'y'}));
  EXPECT_TRUE(conio_interactive());
  // Nobody is left to press a key: the run ends as on SIGTERM.
  EXPECT_EXIT(pollclosedterminal(), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace lanferry
