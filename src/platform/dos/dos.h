// The DOS machine as the program reaches it: DOS's services (INT 21h), the
// BIOS (video INT 10h, keyboard INT 16h, the tick count) and far memory.
// Real mode: the program is one .COM segment, so a near pointer's low 16 bits
// are its offset in DS.
#pragma once

#include <cstdint>

namespace lanferry::dos {

// The registers a service takes and gives back, and the carry flag (set on
// a failure for DOS's handle calls).
struct Regs {
  uint16_t ax, bx, cx, dx, si, di;
  bool carry;
};

inline void int21(Regs& r) {
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(r.carry)
               :
               : "memory");
}

inline void int10(Regs& r) {
  asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
               :
               : "memory", "cc");
  r.carry = false;
}

// The offset of a near pointer in the program's segment.
inline uint16_t offsetof_(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The program's segment (CS = DS = ES = SS in a .COM).
inline uint16_t dataseg() {
  uint16_t s;
  asm volatile("movw %%ds, %0" : "=r"(s));
  return s;
}

// A far address as the driver takes it: offset, then segment.
inline uint32_t faraddress(const void* p) {
  return static_cast<uint32_t>(offsetof_(p)) | (static_cast<uint32_t>(dataseg()) << 16);
}

// The code segment (the one DOS loaded the program into).
inline uint16_t codeseg() {
  uint16_t s;
  asm volatile("movw %%cs, %0" : "=r"(s));
  return s;
}

// Far memory through FS, which the compiled code never uses.
inline uint8_t peekb(uint16_t seg, uint16_t off) {
  uint8_t v;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "b"(off) : "memory");
  return v;
}
inline void pokeb(uint16_t seg, uint16_t off, uint8_t v) {
  asm volatile("movw %0, %%fs\n\tmovb %1, %%fs:(%2)" : : "r"(seg), "q"(v), "b"(off) : "memory");
}
inline uint16_t peekw(uint16_t seg, uint16_t off) {
  uint16_t v;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "b"(off) : "memory");
  return v;
}
inline uint32_t peekl(uint16_t seg, uint16_t off) {
  uint32_t v;
  asm volatile("movw %1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(v) : "r"(seg), "b"(off) : "memory");
  return v;
}
inline void pokew(uint16_t seg, uint16_t off, uint16_t v) {
  asm volatile("movw %0, %%fs\n\tmovw %1, %%fs:(%2)" : : "r"(seg), "r"(v), "b"(off) : "memory");
}

// Ends the program with a status (INT 21h AH=4Ch).
[[noreturn]] void terminate(uint8_t status);

// DOS's handle calls. Each returns false on a failure and then leaves DOS's
// error code in `error`.
extern uint16_t error;
bool open(const char* name, uint8_t mode, uint16_t& handle);  // AH=3Dh
bool create(const char* name, uint16_t& handle);             // AH=3Ch
bool close(uint16_t handle);                                 // AH=3Eh
bool read(uint16_t handle, void* p, uint16_t n, uint16_t& got);          // AH=3Fh
bool write(uint16_t handle, const void* p, uint16_t n, uint16_t& put);   // AH=40h
bool commit(uint16_t handle);                                // AH=68h
bool seekstart(uint16_t handle);                             // AH=42h, AL=0, offset 0
bool remove(const char* name);                               // AH=41h
bool rename(const char* from, const char* to);               // AH=56h
// Whether a file or directory of this name exists (AH=43h, get attributes).
bool exists(const char* name);

// The time of day (AH=2Ch): hours, minutes, seconds, hundredths.
void timeofday(uint8_t& hour, uint8_t& min, uint8_t& sec, uint8_t& hund);
// The BIOS tick count since midnight (0040:006C), 18.2 a second.
inline uint32_t biosticks() { return peekl(0x40, 0x6c); }
inline constexpr uint32_t TICKSPERDAY = 0x1800b0;

}  // namespace lanferry::dos
