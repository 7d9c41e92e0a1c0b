// Placeholder entry point until the run sequence lands.
#include <cstdio>
#include "ipx/ipx.h"
int main() {
  if (!lanferry::ipxinit()) {
    std::printf("IPX not installed!");
    return 1;
  }
  return 1;
}
