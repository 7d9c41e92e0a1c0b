// A preloaded library that makes one file fail in the middle of being read,
// which nothing on Linux does to a regular file on its own. For the path in
// LANFERRY_FAILREAD_PATH, fopen for reading gives a stream that delivers the
// file's first LANFERRY_FAILREAD_AFTER bytes and then fails every read with
// EIO, and so does fdopen for reading a descriptor open on it; every other
// file opens as usual. readv() on the stream's descriptor (as the fast path
// reads it) fails the same way: no byte at or past that offset is given.
//
// Replacing read() would not do: glibc's stdio refills its buffer through
// its own internal read, which a preloaded read() never sees. So the stream
// itself is replaced (fopencookie), and fileno() is answered for it with the
// real descriptor, so that fstat() on the stream still sees the file.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace lanferry::failread {
namespace {

struct Stream {
  FILE* file = nullptr;
  int fd = -1;
  long after = 0;  // reads fail at this offset and past it
};

// One program opens few files at a time; this is no general library.
Stream streams[8];

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool chosen(const char* path, const char* mode) {
  const char* want = getenv("LANFERRY_FAILREAD_PATH");
  if (!want || !path || strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+')) return false;
  char a[4096], b[4096];
  return realpath(want, a) && realpath(path, b) && strcmp(a, b) == 0;
}

// How much of a read of size bytes may be given at the descriptor's offset;
// 0 with errno EIO when none.
size_t allowed(const Stream* s, size_t size) {
  off_t at = lseek(s->fd, 0, SEEK_CUR);
  if (at < 0 || at >= s->after) {
    errno = EIO;
    return 0;
  }
  size_t left = static_cast<size_t>(s->after - at);
  return size < left ? size : left;
}

ssize_t readsome(void* cookie, char* buf, size_t size) {
  Stream* s = static_cast<Stream*>(cookie);
  size_t want = allowed(s, size);
  if (want == 0) return -1;
  return read(s->fd, buf, want);
}

int closeit(void* cookie) {
  Stream* s = static_cast<Stream*>(cookie);
  int r = close(s->fd);
  *s = Stream{};
  return r;
}

// The path a descriptor is open on.
bool chosenfd(int fd, const char* mode) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return chosen(path, mode);
}

// The failing stream over fd, which it then owns (as fdopen does).
FILE* failing(int fd, const char* mode) {
  Stream* s = nullptr;
  for (Stream& t : streams)
    if (!t.file) {
      s = &t;
      break;
    }
  if (!s) {
    errno = EMFILE;
    return nullptr;
  }
  const char* after = getenv("LANFERRY_FAILREAD_AFTER");
  s->fd = fd;
  s->after = after ? atol(after) : 0;
  cookie_io_functions_t io{};
  io.read = readsome;
  io.close = closeit;
  s->file = fopencookie(s, mode, io);
  if (!s->file) {
    close(fd);
    *s = Stream{};
  }
  return s->file;
}

FILE* failingpath(const char* path, const char* mode) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? nullptr : failing(fd, mode);
}

int descriptor(FILE* f) {
  for (const Stream& s : streams)
    if (s.file && s.file == f) return s.fd;
  return -1;
}

const Stream* ofdescriptor(int fd) {
  for (const Stream& s : streams)
    if (s.file && s.fd == fd) return &s;
  return nullptr;
}

}  // namespace
}  // namespace lanferry::failread

using namespace lanferry::failread;

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  if (chosen(path, mode)) return failingpath(path, mode);
  return next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (chosen(path, mode)) return failingpath(path, mode);
  return next<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

FILE* fdopen(int fd, const char* mode) {
  if (chosenfd(fd, mode)) return failing(fd, mode);
  return next<FILE* (*)(int, const char*)>("fdopen")(fd, mode);
}

int fileno(FILE* f) {
  int fd = descriptor(f);
  return fd >= 0 ? fd : next<int (*)(FILE*)>("fileno")(f);
}

ssize_t readv(int fd, const struct iovec* iov, int count) {
  auto real = next<ssize_t (*)(int, const struct iovec*, int)>("readv");
  const Stream* s = ofdescriptor(fd);
  if (!s) return real(fd, iov, count);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  size_t want = allowed(s, total);
  if (want == 0 && total > 0) return -1;
  struct iovec cut[64];
  int n = 0;
  for (int i = 0; i < count && n < 64 && want > 0; ++i, ++n) {
    cut[n] = iov[i];
    if (cut[n].iov_len > want) cut[n].iov_len = want;
    want -= cut[n].iov_len;
  }
  return real(fd, cut, n);
}

int fileno_unlocked(FILE* f) {
  int fd = descriptor(f);
  return fd >= 0 ? fd : next<int (*)(FILE*)>("fileno_unlocked")(f);
}

}  // extern "C"
