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
// place, and a partner that had stayed could be led to a wrong end.
#include <cstdio>

#include "dialogue/fast.h"
#include "dialogue/messages.h"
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

void sayhello(int upto = KINHELLOS) {
  if (hellos >= upto) return;
  ++hellos;
  Kin kin;
  kin.kind = KINHELLO;
  kin.role = ourrole();
  if (!sending) fastoffer(kin);
  sendkin(kin);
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
  // Twice: one may be lost, and nothing answers it.
  sendkin(KINSTOP, ourrole());
  sendkin(KINSTOP, ourrole());
}

}  // namespace lanferry
