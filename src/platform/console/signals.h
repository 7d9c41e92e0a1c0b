// The console's signals: SIGINT, SIGTERM, SIGHUP and SIGWINCH are noted by
// async-signal-safe handlers and acted on later, in normal context; the crash
// signals put the user's terminal back before their default end.
#pragma once

#include <termios.h>

#include <cstddef>

namespace lanferry::console {

// Makes the wake-up pipe and installs the handlers.
void installsignals();
// The read end of the wake-up pipe: readable after any of the four signals
// until takesignals(). -1 when there is none.
int signalwakefd();

// SIGINT is the Esc key while keys can come; otherwise it ends the run as
// SIGTERM does.
void setkeysource(bool on);
bool keysource();

// True when something has come since the last takesignals().
bool signalspending();
struct signalsseen {
  bool resized;      // SIGWINCH
  bool interrupted;  // SIGINT while keys can come
  bool terminating;  // SIGTERM, SIGHUP, SIGINT without keys, or a terminal gone
};
// What has come since the last call; empties the wake-up pipe.
signalsseen takesignals();
// Ends the run as SIGTERM does, at the next look (the terminal is gone).
void noteterminate();
// True while the end of the run is noted and not yet taken by takesignals().
bool terminatepending();

// What a crash signal writes to fd, and the terminal modes it sets there,
// before the default end. fd -1: nothing (no view holds the terminal).
void setcrashreset(int fd, const char* sequence, size_t length, const termios* modes);

}  // namespace lanferry::console
