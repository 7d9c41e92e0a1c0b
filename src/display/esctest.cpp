// The Esc test, in a file of its own: the channel's and the sides' tests
// link it with stand-ins for quitter and the keyboard, so that they test this
// very definition and see every key it reads.
#include "display/display.h"
#include "platform/console/conio.h"

namespace lanferry {

void esctest() {
  if (kbhit() && getch() == ESCCODE) quitter(1);
}

}  // namespace lanferry
