// decodestr on arbitrary chunk texts and check strings. Never more bytes
// reach the file than were decoded or than the count field names, a rejected
// chunk writes nothing, and an accepted one writes exactly its result.
//
// Input: one mode byte, then the chunk text, a blank and the check string.
// In mode 1 the check string is replaced by one that carries the text's own
// checksums (with the count taken from the input), so that the fuzzer also
// reaches the accepting paths.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "codec/atob.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_decodestr: %s\n", what);
    std::abort();
  }
}

FILE* out = std::tmpfile();
FILE* scratch = std::tmpfile();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanferry;
  if (size == 0) return 0;
  const bool ownchecksums = data[0] & 1;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t blank = input.find(' ');
  std::string text = input.substr(0, blank);
  std::string chksm = blank == std::string::npos ? "" : input.substr(blank + 1);
  // Strings end at the first NUL, as in a message.
  text = text.c_str();
  chksm = chksm.c_str();

  if (ownchecksums) {
    std::rewind(scratch);
    decodestr(scratch, text.c_str(), "0{0{0{0{0");  // leaves the text's checksums
    long n = std::strtol(chksm.c_str(), nullptr, 10);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%ld{%lx{%x{%x{%x", n, static_cast<unsigned long>(n),
                  static_cast<unsigned>(Ceor2), static_cast<unsigned>(Csum2),
                  static_cast<unsigned>(Crot2));
    chksm = buf;
  }

  check(std::fflush(out) == 0 && ftruncate(fileno(out), 0) == 0, "cannot reset the output");
  std::rewind(out);
  const int16_t r = decodestr(out, text.c_str(), chksm.c_str());
  std::fflush(out);
  const long written = std::ftell(out);

  check(r >= DECODE_REJECTED, "write error on a temporary file");
  check(written <= byte, "more bytes written than decoded");
  if (r == DECODE_REJECTED) {
    check(written == 0, "a rejected chunk was written");
  } else {
    check(written == r, "result differs from the bytes written");
    long n1 = 0, n2 = 0;
    unsigned long s3, s4, s5;
    check(std::sscanf(chksm.c_str(), CHECK_FORMAT, &n1, &n2, &s3, &s4, &s5) == 5,
          "accepted a malformed check string");
    check(n1 >= 0 && n1 == n2, "accepted differing or negative counts");
    check(written <= n1, "more bytes written than the count field names");
    check(text.size() <= static_cast<size_t>(DECODE_MAXTEXT), "accepted an over-long text");
  }
  return 0;
}
