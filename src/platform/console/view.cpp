// The terminal view of the screen model, and the conio_ operations that
// start and end it.
//
// The view draws with ncursesw on the terminal the user sees: standard output
// when it is a terminal, otherwise the controlling terminal, so standard
// output carries only the program's messages. The keys of that terminal are
// read by keyboard.cpp, not by curses; a terminal that terminfo does not know
// or that cannot move its cursor shows no view and still gives its keys.
// With no terminal the model still works and nothing is drawn.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock/clock.h"
#include "platform/console/console_internal.h"
#include "platform/console/signals.h"

namespace lanferry {

namespace {

using console::screen;

constexpr long long FRAME_MS = 16;  // at most about 60 drawings a second
// The least terminal the view is drawn on: the whole width, and the rows down
// to the panel's bottom edge. The two rows of the footer are drawn together
// or not at all.
constexpr int VIEW_MIN_ROWS = 20;
constexpr int FOOTER_ROWS = 2;

long long nowms() { return monotonicns() / 1'000'000; }

bool viewup = false;  // the view holds the terminal
// The terminal became too small for the panel: the view lets it be the
// shell's again (noview says why) until it is large enough once more.
bool suspended = false;
termios shellmodes{};  // the terminal modes before the view
bool haveshellmodes = false;
SCREEN* term = nullptr;
FILE* termout = nullptr;
FILE* termin = nullptr;
bool unicode = true;
bool colours = false;
bool brightcolours = false;  // the terminal has colours 8 to 15
int pairbase = 0;
cell shown[SCREEN_ROWS][SCREEN_COLS];
bool repaint = true;  // draw every cell next time
int shownshape = -1;
long long lastdraw = 0;

// Palette number to curses colour.
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The colour pair of a palette combination. Pair 0 is the terminal's own
// and cannot be set: where there are no more pairs than combinations, the
// rarely used last one (light grey on light grey, or white on it) loses out.
int pairof(int fg, int bg) {
  int fgs = brightcolours ? 16 : 8;
  int index = bg * fgs + fg;
  return pairbase ? index + 1 : (index + 1) % (fgs * 8);
}

void setupcolours() {
  colours = has_colors() && start_color() == OK;
  if (!colours) return;
  brightcolours = COLORS >= 16 && COLOR_PAIRS > 16 * 8;
  int fgs = brightcolours ? 16 : 8;
  pairbase = COLOR_PAIRS > fgs * 8 ? 1 : 0;
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < fgs; ++fg) {
      int pair = pairof(fg, bg);
      if (pair == 0) continue;
      short c = fg < 8 ? CURSES_COLOUR[fg] : static_cast<short>(CURSES_COLOUR[fg - 8] + 8);
      init_pair(static_cast<short>(pair), c, CURSES_COLOUR[bg]);
    }
}

void drawcell(int row, int col, cell c) {
  int fg = c.attr & 0x0f;
  int bg = (c.attr >> 4) & 0x07;
  attr_t a = A_NORMAL;
  short pair = 0;
  bool blank = false;
  if (colours) {
    if (!brightcolours && fg >= 8) {
      a |= A_BOLD;
      fg -= 8;
    }
    pair = static_cast<short>(pairof(fg, bg));
    if (pair == 0) {  // the combination without a pair: a light block
      blank = true;
      a |= A_REVERSE;
    }
  } else {
    if (fg >= 8) a |= A_BOLD;
    if (bg != 0) a |= A_REVERSE;
  }
  wchar_t text[2] = {L' ', L'\0'};
  if (!blank)
    text[0] = unicode ? static_cast<wchar_t>(console::cp437glyph(c.ch))
                      : static_cast<wchar_t>(console::asciiglyph(c.ch));
  cchar_t cc;
  setcchar(&cc, text, a, pair, nullptr);
  mvwadd_wch(stdscr, row, col, &cc);
}

void draw(long long now) {
  lastdraw = now;
  console::changed = false;
  int rows = LINES < SCREEN_ROWS ? LINES : SCREEN_ROWS;
  if (rows < SCREEN_ROWS && rows > SCREEN_ROWS - FOOTER_ROWS) rows = SCREEN_ROWS - FOOTER_ROWS;
  int cols = COLS < SCREEN_COLS ? COLS : SCREEN_COLS;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      cell m = screen[r][c];
      if (!repaint && shown[r][c].ch == m.ch && shown[r][c].attr == m.attr) continue;
      shown[r][c] = m;
      drawcell(r, c, m);
    }
  repaint = false;
  int shape = currentcursortype();
  if (shape != shownshape) {
    // Hidden, solid block, normal underline.
    curs_set(shape == _NOCURSOR ? 0 : shape == _SOLIDCURSOR ? 2 : 1);
    shownshape = shape;
  }
  int x, y;
  console::cursorposition(&x, &y);
  if (x <= cols && y <= rows) wmove(stdscr, y - 1, x - 1);
  wrefresh(stdscr);
}

void flushview() { console::drawdue(nowms(), true); }

// What puts the view's terminal back (its screen and colours) on a crash.
char resetseq[512];
size_t resetlen = 0;

void addreset(const char* cap) {
  int n = console::capabilitytext(cap, resetseq + resetlen, sizeof resetseq - resetlen);
  if (n > 0) resetlen += static_cast<size_t>(n);
}

int opencloexec(const char* path, int flags) { return open(path, flags | O_CLOEXEC | O_NOCTTY); }

// Why the view is not drawn on the terminal there is, or "".
char noview[200] = "";

// Whether the terminal that TERM names can show the view on fd: terminfo
// must know it and it must move its cursor. If not, noview says why.
bool drawable(int fd) {
  const char* name = std::getenv("TERM");
  char printed[64] = "";  // TERM as it may be printed
  for (size_t i = 0; name && name[i] && i + 1 < sizeof printed; ++i)
    printed[i] = name[i] > 0x20 && name[i] < 0x7f ? name[i] : '?';
  int err = 0;
  if (!name || !*name) {
    std::snprintf(noview, sizeof noview, "TERM is not set");
    return false;
  }
  if (setupterm(name, fd, &err) != OK) {
    std::snprintf(noview, sizeof noview, "TERM=%s is unknown to terminfo", printed);
    return false;
  }
  const char* cup = tigetstr("cup");
  bool moves = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  if (!moves) std::snprintf(noview, sizeof noview, "TERM=%s cannot move the cursor", printed);
  return moves;
}

// Whether the terminal on fd has room for the panel (one whose size is not
// known is taken to have it). If not, noview says why.
bool bigenough(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return true;
  if (ws.ws_col >= SCREEN_COLS && ws.ws_row >= VIEW_MIN_ROWS) return true;
  std::snprintf(noview, sizeof noview, "the terminal is %ux%u, the panel needs %dx%d",
                static_cast<unsigned>(ws.ws_col), static_cast<unsigned>(ws.ws_row), SCREEN_COLS,
                VIEW_MIN_ROWS);
  return false;
}

void openview() {
  int outfd = -1;
  const char* path = nullptr;
  if (isatty(STDOUT_FILENO)) {
    outfd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    path = ttyname(STDOUT_FILENO);
  } else {
    outfd = opencloexec("/dev/tty", O_WRONLY);
    path = "/dev/tty";
  }
  if (outfd < 0) return;
  int infd = path ? opencloexec(path, O_RDONLY | O_NONBLOCK) : -1;
  haveshellmodes = tcgetattr(outfd, &shellmodes) == 0;

  // Glyphs need a UTF-8 character type; most terminals today take UTF-8
  // even where the locale was left at C.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  if (!drawable(outfd) || !bigenough(outfd)) {
    close(outfd);
    console::readkeysonly(infd);
    return;
  }
  termout = fdopen(outfd, "w");
  termin = infd >= 0 ? fdopen(infd, "r") : nullptr;
  if (termout) term = newterm(nullptr, termout, termin ? termin : stdin);
  if (!term) {
    if (termout) fclose(termout); else close(outfd);
    termout = nullptr;
    // The keys still come, unless the terminal cannot even be read.
    int keysfd = termin ? dup(fileno(termin)) : infd;
    if (termin) fclose(termin);
    termin = nullptr;
    std::snprintf(noview, sizeof noview, "the terminal could not be set up");
    console::readkeysonly(keysfd);
    return;
  }
  set_term(term);
  cbreak();
  noecho();
  nonl();
  typeahead(-1);  // we read the keys; curses must not stop drawing for them
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  setupcolours();

  resetlen = 0;
  addreset("sgr0");
  addreset("op");
  addreset("cnorm");
  addreset("rmcup");

  repaint = true;
  shownshape = -1;
  lastdraw = 0;
  suspended = false;
  console::changed = true;
  if (termin) console::viewkeysfrom(fileno(termin));
  viewup = true;
  console::setcrashreset(fileno(termout), resetseq, resetlen,
                         haveshellmodes ? &shellmodes : nullptr);
  console::opentitle(fileno(termout), std::getenv("TERM"), std::getenv("TMUX"));
}

// The terminal is too small for the panel now: the shell's screen and modes
// back, except that keys still come as they are typed, without echo (Ctrl+C
// stays a signal), as in the keys-only mode.
void suspendview() {
  endwin();
  termios keysmodes{};
  if (termin && tcgetattr(fileno(termin), &keysmodes) == 0) {
    keysmodes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keysmodes.c_cc[VMIN] = 1;
    keysmodes.c_cc[VTIME] = 0;
    tcsetattr(fileno(termin), TCSANOW, &keysmodes);
  }
  suspended = true;
}

bool started = false;

}  // namespace

namespace console {

void resizeview() {
  if (!viewup) return;
  if (!bigenough(fileno(termout))) {
    if (!suspended) suspendview();
    return;
  }
  // Large enough again: the next drawing takes the terminal back.
  suspended = false;
  noview[0] = '\0';
  winsize ws{};
  if (ioctl(fileno(termout), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  werase(stdscr);
  clearok(curscr, TRUE);
  repaint = true;
  changed = true;
  lastdraw = 0;
}

void drawdue(long long now, bool force) {
  if (!viewup || suspended || !changed) return;
  if (force || now - lastdraw >= FRAME_MS) draw(now);
}

int drawingduein(long long now) {
  if (!viewup || suspended || !changed) return INT_MAX;
  return static_cast<int>(FRAME_MS - (now - lastdraw));
}

int capabilitytext(const char* name, char* out, size_t size) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return -1;
  size_t n = 0;
  for (; *s && n + 1 < size; ++s) {
    // Padding, "$<5>" or "$<2*/>": for terminals that need the time, not a byte.
    if (s[0] == '$' && s[1] == '<') {
      const char* close = std::strchr(s, '>');
      if (close) {
        s = close;
        continue;
      }
    }
    out[n++] = *s;
  }
  if (size > 0) out[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace console

void conio_start() {
  if (started) return;
  started = true;
  // Ours first, so that curses leaves these signals to us.
  console::installsignals();
  std::atexit(conio_end);
  openview();
  setsleephook(flushview);
}

void conio_end() {
  console::endkeysonly();
  if (!viewup) return;
  console::closetitle();
  if (suspended) {
    // The screen is the shell's already; its modes come back as they were.
    if (haveshellmodes) tcsetattr(fileno(termout), TCSANOW, &shellmodes);
    suspended = false;
  } else {
    draw(nowms());
    curs_set(1);
    endwin();
  }
  viewup = false;
  console::setcrashreset(-1, nullptr, 0, nullptr);
  console::viewkeysfrom(-1);
  delscreen(term);
  term = nullptr;
  fclose(termout);
  if (termin) fclose(termin);
  termout = termin = nullptr;
  setsleephook(nullptr);
}

const char* conio_noview() { return noview; }

bool conio_viewwaiting() { return viewup && suspended; }

}  // namespace lanferry
