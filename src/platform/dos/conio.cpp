// The text console on DOS: the 80x25 colour text screen in video memory
// (B800h), the cursor through the BIOS (INT 10h), the keyboard through the
// BIOS (INT 16h).
#include "platform/console/conio.h"

#include <cstdio>

#include "platform/dos/dos.h"

extern "C" char lf_breaknoted;  // in the code segment (start.S)

namespace lanferry {

namespace {

uint16_t codeoffset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

constexpr uint16_t VIDEOSEG = 0xb800;

int winleft = 1, wintop = 1, winright = SCREEN_COLS, winbottom = SCREEN_ROWS;
int curx = 1, cury = 1;  // window coordinates
unsigned char attr = 0x07;
int cursorshape = _NORMALCURSOR;
int pendingscan = -1;  // the second half of an extended key for getch
unsigned long generation = 0;  // see conio_generation

uint16_t celloffset(int sx, int sy) {
  return static_cast<uint16_t>(((sy - 1) * SCREEN_COLS + (sx - 1)) * 2);
}

void putcell(int sx, int sy, unsigned char ch, unsigned char a) {
  ++generation;
  dos::pokew(VIDEOSEG, celloffset(sx, sy), static_cast<uint16_t>(ch | (a << 8)));
}

// The BIOS cursor follows the console's cursor.
void placecursor() {
  dos::Regs r{0x0200, 0, 0,
              static_cast<uint16_t>(((wintop + cury - 2) << 8) | (winleft + curx - 2)), 0, 0,
              false};
  dos::int10(r);
}

void clearrow(int sy) {
  for (int sx = winleft; sx <= winright; ++sx) putcell(sx, sy, ' ', attr);
}

// The window's contents one row up; its bottom row blank.
void scrollwindow() {
  for (int sy = wintop; sy < winbottom; ++sy)
    for (int sx = winleft; sx <= winright; ++sx)
      dos::pokew(VIDEOSEG, celloffset(sx, sy), dos::peekw(VIDEOSEG, celloffset(sx, sy + 1)));
  clearrow(winbottom);
}

void nextrow() {
  if (wintop + cury - 1 < winbottom) {
    ++cury;
  } else {
    scrollwindow();
  }
}

void putch(char c) {
  switch (c) {
    case '\n':
      nextrow();
      return;
    case '\r':
      curx = 1;
      return;
    default:
      break;
  }
  putcell(winleft + curx - 1, wintop + cury - 1, static_cast<unsigned char>(c), attr);
  if (winleft + curx - 1 < winright) {
    ++curx;
  } else {
    curx = 1;
    nextrow();
  }
}

#ifdef LANFERRY_DOS_TESTKEYS
// The tests' build: Ctrl+F10 is no key of the program's; it writes the text
// screen as it is (4000 bytes: character and attribute of each cell, row by
// row) to SCREENn.BIN, n counting from 1.
constexpr uint16_t DUMPKEY = 0x6700;
int dumps = 0;

void dumpscreen() {
  char name[16];
  std::snprintf(name, sizeof name, "SCREEN%d.BIN", ++dumps);
  FILE* f = std::fopen(name, "wb");
  if (!f) return;
  for (int sy = 1; sy <= SCREEN_ROWS; ++sy) {
    uint16_t row[SCREEN_COLS];
    for (int sx = 1; sx <= SCREEN_COLS; ++sx) row[sx - 1] = dos::peekw(VIDEOSEG, celloffset(sx, sy));
    std::fwrite(row, sizeof row, 1, f);
  }
  std::fclose(f);
}

// The key waiting at the head of the buffer, without taking it (0: none).
uint16_t peekkey() {
  bool none;
  uint16_t ax = 0x0100;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "memory");
  return none ? 0 : ax;
}

uint16_t takekey() {
  uint16_t ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
  return ax;
}

void takedumpkeys() {
  while (peekkey() == DUMPKEY) {
    takekey();
    dumpscreen();
  }
}
#else
void takedumpkeys() {}
#endif

// Ctrl+C or Ctrl+Break came (start.S notes it): it ends the run as Esc does.
bool breaknoted() { return dos::peekb(dos::codeseg(), codeoffset(&lf_breaknoted)) != 0; }

}  // namespace

void conio_start() {
  // The colours under the cursor are the ones the console had at start.
  dos::Regs r{0x0800, 0, 0, 0, 0, 0, false};
  dos::int10(r);
  attr = static_cast<unsigned char>(r.ax >> 8);
  dos::Regs pos{0x0300, 0, 0, 0, 0, 0, false};
  dos::int10(pos);
  curx = (pos.dx & 0xff) + 1;
  cury = (pos.dx >> 8) + 1;
}

void conio_end() {}

void clrscr() {
  for (int sy = wintop; sy <= winbottom; ++sy) clearrow(sy);
  curx = cury = 1;
  placecursor();
}

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > SCREEN_COLS || bottom > SCREEN_ROWS || right < left ||
      bottom < top)
    return;
  ++generation;
  winleft = left;
  wintop = top;
  winright = right;
  winbottom = bottom;
  curx = cury = 1;
  placecursor();
}

void gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > winright - winleft + 1 || y > winbottom - wintop + 1) return;
  ++generation;
  curx = x;
  cury = y;
  placecursor();
}

void textcolor(int color) {
  ++generation;
  attr = static_cast<unsigned char>((attr & 0xf0) | (color & 0x0f)); }

void textbackground(int color) {
  ++generation;
  attr = static_cast<unsigned char>((attr & 0x8f) | ((color & 0x07) << 4));
}

int cprintf(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  for (const char* p = buf; *p; ++p) putch(*p);
  placecursor();
  return n;
}

void _setcursortype(int shape) {
  const uint16_t lines = shape == _NOCURSOR ? 0x2000 : shape == _SOLIDCURSOR ? 0x0007 : 0x0607;
  dos::Regs r{0x0100, 0, lines, 0, 0, 0, false};
  dos::int10(r);
  cursorshape = shape;
}

int kbhit() {
  if (pendingscan >= 0 || breaknoted()) return 1;
  takedumpkeys();
  bool none;
  uint16_t ax = 0x0100;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "memory");
  return none ? 0 : 1;
}

int getch() {
  if (breaknoted()) {
    dos::pokeb(dos::codeseg(), codeoffset(&lf_breaknoted), 0);
    return ESCCODE;
  }
  if (pendingscan >= 0) {
    const int s = pendingscan;
    pendingscan = -1;
    return s;
  }
  uint16_t ax;
  do {
    takedumpkeys();
    ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
#ifdef LANFERRY_DOS_TESTKEYS
    if (ax == DUMPKEY) dumpscreen();
  } while (ax == DUMPKEY);
#else
  } while (false);
#endif
  const int ascii = ax & 0xff;
  // Ctrl+C as a key is Esc too, as on Linux.
  if (ascii == 0x03) return ESCCODE;
  if (ascii == 0 || ascii == 0xe0) {
    // An extended key: 0 now, its scan code on the next call.
    pendingscan = ax >> 8;
    return 0;
  }
  return ascii;
}

cell screencell(int x, int y) {
  const uint16_t v = dos::peekw(VIDEOSEG, celloffset(x, y));
  return cell{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
}

void currentwindow(int* left, int* top, int* right, int* bottom) {
  *left = winleft;
  *top = wintop;
  *right = winright;
  *bottom = winbottom;
}

int wherex() { return curx; }
int wherey() { return cury; }
int currentcursortype() { return cursorshape; }
unsigned long conio_generation() { return generation; }
// The screen is the PC's own: the panel is always shown, and a key can come.
const char* conio_noview() { return ""; }
bool conio_interactive() { return true; }
bool conio_viewwaiting() { return false; }
// DOS has no window title.
void conio_settitle(const char*) {}

// The byte that shows a character: on DOS only the printable ASCII ones are
// sure to be the same character in the code page in use.
int cp437code(char32_t glyph) { return glyph >= 0x21 && glyph <= 0x7e ? static_cast<int>(glyph) : -1; }

}  // namespace lanferry
