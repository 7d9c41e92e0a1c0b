// The Filename field, which both sides write: the name cut to the cells up to
// the divider. In a file of its own, so that the sides' tests link this very
// definition over their console stand-in.
#include "display/display.h"
#include "platform/console/conio.h"

namespace lanferry {

void showfilename(const char* name) {
  // The last FILENAME_WIDTH cells of the name, in a ring, and how many
  // cells the whole name takes.
  unsigned char last[FILENAME_WIDTH];
  long count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    last[count++ % FILENAME_WIDTH] = *p;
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
