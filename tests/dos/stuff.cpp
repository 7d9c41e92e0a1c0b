// STUFF.COM, for the tests: puts keys into the BIOS keyboard buffer (INT 16h
// AH=05h) for the program run next. Each argument is one key as four hex
// digits, scan code then character: 011B is Esc, 6700 Ctrl+F10. Status 1
// when the buffer is full or an argument is no key.
#include <cstdint>
#include <cstdlib>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const uint16_t key = static_cast<uint16_t>(std::strtoul(argv[i], &end, 16));
    if (end == argv[i] || *end) return 1;
    uint16_t ax = 0x0500, cx = key;
    asm volatile("int $0x16" : "+a"(ax), "+c"(cx) : : "memory", "cc");
    if ((ax & 0xff) != 0) return 1;
  }
  return 0;
}
