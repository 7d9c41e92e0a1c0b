// What a message tells beside its text: a chunk, a restarted peer, a
// transfer still running.
#include <cstring>

#include "dialogue/messages.h"
#include "dialogue/sides.h"

namespace lanferry {

bool chunklike(const char* text) {
  const char* blank = std::strchr(text, ' ');
  return blank && std::strchr(blank, '{');
}

bool restarted(const char* message) {
  return same(message, SENDERONLINE) || same(message, RECVERONLINE) || same(message, FILEOK) ||
         std::strncmp(message, ANNOUNCE, ANNOUNCELEN) == 0;
}

bool stillsending(const char* message) { return chunklike(message) || same(message, WAITFORRESP); }

}  // namespace lanferry
