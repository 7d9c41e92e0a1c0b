// The fast path's stream; the layout is in stream.h.
#include "fastpath/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// xxHash compiled in from its header (its own header-only mode): the state
// can then live in a static, and the hash is inlined into the loops.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstring>

#include "fastpath/waiting.h"
#include "platform/clock/clock.h"

namespace lanferry::fastpath {
namespace {

constexpr size_t SLOTS = 4;                 // frames read and sent at a time
constexpr size_t SLOT = 4 + MAXFRAME;       // a frame's length and its bytes
constexpr size_t INBUFFER = 256 * 1024;     // the receiving side's reads
constexpr size_t ENDLEN = 4 + TRAILERLEN;   // the empty frame and the trailer
// The receiving side starts the disk's writes of what it has written so far
// each time this much more has come (see recvbody).
constexpr int64_t WRITEBACK = 4 << 20;

// The sending side's frames, laid out as they go on the wire: each slot is
// a length and room for a whole frame, so that one readv fills the frames
// and one send takes them all (only the last may be short).
unsigned char outframes[SLOTS * SLOT];
unsigned char inbuffer[INBUFFER];
XXH3_state_t sendstate;
XXH3_state_t recvstate;

result done(outcome what, int error, int64_t bytes) { return result{what, error, bytes}; }

void put32(unsigned char* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
void put64(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
uint32_t get32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t get64(const unsigned char* p) {
  return uint64_t{get32(p)} << 32 | get32(p + 4);
}

// One call's progress: the bytes so far and when the caller last heard.
struct ticker {
  const hooks& h;
  int64_t bytes = 0;
  int64_t told = 0;
  long long last = monotonicns();

  explicit ticker(const hooks& given) : h(given) {}
  void add(int64_t n) {
    bytes += n;
    tell(monotonicns());
  }
  void tell(long long now) {
    if (!h.progress || bytes == told || now - last < PROGRESSNS) return;
    h.progress(bytes);
    told = bytes;
    last = now;
  }
  // When news is due, on the monotonic clock: -1 when none is.
  long long deadline() const { return !h.progress || bytes == told ? -1 : last + PROGRESSNS; }
};

// Blocks until sock has one of events (or an error, or a hang-up), or other
// (when not -1) is readable, telling the progress when it is due.
woke waitfor(int sock, short events, int other, ticker& t) {
  pollfd own[2] = {{sock, events, 0}, {other, POLLIN, 0}};
  for (;;) {
    woke w = waitany(own, 2, t.deadline(), t.h);
    t.tell(monotonicns());
    if (w != woke::timedout) return w;
  }
}

// Takes a verdict that came while sending: refused (or what else it means),
// or exact when there was nothing after all.
result earlyverdict(int sock, int64_t bytes) {
  unsigned char v;
  ssize_t r = recv(sock, &v, 1, MSG_DONTWAIT);
  if (r == 1) return done(v == REFUSED ? outcome::refused : outcome::malformed, 0, bytes);
  if (r == 0) return done(outcome::broken, 0, bytes);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return done(outcome::exact, 0, bytes);
  return done(outcome::broken, errno, bytes);
}

// Sends all n bytes; the sending side also watches for an early verdict.
result sendall(int sock, const unsigned char* p, size_t n, ticker& t, bool sending = true) {
  while (n > 0) {
    ssize_t r = send(sock, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // A receiving side that refuses and closes while the file still
      // comes resets the connection: its refusal, when it arrived first,
      // says more than the reset.
      int error = errno;
      if (sending) {
        result early = earlyverdict(sock, t.bytes);
        if (early.what == outcome::refused || early.what == outcome::malformed) return early;
      }
      return done(outcome::broken, error, t.bytes);
    }
    switch (waitfor(sock, sending ? POLLOUT | POLLIN : POLLOUT, -1, t)) {
      case woke::aborted: return done(outcome::aborted, 0, t.bytes);
      case woke::failed: return done(outcome::broken, errno, t.bytes);
      case woke::ready:
      case woke::timedout: break;  // (waitfor has no deadline)
    }
    pollfd in{sock, POLLIN, 0};
    if (sending && poll(&in, 1, 0) == 1) {
      result early = earlyverdict(sock, t.bytes);
      if (early.what != outcome::exact) return early;
    }
  }
  return done(outcome::exact, 0, t.bytes);
}

// Receives exactly n bytes (the header's): shortstream when the stream ends.
result recvall(int sock, unsigned char* p, size_t n, ticker& t) {
  while (n > 0) {
    ssize_t r = recv(sock, p, n, MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return done(outcome::shortstream, 0, 0);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return done(outcome::shortstream, errno, 0);
    switch (waitfor(sock, POLLIN, -1, t)) {
      case woke::aborted: return done(outcome::aborted, 0, 0);
      case woke::failed: return done(outcome::shortstream, errno, 0);
      case woke::ready:
      case woke::timedout: break;  // (waitfor has no deadline)
    }
  }
  return done(outcome::exact, 0, 0);
}

bool waitsforwriter(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
}

}  // namespace

result sendheader(int sock, const char* name, int64_t size, const hooks& h) {
  size_t len = name ? strnlen(name, MAXNAME + 1) : 0;
  if (len == 0 || len > MAXNAME || (size < 0 && size != UNKNOWNSIZE))
    return done(outcome::malformed, 0, 0);
  unsigned char head[HEADERFIXED + MAXNAME];
  std::memcpy(head, MAGIC, 4);
  head[4] = VERSION;
  head[5] = size == UNKNOWNSIZE ? SIZEUNKNOWN : 0;
  put64(head + 6, size == UNKNOWNSIZE ? 0 : static_cast<uint64_t>(size));
  head[14] = static_cast<unsigned char>(len);
  std::memcpy(head + HEADERFIXED, name, len);
  ticker t(h);
  return sendall(sock, head, HEADERFIXED + len, t);
}

result sendbody(int sock, int infd, int64_t size, const hooks& h, const unsigned char* lead,
                size_t leadlen) {
  ticker t(h);
  XXH3_128bits_reset(&sendstate);
  bool pipe = waitsforwriter(infd);
  bool shortinput = false;
  if (leadlen > MAXFRAME || !lead) leadlen = 0;
  if (size != UNKNOWNSIZE && static_cast<uint64_t>(size) < leadlen) leadlen = static_cast<size_t>(size);
  if (leadlen > 0) {
    put32(outframes, static_cast<uint32_t>(leadlen));
    std::memcpy(outframes + 4, lead, leadlen);
    XXH3_128bits_update(&sendstate, outframes + 4, leadlen);
    result sent = sendall(sock, outframes, 4 + leadlen, t);
    if (sent.what != outcome::exact) return sent;
    t.add(static_cast<int64_t>(leadlen));
  }
  for (;;) {
    size_t want = SLOTS * MAXFRAME;
    if (size != UNKNOWNSIZE && static_cast<uint64_t>(size - t.bytes) < want)
      want = static_cast<size_t>(size - t.bytes);
    if (want == 0) break;
    if (pipe) {
      switch (waitfor(sock, POLLIN, infd, t)) {
        case woke::aborted: return done(outcome::aborted, 0, t.bytes);
        case woke::failed: return done(outcome::broken, errno, t.bytes);
        case woke::ready:
        case woke::timedout: break;  // (waitfor has no deadline)
      }
      // Anything on the socket (a verdict, an error or a hang-up) is read
      // now: an error alone would wake every wait at once.
      pollfd in{sock, POLLIN, 0};
      if (poll(&in, 1, 0) == 1) {
        result early = earlyverdict(sock, t.bytes);
        if (early.what != outcome::exact) return early;
      }
      pollfd file{infd, POLLIN, 0};
      if (poll(&file, 1, 0) != 1) continue;
    }
    iovec iov[SLOTS];
    int count = 0;
    for (size_t at = 0; at < want; at += MAXFRAME, ++count) {
      iov[count].iov_base = outframes + count * SLOT + 4;
      iov[count].iov_len = want - at < MAXFRAME ? want - at : MAXFRAME;
    }
    ssize_t r = readv(infd, iov, count);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && pipe) continue;
    if (r < 0) return done(outcome::readerror, errno, t.bytes);
    if (r == 0) {
      shortinput = size != UNKNOWNSIZE;
      break;
    }
    // Only the last frame filled may be short, so the frames lie end to end.
    size_t got = static_cast<size_t>(r);
    size_t wire = 0;
    for (size_t i = 0; got > 0; ++i) {
      size_t len = got < MAXFRAME ? got : MAXFRAME;
      unsigned char* slot = outframes + i * SLOT;
      put32(slot, static_cast<uint32_t>(len));
      XXH3_128bits_update(&sendstate, slot + 4, len);
      wire = i * SLOT + 4 + len;
      got -= len;
    }
    result sent = sendall(sock, outframes, wire, t);
    if (sent.what != outcome::exact) return sent;
    t.add(r);
  }
  unsigned char end[ENDLEN];
  put32(end, 0);
  put64(end + 4, static_cast<uint64_t>(t.bytes));
  XXH128_canonical_t digest;
  XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(&sendstate));
  std::memcpy(end + 12, digest.digest, 16);
  result sent = sendall(sock, end, ENDLEN, t);
  // Nothing follows the trailer: the stream's end says so, and the receiving
  // side takes the file only with it (the verdict still comes back).
  if (sent.what == outcome::exact) shutdown(sock, SHUT_WR);
  if (sent.what == outcome::exact && shortinput) sent.what = outcome::shortstream;
  return sent;
}

result waitverdict(int sock, const hooks& h) {
  ticker t(h);
  for (;;) {
    unsigned char v;
    ssize_t r = recv(sock, &v, 1, MSG_DONTWAIT);
    if (r == 1)
      return done(v == ACCEPTED ? outcome::exact : v == REFUSED ? outcome::refused
                                                               : outcome::malformed, 0, 0);
    if (r == 0) return done(outcome::broken, 0, 0);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return done(outcome::broken, errno, 0);
    switch (waitfor(sock, POLLIN, -1, t)) {
      case woke::aborted: return done(outcome::aborted, 0, 0);
      case woke::failed: return done(outcome::broken, errno, 0);
      case woke::ready:
      case woke::timedout: break;  // (waitfor has no deadline)
    }
  }
}

result sendstream(int sock, const char* name, int64_t size, int infd, const hooks& h,
                  const unsigned char* lead, size_t leadlen) {
  result r = sendheader(sock, name, size, h);
  if (r.what != outcome::exact) return r;
  r = sendbody(sock, infd, size, h, lead, leadlen);
  if (r.what != outcome::exact && r.what != outcome::shortstream) return r;
  result verdict = waitverdict(sock, h);
  verdict.bytes = r.bytes;
  if (r.what == outcome::shortstream && verdict.what != outcome::aborted) return r;
  return verdict;
}

result recvheader(int sock, header& got, const hooks& h) {
  ticker t(h);
  unsigned char head[HEADERFIXED + MAXNAME];
  result r = recvall(sock, head, HEADERFIXED, t);
  if (r.what != outcome::exact) return r;
  uint64_t size = get64(head + 6);
  size_t len = head[14];
  bool unknown = head[5] == SIZEUNKNOWN;
  if (std::memcmp(head, MAGIC, 4) != 0 || head[4] != VERSION ||
      (head[5] != 0 && !unknown) || (unknown && size != 0) || size > INT64_MAX || len == 0 ||
      len > MAXNAME)
    return done(outcome::malformed, 0, 0);
  r = recvall(sock, head + HEADERFIXED, len, t);
  if (r.what != outcome::exact) return r;
  if (std::memchr(head + HEADERFIXED, 0, len)) return done(outcome::malformed, 0, 0);
  std::memcpy(got.name, head + HEADERFIXED, len);
  got.name[len] = '\0';
  got.size = unknown ? UNKNOWNSIZE : static_cast<int64_t>(size);
  return done(outcome::exact, 0, 0);
}

namespace {

// Writes the pieces of iov (count of them) whole to fd, one writev for all
// of them unless the kernel takes less: 0, or the errno of the failure.
int writeall(int fd, iovec* iov, int count) {
  while (count > 0) {
    ssize_t w = writev(fd, iov, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    size_t done = static_cast<size_t>(w);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return 0;
}

}  // namespace

result recvbody(int sock, const header& got, FILE* out, const hooks& h) {
  ticker t(h);
  XXH3_128bits_reset(&recvstate);
  // After the trailer only the stream's end may come: a byte then, however
  // late, is malformed, and the file is not taken.
  enum { length, data, trailer, ending } at = length;
  result ended;  // what the trailer said, once it came
  unsigned char piece[TRAILERLEN];  // a length or the trailer, as it comes
  size_t have = 0;
  size_t left = 0;  // of the frame's bytes
  int64_t started = 0;  // bytes whose writes to the disk have been started
  // The file's bytes of one receive go to the disk in one writev, straight
  // from the receive buffer: nothing has gone through the stream's buffer
  // (the file is new), and nothing does until it is closed.
  if (std::fflush(out) != 0) return done(outcome::writeerror, errno, 0);
  const int fd = fileno(out);
  constexpr int PIECES = 64;
  iovec pieces[PIECES];
  for (;;) {
    ssize_t r = recv(sock, inbuffer, sizeof inbuffer, MSG_DONTWAIT);
    if (r == 0) return at == ending ? ended : done(outcome::shortstream, 0, t.bytes);
    if (r > 0 && at == ending) return done(outcome::malformed, 0, t.bytes);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return done(outcome::shortstream, errno, t.bytes);
      switch (waitfor(sock, POLLIN, -1, t)) {
        case woke::aborted: return done(outcome::aborted, 0, t.bytes);
        case woke::failed: return done(outcome::shortstream, errno, t.bytes);
        case woke::ready:
        case woke::timedout: break;  // (waitfor has no deadline)
      }
      continue;
    }
    unsigned char* p = inbuffer;
    const unsigned char* end = inbuffer + r;
    int count = 0;
    int64_t gathered = 0;
    // Before anything else is looked at (a trailer ends the stream), what
    // this receive brought of the file goes to the disk.
    auto flush = [&]() -> int {
      int error = writeall(fd, pieces, count);
      count = 0;
      if (error) return error;
      t.add(gathered);
      gathered = 0;
      if (t.bytes - started >= WRITEBACK) {
        // The caller puts the file on disk before it confirms it; started
        // now, the disk's writes go on while the rest of the file comes
        // instead of all after it. Only a start: no write is waited for,
        // and where the file has no such writes (tmpfs) nothing happens.
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        started = t.bytes;
      }
      return 0;
    };
    while (p < end) {
      size_t avail = static_cast<size_t>(end - p);
      if (at == data) {
        // A peer's many small frames fill the pieces before the receive
        // ends: then they are written at once.
        if (count == PIECES)
          if (int error = flush()) return done(outcome::writeerror, error, t.bytes);
        size_t k = avail < left ? avail : left;
        XXH3_128bits_update(&recvstate, p, k);
        pieces[count].iov_base = p;
        pieces[count].iov_len = k;
        ++count;
        gathered += static_cast<int64_t>(k);
        p += k;
        left -= k;
        if (left == 0) at = length;
        continue;
      }
      size_t need = (at == length ? 4 : TRAILERLEN) - have;
      size_t k = avail < need ? avail : need;
      std::memcpy(piece + have, p, k);
      p += k;
      have += k;
      if (have < (at == length ? 4 : TRAILERLEN)) continue;
      have = 0;
      if (at == length) {
        left = get32(piece);
        if (left > MAXFRAME ||
            (got.size != UNKNOWNSIZE && static_cast<uint64_t>(got.size - t.bytes - gathered) < left))
          return done(outcome::malformed, 0, t.bytes);
        at = left == 0 ? trailer : data;
        continue;
      }
      // The trailer: the last thing before the stream's end.
      if (int error = flush()) return done(outcome::writeerror, error, t.bytes);
      if (p != end || get64(piece) != static_cast<uint64_t>(t.bytes))
        return done(outcome::malformed, 0, t.bytes);
      if (got.size != UNKNOWNSIZE && t.bytes != got.size)
        return done(outcome::shortstream, 0, t.bytes);
      XXH128_canonical_t digest;
      XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(&recvstate));
      if (std::memcmp(digest.digest, piece + 8, 16) != 0)
        return done(outcome::wrongdigest, 0, t.bytes);
      ended = done(outcome::exact, 0, t.bytes);
      at = ending;
    }
    if (int error = flush()) return done(outcome::writeerror, error, t.bytes);
  }
}

result sendverdict(int sock, bool accepted, const hooks& h) {
  ticker t(h);
  unsigned char v = accepted ? ACCEPTED : REFUSED;
  result r = sendall(sock, &v, 1, t, false);
  if (r.what == outcome::exact) shutdown(sock, SHUT_WR);
  return r;
}

}  // namespace lanferry::fastpath
