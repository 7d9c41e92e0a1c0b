// Whether our peer is our own build. Our receiving side says so in packets
// beside the dialogue (transport/kin.h) with its first echoes and its first
// "IPXSTRREADY", and our sending side, hearing one from its peer's node,
// answers with its own. A peer that never says so is taken for a DOS PC or
// an emulator: the sending side then keeps the dialogue's one-second pace for
// repeats in its chunk loop (transport/exchange.cpp says why).
//
// The receiving side's packets that make it known also carry its offer of
// the fast path, and the sending side's claim of it is a packet of the same
// layout (fast.h).
//
// Meeting early. A receiving side of ours makes itself known before the
// dialogue would let it speak: a few times as it starts (so that two sides
// started at the same moment still meet, whichever opened its socket
// first), and on the discovery message that ends its discovery, naming the
// node it found. A sending side of ours takes such a packet from a node that
// names no sending side or names it for its receiving side's discovery
// message: its pause and its discovery waits end on it, it sends
// "LanFerry Online" again when the packet named no one (the receiving side
// still waits for one), and goes on at once. A peer that never sends these
// packets meets the dialogue's pause and waits unchanged; a strict sending
// side drops them unseen, and the few that come while it pauses leave its
// ring of ten blocks room for the dialogue's messages.
//
// Either side that stops because of another station tells a partner known
// to be ours, which then stops too: once a side has exited, any process on
// its machine may take its freed node and go on with the dialogue in its
// place, and a partner that had stayed could be led to a wrong end. So the
// side keeps its socket, and with it its node, while it repeats the STOP,
// until the partner answers with a STOP of its own (it heard and stops) or
// STOPHOLD_NS have passed: a flood that swallows a STOP or two cannot free
// the node while the partner still waits.
#include <cstdio>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/fast.h"
#include "dialogue/messages.h"
#include "display/display.h"
#include "display/progress.h"
#include "files/transferfile.h"
#include "ipx/ipx.h"
#include "platform/clock/clock.h"
#include "dialogue/sides.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/exchange.h"
#include "transport/kin.h"

namespace lanferry {

namespace {

bool sending = false;
int hellos = 0;  // sent by this side

char ourrole() { return sending ? KINSENDING : KINRECEIVING; }

// Discovery: the node of this station, whether the peer was found by a
// receiving side's packet, whether that named us, and the packet itself.
unsigned char ournode[KINNODESIZE];
bool metbykin = false;
bool namedus = false;
unsigned char metarea[DATASIZE];
size_t metlength = 0;

// The receiving side's packets that make it known: the offer's fields and,
// once it has found its sending side, that side's node.
void sendhello(bool found) {
  Kin kin;
  kin.kind = KINHELLO;
  kin.role = ourrole();
  unsigned char fields[DATASIZE - KINHEADERSIZE];
  size_t used = 0;
  if (!sending) {
    fastoffer(kin);
    if (kin.fieldslength) {
      std::memcpy(fields, kin.fields, kin.fieldslength);
      used = kin.fieldslength;
    }
    if (found) putkinfield(fields, sizeof fields, used, KINFOUND, other, KINNODESIZE);
    kin.fields = fields;
    kin.fieldslength = used;
  }
  sendkin(kin);
}

bool stopanswered = false;  // while holding: the partner's STOP came

void heardstop(const unsigned char* area, size_t length) {
  Kin kin;
  if (decodekin(area, length, kin) && kin.kind == KINSTOP &&
      kin.role == (sending ? KINRECEIVING : KINSENDING))
    stopanswered = true;
}

void sayhello(int upto = KINHELLOS) {
  if (hellos >= upto) return;
  ++hellos;
  sendhello(true);
}

// The sending side's discovery: a receiving side of ours that is still
// looking, or has found this side.
bool receiverhello(const unsigned char*, const unsigned char* area, size_t length) {
  Kin kin;
  if (!decodekin(area, length, kin) || kin.kind != KINHELLO || kin.role != KINRECEIVING) return false;
  size_t n = 0;
  const unsigned char* found = kinfield(kin, KINFOUND, n);
  if (found && (n != KINNODESIZE || std::memcmp(found, ournode, KINNODESIZE) != 0)) return false;
  metbykin = true;
  namedus = found != nullptr;
  std::memcpy(metarea, area, length);
  metlength = length;
  return true;
}

// The side has told its partner that it stops (or stops because its
// partner did): it says so once.
bool told = false;
bool whole = false;  // the sending side has sent the whole file

void sendstop(uint8_t why, const char* words) {
  unsigned char fields[2 + 1 + KINWORDS];
  unsigned char value[1 + KINWORDS];
  value[0] = why;
  size_t n = words ? strnlen(words, KINWORDS) : 0;
  if (n) std::memcpy(value + 1, words, n);
  size_t used = 0;
  putkinfield(fields, sizeof fields, used, KINWHY, value, 1 + n);
  Kin kin;
  kin.kind = KINSTOP;
  kin.role = ourrole();
  kin.fields = fields;
  kin.fieldslength = used;
  // Twice: one may be lost, and nothing answers it.
  sendkin(kin);
  sendkin(kin);
}

// The partner of our build stopped: this side ends too, at once, with the
// partner's reason. Nothing of a file that is not in place stays (the
// shutdown steps remove it); a file put in place before stays, complete.
[[noreturn]] void partnerstopped(const unsigned char* words, size_t n) {
  told = true;
  char why[KINWORDS * 4 + 100];
  const char* who = sending ? RECEIVINGSIDESTOPPED : SENDINGSIDESTOPPED;
  if (n)
    std::snprintf(why, sizeof why, "%s: %.*s", who, static_cast<int>(n), reinterpret_cast<const char*>(words));
  else
    std::snprintf(why, sizeof why, "%s", who);
  // Words from the other side hold no line ends or other controls here.
  for (char* c = why; *c; ++c)
    if (static_cast<unsigned char>(*c) < 32) *c = ' ';
  output(PARTNERSTOPPED);
  if (sending) failname(whole && !n ? NOTCONFIRMED : NOTTAKEN, sentname(), why);
  const char* name = transferfilename();
  if (!*name) fail(NOTHINGRECEIVED, why);
  failname(transferinplace() ? ARRIVEDWHOLE : NOTRECEIVED, name, why);
}

void heardpeer(const unsigned char* area, size_t length) {
  Kin kin;
  if (!decodekin(area, length, kin) || kin.role != (sending ? KINRECEIVING : KINSENDING)) return;
  if (kin.kind == KINHELLO) {
    peerisours();
    if (sending) {
      fastoffered(kin);
      sayhello();
    }
    return;
  }
  if (kin.kind == KINCLAIM) {
    if (!sending) fastclaim(kin);
    return;
  }
  size_t n = 0;
  const unsigned char* why0 = kinfield(kin, KINWHY, n);
  if (why0 && n >= 1 && (why0[0] == KINWHYUSER || why0[0] == KINWHYFAILED))
    partnerstopped(why0 + 1, why0[0] == KINWHYFAILED ? n - 1 : 0);
  // The partner holds its node until it hears that this side stops too.
  sendkin(KINSTOP, ourrole());
  const unsigned number = static_cast<uint16_t>(socket);
  char why[120];
  std::snprintf(why, sizeof why, "the other side heard another station on socket %u and stopped", number);
  stopforstation(why, false);
}

}  // namespace

void startdiscovery(bool sendingside) {
  sending = sendingside;
  hellos = 0;
  metbykin = namedus = false;
  unsigned char netnode[10] = {};
  ipxgetaddress(netnode);
  std::memcpy(ournode, netnode + 4, sizeof ournode);
  onfindunframed(sending ? receiverhello : nullptr);
}

void introduceearly() { sendhello(false); }

void watchpeer(bool sendingside) {
  sending = sendingside;
  hellos = 0;
  told = whole = false;
  onfindunframed(nullptr);
  onunframed(heardpeer);
  if (!sending || !metbykin) return;
  // Found by the receiving side's packet: it is ours.
  trackheard(monotonicns());
  peerisours();
  if (!namedus) sendpacket(SENDERONLINE);
  Kin kin;
  if (decodekin(metarea, metlength, kin)) fastoffered(kin);
  sayhello();
}

void introduce(int upto) { sayhello(upto); }

void tellpeerstopping() {
  if (!peerknownours() || told) return;
  told = true;
  // Twice: one may be lost (holdforpartner repeats it where that matters).
  sendkin(KINSTOP, ourrole());
  sendkin(KINSTOP, ourrole());
}

void holdforpartner() {
  if (!peerknownours()) return;
  // Nothing else counts now: not what others say (this side stops anyway),
  // nor anything the waits would wait for beside the network.
  onotherstation(nullptr);
  onwaitpass(nullptr);
  onunframed(heardstop);
  stopanswered = false;
  char message[MAXMESSAGE + 1];
  const long long start = monotonicns();
  long long told = start;  // tellpeerstopping has just sent it
  for (;;) {
    long long now = monotonicns();
    if (stopanswered || now - start >= STOPHOLD_NS) break;
    if (now - told >= STOPREPEAT_NS) {
      sendkin(KINSTOP, ourrole());
      told = now;
    }
    // The partner's own messages are passed over; its STOP comes to heardstop.
    getpacketby(message, told + STOPREPEAT_NS, false);
  }
  onunframed(nullptr);
}


void tellpeerstopped() {
  if (!peerknownours() || told || !socketopen) return;
  told = true;
  sendstop(KINWHYUSER, nullptr);
  fastabort();
}

void tellpeerfailed(const char* words) {
  // Only the receiving side's failures: the sending side says why it did not
  // take the file (a sending side that fails leaves its partner as a DOS
  // one would, waiting until it is stopped or, over TCP, to find the broken
  // stream itself).
  if (sending || !peerknownours() || told || !socketopen) return;
  told = true;
  sendstop(KINWHYFAILED, words);
}

void sentwhole() { whole = true; }

namespace {

bool partnerdone = false;

void hearddone(const unsigned char* area, size_t length) {
  Kin kin;
  if (decodekin(area, length, kin) && kin.kind == KINDONE && kin.role == KINSENDING) partnerdone = true;
}

bool peerdone() { return partnerdone; }

}  // namespace

void telldone() {
  if (!sending || !peerknownours() || told || !socketopen) return;
  sendkin(KINDONE, KINSENDING);
  sendkin(KINDONE, KINSENDING);
}

void watchend() {
  partnerdone = false;
  if (sending || !peerknownours()) return;
  onunframed(hearddone);
  onwaitpass(peerdone);
}

void stopendwatch() {
  onunframed(nullptr);
  onwaitpass(nullptr);
}

}  // namespace lanferry
