// The terminal's size request, for the DOS build: DOS has no terminal of
// that kind, so the request always fails and callers keep their default.
#pragma once

#define TIOCGWINSZ 0x5413

struct winsize {
  unsigned short ws_row, ws_col, ws_xpixel, ws_ypixel;
};

extern "C" inline int ioctl(int, unsigned long, ...) { return -1; }
