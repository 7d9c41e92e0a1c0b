// The exchanges of the dialogue: our message out, the peer's answer in, and
// how long to wait for it. The sides say what they send and which answers end
// their state; everything about time lives here: the wait lengths, the sending
// side's round-trip estimate (Karn's rule, back-off), how soon a message may be
// repeated against a peer that has not shown it is our build, and which
// copies of a message are passed over. The reasons are at the top of
// exchange.cpp.
#pragma once

namespace lanferry {

// ---- Wait lengths ----

// The dialogue's own pace: a repeat about once a second, as a side waiting for
// a peer that is not there makes them, and the least time between two sends
// of one chunk-loop message to a peer that has not shown it is our build.
inline constexpr long long WAIT_NS = 1'000'000'000;
// The sending side's first wait for the receiving side after its pause.
inline constexpr long long FIRSTDISCOVERY_NS = 100'000'000;
// Bounds of the sending side's chunk-loop timeout against our own build.
inline constexpr long long RTOFLOOR_NS = 5'000'000;
inline constexpr long long RTOMARGIN_NS = 2'000'000;
// The longest a peer that has not shown it is our build is taken to be busy
// right after it sends its verdict (a screen's update, a disk cache's write)
// before it serves the next message: a hold for the answers to our repeated
// requests waits this much more than WAIT_NS for them.
inline constexpr long long HOLDSTALL_NS = 2'000'000'000;
// The receiving side: an exact copy of the message heard last that comes
// within this of it is one of a burst of repeats, not answered again.
inline constexpr long long COPYWINDOW_NS = 1'000'000;
// The receiving side's end: at least this much silence, and longer when the
// sending side's repeats have come further apart (ENDSTRETCH times the
// longest interval seen).
inline constexpr long long ENDMIN_NS = 2'000'000'000;
inline constexpr long long ENDSTRETCH_NUM = 3, ENDSTRETCH_DEN = 2;

// ---- A state's exchanges ----

// What kind of waits a state has.
enum class Pace {
  handshake,  // phases 2 and 3, either side: waits of the dialogue's own pace
  offer,      // the sending side's chunk loop (S6, S7)
  finish,     // the sending side's end (S8)
  answer,     // the receiving side's chunk loop (R6 to R9)
  end,        // the receiving side's end (R10): the silence that ends it
};

// One state's exchanges. The side makes one with step() on entering a state
// and passes it to every exchange of that state; the rest is kept here.
struct Step {
  Pace pace;
  const char* ends[2];  // the answers that end the state
  const char* own;      // the state's own message: the first one said
  int sends;            // how often the own message went out
  long long firstsent;  // when it first went out, and last
  long long lastsent;
  bool held;            // the last say() was a repeat held back
  bool due;             // the last wait ran out: a repeat may go out
  bool excused;         // the state's first wait that runs out is no retry
  long long notbefore;  // the own message first goes out no sooner (0: at once)
  int awaitcopies;      // copies of the answer heard last that end that hold
  bool timedout;        // the last wait brought no message
};
Step step(Pace pace, const char* end1 = nullptr, const char* end2 = nullptr);
// s is the state that follows before (S7 after S6, S6 after S7 or S4):
// against a peer that has not shown it is our build, when before's message
// went out more than once, s's first message waits until copies of the
// answer that ended before have come (one; eachanswered, when the peer
// answers every one of before's messages that reaches it, as it does those
// of S7 and S4: one for each but the first), or at the latest until
// WAIT_NS after the last of them.
void follows(Step& s, const Step& before, bool eachanswered = false);

// A side starts: its estimate, its copies and what it knows of the peer are
// new. sending: the side is the sending one.
void startexchanges(bool sending);

// Discovery: waits for any node's expected message (its sender becomes the
// peer): 1 when one came, 0 when the wait timed out.
int findpeer(const char* expected);
// The receiving side's first discovery wait: as findpeer, and beat() is
// called at its start and after each of the n offsets (from its start) in
// at that it reaches; the wait ends when findpeer's would.
int findpeerbeating(const char* expected, const long long* at, int n, void (*beat)());
// The sending side's pause after its first discovery message.
inline constexpr long long DISCOVERYPAUSE_NS = 1'000'000'000;

// Sends message in the state (null: nothing), unless it is a repeat that may
// not go out yet.
void say(Step& s, const char* message);
// Waits for the peer's next message in the state into buffer: 1 when one
// came, 0 when the wait timed out (buffer then as it was). Ends with the Esc
// test.
int hear(Step& s, char* buffer);
// say, then hear.
int exchange(Step& s, const char* message, char* buffer);

// ---- What the waits came to ----

// The waits of this side's run that ran out without a message, as a user
// counts retries: from the end of discovery on (a side that starts first
// waits there a second at a time for as long as the other takes to come),
// without the silence that ends the receiving side's end, and without the
// two waits that run out by the dialogue's design:
// - the receiving side's first wait for the announcement: the discovery
//   message that ended its discovery is not answered, and the sending side
//   sends nothing more for a second after its first one (its pause) and
//   then once a second while it discovers;
// - the first chunk's first wait: the receiving side drops the message that
//   ends its ready handshake, so the first chunk goes out twice (and the
//   receiving side, against a peer of the dialogue's own pace, waits a
//   second for that repeat).
// The Retries field counts every wait that ran out.
long long unansweredwaits();

// The peer has shown that it is our build: from now on the chunk loop is
// timed from the round trips.
void peerisours();
bool peerknownours();
// The sending side's smoothed round trip to its peer so far (the handshake's
// answers give the first samples); 0 before any.
long long roundtripns();

}  // namespace lanferry
