// The sending side: finds a receiving side, announces the file and offers it
// chunk by chunk until the end of the file is confirmed. Each state of its
// table is a function of its own; how long each wait lasts is the exchange's
// (transport/exchange.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/btoa.h"
#include "dialogue/dialogue.h"
#include "dialogue/dosname.h"
#include "dialogue/fast.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "display/progress.h"
#include "files/inputfile.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/exchange.h"

namespace lanferry {

int16_t yneof = 0;
bool (*sendafterready)() = nullptr;
const char* sendannounced = nullptr;

namespace {

char tempstr[2000];
char tempstr2[2000];
char check[1000];
long alen = 0;
const char* plainname = "";  // the name as typed, inside the announcement

// The next chunk, made while the verdict on the current one is awaited (the
// receiving side decodes and writes the chunk before it answers, so this
// costs no time on the wire). Each chunk is still read and encoded once,
// strictly forward, and a read error is acted on where the chunk is taken.
char nexttext[2000];
char nextcheck[1000];
long nextlen = 0;
bool nextready = false;

// A name that a receiving side of ours would refuse (the part it names the
// file after is empty, "." or "..", or holds control characters) is refused
// here, with the reason, before any packet goes out: the transfer could
// only stop there.
void refuseaswould(const char* name) {
  char announcement[MAXNAMELEN + ANNOUNCELEN + 1];
  std::snprintf(announcement, sizeof announcement, "%s%s", ANNOUNCE, name);
  derivename(announcement, announcement);
  const char* refused = refusal(announcement);
  if (!refused) return;
  const char* why = refused == WHYNONAME  ? WHYPARTEMPTY
                    : refused == WHYDOTNAME ? WHYPARTDOTS
                                            : WHYPARTCONTROLS;
  char text[MAXNAMELEN * 4 + 200];
  std::snprintf(text, sizeof text, "%s: %s%s", name, WHYRECEIVERREFUSES, why);
  failname(OPENERROR, name, text);
}

// Opens the file to send into fp. A directory opens for reading on Linux,
// and some files open but cannot be read: both are refused here, before any
// packet goes out, as a name that cannot be opened. A name too long for the
// announcement is refused the same way, never cut.
void openinput(const char* name) {
  const char* announced = sendannounced ? sendannounced : name;
  if (size_t n = std::strlen(announced); n > MAXNAMELEN) {
    char why[MAXNAMELEN * 4 + 200];
    std::snprintf(why, sizeof why, "%s: ", name);
    std::snprintf(why + std::strlen(why), sizeof why - std::strlen(why), WHYTOOLONG, n, MAXNAMELEN);
    failname(OPENERROR, name, why);
  }
  fp = openinputfile(name);
  if (!fp) failname(OPENERROR, name, errno);
  int c = std::getc(fp);
  if (std::ferror(fp)) failinput(OPENERROR, name, errno);
  if (c == EOF) {
    std::clearerr(fp);
  } else {
    std::ungetc(c, fp);
  }
  refuseaswould(announced);
}

// Everything before discovery: the status, the socket number, the file, the
// socket and its receive blocks.
void begin() {
  gotoxy(STATUS_X, STATUS_Y);
  cprintf("%s", STATUSSENDING);
  gettime(&begtime);
  checksocketzero();
  openinput(sendname ? sendname : filename);
  showfilename(filename);
  // The next file of a run goes on the socket the first one opened.
  if (!socketopen) {
    opensocket();
    postlistens();
  }
}

// S1: broadcast, pause, then wait for a receiving side.
// A receiving side of ours that makes itself known ends the pause and the
// waits at once (peer.cpp).
void discover() {
  startdiscovery(true);
  sendpacket(SENDERONLINE);
  bool found = pauseuntil(monotonicns() + DISCOVERYPAUSE_NS);
  output(LOOKINGRECVER);
  while (!found && !findpeer(RECVERONLINE)) {
    sendpacket(SENDERONLINE);
    esctest();
  }
  output(FOUND);
  watchstations();
  watchpeer(true);
}

// S2 and S3: announce until the exact echo comes back. A fresh discovery
// message is answered in turn with "LanFerry Online" and with the
// announcement (why: sides.h), anything else and a timeout with the
// announcement.
void announce() {
  std::strcpy(tempstr, filename);
  std::strcpy(filename, ANNOUNCE);
  std::strcat(filename, tempstr);
  plainname = filename + ANNOUNCELEN;
  Step s = step(Pace::handshake, filename);
  bool answerferry = true;
  for (const char* answer = filename; !same(tempstr, filename);) {
    bool fresh = exchange(s, answer, tempstr);
    answer = filename;
    if (fresh && same(tempstr, RECVERONLINE)) {
      if (answerferry) answer = SENDERONLINE;
      answerferry = !answerferry;
    }
  }
}

// The peer did not show that it is our build: it may be a DOS PC, which
// stores a name that is no DOS name under another (the row says which).
void telldosname() {
  char dos[DOSNAMESIZE];
  if (peerknownours() || !dosnameof(plainname, dos)) return;
  static char note[sizeof DOSNAME_ROW + DOSNAMESIZE];
  std::snprintf(note, sizeof note, DOSNAME_ROW, dos);
  tracknote(note, monotonicns() + NOTEDOS_NS);
}

// S4: confirm until the receiving side is ready. The receiving side sends
// "IPXFILEOK" back once as it leaves the announcement: from a peer that has
// not shown it is our build, that echo is not answered (a second
// "IPXFILEOK" would reach a DOS PC that is already waiting for the first
// chunk, which takes it for one); a wait that runs out is, with "IPXFILEOK"
// again. Our own build is answered at once, as the tables do: its
// "IPXSTRREADY" may have been lost. Against a receiving side that never
// gets ready the progress row says so after a few seconds.
Step confirm() {
  Step s = step(Pace::handshake, STRREADY);
  const long long since = monotonicns();
  bool told = false;
  const char* next = FILEOK;
  do {
    const bool came = exchange(s, next, tempstr);
    next = came && same(tempstr, FILEOK) && !peerknownours() ? nullptr : FILEOK;
    if (!told && monotonicns() - since >= NOTREADY_NS) {
      told = true;
      tracknote(NOTREADY_ROW);
    }
  } while (!same(tempstr, STRREADY));
  if (told) tracknote(nullptr);
  output(FILENAMESENT);
  gettime(&begtime);
  firstchunkmoment();
  return s;
}

// S5: the next chunk message in tempstr.
void encodechunk() {
  if (nextready) {
    std::strcpy(tempstr, nexttext);
    std::strcpy(check, nextcheck);
    alen = nextlen;
    nextready = false;
  } else {
    tempstr[0] = '\0';
    alen = encodestr(fp, tempstr, check, CHUNKLEN);
  }
  if (alen == ENCODE_READERROR) failinput(READERROR, plainname, readerrno);
  yneof = alen == ENCODE_EOF ? 1 : 0;
  std::strcat(tempstr, " ");
  std::strcat(tempstr, check);
}

void makenextchunk() {
  if (yneof || nextready) return;
  nexttext[0] = '\0';
  nextlen = encodestr(fp, nexttext, nextcheck, CHUNKLEN);
  nextready = true;
}

// S6: offer the chunk until the receiving side has it. After a state
// whose message went out more than once (the wait for the verdict on the
// chunk before, or for the ready handshake), the first offer waits until
// the peer has served those copies (exchange.cpp says why).
Step offer(const Step& after) {
  tempstr2[0] = '\0';
  Step s = step(Pace::offer, STRRECV);
  follows(s, after, true);
  do {
    exchange(s, tempstr, tempstr2);
  } while (!same(tempstr2, STRRECV));
  return s;
}

// S7: ask for the verdict on the chunk offered; true when it was accepted.
// s is the state, for the offer that follows it.
bool verdict(const Step& offered, Step& s) {
  s = step(Pace::offer, STROK, STRERROR);
  follows(s, offered);
  for (;;) {
    say(s, WAITFORRESP);
    makenextchunk();
    hear(s, tempstr2);
    if (same(tempstr2, STROK)) return true;
    if (same(tempstr2, STRERROR)) {
      badpack++;
      retry++;
      dispstat();
      output(BADPACKETRETRY);
      return false;
    }
  }
}

// The chunk was accepted: the counters.
void countchunk() {
  packets++;
  bytes += alen != ENCODE_EOF ? alen : std::strtol(check, nullptr, 10);
  dispstat();
  esctest();
}

// S8: the end of the file, until it is confirmed.
void end() {
  sentwhole();
  output(EOFFOUND);
  Step s = step(Pace::finish, EOFOK);
  do {
    exchange(s, EOFMSG, tempstr);
  } while (!same(tempstr, EOFOK));
  telldone();
}

}  // namespace

const char* sentname() {
  if (*plainname) return plainname;
  return sendname ? sendname : filename;
}

void sender() {
  tempstr[0] = tempstr2[0] = check[0] = '\0';
  plainname = "";
  nextready = false;
  startexchanges(true);
  faststart();
  begin();
  discover();
  announce();
  Step last = confirm();
  // The rest of a run of several files may go another way (batch.cpp).
  if (sendafterready && sendafterready()) return;
  // Between two of our builds the file may go over TCP instead (fast.h).
  if (fastsend(plainname)) return;
  telldosname();
  do {
    encodechunk();
    for (;;) {
      const Step offered = offer(last);
      if (verdict(offered, last)) break;
    }
    countchunk();
  } while (!yneof);
  end();
}

}  // namespace lanferry
