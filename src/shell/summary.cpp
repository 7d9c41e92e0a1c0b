// The summary of a complete transfer on standard error.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/fast.h"
#include "dialogue/sides.h"
#include "display/progress.h"
#include "files/transferfile.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/command.h"
#include "shell/lanferry.h"
#include "shell/texts.h"
#include "words/words.h"

namespace lanferry {

void putsummary(const summary& s, FILE* out) {
  std::fputs(ipxdrv::WHYPREFIX, out);
  std::fputs(s.sending ? SENT : RECEIVED, out);
  putname(s.name, out);
  if (!s.sending) {
    if (std::strcmp(s.asgiven, s.name) != 0) {
      std::fputs(ASGIVEN, out);
      putname(s.asgiven, out);
      std::fputs(")", out);
    }
    std::fputs(INTO, out);
    putname(s.into, out);
  }
  char count[32];
  std::fprintf(out, ", %s byte%s in %.1f s", groupdigits(s.bytes, count, sizeof count),
               s.bytes == 1 ? "" : "s", s.hundredths / 100.0);
  if (s.bytes > 0 && s.hundredths > 0) {
    char rate[32];
    std::fprintf(out, " (%s)", ratetext(s.bytes * 100.0 / s.hundredths, rate, sizeof rate));
  }
  std::fprintf(out, ", %s retr%s", groupdigits(s.retries, count, sizeof count),
               s.retries == 1 ? "y" : "ies");
  if (*s.network) {
    std::fputs(OVER, out);
    putname(s.network, out);
  }
  if (*s.path) {
    std::fputs(DATABY, out);
    std::fputs(s.path, out);
  }
  std::fputs("\n", out);
}

void tellsummary(bool sending) {
  summary s;
  s.sending = sending;
  char here[4096] = "";
  if (sending) {
    s.name = sendname ? sendname : filename;
  } else {
    s.name = transferfilename();
    s.asgiven = announcedname();
    s.into = getcwd(here, sizeof here) ? here : ".";
  }
  s.bytes = bytes;
  s.hundredths = transferhundredths();
  s.retries = retry;
  s.network = ipxdrv::networkdescription();
  s.path = fastused() ? PATHTCP : PATHIPX;
  putsummary(s, stderr);
}

}  // namespace lanferry
