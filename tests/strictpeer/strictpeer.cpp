// The strict peer: either side of the transfer dialogue exactly as its state
// tables read, with waits of a fixed length, as the DOS program on a PC of one
// speed runs it. Tests run our program against it.
//
//   strictpeer [--timeout MS] [--order arrival|lowest] [--answer tables|once]
//              [--deadline S] [--trace FILE] [--dos] [--stall WHERE:MS]...
//              [--seed N] [--vanish STATE[:N]] [--fill fifo|lifo]
//              [--spacing US] [--restart STATE[:N]]
//              [--next FILE]... [--gap MS] -s FILE SOCKET
//   strictpeer [options] -r SOCKET
//
// The network comes from IPXNET, through our IPX driver (the tests' simulated
// segment included). No screen, no keyboard: SIGTERM ends it. A complete
// transfer prints "Transfer complete!" and ends with status 0; errors end
// with status 1 and a message on standard error; a peer still running after
// --deadline seconds ends with status 3.
//
// The options:
//   --timeout MS      the length of every wait (1000)
//   --order           which complete block a wait serves first: the one whose
//                     packet came first (arrival, the default), or the
//                     lowest-numbered one (lowest)
//   --answer          phase 2 as the tables state (tables), or answering each
//                     discovery message once (once)
//   --deadline S      the peer ends itself with status 3 after S seconds
//   --trace FILE      one line per message and timeout (strictchannel.h)
//   --dos             a DOS PC: the peer opens the network IPXNET names itself
//                     (which must be set) and its own driver (dosdriver.h)
//                     fills the receive blocks in the background, in listen
//                     order, also while the side is busy; a packet that comes
//                     while no block is armed is lost. The lowest-numbered
//                     complete block is served first (--order lowest).
//   --fill fifo|lifo  DOS mode: the driver fills the armed block that was
//                     armed first (fifo, the default) or last (lifo)
//   --spacing US      DOS mode: frames come and go no closer than US
//                     microseconds (1200: 1030 bytes at 10 Mbit/s)
//   --stall WHERE:MS  the side is busy for MS while the driver goes on
//                     (may be given once for each WHERE; verdict also takes
//                     MIN-MAX, a random length in that range each time):
//                       verdict  the receiving side after R7, before it checks
//                                and writes the chunk (a floppy); the sending
//                                side after S7's verdict, before it reads the
//                                next chunk
//                       reply    the receiving side right after it first
//                                sends its verdict, before it waits
//                       send     before every send (a screen redraw)
//                       random   at the start of one wait in four, between
//                                the send and the first poll, a random
//                                length from MS/2 up to MS
//   --seed N          of the random stalls (1)
//   --vanish STATE[:N]  the peer ends at once, silently (status 0, nothing
//                     printed), when it enters STATE ("S6", "R10", ...) for
//                     the Nth time (1), counted over the whole run; its
//                     partner is then left behind, repeating its message
//   --restart STATE[:N]  sending side: when it enters STATE for the Nth time
//                     (1), the program quits (socket and file closed), and
//                     after --gap starts again from S1 with the same file,
//                     as a user who stops it and types the command again
//   --next FILE       sending side: after a complete transfer, send FILE from
//                     S1 on the same node and socket (a DOS batch file); may
//                     be given several times. Each file prints
//                     "Transfer complete!".
//   --gap MS          between those transfers, with the socket closed (1000)
//
// What the sides do, state by state:
// - S1 broadcasts "LanFerry Online", pauses a second, then waits for
//   "LanDock Online", broadcasting "LanFerry Online" again after each timeout.
// - S2 sends the announcement and receives into tempstr; "LanDock Online"
//   there starts S3, which answers with "LanFerry Online" for as long as
//   tempstr holds "LanDock Online" (a timeout leaves it there, so S3 answers
//   again). Phase 2 ends when tempstr holds the exact announcement.
// - R1 waits for "LanFerry Online" (any node), broadcasting "LanDock Online"
//   after each timeout, and does not answer the message that ends it.
// - R2 receives into tempstr and acts on what it holds, timeout or not: an
//   empty or stale message is stored and echoed again. "LanFerry Online"
//   starts R3, which answers with "LanDock Online" for as long as tempstr
//   holds it; the message that ends R3 is dropped, unless it is "IPXFILEOK".
// - With --answer once, S3 and R3 instead answer a fresh discovery message
//   once and go back to S2 and R2, as an earlier build of ours did.
// - R5 drops the message that ends it; R8 takes whatever ends it (the
//   rejected chunk itself after a timeout) as the chunk to verify; R9 and R10
//   empty tempstr before each receive; R10 ends on its first silent wait.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/atob.h"
#include "codec/btoa.h"
#include "dialogue/messages.h"
#include "simseg/simseg.h"
#include "strictchannel.h"

namespace lanferry::strict {
namespace {

inline constexpr char PEERNAME[] = "strictpeer";
inline constexpr char USAGE[] =
    "usage: strictpeer [--timeout MS] [--order arrival|lowest] [--answer tables|once]\n"
    "                  [--deadline S] [--trace FILE] [--dos] [--stall WHERE:MS]...\n"
    "                  [--seed N] [--vanish STATE[:N]] [--fill fifo|lifo] [--spacing US]\n"
    "                  [--restart STATE[:N]] [--next FILE]... [--gap MS]\n"
    "                  -s FILE SOCKET | -r SOCKET\n"
    "  --dos              a DOS PC: its own driver fills the blocks in the background\n"
    "                     (IPXNET must be set); the lowest-numbered block is served first\n"
    "  --stall WHERE:MS   busy for MS: verdict (before the chunk is written or the next\n"
    "                     one read; MIN-MAX: random in that range), send (before every\n"
    "                     send), random (at the start of one wait in four, MS/2 to MS),\n"
    "                     reply (after the verdict is first sent; MIN-MAX too)\n"
    "  --fill fifo|lifo   the DOS driver fills the block armed first (fifo) or last\n"
    "  --spacing US       frames no closer than US microseconds (DOS mode)\n"
    "  --restart STATE[:N] sending side: quit on entering STATE the Nth time, start again\n"
    "  --seed N           of the random stalls\n"
    "  --vanish STATE[:N] end silently with status 0 on entering STATE the Nth time\n"
    "  --next FILE        sending side: then send FILE too, from the same node\n"
    "  --gap MS           between those transfers (1000)\n";
inline constexpr char RECVSWITCH[] = "-r";
inline constexpr int MAXNEXT = 16;  // --next files

FILE* fp = nullptr;
char outname[1000];  // the file the receiving side writes
long badpack = 0, packets = 0, bytes = 0;

// --vanish: the state, and how many entries of it are left until the end.
char vanishstate[8] = "";
long vanishleft = 0;
// --restart: the same for the restart.
char restartstate[8] = "";
long restartleft = 0;
// Thrown on the restart: the sending side quits where it is.
struct Restart {};

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The side enters a state.
void enter(const char* name) {
  state = name;
  if (vanishleft > 0 && same(name, vanishstate) && --vanishleft == 0) {
    trace(TVANISH, "");
    std::_Exit(0);
  }
  if (restartleft > 0 && same(name, restartstate) && --restartleft == 0) {
    trace(TRESTART, "");
    throw Restart{};
  }
}

// The receiving side's first pass of R8 or R9: the verdict, a stall, the
// wait.
void replypass(const char* verdict, char* buffer) {
  sendpacket(verdict);
  long ms = settings.replystallms;
  if (ms > settings.replystallmin)
    ms = settings.replystallmin +
         static_cast<long>(randombelow(static_cast<unsigned long long>(ms - settings.replystallmin + 1)));
  stall(static_cast<double>(ms), STALLREPLY);
  getpacket(buffer);
}

void verdictstall() {
  long ms = settings.verdictstallms;
  if (settings.verdictstallmin >= 0 && ms > settings.verdictstallmin)
    ms = settings.verdictstallmin +
         static_cast<long>(randombelow(static_cast<unsigned long long>(ms - settings.verdictstallmin + 1)));
  stall(static_cast<double>(ms), STALLVERDICT);
}

[[noreturn]] void fail(const char* format, const char* name = "") {
  char text[512];
  std::snprintf(text, sizeof text, format, name);
  trace(TERROR, text);
  std::fprintf(stderr, "%s: %s\n", PEERNAME, text);
  std::exit(1);
}

void openside() {
  if (socket == 0) fail(SOCKETZERO);
  uint8_t cc = opensocket();
  // The texts start with a line end, for a screen that is not here.
  if (cc == 0xFE) fail(SOCKETFULL + 1);
  if (cc == 0xFF) fail(SOCKETINUSE + 1);
  postlistens();
}

// One pass of a state: its message out, then a wait for the answer.
void pass(const char* message, char* buffer) {
  sendpacket(message);
  getpacket(buffer);
}

// getpacket into buffer; true when a message came, false on a timeout.
bool receive(char* buffer) {
  long before = retry;
  getpacket(buffer);
  return retry == before;
}

// In the DOS mode the driver goes on filling blocks meanwhile.
void pauseonesecond() {
  if (settings.dos) {
    busy(1000);
  } else {
    timespec ts = {1, 0};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  checkdeadline();
}

void sender(const char* name) {
  static char announcement[MAXNAMELEN + ANNOUNCELEN + 1];
  static char tempstr[2000], tempstr2[2000], check[1000];
  enter("S0");
  fp = std::fopen(name, "rb");
  if (!fp) fail(OPENERROR, name);
  openside();

  enter("S1");
  sendpacket(SENDERONLINE);
  pauseonesecond();
  while (!waitfirstpacket(RECVERONLINE)) sendpacket(SENDERONLINE);

  // tempstr keeps the plain name: a timeout in S2 tests that, never the echo.
  std::snprintf(tempstr, sizeof tempstr, "%s", name);
  std::snprintf(announcement, sizeof announcement, "%s%s", ANNOUNCE, name);
  do {
    enter("S2");
    sendpacket(announcement);
    bool fresh = receive(tempstr);
    if (same(tempstr, RECVERONLINE) && (fresh || !settings.answeronce)) {
      enter("S3");
      do {
        pass(SENDERONLINE, tempstr);
      } while (!settings.answeronce && same(tempstr, RECVERONLINE));
    }
  } while (!same(tempstr, announcement));

  enter("S4");
  do {
    pass(FILEOK, tempstr);
  } while (!same(tempstr, STRREADY));

  bool yneof = false;
  while (!yneof) {
    enter("S5");
    tempstr[0] = 0;
    int16_t alen = encodestr(fp, tempstr, check, CHUNKLEN);
    if (alen == ENCODE_READERROR) fail(READERROR, name);
    yneof = alen == ENCODE_EOF;
    std::strcat(tempstr, " ");
    std::strcat(tempstr, check);
    for (;;) {
      enter("S6");
      tempstr2[0] = 0;
      do {
        pass(tempstr, tempstr2);
      } while (!same(tempstr2, STRRECV));
      enter("S7");
      do {
        pass(WAITFORRESP, tempstr2);
      } while (!same(tempstr2, STRERROR) && !same(tempstr2, STROK));
      verdictstall();
      if (same(tempstr2, STROK)) break;
      ++badpack;
      ++retry;
    }
    ++packets;
    bytes += yneof ? std::atol(check) : alen;
  }

  enter("S8");
  do {
    pass(EOFMSG, tempstr);
  } while (!same(tempstr, EOFOK));
}

// The name the announcement gives the file here: its first five characters
// dropped, then only what follows the last backslash, slash or colon.
void derivename(const char* announced, char* name) {
  const char* rest = std::strlen(announced) < ANNOUNCELEN ? "" : announced + ANNOUNCELEN;
  const char* last = rest;
  for (const char* p = rest; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  std::memmove(name, last, std::strlen(last) + 1);
}

// Splits a chunk message as "%s %s" does. False unless it gives two fields and
// the second fits a 200-character buffer.
bool splitchunk(const char* message, char* text, char* check) {
  static char second[1000];
  if (std::sscanf(message, "%999s %999s", text, second) != 2) return false;
  if (std::strlen(second) > 199) return false;
  std::strcpy(check, second);
  return true;
}

void recver() {
  static char tempstr[1000], tempstr2[1000], tempstr3[1000], check[200];
  bytes = 0;
  enter("R0");
  openside();

  enter("R1");
  while (!waitfirstpacket(SENDERONLINE)) sendpacket(RECVERONLINE);

  for (;;) {
    enter("R2");
    bool fresh = receive(tempstr);
    if (same(tempstr, SENDERONLINE)) {
      if (fresh || !settings.answeronce) {
        enter("R3");
        do {
          pass(RECVERONLINE, tempstr);
        } while (!settings.answeronce && same(tempstr, SENDERONLINE));
      }
    } else {
      if (!same(tempstr, FILEOK)) std::strcpy(tempstr2, tempstr);
      sendpacket(tempstr);
    }
    if (same(tempstr, FILEOK)) break;
  }

  enter("R4");
  derivename(tempstr2, tempstr2);
  std::strcpy(outname, tempstr2);
  fp = std::fopen(outname, "wb");
  if (!fp) fail(OPENERROR, outname);

  enter("R5");
  do {
    pass(STRREADY, tempstr);
  } while (same(tempstr, FILEOK));
  tempstr[0] = 0;

  for (;;) {
    enter("R6");
    tempstr2[0] = tempstr3[0] = check[0] = 0;
    while (tempstr[0] == 0) getpacket(tempstr);
    if (same(tempstr, EOFMSG)) break;
    enter("R7");
    do {
      pass(STRRECV, tempstr2);
    } while (!same(tempstr2, WAITFORRESP));
    verdictstall();
    int16_t alen = DECODE_REJECTED;
    if (splitchunk(tempstr, tempstr3, check)) alen = decodestr(fp, tempstr3, check);
    if (alen == DECODE_WRITEERROR) fail(WRITEERROR, outname);
    if (alen == DECODE_REJECTED) {
      enter("R8");
      ++badpack;
      ++retry;
      replypass(STRERROR, tempstr);
      while (same(tempstr, WAITFORRESP)) pass(STRERROR, tempstr);
      continue;
    }
    enter("R9");
    ++packets;
    bytes += alen;
    tempstr[0] = 0;
    replypass(STROK, tempstr);
    while (tempstr[0] == 0 || same(tempstr, WAITFORRESP)) {
      tempstr[0] = 0;
      pass(STROK, tempstr);
    }
    if (same(tempstr, EOFMSG)) break;
  }

  enter("R10");
  do {
    tempstr[0] = 0;
    pass(EOFOK, tempstr);
  } while (tempstr[0] != 0);
}

[[noreturn]] void usage() {
  std::fputs(USAGE, stderr);
  std::exit(1);
}

long number(const char* text) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (!*text || *end) usage();
  return n;
}

// --stall WHERE:MS
void stalloption(const char* text) {
  const char* colon = std::strchr(text, ':');
  if (!colon) usage();
  std::string where(text, static_cast<size_t>(colon - text));
  std::string length(colon + 1);
  const size_t dash = length.find('-');
  if (dash != std::string::npos) {
    long low = number(length.substr(0, dash).c_str()), high = number(length.substr(dash + 1).c_str());
    if (low < 0 || high < low) usage();
    if (where == STALLVERDICT) {
      settings.verdictstallmin = low;
      settings.verdictstallms = high;
    } else if (where == STALLREPLY) {
      settings.replystallmin = low;
      settings.replystallms = high;
    } else {
      usage();
    }
    return;
  }
  long ms = number(length.c_str());
  if (ms < 0) usage();
  if (where == STALLVERDICT) settings.verdictstallms = ms;
  else if (where == STALLSEND) settings.sendstallms = ms;
  else if (where == STALLRANDOM) settings.randomstallms = ms;
  else if (where == STALLREPLY) settings.replystallmin = settings.replystallms = ms;
  else usage();
}

// --vanish STATE[:N] and --restart STATE[:N]: S0 to S8 or R0 to R10, N at
// least 1.
void stateoption(const char* text, char (&name)[8], long& left) {
  const char* colon = std::strchr(text, ':');
  size_t len = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  if (len < 2 || len >= sizeof name || (text[0] != 'S' && text[0] != 'R')) usage();
  std::memcpy(name, text, len);
  name[len] = 0;
  number(name + 1);
  left = colon ? number(colon + 1) : 1;
  if (left < 1) usage();
}

// The end of one complete transfer.
void complete() {
  trace(TDONE, "");
  closesocket();
  std::fclose(fp);
  fp = nullptr;
  std::fputs(COMPLETE, stdout);
  std::fflush(stdout);
}

}  // namespace
}  // namespace lanferry::strict

int main(int argc, char** argv) {
  using namespace lanferry;
  using namespace lanferry::strict;
  const char* tracepath = nullptr;
  const char* next[MAXNEXT];
  int nnext = 0;
  long gapms = 1000;
  int a = 1;
  for (; a < argc && std::strncmp(argv[a], "--", 2) == 0; a += 2) {
    if (same(argv[a], OPTDOS)) {
      settings.dos = true;
      --a;
      continue;
    }
    if (a + 1 >= argc) usage();
    const char* value = argv[a + 1];
    if (same(argv[a], OPTTIMEOUT)) settings.timeoutms = number(value);
    else if (same(argv[a], OPTDEADLINE)) settings.deadlines = number(value);
    else if (same(argv[a], OPTTRACE)) tracepath = value;
    else if (same(argv[a], OPTORDER) && same(value, ORDERARRIVAL)) settings.order = Order::arrival;
    else if (same(argv[a], OPTORDER) && same(value, ORDERLOWEST)) settings.order = Order::lowest;
    else if (same(argv[a], OPTANSWER) && same(value, ANSWERTABLES)) settings.answeronce = false;
    else if (same(argv[a], OPTANSWER) && same(value, ANSWERONCE)) settings.answeronce = true;
    else if (same(argv[a], OPTSTALL)) stalloption(value);
    else if (same(argv[a], OPTSEED)) settings.seed = static_cast<unsigned long long>(number(value));
    else if (same(argv[a], OPTVANISH)) stateoption(value, vanishstate, vanishleft);
    else if (same(argv[a], OPTRESTART)) stateoption(value, restartstate, restartleft);
    else if (same(argv[a], OPTFILL) && same(value, FILLFIFO)) settings.lifo = false;
    else if (same(argv[a], OPTFILL) && same(value, FILLLIFO)) settings.lifo = true;
    else if (same(argv[a], OPTSPACING) && number(value) >= 0) settings.spacingus = number(value);
    else if (same(argv[a], OPTGAP)) gapms = number(value);
    else if (same(argv[a], OPTNEXT) && nnext < MAXNEXT) next[nnext++] = value;
    else usage();
  }
  if (settings.dos) settings.order = Order::lowest;
  bool sending = a < argc && same(argv[a], SENDSWITCH);
  bool receiving = a < argc && same(argv[a], RECVSWITCH);
  if (sending ? a + 3 != argc : !receiving || a + 2 != argc) usage();
  if (receiving && (nnext > 0 || restartleft > 0)) usage();
  if (tracepath && !opentrace(tracepath)) fail("cannot write the trace %s", tracepath);
  trace(TSTART, sending ? SENDSWITCH : RECVSWITCH);
  simseg::offer(MAGIC);  // the tests' segment, beside the program's own networks
  if (!startdriver()) fail(NOIPX);
  strict::socket = static_cast<int16_t>(number(argv[sending ? a + 2 : a + 1]));

  if (!sending) {
    recver();
    state = "R10";
    complete();
    return 0;
  }
  // A batch of files from one node: between two of them the program is not
  // running, so its socket is closed and what comes meanwhile is lost.
  for (int k = 0; k <= nnext; ++k) {
    if (k > 0) busy(static_cast<double>(gapms));
    for (;;) {
      try {
        sender(k == 0 ? argv[a + 1] : next[k - 1]);
        break;
      } catch (const Restart&) {
        closesocket();
        std::fclose(fp);
        fp = nullptr;
        busy(static_cast<double>(gapms));
      }
    }
    state = "S8";
    complete();
  }
  return 0;
}
