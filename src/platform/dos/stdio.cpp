// Files over DOS's handles, standard output, and the formatter.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos.h"

namespace {

using lanferry::dos::Regs;

// DOS starts a program with handles 1 and 2 already open, so these two never pass through fopen
// and take no slot in files.
FILE outfile{1, false, false, true, 0, 0, EOF, {}};
FILE errfile{2, false, false, true, 0, 0, EOF, {}};
// The transfer file and one more: the program has one file open at a time.
FILE files[2];
// inuse[i] belongs to files[i]: fopen sets it once DOS has given a handle, fclose clears it.
bool inuse[2];

bool isconsole(const FILE* f) { return f == &outfile || f == &errfile; }

// Writes n bytes; a short write is a failure (the disk is full).
bool putall(FILE* f, const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  while (n > 0) {
    // DOS takes a 16-bit count, so a longer block goes out in parts: 40000 bytes as 32768 and then
    // 7232.
    const uint16_t part = n > 0x8000 ? 0x8000 : static_cast<uint16_t>(n);
    uint16_t put = 0;
    if (!lanferry::dos::write(f->handle, b, part, put)) {
      f->error = true;
      return false;
    }
    // DOS reports a full disk as a success with a smaller count, so handlecall has set no errno
    // and it is set here.
    if (put != part) {
      errno = ENOSPC;
      f->error = true;
      return false;
    }
    b += part;
    n -= part;
  }
  return true;
}

// Standard output in text mode: "\n" goes out as CR LF.
bool puttext(FILE* f, const char* s, size_t n) {
  // The first byte not yet written. Whole runs between line ends go out in one call: "a\nb" is
  // written as "a", CR LF, "b".
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != '\n') continue;
    // An empty run, as between two line ends, makes no DOS call, since putall's loop doesn't
    // start. That matters: a DOS write of 0 bytes sets the file's length to the current position.
    if (!putall(f, s + start, i - start) || !putall(f, "\r\n", 2)) return false;
    start = i + 1;
  }
  return putall(f, s + start, n - start);
}

// ---- The formatter ----

struct Sink {
  char* buf;
  size_t size, n;
  void put(char c) {
    // n counts each character, stored or not, so the full length is known at the end. One byte
    // stays free for the terminator: size 4 stores three. Written as n + 1 < size because size - 1
    // would wrap for size 0.
    if (n + 1 < size) buf[n] = c;
    ++n;
  }
};

// A zero or negative count writes nothing, so callers pass width - len unchecked.
void pad(Sink& s, int count, char c) {
  while (count-- > 0) s.put(c);
}

}  // namespace

FILE* const stdout = &outfile;
FILE* const stderr = &errfile;

extern "C" {

int lf_fillbuf(FILE* f) {
  // The end and an error both stick: no further read is tried until rewind clears them.
  if (f->eof || f->error || f->writing) return EOF;
  uint16_t got = 0;
  if (!lanferry::dos::read(f->handle, f->buf, sizeof f->buf, got)) {
    f->error = true;
    return EOF;
  }
  // DOS tells the end of a file by a successful read of no bytes.
  if (got == 0) {
    f->eof = true;
    return EOF;
  }
  // The first byte is handed out by this call, so the next one comes from buf[1].
  f->pos = 1;
  f->len = got;
  return f->buf[0];
}

FILE* fopen(const char* name, const char* mode) {
  int slot = !inuse[0] ? 0 : !inuse[1] ? 1 : -1;
  if (slot < 0) {
    errno = EMFILE;
    return nullptr;
  }
  // Only the first letter counts: "w" creates or empties the file, anything else opens it for
  // reading.
  const bool writing = mode[0] == 'w';
  uint16_t h = 0;
  // The slot is marked only after this succeeds, so a failure has nothing to undo; handlecall has
  // set errno.
  if (!(writing ? lanferry::dos::create(name, h) : lanferry::dos::open(name, 0, h))) return nullptr;
  FILE* f = &files[slot];
  f->handle = h;
  // The slot may still hold the state of an earlier file, so its flags and positions are all set
  // anew.
  f->eof = f->error = false;
  f->writing = writing;
  f->pos = f->len = 0;
  f->pushed = EOF;
  inuse[slot] = true;
  return f;
}

int fclose(FILE* f) {
  if (isconsole(f)) return 0;
  // The commit needs the handle still open, so it comes before the close.
  bool ok = !f->writing || lanferry::dos::commit(f->handle);
  // The close stands first in the condition: after a failed commit it must still run, or the
  // handle would stay taken.
  ok = lanferry::dos::close(f->handle) && ok;
  inuse[f - files] = false;
  return ok ? 0 : EOF;
}

size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  const size_t total = size * n;
  if (isconsole(f)) return puttext(f, static_cast<const char*>(p), total) ? n : 0;
  // All or nothing: a failure part of the way gives 0, though earlier parts may already be with
  // DOS.
  return putall(f, p, total) ? n : 0;
}

size_t fread(void* p, size_t size, size_t n, FILE* f) {
  auto* b = static_cast<unsigned char*>(p);
  const size_t total = size * n;
  size_t got = 0;
  while (got < total) {
    const int c = getc_unlocked(f);
    if (c == EOF) break;
    b[got++] = static_cast<unsigned char>(c);
  }
  // Whole items only: 10 bytes read with size 4 give 2, though the last 2 bytes are in p as well.
  // The test keeps size 0 from dividing by zero.
  return size ? got / size : 0;
}

// Writes are not buffered here: what fwrite took is DOS's already. The
// commit to the disk comes with fclose.
int fflush(FILE* f) { return f->error ? EOF : 0; }

void rewind(FILE* f) {
  lanferry::dos::seekstart(f->handle);
  // The buffer holds bytes from the old position, so it is dropped with it.
  f->pos = f->len = 0;
  f->pushed = EOF;
  f->eof = f->error = false;
}

int fputs(const char* s, FILE* f) { return fwrite(s, 1, strlen(s), f) == strlen(s) ? 0 : EOF; }

int fputc(int c, FILE* f) {
  const char ch = static_cast<char>(c);
  // Through unsigned char, so that writing byte 0xFF returns 255 and not EOF.
  return fwrite(&ch, 1, 1, f) == 1 ? static_cast<unsigned char>(c) : EOF;
}

int putchar(int c) { return fputc(c, stdout); }

// Handles the flags - and 0, a width, a precision (which acts on %s alone) and s, c, d, i, u, x, X
// and %. Returns the length the whole text needs, even when the buffer took less.
int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
  Sink s{buf, size, 0};
  for (; *fmt; ++fmt) {
    if (*fmt != '%') {
      s.put(*fmt);
      continue;
    }
    ++fmt;
    bool left = false, zero = false;
    for (;; ++fmt) {
      if (*fmt == '-') left = true;
      else if (*fmt == '0') zero = true;
      else break;
    }
    int width = 0, precision = -1;
    while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
    if (*fmt == '.') {
      precision = 0;
      ++fmt;
      while (*fmt >= '0' && *fmt <= '9') precision = precision * 10 + (*fmt++ - '0');
    }
    while (*fmt == 'l' || *fmt == 'h' || *fmt == 'z') ++fmt;  // int and long are one size
    // Room for the longest number, 4294967295 with its 10 digits; the sign is written apart.
    char digits[12];
    int nd = 0;
    const char* text = digits;
    bool negative = false;
    switch (*fmt) {
      case 's': {
        text = va_arg(ap, const char*);
        if (!text) text = "(null)";
        nd = static_cast<int>(strlen(text));
        if (precision >= 0 && nd > precision) nd = precision;
        zero = false;
        break;
      }
      case 'c':
        digits[0] = static_cast<char>(va_arg(ap, int));
        nd = 1;
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        uint32_t v;
        if (*fmt == 'd' || *fmt == 'i') {
          const int32_t sv = va_arg(ap, int32_t);
          negative = sv < 0;
          // Negated as unsigned, because -2147483648 has no positive int32_t; it gives 2147483648
          // here.
          v = negative ? 0u - static_cast<uint32_t>(sv) : static_cast<uint32_t>(sv);
        } else {
          v = va_arg(ap, uint32_t);
        }
        const uint32_t base = (*fmt == 'x' || *fmt == 'X') ? 16 : 10;
        const char* set = *fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char rev[11];
        int k = 0;
        // Digits come out lowest first and are turned round below. The body runs at least once, so
        // 0 prints as "0".
        do {
          rev[k++] = set[v % base];
          v /= base;
        } while (v);
        while (k > 0) digits[nd++] = rev[--k];
        break;
      }
      case '%':
        digits[0] = '%';
        nd = 1;
        break;
      default:
        // For a format ending in "%", this steps back so that the loop's own ++fmt lands on the
        // terminator and not past it.
        if (!*fmt) --fmt;
        continue;
    }
    const int len = nd + (negative ? 1 : 0);
    // Blanks go before the sign, zeros after it: -5 has len 2, so %4d gives "  -5" and %04d gives
    // "-005". With both flags the "-" wins, as both these pads ask for !left.
    if (!left && !zero) pad(s, width - len, ' ');
    if (negative) s.put('-');
    if (!left && zero) pad(s, width - len, '0');
    for (int i = 0; i < nd; ++i) s.put(text[i]);
    if (left) pad(s, width - len, ' ');
  }
  // The terminator follows the text, or takes the last byte when the text was cut; with size 0 the
  // buffer isn't touched, so buf may then be null.
  if (size > 0) buf[s.n < size ? s.n : size - 1] = '\0';
  return static_cast<int>(s.n);
}

int snprintf(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

namespace {
int vfprintf(FILE* f, const char* format, va_list ap) {
  // Sets the limit for one printf or fprintf: 511 characters and the terminator.
  char buf[512];
  const int n = vsnprintf(buf, sizeof buf, format, ap);
  fputs(buf, f);
  return n;
}
}  // namespace

int fprintf(FILE* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vfprintf(f, format, ap);
  va_end(ap);
  return n;
}

int printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vfprintf(stdout, format, ap);
  va_end(ap);
  return n;
}

int remove(const char* name) { return lanferry::dos::remove(name) ? 0 : -1; }
int rename(const char* from, const char* to) { return lanferry::dos::rename(from, to) ? 0 : -1; }

long atol(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  // Steps over either sign, but only "-" sets negative.
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  uint32_t v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + static_cast<uint32_t>(*s++ - '0');
  // Unsigned up to here, so "-2147483648" passes through without signed overflow.
  return static_cast<long>(negative ? 0u - v : v);
}

unsigned long strtoul(const char* s, char** end, int base) {
  const char* p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // With base 0 the prefix decides: "0x1F" is 31, "017" is 15, "17" is 17. The 0 of an octal
  // number is left in place as a digit, so a plain "0" still counts as a number.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = *p == '0' ? 8 : 10;
  }
  uint32_t v = 0;
  const char* digits = p;
  for (;; ++p) {
    // 99 is above the largest base, 36, so any other character, the terminator too, ends the
    // number.
    const int d = *p >= '0' && *p <= '9'   ? *p - '0'
                  : *p >= 'a' && *p <= 'z' ? *p - 'a' + 10
                  : *p >= 'A' && *p <= 'Z' ? *p - 'A' + 10
                                           : 99;
    if (d >= base) break;
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  // With no digits, end gets s itself, before any blanks and sign, which is how a caller tells
  // "nothing read" from a 0.
  if (end) *end = const_cast<char*>(p == digits ? s : p);
  return negative ? 0u - v : v;
}

long strtol(const char* s, char** end, int base) {
  return static_cast<long>(strtoul(s, end, base));
}

int fstat(int handle, struct stat* st) {
  Regs info{0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0, false};
  lanferry::dos::int21(info);
  if (info.carry) return -1;
  // Bit 7 marks a device, which has no size to seek for.
  if (info.dx & 0x80) {
    st->st_mode = S_IFCHR;
    st->st_size = 0;
    return 0;
  }
  // The size: the position at the end, then back to where the handle was.
  Regs here{0x4201, static_cast<uint16_t>(handle), 0, 0, 0, 0, false};
  // A move by 0 from the current place changes nothing and returns the position in DX:AX.
  lanferry::dos::int21(here);
  Regs end{0x4202, static_cast<uint16_t>(handle), 0, 0, 0, 0, false};
  lanferry::dos::int21(end);
  // The seek takes its offset in CX:DX, so the high word from DX goes into CX and the low word
  // from AX into DX.
  Regs back{0x4200, static_cast<uint16_t>(handle), here.dx, here.ax, 0, 0, false};
  lanferry::dos::int21(back);
  if (here.carry || end.carry || back.carry) return -1;
  st->st_mode = S_IFREG;
  // DX is the high word: DX=1 and AX=0x200 make 66048 bytes.
  st->st_size = static_cast<long>((static_cast<uint32_t>(end.dx) << 16) | end.ax);
  return 0;
}

int isatty(int handle) {
  // IOCTL get device information: bit 7 set for a device, bits 0 and 1 for
  // the console's input and output.
  Regs r{0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0, false};
  lanferry::dos::int21(r);
  // Bit 7 has to be tested too: for a file the low bits hold the drive number, and would pass for
  // the console's.
  return !r.carry && (r.dx & 0x80) && (r.dx & 0x03) ? 1 : 0;
}

int atoi(const char* s) { return static_cast<int>(atol(s)); }

int abs(int v) { return v < 0 ? -v : v; }

void exit(int status) {
  fflush(stdout);
  // Ends at once, running no destructors; DOS keeps the low 8 bits, so status 256 ends as 0.
  lanferry::dos::terminate(static_cast<uint8_t>(status));
}

}  // extern "C"
