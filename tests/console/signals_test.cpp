// Signals during a run: SIGTERM and SIGHUP end it through the registered
// handler at the next key poll, SIGINT is Esc where keys can come, crash
// signals keep their default end, and every signal wakes a waiting driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include "platform/console/conio.h"

namespace lanferry {
namespace {

// Child processes of the death tests run without a terminal, as a daemon
// would, so that nothing is drawn on the terminal of whoever runs the tests.
void headless() {
  setsid();
  int null = open("/dev/null", O_RDWR);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDIN_FILENO);
  conio_start();
}

volatile sig_atomic_t raised = 0;

void ontermination() {
  // Called in normal context, from the poll after the signal.
  _exit(raised ? 7 : 8);
}

void signalthenpoll(int sig, bool withhandler) {
  headless();
  if (withhandler) conio_onterminate(ontermination);
  raise(sig);
  raised = 1;
  for (int i = 0; i < 10; ++i) kbhit();
  _exit(0);  // the signal was lost
}

TEST(ConsoleSignalsDeathTest, TerminationEndsTheRunAtTheNextPoll) {
  struct scase {
    const char* name;
    int sig;
    bool withhandler;
    int status;
  };
  const scase cases[] = {
      {"SIGTERM, handler", SIGTERM, true, 7},       {"SIGHUP, handler", SIGHUP, true, 7},
      {"SIGINT without a terminal", SIGINT, true, 7}, {"SIGTERM, no handler", SIGTERM, false, 1},
      {"SIGHUP, no handler", SIGHUP, false, 1},
  };
  for (const scase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(signalthenpoll(c.sig, c.withhandler), testing::ExitedWithCode(c.status), "");
  }
}

TEST(ConsoleSignalsDeathTest, InterruptIsEscWhereKeysCanCome) {
  EXPECT_EXIT(
      {
        headless();
        int fds[2];
        if (pipe(fds) != 0) _exit(3);
        conio_testkeys(fds[0]);
        conio_onterminate(ontermination);
        raise(SIGINT);
        _exit(getch() == ESCCODE && !kbhit() ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ConsoleSignalsDeathTest, CrashSignalsKeepTheirDefaultEnd) {
  EXPECT_EXIT(
      {
        headless();
        raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(
      {
        headless();
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
}

void wakeonsignal() {
  headless();
  int fds[4];
  int n = conio_wakefds(fds, 4);
  if (n < 1) _exit(3);
  pollfd p{fds[n - 1], POLLIN, 0};
  if (poll(&p, 1, 0) != 0) _exit(4);  // nothing yet
  raise(SIGWINCH);
  if (poll(&p, 1, 0) != 1) _exit(5);  // woken
  kbhit();
  if (poll(&p, 1, 0) != 0) _exit(6);  // and quiet again
  _exit(0);
}

TEST(ConsoleSignalsDeathTest, SignalsWakeAWaitingDriver) {
  EXPECT_EXIT(wakeonsignal(), testing::ExitedWithCode(0), "");
}

// Whether a stop waits, asked without acting on it: other keys are thrown
// away, a resize is no stop, an Esc stays for the next getch, and SIGTERM
// stays for the next kbhit, which ends the run.
void askforstops() {
  headless();
  int fds[2];
  if (pipe(fds) != 0) _exit(13);
  conio_testkeys(fds[0]);
  conio_onterminate(ontermination);
  if (write(fds[1], "ab", 2) != 2) _exit(13);
  usleep(5000);
  if (conio_stoppending() || kbhit()) _exit(14);
  raise(SIGWINCH);
  if (conio_stoppending()) _exit(15);
  if (write(fds[1], "\x1b", 1) != 1) _exit(13);
  usleep(5000);
  conio_stoppending();  // reads it: a lone Esc counts some time after it came
  usleep(60000);
  if (!conio_stoppending() || !conio_stoppending()) _exit(16);
  if (getch() != ESCCODE || conio_stoppending()) _exit(17);
  raise(SIGTERM);
  if (!conio_stoppending() || !conio_stoppending()) _exit(18);  // and no end yet
  kbhit();  // ontermination: status 8
  _exit(19);  // the end was lost
}

TEST(ConsoleSignalsDeathTest, AStopIsToldWithoutBeingActedOn) {
  EXPECT_EXIT(askforstops(), testing::ExitedWithCode(8), "");
}

}  // namespace
}  // namespace lanferry
