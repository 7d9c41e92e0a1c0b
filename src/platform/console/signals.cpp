// The console's signal handlers and what they share with the rest: flags
// and a wake-up pipe only, everything they touch async-signal-safe.
#include "platform/console/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace lanferry::console {

namespace {

volatile sig_atomic_t signalled = 0;  // any of the three below
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t terminating = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t keysarrive = 0;  // keys can arrive (SIGINT becomes Esc)
int wakepipe[2] = {-1, -1};

volatile sig_atomic_t resetfd = -1;  // the view's terminal, while it holds it
char resetseq[512];                  // what puts its screen and colours back
size_t resetlen = 0;
termios shellmodes{};                // the terminal modes before the view
bool haveshellmodes = false;

void wake() {
  if (wakepipe[1] >= 0) {
    char b = 0;
    ssize_t ignored = write(wakepipe[1], &b, 1);
    (void)ignored;
  }
}

void onsignal(int sig) {
  int saved = errno;
  if (sig == SIGWINCH)
    resized = 1;
  else if (sig == SIGINT && keysarrive)
    interrupted = 1;
  else
    terminating = 1;
  signalled = 1;
  wake();
  errno = saved;
}

void oncrash(int sig) {
  int fd = resetfd;
  if (fd >= 0) {
    ssize_t ignored = write(fd, resetseq, resetlen);
    (void)ignored;
    if (haveshellmodes) tcsetattr(fd, TCSANOW, &shellmodes);
  }
  // The handler was installed with SA_RESETHAND: this is the default action.
  raise(sig);
}

}  // namespace

void installsignals() {
  if (pipe2(wakepipe, O_NONBLOCK | O_CLOEXEC) != 0) wakepipe[0] = wakepipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaction(sig, &sa, nullptr);
  struct sigaction crash {};
  crash.sa_handler = oncrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(sig, &crash, nullptr);
}

int signalwakefd() { return wakepipe[0]; }

void setkeysource(bool on) { keysarrive = on ? 1 : 0; }
bool keysource() { return keysarrive != 0; }

bool signalspending() { return signalled != 0; }

signalsseen takesignals() {
  signalled = 0;
  if (wakepipe[0] >= 0) {
    char drain[64];
    while (read(wakepipe[0], drain, sizeof drain) > 0) {
    }
  }
  signalsseen seen{resized != 0, interrupted != 0, terminating != 0};
  if (seen.resized) resized = 0;
  if (seen.interrupted) interrupted = 0;
  if (seen.terminating) terminating = 0;
  return seen;
}

void noteterminate() {
  terminating = 1;
  signalled = 1;
}

bool terminatepending() { return terminating != 0; }

void setcrashreset(int fd, const char* sequence, size_t length, const termios* modes) {
  resetfd = -1;  // never half a sequence
  if (fd < 0) return;
  resetlen = length < sizeof resetseq ? length : sizeof resetseq;
  std::memcpy(resetseq, sequence, resetlen);
  haveshellmodes = modes != nullptr;
  if (modes) shellmodes = *modes;
  resetfd = fd;
}

}  // namespace lanferry::console
