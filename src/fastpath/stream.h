// The fast path's stream: the file's bytes over one connected TCP socket
// between two builds of lanferry, once the dialogue has paired them.
//
// The sending side sends a header, the file in frames, an empty frame and a
// trailer, then waits for the receiving side's one-byte verdict, which comes
// once the receiving side has checked the file and put it in place (or not).
// Every number is big-endian:
//
//   header    4  magic "LFfp" (4C 46 66 70)
//             1  version: 1
//             1  flags: 01h the size is unknown (a pipe); the other bits are 0
//             8  the size in bytes; 0 when unknown
//             1  the name's length n, 1 to 249 (what the announcement holds)
//             n  the name as announced, without its NUL
//   frame     4  length L, 1 to 65536, then L bytes of the file; as many
//                frames as the file needs, none for an empty file
//   end       4  length 0
//   trailer   8  the total of the frames' bytes
//            16  the XXH3-128 digest of those bytes (XXH128_canonical_t:
//                high half first, each half big-endian)
//   end of the stream: the sending side shuts down its direction
//   verdict   1  from the receiving side: 06h accepted, 15h refused
//
// A known size is a promise: the sending side sends exactly that many bytes
// (a file that grew meanwhile is sent as far as it was announced), and the
// receiving side takes neither more nor fewer. Any other version or flag is
// malformed: a later layout gets a version of its own.
//
// XXH3-128, not SHA-256: the digest guards against a stream that is damaged
// or cut on its way (a proxy, a bug, a file changed underneath), not against
// a forger, who could rewrite the trailer as easily as the bytes; for that
// no unkeyed digest helps. XXH3 runs at tens of GB/s and so never limits a
// LAN, where SHA-256 at 1-2 GB/s would on a fast one.
//
// The socket is connected; every send and receive is non-blocking
// (MSG_DONTWAIT, whatever the socket's own flags say), and every wait blocks
// in poll() on the socket together with the caller's wake-up descriptors. No
// call allocates: the buffers are static, one for each side, so one process
// may run one sending and one receiving side at a time (the tests run both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lanferry::fastpath {

inline constexpr unsigned char MAGIC[4] = {'L', 'F', 'f', 'p'};
inline constexpr unsigned char VERSION = 1;
inline constexpr unsigned char SIZEUNKNOWN = 0x01;  // the header's flag
inline constexpr size_t HEADERFIXED = 15;           // the header without its name
inline constexpr size_t MAXNAME = 249;
inline constexpr size_t MAXFRAME = 65536;
inline constexpr size_t TRAILERLEN = 24;
inline constexpr unsigned char ACCEPTED = 0x06;
inline constexpr unsigned char REFUSED = 0x15;
// The size of a file whose size is not known before its end (a pipe).
inline constexpr int64_t UNKNOWNSIZE = -1;
// The shortest time between two progress calls.
inline constexpr long long PROGRESSNS = 50'000'000;

// What the caller lends every wait. Each may be null (wakefds is used only
// together with onwake).
struct hooks {
  // Writes at most max descriptors to also wake on (the console's key input
  // and signal wake-up) and returns how many. Asked anew before each wait.
  int (*wakefds)(int* fds, int max);
  // Called when one of those is readable (or hung up); it reads what woke
  // it (or the same descriptor wakes the next wait at once). False ends the
  // stream: outcome aborted.
  bool (*onwake)();
  // The file's bytes sent (handed to the socket) or received (written) so
  // far; at most every PROGRESSNS, and never again after the call returns.
  void (*progress)(int64_t bytes);
  // When more than 0 (and onwake is given): no wait blocks longer than this
  // without calling onwake, whether a wake-up descriptor became readable or
  // not (the console decides some things only after a while: a lone Esc).
  long long lookns = 0;
};

enum class outcome {
  exact,        // sending: the verdict was "accepted"; receiving: the whole
                // file arrived and was written, size and digest right; a
                // header or verdict step: done
  refused,      // sending: the verdict was "refused" (it may come early);
                // setting up: no listener, or the connection not confirmed
  shortstream,  // receiving: the connection ended (error 0) or failed
                // (error set) before the trailer, or the trailer's total is
                // below the size announced; sending: the input file ended
                // before the size announced (the stream was ended properly
                // all the same, and the receiving side refuses it)
  wrongdigest,  // receiving: the digest of the bytes is not the trailer's
  malformed,    // what came does not follow the layout above
  writeerror,   // receiving: the output file could not be written (error)
  readerror,    // sending: the input file could not be read (error)
  broken,       // sending, or the verdict: the connection failed (error) or
                // ended (error 0) before the step was done
  aborted,      // onwake returned false
  timedout,     // setting up the connection: no answer in the time given
};

struct result {
  outcome what = outcome::exact;
  int error = 0;      // the errno of writeerror, readerror, broken, shortstream
  int64_t bytes = 0;  // the file's bytes sent or received
};

struct header {
  char name[MAXNAME + 1] = "";  // NUL-terminated
  int64_t size = UNKNOWNSIZE;
};

// ---- the sending side ----

// Sends the header. name: 1 to MAXNAME bytes without a NUL inside; size in
// bytes or UNKNOWNSIZE. A name or size out of range: malformed, nothing sent.
// Once it returns exact the stream is committed: the receiving side reads
// the rest as the file.
result sendheader(int sock, const char* name, int64_t size, const hooks& h);
// Reads infd to its end (or to size bytes when size is known), sends the
// frames, the empty frame and the trailer, then ends its direction of the
// stream. A FIFO, pipe or terminal is read
// only once poll() finds it readable, so that its wait wakes on the caller's
// descriptors too. A verdict that comes while sending ends it (refused).
// lead: leadlen bytes (at most MAXFRAME) that the caller read of the file
// before, sent first; size counts them.
result sendbody(int sock, int infd, int64_t size, const hooks& h, const unsigned char* lead = nullptr,
                size_t leadlen = 0);
// Waits for the verdict: exact (accepted), refused, broken, malformed.
result waitverdict(int sock, const hooks& h);
// All three; stops at the first that is not exact. After a short input it
// still waits for the verdict and then returns shortstream.
result sendstream(int sock, const char* name, int64_t size, int infd, const hooks& h,
                  const unsigned char* lead = nullptr, size_t leadlen = 0);

// ---- the receiving side ----

// Reads and checks the header (exactly its bytes, nothing of the file).
result recvheader(int sock, header& got, const hooks& h);
// Reads the frames and the trailer, writing the file's bytes to out as they
// come (flushed at the end, and every few megabytes, when the disk's writes
// of what came so far are started so that they go on while the rest comes),
// and checks the size and the digest. The file is taken only when the
// stream ends right after the trailer: any byte after it, in the same read
// or however much later, is malformed. The caller closes or
// removes out as the outcome says, then calls sendverdict.
result recvbody(int sock, const header& got, FILE* out, const hooks& h);
// Sends the verdict and shuts down the sending direction: exact, broken or
// aborted.
result sendverdict(int sock, bool accepted, const hooks& h);

}  // namespace lanferry::fastpath
