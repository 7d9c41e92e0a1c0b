// The receiving side: waits for a sending side, takes and echoes the file
// announcement, checks every chunk, writes the accepted ones and asks again
// for the rest, until the end of the file.
#include <cstdio>
#include <cstring>

#include "codec/atob.h"
#include "dialogue/dialogue.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "dialogue/transferfile.h"
#include "display/display.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/timing.h"

namespace lanferry {

namespace {

bool isblank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Copies the next run of non-blank characters of *s into out (room for size
// bytes, NUL included) and moves *s past it. False when there is no such
// run or it does not fit.
bool takefield(const char** s, char* out, size_t size) {
  const char* p = *s;
  while (isblank(*p)) ++p;
  size_t n = 0;
  while (p[n] && !isblank(p[n])) ++n;
  if (n == 0 || n >= size) return false;
  std::memcpy(out, p, n);
  out[n] = '\0';
  *s = p + n;
  return true;
}

// The receiving side's timing: waits of the dialogue's own pace (the sending
// side repeats itself when an answer is missing, far sooner than that when it
// times its repeats from the round trips). In the chunk loop an exact copy of
// the message heard last that comes within COPYWINDOW_NS of it is a burst of
// the sending side's repeats, all queued while this side was held up: it is
// not answered, and the wait goes on to its end. The longest time between a
// message and a later copy of it (the sending side's longest repeat seen) is
// kept for the end.
char heard[MAXMESSAGE + 1];
char incoming[MAXMESSAGE + 1];
long long heardat = 0;
long long longestrepeat = 0;

// The next message of the sending side in the chunk loop into buffer; 0 when
// the wait timed out (buffer then as it was).
int chunkreceive(char* buffer) {
  long long until = monotonicns() + WAIT_NS;
  for (;;) {
    if (!getpacketby(incoming, until)) return 0;
    long long now = monotonicns();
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

// One pass of a wait of the chunk loop.
void chunkpass(const char* message, char* buffer) {
  sendpacket(message);
  chunkreceive(buffer);
  esctest();
}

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

}  // namespace

int splitchunk(const char* message, char* text, size_t textsize, char* check,
               size_t checksize) {
  const char* p = message;
  if (!takefield(&p, text, textsize)) return 0;
  if (!takefield(&p, check, checksize)) return 1;
  return 2;
}

void derivename(const char* announcement, char* name) {
  const char* rest = std::strlen(announcement) < ANNOUNCELEN ? "" : announcement + ANNOUNCELEN;
  const char* last = rest;
  for (const char* p = rest; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  }
  std::memmove(name, last, std::strlen(last) + 1);
}

bool acceptablename(const char* name) {
  if (name[0] == '\0' || same(name, ".") || same(name, "..")) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p < 0x20 || *p == 0x7f) return false;
  }
  return true;
}

void recver() {
  static char tempstr[1000];
  static char tempstr2[1000];
  static char tempstr3[1000];
  static char check[200];
  tempstr[0] = tempstr2[0] = tempstr3[0] = check[0] = '\0';
  heard[0] = '\0';
  heardat = longestrepeat = 0;

  bytes = 0;
  gotoxy(STATUS_X, STATUS_Y);
  cprintf("%s", STATUSRECEIVING);
  gettime(&begtime);

  checksocketzero();
  opensocket();
  postlistens();

  // R1: discovery. The message that ends the wait is not answered.
  output(LOOKINGSENDER);
  while (!waitfirstpacket(SENDERONLINE)) {
    esctest();
    sendpacket(RECVERONLINE);
  }
  output(FOUND);
  watchstations();

  // R2 and R3: store and echo the announcement until "IPXFILEOK". Every
  // message that comes is answered with exactly one: "IPXFILEOK" with itself,
  // a discovery message ("LanFerry Online") in turn with "LanDock Online" and
  // with the echo of the stored announcement (an empty one before any has
  // come), anything else is stored and echoed; the message after an answer
  // is acted on like any other, never dropped. A discovery message still in
  // the buffer after a timeout is not answered again (the sending side's own
  // timeout repeats it). Why the answers alternate: a sending side still
  // discovering leaves only on "LanDock Online", so that must keep coming,
  // and more than once, as it can be lost; a sending side that answers
  // discovery messages as long as that is all it hears (as the dialogue's
  // tables state) leaves only on something else, which the echo is, and the
  // echo ends the phase for it. With both in turn, of any two discovery
  // messages in a row one is answered with each, so two sides cannot keep
  // each other in discovery however the other side answers, and one answer
  // for each message adds no traffic.
  bool answerdock = true;
  for (;;) {
    bool fresh = getpacket(tempstr) == 1;
    if (same(tempstr, SENDERONLINE)) {
      if (fresh) {
        sendpacket(answerdock ? RECVERONLINE : tempstr2);
        answerdock = !answerdock;
      }
    } else {
      if (!same(tempstr, FILEOK)) std::strcpy(tempstr2, tempstr);
      sendpacket(tempstr);
    }
    esctest();
    if (same(tempstr, FILEOK)) break;
  }

  // R4: the file, under the last part of the announced name. A name that
  // could not be a file of this directory, or would put control characters
  // on a terminal, is refused like one that cannot be created.
  keepannouncement(tempstr2);
  derivename(tempstr2, tempstr2);
  if (!acceptablename(tempstr2) || !createtransferfile(tempstr2)) {
    failname(OPENERROR, tempstr2);
  }
  showfilename(tempstr2);

  // R5: ready; the message that ends the handshake is dropped.
  do {
    pass(STRREADY, tempstr);
  } while (same(tempstr, FILEOK));
  gettime(&begtime);
  tempstr[0] = '\0';

  for (;;) {
    // R6: the next chunk message, received without sending.
    tempstr2[0] = tempstr3[0] = check[0] = '\0';
    while (tempstr[0] == '\0') {
      chunkreceive(tempstr);
      esctest();
    }
    if (same(tempstr, EOFMSG)) break;

    // R7: confirm receipt until the sending side waits for the verdict.
    // The chunk is checked (and, when accepted, written) once, right after
    // the first confirmation goes out: the sending side's answer takes a
    // round trip, so the verdict is ready when it comes. Nothing is answered
    // before it, and a rejected chunk still leaves the file as it was.
    long alen = DECODE_REJECTED;
    bool checked = false;
    do {
      sendpacket(STRRECV);
      if (!checked) {
        if (splitchunk(tempstr, tempstr3, sizeof(tempstr3), check, sizeof(check)) == 2) {
          alen = decodestr(fp, tempstr3, check);
        }
        checked = true;
      }
      chunkreceive(tempstr2);
      esctest();
    } while (!same(tempstr2, WAITFORRESP));
    // A chunk that verified but did not reach the disk must not be
    // confirmed: the run stops here.
    if (alen == DECODE_WRITEERROR) failname(WRITEERROR, transferfilename());

    if (alen == DECODE_REJECTED) {
      // R8: ask for the chunk again.
      badpack++;
      retry++;
      dispstat();
      output(BADPACKET);
      do {
        chunkpass(STRERROR, tempstr);
      } while (same(tempstr, WAITFORRESP));
      continue;
    }

    // R9: accepted (an empty last chunk adds 0 bytes, and is accepted).
    packets++;
    bytes += alen;
    dispstat();
    do {
      tempstr[0] = '\0';
      chunkpass(STROK, tempstr);
    } while (tempstr[0] == '\0' || same(tempstr, WAITFORRESP));
    esctest();
    if (same(tempstr, EOFMSG)) break;
  }

  // R10: confirm the end until the sending side falls silent. The silence
  // that ends it outlasts the sending side's repeats: at least ENDMIN_NS
  // (two of a strict sending side's one-second waits, so that one whose last
  // "IPXEOFOK" was lost, and whose repeat of "IPXEOF" comes just after a
  // shorter silence, is still answered), and longer when its repeats have
  // been seen to come further apart.
  output(EOFRECEIVED);
  // "IPXEOFOK" tells the sending side that the transfer is complete, so the
  // file is on disk under its name before the first one goes out; a file
  // that cannot be put there stops the run instead. From then on other
  // stations change nothing: the file came from the peer before.
  if (!committransferfile()) failname(WRITEERROR, transferfilename());
  stopwatching();
  // A false end. Messages are served in the order they arrived, the sending
  // side sends nothing after "IPXEOF" but its repeats, and everything it sent
  // before arrives before it: any other message of the peer here (a chunk
  // message, "IPXWAITFORRESP") means that the "IPXEOF" was not its own, and
  // the side stops at once, never answering it. With the file put in place
  // before the first "IPXEOFOK", neither end can report a wrong file
  // complete: a lost "IPXEOFOK" leaves the sending side waiting, never
  // reporting a file that is not stored; a false "IPXEOF" leaves the real
  // sending side in its chunk loop, where "IPXEOFOK" ends nothing, and the
  // message it sends next ends this side with status 1, the file named as
  // possibly incomplete. (Only the loss of all its messages for the whole
  // silence below would let a false end pass for a real one.)
  long long stretched = longestrepeat / ENDSTRETCH_DEN * ENDSTRETCH_NUM;
  setwaitlength(stretched > ENDMIN_NS ? stretched : ENDMIN_NS);
  do {
    tempstr[0] = '\0';
    pass(EOFOK, tempstr);
    if (tempstr[0] != '\0' && !same(tempstr, EOFMSG)) falseend(tempstr);
  } while (tempstr[0] != '\0');
  setwaitlength(WAIT_NS);
}

}  // namespace lanferry
