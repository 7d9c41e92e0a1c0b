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
#include "transport/exchange.h"
#include "words/words.h"

namespace lanferry {

// Builds the closing line of a complete transfer and writes it to a stream. summaryof gathers the
// global counters and the facts kept by the transfer file, the driver and the batch; putsummary
// formats only what that summary holds, so keepreceiving can print the same line into memory and
// show it later. The gathering has to come before batchforget and the zeroing of the counters, or
// the figures would be lost.
const char* secondstext(double seconds, char* out, size_t size) {
  // Tenths from a second on; below it two significant digits, so that a
  // short transfer's time and its rate mean something.
  int decimals = 1;
  // 0.042 s gives 0.42, then 4.2, then 42, so three decimals and "0.042"; from 0.995 up one
  // decimal is enough, as it rounds to "1.0".
  if (seconds > 0 && seconds < 0.995)
    for (double shown = seconds * 10; shown < 9.95 && decimals < 9; shown *= 10) ++decimals;
  std::snprintf(out, size, "%.*f", decimals, seconds);
  return out;
}

void putsummary(const summary& s, FILE* out) {
  std::fputs(ipxdrv::WHYPREFIX, out);
  std::fputs(s.sending ? SENT : RECEIVED, out);
  // A negative file count marks a transfer of one file, which is named instead of counted.
  if (s.files >= 0) {
    std::fprintf(out, "%d file%s", s.files, s.files == 1 ? "" : "s");
    if (s.dirs > 0) std::fprintf(out, " and %d director%s", s.dirs, s.dirs == 1 ? "y" : "ies");
    if (!s.sending) {
      std::fputs(INTO, out);
      putname(s.into, out);
    }
  } else {
    putname(s.name, out);
  }
  if (!s.sending && s.files < 0) {
    if (std::strcmp(s.asgiven, s.name) != 0) {
      std::fputs(ASGIVEN, out);
      putname(s.asgiven, out);
      std::fputs(")", out);
    }
    std::fputs(INTO, out);
    putname(s.into, out);
    if (s.replaced) std::fputs(REPLACED, out);
  }
  char count[32], when[32];
  // The two texts need separate buffers because one call prints both; count is free again for the
  // retries afterwards.
  std::fprintf(out, ", %s byte%s in %s s", groupdigits(s.bytes, count, sizeof count),
               s.bytes == 1 ? "" : "s", secondstext(s.seconds, when, sizeof when));
  // An empty file or an unmeasured time has no rate, and the test also keeps the division from a
  // zero divisor.
  if (s.bytes > 0 && s.seconds > 0) {
    char rate[32];
    std::fprintf(out, " (%s)", ratetext(s.bytes / s.seconds, rate, sizeof rate));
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

summary summaryof(bool sending) {
  summary s;
  s.sending = sending;
  // Static because the summary keeps pointers into these buffers after the return; the next call
  // overwrites them.
  static char here[4096] = "";
  static char intodir[4096] = "";
  if (!getcwd(intodir, sizeof intodir)) std::snprintf(intodir, sizeof intodir, ".");
  if (sending) {
    s.name = sendname ? sendname : filename;
  } else {
    s.name = transferfilename();
    s.asgiven = announcedname();
    s.into = getcwd(here, sizeof here) ? here : ".";
  }
  s.bytes = bytes;
  s.seconds = transferseconds();
  s.replaced = !sending && transferreplaced();
  // What a user calls retries (the Retries field counts discovery's waits
  // too): the waits after discovery that ran out, and the rejected chunks.
  s.retries = unansweredwaits() + badpack;
  s.network = ipxdrv::networkdescription();
  s.path = fastused() ? PATHTCP : PATHIPX;
  const batchfacts& b = batchoutcome();
  if (b.active) {
    s.files = b.files;
    s.dirs = b.dirs;
    if (!sending) s.into = intodir;
  }
  return s;
}

void tellsummary(bool sending) { putsummary(summaryof(sending), stderr); }

}  // namespace lanferry
