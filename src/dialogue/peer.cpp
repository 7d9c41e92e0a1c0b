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
// Either side that stops because of another station tells a partner known
// to be ours, which then stops too: once a side has exited, any process on
// its machine may take its freed node and go on with the dialogue in its
// place, and a partner that had stayed could be led to a wrong end. So the
// side keeps its socket, and with it its node, while it repeats the STOP,
// until the partner answers with a STOP of its own (it heard and stops) or
// STOPHOLD_NS have passed: a flood that swallows a STOP or two cannot free
// the node while the partner still waits.
#include <cstdio>

#include "dialogue/fast.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "platform/clock/clock.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/exchange.h"
#include "transport/kin.h"

namespace lanferry {

namespace {

bool sending = false;
int hellos = 0;  // sent by this side

char ourrole() { return sending ? KINSENDING : KINRECEIVING; }

void sayhello(int upto = KINHELLOS) {
  if (hellos >= upto) return;
  ++hellos;
  Kin kin;
  kin.kind = KINHELLO;
  kin.role = ourrole();
  if (!sending) fastoffer(kin);
  sendkin(kin);
}

bool partnerstopped = false;  // while holding: the partner's STOP came

void heardstop(const unsigned char* area, size_t length) {
  Kin kin;
  if (decodekin(area, length, kin) && kin.kind == KINSTOP &&
      kin.role == (sending ? KINRECEIVING : KINSENDING))
    partnerstopped = true;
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
  // The partner holds its node until it hears that this side stops too.
  sendkin(KINSTOP, ourrole());
  const unsigned number = static_cast<uint16_t>(socket);
  char why[120];
  std::snprintf(why, sizeof why, "the other side heard another station on socket %u and stopped", number);
  stopforstation(why, false);
}

}  // namespace

void watchpeer(bool sendingside) {
  sending = sendingside;
  hellos = 0;
  onunframed(heardpeer);
}

void introduce(int upto) { sayhello(upto); }

void tellpeerstopping() {
  if (!peerknownours()) return;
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
  partnerstopped = false;
  char message[MAXMESSAGE + 1];
  const long long start = monotonicns();
  long long told = start;  // tellpeerstopping has just sent it
  for (;;) {
    long long now = monotonicns();
    if (partnerstopped || now - start >= STOPHOLD_NS) break;
    if (now - told >= STOPREPEAT_NS) {
      sendkin(KINSTOP, ourrole());
      told = now;
    }
    // The partner's own messages are passed over; its STOP comes to heardstop.
    getpacketby(message, told + STOPREPEAT_NS, false);
  }
  onunframed(nullptr);
}

}  // namespace lanferry
