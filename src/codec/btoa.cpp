// The chunk encoder.
#include "codec/btoa.h"

#include <cstring>

namespace lanferry {

uint32_t Ceor, Csum, Crot;
block ublock;
int16_t bcount;

namespace {

// The group's bytes are kept in ublock.word by shifting, slot 3 being the
// most significant byte, so the value is right on any byte order.
inline void putslot(int16_t slot, unsigned char c) {
  const unsigned shift = 8u * static_cast<unsigned>(slot);
  ublock.word = (ublock.word & ~(0xffu << shift)) | (uint32_t{c} << shift);
}

// Adds c to the checksums and the group; true when the group is complete.
inline bool addbyte(unsigned char c) {
  Ceor ^= c;
  Csum += uint32_t{c} + 1;
  Crot = ((Crot << 1) | (Crot >> 31)) + c;
  putslot(bcount, c);
  if (--bcount < 0) {
    bcount = 3;
    return true;
  }
  return false;
}

// Writes the group in ublock at p (no NUL), clears it, returns the new end.
inline char* putgroup(char* p) {
  uint32_t w = ublock.word;
  ublock.word = 0;
  if (w == 0) {
    *p = CHUNK_ZERO;
    return p + 1;
  }
  for (int i = 4; i >= 0; --i) {
    p[i] = static_cast<char>(CHUNK_DIGIT0 + w % 85);
    w /= 85;
  }
  return p + 5;
}

char* puthex(char* p, uint32_t v) {
  char tmp[8];
  int k = 0;
  do {
    tmp[k++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  while (k > 0) *p++ = tmp[--k];
  return p;
}

char* putdec(char* p, uint32_t v) {
  char tmp[10];
  int k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (k > 0) *p++ = tmp[--k];
  return p;
}

}  // namespace

void wordout(char* str) {
  char* end = putgroup(str + std::strlen(str));
  *end = '\0';
}

void encode(unsigned char c, char* str) {
  if (addbyte(c)) wordout(str);
}

int16_t encodestr(FILE* fp, char* str, char* chksm, int16_t length) {
  if (length < 1) length = 1;
  if (length > ENCODE_MAXLENGTH) length = ENCODE_MAXLENGTH;

  Ceor = Csum = Crot = 0;
  bcount = 3;
  int32_t n = 0;
  int16_t result = length;
  char* p = str;  // end of the chunk text so far (kept, not searched for)

  for (;;) {
    const int c = getc(fp);
    if (c == EOF) {
      if (ferror(fp) || !feof(fp)) {
        // A failed read is not data and not the end of the file.
        str[0] = '\0';
        chksm[0] = '\0';
        return ENCODE_READERROR;
      }
      result = ENCODE_EOF;
      break;
    }
    if (addbyte(static_cast<unsigned char>(c))) p = putgroup(p);
    if (++n == length) break;
  }

  while (bcount != 3) {  // pad bytes complete the last group
    if (addbyte(0)) p = putgroup(p);
  }
  *p++ = CHUNK_END;
  *p = '\0';

  char* q = putdec(chksm, static_cast<uint32_t>(n));
  *q++ = CHECK_SEP;
  q = puthex(q, static_cast<uint32_t>(n));
  *q++ = CHECK_SEP;
  q = puthex(q, Ceor);
  *q++ = CHECK_SEP;
  q = puthex(q, Csum);
  *q++ = CHECK_SEP;
  q = puthex(q, Crot);
  *q = '\0';
  return result;
}

}  // namespace lanferry
