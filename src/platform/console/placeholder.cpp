// Placeholder until the console lands; delete then.
#include <cstdio>
#include "platform/console/conio.h"
namespace lanferry {
void clrscr() {}
void window(int, int, int, int) {}
void gotoxy(int, int) {}
void textcolor(int) {}
void textbackground(int) {}
int cprintf(const char*, ...) { return 0; }
void _setcursortype(int) {}
int kbhit() { return 0; }
// Answers at once with 27, the Esc key, even though kbhit() reports no key waiting, so a loop that
// waits for a key doesn't block here.
int getch() { return 27; }
cell screencell(int, int) { return {' ', 7}; }
// Edges are 1-based and inclusive: the full 80 by 25 screen, whatever window() was given.
void currentwindow(int* l, int* t, int* r, int* b) { *l = 1; *t = 1; *r = 80; *b = 25; }
int wherex() { return 1; }
int wherey() { return 1; }
int currentcursortype() { return 2; }
void conio_start() {}
void conio_end() {}
bool conio_interactive() { return false; }
int conio_wakefds(int*, int) { return 0; }
void conio_onterminate(void (*)()) {}
void conio_pushkey(int) {}
void conio_reset() {}
}  // namespace lanferry
