// The terminal's title, on the terminal the view draws on, only where the
// title it had can be given back at the end: a terminal with the xterm title
// stack (its description has the XT flag, TERM names an xterm, or it is a
// tmux pane). The title is set with terminfo's status line (tsl, fsl) where
// the description has one, else with the xterm title; the title before is
// pushed on the terminal's title stack first and popped at the end. Any
// other terminal's title is left alone: it could not be put back.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console/console_internal.h"
#include "platform/console/utf8.h"

namespace lanferry {

namespace {

constexpr char XTERM_START[] = "\033]2;";
constexpr char XTERM_END[] = "\007";
constexpr char XTERM_PUSH[] = "\033[22;2t";
constexpr char XTERM_POP[] = "\033[23;2t";

int titlefd = -1;
bool shown = false;   // a title of ours is up
char start[64], end[64], clear[128];
char last[512] = "";  // the title last set

bool capability(const char* name, char* out, size_t size) {
  return console::capabilitytext(name, out, size) >= 0;
}

void put(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = write(titlefd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// The length of the UTF-8 character at s when it is a printable one (no C0
// or C1 control, no DEL, no format character), or 0.
int printable(const unsigned char* s) {
  char32_t c;
  int n = utf8char(s, &c);
  return n > 0 && !hiddenorcontrol(c) ? n : 0;
}

}  // namespace

namespace console {

bool titlestack(const char* term, const char* tmux) {
  if (tigetflag("XT") > 0) return true;
  if (term && (std::strncmp(term, "xterm", 5) == 0 || std::strncmp(term, "tmux", 4) == 0)) return true;
  return tmux && *tmux;
}

void opentitle(int fd, const char* term, const char* tmux) {
  titlefd = -1;
  shown = false;
  last[0] = '\0';
  if (!titlestack(term, tmux)) return;
  if (tigetflag("hs") > 0 && capability("tsl", start, sizeof start) &&
      capability("fsl", end, sizeof end)) {
    if (!capability("dsl", clear, sizeof clear)) std::snprintf(clear, sizeof clear, "%s%s", start, end);
  } else {
    std::snprintf(start, sizeof start, "%s", XTERM_START);
    std::snprintf(end, sizeof end, "%s", XTERM_END);
    std::snprintf(clear, sizeof clear, "%s%s", XTERM_START, XTERM_END);
  }
  titlefd = fd;
}

void closetitle() {
  if (titlefd >= 0 && shown) {
    // Ours goes first, should the terminal not take the pop after all.
    put(clear);
    put(XTERM_POP);
  }
  titlefd = -1;
  shown = false;
}

}  // namespace console

void conio_settitle(const char* text) {
  if (titlefd < 0 || std::strcmp(text, last) == 0) return;
  std::snprintf(last, sizeof last, "%s", text);
  char safe[sizeof last];
  size_t n = 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(last);
  while (*s && n + 5 < sizeof safe) {
    int k = printable(s);
    if (k == 0) {
      safe[n++] = '?';
      ++s;
    } else {
      std::memcpy(safe + n, s, static_cast<size_t>(k));
      n += static_cast<size_t>(k);
      s += k;
    }
  }
  safe[n] = '\0';
  // What curses has drawn goes out first.
  std::fflush(nullptr);
  if (!shown) put(XTERM_PUSH);
  put(start);
  put(safe);
  put(end);
  shown = true;
}

}  // namespace lanferry
