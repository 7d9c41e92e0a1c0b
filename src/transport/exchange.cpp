// The exchanges of the dialogue and their timing.
//
// Nothing on the wire carries a timeout, so each side chooses its own: a wait
// is a length of wall-clock time, never shortened by messages that end no
// wait. The rules, by state:
//
// Phases 2 and 3 (S2 to S4, R2 to R5) wait at the dialogue's own pace
// (WAIT_NS). Every message that comes is answered at once, as the tables
// say; against any peer a copy here costs at worst one more pass: a repeated
// announcement is stored and echoed again, a repeated "IPXFILEOK" only makes
// the receiving side repeat "IPXSTRREADY", and a stale message that ends R5
// is dropped there, after which a stale one taken in R6 for the first chunk
// fails its check and is asked for again.
//
// The sending side's chunk loop (S6 to S8). Against our own build it is timed
// from the round trips, as TCP does (RFC 6298, transport/timing.h):
// - a sample only from the first answer that ends the state, or echoes the
//   state's message, to a message sent once (Karn's rule): no other answer
//   can be to this send, as a late answer to an earlier message is never the
//   one a state waits for; the handshake's answers give the first samples;
// - a timeout doubles the next one, until a valid sample;
// - an exact copy of the last message heard in the chunk loop ends nothing
//   (it answers a repeat of ours, or is the peer's own repeat of one already
//   answered) and is not answered: the wait goes on to its end, so a copy
//   made by an unneeded repeat dies out instead of going round for the rest
//   of the transfer.
// Against a peer that has not shown it is our build (a DOS PC, an emulator)
// nothing in a message says which chunk it is about, and such a peer's
// driver fills its receive blocks in the background while the program is
// busy (writing a chunk to a floppy, reading the next one), and the program
// serves the lowest-numbered complete block, not the oldest. So a copy of
// ours that lands in its ring while it is busy, or beside a later message of
// ours, is handed over later as a current message. The rule on that side:
// no copy of ours outlives the state of the peer's it was meant for.
//
// The sending side (S4 to S8), state by state:
// - S4: "IPXFILEOK" once per wait. The receiving side's R2 sends it back
//   once (its echo); from such a peer that is not answered (sender.cpp), as
//   a second copy could reach R6, which takes it for the first chunk: a bad
//   packet and a second lost. When a wait ran out and "IPXFILEOK" went out again, R5
//   answers each copy with "IPXSTRREADY" and drops the message that ends it,
//   and a stale copy served after the first chunk would be taken in R6 for
//   it; so the first chunk is held as after S7 below.
// - S6: the chunk message and "IPXWAITFORRESP" (S7) go out again no sooner
//   than WAIT_NS after they last went out, whether a timeout or a message
//   that ends nothing would have sent them. At the dialogue's own pace a
//   stall shorter than the peer's own wait makes no copy, as with the
//   original program.
// - S6 to S7: a repeat of the chunk message still leaves one copy in
//   flight, and when the answer to the first offer was lost the peer's own
//   repeat of "IPXSTRRECV", a second after its first, crosses ours: the
//   "IPXSTRRECV" that ends S6 may come before the peer has served our
//   repeat, which then shares its ring with the "IPXWAITFORRESP" that
//   follows at once, and in a lower block that one is served first, ends
//   R7, and leaves our repeat to be taken in R9 for the next chunk
//   (measured: one run in sixteen of a 300 kB file at 1 % loss). So after a
//   repeat of the chunk message, the first "IPXWAITFORRESP" waits until the
//   peer has surely served the repeat: until a copy of the "IPXSTRRECV"
//   heard comes (its answer to our repeat, or its next repeat of its own, a
//   second on), or at the latest until WAIT_NS after our repeat; the wait
//   ends no retry. (By its timing an answer to our repeat cannot be told
//   from a crossing repeat of the peer's: both come a round trip after ours.)
// - S7 to S6: R7 ends on the first "IPXWAITFORRESP" that reaches it, and the
//   peer then checks and writes the chunk, which may take seconds; our
//   repeats meanwhile land in its ring. R9 answers each with another
//   "IPXSTROK" (R8 with "IPXSTRERROR"), but our next chunk message (or the
//   resend after "IPXSTRERROR"), in a lower block, is served first; R7 of it
//   then ends at once on a stale "IPXWAITFORRESP", and if its "IPXSTRRECV" is
//   lost, our repeat of the chunk a second later reaches R9, which takes it
//   for the next chunk: written twice. So after S7 sent "IPXWAITFORRESP" k
//   times (k > 1), the next offer waits until k - 1 copies of the verdict
//   have come, each the answer to one stale request served, or at the latest
//   until WAIT_NS + HOLDSTALL_NS after the last request, should a request or
//   a copy be lost: the peer serves a request within a pass once it polls
//   again, and the verdict came less than WAIT_NS after the last request
//   (else there would have been another), so this covers a peer busy for up
//   to HOLDSTALL_NS after its verdict. While a first message is held, no
//   message ends the state: none can answer a message not yet sent (a late
//   "IPXSTRRECV" or "IPXSTROK" of the chunk before would otherwise pass for
//   the answer to this one). One busy for longer, whose copies of
//   both a request and its answer are lost, can still meet a stale request
//   beside the next chunk; the tables' stress runs (stalls of up to 2 s
//   after the verdict, 5 % loss) measure it at 0.
// - S8: "IPXEOF" keeps the adaptive timing: a copy of it only costs the
//   receiving side one more pass of its end.
//
// The receiving side's chunk loop (R6 to R9) against such a peer only
// answers: every state of a sending side that follows the tables sends its
// message again after each of its waits that runs out, so ours need never
// repeat on its own. R7, R8 and R9 answer each message that comes, once,
// and send nothing when a wait runs out (R8 then waits on, where the tables
// would verify the rejected message again only to send "IPXSTRRECV"). Timed
// repeats would pile up in the ring of a sending side that stalls while it
// reads the next chunk: S6 answers each stale "IPXSTROK" with the chunk
// again, a stale "IPXSTRRECV" served before a stale "IPXSTROK" lets S7 take
// the "IPXSTROK" for the verdict on a chunk never written (measured against
// a last-in-first-out driver: 15 runs in 40), and a stale "IPXSTRRECV" ends
// the offer of a chunk that was lost. With one answer for each message that
// arrives, the peer receives each answer in the state that asked for it;
// a copy of ours outlives that state only when the peer repeats before our
// answer reaches it, that is when its wait is shorter than the round trip
// (never on one segment: its waits last about a second).
//
// The receiving side's end (R10) ends on silence, and the silence outlasts
// the sending side's repeats: at least ENDMIN_NS (two of a strict sending
// side's one-second waits, so that one whose last "IPXEOFOK" was lost, and
// whose repeat of "IPXEOF" comes just after a shorter silence, is still
// answered), and longer when its repeats have been seen to come further
// apart.
#include "transport/exchange.h"

#include <cstring>

#include "display/display.h"
#include "display/progress.h"
#include "platform/clock/clock.h"
#include "transport/channel.h"
#include "transport/timing.h"

namespace lanferry {

namespace {

bool sendingside = false;
bool ours = false;       // the peer has shown it is our build
bool firstfind = true;   // no discovery wait yet
// The states whose first wait that runs out is no retry (by the dialogue's
// design: exchange.h) are still to come.
bool firstannouncement = true;
bool firstchunk = true;
long long startedat = 0;
long long unanswered = 0;
Rto rto;
// The last message heard in the chunk loop, and when (the receiving side).
char heard[MAXMESSAGE + 1];
long long heardat = 0;
long long longestrepeat = 0;
char incoming[MAXMESSAGE + 1];

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool ends(const Step& s, const char* message) { return same(message, s.ends[0]) || same(message, s.ends[1]); }

// The sending side's round-trip sample: the first answer that ends the state
// or echoes its message, to the state's message sent once.
void sample(const Step& s, const char* answer) {
  if (sendingside && s.sends == 1 && (ends(s, answer) || same(answer, s.own)))
    rtosample(rto, monotonicns() - s.firstsent);
}

// The sending side's chunk loop: the peer's next message that is not a copy
// of the one heard last, until the end of the wait for the last send.
int hearoffer(Step& s, char* buffer) {
  const bool adaptive = ours || s.pace == Pace::finish;
  const bool holding = s.held && s.sends == 0;
  const long long until = holding ? s.notbefore : s.lastsent + (adaptive ? rto.rto : WAIT_NS);
  for (;;) {
    if (!getpacketby(incoming, until, !holding)) {
      if (!holding) rtobackoff(rto);
      return 0;
    }
    trackheard(monotonicns());
    // While the state's own message is held back, nothing can be an answer
    // to it: a copy of the answer heard last tells that the peer has served
    // a repeat of ours, and anything else is stale.
    if (holding) {
      if (same(incoming, heard) && --s.awaitcopies <= 0) return 0;
      continue;
    }
    if (same(incoming, heard)) continue;
    std::strcpy(heard, incoming);
    std::strcpy(buffer, incoming);
    sample(s, buffer);
    return 1;
  }
}

// The receiving side's chunk loop: the peer's next message that is not one
// of a burst of copies of the one heard last.
int hearanswer(char* buffer) {
  const long long until = monotonicns() + WAIT_NS;
  for (;;) {
    if (!getpacketby(incoming, until)) return 0;
    long long now = monotonicns();
    trackheard(now);
    if (same(incoming, heard)) {
      long long gap = now - heardat;
      heardat = now;
      if (gap < COPYWINDOW_NS) continue;
      if (gap > longestrepeat) longestrepeat = gap;
    } else {
      std::strcpy(heard, incoming);
      heardat = now;
    }
    std::strcpy(buffer, incoming);
    return 1;
  }
}

long long endwait() {
  long long stretched = longestrepeat / ENDSTRETCH_DEN * ENDSTRETCH_NUM;
  return stretched > ENDMIN_NS ? stretched : ENDMIN_NS;
}

}  // namespace

Step step(Pace pace, const char* end1, const char* end2) {
  // The receiving side's first state after discovery (R2); the first
  // chunk's first state: the sending side's offer (S6), the receiving side's
  // wait for the chunk (R6).
  bool excused = false;
  if (firstannouncement && !sendingside && pace == Pace::handshake) {
    firstannouncement = false;
    excused = true;
  }
  if (firstchunk && pace == (sendingside ? Pace::offer : Pace::answer)) {
    firstchunk = false;
    excused = true;
    trackdatastart(monotonicns());
  }
  return Step{pace, {end1, end2}, nullptr, 0, 0, 0, false, false, excused, 0, 0, false};
}

void follows(Step& s, const Step& before, bool eachanswered) {
  if (ours || before.sends <= 1) return;
  if (before.pace != Pace::offer && before.pace != Pace::handshake) return;
  // The handshake's answers are not kept as heard: the one that ended it is.
  if (before.pace == Pace::handshake && before.ends[0]) std::strcpy(heard, before.ends[0]);
  s.notbefore = before.lastsent + WAIT_NS + (eachanswered ? HOLDSTALL_NS : 0);
  s.awaitcopies = eachanswered ? before.sends - 1 : 1;
}

void startexchanges(bool sending) {
  sendingside = sending;
  ours = false;
  firstfind = true;
  firstannouncement = firstchunk = true;
  startedat = monotonicns();
  unanswered = 0;
  rto = Rto{};
  heard[0] = '\0';
  heardat = longestrepeat = 0;
  setwaitlength(WAIT_NS);
}

int findpeer(const char* expected) {
  // A receiving side that heard the first discovery message answers the
  // next one, so the sending side's first wait after its pause is short;
  // later ones keep the dialogue's pace.
  setwaitlength(sendingside && firstfind ? FIRSTDISCOVERY_NS : WAIT_NS);
  firstfind = false;
  tracklooking(startedat);
  int found = waitfirstpacket(expected);
  setwaitlength(WAIT_NS);
  if (found) trackheard(monotonicns());
  return found;
}

int findpeerbeating(const char* expected, const long long* at, int n, void (*beat)()) {
  firstfind = false;
  tracklooking(startedat);
  const long long start = monotonicns();
  beat();
  int found = 0;
  for (int k = 0; k < n && !found; ++k) {
    found = waitfirstpacketby(expected, start + at[k], false);
    if (!found) beat();
  }
  if (!found) found = waitfirstpacketby(expected, start + WAIT_NS);
  if (found) trackheard(monotonicns());
  return found;
}

void say(Step& s, const char* message) {
  if (!message) return;
  if (!s.own) s.own = message;
  const bool own = same(message, s.own);
  const bool repeat = own && s.sends > 0;
  if (repeat && s.pace == Pace::offer && !ours && !s.due && monotonicns() - s.lastsent < WAIT_NS) {
    s.held = true;
    return;
  }
  // The receiving side's chunk loop only answers such a peer: its sending
  // side repeats its own message after every wait that runs out.
  if (repeat && s.pace == Pace::answer && !ours && s.timedout) {
    s.held = true;
    return;
  }
  if (own && s.sends == 0 && !s.due && monotonicns() < s.notbefore) {
    s.held = true;
    return;
  }
  sendpacket(message);
  s.lastsent = lastsent();
  if (own && s.sends++ == 0) s.firstsent = s.lastsent;
  s.held = s.due = false;
}

int hear(Step& s, char* buffer) {
  // A wait that holds the state's first message back asks nothing.
  const bool holding = s.held && s.sends == 0;
  int came = 0;
  switch (s.pace) {
    case Pace::handshake:
      came = getpacket(buffer);
      if (came) {
        trackheard(monotonicns());
        sample(s, buffer);
      }
      break;
    case Pace::offer:
    case Pace::finish:
      came = hearoffer(s, buffer);
      break;
    case Pace::answer:
      came = hearanswer(buffer);
      break;
    case Pace::end:
      trackending();
      setwaitlength(endwait());
      came = getpacket(buffer);
      setwaitlength(WAIT_NS);
      break;
  }
  s.timedout = !came;
  if (!came) {
    s.due = true;
    if (holding) {
      // not a wait for an answer
    } else if (s.excused) {
      s.excused = false;
    } else if (s.pace != Pace::end && !waitcutshort()) {
      ++unanswered;
    }
  }
  esctest();
  return came;
}

int exchange(Step& s, const char* message, char* buffer) {
  say(s, message);
  return hear(s, buffer);
}

long long unansweredwaits() { return unanswered; }

void peerisours() { ours = true; }

bool peerknownours() { return ours; }

long long roundtripns() { return rto.sampled ? rto.srtt : 0; }

}  // namespace lanferry
