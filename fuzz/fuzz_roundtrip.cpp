// Any file, cut into chunks of any length by the encoder, comes back byte for
// byte through the decoder. Input: one byte choosing the chunk length, then
// the file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/atob.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_roundtrip: %s\n", what);
    std::abort();
  }
}

void reset(FILE* f) {
  check(std::fflush(f) == 0 && ftruncate(fileno(f), 0) == 0, "cannot reset a file");
  std::rewind(f);
}

FILE* in = std::tmpfile();
FILE* out = std::tmpfile();
unsigned char back[1 << 20];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanferry;
  if (size == 0 || size > sizeof back) return 0;
  // Lengths 1 to 16, 720 and the longest, the chunk sizes worth telling apart.
  const int16_t lengths[] = {720, ENCODE_MAXLENGTH};
  const int16_t length = data[0] < 2 ? lengths[data[0]] : static_cast<int16_t>(data[0] % 16 + 1);
  reset(in);
  reset(out);
  if (size > 1) check(std::fwrite(data + 1, 1, size - 1, in) == size - 1, "cannot write input");
  std::rewind(in);

  char str[1000], chksm[26];
  size_t total = 0;
  for (;;) {
    const int16_t r = encodestr(in, str, chksm, length);
    check(r == length || r == ENCODE_EOF, "unexpected encoder result");
    check(std::strlen(str) <= static_cast<size_t>(5 * ((length + 3) / 4) + 1), "chunk text too long");
    check(std::strlen(chksm) <= 25, "check string too long");
    const int16_t d = decodestr(out, str, chksm);
    check(d >= 0, "the decoder rejected the encoder's chunk");
    check(d <= length, "chunk longer than its length");
    total += static_cast<size_t>(d);
    if (r == ENCODE_EOF) break;
  }
  check(total == size - 1, "lengths differ");
  std::rewind(out);
  check(std::fread(back, 1, sizeof back, out) == size - 1, "cannot read back");
  check(std::memcmp(back, data + 1, size - 1) == 0, "bytes differ");
  return 0;
}
