// Other stations on the socket. Every station hears every broadcast, and the
// dialogue knows a message only by its text: once a transfer is under way, a
// side that hears another node speak the dialogue on its socket cannot be
// sure that the answers it takes for its peer's are meant for it (two
// receiving sides may follow one sending side, two sending sides with the
// same name may move in step with one receiving side's echoes). So it stops
// before it could report a wrong file complete: the receiving side's
// temporary file goes (an existing file stays as it was), and the run ends
// with status 1.
//
// What counts, from the end of discovery on: one of the keywords, a file
// announcement, an empty message (the echo before any announcement) or a
// chunk message. A station looking for a peer ("LanFerry Online", "LanDock
// Online") is harmless, and so is a pair that has just finished nearby: its
// "IPXEOFOK" and "IPXEOF" go on for a few seconds (ENDGRACE_NS) after ours
// has found its peer. Once the receiving side has put the file in place,
// others change nothing (the file came from the peer before).
#include <cstdio>
#include <cstring>

#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "platform/clock/clock.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/timing.h"

namespace lanferry {

namespace {

static_assert(sizeof(ANOTHERSTATION) - 1 <= LASTMESSAGE_WIDTH);

const char* const KEYWORDS[] = {FILEOK, STRREADY, STRRECV, WAITFORRESP,
                                STRERROR, STROK, EOFMSG, EOFOK};

long long discovered = 0;  // monotonicns() at the end of discovery

// A chunk message: the chunk text, a blank and a check string, whose fields
// are parted by '{'.
bool chunklike(const char* text) {
  const char* blank = std::strchr(text, ' ');
  return blank && std::strchr(blank, '{');
}

bool speaksdialogue(const char* text) {
  if (text[0] == '\0' || std::strncmp(text, ANNOUNCE, ANNOUNCELEN) == 0) return true;
  for (const char* k : KEYWORDS)
    if (same(text, k)) return true;
  return chunklike(text);
}

bool finishingpair(const char* text) {
  return (same(text, EOFOK) || same(text, EOFMSG)) &&
         monotonicns() - discovered < ENDGRACE_NS;
}

void heard(const unsigned char* node, const char* text) {
  if (!speaksdialogue(text) || finishingpair(text)) return;
  output(ANOTHERSTATION);
  const unsigned number = static_cast<uint16_t>(socket);
  char why[200];
  std::snprintf(why, sizeof why,
                "node %02x:%02x:%02x:%02x:%02x:%02x sent \"%.*s%s\" on socket %u during the transfer",
                node[0], node[1], node[2], node[3], node[4], node[5], QUOTED, text, ellipsis(text), number);
  failnumber(SHAREDSOCKET, number, why);
}

}  // namespace

void watchstations() {
  discovered = monotonicns();
  onotherstation(heard);
}

void stopwatching() { onotherstation(nullptr); }

}  // namespace lanferry
