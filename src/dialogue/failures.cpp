// Failures, said where they are found.
#include "dialogue/failures.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dialogue/sides.h"
#include "display/display.h"
#include "files/inputfile.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "transport/kin.h"

namespace lanferry {

void tellfailure(const char* text, const char* name, int error, const char* why, FILE* out,
                 FILE* err) {
  if (name) {
    putmessage(text, name, out);
  } else {
    std::fputs(text, out);
  }
  if (out == stdout && isatty(STDOUT_FILENO)) std::fputs("\n", out);
  std::fflush(out);
  if (!why && !name) return;
  std::fputs(ipxdrv::WHYPREFIX, err);
  if (why) {
    putname(why, err);
  } else {
    putname(name, err);
    std::fputs(": ", err);
    std::fputs(error ? std::strerror(error) : WHYUNKNOWN, err);
  }
  std::fputs("\n", err);
  std::fflush(err);
}

namespace {

// A partner of our build hears of the failure in this side's words: the
// message, then the reason.
void tellpartner(const char* text, const char* name, int error, const char* why) {
  char words[KINWORDS + 1];
  int n = name ? std::snprintf(words, sizeof words, text, name) : std::snprintf(words, sizeof words, "%s", text);
  if (n < 0) n = 0;
  size_t at = static_cast<size_t>(n) < sizeof words ? static_cast<size_t>(n) : sizeof words - 1;
  // Without the message's full stop before the reason.
  if (at > 0 && words[at - 1] == '.' && (why || name)) words[--at] = '\0';
  if (why)
    std::snprintf(words + at, sizeof words - at, ": %s", why);
  else if (name)
    std::snprintf(words + at, sizeof words - at, ": %s", error ? std::strerror(error) : WHYUNKNOWN);
  tellpeerfailed(words);
}

}  // namespace

void fail(const char* text, const char* why) {
  tellpartner(text, nullptr, 0, why);
  quitter(0);
  tellfailure(text, nullptr, 0, why);
  endrun(1);
}

void failname(const char* format, const char* name, int error) {
  tellpartner(format, name, error, nullptr);
  quitter(0);
  tellfailure(format, name, error, nullptr);
  endrun(1);
}

void failname(const char* format, const char* name, const char* why) {
  tellpartner(format, name, 0, why);
  quitter(0);
  tellfailure(format, name, 0, why);
  endrun(1);
}

void failnumber(const char* format, unsigned number, const char* why) {
  char text[200];
  std::snprintf(text, sizeof text, format, number);
  fail(text, why);
}

void failinput(const char* format, const char* name, int error) {
  if (inputstopped()) {
    // The Esc test takes a waiting Esc (quitter(1)) or a pending SIGTERM or
    // SIGHUP (the shutdown steps, status 1); a stop it found gone ends the
    // run as SIGTERM does.
    esctest();
    quitter(0);
    endrun(1);
  }
  failname(format, name, error);
}

}  // namespace lanferry
