// From DOS's command tail to main(argc, argv), the constructors of static
// objects first, and the exit status back.
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos.h"

extern "C" {
typedef void (*initfn)();
extern initfn __init_start[], __init_end[];
// The program segment prefix at offset 0 (the linker script places it).
extern const unsigned char __psp[];
}

int main(int argc, char** argv);

namespace {

// The command tail (PSP 80h: length, 81h: text ending in CR) split at blanks,
// as a DOS C library splits it. At most 127 characters, so at most 64 words.
char tail[128];
char progname[] = "LANFERRY";
char* args[66];

int splitargs() {
  const unsigned char* psp = __psp;
  unsigned n = psp[0x80];
  if (n > 127) n = 127;
  for (unsigned i = 0; i < n; ++i) tail[i] = static_cast<char>(psp[0x81 + i]);
  tail[n] = '\0';
  int argc = 0;
  args[argc++] = progname;
  for (char* p = tail; *p;) {
    while (*p == ' ' || *p == '\t' || *p == '\r') *p++ = '\0';
    if (!*p) break;
    args[argc++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
  }
  args[argc] = nullptr;
  return argc;
}

}  // namespace

extern "C" int lf_dosstart() {
  for (initfn* f = __init_start; f != __init_end; ++f) (*f)();
  const int argc = splitargs();
  exit(main(argc, args));
}
