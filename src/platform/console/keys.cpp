// Key decoding: a terminal's bytes to the keys the program reads.
#include "platform/console/keys.h"

#include <cstring>

#include "platform/console/conio.h"

namespace lanferry::console {

namespace {

void dropbytes(keybytes& in, int n) {
  std::memmove(in.raw, in.raw + n, in.len - n);
  in.len -= n;
}

// Index of the last byte of the sequence that starts with ESC [ or ESC O at
// raw[0], or -1 while it is incomplete.
int sequenceend(const keybytes& in) {
  const unsigned char* raw = in.raw;
  if (raw[1] == 'O') return in.len > 2 ? 2 : -1;
  if (in.len > 2 && raw[2] == '[') return in.len > 3 ? 3 : -1;  // the Linux console's F1-F5
  for (int i = 2; i < in.len; ++i) {
    unsigned char b = raw[i];
    if (b >= 0x40 && b <= 0x7e) return i;
    if (b < 0x20 || b > 0x3f) return i - 1;  // broken off: take what came
  }
  return -1;
}

}  // namespace

int decodekeys(keybytes& in, long long now, int* out) {
  int keys = 0;
  bool settled = now - in.lastinput >= ESC_WAIT_MS || in.len == KEYBYTES;
  while (in.len > 0) {
    unsigned char b = in.raw[0];
    if (b != ESCCODE) {
      out[keys++] = b == KEY_CTRL_C ? ESCCODE : b;
      dropbytes(in, 1);
      continue;
    }
    if (in.len == 1) {
      if (!settled) break;
      out[keys++] = ESCCODE;
      dropbytes(in, 1);
      continue;
    }
    unsigned char next = in.raw[1];
    if (next == '[' || next == 'O') {
      int end = sequenceend(in);
      if (end < 0) {
        if (!settled) break;
        end = in.len - 1;
      }
      out[keys++] = KEY_OTHER;
      dropbytes(in, end + 1);
      continue;
    }
    if (next == ESCCODE) {
      // Esc Esc: Alt with an arrow or function key when a sequence follows
      // (the first Esc is the Alt, the sequence one key); otherwise Esc
      // pressed twice, which stops, and the second Esc is decoded on its own.
      if (in.len == 2 && !settled) break;
      if (in.len > 2 && (in.raw[2] == '[' || in.raw[2] == 'O')) {
        dropbytes(in, 1);
        continue;
      }
      out[keys++] = ESCCODE;
      dropbytes(in, 1);
      continue;
    }
    if (next == KEY_CTRL_C) {  // Esc, then Ctrl+C: both stop
      out[keys++] = ESCCODE;
      dropbytes(in, 1);
      continue;
    }
    out[keys++] = KEY_OTHER;  // Alt and a key: Esc and the key's byte at once
    dropbytes(in, 2);
  }
  return keys;
}

}  // namespace lanferry::console
