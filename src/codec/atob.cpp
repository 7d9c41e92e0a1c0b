// The chunk decoder.
#include "codec/atob.h"

#include <cerrno>

#include "codec/scan.h"

namespace lanferry {

uint32_t Ceor2, Csum2, Crot2;
block ublock2;
int16_t bcount2;
int16_t byte;
int writeerrno = 0;

namespace {

// The bytes decoded from the current chunk, kept until the verdict.
unsigned char obuf[DECODE_MAXBYTES];

}  // namespace

void fatal(const char* msg) { (void)msg; }

namespace {

// The decoder's state while a chunk is decoded. decodestr keeps it in locals
// (registers: stores into the byte buffer could otherwise alias it) and
// stores it to the module state once at the end; decode and byteout load and
// store the module state around each step.
struct Dec {
  uint32_t eor, sum, rot, word;
  int16_t count, nbytes;
};

inline Dec load() { return {Ceor2, Csum2, Crot2, ublock2.word, bcount2, byte}; }
inline void store(const Dec& d) {
  Ceor2 = d.eor;
  Csum2 = d.sum;
  Crot2 = d.rot;
  ublock2.word = d.word;
  bcount2 = d.count;
  byte = d.nbytes;
}

inline void takebyte(Dec& d, unsigned char b) {
  d.eor ^= b;
  d.sum += uint32_t{b} + 1;
  d.rot = ((d.rot << 1) | (d.rot >> 31)) + b;
  if (d.nbytes < DECODE_MAXBYTES) {  // always so for a text decodestr takes
    obuf[d.nbytes] = b;
    ++d.nbytes;
  }
}

inline void takechar(Dec& d, unsigned char c) {
  if (c == CHUNK_ZERO) {
    if (d.count != 0) {
      fatal(FATAL_SYNC);
      return;
    }
    for (int i = 0; i < 4; ++i) takebyte(d, 0);
    return;
  }
  const unsigned digit = static_cast<unsigned>(c) - static_cast<unsigned>(CHUNK_DIGIT0);
  if (digit >= 85) {
    fatal(FATAL_ILLEGAL);
    return;
  }
  d.word = d.count == 0 ? digit : d.word * 85u + digit;
  if (++d.count == 5) {  // bytes most significant first
    takebyte(d, static_cast<unsigned char>(d.word >> 24));
    takebyte(d, static_cast<unsigned char>(d.word >> 16));
    takebyte(d, static_cast<unsigned char>(d.word >> 8));
    takebyte(d, static_cast<unsigned char>(d.word));
    d.word = 0;
    d.count = 0;
  }
}

// Five digits at str as one group: false (nothing taken) unless all five are
// digits. The value is the same as digit by digit (both modulo 2^32), but the
// five products do not wait for one another.
inline bool takegroup(Dec& d, const char* str) {
  uint32_t v[5];
  for (int k = 0; k < 5; ++k) {
    v[k] = static_cast<unsigned char>(str[k]) - static_cast<unsigned>(CHUNK_DIGIT0);
    if (v[k] >= 85) return false;  // the NUL too
  }
  const uint32_t w = v[0] * (85u * 85 * 85 * 85) + v[1] * (85u * 85 * 85) + v[2] * (85u * 85) +
                     v[3] * 85u + v[4];
  d.word = 0;
  takebyte(d, static_cast<unsigned char>(w >> 24));
  takebyte(d, static_cast<unsigned char>(w >> 16));
  takebyte(d, static_cast<unsigned char>(w >> 8));
  takebyte(d, static_cast<unsigned char>(w));
  return true;
}

}  // namespace

// The byte is delivered to fp by decodestr, once the chunk is accepted.
void byteout(int16_t c, FILE* /*fp*/) {
  Dec d = load();
  takebyte(d, static_cast<unsigned char>(c));
  store(d);
}

void decode(unsigned char c, FILE* /*fp*/) {
  Dec d = load();
  takechar(d, c);
  store(d);
}

namespace {

// Decodes and verifies one chunk into obuf: the number of its data bytes, or
// DECODE_REJECTED.
int16_t verify(const char* str, const char* chksm) {
  Dec d{0, 0, 0, ublock2.word, 0, 0};
  store(d);

  int32_t cn1, cn2;
  uint32_t cceor, ccsum, ccrot;
  if (!readcheck(chksm, cn1, cn2, cceor, ccsum, ccrot)) return DECODE_REJECTED;

  for (int i = 0; str[i] != '\0';) {
    if (d.count == 0 && i + 5 <= DECODE_MAXTEXT && takegroup(d, str + i)) {
      i += 5;
      continue;
    }
    if (i == DECODE_MAXTEXT) {
      store(d);
      return DECODE_REJECTED;
    }
    takechar(d, static_cast<unsigned char>(str[i]));
    ++i;
  }
  store(d);

  if (cn1 != cn2 || cceor != Ceor2 || ccsum != Csum2 || ccrot != Crot2)
    return DECODE_REJECTED;

  // The data bytes: the first n, never more than were decoded.
  return cn1 < byte ? static_cast<int16_t>(cn1) : byte;
}

}  // namespace

int16_t checkstr(const char* str, const char* chksm) { return verify(str, chksm); }

int16_t decodestr(FILE* fp, const char* str, const char* chksm) {
  const int16_t n = verify(str, chksm);
  if (n > 0) {
    if (std::fwrite(obuf, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n) ||
        std::fflush(fp) != 0) {
      writeerrno = errno;
      fatal(FATAL_WRITE);
      return DECODE_WRITEERROR;
    }
  }
  return n;
}

}  // namespace lanferry
