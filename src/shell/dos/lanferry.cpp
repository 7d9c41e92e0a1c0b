// The entry point of LANFERRY.COM: finds the IPX driver and reads the
// command line, with the texts the Linux build has.
#include <cstdio>
#include <cstring>

#include "dialogue/messages.h"
#include "ipx/ipx.h"
#include "platform/console/conio.h"

namespace lanferry {
namespace {

// Said when the command line is good: the transfer is not in this build yet.
constexpr char NOTYET[] = "This LANFERRY.COM cannot transfer files yet.\n";

bool sendmode(int argc, char** argv) {
  return argc > 1 &&
         (std::strcmp(argv[1], SENDSWITCH) == 0 || std::strcmp(argv[1], SENDSWITCHUPPER) == 0);
}

int run(int argc, char** argv) {
  if (!ipxinit()) {
    std::fputs(NOIPX, stdout);
    return 1;
  }
  conio_start();
  clrscr();
  if (argc < (sendmode(argc, argv) ? 4 : 3)) {
    std::fputs(USAGE1, stdout);
    std::fputs(USAGE2, stdout);
    return 1;
  }
  std::fputs(NOTYET, stdout);
  return 1;
}

}  // namespace
}  // namespace lanferry

int main(int argc, char** argv) { return lanferry::run(argc, argv); }
