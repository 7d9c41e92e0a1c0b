// The entry point of LANFERRY.COM and its run sequence: finds the IPX
// driver, reads the command line, draws the status screen, runs one side and
// ends the run. The sides, the display and the texts are the Linux build's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/messages.h"
#include "display/display.h"
#include "display/progress.h"
#include "ipx/ipx.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"

namespace lanferry {
namespace {

bool sendmode(int argc, char** argv) {
  return argc > 1 &&
         (std::strcmp(argv[1], SENDSWITCH) == 0 || std::strcmp(argv[1], SENDSWITCHUPPER) == 0);
}

// The socket argument as atol reads it, its low 16 bits.
int16_t socketarg(const char* arg) { return static_cast<int16_t>(std::atol(arg)); }

int run(int argc, char** argv) {
  if (!ipxinit()) {
    std::fputs(NOIPX, stdout);
    return 1;
  }
  conio_start();
  clrscr();
  const bool sending = sendmode(argc, argv);
  if (argc < (sending ? 4 : 3)) {
    std::fputs(USAGE1, stdout);
    std::fputs(USAGE2, stdout);
    return 1;
  }

  startprogress(sending);
  _setcursortype(_NOCURSOR);
  disscreen();
  if (sending) {
    socket = socketarg(argv[3]);
    sendname = argv[2];
    std::snprintf(filename, FILENAME_SIZE, "%s", argv[2]);
    sender();
  } else {
    socket = socketarg(argv[2]);
    recver();
  }

  shutdownsteps();
  std::fputs(COMPLETE, stdout);
  endrun(0);
}

}  // namespace
}  // namespace lanferry

int main(int argc, char** argv) { return lanferry::run(argc, argv); }
