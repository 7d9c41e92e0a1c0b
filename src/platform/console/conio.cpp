// The screen model and the console operations on it: windows, cursor,
// colours, formatted writes with wrapping and scrolling.
#include <cstdio>
#include <cstring>

#include "platform/console/console_internal.h"

namespace lanferry {

namespace console {
cell screen[SCREEN_ROWS][SCREEN_COLS];
bool changed = true;
}  // namespace console

namespace {

using console::screen;

constexpr unsigned char BLANK = ' ';
constexpr int START_FG = 7;  // light grey on black, as the machine starts
constexpr int START_BG = 0;

struct consolestate {
  int left = 1, top = 1, right = SCREEN_COLS, bottom = SCREEN_ROWS;  // screen coordinates
  int x = 1, y = 1;  // cursor, window coordinates
  int fg = START_FG, bg = START_BG;
  int cursortype = _NORMALCURSOR;
};
consolestate con;
unsigned long generation = 0;

// Formatted text longer than this is cut; the longest the program writes is
// a file name of 255 bytes.
constexpr int FORMAT_ROOM = 4096;

unsigned char attribute() { return static_cast<unsigned char>(con.fg | con.bg << 4); }

int windowwidth() { return con.right - con.left + 1; }
int windowheight() { return con.bottom - con.top + 1; }

void fillrow(int row, int from, int to, unsigned char attr) {
  for (int col = from; col <= to; ++col) screen[row - 1][col - 1] = {BLANK, attr};
}

// Moves the window's rows up by one and blanks its bottom row.
void scrollwindow() {
  for (int row = con.top; row < con.bottom; ++row)
    std::memcpy(&screen[row - 1][con.left - 1], &screen[row][con.left - 1],
                sizeof(cell) * windowwidth());
  fillrow(con.bottom, con.left, con.right, attribute());
}

void putcell(unsigned char ch) {
  screen[con.top + con.y - 2][con.left + con.x - 2] = {ch, attribute()};
  if (++con.x > windowwidth()) {
    con.x = 1;
    if (++con.y > windowheight()) {
      con.y = windowheight();
      scrollwindow();
    }
  }
}

}  // namespace

namespace console {
void cursorposition(int* x, int* y) {
  *x = con.left + con.x - 1;
  *y = con.top + con.y - 1;
}
}  // namespace console

void clrscr() {
  for (int row = con.top; row <= con.bottom; ++row) fillrow(row, con.left, con.right, attribute());
  con.x = con.y = 1;
  console::changed = true;
  ++generation;
}

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > SCREEN_COLS || bottom > SCREEN_ROWS || right < left ||
      bottom < top)
    return;
  con.left = left;
  con.top = top;
  con.right = right;
  con.bottom = bottom;
  con.x = con.y = 1;
  console::changed = true;
  ++generation;
}

void gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > windowwidth() || y > windowheight()) return;
  con.x = x;
  con.y = y;
  console::changed = true;
  ++generation;
}

void textcolor(int color) {
  con.fg = color & 0x0f;
  ++generation;
}
void textbackground(int color) {
  con.bg = color & 0x07;
  ++generation;
}

int cprintf(const char* format, ...) {
  char text[FORMAT_ROOM];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return 0;
  if (n >= FORMAT_ROOM) n = FORMAT_ROOM - 1;
  // Every byte is a character cell: control codes show as their glyphs.
  for (int i = 0; i < n; ++i) putcell(static_cast<unsigned char>(text[i]));
  console::changed = true;
  ++generation;
  return n;
}

void _setcursortype(int shape) {
  if (shape < _NOCURSOR || shape > _NORMALCURSOR) return;
  con.cursortype = shape;
  console::changed = true;
}

cell screencell(int x, int y) {
  if (x < 1 || y < 1 || x > SCREEN_COLS || y > SCREEN_ROWS) return {BLANK, 0};
  return screen[y - 1][x - 1];
}

void currentwindow(int* left, int* top, int* right, int* bottom) {
  *left = con.left;
  *top = con.top;
  *right = con.right;
  *bottom = con.bottom;
}

int wherex() { return con.x; }
int wherey() { return con.y; }
int currentcursortype() { return con.cursortype; }
unsigned long conio_generation() { return generation; }

void conio_reset() {
  con = consolestate{};
  for (int row = 1; row <= SCREEN_ROWS; ++row) fillrow(row, 1, SCREEN_COLS, attribute());
  console::changed = true;
  ++generation;
  console::resetinput();
}

namespace {
// The screen starts blank in the start colours.
struct startscreen {
  startscreen() {
    for (auto& row : screen)
      for (auto& c : row) c = {BLANK, static_cast<unsigned char>(START_FG | START_BG << 4)};
  }
} startscreen_;
}  // namespace

}  // namespace lanferry
