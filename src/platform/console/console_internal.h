// What the screen model and the terminal view share inside the console.
#pragma once

#include <cstddef>

#include "platform/console/conio.h"

namespace lanferry::console {

// The model: screen[row - 1][column - 1].
extern cell screen[SCREEN_ROWS][SCREEN_COLS];
// Set by every change of a cell, the cursor position or its shape; the view
// clears it when it has drawn.
extern bool changed;
// Screen position of the cursor (1-based).
void cursorposition(int* x, int* y);

// ---- The keyboard (keyboard.cpp) ----

// Forgets the keys and key bytes not yet taken, and lets go of a test's keys.
void resetinput();
// The keys come from the view's terminal, read on fd (non-blocking); -1: the
// view lets go of it.
void viewkeysfrom(int fd);
// The keys-only mode, for a terminal that shows no view: keys come from infd
// (ours to close), which sends each key as it is typed, without echo; Ctrl+C
// stays a signal. endkeysonly puts its modes back and lets go.
void readkeysonly(int infd);
void endkeysonly();

// ---- The view (view.cpp) ----

// The view after a change of the terminal's size: all drawn again.
void resizeview();
// Draws the changes of the model when a drawing is due (or at once when
// forced); nothing without a view.
void drawdue(long long nowms, bool force);
// Milliseconds until a drawing is due (0 or less: now), INT_MAX when none is.
int drawingduein(long long nowms);

// The terminal's title (title.cpp). opentitle takes the capabilities of the
// current curses terminal, whose output is fd, with TERM and TMUX as the
// environment has them (null when unset): the title is set only on a
// terminal that stacks titles. closetitle gives the title before back and
// lets go.
void opentitle(int fd, const char* term, const char* tmux);
void closetitle();
// Whether the current curses terminal, of TERM term (TMUX tmux), keeps a
// stack of titles: terminfo's XT flag, an xterm, a tmux pane.
bool titlestack(const char* term, const char* tmux);

// The current curses terminal's string capability name as it may be written
// raw (its padding left out), NUL-terminated into out, cut to fit: its
// length, or -1 when the terminal has none.
int capabilitytext(const char* name, char* out, size_t size);

}  // namespace lanferry::console

namespace lanferry::console {
// The Unicode character that shows a code page 437 byte.
char32_t cp437glyph(unsigned char code);
// Its plain ASCII stand-in, for terminals without Unicode.
char asciiglyph(unsigned char code);
}  // namespace lanferry::console
