// Several files and directories over one connection; the layout is in
// bundle.h.
#include "fastpath/bundle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fastpath/waiting.h"
#include "platform/clock/clock.h"

namespace lanferry::fastpath {
namespace {

// Must hold the largest piece asked of room(), which is an entry of MAXENTRY bytes or a frame of 4
// + MAXFRAME, because after a flush room() takes it that the piece fits.
constexpr size_t OUTBUFFER = 256 * 1024;  // what goes out, gathered
constexpr size_t INBUFFER = 256 * 1024;
// How long the receiving side that has replied reads on before it closes.
constexpr long long DRAINNS = 2'000'000'000;

// Each side its own buffers, so that one process may run a sending and a
// receiving side at a time (the tests do): the sending side gathers what
// goes out in outbuffer and reads the reply into replyin; the receiving side
// reads into inbuffer and writes its reply from replyout.
unsigned char outbuffer[OUTBUFFER];
// The bytes of outbuffer filled and not yet sent. Whoever writes into outbuffer calls room()
// first, writes at outlength and then adds what it wrote.
size_t outlength = 0;
unsigned char replyin[4096];
unsigned char inbuffer[INBUFFER];
unsigned char replyout[4096];
XXH3_state_t sendstate;
XXH3_state_t recvstate;

result done(outcome what, int error, int64_t bytes) { return result{what, error, bytes}; }

void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, uint32_t v) {
  // Filled from the last byte back: for 0x01020304, p[3] gets 04 and v shifts right by 8, until
  // p[0] gets 01.
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
void put64(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
uint32_t get16(const unsigned char* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t get32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t get64(const unsigned char* p) { return uint64_t{get32(p)} << 32 | get32(p + 4); }

void putdigest(unsigned char* out, XXH3_state_t& s) {
  // The canonical form has the high half first on every machine, so both sides can compare digests
  // as plain bytes.
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(&s));
  std::memcpy(out, c.digest, 16);
}

// The progress of a call, at most every PROGRESSNS.
struct ticker {
  const hooks& h;
  int64_t bytes = 0, told = 0;
  // Counts from the construction, so the first report comes no sooner than PROGRESSNS after the
  // call began. Bytes held back at the end are not told here; sendbundle reports its last total
  // itself.
  long long last = monotonicns();
  explicit ticker(const hooks& given) : h(given) {}
  void add(int64_t n) {
    bytes += n;
    long long now = monotonicns();
    if (!h.progress || bytes == told || now - last < PROGRESSNS) return;
    h.progress(bytes);
    told = bytes;
    last = now;
  }
};

woke waitfor(int sock, short events, long long deadline, const hooks& h) {
  pollfd own{sock, events, 0};
  return waitany(&own, 1, deadline, h);
}

// The sending side: a reply that came while it sends.
bool replywaiting(int sock) {
  pollfd in{sock, POLLIN, 0};
  // poll() also counts a hang-up or an error as ready, so a true here says only that reading will
  // not block. Whether a whole reply came is settled by readreply.
  return poll(&in, 1, 0) == 1;
}

// Sends n bytes; stops (refused) as soon as the receiving side's reply is
// there to be read.
result sendall(int sock, const unsigned char* p, size_t n, const hooks& h, bool watch) {
  while (n > 0) {
    // Never blocks in send() itself: the wait is left to waitfor, which the hooks can end.
    // MSG_NOSIGNAL turns a closed connection into an error to return, where SIGPIPE would end the
    // process.
    ssize_t r = send(sock, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // Kept before replywaiting, whose poll() may change errno. A receiving side that refused may
      // have closed already, so a failed send still counts as refused when there is something to
      // read.
      int error = errno;
      if (watch && replywaiting(sock)) return done(outcome::refused, 0, 0);
      return done(outcome::broken, error, 0);
    }
    switch (waitfor(sock, watch ? POLLOUT | POLLIN : POLLOUT, -1, h)) {
      case woke::aborted: return done(outcome::aborted, 0, 0);
      case woke::failed: return done(outcome::broken, errno, 0);
      default: break;
    }
    if (watch && replywaiting(sock)) return done(outcome::refused, 0, 0);
  }
  return done(outcome::exact, 0, 0);
}

result flush(int sock, const hooks& h) {
  result r = sendall(sock, outbuffer, outlength, h, true);
  // Emptied on failure too: after an error the gathered bytes are given up, not sent again.
  outlength = 0;
  return r;
}

// Room for n more bytes in the gathered output.
result room(int sock, size_t n, const hooks& h) {
  // An exact result means that n bytes can be written at outlength. Any other result means the
  // flush failed and the caller must stop.
  if (outlength + n <= OUTBUFFER) return done(outcome::exact, 0, 0);
  return flush(sock, h);
}

// The receiving side's reads, buffered.
struct reader {
  int sock;
  const hooks& h;
  unsigned char* buf;
  size_t size;
  size_t pos = 0, len = 0;
  int error = 0;
  // At least n bytes (n <= INBUFFER) in the buffer: exact, shortstream,
  // aborted.
  outcome need(size_t n) {
    // The unread bytes are those from pos to len. When they are too few they move to the front and
    // recv() fills up behind them, taking as much as the buffer holds: with pos 10, len 12 and n
    // 4, two bytes move and at least two more are read. Positions and pointers into buf taken
    // before the call no longer hold after it. n must not exceed size.
    if (len - pos >= n) return outcome::exact;
    std::memmove(buf, buf + pos, len - pos);
    len -= pos;
    pos = 0;
    while (len < n) {
      ssize_t r = recv(sock, buf + len, size - len, MSG_DONTWAIT);
      if (r > 0) {
        len += static_cast<size_t>(r);
        continue;
      }
      // An orderly close leaves error at 0, so a caller can tell it from a failed recv(), which
      // sets error and gives shortstream as well.
      if (r == 0) return outcome::shortstream;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        error = errno;
        return outcome::shortstream;
      }
      switch (waitfor(sock, POLLIN, -1, h)) {
        case woke::aborted: return outcome::aborted;
        case woke::failed: error = errno; return outcome::shortstream;
        default: break;
      }
    }
    return outcome::exact;
  }
};

bool controlbyte(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string parentof(const std::string& path) {
  // "a/b/c" gives "a/b" and "a" gives an empty string, which listadd takes as having no parent to
  // look for.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void putstart(unsigned char* out, const listtotals& totals) {
  std::memcpy(out, BUNDLEMAGIC, 4);
  out[4] = BUNDLEVERSION;
  put32(out + 5, totals.files);
  put32(out + 9, totals.dirs);
  put64(out + 13, totals.bytes < 0 ? SIZENOTKNOWN : static_cast<uint64_t>(totals.bytes));
}

long parsestart(const unsigned char* p, size_t n, listtotals& totals) {
  // Compares as many of the first five bytes as are there, so a wrong magic or version is refused
  // without waiting for the rest of the start.
  for (size_t i = 0; i < n && i < 5; ++i)
    if (p[i] != (i < 4 ? BUNDLEMAGIC[i] : BUNDLEVERSION)) return -1;
  if (n < BUNDLESTART) return 0;
  totals.files = get32(p + 5);
  totals.dirs = get32(p + 9);
  // The counts are the run's, told as ints on the panel and in the summary.
  if (totals.files > INT32_MAX || totals.dirs > INT32_MAX) return -1;
  uint64_t bytes = get64(p + 13);
  // A larger value would turn negative in the cast and then pass for an unknown size, so only the
  // all-ones value may mean unknown.
  if (bytes != SIZENOTKNOWN && bytes > INT64_MAX) return -1;
  totals.bytes = bytes == SIZENOTKNOWN ? UNKNOWNSIZE : static_cast<int64_t>(bytes);
  return static_cast<long>(BUNDLESTART);
}

size_t putentry(unsigned char* out, const entry& e) {
  size_t n = e.path.size();
  out[0] = e.kind;
  // The length goes out in 16 bits and is not checked here; the path must be at most MAXPATH long,
  // which is also what the room of MAXENTRY bytes counts on.
  put16(out + 1, static_cast<uint32_t>(n));
  std::memcpy(out + 3, e.path.data(), n);
  unsigned char* p = out + 3 + n;
  put32(p, e.mode & MAXMODE);
  put64(p + 4, static_cast<uint64_t>(e.mtime));
  put32(p + 12, e.mtimens);
  // A directory ends after its times and has no size field: the path "ab" takes 3 + 2 + 16 = 21
  // bytes as a directory and 29 as a file.
  if (e.kind != ENTRYFILE) return 3 + n + 16;
  put64(p + 16, e.size < 0 ? SIZENOTKNOWN : static_cast<uint64_t>(e.size));
  return 3 + n + 24;
}

size_t putend(unsigned char* out, const listend& end) {
  out[0] = ENTRYEND;
  put32(out + 1, end.files);
  put32(out + 5, end.dirs);
  put64(out + 9, static_cast<uint64_t>(end.bytes));
  std::memcpy(out + 17, end.digest, 16);
  return ENDSIZE;
}

// Keeps nothing between calls: after a 0 the caller reads more and parses again from the kind
// byte. What it leaves in e, end and isend counts only when the result is positive, since fields
// are filled before the last checks.
long parseentry(const unsigned char* p, size_t n, entry& e, listend& end, bool& isend) {
  if (n < 1) return 0;
  isend = p[0] == ENTRYEND;
  if (isend) {
    if (n < ENDSIZE) return 0;
    end.files = get32(p + 1);
    end.dirs = get32(p + 5);
    uint64_t bytes = get64(p + 9);
    if (bytes > INT64_MAX) return -1;
    end.bytes = static_cast<int64_t>(bytes);
    std::memcpy(end.digest, p + 17, 16);
    return static_cast<long>(ENDSIZE);
  }
  // An unknown kind and a bad path length are refused before the wait for more bytes, so a broken
  // stream cannot make the reader wait for an entry that never completes.
  if (p[0] != ENTRYDIR && p[0] != ENTRYFILE) return -1;
  if (n < 3) return 0;
  size_t len = get16(p + 1);
  if (len == 0 || len > MAXPATH) return -1;
  size_t total = 3 + len + (p[0] == ENTRYFILE ? 24 : 16);
  if (n < total) return 0;
  e.kind = p[0];
  e.path.assign(reinterpret_cast<const char*>(p + 3), len);
  const unsigned char* q = p + 3 + len;
  e.mode = get32(q);
  e.mtime = static_cast<int64_t>(get64(q + 4));
  e.mtimens = get32(q + 12);
  if (e.mode > MAXMODE || e.mtimens >= 1'000'000'000) return -1;
  // Set afresh each time because the caller uses one entry again and again; a directory would
  // otherwise keep the size of the file before it.
  e.size = UNKNOWNSIZE;
  if (e.kind == ENTRYFILE) {
    uint64_t size = get64(q + 16);
    if (size != SIZENOTKNOWN && size > INT64_MAX) return -1;
    if (size != SIZENOTKNOWN) e.size = static_cast<int64_t>(size);
  }
  return static_cast<long>(total);
}

const char* pathrefusal(const std::string& path) {
  if (path.empty()) return WHYPATHEMPTYPART;
  if (path[0] == '/') return WHYPATHABSOLUTE;
  size_t start = 0;
  for (;;) {
    // Each turn checks one part, from start to the next slash or the end. "a//b" fails on its
    // second turn with an empty part, and so does "a/", whose last part begins at the end of the
    // string.
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    size_t len = end - start;
    if (len == 0) return WHYPATHEMPTYPART;
    if ((len == 1 && path[start] == '.') || (len == 2 && path[start] == '.' && path[start + 1] == '.'))
      return WHYPATHDOTS;
    for (size_t i = start; i < end; ++i)
      if (controlbyte(static_cast<unsigned char>(path[i])) || path[i] == '\0') return WHYPATHCONTROLS;
    if (slash == std::string::npos) return nullptr;
    start = slash + 1;
  }
}

// An XXH3 state has to be reset before its first update, so a new list is ready for listadd at
// once.
listcheck::listcheck() { XXH3_128bits_reset(&digest); }

const char* listadd(listcheck& list, const entry& e, const unsigned char* wire, size_t n) {
  // Takes the bytes as they came, not the parsed entry, so that this digest covers exactly what
  // the sending side hashed.
  XXH3_128bits_update(&list.digest, wire, n);
  if (const char* why = pathrefusal(e.path)) return why;
  if (list.seen.count(e.path)) return WHYPATHREPEATED;
  std::string parent = parentof(e.path);
  if (!parent.empty()) {
    auto it = list.seen.find(parent);
    // The parent must have come earlier and as a directory: "a/b" is refused when "a" is not in
    // the list yet, and also when "a" is a file.
    if (it == list.seen.end() || it->second != ENTRYDIR) return WHYPATHNOPARENT;
  }
  list.seen.emplace(e.path, e.kind);
  if (e.kind == ENTRYDIR) {
    ++list.dirs;
  } else {
    ++list.files;
  }
  // Too many entries are caught at the first one over the announced count, before the sink makes
  // it. Too few can show only at the end, in listfinish.
  if (list.files > list.start.files || list.dirs > list.start.dirs) return WHYSTARTCOUNTS;
  return nullptr;
}

void listbytes(listcheck& list, int64_t bytes) { list.bytes += bytes; }

const char* listfinish(listcheck& list, const listend& end) {
  if (end.files != list.files || end.dirs != list.dirs || end.bytes != list.bytes) return WHYLISTCOUNTS;
  const listtotals& start = list.start;
  // The start's bytes are compared only when they were known; with a pipe in the list just the
  // end's count can be checked.
  if (start.files != list.files || start.dirs != list.dirs || (start.bytes >= 0 && start.bytes != list.bytes))
    return WHYSTARTCOUNTS;
  unsigned char digest[16];
  putdigest(digest, list.digest);
  if (std::memcmp(digest, end.digest, 16) != 0) return WHYLISTDIGEST;
  return nullptr;
}

// ---- the sending side ----

namespace {

// One file's data: its frames, the empty one and its digest. A file of a
// known size gives exactly that many bytes.
result sendfiledata(int sock, const bundleitem& item, const hooks& h, ticker& t, int64_t& sent) {
  // Set before the open, as the caller adds it to the end's bytes whatever the result.
  sent = 0;
  const bool pipe = item.e.size < 0;
  // A FIFO is opened without waiting for its writer, and read only once
  // poll() finds it readable, so that its wait wakes on the caller's
  // descriptors too (a FIFO no writer has opened yet shows nothing).
  int fd = open(item.source, O_RDONLY | O_NOCTTY | O_CLOEXEC | (pipe ? O_NONBLOCK : 0));
  if (fd < 0) return done(outcome::readerror, errno, 0);
  XXH3_128bits_reset(&sendstate);
  const int64_t size = item.e.size;
  for (;;) {
    size_t want = MAXFRAME;
    // A known size caps the last read, so bytes added to the file after it was looked at are not
    // sent. An empty file gives want 0 at once and sends no data frame.
    if (size >= 0 && static_cast<uint64_t>(size - sent) < want) want = static_cast<size_t>(size - sent);
    if (size >= 0 && want == 0) break;
    // The read below goes straight into outbuffer, so there must be room for the length and the
    // most it may return. The flush for a pipe further down only makes more room.
    result r = room(sock, 4 + want, h);
    if (r.what != outcome::exact) {
      close(fd);
      return r;
    }
    if (pipe) {
      // Before a wait for the pipe's writer, what is buffered goes out: the
      // receiving side waits only so long for the list to begin.
      pollfd now = {fd, POLLIN, 0};
      if (outlength > 0 && poll(&now, 1, 0) == 0) {
        result f = flush(sock, h);
        if (f.what != outcome::exact) {
          close(fd);
          return f;
        }
      }
      // The socket is watched beside the pipe, since a refusal may come while the pipe's writer is
      // silent and nothing is being sent.
      pollfd own[2] = {{fd, POLLIN, 0}, {sock, POLLIN, 0}};
      woke w = waitany(own, 2, -1, h);
      if (w == woke::aborted || w == woke::failed) {
        // close() may change errno, so it is kept first.
        int error = errno;
        close(fd);
        return done(w == woke::aborted ? outcome::aborted : outcome::broken, w == woke::failed ? error : 0, sent);
      }
      if (own[1].revents) {
        close(fd);
        return done(outcome::refused, 0, sent);
      }
      if (!own[0].revents) continue;
    }
    // Four bytes are left free for the length, which is known only after the read: when 1000 bytes
    // come, 1000 goes into the gap and outlength grows by 1004.
    ssize_t got = read(fd, outbuffer + outlength + 4, want);
    if (got < 0 && (errno == EINTR || (pipe && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
    if (got < 0) {
      int error = errno;
      close(fd);
      return done(outcome::readerror, error, sent);
    }
    if (got == 0) {
      close(fd);
      // A file that shrank since it was looked at.
      if (size >= 0) return done(outcome::readerror, 0, sent);
      break;
    }
    put32(outbuffer + outlength, static_cast<uint32_t>(got));
    XXH3_128bits_update(&sendstate, outbuffer + outlength + 4, static_cast<size_t>(got));
    outlength += 4 + static_cast<size_t>(got);
    sent += got;
    t.add(got);
  }
  // A pipe was closed when its end was met; a file of known size leaves the loop with its
  // descriptor still open.
  if (size >= 0) close(fd);
  // 20 bytes: the length 0 that ends the frames, then the digest. With no data at all it is the
  // digest of the empty input.
  result r = room(sock, 20, h);
  if (r.what != outcome::exact) return r;
  put32(outbuffer + outlength, 0);
  putdigest(outbuffer + outlength + 4, sendstate);
  outlength += 20;
  return done(outcome::exact, 0, sent);
}

// The reply: the overall verdict and the files'.
result readreply(int sock, const hooks& h, unsigned char* arrived, size_t n, size_t& told) {
  reader in{sock, h, replyin, sizeof replyin};
  told = 0;
  outcome w = in.need(5);
  if (w == outcome::aborted) return done(outcome::aborted, 0, 0);
  if (w != outcome::exact) return done(outcome::broken, in.error, 0);
  unsigned char all = in.buf[in.pos];
  size_t k = get32(in.buf + in.pos + 1);
  in.pos += 5;
  // k must not exceed n, since arrived has room for n verdicts only.
  if ((all != ACCEPTED && all != REFUSED) || k > n) return done(outcome::malformed, 0, 0);
  while (told < k) {
    w = in.need(1);
    if (w == outcome::aborted) return done(outcome::aborted, 0, 0);
    if (w != outcome::exact) return done(outcome::broken, in.error, 0);
    // Takes what is buffered, but no more than is still due. With k = 5000 and replyin filled by
    // the first read, 4096 - 5 = 4091 verdicts are taken, and the other 909 after a refill.
    size_t take = in.len - in.pos < k - told ? in.len - in.pos : k - told;
    for (size_t i = 0; i < take; ++i) {
      unsigned char v = in.buf[in.pos + i];
      if (v != ACCEPTED && v != REFUSED) return done(outcome::malformed, 0, 0);
      arrived[told + i] = v;
    }
    in.pos += take;
    // Moves on only after a whole batch is stored, so when the reply breaks off, the first told
    // places of arrived hold good verdicts.
    told += take;
  }
  // An accepting first byte is not enough: every file must be told about, and each one accepted.
  bool allin = all == ACCEPTED && k == n;
  for (size_t i = 0; i < k; ++i) allin = allin && arrived[i] == ACCEPTED;
  return done(allin ? outcome::exact : outcome::refused, 0, 0);
}

}  // namespace

result sendbundle(int sock, const bundleitem* items, size_t n, const hooks& h, fileturn turn,
                  unsigned char* arrived, size_t& told, size_t* failed) {
  told = 0;
  outlength = 0;
  ticker t(h);
  listtotals totals;
  // The default is UNKNOWNSIZE, which would make the whole sum unknown. Once one file's size is
  // unknown, the sum stays so for the rest of the loop.
  totals.bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    const entry& e = items[i].e;
    if (e.kind != ENTRYFILE) {
      ++totals.dirs;
      continue;
    }
    ++totals.files;
    if (e.size < 0 || totals.bytes < 0)
      totals.bytes = UNKNOWNSIZE;
    else
      totals.bytes += e.size;
  }
  putstart(outbuffer, totals);
  outlength = BUNDLESTART;
  // The list's digest runs across all items and needs its own state, because sendfiledata resets
  // sendstate for each file.
  XXH3_state_t list;
  XXH3_128bits_reset(&list);
  listend end;
  result r = done(outcome::exact, 0, 0);
  const uint32_t files = totals.files;
  for (size_t i = 0; i < n && r.what == outcome::exact; ++i) {
    const entry& e = items[i].e;
    r = room(sock, MAXENTRY, h);
    if (r.what != outcome::exact) break;
    size_t len = putentry(outbuffer + outlength, e);
    // Hashed while the entry still lies in outbuffer; a later room() may send it and let other
    // bytes take its place.
    XXH3_128bits_update(&list, outbuffer + outlength, len);
    outlength += len;
    if (e.kind != ENTRYFILE) {
      ++end.dirs;
      continue;
    }
    ++end.files;
    if (turn) turn(i);
    int64_t sent = 0;
    r = sendfiledata(sock, items[i], h, t, sent);
    end.bytes += sent;
    if (r.what == outcome::readerror && failed) *failed = i;
  }
  if (r.what == outcome::exact) {
    r = room(sock, ENDSIZE, h);
    if (r.what == outcome::exact) {
      // The end itself is not part of the digest, which covers the entries alone.
      putdigest(end.digest, list);
      outlength += putend(outbuffer + outlength, end);
      r = flush(sock, h);
    }
  }
  if (h.progress) h.progress(t.bytes);
  // After refused the reply is still to be read, as its verdicts say which files arrived. After
  // the other failures there is no wait for it, because the list was not sent to its end.
  if (r.what != outcome::exact && r.what != outcome::refused) {
    r.bytes = t.bytes;
    return r;
  }
  // Verdicts are for files only, so the limit is the count of files and not n, which includes
  // directories.
  result reply = readreply(sock, h, arrived, files, told);
  reply.bytes = t.bytes;
  return reply;
}

// ---- the receiving side ----

result recvbundle(int sock, const bundlesink& sink, const hooks& h, const char** why, std::string* where) {
  reader in{sock, h, inbuffer, INBUFFER};
  ticker t(h);
  *why = nullptr;
  auto stop = [&](outcome o) { return done(o, in.error, t.bytes); };
  listcheck list;
  // A start of another version is refused as soon as its version byte is
  // there: its totals may be laid out otherwise.
  long started = 0;
  outcome w = outcome::exact;
  while ((started = parsestart(inbuffer, in.len, list.start)) == 0) {
    // Asks for one byte more than is there, so parsestart looks again after each arrival. in.pos
    // is 0 here, so the start stays at the front of inbuffer.
    w = in.need(in.len + 1);
    if (w != outcome::exact) return stop(w);
  }
  if (started < 0) {
    *why = WHYSTARTLAYOUT;
    return stop(outcome::refused);
  }
  in.pos = BUNDLESTART;
  if (sink.begin) sink.begin(list.start);
  entry e;
  listend end;
  for (;;) {
    bool isend = false;
    long took = 0;
    size_t want = 1;
    while ((took = parseentry(inbuffer + in.pos, in.len - in.pos, e, end, isend)) == 0) {
      // Reckoned anew each turn, since need() may move the unread bytes and change in.pos.
      want = in.len - in.pos + 1;
      w = in.need(want);
      if (w != outcome::exact) return stop(w);
    }
    if (took < 0) {
      *why = WHYENTRYLAYOUT;
      return stop(outcome::refused);
    }
    // Points into inbuffer and holds only until the next need(); listadd has used it by then.
    const unsigned char* wire = inbuffer + in.pos;
    in.pos += static_cast<size_t>(took);
    if (isend) {
      *why = listfinish(list, end);
      return stop(*why ? outcome::refused : outcome::exact);
    }
    if (where) *where = e.path;
    // The rules are checked before the sink hears of the entry, so nothing is made for a refused
    // path.
    if ((*why = listadd(list, e, wire, static_cast<size_t>(took)))) return stop(outcome::refused);
    if (e.kind == ENTRYDIR) {
      if ((*why = sink.directory(e))) return stop(outcome::refused);
      continue;
    }
    // The descriptor stays the sink's and is not closed here. From here on, every way out of this
    // file's data calls filedone exactly once: true after both checks held, false otherwise.
    int fd = sink.file(e, why);
    if (fd < 0) return stop(outcome::refused);
    XXH3_128bits_reset(&recvstate);
    int64_t got = 0;
    for (;;) {
      w = in.need(4);
      if (w != outcome::exact) {
        sink.filedone(false);
        return stop(w);
      }
      size_t frame = get32(inbuffer + in.pos);
      in.pos += 4;
      if (frame == 0) break;
      // Checked before anything of the frame is written: with a size of 10 and 8 bytes got, a
      // frame of 4 is refused because only 2 are left.
      if (frame > MAXFRAME || (e.size >= 0 && static_cast<uint64_t>(e.size - got) < frame)) {
        sink.filedone(false);
        *why = frame > MAXFRAME ? WHYENTRYLAYOUT : WHYFILELENGTH;
        return stop(outcome::refused);
      }
      while (frame > 0) {
        // A frame need not be buffered whole; whatever part is there is written and hashed, so
        // file data passes through in pieces.
        w = in.need(1);
        if (w != outcome::exact) {
          sink.filedone(false);
          return stop(w);
        }
        size_t k = in.len - in.pos < frame ? in.len - in.pos : frame;
        const unsigned char* p = inbuffer + in.pos;
        // write() may take only a part, so it goes on from off until all k bytes are out.
        for (size_t off = 0; off < k;) {
          ssize_t wr = write(fd, p + off, k - off);
          if (wr < 0 && errno == EINTR) continue;
          if (wr <= 0) {
            // A write of nothing sets no errno, so ENOSPC stands in for the reason.
            in.error = wr < 0 ? errno : ENOSPC;
            sink.filedone(false);
            return stop(outcome::writeerror);
          }
          off += static_cast<size_t>(wr);
        }
        XXH3_128bits_update(&recvstate, p, k);
        in.pos += k;
        frame -= k;
        got += static_cast<int64_t>(k);
        t.add(static_cast<int64_t>(k));
      }
    }
    w = in.need(16);
    if (w != outcome::exact) {
      sink.filedone(false);
      return stop(w);
    }
    unsigned char digest[16];
    putdigest(digest, recvstate);
    bool same = std::memcmp(digest, inbuffer + in.pos, 16) == 0;
    in.pos += 16;
    listbytes(list, got);
    // Data that is too long was refused at its frame, so a difference here means that the file
    // ended short.
    if (e.size >= 0 && got != e.size) {
      sink.filedone(false);
      *why = WHYFILELENGTH;
      return stop(outcome::refused);
    }
    if (!same) {
      sink.filedone(false);
      *why = WHYFILEDIGEST;
      return stop(outcome::refused);
    }
    sink.filedone(true);
  }
}

result sendbundlereply(int sock, bool all, const unsigned char* arrived, size_t n, const hooks& h) {
  replyout[0] = all ? ACCEPTED : REFUSED;
  put32(replyout + 1, static_cast<uint32_t>(n));
  size_t length = 5;
  result r = done(outcome::exact, 0, 0);
  for (size_t i = 0; i < n && r.what == outcome::exact; ++i) {
    // A full replyout goes out and is filled again from its front: the first batch carries the 5
    // leading bytes and 4091 verdicts, later ones up to 4096.
    if (length == sizeof replyout) {
      r = sendall(sock, replyout, length, h, false);
      length = 0;
    }
    replyout[length++] = arrived[i];
  }
  // Does not watch for incoming bytes: what comes in on this side is the rest of the list, which
  // sendall would take for a reply.
  if (r.what == outcome::exact) r = sendall(sock, replyout, length, h, false);
  if (r.what != outcome::exact) return r;
  // Ends only the sending direction, so the other side sees the stream end after the reply while
  // this one can still read.
  shutdown(sock, SHUT_WR);
  long long deadline = monotonicns() + DRAINNS;
  for (;;) {
    // Drops the bytes into inbuffer, which recvbundle no longer needs. Closing with unread data
    // can make TCP reset the connection, and the other side could then lose the reply.
    ssize_t got = recv(sock, inbuffer, INBUFFER, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (waitfor(sock, POLLIN, deadline, h) != woke::ready) break;
  }
  return r;
}

int lookbundle(int sock, long long deadlinens, const hooks& h) {
  unsigned char head[4];
  for (;;) {
    // MSG_PEEK leaves the bytes in the socket, so that recvbundle, or the reader of the single
    // file's header, meets them again from the first one.
    ssize_t r = recv(sock, head, 4, MSG_DONTWAIT | MSG_PEEK);
    if (r == 4) return std::memcmp(head, BUNDLEMAGIC, 4) == 0 ? 1 : 0;
    if (r == 0) return -1;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Fewer than four bytes yet: the single file's header reader takes them.
    if (r > 0 && head[0] != BUNDLEMAGIC[0]) return 0;
    if (waitfor(sock, POLLIN, deadlinens, h) != woke::ready) return r > 0 ? 0 : -1;
  }
}

}  // namespace lanferry::fastpath
