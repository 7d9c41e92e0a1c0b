// Several files and whole directories over one TCP connection between two
// builds of lanferry, once the dialogue has paired them (the receiving side
// offers it with KINCAPBUNDLE beside KINCAPTCP). The dialogue's announcement
// names the first file; the connection then carries the whole list.
//
// Every number is big-endian:
//
//   start     4  magic "LFfb" (4C 46 66 62)
//             1  version: 2
//             4  the files of the list, 4 its directories, 8 the bytes of
//                all its files (all bits set when unknown: a pipe in the
//                list); the end must count the same
//   entry     1  kind: 'D' a directory, 'F' a regular file
//             2  the path's length n, 1 to MAXPATH
//             n  the path: relative, its parts parted by '/', none empty, "."
//                or "..", no byte below 20h nor 7Fh; its parent (the path
//                without its last part) an earlier 'D' entry, or none
//             4  the mode bits (at most 01777: never set-user-ID or
//                set-group-ID)
//             8  the modification time, seconds since 1970 (signed)
//             4  its nanoseconds, below 10^9
//             8  'F' only: the size in bytes; all bits set when unknown (a
//                pipe given on the command line)
//   data      'F' only: frames of 4 bytes of length L (1 to 65536) and L
//             bytes of the file, then a length 0, then the 16-byte XXH3-128
//             digest of the file's bytes (high half first); a known size is
//             the frames' total exactly
//   end       1  'E'
//             4  the files, 4 the directories, 8 the bytes of all files
//            16  the XXH3-128 digest of every entry's bytes above (kind to
//                size, data left out) in their order
//   reply     from the receiving side, once it has put the files in place:
//             1  06h every file arrived, 15h not
//             4  k, the files it tells about, then k bytes, one for each
//                file of the list in its order: 06h in place, 15h not
//
// The receiving side that refuses the stream (a path or a list that breaks
// the rules above, a digest or a length that does not hold) sends its reply
// at once, for the files up to there, and stops reading: the sending side
// watches for it while it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "fastpath/stream.h"

namespace lanferry::fastpath {

inline constexpr unsigned char BUNDLEMAGIC[4] = {'L', 'F', 'f', 'b'};
inline constexpr unsigned char BUNDLEVERSION = 2;
inline constexpr unsigned char ENTRYDIR = 'D';
inline constexpr unsigned char ENTRYFILE = 'F';
inline constexpr unsigned char ENTRYEND = 'E';
inline constexpr size_t MAXPATH = 4095;
inline constexpr uint32_t MAXMODE = 01777;
inline constexpr size_t BUNDLESTART = 4 + 1 + 4 + 4 + 8;
// The most an entry's or the end's bytes take.
inline constexpr size_t MAXENTRY = 1 + 2 + MAXPATH + 4 + 8 + 4 + 8;
inline constexpr size_t ENDSIZE = 1 + 4 + 4 + 8 + 16;
inline constexpr uint64_t SIZENOTKNOWN = ~uint64_t{0};

struct entry {
  unsigned char kind = 0;
  std::string path;
  uint32_t mode = 0;
  int64_t mtime = 0;
  uint32_t mtimens = 0;
  int64_t size = UNKNOWNSIZE;  // files; UNKNOWNSIZE when not known
};

// The list as its start announces it.
struct listtotals {
  uint32_t files = 0, dirs = 0;
  int64_t bytes = UNKNOWNSIZE;  // UNKNOWNSIZE when not known
};

struct listend {
  uint32_t files = 0, dirs = 0;
  int64_t bytes = 0;
  unsigned char digest[16] = {};
};

// Why the receiving side refuses what the stream says (the reasons have no
// name in them; the caller adds the path, escaped).
inline constexpr char WHYPATHABSOLUTE[] = "the path is absolute";
inline constexpr char WHYPATHEMPTYPART[] = "the path has an empty part";
inline constexpr char WHYPATHDOTS[] = "the path has a part . or ..";
inline constexpr char WHYPATHCONTROLS[] = "the path holds control characters";
inline constexpr char WHYPATHREPEATED[] = "the path came before in the list";
inline constexpr char WHYPATHNOPARENT[] = "the path's directory is not a directory of the list";
inline constexpr char WHYLISTCOUNTS[] = "the list's end counts other files, directories or bytes than came";
inline constexpr char WHYSTARTCOUNTS[] = "the list's start counts other files, directories or bytes than came";
inline constexpr char WHYSTARTLAYOUT[] = "the list's start is not one this build reads";
inline constexpr char WHYLISTDIGEST[] = "the digest of the list is not the sending side's";
inline constexpr char WHYENTRYLAYOUT[] = "an entry does not follow the stream's layout";
inline constexpr char WHYFILEDIGEST[] = "the XXH3-128 digest of the file is not the sending side's";
inline constexpr char WHYFILELENGTH[] = "the file's data is longer or shorter than its size";

// ---- the entries as bytes ----

// Writes the start (BUNDLESTART bytes) at out.
void putstart(unsigned char* out, const listtotals& totals);
// Reads the start from the n bytes at p: BUNDLESTART, 0 when the n bytes
// are not all of it yet, -1 when it is not a start this build reads.
long parsestart(const unsigned char* p, size_t n, listtotals& totals);

// Writes e (or the end) at out, which has room for MAXENTRY (ENDSIZE)
// bytes; returns their count.
size_t putentry(unsigned char* out, const entry& e);
size_t putend(unsigned char* out, const listend& end);
// Reads an entry or the end from the n bytes at p: the bytes it took, 0
// when the n bytes are not all of it yet, -1 when it breaks the layout.
// isend says which came.
long parseentry(const unsigned char* p, size_t n, entry& e, listend& end, bool& isend);

// ---- the list's rules ----

// Why the receiving side would not create path, or null.
const char* pathrefusal(const std::string& path);
// The list so far, as the receiving side checks it.
struct listcheck {
  listtotals start;  // what the start said
  std::unordered_map<std::string, unsigned char> seen;
  uint32_t files = 0, dirs = 0;
  int64_t bytes = 0;
  XXH3_state_t digest;
  listcheck();
};
// Takes the entry whose bytes (wire, n) came: why it is refused (more files
// or directories than the start said included), or null.
const char* listadd(listcheck& list, const entry& e, const unsigned char* wire, size_t n);
// The data of the last file took bytes.
void listbytes(listcheck& list, int64_t bytes);
// The end came: why it does not match the list or the start, or null.
const char* listfinish(listcheck& list, const listend& end);

// ---- the sending side ----

struct bundleitem {
  entry e;
  const char* source = "";  // where a file is read here
};
// What the sending side tells its caller besides the hooks: the file at
// index begins (null: nothing).
using fileturn = void (*)(size_t index);
// Sends the start (the totals of items), every item (a file opened and read as it is reached),
// and the end; then waits for the reply: the verdicts of the files
// (ACCEPTED or REFUSED, as many as the receiving side told; the rest unknown)
// into arrived, which has room for one for each file of items. exact: the reply said all arrived;
// refused: it said not (early or at the end); readerror (error, the file in
// *failed): a file could not be read, or a file of known size ended short
// or grew; broken, aborted, malformed as in stream.h.
result sendbundle(int sock, const bundleitem* items, size_t n, const hooks& h, fileturn turn,
                  unsigned char* arrived, size_t& told, size_t* failed);

// ---- the receiving side ----

// Where the receiving side puts what comes; each returns null, or why the
// entry cannot be made (the run then stops, and the reply goes out).
struct bundlesink {
  const char* (*directory)(const entry& e);
  // The file's bytes go to the descriptor it gives (-1 with why set).
  int (*file)(const entry& e, const char** why);
  // The file's data ended: ok when its length and digest held (the sink
  // keeps it to put in place), else the sink drops it.
  void (*filedone)(bool ok);
  // The start came, with the list's totals (null: not told).
  void (*begin)(const listtotals& totals) = nullptr;
};
// Reads the start (its magic looked at already by lookbundle; a version or
// totals it cannot read refused), the entries and their
// data into the sink, and the end. exact: the whole list came and checked;
// refused (why set: a reason above, or the sink's): the stream or the sink
// refused it; shortstream, aborted, writeerror (error) as in stream.h.
// files: the files the sink took so far (those whose data checked are the
// sink's to put in place).
result recvbundle(int sock, const bundlesink& sink, const hooks& h, const char** why,
                  std::string* where);
// Sends the reply (every file of the list told, in order) and shuts down the
// sending direction; then reads and drops what still comes for a moment, so
// that the sending side reads the reply before the connection closes.
result sendbundlereply(int sock, bool all, const unsigned char* arrived, size_t n, const hooks& h);

// What the first bytes of a confirmed connection are: 1 the bundle's start,
// 0 the single file's header (stream.h), -1 neither or the connection ended
// (the bytes stay to be read). Waits until deadlinens at most.
int lookbundle(int sock, long long deadlinens, const hooks& h);

}  // namespace lanferry::fastpath
