// The socket of the run: refused when it is 0, opened with the driver's two
// refusals said as failures.
#include <cstdint>
#include <cstdio>

#include "dialogue/dialogue.h"
#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "ipx/ipx.h"
#include "shell/lanferry.h"

namespace lanferry {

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
