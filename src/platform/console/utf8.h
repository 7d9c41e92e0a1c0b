// One character of UTF-8 text: how the names shown on the panel, on
// standard output and in the terminal's title tell a character from bytes
// that are not one.
#pragma once

namespace lanferry {

// The length of the character whose valid UTF-8 encoding starts at p (1 for
// ASCII, 2 to 4 bytes else), with the character in *c; 0 when the bytes at p
// are not one: a stray continuation byte, a lead byte whose continuation
// bytes are missing (a NUL ends the look), an overlong form, a surrogate, or
// past U+10FFFF.
inline int utf8char(const unsigned char* p, char32_t* c) {
  unsigned char b = p[0];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  int n;
  char32_t v, least;
  if (b >= 0xc2 && b <= 0xdf) {
    n = 2, v = b & 0x1f, least = 0x80;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3, v = b & 0x0f, least = 0x800;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4, v = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    v = v << 6 | (p[i] & 0x3f);
  }
  if (v < least || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *c = v;
  return n;
}

}  // namespace lanferry
