// What the two sides share besides the message texts, and the reasons behind
// the rules of theirs that the dialogue leaves open.
//
// Answering discovery messages in phases 2 and 3. Every message that comes
// is answered with exactly one: a fresh discovery message in turn with the
// side's own discovery message and with its phase-2 message (the sending
// side's announcement, the receiving side's echo of the stored announcement,
// an empty one before any came); one left in the buffer by a timeout is not
// answered again (the peer's own timeout repeats it). Why in turn: a peer
// still discovering leaves only on the discovery message, so that must keep
// coming, and more than once, as it can be lost; a peer that answers
// discovery messages as long as that is all it hears (as the dialogue's
// tables state) leaves only on something else, which the phase-2 message is.
// With both in turn, of any two discovery messages in a row one is answered
// with each, so two sides cannot keep each other in discovery however the
// other side answers, and one answer for each message adds no traffic.
//
// The receiving side's chunk loop against a peer not known to be ours (a
// DOS PC). Its sending side moves on only on a verdict, and the exchanges
// (transport/exchange.cpp) see that it never gets a stale one of ours; still,
// nothing in a message says which chunk it is about, so R7 reads what the
// sending side does instead of waiting for "IPXWAITFORRESP" for ever:
// - another chunk message that passes its check: the sending side has gone
//   on, having taken some message for the verdict on the chunk in hand. If
//   that chunk was accepted (and written, as it is at once), it was the
//   verdict it would have had: the new one is the chunk in hand, R7 again.
//   If it was rejected, a chunk is missing from the file: the side stops
//   with status 1 (a copy of the same chunk that passes, after a damaged
//   one, cannot be told from the next: both stop, never a wrong file).
// - "IPXEOF": after an accepted chunk of fewer than 720 bytes, which only
//   the file's last is, the end (R10); otherwise a chunk is missing, status
//   1. The tables answer "IPXSTRRECV" there for ever.
// - "LanFerry Online" from the peer's node in R6 to R9: one may be a late
//   copy of the announcement phase's (the tables' S3 answers each discovery
//   message with one) and is passed over; a second means that its sending
//   side started again (a DOS PC's S1 sends one about every two seconds):
//   the side stops with status 1, and the file is not put in place. The
//   tables take it for a chunk and answer "IPXSTRRECV" for ever.
// What remains that no side can tell: a sending side that skips a chunk
// without its message ever reaching this side and then sends one that
// passes (it would need a stale verdict, which answering only never leaves,
// or a message of ours that outlived its state, which needs a wait of the
// peer's shorter than the round trip). The tables' stress runs (loss of 5 %
// each way, stalls up to 2 s, either fill order) measure it at 0.
//
// The receiving side's end. The sending side sends nothing after "IPXEOF"
// but its repeats, and our channel hands messages over in the order they
// arrived, so what the peer says in the end wait tells how its transfer
// ended:
// - "IPXEOF": a repeat, answered again;
// - a discovery message, an announcement or "IPXFILEOK" from the peer's node:
//   the peer finished and started again (a DOS batch sending several files,
//   an emulator or a host that keeps its node, a shell loop over Ethernet;
//   "IPXFILEOK" when the restarted sending side found another receiving
//   side): the end is as after a quiet end wait;
// - a chunk message or "IPXWAITFORRESP", which only a transfer still running
//   sends: the "IPXEOF" was not its own (a false end); the side stops at once,
//   never answering it, and names the file as possibly incomplete;
// - anything else: one more pass.
// With the file put in place before the first "IPXEOFOK", neither end can
// report a wrong file complete: a lost "IPXEOFOK" leaves the sending side
// waiting, never reporting a file that is not stored; a false "IPXEOF" leaves
// the real sending side in its chunk loop, where "IPXEOFOK" ends nothing, and
// the message it sends next ends this side with status 1. (Only the loss of
// all its messages for the whole silence would let a false end pass for a
// real one.)
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dialogue/failures.h"
#include "words/words.h"

namespace lanferry {

// Two texts are the same message.
inline bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// A chunk message: the chunk text, a blank and a check string, whose fields
// are parted by '{'.
bool chunklike(const char* text);

// A chunk message that splits into two fields and passes its check.
bool verifies(const char* message);

// The end wait: the peer finished and started again (its message is one of
// those the restarted peer begins with).
bool restarted(const char* message);
// The end wait: a message only a transfer still running sends.
bool stillsending(const char* message);

// A message quoted in a reason: its first QUOTED characters ("%.*s" with
// QUOTED), then ellipsis(message).
inline constexpr int QUOTED = 40;
inline const char* ellipsis(const char* message) { return std::strlen(message) > QUOTED ? "..." : ""; }

// Other stations on the socket (stations.cpp). From the end of discovery on,
// a side that hears another node take part in a dialogue stops: it cannot
// tell whether the answers it takes for its peer's were meant for it.
void watchstations();
// The first chunk message went out (sending side) or came (receiving side):
// the grace for a nearby pair's end closes ENDGRACE_NS after it.
void firstchunkmoment();
// The receiving side's file is in place: from now on others change nothing.
void stopwatching();
// Stops the side because of another station (why: the reason); tellpeer:
// a partner of our build is told first.
[[noreturn]] void stopforstation(const char* why, bool tellpeer = true);
// For this long after the first chunk message (and from discovery on) a
// third node's "IPXEOFOK" or "IPXEOF" is taken for a pair that has just
// finished nearby, not for a station in this transfer.
inline constexpr long long ENDGRACE_NS = 5'000'000'000;
// A third node that sends a message other than its last one sooner than
// this after it answers someone: it is in a dialogue under way.
inline constexpr long long STRANGERPACE_NS = 500'000'000;
// The most messages a third node may go round at its own pace: a station
// left behind repeats one message, or a short fixed cycle.
inline constexpr int STRANGERCYCLE = 3;

// Our peer (peer.cpp): whether it is our build, told in packets beside the
// dialogue that a side following the dialogue to the letter drops unseen.
// Discovery: the side starts looking (the sending side's discovery waits
// and pause then also end on a receiving side of ours that makes itself
// known). From the end of discovery on, the side listens for the peer's;
// the sending side that met its peer that way then answers it.
void startdiscovery(bool sending);
void watchpeer(bool sending);
// The receiving side makes itself known as it starts: once at the start of
// its first discovery wait and after each of the offsets (from that start)
// in KINSTARTAT, before the wait runs out.
void introduceearly();
inline constexpr long long KINSTARTAT[] = {20'000'000, 100'000'000};
// The receiving side makes itself known, until it has done so upto times:
// with its first KINECHOHELLOS echoes and its first "IPXSTRREADY", at most
// KINHELLOS times in all (a strict station's ring holds ten blocks).
void introduce(int upto);
inline constexpr int KINECHOHELLOS = 3;
inline constexpr int KINHELLOS = 4;
// The side stops because of another station: a partner of our build is told,
// so that it stops too and cannot be led on by whoever speaks in our place.
void tellpeerstopping();
// Then, where the partner is ours, the side keeps its socket (and so its
// node, which no one else can take meanwhile) and repeats the STOP every
// STOPREPEAT_NS until the partner's own STOP says that it stops too, or
// for STOPHOLD_NS at most. A side that stops because its partner did
// answers with one STOP.
void holdforpartner();
inline constexpr long long STOPREPEAT_NS = 100'000'000;
inline constexpr long long STOPHOLD_NS = 30'000'000'000;
// The side stops in the middle (Esc, Ctrl+C, a signal), or the receiving
// side fails (words: its own message and reason): a partner of our build is
// told, so that it ends at once with the reason instead of waiting for an
// answer. At most one of the three is told, once.
// (tellpeerstopped: dialogue.h)
void tellpeerfailed(const char* words);
// The sending side has sent the whole file: a partner that stops from now
// on may have it.
void sentwhole();
// The sending side has heard its end confirmed (S8): a partner of ours is
// told (KINDONE, twice: one may be lost), so that it ends its own end at
// once instead of after the silence it waits for.
void telldone();
// The receiving side's end (R10) from here to stopendwatch: where the
// partner is ours, its KINDONE cuts the wait for the silence short; a peer
// not known ours is waited for as ever.
void watchend();
void stopendwatch();
// The sending side's name of its file, as typed.
const char* sentname();

// Refuses socket 0 and opens the socket (quitter and a message on the two
// refusals of the driver). On return the socket is open and socketopen set.
void checksocketzero();
void opensocket();

// The receiving side's handling of the texts it is given.
// Splits a chunk message as "%s %s" does; a field that does not fit its
// buffer (size counts the NUL) fails the split. Returns the fields taken.
int splitchunk(const char* message, char* text, size_t textsize, char* check,
               size_t checksize);
// The part of the announcement after "FILE " and after its last backslash,
// slash or colon, into name (which may be the announcement's own buffer).
void derivename(const char* announcement, char* name);
// Keeps the name part of the announcement for announcedname().
void keepannouncement(const char* announcement);
// False for a name that is empty, "." or "..", or holds control characters.
bool acceptablename(const char* name);
// The DOS name (dialogue/dosname.h) of the part of name after its last
// backslash, slash or colon, in out (DOSNAMESIZE): false when that part is
// empty or already a DOS name.
bool dosnameof(const char* name, char* out);
// Says on out, in one line, what a DOS PC receiving name would store it as,
// when that is not the name itself, and name is one the sending side sends
// (a file or pipe that is there, a name it does not refuse). Linux's alone
// (shell/reading.cpp): it looks at the file before the network opens.
inline constexpr char HINTDOSPREFIX[] = "lanferry: a DOS PC receiving ";
inline constexpr char HINTDOSNAME[] = " would store it as %s\n";
void putdosnamehint(const char* name, FILE* out);
// Why the receiving side refuses a name it derived (a reason text taking the
// name as announced in place of its %s), or null when it does not.
const char* refusal(const char* name);

}  // namespace lanferry
