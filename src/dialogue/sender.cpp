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
#include "transport/timing.h"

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

// The sending side's timing. Before the chunk loop the waits are of the
// dialogue's own pace (WAIT_NS), but the first answer to an announcement or a
// confirmation sent once is a round-trip sample: the chunk loop starts from
// what the handshake has shown (the first chunk always goes out twice, as the
// receiving side drops the message that ends its ready handshake). In the
// chunk loop the timeout comes from the round trips (transport/timing.h),
// with these rules, which keep repeats from feeding themselves:
// - a sample only from the first answer to a message sent once (Karn's
//   rule), and only from the answer that ends the state (no other can be to
//   this send: a late answer to an earlier message is never the one a state
//   waits for);
// - a timeout doubles the next one, until a valid sample;
// - an exact copy of the last message heard in the chunk loop ends nothing
//   (it answers a repeat of ours, or is the peer's own repeat of one already
//   answered) and is not answered: the wait goes on to its end, and a copy
//   made by an unneeded repeat dies out here instead of going round for the
//   rest of the transfer. Our own timeout repeats our message whenever an
//   answer is really missing, so nothing waits for a copy's answer.
Rto rto;
char heard[MAXMESSAGE + 1];
char incoming[MAXMESSAGE + 1];

// A message of the chunk loop goes out (the time of the send is the start
// of the wait for its answer).
long long chunksend(const char* message) {
  sendpacket(message);
  return lastsent();
}

// Waits until the timeout from sent for the peer's next message that is not
// a copy of the one heard last, into buffer; a timeout leaves buffer as it
// was and backs off. first: the message was sent once, so an answer that
// ends the state (end1 or end2) is a round-trip sample. Ends with the Esc
// test.
void chunkreceive(char* buffer, long long sent, bool first, const char* end1,
                  const char* end2 = nullptr) {
  long long until = sent + rto.rto;
  for (;;) {
    if (!getpacketby(incoming, until)) {
      rtobackoff(rto);
      break;
    }
    if (same(incoming, heard)) continue;
    std::strcpy(heard, incoming);
    std::strcpy(buffer, incoming);
    if (first && (same(incoming, end1) || (end2 && same(incoming, end2))))
      rtosample(rto, monotonicns() - sent);
    break;
  }
  esctest();
}

}  // namespace

void sender() {
  static char tempstr[2000];
  static char tempstr2[2000];
  static char check[1000];
  tempstr[0] = tempstr2[0] = check[0] = '\0';
  rto = Rto{};
  heard[0] = '\0';

  gotoxy(STATUS_X, STATUS_Y);
  cprintf("%s", STATUSSENDING);
  gettime(&begtime);

  checksocketzero();
  openinput(sendname ? sendname : filename);
  showfilename(filename);

  opensocket();
  postlistens();

  // S1: discovery.
  // A receiving side that heard the first discovery message waits for the
  // next one, so the first wait after the pause is short; later ones keep the
  // dialogue's pace.
  sendpacket(SENDERONLINE);
  sleepseconds(1);
  output(LOOKINGRECVER);
  setwaitlength(FIRSTDISCOVERY_NS);
  while (!waitfirstpacket(RECVERONLINE)) {
    setwaitlength(WAIT_NS);
    sendpacket(SENDERONLINE);
    esctest();
  }
  setwaitlength(WAIT_NS);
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
  int announced = 0;  // announcements sent; the echo of the only one is a sample
  long long announcedat = 0;
  for (;;) {
    sendpacket(answer);
    if (answer == filename && ++announced == 1) announcedat = lastsent();
    bool fresh = getpacket(tempstr) == 1;
    esctest();
    if (same(tempstr, filename)) {
      if (announced == 1) rtosample(rto, monotonicns() - announcedat);
      break;
    }
    answer = filename;
    if (fresh && same(tempstr, RECVERONLINE)) {
      if (answerferry) answer = SENDERONLINE;
      answerferry = !answerferry;
    }
  }

  // S4: the ready handshake. Only the confirmation can bring its echo or
  // "IPXSTRREADY": the first of them after one confirmation is a sample.
  int confirmed = 0;
  do {
    sendpacket(FILEOK);
    long long sent = lastsent();
    ++confirmed;
    bool came = getpacket(tempstr) == 1;
    esctest();
    if (came && confirmed == 1 && (same(tempstr, FILEOK) || same(tempstr, STRREADY)))
      rtosample(rto, monotonicns() - sent);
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
      for (bool first = true; !same(tempstr2, STRRECV); first = false) {
        long long sent = chunksend(tempstr);
        chunkreceive(tempstr2, sent, first, STRRECV);
      }

      // S7: wait for the verdict.
      bool rejected = false;
      for (bool first = true;; first = false) {
        long long sent = chunksend(WAITFORRESP);
        if (!yneof && !nextready) {
          nexttext[0] = '\0';
          nextlen = encodestr(fp, nexttext, nextcheck, CHUNKLEN);
          nextready = true;
        }
        chunkreceive(tempstr2, sent, first, STROK, STRERROR);
        if (same(tempstr2, STRERROR)) {
          badpack++;
          retry++;
          dispstat();
          output(BADPACKETRETRY);
          rejected = true;
          break;
        }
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
  for (bool first = true; !same(tempstr, EOFOK); first = false) {
    long long sent = chunksend(EOFMSG);
    chunkreceive(tempstr, sent, first, EOFOK);
  }
}

}  // namespace lanferry
