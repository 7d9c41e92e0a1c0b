// The strict peer: either side of the transfer dialogue exactly as its state
// tables read, with waits of a fixed length, as the DOS program on a PC of one
// speed runs it. Tests run our program against it.
//
//   strictpeer [--timeout MS] [--order arrival|lowest] [--answer tables|once]
//              [--deadline S] [--trace FILE] -s FILE SOCKET
//   strictpeer [options] -r SOCKET
//
// The network comes from IPXNET, through our IPX driver (the tests' simulated
// segment included). No screen, no keyboard: SIGTERM ends it. A complete
// transfer prints "Transfer complete!" and ends with status 0; errors end
// with status 1 and a message on standard error; a peer still running after
// --deadline seconds ends with status 3.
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
    "                  [--deadline S] [--trace FILE] -s FILE SOCKET | -r SOCKET\n";
inline constexpr char RECVSWITCH[] = "-r";

FILE* fp = nullptr;
char outname[1000];  // the file the receiving side writes
long badpack = 0, packets = 0, bytes = 0;

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

[[noreturn]] void fail(const char* format, const char* name = "") {
  char text[512];
  std::snprintf(text, sizeof text, format, name);
  trace(TERROR, text);
  std::fprintf(stderr, "%s: %s\n", PEERNAME, text);
  std::exit(1);
}

void opensocket() {
  if (socket == 0) fail(SOCKETZERO);
  uint8_t cc = ipxopensocket(0, &socket);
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

void pauseonesecond() {
  timespec ts = {1, 0};
  while (nanosleep(&ts, &ts) != 0) {
  }
  checkdeadline();
}

void sender(const char* name) {
  static char announcement[MAXNAMELEN + ANNOUNCELEN + 1];
  static char tempstr[2000], tempstr2[2000], check[1000];
  state = "S0";
  fp = std::fopen(name, "rb");
  if (!fp) fail(OPENERROR, name);
  opensocket();

  state = "S1";
  sendpacket(SENDERONLINE);
  pauseonesecond();
  while (!waitfirstpacket(RECVERONLINE)) sendpacket(SENDERONLINE);

  // tempstr keeps the plain name: a timeout in S2 tests that, never the echo.
  std::snprintf(tempstr, sizeof tempstr, "%s", name);
  std::snprintf(announcement, sizeof announcement, "%s%s", ANNOUNCE, name);
  do {
    state = "S2";
    sendpacket(announcement);
    bool fresh = receive(tempstr);
    if (same(tempstr, RECVERONLINE) && (fresh || !settings.answeronce)) {
      state = "S3";
      do {
        pass(SENDERONLINE, tempstr);
      } while (!settings.answeronce && same(tempstr, RECVERONLINE));
    }
  } while (!same(tempstr, announcement));

  state = "S4";
  do {
    pass(FILEOK, tempstr);
  } while (!same(tempstr, STRREADY));

  bool yneof = false;
  while (!yneof) {
    state = "S5";
    tempstr[0] = 0;
    int16_t alen = encodestr(fp, tempstr, check, CHUNKLEN);
    if (alen == ENCODE_READERROR) fail(READERROR, name);
    yneof = alen == ENCODE_EOF;
    std::strcat(tempstr, " ");
    std::strcat(tempstr, check);
    for (;;) {
      state = "S6";
      tempstr2[0] = 0;
      do {
        pass(tempstr, tempstr2);
      } while (!same(tempstr2, STRRECV));
      state = "S7";
      do {
        pass(WAITFORRESP, tempstr2);
      } while (!same(tempstr2, STRERROR) && !same(tempstr2, STROK));
      if (same(tempstr2, STROK)) break;
      ++badpack;
      ++retry;
    }
    ++packets;
    bytes += yneof ? std::atol(check) : alen;
  }

  state = "S8";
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
  state = "R0";
  opensocket();

  state = "R1";
  while (!waitfirstpacket(SENDERONLINE)) sendpacket(RECVERONLINE);

  for (;;) {
    state = "R2";
    bool fresh = receive(tempstr);
    if (same(tempstr, SENDERONLINE)) {
      if (fresh || !settings.answeronce) {
        state = "R3";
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

  state = "R4";
  derivename(tempstr2, tempstr2);
  std::strcpy(outname, tempstr2);
  fp = std::fopen(outname, "wb");
  if (!fp) fail(OPENERROR, outname);

  state = "R5";
  do {
    pass(STRREADY, tempstr);
  } while (same(tempstr, FILEOK));
  tempstr[0] = 0;

  for (;;) {
    state = "R6";
    tempstr2[0] = tempstr3[0] = check[0] = 0;
    while (tempstr[0] == 0) getpacket(tempstr);
    if (same(tempstr, EOFMSG)) break;
    state = "R7";
    do {
      pass(STRRECV, tempstr2);
    } while (!same(tempstr2, WAITFORRESP));
    int16_t alen = DECODE_REJECTED;
    if (splitchunk(tempstr, tempstr3, check)) alen = decodestr(fp, tempstr3, check);
    if (alen == DECODE_WRITEERROR) fail(WRITEERROR, outname);
    if (alen == DECODE_REJECTED) {
      state = "R8";
      ++badpack;
      ++retry;
      do {
        pass(STRERROR, tempstr);
      } while (same(tempstr, WAITFORRESP));
      continue;
    }
    state = "R9";
    ++packets;
    bytes += alen;
    do {
      tempstr[0] = 0;
      pass(STROK, tempstr);
    } while (tempstr[0] == 0 || same(tempstr, WAITFORRESP));
    if (same(tempstr, EOFMSG)) break;
  }

  state = "R10";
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

}  // namespace
}  // namespace lanferry::strict

int main(int argc, char** argv) {
  using namespace lanferry;
  using namespace lanferry::strict;
  const char* tracepath = nullptr;
  int a = 1;
  for (; a + 1 < argc && std::strncmp(argv[a], "--", 2) == 0; a += 2) {
    if (same(argv[a], OPTTIMEOUT)) settings.timeoutms = number(argv[a + 1]);
    else if (same(argv[a], OPTDEADLINE)) settings.deadlines = number(argv[a + 1]);
    else if (same(argv[a], OPTTRACE)) tracepath = argv[a + 1];
    else if (same(argv[a], OPTORDER) && same(argv[a + 1], ORDERARRIVAL)) settings.order = Order::arrival;
    else if (same(argv[a], OPTORDER) && same(argv[a + 1], ORDERLOWEST)) settings.order = Order::lowest;
    else if (same(argv[a], OPTANSWER) && same(argv[a + 1], ANSWERTABLES)) settings.answeronce = false;
    else if (same(argv[a], OPTANSWER) && same(argv[a + 1], ANSWERONCE)) settings.answeronce = true;
    else usage();
  }
  bool sending = a < argc && same(argv[a], SENDSWITCH);
  bool receiving = a < argc && same(argv[a], RECVSWITCH);
  if (sending ? a + 3 != argc : !receiving || a + 2 != argc) usage();
  if (tracepath && !opentrace(tracepath)) fail("cannot write the trace %s", tracepath);
  trace(TSTART, sending ? SENDSWITCH : RECVSWITCH);
  simseg::offer(MAGIC);  // the tests' segment, beside the program's own networks
  if (!ipxinit()) fail(NOIPX);
  strict::socket = static_cast<int16_t>(number(argv[sending ? a + 2 : a + 1]));

  if (sending) sender(argv[a + 1]);
  else recver();

  state = sending ? "S8" : "R10";
  trace(TDONE, "");
  ipxclosesocket(static_cast<uint16_t>(strict::socket));
  std::fclose(fp);
  std::fputs(COMPLETE, stdout);
  return 0;
}
