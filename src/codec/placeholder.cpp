// Placeholder until the codec lands; delete then.
#include "codec/atob.h"
namespace lanferry {
uint32_t Ceor, Csum, Crot, Ceor2, Csum2, Crot2;
block ublock, ublock2;
int16_t bcount, bcount2, byte;
// Reads nothing: it gives the empty chunk text "x" with an empty check string, and -1 equals
// ENCODE_EOF, so a loop until end of file ends after one call.
int16_t encodestr(FILE*, char* str, char* chksm, int16_t) { str[0] = 'x'; str[1] = 0; chksm[0] = 0; return -1; }
void encode(unsigned char, char*) {}
void wordout(char*) {}
int16_t decodestr(FILE*, const char*, const char*) { return DECODE_REJECTED; }
void decode(unsigned char, FILE*) {}
void byteout(int16_t, FILE*) {}
void fatal(const char*) {}
}  // namespace lanferry
