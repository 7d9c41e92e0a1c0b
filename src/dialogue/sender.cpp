// The sending side: finds a receiving side, announces the file and offers it
// chunk by chunk until the end of the file is confirmed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/btoa.h"
#include "dialogue/dialogue.h"
#include "dialogue/inputfile.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"
#include "transport/channel.h"

namespace lanferry {

int16_t yneof = 0;

namespace {

// Opens the file to send into fp. A directory opens for reading on Linux,
// and some files open but cannot be read: both are refused here, before any
// packet goes out, as a name that cannot be opened. A name too long for the
// announcement is refused the same way, never cut.
void openinput(const char* name) {
  if (std::strlen(name) > MAXNAMELEN) failname(OPENERROR, name);
  fp = openinputfile(name);
  if (!fp) failname(OPENERROR, name);
  int c = std::getc(fp);
  if (std::ferror(fp)) failinput(OPENERROR, name);
  if (c == EOF) {
    std::clearerr(fp);
  } else {
    std::ungetc(c, fp);
  }
}

}  // namespace

void sender() {
  static char tempstr[2000];
  static char tempstr2[2000];
  static char check[1000];
  tempstr[0] = tempstr2[0] = check[0] = '\0';

  gotoxy(STATUS_X, STATUS_Y);
  cprintf("%s", STATUSSENDING);
  gettime(&begtime);

  checksocketzero();
  openinput(sendname ? sendname : filename);
  showfilename(filename);

  opensocket();
  postlistens();

  // S1: discovery.
  sendpacket(SENDERONLINE);
  sleepseconds(1);
  output(LOOKINGRECVER);
  while (!waitfirstpacket(RECVERONLINE)) {
    sendpacket(SENDERONLINE);
    esctest();
  }
  output(FOUND);
  watchstations();

  // The announcement is built in place: "FILE " and the name as typed.
  std::strcpy(tempstr, filename);
  std::strcpy(filename, ANNOUNCE);
  std::strcat(filename, tempstr);
  const char* plainname = filename + ANNOUNCELEN;

  // S2 and S3: announce until the exact echo comes back. Every message that
  // comes, and every timeout, is answered with exactly one: a discovery
  // message ("LanDock Online") in turn with "LanFerry Online" and with the
  // announcement, anything else (and a timeout) with the announcement. A
  // discovery message still in the buffer after a timeout is not answered
  // again. Why the answers alternate: a receiving side that answers discovery
  // messages as long as that is all it hears (as the dialogue's tables state)
  // leaves only on something else, which the announcement is, and then echoes
  // it; a receiving side that answers each discovery message only once still
  // gets the announcement every second time. So of any two discovery messages
  // in a row one is answered with each, two sides cannot keep each other in
  // discovery however the other side answers, and one answer for each
  // message adds no traffic.
  bool answerferry = true;
  const char* answer = filename;
  for (;;) {
    sendpacket(answer);
    bool fresh = getpacket(tempstr) == 1;
    esctest();
    if (same(tempstr, filename)) break;
    answer = filename;
    if (fresh && same(tempstr, RECVERONLINE)) {
      if (answerferry) answer = SENDERONLINE;
      answerferry = !answerferry;
    }
  }

  // S4: the ready handshake.
  do {
    pass(FILEOK, tempstr);
  } while (!same(tempstr, STRREADY));
  output(FILENAMESENT);
  gettime(&begtime);

  // The next chunk is encoded while the verdict on the current one is
  // awaited: the receiving side decodes and writes the chunk before it
  // answers, so the encoding then costs no time on the wire. Each chunk is
  // still read and encoded once, strictly forward, and a read error is acted
  // on only where the chunk would have been read.
  static char nexttext[2000];
  static char nextcheck[1000];
  long nextlen = 0;
  bool nextready = false;

  for (;;) {
    // S5: the next chunk message.
    long alen;
    if (nextready) {
      std::strcpy(tempstr, nexttext);
      std::strcpy(check, nextcheck);
      alen = nextlen;
      nextready = false;
    } else {
      tempstr[0] = '\0';
      alen = encodestr(fp, tempstr, check, CHUNKLEN);
    }
    if (alen == ENCODE_READERROR) failinput(READERROR, plainname);
    yneof = alen == ENCODE_EOF ? 1 : 0;
    std::strcat(tempstr, " ");
    std::strcat(tempstr, check);

    for (;;) {
      // S6: offer the chunk until the receiving side has it.
      tempstr2[0] = '\0';
      do {
        pass(tempstr, tempstr2);
      } while (!same(tempstr2, STRRECV));

      // S7: wait for the verdict.
      bool rejected = false;
      for (;;) {
        sendpacket(WAITFORRESP);
        if (!yneof && !nextready) {
          nexttext[0] = '\0';
          nextlen = encodestr(fp, nexttext, nextcheck, CHUNKLEN);
          nextready = true;
        }
        getpacket(tempstr2);
        if (same(tempstr2, STRERROR)) {
          badpack++;
          retry++;
          dispstat();
          output(BADPACKETRETRY);
          rejected = true;
          break;
        }
        esctest();
        if (same(tempstr2, STROK)) break;
      }
      if (!rejected) break;
    }

    packets++;
    bytes += alen != ENCODE_EOF ? alen : std::strtol(check, nullptr, 10);
    dispstat();
    esctest();
    if (yneof) break;
  }

  // S8: the end of the file.
  output(EOFFOUND);
  do {
    pass(EOFMSG, tempstr);
  } while (!same(tempstr, EOFOK));
}

}  // namespace lanferry
