#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "ipx/ipx.h"
#include "platform/console/utf8.h"
#include "shell/lanferry.h"
#include "transport/channel.h"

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

namespace {
// A byte that a terminal may take for a control: C0, DEL and, outside a
// UTF-8 character, C1 (on some terminals 9Bh starts a control sequence).
bool controlbyte(unsigned char b) { return b < 0x20 || (b >= 0x7f && b <= 0x9f); }
}  // namespace

void putname(const char* name, FILE* out) {
  static const char hex[] = "0123456789abcdef";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p;) {
    // A UTF-8 character passes whole, unless it is a C1 control itself.
    char32_t c;
    int n = utf8char(p, &c);
    bool escape = n > 1 ? c <= 0x9f : controlbyte(*p);
    if (n < 1) n = 1;
    for (; n > 0; --n, ++p) {
      if (escape) {
        const char esc[] = {'\\', 'x', hex[*p >> 4], hex[*p & 15], '\0'};
        std::fputs(esc, out);
      } else {
        std::putc(*p, out);
      }
    }
  }
}

void putmessage(const char* format, const char* name, FILE* out) {
  const char* hole = std::strstr(format, "%s");
  std::fwrite(format, 1, static_cast<size_t>(hole - format), out);
  putname(name, out);
  std::fputs(hole + 2, out);
  std::fflush(out);
}

void checksocketzero() {
  if (socket == 0) fail(SOCKETZERO, WHYSOCKETZERO);
}

void opensocket() {
  uint8_t cc = ipxopensocket(0, &socket);
  if (cc == 0xfe) fail(SOCKETFULL, WHYSOCKETFULL);
  if (cc == 0xff) {
    char why[200];
    std::snprintf(why, sizeof why, WHYSOCKETINUSE, static_cast<unsigned>(static_cast<uint16_t>(socket)));
    fail(SOCKETINUSE, why);
  }
  socketopen = true;
}

}  // namespace lanferry
