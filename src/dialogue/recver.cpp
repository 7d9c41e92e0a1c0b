// The receiving side: waits for a sending side, takes and echoes the file
// announcement, checks every chunk, writes the accepted ones and asks again
// for the rest, until the end of the file. Each state of its table is a
// function of its own; how long each wait lasts is the exchange's
// (transport/exchange.h).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/atob.h"
#include "dialogue/dialogue.h"
#include "dialogue/fast.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "files/transferfile.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/exchange.h"

namespace lanferry {

namespace {

// Stops the receiving side on a message of the peer after the end of the
// file (R10).
static_assert(sizeof(FALSEEND) - 1 <= LASTMESSAGE_WIDTH);
[[noreturn]] void falseend(const char* message) {
  output(FALSEEND);
  char why[120];
  std::snprintf(why, sizeof why, "the sending side sent \"%.*s%s\" after \"%s\"", QUOTED, message,
                ellipsis(message), EOFMSG);
  failname(WENTONAFTEREND, transferfilename(), why);
}

char tempstr[1000];
char tempstr2[1000];
char tempstr3[1000];
char check[200];
long alen = 0;

// The chunk loop (R6 to R9): "LanFerry Online" heard from the peer there.
int discoveries = 0;
char incoming[1000];

// Stops the receiving side in the chunk loop: the file is not put in place
// (why: a reason of failures.h).
[[noreturn]] void notreceived(const char* why) { failname(NOTRECEIVED, transferfilename(), why); }

// The peer's next message in the chunk loop (R6 to R9) into buffer, as
// hear() gives it, past its discovery messages: one may be a late copy of
// its announcement phase's; a second means that the sending side started
// again, and the transfer it began cannot go on.
int take(Step& s, char* buffer) {
  for (;;) {
    if (!hear(s, incoming)) return 0;
    if (!same(incoming, SENDERONLINE)) {
      std::strcpy(buffer, incoming);
      return 1;
    }
    if (++discoveries >= 2) notreceived(WHYSTARTEDAGAIN);
  }
}

// Everything before discovery: the status, the socket number, the socket and
// its receive blocks.
void begin() {
  bytes = 0;
  gotoxy(STATUS_X, STATUS_Y);
  cprintf("%s", STATUSRECEIVING);
  gettime(&begtime);
  checksocketzero();
  // A receiving side that stays takes the next transfer on the same socket.
  if (!socketopen) {
    opensocket();
    postlistens();
  }
}

// R1: wait for a sending side; the message that ends the wait is not
// answered. A sending side of ours hears of this side beside the dialogue
// as it starts and when it is found (peer.cpp), with the offer of the fast
// path (fast.h).
void discover() {
  output(LOOKINGSENDER);
  startdiscovery(false);
  constexpr int beats = sizeof KINSTARTAT / sizeof KINSTARTAT[0];
  bool found = findpeerbeating(SENDERONLINE, KINSTARTAT, beats, introduceearly);
  while (!found) {
    esctest();
    sendpacket(RECVERONLINE);
    found = findpeer(SENDERONLINE);
  }
  output(FOUND);
  fastopen();
  // A stop from now on is a stop during a transfer.
  stopstatus = 1;
  watchstations();
  watchpeer(false);
  introduce(KINECHOHELLOS);
}

// R2 and R3: store and echo the announcement until "IPXFILEOK", which is
// echoed too. A fresh discovery message is answered in turn with "LanDock
// Online" and with the echo of the stored announcement (why: sides.h); one
// left in the buffer by a timeout is not answered again.
void takeannouncement() {
  // The offer of the fast path rides with the first echoes too (fast.h).
  Step s = step(Pace::handshake, FILEOK);
  bool answerdock = true;
  tempstr2[0] = '\0';
  do {
    bool fresh = exchange(s, nullptr, tempstr);
    // "IPXFILEOK" before any announcement answers an echo this side never
    // sent: the node found is in the dialogue of another pair on the socket.
    if (same(tempstr, FILEOK) && !tempstr2[0]) {
      const unsigned number = static_cast<uint16_t>(socket);
      char why[160];
      std::snprintf(why, sizeof why,
                    "node %02x:%02x:%02x:%02x:%02x:%02x sent \"%s\" on socket %u before any announcement",
                    other[0], other[1], other[2], other[3], other[4], other[5], FILEOK, number);
      stopforstation(why, true);
    }
    if (!same(tempstr, SENDERONLINE)) {
      if (!same(tempstr, FILEOK)) std::strcpy(tempstr2, tempstr);
      introduce(KINECHOHELLOS);
      sendpacket(tempstr);
    } else if (fresh) {
      sendpacket(answerdock ? RECVERONLINE : tempstr2);
      answerdock = !answerdock;
    }
  } while (!same(tempstr, FILEOK));
}

// Why an existing file is not written in place: a reason of failures.h with
// %s for its name, or null.
const char* inplacereason(inplacerefusal r) {
  switch (r) {
    case inplacerefusal::link: return WHYINPLACELINK;
    case inplacerefusal::notregular: return WHYINPLACEOTHER;
    case inplacerefusal::swapped: return WHYINPLACESWAPPED;
    case inplacerefusal::hardlinks: return WHYINPLACEHARDLINKS;
    case inplacerefusal::none: break;
  }
  return nullptr;
}

// The file's name cannot be opened, for a reason of this side's own: a
// text of failures.h whose %s takes shown.
[[noreturn]] void refusefile(const char* name, const char* reason, const char* shown) {
  char why[MAXMESSAGE + 200];
  std::snprintf(why, sizeof why, reason, shown);
  failname(OPENERROR, name, why);
}

// R4: the file, under the last part of the announced name. A name that
// could not be a file of this directory, or would put control characters on
// a terminal, is refused like one that cannot be created; so is an existing
// file there that would be written in place but is not the regular file
// that was examined (a symbolic link, a FIFO, a file swapped in, a file with
// other hard links).
void createfile() {
  keepannouncement(tempstr2);
  derivename(tempstr2, tempstr2);
  if (const char* refused = refusal(tempstr2)) refusefile(tempstr2, refused, announcedname());
  storedname(tempstr2);
  inplacerefusal inplace = inplacerefusal::none;
  if (!createtransferfile(tempstr2, &inplace)) {
    if (const char* reason = inplacereason(inplace)) refusefile(tempstr2, reason, tempstr2);
    failname(OPENERROR, tempstr2, errno);
  }
  showfilename(tempstr2);
}

// R5: ready until something else than "IPXFILEOK" comes, which is dropped,
// or until the peer's TCP connection is confirmed; true when the file then
// came over it (fast.h). Anything else means the dialogue: the listeners
// close.
bool ready() {
  Step s = step(Pace::handshake);
  introduce(KINHELLOS);
  fastwatch(true);
  do {
    exchange(s, STRREADY, tempstr);
  } while (same(tempstr, FILEOK) && !fastconfirmed());
  fastwatch(false);
  gettime(&begtime);
  firstchunkmoment();
  tempstr[0] = '\0';
  if (fastconfirmed() && fastreceive()) return true;
  if (!fastconfirmed()) fastmissed();
  fastclose();
  discoveries = 0;
  return false;
}

// R6: the next chunk message, received without sending; true when it is the
// end of the file instead.
bool awaitchunk() {
  tempstr2[0] = tempstr3[0] = check[0] = '\0';
  Step s = step(Pace::answer);
  while (tempstr[0] == '\0') take(s, tempstr);
  return same(tempstr, EOFMSG);
}

// The chunk in hand was accepted: the counters.
void countchunk() {
  packets++;
  bytes += alen;
  dispstat();
}

// How R7 ended.
enum class Receipt {
  accepted,  // R9
  rejected,  // R8
  movedon,   // accepted, and the sending side has gone on to the next
             // chunk, in tempstr: R7 again
  lastone,   // accepted, and the sending side has gone on to the end: R10
};

// R7: confirm receipt until the sending side waits for the verdict. The
// chunk is checked (and, when accepted, written) once, right after the first
// confirmation goes out: the sending side's answer takes a round trip, so the
// verdict is ready when it comes. Nothing is answered before it, and a
// rejected chunk still leaves the file as it was.
// Against a peer not known to be ours, a sending side that goes on without
// the verdict took a stale message for it (sides.h): another chunk that
// verifies, or "IPXEOF". That is sound only after a chunk in hand that was
// accepted (and, for "IPXEOF", one short of a whole chunk: the file's last);
// otherwise a chunk is missing and the run stops.
Receipt receipt() {
  Step s = step(Pace::answer, WAITFORRESP);
  alen = DECODE_REJECTED;
  say(s, STRRECV);
  if (splitchunk(tempstr, tempstr3, sizeof(tempstr3), check, sizeof(check)) == 2)
    alen = decodestr(fp, tempstr3, check);
  // A chunk that verified but did not reach the disk must not be
  // confirmed: the run stops here.
  if (alen == DECODE_WRITEERROR) failname(WRITEERROR, transferfilename(), writeerrno);
  const bool accepted = alen != DECODE_REJECTED;
  for (;;) {
    if (!take(s, tempstr2)) {
      say(s, STRRECV);
      continue;
    }
    if (same(tempstr2, WAITFORRESP)) break;
    if (!peerknownours() && same(tempstr2, EOFMSG)) {
      if (!accepted || alen >= CHUNKLEN) notreceived(WHYENDWITHOUTVERDICT);
      countchunk();
      std::strcpy(tempstr, tempstr2);
      return Receipt::lastone;
    }
    if (!peerknownours() && !same(tempstr2, tempstr) && verifies(tempstr2)) {
      if (!accepted) notreceived(WHYWENTONAFTERREJECTED);
      countchunk();
      std::strcpy(tempstr, tempstr2);
      return Receipt::movedon;
    }
    say(s, STRRECV);
  }
  return accepted ? Receipt::accepted : Receipt::rejected;
}

// R8: ask for the chunk again, until the sending side's next message. Our
// own sending side's next message may be lost for good; one that is not
// ours repeats it, and a wait that runs out leaves this side in R8.
void reject() {
  badpack++;
  retry++;
  dispstat();
  output(BADPACKET);
  Step s = step(Pace::answer);
  bool came;
  do {
    say(s, STRERROR);
    came = take(s, tempstr);
  } while (same(tempstr, WAITFORRESP) || (!came && !peerknownours()));
}

// R9: accepted (an empty last chunk adds 0 bytes, and is accepted); true
// when what ended it is the end of the file.
bool accept() {
  countchunk();
  Step s = step(Pace::answer);
  do {
    tempstr[0] = '\0';
    say(s, STROK);
    take(s, tempstr);
  } while (tempstr[0] == '\0' || same(tempstr, WAITFORRESP));
  esctest();
  return same(tempstr, EOFMSG);
}

// R10: confirm the end until the sending side falls silent. "IPXEOFOK"
// tells the sending side that the transfer is complete, so the file is on
// disk under its name before the first one goes out, and from then on other
// stations change nothing. What the peer may still say here: sides.h.
void end() {
  output(EOFRECEIVED);
  if (!committransferfile()) failname(WRITEERROR, transferfilename(), errno);
  stopwatching();
  // A sending side of ours says when it is done; the wait ends then.
  watchend();
  Step s = step(Pace::end);
  do {
    tempstr[0] = '\0';
    exchange(s, EOFOK, tempstr);
    if (restarted(tempstr)) {
      stopendwatch();
      return;
    }
    if (stillsending(tempstr)) falseend(tempstr);
  } while (tempstr[0] != '\0');
  stopendwatch();
}

}  // namespace

void recver() {
  tempstr[0] = tempstr2[0] = tempstr3[0] = check[0] = '\0';
  startexchanges(false);
  faststart();
  begin();
  discover();
  takeannouncement();
  createfile();
  if (ready()) return;
  for (bool inhand = false;;) {
    if (!inhand && awaitchunk()) break;
    inhand = false;
    const Receipt r = receipt();
    if (r == Receipt::lastone) break;
    if (r == Receipt::movedon) {
      tempstr2[0] = tempstr3[0] = check[0] = '\0';
      inhand = true;
      continue;
    }
    if (r == Receipt::rejected) {
      reject();
      continue;
    }
    if (accept()) break;
  }
  end();
}

}  // namespace lanferry
