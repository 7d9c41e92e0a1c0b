// The Filename field, which both sides write: the name in code page 437
// glyphs, cut to the cells up to the divider. In a file of its own, so that
// the sides' tests link this very definition over their console stand-in.
#include "display/display.h"
#include "platform/console/conio.h"
#include "platform/console/utf8.h"

namespace lanferry {

namespace {
// What shows a character that code page 437 has no glyph for.
constexpr unsigned char NOGLYPH = '?';
}  // namespace

void showfilename(const char* name) {
  // The last FILENAME_WIDTH cells of the name, in a ring, and how many
  // cells the whole name takes. A character of valid UTF-8 is one cell, its
  // code page 437 glyph or "?"; a byte that is not part of one is a cell of
  // its own, as the console shows any byte.
  unsigned char last[FILENAME_WIDTH];
  long count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p;) {
    char32_t c;
    int n = utf8char(p, &c);
    unsigned char cell = *p;
    if (n > 1) {
      int code = cp437code(c);
      cell = code > 0 ? static_cast<unsigned char>(code) : NOGLYPH;
    }
    last[count++ % FILENAME_WIDTH] = cell;
    p += n > 1 ? n : 1;
  }
  // A longer name keeps its end, which tells files apart, behind the mark.
  char text[FILENAME_WIDTH + 1];
  int n = 0;
  long from = 0;
  if (count > FILENAME_WIDTH) {
    text[n++] = FILENAME_CUT;
    from = count - (FILENAME_WIDTH - 1);
  }
  for (long i = from; i < count; ++i) text[n++] = static_cast<char>(last[i % FILENAME_WIDTH]);
  text[n] = '\0';
  gotoxy(FILENAME_X, FILENAME_Y);
  cprintf("%s", text);
}

}  // namespace lanferry
