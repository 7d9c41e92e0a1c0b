// The chunk encoder.
#include "codec/btoa.h"

#include <cerrno>
#include <cstring>

namespace lanferry {

uint32_t Ceor, Csum, Crot;
block ublock;
int16_t bcount;
int readerrno = 0;

namespace {

// The encoder's state while a chunk is built. encodestr keeps it in locals
// (registers) and stores it to the module state once at the end; encode and
// wordout load and store the module state around each step.
struct Enc {
  uint32_t eor, sum, rot, word;
  int16_t count;
};

inline Enc load() { return {Ceor, Csum, Crot, ublock.word, bcount}; }
inline void store(const Enc& e) {
  Ceor = e.eor;
  Csum = e.sum;
  Crot = e.rot;
  ublock.word = e.word;
  bcount = e.count;
}

// Adds c to the checksums and to the group; true when the group is complete.
// The byte goes into slot `count` of the word (slot 3 the most significant
// byte) by shifting, so the value is right on any byte order.
inline bool addbyte(Enc& e, unsigned char c) {
  e.eor ^= c;
  e.sum += uint32_t{c} + 1;
  e.rot = ((e.rot << 1) | (e.rot >> 31)) + c;
  const unsigned shift = 8u * static_cast<unsigned>(e.count);
  e.word = (e.word & ~(0xffu << shift)) | (uint32_t{c} << shift);
  if (--e.count < 0) {
    e.count = 3;
    return true;
  }
  return false;
}

// Writes the group at p (no NUL), clears it, returns the new end.
inline char* putgroup(Enc& e, char* p) {
  uint32_t w = e.word;
  e.word = 0;
  if (w == 0) {
    *p = CHUNK_ZERO;
    return p + 1;
  }
  for (int i = 4; i >= 0; --i) {  // least significant digit first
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
  Enc e = load();
  *putgroup(e, str + std::strlen(str)) = '\0';
  store(e);
}

void encode(unsigned char c, char* str) {
  Enc e = load();
  const bool complete = addbyte(e, c);
  store(e);
  if (complete) wordout(str);
}

int16_t encodestr(FILE* fp, char* str, char* chksm, int16_t length) {
  if (length < 1) length = 1;
  if (length > ENCODE_MAXLENGTH) length = ENCODE_MAXLENGTH;

  Enc e{0, 0, 0, ublock.word, 3};
  int32_t n = 0;
  int16_t result = length;
  char* p = str;  // end of the chunk text so far (kept, not searched for)

  for (;;) {
    const int c = getc_unlocked(fp);  // one thread; the stream is ours
    if (c == EOF) {
      if (ferror(fp) || !feof(fp)) {
        // A failed read is not data and not the end of the file.
        readerrno = errno;
        str[0] = '\0';
        chksm[0] = '\0';
        store(e);
        return ENCODE_READERROR;
      }
      result = ENCODE_EOF;
      break;
    }
    if (addbyte(e, static_cast<unsigned char>(c))) p = putgroup(e, p);
    if (++n == length) break;
  }

  while (e.count != 3) {  // pad bytes complete the last group
    if (addbyte(e, 0)) p = putgroup(e, p);
  }
  store(e);
  *p++ = CHUNK_END;
  *p = '\0';

  char* q = putdec(chksm, static_cast<uint32_t>(n));
  *q++ = CHECK_SEP;
  q = puthex(q, static_cast<uint32_t>(n));
  *q++ = CHECK_SEP;
  q = puthex(q, e.eor);
  *q++ = CHECK_SEP;
  q = puthex(q, e.sum);
  *q++ = CHECK_SEP;
  q = puthex(q, e.rot);
  *q = '\0';
  return result;
}

}  // namespace lanferry
