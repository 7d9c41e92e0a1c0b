// A silent station that counts the messages on a segment: every framed
// message that the stations of a udp port on loopback, or of a simulated
// segment's directory, broadcast. It never sends (the tests' own silent
// station, run as a program). Ends on SIGTERM or SIGINT and prints what it
// counted, one "name value" per line:
//   messages    every framed message
//   chunks      chunk messages (a blank and a '{')
//   distinct    different chunk messages (the chunks of the file)
//   firsthalf, secondhalf
//               messages per chunk over the first and the second half of the
//               chunks (copies that go round for the rest of a transfer show
//               as a second half above the first)
//
//   wirecount udp PORT        (loopback's broadcast address)
//   wirecount sim DIR
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "support/wirecount.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void onsignal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "udp" && kind != "sim") {
    std::fprintf(stderr, "usage: wirecount udp PORT | wirecount sim DIR\n");
    return 2;
  }
  std::signal(SIGTERM, onsignal);
  std::signal(SIGINT, onsignal);
  lanferry::testsupport::WireCount wire(kind == "udp" ? std::string("udp:lo:") + argv[2]
                                                      : std::string("sim:") + argv[2]);
  std::fprintf(stderr, "ready\n");
  while (!stop) usleep(50000);
  wire.stop();
  std::printf("messages %ld\nchunks %ld\ndistinct %zu\nfirsthalf %.3f\nsecondhalf %.3f\n", wire.messages(),
              wire.chunks(), wire.distinct(), wire.firsthalf(), wire.secondhalf());
  return 0;
}
