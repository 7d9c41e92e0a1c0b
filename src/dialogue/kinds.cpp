// What a message tells beside its text: a chunk and its fields, a restarted
// peer, a transfer still running.
#include <cstddef>
#include <cstring>

#include "codec/atob.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"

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

}  // namespace

int splitchunk(const char* message, char* text, size_t textsize, char* check,
               size_t checksize) {
  const char* p = message;
  if (!takefield(&p, text, textsize)) return 0;
  if (!takefield(&p, check, checksize)) return 1;
  return 2;
}

bool chunklike(const char* text) {
  const char* blank = std::strchr(text, ' ');
  return blank && std::strchr(blank, '{');
}

bool verifies(const char* message) {
  static char text[1000], check[200];
  return splitchunk(message, text, sizeof text, check, sizeof check) == 2 &&
         checkstr(text, check) != DECODE_REJECTED;
}

bool restarted(const char* message) {
  return same(message, SENDERONLINE) || same(message, RECVERONLINE) || same(message, FILEOK) ||
         std::strncmp(message, ANNOUNCE, ANNOUNCELEN) == 0;
}

bool stillsending(const char* message) { return chunklike(message) || same(message, WAITFORRESP); }

}  // namespace lanferry
