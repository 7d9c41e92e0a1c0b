// DOS's services.
#include "platform/dos/dos.h"

#include <cerrno>

// The C library's errno, defined here for the whole program. Only a failed handle call sets it
// below, beside DOS's own code in `error`; a success clears neither, so both are to be read just
// after a false.
int errno = 0;

namespace lanferry::dos {

uint16_t error = 0;

namespace {

// On a failure AX holds DOS's error code instead of a result, so callers take AX only when this
// returns true.
bool handlecall(Regs& r) {
  int21(r);
  if (r.carry) {
    error = r.ax;
    // Codes 2 (no such file) and 3 (no such path) share ENOENT; a code without a case of its own,
    // such as 19 for a write-protected disk, becomes EIO.
    errno = r.ax == 2 || r.ax == 3 ? ENOENT : r.ax == 4 ? EMFILE : r.ax == 5 ? EACCES
          : r.ax == 6 ? EBADF : EIO;
    return false;
  }
  return true;
}

}  // namespace

void terminate(uint8_t status) {
  Regs r{static_cast<uint16_t>(0x4c00 | status), 0, 0, 0, 0, 0, false};
  int21(r);
  // The service does not come back, which the compiler can't see from the asm.
  __builtin_unreachable();
}

bool open(const char* name, uint8_t mode, uint16_t& handle) {
  Regs r{static_cast<uint16_t>(0x3d00 | mode), 0, 0, offsetof_(name), 0, 0, false};
  if (!handlecall(r)) return false;
  handle = r.ax;
  return true;
}

bool create(const char* name, uint16_t& handle) {
  // CX=0 asks for a plain file; DOS empties an existing file of this name.
  Regs r{0x3c00, 0, 0, offsetof_(name), 0, 0, false};
  if (!handlecall(r)) return false;
  handle = r.ax;
  return true;
}

bool close(uint16_t handle) {
  Regs r{0x3e00, handle, 0, 0, 0, 0, false};
  return handlecall(r);
}

bool read(uint16_t handle, void* p, uint16_t n, uint16_t& got) {
  Regs r{0x3f00, handle, n, offsetof_(p), 0, 0, false};
  if (!handlecall(r)) return false;
  // May be less than n; 0 with no failure is the end of the file.
  got = r.ax;
  return true;
}

bool write(uint16_t handle, const void* p, uint16_t n, uint16_t& put) {
  Regs r{0x4000, handle, n, offsetof_(p), 0, 0, false};
  if (!handlecall(r)) return false;
  // A full disk is no failure to DOS: put is then less than n, and the caller has to compare.
  put = r.ax;
  return true;
}

bool commit(uint16_t handle) {
  Regs r{0x6800, handle, 0, 0, 0, 0, false};
  return handlecall(r);
}

bool seekstart(uint16_t handle) {
  Regs r{0x4200, handle, 0, 0, 0, 0, false};
  return handlecall(r);
}

bool remove(const char* name) {
  Regs r{0x4100, 0, 0, offsetof_(name), 0, 0, false};
  return handlecall(r);
}

bool rename(const char* from, const char* to) {
  // DS:DX the old name, ES:DI the new one (ES is DS in a .COM).
  Regs r{0x5600, 0, 0, offsetof_(from), 0, offsetof_(to), false};
  return handlecall(r);
}

bool exists(const char* name) {
  Regs r{0x4300, 0, 0, offsetof_(name), 0, 0, false};
  // Not through handlecall, so asking after a missing name leaves errno and `error` alone.
  int21(r);
  return !r.carry;
}

void timeofday(uint8_t& hour, uint8_t& min, uint8_t& sec, uint8_t& hund) {
  Regs r{0x2c00, 0, 0, 0, 0, 0, false};
  int21(r);
  hour = static_cast<uint8_t>(r.cx >> 8);
  min = static_cast<uint8_t>(r.cx);
  sec = static_cast<uint8_t>(r.dx >> 8);
  hund = static_cast<uint8_t>(r.dx);
}

}  // namespace lanferry::dos
