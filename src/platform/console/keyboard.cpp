// The keyboard of the terminal: kbhit, getch and the conio_ operations on
// keys and stops.
//
// Keys are read from a non-blocking descriptor of the terminal of our own
// (the shell's descriptors keep their flags) and decoded by keys.cpp, not by
// curses: the view's terminal when it is drawn (view.cpp), or a terminal that
// cannot show the view, whose keys still come (the keys-only mode). The
// signals (signals.cpp) are acted on here, at every look at the keyboard.
// With no terminal no key ever arrives.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock/clock.h"
#include "platform/console/console_internal.h"
#include "platform/console/keys.h"
#include "platform/console/signals.h"

namespace lanferry {

namespace {

constexpr int WAIT_SLICE_MS = 250;  // getch's longest sleep between checks

long long nowms() { return monotonicns() / 1'000'000; }

int keyfd = -1;          // non-blocking input of the terminal, or a test's
bool testkeys = false;   // keyfd belongs to a test
bool viewkeys = false;   // the view's terminal gives the keys
console::keybytes input;  // bytes read and not yet decoded
long long lastread = -1;  // when the terminal was last read
int keys[64];
int keyfirst = 0;
int keycount = 0;
void (*terminatehandler)() = nullptr;

void queuekey(int key) {
  if (keycount == static_cast<int>(sizeof keys / sizeof keys[0])) return;
  keys[(keyfirst + keycount++) % (sizeof keys / sizeof keys[0])] = key;
}

int takekey() {
  int key = keys[keyfirst];
  keyfirst = (keyfirst + 1) % (sizeof keys / sizeof keys[0]);
  --keycount;
  return key;
}

// The channel polls the keyboard on every pass, some ten thousand times a
// second: the terminal is read at most once a millisecond unless forced.
void readkeys(long long now, bool force) {
  if (keyfd >= 0 && input.len < console::KEYBYTES && (force || now != lastread)) {
    lastread = now;
    ssize_t n = read(keyfd, input.raw + input.len, console::KEYBYTES - input.len);
    if (n > 0) {
      input.len += static_cast<int>(n);
      input.lastinput = now;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The terminal is gone: nobody is left to press a key.
      keyfd = -1;
      console::setkeysource(false);
      console::noteterminate();
    }
  }
  if (input.len > 0) {
    int decoded[console::KEYBYTES];
    int n = console::decodekeys(input, now, decoded);
    for (int i = 0; i < n; ++i) queuekey(decoded[i]);
  }
}

// ---- a terminal without the view ----

// Keys come from a terminal that shows no view: its descriptor, its modes
// before, and whether they were read.
int keysonlyfd = -1;
termios keysonlymodes{};
bool havekeysonlymodes = false;

void terminate() {
  if (terminatehandler) terminatehandler();
  conio_end();
  std::exit(1);
}

void handlesignals() {
  console::signalsseen seen = console::takesignals();
  if (seen.resized) console::resizeview();
  if (seen.interrupted) queuekey(ESCCODE);
  if (seen.terminating) terminate();
}

// One look at everything: signals, new key bytes, a drawing that is due.
long long service(bool force = false) {
  long long now = nowms();
  if (console::signalspending()) handlesignals();
  readkeys(now, force);
  if (console::signalspending()) handlesignals();
  console::drawdue(now, false);
  return now;
}

}  // namespace

namespace console {

void resetinput() {
  input.len = 0;
  keyfirst = keycount = 0;
  if (testkeys) {
    testkeys = false;
    keyfd = -1;
    setkeysource(viewkeys);
  }
}

void viewkeysfrom(int fd) {
  viewkeys = fd >= 0;
  if (fd >= 0) {
    keyfd = fd;
    setkeysource(true);
  } else if (!testkeys) {
    keyfd = -1;
    setkeysource(false);
  }
}

void readkeysonly(int infd) {
  if (infd < 0) return;
  havekeysonlymodes = tcgetattr(infd, &keysonlymodes) == 0;
  if (havekeysonlymodes) {
    termios raw = keysonlymodes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(infd, TCSANOW, &raw);
  }
  keyfd = keysonlyfd = infd;
  setkeysource(true);
  setcrashreset(infd, "", 0, havekeysonlymodes ? &keysonlymodes : nullptr);
}

void endkeysonly() {
  if (keysonlyfd < 0) return;
  setcrashreset(-1, nullptr, 0, nullptr);
  if (havekeysonlymodes) tcsetattr(keysonlyfd, TCSANOW, &keysonlymodes);
  close(keysonlyfd);
  if (keyfd == keysonlyfd) {
    keyfd = -1;
    setkeysource(false);
  }
  keysonlyfd = -1;
}

}  // namespace console

int kbhit() {
  service();
  return keycount > 0;
}

int getch() {
  for (;;) {
    long long now = service(true);
    if (keycount > 0) return takekey();
    int timeout = WAIT_SLICE_MS;
    if (input.len > 0) timeout = static_cast<int>(console::ESC_WAIT_MS - (now - input.lastinput)) + 1;
    int due = console::drawingduein(now);
    if (due < timeout) timeout = due;
    if (timeout < 1) timeout = 1;
    pollfd fds[2];
    int n = 0;
    if (keyfd >= 0) fds[n++] = {keyfd, POLLIN, 0};
    if (console::signalwakefd() >= 0) fds[n++] = {console::signalwakefd(), POLLIN, 0};
    poll(fds, n, timeout);
  }
}

bool conio_interactive() { return console::keysource(); }

int conio_wakefds(int* fds, int max) {
  int n = 0;
  if (keyfd >= 0 && n < max) fds[n++] = keyfd;
  if (console::signalwakefd() >= 0 && n < max) fds[n++] = console::signalwakefd();
  return n;
}

bool conio_stoppending() {
  long long now = nowms();
  if (console::signalspending()) {
    // What the signals brought, less the end of the run, which stays noted
    // for the next look that acts.
    console::signalsseen seen = console::takesignals();
    if (seen.resized) console::resizeview();
    if (seen.interrupted) queuekey(ESCCODE);
    if (seen.terminating) console::noteterminate();
  }
  readkeys(now, false);
  console::drawdue(now, false);
  while (keycount > 0 && keys[keyfirst] != ESCCODE) takekey();
  return keycount > 0 || console::terminatepending();
}

void conio_onterminate(void (*handler)()) { terminatehandler = handler; }

void conio_pushkey(int key) { queuekey(key); }

void conio_testkeys(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  keyfd = fd;
  testkeys = true;
  console::setkeysource(true);
}

}  // namespace lanferry
