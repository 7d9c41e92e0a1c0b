// Other stations on the socket. Every station hears every broadcast, and the
// dialogue knows a message only by its text: once a transfer is under way, a
// side that hears another node take part in a dialogue on its socket cannot
// be sure that the answers it takes for its peer's are meant for it (two
// receiving sides may follow one sending side, two sending sides with the
// same name may move in step with one receiving side's echoes). So it stops
// before it could report a wrong file complete: the receiving side's
// temporary file goes (an existing file stays as it was), and the run ends
// with status 1.
//
// But a station may also only be left behind: a side following the
// dialogue to the letter whose partner died repeats its last message for
// ever, at its own timeout pace, and never moves on. Such a station is no
// danger (it answers nobody) and must not stop the pairs that come after it.
// So, from the end of discovery on, for each third node:
// - a discovery message ("LanFerry Online", "LanDock Online") never counts;
// - "IPXEOFOK" and "IPXEOF" do not count while the grace for a nearby pair's
//   end is open: from discovery until ENDGRACE_NS after the first chunk
//   message, a moment both sides of our pair share within a round trip;
// - any other message of the dialogue (a keyword, an announcement, an empty
//   message, a chunk message) is recorded: its first message, and repeats of
//   the text it sent last, are those of a station left behind; a message
//   other than its last one sooner than STRANGERPACE_NS after that one means
//   it answers someone, and more than STRANGERCYCLE different messages means
//   it moves on: either way a dialogue is under way beside ours, and the
//   side stops. So does a side that hears more third nodes than it can keep.
// Once the receiving side has put the file in place, others change nothing
// (the file came from the peer before). While the file moves over TCP
// (fast.h) the rule rests: neither side reads the socket, and nothing said
// there reaches the connection, whose peer the claim and the token have
// proven.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "platform/clock/clock.h"
#include "shell/lanferry.h"
#include "transport/channel.h"

namespace lanferry {

namespace {

static_assert(sizeof(ANOTHERSTATION) - 1 <= LASTMESSAGE_WIDTH);

const char* const KEYWORDS[] = {FILEOK, STRREADY, STRRECV, WAITFORRESP,
                                STRERROR, STROK, EOFMSG, EOFOK};

// What is kept of a third node.
struct Stranger {
  unsigned char node[6];
  uint64_t texts[STRANGERCYCLE];  // the different messages heard, by hash
  int ntexts;
  uint64_t last;                  // the one heard last, and when
  long long lastat;
};
constexpr int MAXSTRANGERS = 16;
Stranger strangers[MAXSTRANGERS];
int nstrangers = 0;

long long firstchunk = -1;  // monotonicns() at the first chunk message (-1: none yet)

bool speaksdialogue(const char* text) {
  if (text[0] == '\0' || std::strncmp(text, ANNOUNCE, ANNOUNCELEN) == 0) return true;
  for (const char* k : KEYWORDS)
    if (same(text, k)) return true;
  return chunklike(text);
}

bool finishingpair(const char* text) {
  return (same(text, EOFOK) || same(text, EOFMSG)) &&
         (firstchunk < 0 || monotonicns() - firstchunk < ENDGRACE_NS);
}

// FNV-1a: the texts are told apart, never read back.
uint64_t hashtext(const char* text) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    h = (h ^ *p) * 1099511628211ull;
  return h;
}

[[noreturn]] void stopfor(const unsigned char* node, const char* text) {
  const unsigned number = static_cast<uint16_t>(socket);
  char why[200];
  std::snprintf(why, sizeof why,
                "node %02x:%02x:%02x:%02x:%02x:%02x sent \"%.*s%s\" on socket %u during the transfer",
                node[0], node[1], node[2], node[3], node[4], node[5], QUOTED, text, ellipsis(text), number);
  stopforstation(why);
}

Stranger* find(const unsigned char* node) {
  for (int k = 0; k < nstrangers; ++k)
    if (std::memcmp(strangers[k].node, node, 6) == 0) return &strangers[k];
  return nullptr;
}

// A third node's message of the dialogue: true when it is what a station
// left behind says.
bool leftbehind(const unsigned char* node, const char* text) {
  const long long now = monotonicns();
  const uint64_t h = hashtext(text);
  Stranger* s = find(node);
  if (!s) {
    if (nstrangers == MAXSTRANGERS) return false;
    s = &strangers[nstrangers++];
    std::memcpy(s->node, node, 6);
    s->texts[0] = s->last = h;
    s->ntexts = 1;
    s->lastat = now;
    return true;
  }
  const bool again = h == s->last;
  const bool soon = now - s->lastat < STRANGERPACE_NS;
  s->last = h;
  s->lastat = now;
  if (again) return true;
  if (soon) return false;
  for (int k = 0; k < s->ntexts; ++k)
    if (s->texts[k] == h) return true;
  if (s->ntexts == STRANGERCYCLE) return false;
  s->texts[s->ntexts++] = h;
  return true;
}

void stranger(const unsigned char* node, const char* text) {
  if (!speaksdialogue(text) || finishingpair(text)) return;
  if (!leftbehind(node, text)) stopfor(node, text);
}

}  // namespace

void watchstations() {
  firstchunk = -1;
  nstrangers = 0;
  onotherstation(stranger);
}

void firstchunkmoment() {
  if (firstchunk < 0) firstchunk = monotonicns();
}

void stopwatching() {
  onotherstation(nullptr);
  onunframed(nullptr);
}

void stopforstation(const char* why, bool tellpeer) {
  output(ANOTHERSTATION);
  if (tellpeer) {
    tellpeerstopping();
    holdforpartner();
  }
  failnumber(SHAREDSOCKET, static_cast<uint16_t>(socket), why);
}

}  // namespace lanferry
