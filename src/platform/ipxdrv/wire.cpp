// What the driver core and the backends share about packets on the wire.
#include "platform/ipxdrv/wire.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace lanferry::ipxdrv {

size_t receivepacket(int fd, unsigned char* buffer, size_t capacity, sockaddr_in* from) {
  for (;;) {
    socklen_t fromlen = from ? sizeof *from : 0;
    ssize_t n = ::recvfrom(fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(from), from ? &fromlen : nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;  // nothing waiting (or a transient error: the next turn tries again)
    }
    // Too big for us, or not an IPX packet: someone else's datagram.
    if (static_cast<size_t>(n) <= capacity && wellformed(buffer, static_cast<size_t>(n)))
      return static_cast<size_t>(n);
  }
}

void nodeofaddress(const sockaddr_in& address, unsigned char node[NODESIZE]) {
  std::memcpy(node, &address.sin_addr.s_addr, 4);
  std::memcpy(node + 4, &address.sin_port, 2);
}

}  // namespace lanferry::ipxdrv
