// A client of the UDP tunnel server that DOS emulators use for IPX.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ipxdrv/ipxdrv.h"
#include "platform/ipxdrv/tunnel.h"

namespace lanferry::ipxdrv {

namespace {

// Serves two ends in registerclient(): the blank addresses of the request, and the pattern that
// marks an answer without an assigned node.
const unsigned char zeros[NODESIZE] = {0, 0, 0, 0, 0, 0};


// Owns a UDP socket already connected and registered, and closes it when destroyed. receive() and
// answerping() share datagram_, so a ping has to be answered before the next recv overwrites it.
class DosboxBackend : public Backend {
 public:
  DosboxBackend(int fd, const unsigned char net[4], const unsigned char node[6]) : fd_(fd) {
    std::memcpy(net_, net, 4);
    std::memcpy(node_, node, 6);
  }
  ~DosboxBackend() override { close(fd_); }

  void node(unsigned char out[6]) const override { std::memcpy(out, node_, 6); }
  void network(unsigned char out[4]) const override { std::memcpy(out, net_, 4); }

  bool transmit(const unsigned char* packet, size_t length) override {
    if (length < HEADERSIZE) return refuse(EINVAL);
    ssize_t n = ::send(fd_, packet, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A datagram goes out whole or not at all, so a count other than length is reported as
    // EMSGSIZE, there being no errno to pass on.
    if (n == static_cast<ssize_t>(length)) return true;
    return refuse(n < 0 ? errno : EMSGSIZE);
  }

  size_t receive(unsigned char* buffer, size_t capacity) override {
    for (;;) {
      // MSG_TRUNC makes recv return the datagram's real size even when it exceeds the buffer,
      // which lets the check below drop an oversized one instead of taking its cut-off front for a
      // packet.
      ssize_t n = ::recv(fd_, datagram_, sizeof datagram_, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0) {
        if (errno == EINTR || errno == ECONNREFUSED) continue;  // refusal: an earlier send
        return 0;
      }
      size_t got = static_cast<size_t>(n);
      if (got < HEADERSIZE || got > sizeof datagram_) continue;
      // The length in the IPX header decides, not the datagram's size: with 60 bytes received and
      // a header saying 40, 40 are returned and the rest is ignored; a header saying 61 drops the
      // packet.
      size_t length = get16(datagram_ + LENGTHAT);
      if (length < HEADERSIZE || length > got) continue;
      if (istunnelcontrol(datagram_, length)) {
        if (istunnelping(datagram_, length)) answerping();
        continue;
      }
      // A packet too large for the caller's buffer is dropped whole and the loop looks for the
      // next; it is never cut short.
      if (length > capacity) continue;
      std::memcpy(buffer, datagram_, length);
      return length;
    }
  }

  int fd() const override { return fd_; }

 private:
  // The answer goes through the server to the node that pinged.
  void answerping() {
    // The ping's source becomes the reply's destination, and the assigned address becomes its
    // source.
    unsigned char reply[HEADERSIZE];
    tunnelcontrolpacket(reply, datagram_ + SRCNETAT, datagram_ + SRCNODEAT, net_,
                        node_);
    (void)::send(fd_, reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  int fd_;
  unsigned char net_[4];
  unsigned char node_[6];
  unsigned char datagram_[tunneldatagrammax];
};

// Registers with the server; on success net and node hold what it assigned.
// A refusal (the host says that nothing listens on the port) ends it at
// once: no answer can come.
bool registerclient(int fd, unsigned char net[4], unsigned char node[6], bool& refused) {
  unsigned char reg[HEADERSIZE];
  tunnelcontrolpacket(reg, zeros, zeros, zeros, zeros);
  const long long ms = 1'000'000;
  long long start = monotonicns();
  long long deadline = start + tunnelregisterms * ms;
  long long nextsend = start;
  for (;;) {
    long long now = monotonicns();
    if (now >= deadline) return false;
    if (now >= nextsend) {
      // The socket is connected, so a refusal caused by an earlier request can surface here as
      // well as in the recv below.
      if (::send(fd, reg, sizeof reg, MSG_NOSIGNAL) < 0 && errno == ECONNREFUSED) {
        refused = true;
        return false;
      }
      nextsend = now + tunnelresendms * ms;
    }
    long long until = nextsend < deadline ? nextsend : deadline;
    // The division rounds down: 2.7 ms left waits 2, and under 1 ms polls without waiting until
    // the resend or the deadline is due.
    int wait = static_cast<int>((until - now) / ms);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait > 0 ? wait : 0) <= 0) continue;
    unsigned char answer[tunneldatagrammax];
    ssize_t n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno != ECONNREFUSED) continue;
      refused = true;
      return false;
    }
    // Anything that isn't an answer is skipped without moving the deadline or the next resend.
    // Only the first four bytes of the node are compared, so one with zeros there is passed over
    // whatever its last two hold.
    if (static_cast<size_t>(n) < HEADERSIZE ||
        get16(answer + DESTSOCKETAT) != tunnelsocket ||
        std::memcmp(answer + DESTNODEAT, zeros, 4) == 0)
      continue;
    std::memcpy(net, answer + DESTNETAT, 4);
    std::memcpy(node, answer + DESTNODEAT, 6);
    return true;
  }
}

}  // namespace

void tunnelcontrolpacket(unsigned char out[HEADERSIZE], const unsigned char destnet[NETSIZE],
                         const unsigned char destnode[NODESIZE], const unsigned char srcnet[NETSIZE],
                         const unsigned char srcnode[NODESIZE]) {
  std::memset(out, 0, HEADERSIZE);
  put16(out + CHECKSUMAT, NOCHECKSUM);
  put16(out + LENGTHAT, HEADERSIZE);
  std::memcpy(out + DESTNETAT, destnet, 4);
  std::memcpy(out + DESTNODEAT, destnode, 6);
  put16(out + DESTSOCKETAT, tunnelsocket);
  std::memcpy(out + SRCNETAT, srcnet, 4);
  std::memcpy(out + SRCNODEAT, srcnode, 6);
  put16(out + SRCSOCKETAT, tunnelsocket);
}

bool istunnelcontrol(const unsigned char* packet, size_t length) {
  // The exact length matters: a packet to the same socket that carries data after its header is
  // not control.
  return length == HEADERSIZE && get16(packet + DESTSOCKETAT) == tunnelsocket;
}

bool istunnelping(const unsigned char* packet, size_t length) {
  return istunnelcontrol(packet, length) &&
         std::memcmp(packet + DESTNODEAT, BROADCASTNODE, 6) == 0;
}

bool dosboxsetting(const std::string& rest, Setting& out, std::string& why) {
  std::string portpart;
  bool hasport = splitfirst(rest, out.host, portpart);
  if (out.host.empty()) {
    why = "dosbox needs a server host (dosbox:HOST or dosbox:HOST:PORT)";
    return false;
  }
  if (hasport && !parseport(portpart, out.port, why)) return false;
  // A port still 0 at this point counts as not given.
  if (out.port == 0) out.port = DOSBOXDEFAULTPORT;
  return true;
}

std::unique_ptr<Backend> makedosboxbackend(const std::string& host, uint16_t port,
                                           std::string& why) {
  std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_INET;  // the tunnel's node addresses are IPv4 addresses
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    why = "cannot find the tunnel server " + host + ": " + gai_strerror(rc);
    return nullptr;
  }
  sockaddr_in server{};
  std::memcpy(&server, found->ai_addr, sizeof server);
  freeaddrinfo(found);
  server.sin_port = htons(port);

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Connecting a UDP socket sends nothing; it fixes the peer, so send needs no address, datagrams
  // from other senders are not delivered, and refusals are reported as errors.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0) {
    // The message is built before close(), which could change errno.
    why = "cannot reach " + where + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  unsigned char net[4];
  unsigned char node[6];
  bool refused = false;
  // Blocks until an answer, a refusal or the deadline. The descriptor belongs to this function
  // until the backend takes it over, so a failure has to close it here.
  if (!registerclient(fd, net, node, refused)) {
    why = refused ? "the IPX tunnel server at " + where +
                        " refused the connection: no server listens there"
                  : "no answer from the IPX tunnel server at " + where + " within " +
                        std::to_string(tunnelregisterms / 1000) + " seconds";
    close(fd);
    return nullptr;
  }
  return std::make_unique<DosboxBackend>(fd, net, node);
}

}  // namespace lanferry::ipxdrv
