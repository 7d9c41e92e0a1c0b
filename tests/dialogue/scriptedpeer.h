// A stand-in for the packet channel, the display, the console, the clock and
// the socket open, linked into the sides' step tests instead of the real
// ones. Every receive takes the next entry of a script (the peer's message,
// or a timeout), and everything a side does is written to a trace, so a test
// can check the order of its steps exactly.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "transport/channel.h"

namespace lanferry::script {

// Script entries that are not messages.
inline const std::string TIMEOUT = "\x01timeout";  // the wait gives up
inline std::string key(int k) { return std::string("\x02") + static_cast<char>(k); }  // a key is typed
// A message that comes ns after the one before; every other entry comes
// REPEATGAP_NS after the one before. atonce: one of a burst of repeats held up
// on the way.
inline constexpr long long REPEATGAP_NS = 10'000'000;
inline constexpr long long ATONCE_NS = 10'000;
inline std::string after(long long ns, const std::string& m) {
  return "\x05" + std::to_string(ns) + "\x05" + m;
}
inline std::string atonce(const std::string& m) { return after(ATONCE_NS, m); }
// Another node sends m: a receive meets it on the way to the next entry and
// drops it, getpacket after telling the hook the dialogue set (if any).
inline std::string stranger(const std::string& m) { return "\x03" + m; }
// The node a stranger entry comes from.
inline constexpr unsigned char STRANGERNODE[6] = {0x7f, 0, 0, 1, 0x13, 0x89};
// The peer's node sends a packet of ours beside the dialogue, of kind from
// role (transport/kin.h): a receive meets it on the way to the next entry and
// hands it to the hook set, if any.
inline std::string kin(int kind, char role) {
  return std::string("\x06") + static_cast<char>(kind) + role;
}
// The receive waits this many milliseconds on the way (of the sides' clock).
inline std::string pause(int ms) { return "\x04" + std::to_string(ms); }

// Events of the trace:
//   send:M        sendpacket(M)
//   get:M get:-   getpacket brought M, or timed out (retry one higher)
//   first:M:1/0   waitfirstpacket(M) found it, or timed out
//   out:T         output(T)
//   stat:B/R/P/Y  dispstat() with badpack, retry, packets, bytes
//   at:X,Y put:T  gotoxy and cprintf
//   heard:M       a stranger's M told to the dialogue's hook
//   clock sleep:N listen quit:N key:K
//   open:S:F      ipxopensocket with socket S; F is "fp" when the transfer
//                 file was open at that moment, else "-"
struct State {
  std::deque<std::string> script;
  std::vector<std::string> trace;
  uint8_t opencc = 0;          // what ipxopensocket answers
  bool quitreturns = false;    // quitter(0) returns (for runs in a child)
  std::deque<int> keys;
  std::function<void(const std::string&)> onsend;  // called with each message sent
  long long waitlength = 0;            // what the side last asked setwaitlength for
  std::vector<long long> firstwaits;   // the wait length of each waitfirstpacket
  std::vector<long long> getwaits;     // and of each getpacket (getpacketby's too)
  long long clockns = 0;               // the monotonic clock the sides read
  long long sentat = 0;                // the clock at the last sendpacket
  std::vector<long long> timeouts;     // of each getpacket: its end less the last send
  int unframedsent = 0;                // packets of ours beside the dialogue sent
  // What the exchanges told the progress tracking: each wait of discovery,
  // each message of the peer, each wait of the receiving side's end.
  int lookings = 0, heards = 0, endings = 0;
  UnframedHook unframedhook = nullptr;
  // The hook a wait also waits for (onwaitpass): asked after each packet of
  // ours beside the dialogue; once it says so, the receive ends cut short
  // (get:cut, no retry counted).
  PassHook passhook = nullptr;
  bool cutshort = false;
};

extern State state;

// What a script that has run out throws: the side wanted one more receive.
struct End {};
// What quitter throws (it ends the run).
struct Quit {
  int box;
};

void reset();
// The events of the trace after the first one equal to marker ("EVENT#N":
// after the Nth).
std::vector<std::string> after(const std::string& marker);

}  // namespace lanferry::script
