// The chunk encoder: the next chunk of a file as chunk text and check string.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lanferry {

union block {
  uint32_t word;
  unsigned char uchar[4];
};

// Encoder state (one encoder in the program).
extern uint32_t Ceor, Csum, Crot;
extern block ublock;
extern int16_t bcount;

// encodestr result when end of file was met during the call.
inline constexpr int16_t ENCODE_EOF = -1;
// encodestr result when reading the file failed for another reason than end
// of file; the strings are then not a chunk and must not be sent.
inline constexpr int16_t ENCODE_READERROR = -2;

int16_t encodestr(FILE* fp, char* str, char* chksm, int16_t length);
void encode(unsigned char c, char* str);
void wordout(char* str);

}  // namespace lanferry
