// The chunk decoder: verifies a chunk and appends its bytes to the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/btoa.h"

namespace lanferry {

// Decoder state (one decoder in the program).
extern uint32_t Ceor2, Csum2, Crot2;
extern block ublock2;
extern int16_t bcount2;
extern int16_t byte;

// decodestr results other than an accepted count (0 to 720, 0 being the
// empty last chunk).
inline constexpr int16_t DECODE_REJECTED = -1;    // file untouched
inline constexpr int16_t DECODE_WRITEERROR = -2;  // verified, but not on disk

int16_t decodestr(FILE* fp, const char* str, const char* chksm);
void decode(unsigned char c, FILE* fp);
void byteout(int16_t c, FILE* fp);
void fatal(const char* msg);

}  // namespace lanferry
