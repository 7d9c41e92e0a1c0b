// The terminal's title, on the terminal the view draws on: terminfo's status
// line (tsl, fsl) where the terminal has one, else the xterm title where its
// description says it takes one (the XT flag), else nothing. The xterm title
// of the shell is pushed on the terminal's title stack first and popped at
// the end; a terminal without the stack is left with an empty title.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console/console_internal.h"

namespace lanferry {

namespace {

constexpr char XTERM_START[] = "\033]2;";
constexpr char XTERM_END[] = "\007";
constexpr char XTERM_PUSH[] = "\033[22;2t";
constexpr char XTERM_POP[] = "\033[23;2t";

int titlefd = -1;
bool xterm = false;   // the xterm title, with its stack
bool shown = false;   // a title of ours is up
char start[64], end[64], clear[128];
char last[512] = "";  // the title last set

// A capability without its padding, into out; false when the terminal lacks it.
bool capability(const char* name, char* out, size_t size) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return false;
  size_t n = 0;
  for (; *s && n + 1 < size; ++s) {
    if (s[0] == '$' && s[1] == '<') {
      const char* close = std::strchr(s, '>');
      if (close) {
        s = close;
        continue;
      }
    }
    out[n++] = *s;
  }
  out[n] = '\0';
  return true;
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

// The length of the UTF-8 sequence at s that is a printable character (no
// C1 control), or 0.
int printable(const unsigned char* s) {
  unsigned char b = s[0];
  if (b >= 0x20 && b < 0x7f) return 1;
  int n = b >= 0xc2 && b < 0xe0 ? 2 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xf0 && b < 0xf5 ? 4 : 0;
  unsigned long c = n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    c = c << 6 | (s[i] & 0x3f);
  }
  static const unsigned long LEAST[] = {0, 0, 0xa0, 0x800, 0x10000};
  if (n == 0 || c < LEAST[n] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) return 0;
  return n;
}

}  // namespace

namespace console {

void opentitle(int fd) {
  titlefd = -1;
  xterm = shown = false;
  last[0] = '\0';
  if (tigetflag("hs") > 0 && capability("tsl", start, sizeof start) &&
      capability("fsl", end, sizeof end)) {
    if (!capability("dsl", clear, sizeof clear)) std::snprintf(clear, sizeof clear, "%s%s", start, end);
  } else if (tigetflag("XT") > 0) {
    std::snprintf(start, sizeof start, "%s", XTERM_START);
    std::snprintf(end, sizeof end, "%s", XTERM_END);
    std::snprintf(clear, sizeof clear, "%s%s", XTERM_START, XTERM_END);
    xterm = true;
  } else {
    return;
  }
  titlefd = fd;
}

void closetitle() {
  if (titlefd >= 0 && shown) {
    put(clear);
    if (xterm) put(XTERM_POP);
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
  if (!shown && xterm) put(XTERM_PUSH);
  put(start);
  put(safe);
  put(end);
  shown = true;
}

}  // namespace lanferry
