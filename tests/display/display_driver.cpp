// Draws the status screen on a real terminal for the terminal test: the
// panel with a few fields, live statistics, Esc through quitter(1). Ends by
// itself (status 2) after a while.
//
//   display_driver         draw and wait for Esc
//   display_driver once    draw, refresh the fields once and end (status 0)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "dialogue/messages.h"
#include "display/display.h"
#include "display_driver.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"

using namespace lanferry;

constexpr auto LIFETIME = std::chrono::seconds(20);

int main(int argc, char** argv) {
  bool once = argc > 1 && std::strcmp(argv[1], "once") == 0;
  std::fputs(DRIVER_STARTED, stdout);
  std::fflush(stdout);
  conio_start();
  _setcursortype(_NOCURSOR);
  disscreen();
  gotoxy(FILENAME_X, FILENAME_Y);
  cprintf("%s", DRIVER_FILENAME);
  gotoxy(STATUS_X, STATUS_Y);
  cprintf("%s", STATUSRECEIVING);
  output(FOUND);
  gettime(&begtime);
  bytes = 1440;
  packets = 2;
  if (once) {
    dispstat();
    quitter(0);
    return 0;
  }
  auto end = std::chrono::steady_clock::now() + LIFETIME;
  while (std::chrono::steady_clock::now() < end) {
    esctest();
    dispstat();
    usleep(1000);
  }
  quitter(0);
  return 2;
}
