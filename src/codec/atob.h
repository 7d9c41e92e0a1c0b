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

// The check string's conversions: count, count again, Ceor, Csum, Crot (read by
// readcheck, codec/scan.h, as the C library reads this format).
inline constexpr char CHECK_FORMAT[] = "%li{%lx{%lx{%lx{%lx";

// The longest chunk text decodestr takes (anything a 1000-character buffer
// holds, more than a message can carry); a longer one is rejected. Each
// character yields at most four bytes, so DECODE_MAXBYTES bounds a chunk.
inline constexpr int16_t DECODE_MAXTEXT = 999;
inline constexpr int16_t DECODE_MAXBYTES = 4 * DECODE_MAXTEXT;

// What the decoder reports to fatal.
inline constexpr char FATAL_SYNC[] = "bcount2 synchronization error";
inline constexpr char FATAL_ILLEGAL[] = "illegal character in input stream";
inline constexpr char FATAL_WRITE[] = "write error on file ";

// Decodes and verifies one chunk. Only an accepted chunk reaches fp: its
// first n decoded bytes (n from the check string; fewer if fewer were
// decoded), in one write that is flushed before the result is given.
// Returns the number of bytes added (0 for the empty chunk "x" /
// "0{0{0{0{0"), DECODE_REJECTED, or DECODE_WRITEERROR.
int16_t decodestr(FILE* fp, const char* str, const char* chksm);
// Decodes and verifies one chunk as decodestr does, and writes nothing:
// the number of bytes decodestr would add, or DECODE_REJECTED.
int16_t checkstr(const char* str, const char* chksm);
// The system's reason (errno) for the last DECODE_WRITEERROR; 0 before one.
extern int writeerrno;
// Takes one character of the chunk text.
void decode(unsigned char c, FILE* fp);
// Takes one decoded byte: checksums, `byte`, and the chunk's byte buffer
// (written by decodestr after the verdict).
void byteout(int16_t c, FILE* fp);
// Where the decoder reports irregularities; it does nothing.
void fatal(const char* msg);

}  // namespace lanferry
