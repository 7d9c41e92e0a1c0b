// The entry point: finds the IPX driver, reads the command line, draws the
// status screen, runs one side and ends the run.
#include <sys/stat.h>
#include <unistd.h>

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
#include "files/transferfile.h"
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

// What wakes a waiting driver: keys and signals, and a TCP connection that
// comes in for the fast path.
int wakefds(int* fds, int max) {
  int n = conio_wakefds(fds, max);
  return n + fastwakefds(fds + n, max - n);
}

// SIGTERM and SIGHUP: the shutdown steps without the notice, status 1 (0
// for a receiving side that stays, between complete transfers).
void onterminate() {
  tellpeerstopped();
  quitter(0);
  tellbatchstopped();
  endrun(stopstatus);
}

// The receiving side that stays: transfer after transfer into the current
// directory, each with its summary line and the panel's counters from 0,
// until Esc or a signal. One that comes while it waits for the next sender
// ends the run with status 0; during a transfer, as in any run.
[[noreturn]] void keepreceiving() {
  for (;;) {
    recver();
    // The transfer's file is in place; its summary, then the next one.
    closetransferfile();
    endprogressline();
    // Its message and its line at once where no panel covers the terminal;
    // else once the screen is given back.
    const bool panel = !*conio_noview();
    if (panel && isatty(STDOUT_FILENO))
      holdline(COMPLETE, stdout);
    else
      std::fputs(COMPLETE, stdout);
    char* line = nullptr;
    size_t length = 0;
    if (FILE* f = open_memstream(&line, &length)) {
      putsummary(summaryof(false), f);
      std::fclose(f);
      if (panel && isatty(STDERR_FILENO))
        holdline(line);
      else
        std::fputs(line, stderr);
      std::free(line);
    }
    batchforget();
    badpack = 0;
    retry = 0;
    packets = 0;
    bytes = 0;
    stopstatus = 0;
    startprogress(false);
    disscreen();
  }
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
  // And what a DOS PC would name each file it receives.
  const commandline c = readcommandline(argc, argv);
  if (c.sending && !c.toofew)
    for (int i = c.firstfile; i < c.firstfile + c.files; ++i) putdosnamehint(argv[i], stderr);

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

  bool sending = c.sending;
  // Several names, or a directory: what goes is listed before the screen,
  // and a name that cannot be sent ends the run here.
  if (sending && !c.toofew) {
    struct stat st;
    if (c.files > 1 || (stat(argv[c.firstfile], &st) == 0 && S_ISDIR(st.st_mode))) {
      sendnames = argv + c.firstfile;
      sendcount = c.files;
      if (!preparebatch()) return 1;
    }
  }

  conio_start();
  conio_onterminate(onterminate);
  onuserstop(tellpeerstopped);
  onuserstopped(tellbatchstopped);
  clrscr();
  if (c.toofew) {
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
  socket = socketarg(argv[c.socketat]);
  if (sending && sendcount > 0) {
    senderbatch();
  } else if (sending) {
    sendname = argv[2];
    std::snprintf(filename, FILENAME_SIZE, "%s", argv[2]);
    sender();
  } else if (c.keep) {
    keepreceiving();
  } else {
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
