/*
 * Sorts dialogue messages by their text alone, and checks and opens the IPX socket, ending the run
 * through fail on number 0 or a refusal.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "ipx/ipx.h"
#include "shell/lanferry.h"
#include "transport/channel.h"

namespace lanferry {

bool chunklike(const char* text) {
  // Only a brace after the first blank counts: "1 x 0{0" passes, "a{b c" does not.
  const char* blank = std::strchr(text, ' ');
  return blank && std::strchr(blank, '{');
}

bool restarted(const char* message) {
  return same(message, SENDERONLINE) || same(message, RECVERONLINE) || same(message, FILEOK) ||
         std::strncmp(message, ANNOUNCE, ANNOUNCELEN) == 0;
}

bool stillsending(const char* message) { return chunklike(message) || same(message, WAITFORRESP); }

void checksocketzero() {
  if (socket == 0) fail(SOCKETZERO, WHYSOCKETZERO);
}

void opensocket() {
  uint8_t cc = ipxopensocket(0, &socket);
  if (cc == 0xfe) fail(SOCKETFULL, WHYSOCKETFULL);
  if (cc == 0xff) {
    char why[200];
    // Going through uint16_t first prevents sign extension: -1 prints as 65535.
    std::snprintf(why, sizeof why, WHYSOCKETINUSE, static_cast<unsigned>(static_cast<uint16_t>(socket)));
    fail(SOCKETINUSE, why);
  }
  socketopen = true;
}

}  // namespace lanferry
