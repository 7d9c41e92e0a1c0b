// The chunk decoder.
#include "codec/atob.h"

#include <climits>

namespace lanferry {

uint32_t Ceor2, Csum2, Crot2;
block ublock2;
int16_t bcount2;
int16_t byte;

namespace {

// The bytes decoded from the current chunk, kept until the verdict.
unsigned char obuf[DECODE_MAXBYTES];

// Reads the check string exactly as CHECK_FORMAT does. The conversions go
// into longs (64 bits here); a count that is negative or does not fit 32
// signed bits, or a checksum that does not fit 32 unsigned bits (a signed hex
// number such as "-1" among them), makes the string malformed.
bool readcheck(const char* chksm, int32_t& cn1, int32_t& cn2, uint32_t& ceor,
               uint32_t& csum, uint32_t& crot) {
  long n1 = 0, n2 = 0;
  unsigned long s3 = 0, s4 = 0, s5 = 0;
  if (std::sscanf(chksm, CHECK_FORMAT, &n1, &n2, &s3, &s4, &s5) != 5) return false;
  if (n1 < 0 || n1 > INT32_MAX || n2 < 0 || n2 > INT32_MAX) return false;
  if (s3 > UINT32_MAX || s4 > UINT32_MAX || s5 > UINT32_MAX) return false;
  cn1 = static_cast<int32_t>(n1);
  cn2 = static_cast<int32_t>(n2);
  ceor = static_cast<uint32_t>(s3);
  csum = static_cast<uint32_t>(s4);
  crot = static_cast<uint32_t>(s5);
  return true;
}

}  // namespace

void fatal(const char* msg) { (void)msg; }

void byteout(int16_t c, FILE* fp) {
  (void)fp;  // delivered by decodestr once the chunk is accepted
  const auto b = static_cast<unsigned char>(c);
  Ceor2 ^= b;
  Csum2 += uint32_t{b} + 1;
  Crot2 = ((Crot2 << 1) | (Crot2 >> 31)) + b;
  if (byte < DECODE_MAXBYTES) {  // always so for a text decodestr takes
    obuf[byte] = b;
    ++byte;
  }
}

void decode(unsigned char c, FILE* fp) {
  if (c == CHUNK_ZERO) {
    if (bcount2 != 0) {
      fatal(FATAL_SYNC);
      return;
    }
    for (int i = 0; i < 4; ++i) byteout(0, fp);
    return;
  }
  const unsigned d = static_cast<unsigned>(c) - static_cast<unsigned>(CHUNK_DIGIT0);
  if (d >= 85) {
    fatal(FATAL_ILLEGAL);
    return;
  }
  ublock2.word = bcount2 == 0 ? d : ublock2.word * 85u + d;
  if (++bcount2 == 5) {
    const uint32_t w = ublock2.word;
    byteout(static_cast<int16_t>(w >> 24), fp);
    byteout(static_cast<int16_t>((w >> 16) & 0xff), fp);
    byteout(static_cast<int16_t>((w >> 8) & 0xff), fp);
    byteout(static_cast<int16_t>(w & 0xff), fp);
    ublock2.word = 0;
    bcount2 = 0;
  }
}

int16_t decodestr(FILE* fp, const char* str, const char* chksm) {
  byte = 0;
  Ceor2 = Csum2 = Crot2 = 0;
  bcount2 = 0;

  int32_t cn1, cn2;
  uint32_t cceor, ccsum, ccrot;
  if (!readcheck(chksm, cn1, cn2, cceor, ccsum, ccrot)) return DECODE_REJECTED;

  for (int i = 0; str[i] != '\0'; ++i) {
    if (i == DECODE_MAXTEXT) return DECODE_REJECTED;
    decode(static_cast<unsigned char>(str[i]), fp);
  }

  if (cn1 != cn2 || cceor != Ceor2 || ccsum != Csum2 || ccrot != Crot2)
    return DECODE_REJECTED;

  // The data bytes: the first n, never more than were decoded.
  const int16_t n = cn1 < byte ? static_cast<int16_t>(cn1) : byte;
  if (n > 0) {
    if (std::fwrite(obuf, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n) ||
        std::fflush(fp) != 0) {
      fatal(FATAL_WRITE);
      return DECODE_WRITEERROR;
    }
  }
  return n;
}

}  // namespace lanferry
