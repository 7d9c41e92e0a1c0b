// The receiving side's reading of the fast path's stream on arbitrary bytes:
// the header and then the body, as they come from a connection that ends
// after them. Whatever came, no outcome is exact unless the bytes written
// are exactly the frames' and their count is the trailer's (and, with a
// known size, the header's); nothing is written past what the frames held.
//
// Input: one mode byte, then the stream. In mode 1 a well-formed header for
// a file of unknown size is put in front, so that the fuzzer reaches the
// frames and the trailer at once.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fastpath/stream.h"

namespace {

namespace tcp = lanferry::fastpath;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_stream: %s\n", what);
    std::abort();
  }
}

FILE* out = std::tmpfile();
const tcp::hooks none{nullptr, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 60000) return 0;
  std::vector<unsigned char> stream;
  if (data[0] == 1) {
    const unsigned char head[] = {'L', 'F', 'f', 'p', 1, tcp::SIZEUNKNOWN, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'f'};
    stream.assign(head, head + sizeof head);
  }
  stream.insert(stream.end(), data + 1, data + size);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int room = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  check(write(fds[0], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()), "write");
  shutdown(fds[0], SHUT_WR);
  std::rewind(out);
  check(ftruncate(fileno(out), 0) == 0, "truncate");
  tcp::header h;
  tcp::result r = tcp::recvheader(fds[1], h, none);
  if (r.what == tcp::outcome::exact) {
    check(std::strlen(h.name) >= 1 && std::strlen(h.name) <= tcp::MAXNAME, "name length");
    tcp::result body = tcp::recvbody(fds[1], h, out, none);
    std::fflush(out);
    long written = std::ftell(out);
    check(written == body.bytes, "bytes written are the bytes counted");
    check(body.bytes <= static_cast<int64_t>(stream.size()), "no more bytes than came");
    if (h.size != tcp::UNKNOWNSIZE) check(body.bytes <= h.size, "no more than the size");
    if (body.what == tcp::outcome::exact && h.size != tcp::UNKNOWNSIZE)
      check(body.bytes == h.size, "an exact file of known size is that size");
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
