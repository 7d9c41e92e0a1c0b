// How the command line was read, told where the rules read it otherwise than
// it was written. The rules stay as they always were (any first word but -s
// and -S receives, the socket is atol's reading of its word modulo 65536,
// words after the socket are left alone); these lines only say so. The forms
// for several files and for a receiving side that stays take only word lists
// that those rules would end at socket 0.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogue/dosname.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/command.h"
#include "shell/texts.h"
#include "words/words.h"

namespace lanferry {

namespace {

bool is(const char* word, const char* a) { return std::strcmp(word, a) == 0; }

// A word as the hints quote it: in single quotes, its control characters
// escaped.
void putword(const char* word, FILE* out) {
  std::fputs("'", out);
  putname(word, out);
  std::fputs("'", out);
}

// The word is a plain number, as a person writes one (blanks before it and
// one sign are what atol takes too), and the socket is that number: 0 to
// 65535 (0 is refused with a reason of its own).
bool readaswritten(const char* word, unsigned number) {
  char* end = nullptr;
  long v = std::strtol(word, &end, 10);
  bool digits = false;
  for (const char* p = word; p < end; ++p) digits = digits || (*p >= '0' && *p <= '9');
  return digits && *end == '\0' && v == static_cast<long>(number);
}

// The word holds a number and nothing else (so it is quoted as a word when not).
bool numberword(const char* word) {
  char* end = nullptr;
  std::strtol(word, &end, 10);
  return end != word && *end == '\0';
}

// atol reads no digit from the word (blanks, one sign, then no digit): it is
// socket 0 by the rules, never a number written.
bool nonumber(const char* word) {
  const char* p = word;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  return !(*p >= '0' && *p <= '9');
}

// The word is a socket as a person writes one: a plain number, 1 to 65535.
bool writtensocket(const char* word) {
  unsigned number = static_cast<uint16_t>(socketarg(word));
  return number != 0 && readaswritten(word, number) && word[0] >= '0' && word[0] <= '9';
}

bool iskeep(const char* word) { return is(word, KEEPSWITCH) || is(word, KEEPSWITCHLONG); }

}  // namespace

commandline readcommandline(int argc, char** argv) {
  commandline c;
  if (argc < 2) {
    c.toofew = true;
    return c;
  }
  const char* first = argv[1];
  c.sending = is(first, SENDSWITCH) || is(first, SENDSWITCHUPPER);
  if (c.sending) {
    c.firstfile = 2;
    if (argc < 4) {
      c.toofew = true;
      return c;
    }
    if (argc >= 5 && nonumber(argv[3]) && writtensocket(argv[argc - 1])) {
      c.files = argc - 3;
      c.socketat = argc - 1;
    } else {
      c.files = 1;
      c.socketat = 3;
    }
    return c;
  }
  if (argc < 3) {
    c.toofew = true;
    return c;
  }
  c.socketat = 2;
  if (argc >= 4 && ((is(first, RECEIVESWITCH) && iskeep(argv[2])) ||
                    (iskeep(first) && is(argv[2], RECEIVESWITCH)))) {
    c.keep = true;
    c.socketat = 3;
  }
  return c;
}

int16_t socketarg(const char* arg) {
  unsigned long v = static_cast<unsigned long>(std::strtol(arg, nullptr, 10));
  return static_cast<int16_t>(static_cast<uint16_t>(v & 0xffffu));
}

void putreadinghints(int argc, char** argv, FILE* out) {
  if (argc < 2) return;
  const char* first = argv[1];
  const commandline c = readcommandline(argc, argv);
  bool sending = c.sending;
  int socketat = c.toofew ? (sending ? 3 : 2) : c.socketat;
  const char* socketword = argc > socketat ? argv[socketat] : nullptr;
  unsigned number = socketword ? static_cast<uint16_t>(socketarg(socketword)) : 0;

  if (!sending && !c.keep && !is(first, RECEIVESWITCH)) {
    std::fputs(ipxdrv::WHYPREFIX, out);
    std::fputs(HINTTAKING, out);
    putword(first, out);
    std::fputs(HINTASRECEIVE, out);
    if (socketword) std::fprintf(out, HINTRECEIVINGON, number);
    std::fputs("\n", out);
  }
  if (socketword && !readaswritten(socketword, number)) {
    std::fputs(ipxdrv::WHYPREFIX, out);
    std::fputs(HINTSOCKET, out);
    if (numberword(socketword))
      std::fputs(socketword, out);
    else
      putword(socketword, out);
    std::fprintf(out, HINTTAKENAS, number);
    std::fputs("\n", out);
    if (sending && c.files == 1 && nonumber(socketword)) {
      std::fputs(ipxdrv::WHYPREFIX, out);
      std::fputs(HINTSOCKETLAST, out);
      std::fputs("\n", out);
    }
  }
  if (argc > socketat + 1) {
    std::fputs(ipxdrv::WHYPREFIX, out);
    std::fputs(HINTIGNORING, out);
    for (int i = socketat + 1; i < argc; ++i) {
      if (i > socketat + 1) std::fputs(" ", out);
      putword(argv[i], out);
    }
    std::fputs(HINTAFTERSOCKET, out);
    std::fputs("\n", out);
  }
}

void putdosnamehint(const char* name, FILE* out) {
  // Only for a name that goes out: one the sending side refuses, or a file
  // that is not there, is said otherwise.
  char part[MAXNAMELEN + ANNOUNCELEN + 1];
  std::snprintf(part, sizeof part, "%s%s", ANNOUNCE, name);
  derivename(part, part);
  struct stat st;
  if (std::strlen(name) > MAXNAMELEN || refusal(part) || stat(name, &st) != 0 || S_ISDIR(st.st_mode)) return;
  char dos[DOSNAMESIZE];
  if (!dosnameof(name, dos)) return;
  std::fputs(HINTDOSPREFIX, out);
  putname(name, out);
  std::fprintf(out, HINTDOSNAME, dos);
  std::fflush(out);
}

}  // namespace lanferry
