// The status screen: the background pattern, the panel with its frames and
// labels, the live fields, and quitter, the early way out of a run.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "display/display.h"
#include "display/notes.h"
#include "display/progress.h"
#include "files/transferfile.h"
#include "ipx/ipx.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/lanferry.h"

namespace lanferry {

namespace {

// Palette numbers.
constexpr int BLACK = 0, BLUE = 1, RED = 4, LIGHTGREY = 7, DARKGREY = 8, LIGHTRED = 12,
              YELLOW = 14, WHITE = 15;

// Frame characters, single and double line.
struct frameset {
  unsigned char topleft, topright, bottomleft, bottomright, horizontal, vertical;
};
constexpr frameset SINGLE = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr frameset DOUBLE = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

// Junctions of the inner lines with the frame and with each other.
constexpr unsigned char JOIN_LEFT = 0xC7, JOIN_RIGHT = 0xB6, JOIN_TOP = 0xC2, JOIN_CROSS = 0xC5,
                        JOIN_BOTTOM = 0xCF;

struct label {
  int x, y;
  const char* text;
};
constexpr label LABELS[] = {
    {2, 4, LABEL_LASTMESSAGE}, {2, 7, LABEL_FILENAME}, {2, 11, LABEL_BADPACKETS},
    {2, 14, LABEL_BYTES},      {2, 16, LABEL_CPS},     {31, 7, LABEL_STATUS},
    {31, 11, LABEL_RETRIES},   {31, 14, LABEL_PACKETS}, {31, 16, LABEL_TIME},
};

// The field formats. The counters are wider than they once were (32 and 64
// bits); %i and %li fit them on this platform. On DOS long is 32 bits, which
// holds any size a DOS file can have.
#ifndef LANFERRY_DOS
static_assert(sizeof(int) == sizeof(int32_t) && sizeof(long) == sizeof(int64_t));
#endif
constexpr char OUTPUT_FORMAT[] = "%s                     ";
constexpr char ZERO_UNIT[] = "00:";
constexpr char ONE_DIGIT_UNIT[] = "0%li:";
constexpr char UNIT[] = "%li:";
constexpr char ZERO_SECONDS[] = "00";
constexpr char ONE_DIGIT_SECONDS[] = "0%li";
constexpr char LONG_FORMAT[] = "%li";
constexpr char NO_RATE[] = "0";
constexpr char RATE_FORMAT[] = "%li   ";
constexpr char INT_FORMAT[] = "%i";

constexpr int32_t SECONDS_PER_DAY = 86400;

// The window the live fields are written in: the panel's inside.
constexpr int PANEL_LEFT = 10, PANEL_TOP = 4, PANEL_RIGHT = 70, PANEL_BOTTOM = 20;

// What the last dispstat wrote and the console's generation after it. While
// the generation stays the same nothing has touched the console since (no
// cell, window, cursor or colour), so the cells still show those values.
// Kept only for writes into the panel window, where every field lies in
// cells of its own on one row, whatever its value.
constexpr int64_t NORATE = -1;  // the rate field shows NO_RATE
struct fieldcache {
  bool valid = false;
  unsigned long generation = 0;
  int32_t elapsed = 0;
  int64_t rate = 0;
  int32_t badpack = 0, retry = 0;
  int64_t bytes = 0, packets = 0;
  int endx = 0, endy = 0;  // the cursor after the last field
};
fieldcache shown;


bool inpanelwindow() {
  int l, t, r, b;
  currentwindow(&l, &t, &r, &b);
  return l == PANEL_LEFT && t == PANEL_TOP && r == PANEL_RIGHT && b == PANEL_BOTTOM;
}

void putat(int x, int y, unsigned char ch) {
  gotoxy(x, y);
  cprintf("%c", ch);
}

int32_t secondsofday(const time& t) {
  return static_cast<int32_t>(t.ti_hour) * 3600 + static_cast<int32_t>(t.ti_min) * 60 +
         static_cast<int32_t>(t.ti_sec);
}

// One piece of the elapsed time: two digits at least.
void timepiece(long value, const char* zero, const char* onedigit, const char* plain) {
  if (value == 0)
    cprintf("%s", zero);
  else if (value < 10)
    cprintf(onedigit, value);
  else
    cprintf(plain, value);
}

}  // namespace

void mywindow(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t thinthick) {
  const frameset& f = thinthick ? DOUBLE : SINGLE;
  putat(x1, y1, f.topleft);
  putat(x2, y1, f.topright);
  putat(x1, y2, f.bottomleft);
  putat(x2, y2, f.bottomright);
  for (int i = x1 + 1; i <= x2 - 1; ++i) {
    putat(i, y1, f.horizontal);
    putat(i, y2, f.horizontal);
  }
  for (int i = y1 + 1; i <= y2 - 1; ++i) {
    putat(x1, i, f.vertical);
    putat(x2, i, f.vertical);
  }
}

void disscreen() {
  shown.valid = false;
  clrscr();
  textcolor(DARKGREY);
  textbackground(BLACK);
  // Every cell but the last: writing that one would scroll the screen.
  for (int i = 0; i < PATTERN_REPEATS; ++i) cprintf("%s", PATTERN_TEXT);
  cprintf("%s", PATTERN_END);

  textcolor(WHITE);
  gotoxy(14, 24);
  cprintf("%s", CREDITS_LINE1);
  gotoxy(14, 25);
  cprintf("%s", CREDITS_LINE2);

  textbackground(BLUE);
  window(11, 4, 69, 19);
  clrscr();
  textcolor(YELLOW);
  window(PANEL_LEFT, PANEL_TOP, PANEL_RIGHT, PANEL_BOTTOM);
  mywindow(1, 5, 30, 17, 0);
  mywindow(1, 9, 30, 17, 0);
  mywindow(1, 13, 30, 17, 0);
  mywindow(1, 15, 30, 17, 0);
  mywindow(30, 5, 61, 9, 0);
  mywindow(30, 5, 61, 13, 0);
  mywindow(30, 5, 61, 15, 0);

  window(9, 3, 71, 22);
  mywindow(2, 1, 62, 18, 1);
  window(PANEL_LEFT, PANEL_TOP, PANEL_RIGHT, PANEL_BOTTOM);

  for (int row : {5, 9, 13, 15}) putat(1, row, JOIN_LEFT);
  for (int row : {5, 9, 13, 15}) putat(61, row, JOIN_RIGHT);
  putat(30, 5, JOIN_TOP);
  for (int row : {9, 13, 15}) putat(30, row, JOIN_CROSS);
  putat(30, 17, JOIN_BOTTOM);

  textcolor(LIGHTRED);
  gotoxy(2, 2);
  cprintf("%s", HINT_TEXT);
  textcolor(YELLOW);
  gotoxy(23, 1);
  cprintf("%s", TITLE_TEXT);
  textcolor(WHITE);
  for (const label& l : LABELS) {
    gotoxy(l.x, l.y);
    cprintf("%s", l.text);
  }
}

void output(const char* s) {
  textcolor(WHITE);
  textbackground(BLUE);
  gotoxy(16, 4);
  cprintf(OUTPUT_FORMAT, s);
}

void dispstat() {
  gettime(&curtime);
  int32_t elapsed = secondsofday(curtime) - secondsofday(begtime);
  // The clock carries no date: a run that passed midnight is a day further on.
  if (elapsed < 0) elapsed += SECONDS_PER_DAY;
  int64_t rate = elapsed == 0 || bytes == 0 ? NORATE : bytes / elapsed;

  // Every field is written when the screen may no longer hold what the last
  // call left there; otherwise only the fields whose values changed.
  bool inpanel = inpanelwindow();
  bool all = !inpanel || !shown.valid || shown.generation != conio_generation();

  if (all || elapsed != shown.elapsed) {
    long left = elapsed;
    long hours = left / 3600;
    left -= hours * 3600;
    long minutes = left / 60;
    long seconds = left - minutes * 60;
    gotoxy(38, 16);
    timepiece(hours, ZERO_UNIT, ONE_DIGIT_UNIT, UNIT);
    timepiece(minutes, ZERO_UNIT, ONE_DIGIT_UNIT, UNIT);
    timepiece(seconds, ZERO_SECONDS, ONE_DIGIT_SECONDS, LONG_FORMAT);
  }
  if (all || rate != shown.rate) {
    gotoxy(7, 16);
    if (rate == NORATE)
      cprintf("%s", NO_RATE);
    else
      cprintf(RATE_FORMAT, static_cast<long>(rate));
  }
  if (all || badpack != shown.badpack) {
    gotoxy(15, 11);
    cprintf(INT_FORMAT, static_cast<int>(badpack));
  }
  if (all || bytes != shown.bytes) {
    gotoxy(9, 14);
    cprintf(LONG_FORMAT, static_cast<long>(bytes));
  }
  if (all || retry != shown.retry) {
    gotoxy(40, 11);
    cprintf(INT_FORMAT, static_cast<int>(retry));
  }
  if (all || packets != shown.packets) {
    gotoxy(40, 14);
    cprintf(LONG_FORMAT, static_cast<long>(packets));
    shown.endx = wherex();
    shown.endy = wherey();
  } else if (wherex() != shown.endx || wherey() != shown.endy) {
    // The cursor ends where writing the last field leaves it.
    gotoxy(shown.endx, shown.endy);
  }

  shown.valid = inpanel;
  shown.generation = conio_generation();
  shown.elapsed = elapsed;
  shown.rate = rate;
  shown.badpack = badpack;
  shown.bytes = bytes;
  shown.retry = retry;
  shown.packets = packets;
  progress();
}

namespace {
void (*userstop)() = nullptr;
void (*userstopped)() = nullptr;
}  // namespace

void onuserstop(void (*hook)()) { userstop = hook; }

void onuserstopped(void (*hook)()) { userstopped = hook; }

void quitter(int16_t box) {
  if (box && userstop) userstop();
  shown.valid = false;
  if (box) {
    // The keys typed so far are taken away only where a key is waited for:
    // on a failure's way out they stay in the terminal for the shell, whose
    // input it is too.
    while (kbhit()) getch();
    textbackground(BLACK);
    window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    clrscr();
    textcolor(YELLOW);
    textbackground(RED);
    window(10, 8, 70, 18);
    clrscr();
    window(10, 8, 71, 19);
    mywindow(1, 1, 61, 11, 1);
    gotoxy(20, 6);
    cprintf("%s", INTERRUPTED_TEXT);
    // Without a terminal no key can come: nothing to wait for.
    if (conio_interactive()) {
      // The box has room for what the notice waits for, below its text.
      gotoxy(INTERRUPTED_HINT_X, INTERRUPTED_HINT_Y);
      cprintf("%s", INTERRUPTED_HINT);
      // A terminal without the panel has the notice on a line of its own.
      if (*conio_noview()) {
        endprogressline();
        std::fprintf(stderr, "%s%s %s\n", ipxdrv::WHYPREFIX, INTERRUPTED_TEXT, INTERRUPTED_HINT);
      }
      getch();
    }
  }
  shutdownsteps();
  if (box && userstopped) userstopped();
  if (box) endrun(stopstatus);
}

void endrun(int status) {
  const char* why = ipxdrv::lastsendfailure();
  if (*why) std::fprintf(stderr, "%s%s%s\n", ipxdrv::WHYPREFIX, ipxdrv::SENDFAILED, why);
  std::exit(status);
}

void shutdownsteps() {
  shown.valid = false;
  endprogressline();
  window(1, 1, SCREEN_COLS, SCREEN_ROWS);
  textbackground(BLACK);
  textcolor(LIGHTGREY);
  clrscr();
  closetransferfile();
  if (socketopen) {
    ipxclosesocket(static_cast<uint16_t>(socket));
    socketopen = false;
  }
  _setcursortype(_NORMALCURSOR);
  // The terminal is the user's again before anything goes to standard output.
  conio_end();
  flushnotes();
}

}  // namespace lanferry
