// One character of UTF-8 text: how the names shown on the panel, on
// standard output and in the terminal's title tell a character from bytes
// that are not one, and which characters and bytes must not reach a
// terminal as they are.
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

// A character that must not reach a terminal as it is: one a terminal may
// take for a control (C0, DEL, C1), or a format character (Unicode category
// Cf: the bidirectional overrides, embeddings and isolates, the zero widths,
// the soft hyphen, U+FEFF, ...), which shows nothing itself and can make the
// text around it read otherwise than it is (a name that ends in "txt.exe"
// shown as "exe.txt").
bool hiddenorcontrol(char32_t c);

// The user's locale (LC_ALL, LC_CTYPE, LANG) has the codeset UTF-8. When it
// has another, the terminal may read a byte 80h-9Fh as a C1 control even
// where it is part of a UTF-8 character. The terminal view switches the
// program's own locale to UTF-8 for its glyphs, so this asks the
// environment, not the locale in use.
bool utf8locale();

}  // namespace lanferry
