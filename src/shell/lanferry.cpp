// The entry point: finds the IPX driver, reads the command line, draws the
// status screen, runs one side and ends the run.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/failures.h"
#include "dialogue/fast.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "display/progress.h"
#include "ipx/ipx.h"
#include "platform/console/conio.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/command.h"
#include "shell/lanferry.h"
#include "shell/texts.h"

namespace lanferry {
namespace {

bool firstword(int argc, char** argv, const char* a, const char* b) {
  return argc > 1 && (std::strcmp(argv[1], a) == 0 || std::strcmp(argv[1], b) == 0);
}

bool sendmode(int argc, char** argv) { return firstword(argc, argv, SENDSWITCH, SENDSWITCHUPPER); }

// What wakes a waiting driver: keys and signals, and a TCP connection that
// comes in for the fast path.
int wakefds(int* fds, int max) {
  int n = conio_wakefds(fds, max);
  return n + fastwakefds(fds + n, max - n);
}

// SIGTERM and SIGHUP: the shutdown steps without the notice, status 1.
void onterminate() {
  tellpeerstopped();
  quitter(0);
  endrun(1);
}

int run(int argc, char** argv) {
  // Messages must never wait in a buffer: the run may end in a signal.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A file size limit must make the write fail (and be reported) instead of
  // killing the program with the screen still drawn.
  std::signal(SIGXFSZ, SIG_IGN);

  // Questions about the program itself are answered before anything else,
  // the network included.
  if (firstword(argc, argv, HELPSWITCH, HELPSWITCHLONG)) {
    std::fputs(HELPTEXT, stdout);
    return 0;
  }
  if (firstword(argc, argv, VERSIONSWITCH, VERSIONSWITCHLONG)) {
    std::fputs(VERSIONTEXT, stdout);
    return 0;
  }

  // Where the rules read the words otherwise than they were written, the
  // user hears it first.
  putreadinghints(argc, argv, stderr);
  // And what a DOS PC would name the file it receives.
  if (sendmode(argc, argv) && argc > 2) putdosnamehint(argv[2], stderr);

  // The driver's links to the rest of the program, made here so that no
  // platform layer calls another: keys, signals and connections wake a
  // waiting driver, and the Ethernet network is on offer.
  ipxdrv::setwakefds(wakefds);
  ipxdrv::setethernet(ipxdrv::openether);

  if (!ipxinit()) {
    // The driver has said why.
    tellfailure(NOIPX, nullptr, 0, nullptr);
    return 1;
  }
  // Where two of our builds may reach each other by TCP, as the network's
  // setting says.
  allowfastpath(ipxdrv::ipinterface(), ipxdrv::nodeisaddress(), ipxdrv::nodeismac(),
                ipxdrv::tcpport());

  conio_start();
  conio_onterminate(onterminate);
  onuserstop(tellpeerstopped);
  clrscr();
  bool sending = sendmode(argc, argv);
  if (argc < (sending ? 4 : 3)) {
    conio_end();
    std::fputs(USAGE1, stdout);
    tellfailure(USAGE2, nullptr, 0, WHYUSAGE);
    return 1;
  }

  if (*conio_noview())
    tellnopanel();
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

  // The shutdown steps. The receiving side has already put the file under
  // its name, before it confirmed the end.
  shutdownsteps();
  std::fputs(COMPLETE, stdout);
  tellsummary(sending);
  endrun(0);
}

}  // namespace
}  // namespace lanferry

int main(int argc, char** argv) { return lanferry::run(argc, argv); }
