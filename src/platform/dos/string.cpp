// Memory and string functions (the compiler also calls memcpy and memset on
// its own). Built with loop-to-call folding off, so none calls itself.
#include <cerrno>
#include <cstring>

extern "C" {

// Copies upward, so the two blocks must not overlap; memmove is for those that may.
void* memcpy(void* d, const void* s, size_t n) {
  auto* a = static_cast<unsigned char*>(d);
  auto* b = static_cast<const unsigned char*>(s);
  while (n--) *a++ = *b++;
  return d;
}

void* memmove(void* d, const void* s, size_t n) {
  auto* a = static_cast<unsigned char*>(d);
  auto* b = static_cast<const unsigned char*>(s);
  // The direction keeps an overlapping source from being overwritten before it is read. Moving
  // "abc" up by one place must copy c first; upward, a would land on b and be copied again.
  if (a < b) {
    while (n--) *a++ = *b++;
  } else {
    while (n--) a[n] = b[n];
  }
  return d;
}

void* memset(void* d, int c, size_t n) {
  auto* a = static_cast<unsigned char*>(d);
  while (n--) *a++ = static_cast<unsigned char>(c);
  return d;
}

int memcmp(const void* x, const void* y, size_t n) {
  auto* a = static_cast<const unsigned char*>(x);
  auto* b = static_cast<const unsigned char*>(y);
  // Compared as unsigned bytes, so 0x80 sorts above 0x7F.
  for (; n; --n, ++a, ++b)
    if (*a != *b) return *a - *b;
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// The test of s[n] must come first: strchr also finds the terminator, so without it the loop would
// run past the end of s.
size_t strspn(const char* s, const char* accept) {
  size_t n = 0;
  while (s[n] && strchr(accept, s[n])) ++n;
  return n;
}

char* strstr(const char* s, const char* part) {
  const size_t n = strlen(part);
  for (; *s; ++s)
    if (strncmp(s, part, n) == 0) return const_cast<char*>(s);
  // Reached with an empty part only when s is empty too; otherwise the first strncmp, of 0
  // characters, has already matched.
  return n == 0 ? const_cast<char*>(s) : nullptr;
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    // Both strings end here, so nothing is read beyond their terminators even when n is larger.
    if (!*a) return 0;
  }
  return 0;
}

char* strcpy(char* d, const char* s) {
  char* r = d;
  // The test comes after the copy, so the terminator is copied too.
  while ((*d++ = *s++) != '\0') {
  }
  return r;
}

char* strcat(char* d, const char* s) {
  strcpy(d + strlen(d), s);
  return d;
}

char* strncpy(char* d, const char* s, size_t n) {
  size_t i = 0;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  // Zeros fill what is left: "ab" with n 4 gives a, b, 0, 0. When s has n characters or more, no
  // terminator is written.
  for (; i < n; ++i) d[i] = '\0';
  return d;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    // Tested before the end, so that c = 0 finds the terminator.
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* strrchr(const char* s, int c) {
  const char* found = nullptr;
  for (;; ++s) {
    // Goes on after a match, keeping the last one; this too finds the terminator for c = 0.
    if (*s == static_cast<char>(c)) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

// The texts are literals, so callers must not write to the result. EIO, handlecall's code for the
// rest, has the default text.
char* strerror(int e) {
  switch (e) {
    case ENOENT: return const_cast<char*>("File not found");
    case EMFILE: return const_cast<char*>("Too many open files");
    case EACCES: return const_cast<char*>("Access denied");
    case EBADF: return const_cast<char*>("Invalid handle");
    case ENOSPC: return const_cast<char*>("Disk full");
    case EEXIST:
      return const_cast<char*>(
          "a file of this name is here, and the name sent was cut to fit DOS: it may be another "
          "file");
    case ENOMEM: return const_cast<char*>("Not enough memory");
    case EINVAL: return const_cast<char*>("Invalid argument");
    default: return const_cast<char*>("Input/output error");
  }
}

}  // extern "C"
