// Names and numbers as people read them: names from outside (a file's, a
// sender's) escaped wherever they are printed, counts with their digits
// grouped, rates in decimal units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lanferry {

// ---- Names ----

// Writes name to out with every control character as \xNN: the bytes below
// 20h, 7Fh, and 80h to 9Fh unless they are part of a UTF-8 character other
// than a C1 control or a format character (Unicode category Cf: bidi
// overrides and isolates, zero widths, soft hyphen, U+FEFF, ...), whose bytes
// are all escaped. Where the user's codeset is not UTF-8, 80h to 9Fh are
// escaped inside UTF-8 characters too.
void putname(const char* name, FILE* out);
// Writes format to out (standard output unless given) with the name,
// escaped, in place of its one %s, and flushes out.
void putmessage(const char* format, const char* name, FILE* out = stdout);

// name as putname writes it, into out (cut to fit). Returns out.
const char* escapedname(const char* name, char* out, size_t size);

// ---- Numbers for people ----

// n with its digits in groups of three, split by blanks: "12 345 678".
// Returns out.
const char* groupdigits(int64_t n, char* out, size_t size);
// A rate in bytes a second in decimal units: "5.9 MB/s", "350 kB/s",
// "12 B/s". Returns out.
const char* ratetext(double bytespersecond, char* out, size_t size);

}  // namespace lanferry
