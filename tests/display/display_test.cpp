// The status screen against a golden copy drawn by hand, the live fields,
// and the end states of quitter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dialogue/messages.h"
#include "display/display.h"
#include "files/transferfile.h"
#include "fixture.h"
#include "ipx/ipx.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "platform/console/console_internal.h"
#include "shell/lanferry.h"
#include "simseg/simseg.h"
#include "support/files.h"
#include "transport/channel.h"
#include "support/text.h"

namespace lanferry {
namespace {

constexpr unsigned char SCREEN_PHASE_ATTR = 15 | 1 << 4;  // white on blue
constexpr unsigned char AFTER_ATTR = 7;                   // light grey on black

// Text of screen cells, as the characters the program wrote.
std::string cells(int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(screencell(x + i, y).ch);
  return s;
}

class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    conio_reset();
    badpack = retry = 0;
    packets = bytes = 0;
    begtime = curtime = {};
    socketopen = false;
  }
  void TearDown() override {
    setfakeclock(nullptr);
    closetransferfile();
    conio_reset();
  }
};

TEST_F(Display, StatusScreenMatchesTheGoldenCopy) {
  std::vector<std::string> chars = fixture::lines(fixture::SCREEN);
  std::vector<std::string> colours = fixture::lines(fixture::COLOURS);
  ASSERT_EQ(chars.size(), 25u);
  ASSERT_EQ(colours.size(), 25u);
  disscreen();
  int wrong = 0;
  for (int y = 1; y <= SCREEN_ROWS; ++y) {
    std::u32string row = testsupport::codepoints(chars[y - 1]);
    ASSERT_EQ(row.size(), 80u) << "fixture row " << y;
    ASSERT_EQ(colours[y - 1].size(), 80u) << "fixture row " << y;
    for (int x = 1; x <= SCREEN_COLS; ++x) {
      cell c = screencell(x, y);
      char32_t want = row[x - 1];
      int wantattr = fixture::attrofcode(colours[y - 1][x - 1]);
      if (console::cp437glyph(c.ch) != want || c.attr != wantattr) {
        if (++wrong <= 10)
          ADD_FAILURE() << "cell " << x << "," << y << ": byte " << int(c.ch) << " attr "
                        << int(c.attr) << ", want U+" << std::hex << int(want) << " attr "
                        << wantattr;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // The state later writers rely on: the panel window, white on blue.
  int l, t, r, b;
  currentwindow(&l, &t, &r, &b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{10, 4, 70, 20}));
  gotoxy(FILENAME_X, FILENAME_Y);
  cprintf("%s", "x");
  EXPECT_EQ(screencell(21, 10).attr, SCREEN_PHASE_ATTR);
}

TEST_F(Display, FramesOverwriteSharedCellsAndLeaveTheInsideAlone) {
  window(1, 1, 20, 10);
  for (int y = 1; y <= 9; ++y) {
    gotoxy(1, y);
    cprintf("%s", "xxxxxxxxxxxxxxxxxxxx");
  }
  mywindow(2, 2, 8, 6, 0);
  mywindow(8, 2, 14, 6, 7);  // any non-zero value is double
  EXPECT_EQ(cells(2, 2, 13), "\xda\xc4\xc4\xc4\xc4\xc4\xc9\xcd\xcd\xcd\xcd\xcd\xbb");
  EXPECT_EQ(cells(2, 4, 13), "\xb3xxxxx\xbaxxxxx\xba");
  EXPECT_EQ(cells(2, 6, 13), "\xc0\xc4\xc4\xc4\xc4\xc4\xc8\xcd\xcd\xcd\xcd\xcd\xbc");
  EXPECT_EQ(cells(1, 1, 20), std::string(20, 'x'));
}

TEST_F(Display, LiveFields) {
  struct scase {
    const char* name;
    time begin, now;  // min, hour, hund, sec
    int64_t bytes;
    const char* elapsed;
    const char* rate;  // what the rate cells show, over a field of x
  };
  const scase cases[] = {
      {"nothing elapsed, nothing moved", {0, 10, 0, 0}, {0, 10, 0, 0}, 0, "00:00:00", "0xxxxxxx"},
      {"two minutes five", {0, 10, 0, 0}, {2, 10, 0, 5}, 999, "00:02:05", "7   xxxx"},
      {"9 seconds", {0, 10, 0, 0}, {0, 10, 0, 9}, 0, "00:00:09", "0xxxxxxx"},
      {"10 seconds", {0, 10, 0, 0}, {0, 10, 0, 10}, 0, "00:00:10", "0xxxxxxx"},
      {"a minute", {0, 10, 0, 0}, {1, 10, 0, 0}, 0, "00:01:00", "0xxxxxxx"},
      {"an hour", {0, 10, 0, 0}, {0, 11, 0, 0}, 0, "01:00:00", "0xxxxxxx"},
      {"333 a second", {0, 10, 0, 0}, {0, 10, 0, 3}, 1000, "00:00:03", "333   xx"},
      {"hundredths never count", {0, 10, 10, 0}, {0, 10, 95, 0}, 500, "00:00:00", "0xxxxxxx"},
      {"hundredths never count (back)", {0, 10, 90, 4}, {0, 10, 5, 5}, 500, "00:00:01",
       "500   xx"},
      {"long run", {0, 10, 0, 0}, {34, 21, 0, 56}, 41696, "11:34:56", "1   xxxx"},
      {"across midnight", {59, 23, 0, 50}, {0, 0, 0, 15}, 2500, "00:00:25", "100   xx"},
      {"across midnight, hours", {0, 22, 0, 0}, {30, 1, 0, 0}, 12600, "03:30:00", "1   xxxx"},
      {"more than 2 GiB", {0, 10, 0, 0}, {0, 11, 0, 0}, 3000000000LL, "01:00:00", "833333  "},
  };
  for (const scase& c : cases) {
    SCOPED_TRACE(c.name);
    conio_reset();
    disscreen();
    gotoxy(7, 16);
    cprintf("%s", "xxxxxxxx");
    begtime = c.begin;
    setfakeclock(&c.now);
    bytes = c.bytes;
    dispstat();
    EXPECT_EQ(cells(47, 19, 8), c.elapsed);
    EXPECT_EQ(cells(16, 19, 8), c.rate);
    EXPECT_EQ(curtime.ti_sec, c.now.ti_sec);
    EXPECT_EQ(curtime.ti_hund, c.now.ti_hund);
    EXPECT_EQ(cells(18, 17, 21), std::to_string(c.bytes) +
                                     std::string(21 - std::to_string(c.bytes).size(), ' '));
  }
}

TEST_F(Display, CountersInTheirCells) {
  disscreen();
  const time now = {0, 12, 0, 0};
  begtime = now;
  setfakeclock(&now);
  badpack = 2147483647;
  retry = 40000;  // past the old 16 bits
  packets = 5000000000LL;
  bytes = 3600000000000LL;
  dispstat();
  EXPECT_EQ(cells(24, 14, 15), "2147483647     ");
  EXPECT_EQ(cells(49, 14, 21), "40000                ");
  EXPECT_EQ(cells(49, 17, 21), "5000000000           ");
  EXPECT_EQ(cells(18, 17, 21), "3600000000000        ");
  EXPECT_EQ(screencell(24, 14).attr, SCREEN_PHASE_ATTR);
  EXPECT_EQ(screencell(39, 14).ch, 0xb3);  // the divider stays
}

// The Filename field holds a name up to its room; a longer one shows the
// cut mark and its last cells. Nothing outside the field's cells changes,
// however long the name.
TEST_F(Display, TheFilenameFieldCutsALongNameToItsEnd) {
  const std::string longest(FILENAME_SIZE - 1, 'n');
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"", ""},
      {"data.bin", "data.bin"},
      {"exactly-18-cells.x", "exactly-18-cells.x"},
      {"nineteen-cells.txt1", "~neteen-cells.txt1"},
      {"quarterly-report-final-v2.txt", "~port-final-v2.txt"},
      {longest + "z", "~" + std::string(16, 'n') + "z"},
      {std::string(994, 'a') + "tail", "~" + std::string(13, 'a') + "tail"},
  };
  const int fieldx = FILENAME_X + 9, fieldy = FILENAME_Y + 3;  // screen cells
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    conio_reset();
    disscreen();
    cell before[SCREEN_ROWS][SCREEN_COLS];
    for (int y = 1; y <= SCREEN_ROWS; ++y)
      for (int x = 1; x <= SCREEN_COLS; ++x) before[y - 1][x - 1] = screencell(x, y);
    showfilename(c.name.c_str());
    std::string want = c.shown + std::string(FILENAME_WIDTH - c.shown.size(), ' ');
    EXPECT_EQ(cells(fieldx, fieldy, FILENAME_WIDTH), want);
    int changed = 0;
    for (int y = 1; y <= SCREEN_ROWS; ++y)
      for (int x = 1; x <= SCREEN_COLS; ++x) {
        bool infield = y == fieldy && x >= fieldx && x < fieldx + FILENAME_WIDTH;
        cell now = screencell(x, y);
        if (!infield && (now.ch != before[y - 1][x - 1].ch || now.attr != before[y - 1][x - 1].attr))
          ++changed;
      }
    EXPECT_EQ(changed, 0) << "cells outside the field were written";
    EXPECT_EQ(screencell(fieldx + FILENAME_WIDTH, fieldy).ch, 0xb3);  // the divider
  }
}

// A name in UTF-8 shows each character as its code page 437 glyph, or "?"
// where there is none (a control, a format character such as a
// right-to-left override); bytes that are not UTF-8 show as bytes. A long name
// is cut by cells, never inside a character.
TEST_F(Display, TheFilenameFieldShowsUtf8CharactersAsTheirGlyphs) {
  const std::string e = "\xc3\xa9";       // é, 0x82
  const std::string kanji = "\xe6\x97\xa5";  // 日, none
  struct Case {
    const char* what;
    std::string name, shown;
  } cases[] = {
      {"accents", "na\xc3\xafve r" + e + "sum" + e, "na\x8bve r\x82sum\x82"},
      {"no glyph", kanji + kanji + ".txt", "??.txt"},
      {"euro sign, emoji", "\xe2\x82\xac\xf0\x9f\x98\x80", "??"},
      {"glyphs of the low codes and lines", "\xe2\x98\xba\xe2\x94\x80\xe2\x95\x94\xc2\xa0", "\x01\xc4\xc9\xff"},
      {"C1 control", "a\xc2\x9b" "b", "a?b"},
      // Nothing on the panel reaches the terminal as it is: a format
      // character has no glyph.
      {"format characters", "a\xe2\x80\xae" "b\xc2\xad\xef\xbb\xbf\xe2\x81\xa6\xe2\x80\x8b", "a?b????"},
      {"Latin-1 bytes", "caf\xe9 \xfc", "caf\xe9 \xfc"},
      {"overlong, surrogate, past U+10FFFF",
       "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80"},
      {"cut off at the end", "ab\xe6\x97", "ab\xe6\x97"},
      {"stray continuation", "\x80x\xbf", "\x80x\xbf"},
      {"18 cells of more bytes", "a" + [&] { std::string k; for (int i = 0; i < 17; ++i) k += kanji; return k; }(),
       "a" + std::string(17, '?')},
      {"19 cells", "ab" + [&] { std::string k; for (int i = 0; i < 17; ++i) k += e; return k; }(),
       "~" + std::string(17, '\x82')},
  };
  const int fieldx = FILENAME_X + 9, fieldy = FILENAME_Y + 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    conio_reset();
    disscreen();
    showfilename(c.name.c_str());
    ASSERT_LE(c.shown.size(), static_cast<size_t>(FILENAME_WIDTH));
    EXPECT_EQ(cells(fieldx, fieldy, FILENAME_WIDTH),
              c.shown + std::string(FILENAME_WIDTH - c.shown.size(), ' '));
  }
}

TEST_F(Display, OutputWipesALongerMessageAndTakesTextAsData) {
  disscreen();
  textcolor(0);
  textbackground(4);
  output(LOOKINGRECVER);
  output(FOUND);
  EXPECT_EQ(cells(25, 7, 45), FOUND + std::string(45 - sizeof FOUND + 1, ' '));
  EXPECT_EQ(screencell(25, 7).attr, SCREEN_PHASE_ATTR);
  EXPECT_EQ(screencell(51, 7).attr, SCREEN_PHASE_ATTR);
  EXPECT_EQ(screencell(70, 7).ch, 0xba);
  output("100%s %n");
  EXPECT_EQ(cells(25, 7, 10), "100%s %n  ");
}

// The live fields show the current values in their cells, in the colours
// given, and the cursor stands after the packet count.
void expectfields(unsigned char attr) {
  int elapsed = (curtime.ti_hour - begtime.ti_hour) * 3600 + (curtime.ti_min - begtime.ti_min) * 60 +
                (curtime.ti_sec - begtime.ti_sec);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", elapsed / 3600, elapsed / 60 % 60,
                elapsed % 60);
  struct field {
    int x, y;
    std::string text;
  };
  const field fields[] = {
      {47, 19, clock},
      {16, 19, std::to_string(bytes / elapsed) + "   "},
      {24, 14, std::to_string(badpack)},
      {18, 17, std::to_string(bytes)},
      {49, 14, std::to_string(retry)},
      {49, 17, std::to_string(packets)},
  };
  for (const field& f : fields) {
    EXPECT_EQ(cells(f.x, f.y, static_cast<int>(f.text.size())), f.text) << f.x << "," << f.y;
    for (int i = 0; i < static_cast<int>(f.text.size()); ++i)
      EXPECT_EQ(screencell(f.x + i, f.y).attr, attr) << f.x + i << "," << f.y;
  }
  EXPECT_EQ(wherex(), 40 + static_cast<int>(std::to_string(packets).size()));
  EXPECT_EQ(wherey(), 14);
}

// dispstat writes only the fields whose values changed while the screen
// holds what it last wrote. Whatever happened to the screen in between, the
// fields show their values after the next dispstat.
TEST_F(Display, FieldsComeBackWhateverHappenedToTheScreen) {
  constexpr unsigned char RED_ON_BLUE = 4 | 1 << 4;
  struct dcase {
    const char* name;
    void (*between)();
    unsigned char attr;  // of the fields afterwards
  };
  const dcase cases[] = {
      {"nothing", [] {}, SCREEN_PHASE_ATTR},
      {"values changed", [] {
         bytes += 720;
         packets += 1;
         retry += 1;
       }, SCREEN_PHASE_ATTR},
      {"a second later", [] {
         static const time later = {0, 10, 0, 8};
         setfakeclock(&later);
       }, SCREEN_PHASE_ATTR},
      {"the panel cleared", [] { clrscr(); }, SCREEN_PHASE_ATTR},
      {"the screen cleared and drawn again", [] { disscreen(); }, SCREEN_PHASE_ATTR},
      {"the whole screen cleared, then the panel window again", [] {
         window(1, 1, SCREEN_COLS, SCREEN_ROWS);
         clrscr();
         window(10, 4, 70, 20);
         textbackground(1);
       }, SCREEN_PHASE_ATTR},
      {"a long name written over a field", [] {
         gotoxy(FILENAME_X, FILENAME_Y);
         cprintf("%s", std::string(249, 'n').c_str());
       }, SCREEN_PHASE_ATTR},
      {"a message that wraps and scrolls the panel",
       [] { output(std::string(994, 'm').c_str()); }, SCREEN_PHASE_ATTR},
      {"another colour", [] { textcolor(4); }, RED_ON_BLUE},
      {"another colour, values changed", [] {
         textcolor(4);
         badpack += 1;
       }, RED_ON_BLUE},
      {"the cursor moved", [] { gotoxy(1, 1); }, SCREEN_PHASE_ATTR},
      {"the cursor moved, values changed", [] {
         gotoxy(3, 3);
         badpack += 1;
       }, SCREEN_PHASE_ATTR},
  };
  for (const dcase& c : cases) {
    SCOPED_TRACE(c.name);
    conio_reset();
    disscreen();
    const time begin = {0, 10, 0, 0}, now = {0, 10, 0, 7};
    begtime = begin;
    setfakeclock(&now);
    badpack = 3;
    retry = 12;
    bytes = 7200;
    packets = 10;
    dispstat();
    dispstat();
    c.between();
    dispstat();
    expectfields(c.attr);
  }
}

TEST_F(Display, AClearedAndRedrawnScreenGetsItsFieldsBack) {
  disscreen();
  const time begin = {0, 10, 0, 0}, now = {1, 10, 0, 2};
  begtime = begin;
  setfakeclock(&now);
  badpack = 5;
  retry = 6;
  bytes = 7200;
  packets = 10;
  dispstat();
  disscreen();
  EXPECT_EQ(cells(24, 14, 1), " ");
  dispstat();
  EXPECT_EQ(cells(47, 19, 8), "00:01:02");
  EXPECT_EQ(cells(16, 19, 6), "116   ");
  EXPECT_EQ(cells(24, 14, 2), "5 ");
  EXPECT_EQ(cells(49, 14, 2), "6 ");
  EXPECT_EQ(cells(18, 17, 5), "7200 ");
  EXPECT_EQ(cells(49, 17, 3), "10 ");
  EXPECT_EQ(wherex(), 42);
  EXPECT_EQ(wherey(), 14);
}

void expectshutdownstate() {
  int l, t, r, b;
  currentwindow(&l, &t, &r, &b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{1, 1, 80, 25}));
  for (int y = 1; y <= SCREEN_ROWS; ++y)
    for (int x = 1; x <= SCREEN_COLS; ++x) {
      cell c = screencell(x, y);
      if (c.ch != ' ' || c.attr != AFTER_ATTR) {
        ADD_FAILURE() << "cell " << x << "," << y << " not blank light grey on black";
        return;
      }
    }
  EXPECT_EQ(currentcursortype(), _NORMALCURSOR);
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(kbhit(), 0);
}

// A private simulated network: opening sockets sends nothing.
class Quitter : public Display {
 protected:
  void SetUp() override {
    Display::SetUp();
    ASSERT_FALSE(dir.path.empty());
    if (!ipxentry) {
      simseg::offer(MAGIC);
      setenv("IPXNET", ("sim:" + dir.path + "/net").c_str(), 1);
      ASSERT_NE(ipxinit(), nullptr);
    }
    ASSERT_TRUE(createtransferfile((dir.path + "/target").c_str()));
    disscreen();
    _setcursortype(_NOCURSOR);
  }
  // True when the socket can be opened now (then it is closed again).
  bool canopen(int16_t number) {
    int16_t s = number;
    if (ipxopensocket(0, &s) != 0x00) return false;
    ipxclosesocket(static_cast<uint16_t>(s));
    return true;
  }
  // The files in the directory, the network's own left out.
  int filesindir() {
    std::vector<std::string> names = testsupport::entries(dir.path);
    return static_cast<int>(names.size() - std::count(names.begin(), names.end(), "net"));
  }
  testsupport::TempDir dir{"display"};
};

TEST_F(Quitter, WithoutNoticeRestoresClosesAndReturns) {
  socket = 0x4567;
  ASSERT_EQ(ipxopensocket(0, &socket), 0x00);
  socketopen = true;
  conio_pushkey('a');
  quitter(0);
  // No key is waited for, so none is taken away: what was typed is left to
  // whoever reads the terminal next.
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(getch(), 'a');
  expectshutdownstate();
  EXPECT_FALSE(socketopen);
  EXPECT_TRUE(canopen(0x4567));  // closed
  EXPECT_EQ(filesindir(), 0);    // the unfinished file is gone
}

TEST_F(Quitter, LeavesASocketItDidNotOpen) {
  int16_t theirs = 0x4568;
  ASSERT_EQ(ipxopensocket(0, &theirs), 0x00);
  socket = 0x4568;  // our open was refused: already in use
  socketopen = false;
  quitter(0);
  expectshutdownstate();
  EXPECT_FALSE(canopen(0x4568));  // still theirs
  ipxclosesocket(0x4568);
}

// quitter(1) in a child: the end state is checked as the child exits.
bool freshkeysent = false;
void checkatexit() {
  if (!freshkeysent) _exit(5);  // it did not wait for a key
  expectshutdownstate();
  if (::testing::Test::HasFailure()) _exit(6);
}

void interruptwithkeys() {
  int keys[2];
  if (pipe(keys) != 0) _exit(3);
  conio_testkeys(keys[0]);
  // Keys typed before, the Esc that started it among them, are flushed.
  conio_pushkey(27);
  conio_pushkey('b');
  if (write(keys[1], "q\x1b[A", 4) != 4) _exit(3);
  std::atexit(checkatexit);
  std::thread presser([fd = keys[1]] {
    // The notice is up while quitter waits.
    usleep(300000);
    if (cells(29, 13, 21) != INTERRUPTED_TEXT) _exit(7);
    if (screencell(29, 13).attr != (14 | 4 << 4)) _exit(8);
    // What it waits for, below the text, inside the box.
    if (cells(29, 15, 21) != INTERRUPTED_HINT) _exit(11);
    if (screencell(29, 15).attr != (14 | 4 << 4)) _exit(11);
    if (screencell(10, 8).ch != 0xc9 || screencell(70, 18).ch != 0xbc) _exit(9);
    if (screencell(40, 3).ch != ' ' || screencell(40, 3).attr >> 4 != 0) _exit(10);  // black
    freshkeysent = true;
    if (write(fd, "k", 1) != 1) _exit(3);
  });
  presser.detach();
  quitter(1);
  _exit(4);  // returned
}

TEST_F(Quitter, WithNoticeWaitsForAFreshKeyThenEnds) {
  EXPECT_EXIT(interruptwithkeys(), testing::ExitedWithCode(1), "");
}

TEST_F(Quitter, WithNoticeAndNoTerminalEndsAtOnce) {
  EXPECT_EXIT(
      {
        std::atexit([] {
          expectshutdownstate();
          if (::testing::Test::HasFailure()) _exit(6);
        });
        quitter(1);
        _exit(4);
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace lanferry
