// The summary of a complete transfer on standard error, and the numbers and
// names it shares with the progress title.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/sides.h"
#include "dialogue/transferfile.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/command.h"
#include "shell/lanferry.h"
#include "shell/texts.h"

namespace lanferry {

const char* groupdigits(int64_t n, char* out, size_t size) {
  char digits[24];
  int len = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n < 0 ? -n : n));
  size_t k = 0;
  if (n < 0 && k + 1 < size) out[k++] = '-';
  for (int i = 0; i < len && k + 1 < size; ++i) {
    if (i > 0 && (len - i) % 3 == 0) {
      out[k++] = ' ';
      if (k + 1 >= size) break;
    }
    out[k++] = digits[i];
  }
  out[k] = '\0';
  return out;
}

const char* ratetext(double bytespersecond, char* out, size_t size) {
  static const char* const UNITS[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"};
  double v = bytespersecond;
  int unit = 0;
  // Rounded as shown: 999.96 kB/s is 1.0 MB/s.
  while (v >= 999.5 && unit < 4) {
    v /= 1000;
    ++unit;
  }
  if (v < 9.95 && unit > 0)
    std::snprintf(out, size, "%.1f %s", v, UNITS[unit]);
  else
    std::snprintf(out, size, "%.0f %s", v, UNITS[unit]);
  return out;
}

const char* escapedname(const char* name, char* out, size_t size) {
  out[0] = '\0';
  if (FILE* f = fmemopen(out, size, "w")) {
    putname(name, f);
    std::fclose(f);
  }
  return out;
}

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
  putsummary(s, stderr);
}

}  // namespace lanferry
