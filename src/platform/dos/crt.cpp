// From DOS's command tail to main(argc, argv), the constructors of static
// objects first, and the exit status back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos.h"

extern "C" {
typedef void (*initfn)();
extern initfn __init_start[], __init_end[];
// The command tail as the start-up copied it from the PSP (80h: its length,
// then the text ending in CR), and the PSP's segment.
unsigned char lf_cmdtail[128];
uint16_t lf_pspseg;
}

int main(int argc, char** argv);

extern "C" {
// In the code segment (start.S).
void lf_onbreak();
void lf_oncriticalerror();
}

namespace {

// The command tail split at blanks,
// as a DOS C library splits it. At most 127 characters, so at most 64 words.
char tail[128];
char progname[] = "LANFERRY";
char* args[66];

int splitargs() {
  unsigned n = lf_cmdtail[0];
  if (n > 127) n = 127;
  for (unsigned i = 0; i < n; ++i) tail[i] = static_cast<char>(lf_cmdtail[1 + i]);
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

// Points INT num at a handler of the code segment (INT 21h AH=25h).
void sethandler(uint8_t num, void (*handler)()) {
  uint16_t ax = static_cast<uint16_t>(0x2500 | num);
  uint16_t dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler));
  asm volatile("pushw %%ds\n\tpushw %%cs\n\tpopw %%ds\n\tint $0x21\n\tpopw %%ds"
               : "+a"(ax), "+d"(dx)
               :
               : "memory", "cc");
}

extern "C" int lf_dosstart() {
  sethandler(0x23, lf_onbreak);
  sethandler(0x24, lf_oncriticalerror);
  for (initfn* f = __init_start; f != __init_end; ++f) (*f)();
  const int argc = splitargs();
  exit(main(argc, args));
}
