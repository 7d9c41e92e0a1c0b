// Why a run failed, told on standard error once the terminal is the user's
// again, after the message on standard output: the file and the system's
// reason, or what to do about a refused socket.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/atob.h"
#include "codec/btoa.h"
#include "dialogue/dialogue.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/command.h"
#include "shell/lanferry.h"
#include "shell/texts.h"

namespace lanferry {

namespace {

failure pending;
bool failed = false;

bool is(const char* text, const char* message) { return text && std::strcmp(text, message) == 0; }

// Why the receiving side refuses the name it derived, or null when it does
// not (acceptablename's rules).
const char* refusal(const char* name) {
  if (name[0] == '\0') return WHYNONAME;
  if (same(name, ".") || same(name, "..")) return WHYDOTNAME;
  if (!acceptablename(name)) return WHYCONTROLNAME;
  return nullptr;
}

}  // namespace

void putreason(const failure& f, FILE* out) {
  if (is(f.text, NOIPX)) return;  // the driver has said why
  std::fputs(ipxdrv::WHYPREFIX, out);
  if (f.why && *f.why) {
    putname(f.why, out);
  } else if (is(f.text, USAGE1)) {
    std::fputs(WHYUSAGE, out);
  } else if (is(f.text, SOCKETZERO)) {
    std::fputs(WHYSOCKETZERO, out);
  } else if (is(f.text, SOCKETFULL)) {
    std::fputs(WHYSOCKETFULL, out);
  } else if (is(f.text, SOCKETINUSE)) {
    std::fprintf(out, WHYSOCKETINUSE, f.socket);
  } else if (is(f.text, OPENERROR) && !f.sending && refusal(f.name)) {
    putmessage(refusal(f.name), f.announced, out);
  } else {
    putname(f.name ? f.name : "", out);
    std::fputs(": ", out);
    size_t length = f.name ? std::strlen(f.name) : 0;
    if (is(f.text, OPENERROR) && f.sending && length > MAXNAMELEN)
      std::fprintf(out, WHYTOOLONG, length, MAXNAMELEN);
    else
      std::fputs(f.error ? std::strerror(f.error) : WHYUNKNOWN, out);
  }
  std::fputs("\n", out);
}

void notefailure(const char* text, const char* name) {
  int error = errno;
  pending = failure{};
  pending.text = text;
  pending.name = name;
  pending.sending = sendname != nullptr;
  pending.announced = announcedname();
  pending.socket = static_cast<uint16_t>(socket);
  pending.why = failurereason();
  if (is(text, OPENERROR)) {
    // A directory opens for reading: the file is open, and a directory.
    struct stat st;
    if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
  } else if (is(text, READERROR)) {
    // The read failed while the next chunk was made, a wait or two ago.
    error = readerrno;
  } else if (is(text, WRITEERROR) && writeerrno) {
    error = writeerrno;
  }
  pending.error = error;
  failed = true;
}

void noteshellfailure(const char* text) {
  pending = failure{};
  pending.text = text;
  failed = true;
}

void tellfailure() {
  if (!failed) return;
  failed = false;
  if (isatty(STDOUT_FILENO)) std::fputs("\n", stdout);
  std::fflush(stdout);
  putreason(pending, stderr);
}

}  // namespace lanferry
