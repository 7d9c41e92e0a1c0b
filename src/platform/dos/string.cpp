// Memory and string functions (the compiler also calls memcpy and memset on
// its own). Built with loop-to-call folding off, so none calls itself.
#include <cstring>

extern "C" {

void* memcpy(void* d, const void* s, size_t n) {
  auto* a = static_cast<unsigned char*>(d);
  auto* b = static_cast<const unsigned char*>(s);
  while (n--) *a++ = *b++;
  return d;
}

void* memmove(void* d, const void* s, size_t n) {
  auto* a = static_cast<unsigned char*>(d);
  auto* b = static_cast<const unsigned char*>(s);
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
  for (; n; --n, ++a, ++b)
    if (*a != *b) return *a - *b;
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    if (!*a) return 0;
  }
  return 0;
}

char* strcpy(char* d, const char* s) {
  char* r = d;
  while ((*d++ = *s++) != '\0') {
  }
  return r;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* strrchr(const char* s, int c) {
  const char* found = nullptr;
  for (;; ++s) {
    if (*s == static_cast<char>(c)) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

}  // extern "C"
