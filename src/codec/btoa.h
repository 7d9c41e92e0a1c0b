// The chunk encoder: the next chunk of a file as chunk text and check string.
//
// Chunk text: the chunk's bytes in groups of four (the last group completed
// with zero pad bytes), each group as "z" when it is zero or else as five
// base-85 digits "!".."u", most significant first; then one "x".
// Check string: n in decimal, n in hex, then Ceor, Csum and Crot in hex,
// joined by "{" ("720{2d0{0{2d0{0" for 720 zero bytes).
#pragma once

#include <cstdint>
#include <cstdio>

namespace lanferry {

union block {
  uint32_t word;
  unsigned char uchar[4];
};

// Characters of the chunk text and the check string, shared by the encoder,
// the decoder and their tests.
inline constexpr char CHUNK_ZERO = 'z';      // a group of four zero bytes
inline constexpr char CHUNK_END = 'x';       // ends every chunk text
inline constexpr char CHUNK_DIGIT0 = '!';    // base-85 digit 0; 84 is 'u'
inline constexpr char CHECK_SEP = '{';       // between check string fields

// The longest chunk the encoder makes: its chunk text (996 characters)
// still fits a 1000-character buffer.
inline constexpr int16_t ENCODE_MAXLENGTH = 796;

// Encoder state (one encoder in the program).
extern uint32_t Ceor, Csum, Crot;
extern block ublock;
extern int16_t bcount;

// encodestr result when end of file was met during the call.
inline constexpr int16_t ENCODE_EOF = -1;
// encodestr result when reading the file failed for another reason than end
// of file; the strings are then not a chunk and must not be sent (both are
// left empty).
inline constexpr int16_t ENCODE_READERROR = -2;

// Reads up to `length` bytes of fp (1 to ENCODE_MAXLENGTH; other values are
// taken as the nearest of these) into str (5 * ceil(length / 4) + 2 chars)
// and chksm (26 chars). Returns length when the chunk was filled,
// ENCODE_EOF when the file ended during the call (the strings still hold the
// last chunk, possibly the empty one "x" / "0{0{0{0{0"), or ENCODE_READERROR.
int16_t encodestr(FILE* fp, char* str, char* chksm, int16_t length);
// The system's reason (errno) for the last ENCODE_READERROR; 0 before one.
extern int readerrno;
// Adds one byte to the checksums and the group; a complete group is appended
// to str by wordout.
void encode(unsigned char c, char* str);
// Appends the group in ublock to str and leaves ublock.word at 0.
void wordout(char* str);

}  // namespace lanferry
