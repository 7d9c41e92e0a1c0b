// The text console stand-in: an 80x25 model of code page 437 cells with
// colour attributes, the console operations the program was written against,
// and a terminal view drawn with ncursesw.
#pragma once

#include <cstdarg>

namespace lanferry {

inline constexpr int SCREEN_COLS = 80;
inline constexpr int SCREEN_ROWS = 25;

// Console operations. Coordinates count from 1; window() takes screen
// coordinates, gotoxy() window coordinates.
void clrscr();
void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
void textcolor(int color);       // foreground 0..15
void textbackground(int color);  // background 0..7
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline constexpr int _NOCURSOR = 0;
inline constexpr int _SOLIDCURSOR = 1;
inline constexpr int _NORMALCURSOR = 2;
void _setcursortype(int shape);
// The key that ends a wait and the run; Ctrl+C arrives as the same key.
inline constexpr int ESCCODE = 27;
// Nonzero when a key is waiting. Never blocks.
int kbhit();
// Reads one key, waiting for one when none is waiting. Esc is 27.
int getch();

// ---- Linux stand-in extras ----

// One screen cell: a code page 437 byte and attribute fg | bg << 4.
struct cell {
  unsigned char ch;
  unsigned char attr;
};
// Cell at screen column x, row y (1-based).
cell screencell(int x, int y);
// The code page 437 byte whose glyph is the Unicode character glyph, or -1
// when no byte shows it. Never 0 (shown blank, as the blank 0x20 is).
int cp437code(char32_t glyph);
// Current window (screen coordinates) and cursor (window coordinates).
void currentwindow(int* left, int* top, int* right, int* bottom);
int wherex();
int wherey();
int currentcursortype();
// A count that changes with every change of the console's state a writer
// relies on: a cell (writes, clearing, scrolling), the window, the cursor
// position or the colours. A writer that notes it after writing knows, while
// it stays the same, that the screen still holds what it wrote.
unsigned long conio_generation();

// Attaches the terminal view (standard output if it is a terminal, else the
// controlling terminal, else headless) and installs the signal handlers that
// restore the terminal. Safe to call once; tests may run without it.
void conio_start();
// Draws the last changes and restores the terminal. Idempotent; also called
// from the signal and exit paths.
void conio_end();
// True when keys can arrive: there is a terminal view, or a terminal that
// cannot show one (conio_noview).
bool conio_interactive();
// Why nothing is drawn on the terminal there is (TERM unknown to terminfo,
// a terminal that cannot move its cursor, such as TERM=dumb, or one too
// small for the panel): the model still works and the keys still come from
// that terminal. "" when the view is drawn, or when there is no terminal at
// all.
const char* conio_noview();
// True while the view waits for its terminal, made too small for the panel
// during the run, to be large enough again (conio_noview says why): it
// draws again then, on the terminal's alternate screen.
bool conio_viewwaiting();
// Sets the title of the terminal the view draws on, where the terminal has
// one (terminfo's status line or the xterm title); nothing elsewhere.
// Control characters and what is not UTF-8 show as '?'. conio_end sets the
// title back, or clears it.
void conio_settitle(const char* text);

// Descriptors a waiting driver should also wake on: key input and the signal
// wake-up. Returns how many it wrote to fds (at most max).
int conio_wakefds(int* fds, int max);
// True when a stop is waiting: an Esc key (Ctrl+C among them) or a pending
// SIGTERM or SIGHUP. Acts on none of them: the next kbhit() does, as ever.
// Keys before the Esc are read and thrown away, as a wait throws them away;
// the screen is drawn as at any look at the keyboard.
bool conio_stoppending();

// SIGTERM and SIGHUP: the handler is called from the next kbhit() (normal
// context, not the signal handler). The shell installs one that carries out the
// shutdown steps and exits with status 1. SIGINT / Ctrl+C instead shows up as
// an Esc key from kbhit()/getch().
void conio_onterminate(void (*handler)());

// For tests: queue a key as if typed; reset the model to its start state.
void conio_pushkey(int key);
void conio_reset();
// For tests: read keys from fd (made non-blocking) as if it were the
// terminal, so that keys can arrive later; conio_reset() lets go of it.
void conio_testkeys(int fd);

}  // namespace lanferry
