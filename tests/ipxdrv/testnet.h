// Helpers of the driver tests: blocks and packets as the program builds them,
// an in-memory network, and private ports and directories for each test.
#pragma once

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "ipx/ipx.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "support/files.h"
#include "transport/channel.h"

namespace lanferry::testnet {

using Bytes = std::vector<unsigned char>;

inline constexpr const unsigned char* EVERYONE = ipxdrv::BROADCASTNODE;

// A receive block with its own header and data area, as the channel arms one.
struct Block {
  IPXECB ecb{};
  IPXHEADER header{};
  unsigned char data[1000]{};
  explicit Block(uint16_t socket, uint16_t datasize = 1000) {
    setsocketfield(&ecb.socket, socket);
    ecb.fragcount = 2;
    ecb.fragaddr1 = &header;
    ecb.fragsize1 = sizeof header;
    ecb.fragaddr2 = data;
    ecb.fragsize2 = datasize;
  }
  Block(const Block&) = delete;  // the fragments point into this very block
  Block& operator=(const Block&) = delete;
  std::string message() const { return reinterpret_cast<const char*>(data) + 5; }
};

// A packet as the program hands it to the driver: header fields the program
// sets, the magic, NUL, the message, NUL, in a 1000-byte data area.
struct Outgoing {
  IPXECB ecb{};
  IPXHEADER header{};
  unsigned char data[1000]{};
  Outgoing(uint16_t socket, const std::string& message, const unsigned char* node = EVERYONE) {
    std::memcpy(data, MAGIC, 5);
    std::memcpy(data + 5, message.c_str(), message.size() + 1);
    header.type = 4;
    std::memcpy(header.dest.nodeadd, node, 6);
    setsocketfield(&header.dest.socket, socket);
    setsocketfield(&ecb.socket, socket);
    std::memcpy(ecb.immedaddr, node, 6);
    ecb.fragcount = 2;
    ecb.fragaddr1 = &header;
    ecb.fragsize1 = sizeof header;
    ecb.fragaddr2 = data;
    ecb.fragsize2 = sizeof data;
  }
  Outgoing(const Outgoing&) = delete;
  Outgoing& operator=(const Outgoing&) = delete;
};

// A whole packet on the wire as another node's driver would send it.
inline Bytes wirepacket(uint16_t socket, const std::string& message, const unsigned char from[6],
                        const unsigned char to[6] = EVERYONE, size_t datasize = 1000) {
  using namespace ipxdrv;
  Bytes p(HEADERSIZE + datasize, 0);
  put16(&p[CHECKSUMAT], NOCHECKSUM);
  put16(&p[LENGTHAT], static_cast<unsigned>(p.size()));
  p[TYPEAT] = PACKETTYPE;
  std::memcpy(&p[DESTNODEAT], to, NODESIZE);
  setsocketfield(reinterpret_cast<uint16_t*>(&p[DESTSOCKETAT]), socket);
  std::memcpy(&p[SRCNODEAT], from, NODESIZE);
  setsocketfield(reinterpret_cast<uint16_t*>(&p[SRCSOCKETAT]), socket);
  if (datasize >= MAGICSIZE + 1 + message.size()) {
    std::memcpy(&p[HEADERSIZE], MAGIC, MAGICSIZE);
    std::memcpy(&p[HEADERSIZE + MAGICSIZE], message.c_str(), message.size() + 1);
  }
  return p;
}

// An in-memory network: the test puts packets in, the driver takes them out;
// what the driver sends is kept. Its descriptor is readable while packets wait.
class FakeNet : public ipxdrv::Backend {
 public:
  struct Shared {
    std::deque<Bytes> incoming;
    std::vector<Bytes> sent;
    std::vector<uint16_t> refused;  // sockets another program of the host holds
    bool refusing = false;          // sends fail, with this reason (errno value)
    int refusal = 0;
    int eventfd = -1;
  };
  FakeNet(Shared& s, const unsigned char id[6]) : shared(s) {
    std::memcpy(us, id, 6);
    if (shared.eventfd < 0) shared.eventfd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~FakeNet() override {
    close(shared.eventfd);
    shared.eventfd = -1;
  }
  void node(unsigned char out[6]) const override { std::memcpy(out, us, 6); }
  bool transmit(const unsigned char* p, size_t n) override {
    if (shared.refusing) return refuse(shared.refusal);
    shared.sent.emplace_back(p, p + n);
    return true;
  }
  size_t receive(unsigned char* buffer, size_t capacity) override {
    if (shared.incoming.empty()) {
      uint64_t v;
      if (::read(shared.eventfd, &v, sizeof v) < 0) {
      }
      return 0;
    }
    Bytes p = shared.incoming.front();
    shared.incoming.pop_front();
    size_t n = p.size() < capacity ? p.size() : capacity;
    std::memcpy(buffer, p.data(), n);
    return n;
  }
  int fd() const override { return shared.eventfd; }
  bool claimsocket(uint16_t s) override {
    for (uint16_t r : shared.refused)
      if (r == s) return false;
    return true;
  }

 private:
  Shared& shared;
  unsigned char us[6];
};

inline void arrive(FakeNet::Shared& s, Bytes p) {
  s.incoming.push_back(std::move(p));
  uint64_t one = 1;
  if (::write(s.eventfd, &one, sizeof one) < 0) {
  }
}

// A UDP port no other test uses while the returned descriptor stays open: the
// kernel hands each TCP port to one listener, and the test uses the same
// number for its UDP traffic.
struct PortLease {
  int fd = -1;
  uint16_t port = 0;
  PortLease() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~PortLease() { ::close(fd); }
};

// A fresh directory, removed with everything in it at the end.
using testsupport::TempDir;

inline long elapsedms(const timespec& since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1'000'000;
}

// Gives every driver turns until pred holds, for at most limitms of wall
// clock (a driver looks at its network by time, not by count of turns).
template <typename Pred>
bool turnuntil(std::initializer_list<ipxdrv::Driver*> drivers, Pred pred, long limitms = 3000) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!pred()) {
    if (elapsedms(start) > limitms) return false;
    for (ipxdrv::Driver* d : drivers) d->relinquish();
  }
  return true;
}

// Gives every driver turns for ms of wall clock: long enough for anything
// that has arrived to be delivered.
inline void turnfor(std::initializer_list<ipxdrv::Driver*> drivers, long ms = 40) {
  turnuntil(drivers, [] { return false; }, ms);
}

}  // namespace lanferry::testnet
