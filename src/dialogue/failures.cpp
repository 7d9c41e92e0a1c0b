// Failures, said where they are found.
#include "dialogue/failures.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dialogue/sides.h"
#include "display/display.h"
#include "files/inputfile.h"
#include "platform/ipxdrv/ipxdrv.h"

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

void fail(const char* text, const char* why) {
  quitter(0);
  tellfailure(text, nullptr, 0, why);
  endrun(1);
}

void failname(const char* format, const char* name, int error) {
  quitter(0);
  tellfailure(format, name, error, nullptr);
  endrun(1);
}

void failname(const char* format, const char* name, const char* why) {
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
