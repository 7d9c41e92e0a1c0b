// The driver core's delivery of what a network hands it, on arbitrary
// datagrams. Every network (udp, the simulated segment, the tunnel, Ethernet)
// passes its packets to the same core, which keeps only well-formed IPX
// packets for this node and its open sockets; here a network of the fuzzer's
// own hands over whatever the input holds, unfiltered.
//
// Input: one flags byte, then datagrams, each a two-byte length (high byte
// first, taken modulo 1600) and that many bytes (or what is left).
//   bit 0  the node's network number is 00 00 00 01 instead of 0
//   bit 1  each datagram's length field is set to its size
//   bit 2  a second socket is open
//   bits 3-4  the blocks' fragments: 30 + 1000 bytes (the channel's), one of
//             1472, 30 + 10 (packets are cut to fit), 40 + 0
//   bit 5  each datagram long enough is addressed to network 0, every node
//          or this one in turn, and an open socket in turn
//
// The core must deliver exactly the datagrams that the rules of the udp
// encapsulation keep (at least a header and no more than 1472 bytes, length
// field equal to the size, to network 0 or its own, to its node or every
// node, not from its own node, to an open socket), each once, in the order
// they came, one per turn, into a block of the packet's socket, with the
// completion code saying whether it was cut, and the sender's node in the
// immediate address. Blocks left over are cancelled when the socket closes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "ipx/ipx.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "platform/ipxdrv/tunnel.h"

namespace lanferry::ipxdrv {
namespace {

using Bytes = std::vector<unsigned char>;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_delivery: %s\n", what);
    std::abort();
  }
}

const unsigned char ournode[6] = {0x0a, 0x4d, 0x00, 0x01, 0x53, 0x34};
const unsigned char othernet[4] = {0, 0, 0, 1};
const uint16_t sockets[2] = {5000, 0x4001};

// Always readable, so that a turn that sleeps waits for nothing.
int readablefd() {
  static int fds[2] = {-1, -1};
  if (fds[0] < 0) {
    if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) std::abort();
  }
  return fds[0];
}

class FuzzNetwork : public Backend {
 public:
  FuzzNetwork(bool ownnet, std::deque<Bytes>* queue) : ownnet_(ownnet), queue_(queue) {}
  void node(unsigned char out[6]) const override { std::memcpy(out, ournode, 6); }
  void network(unsigned char out[4]) const override {
    std::memset(out, 0, 4);
    if (ownnet_) std::memcpy(out, othernet, 4);
  }
  bool transmit(const unsigned char*, size_t) override { return true; }
  size_t receive(unsigned char* buffer, size_t capacity) override {
    while (!queue_->empty()) {
      Bytes d = std::move(queue_->front());
      queue_->pop_front();
      if (d.empty() || d.size() > capacity) continue;  // as a datagram socket drops it
      std::memcpy(buffer, d.data(), d.size());
      return d.size();
    }
    return 0;
  }
  int fd() const override { return readablefd(); }

 private:
  bool ownnet_;
  std::deque<Bytes>* queue_;
};

// The rules of the udp encapsulation, written out on their own.
bool kept(const Bytes& d, bool ownnet, int nsockets) {
  if (d.size() < HEADERSIZE || d.size() > MAXPACKET || get16(&d[LENGTHAT]) != d.size()) return false;
  const unsigned char zero[4] = {0, 0, 0, 0};
  bool net = std::memcmp(&d[DESTNETAT], zero, 4) == 0 ||
             (ownnet && std::memcmp(&d[DESTNETAT], othernet, 4) == 0);
  bool node = std::memcmp(&d[DESTNODEAT], BROADCASTNODE, 6) == 0 ||
              std::memcmp(&d[DESTNODEAT], ournode, 6) == 0;
  bool fromus = std::memcmp(&d[SRCNODEAT], ournode, 6) == 0;
  unsigned socket = d[DESTSOCKETAT] | d[DESTSOCKETAT + 1] << 8;  // low byte first
  bool open = false;
  for (int i = 0; i < nsockets; ++i) open = open || socket == sockets[i];
  return net && node && !fromus && open;
}

struct Block {
  IPXECB ecb{};
  unsigned char a[MAXPACKET];
  unsigned char b[MAXPACKET];
  bool seen = false;  // completed and checked
  int socket = 0;
};

constexpr int BLOCKS = 20;  // per socket; more than datagrams per input
constexpr int MAXDATAGRAMS = 16;

}  // namespace
}  // namespace lanferry::ipxdrv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanferry;
  using namespace lanferry::ipxdrv;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const bool ownnet = flags & 1;
  const int nsockets = (flags & 4) ? 2 : 1;
  const int layout = (flags >> 3) & 3;
  const uint16_t fragsizes[4][2] = {{30, 1000}, {MAXPACKET, 0}, {30, 10}, {40, 0}};
  const uint16_t fragcounts[4] = {2, 1, 2, 2};

  std::deque<Bytes> queue;
  std::vector<Bytes> datagrams;
  for (size_t at = 1; at < size && datagrams.size() < MAXDATAGRAMS;) {
    size_t n = at + 2 <= size ? get16(data + at) % 1600 : 0;
    at += 2;
    if (at > size) at = size;
    if (n > size - at) n = size - at;
    Bytes d(data + at, data + at + n);
    at += n;
    if ((flags & 2) && d.size() >= LENGTHAT + 2) put16(&d[LENGTHAT], static_cast<unsigned>(d.size()));
    if ((flags & 32) && d.size() >= DESTSOCKETAT + 2) {
      std::memset(&d[DESTNETAT], 0, 4);
      std::memcpy(&d[DESTNODEAT], datagrams.size() % 2 ? ournode : BROADCASTNODE, 6);
      setsocketfield(reinterpret_cast<uint16_t*>(&d[DESTSOCKETAT]), sockets[datagrams.size() % nsockets]);
    }
    // The tunnel's own packets are told apart by their header alone.
    if (istunnelping(d.data(), d.size())) check(istunnelcontrol(d.data(), d.size()), "ping");
    datagrams.push_back(d);
    queue.push_back(d);
  }
  std::vector<const Bytes*> expected;
  for (const Bytes& d : datagrams)
    if (kept(d, ownnet, nsockets)) expected.push_back(&d);

  auto driver = std::make_unique<Driver>(std::make_unique<FuzzNetwork>(ownnet, &queue));
  static Block blocks[2 * BLOCKS];
  for (int s = 0; s < nsockets; ++s) {
    uint16_t number = sockets[s];
    check(driver->opensocket(&number) == CC_OK && number == sockets[s], "socket open");
    for (int i = 0; i < BLOCKS; ++i) {
      Block& k = blocks[s * BLOCKS + i];
      k.ecb = IPXECB{};
      k.seen = false;
      k.socket = sockets[s];
      setsocketfield(&k.ecb.socket, sockets[s]);
      k.ecb.fragcount = fragcounts[layout];
      k.ecb.fragaddr1 = k.a;
      k.ecb.fragsize1 = fragsizes[layout][0];
      k.ecb.fragaddr2 = k.b;
      k.ecb.fragsize2 = fragsizes[layout][1];
      check(driver->listenforpacket(&k.ecb) == CC_OK, "listen");
    }
  }
  const int nblocks = nsockets * BLOCKS;
  const size_t capacity = static_cast<size_t>(fragsizes[layout][0]) +
                          (fragcounts[layout] > 1 ? fragsizes[layout][1] : 0);

  size_t delivered = 0;
  int quiet = 0;  // turns since the network was emptied and all expected came
  int nextblock[2] = {0, 0};  // blocks of a socket are filled in the order posted
  for (int turn = 0; turn < 5000 && quiet < 3; ++turn) {
    driver->relinquish();
    int done = 0;
    for (int i = 0; i < nblocks; ++i) {
      Block& k = blocks[i];
      if (k.seen || k.ecb.inuse != 0) continue;
      k.seen = true;
      ++done;
      check(delivered < expected.size(), "delivered a packet the rules drop, or one twice");
      const Bytes& d = *expected[delivered++];
      int s = k.socket == sockets[0] ? 0 : 1;
      check(i == s * BLOCKS + nextblock[s]++, "a later block filled first");
      check((d[DESTSOCKETAT] | d[DESTSOCKETAT + 1] << 8) == k.socket, "delivered to a block of another socket");
      check(k.ecb.cc == (d.size() > capacity ? CC_BADPACKET : CC_OK), "completion code");
      size_t fit = d.size() < capacity ? d.size() : capacity;
      size_t first = fit < k.ecb.fragsize1 ? fit : k.ecb.fragsize1;
      check(std::memcmp(k.a, d.data(), first) == 0, "first fragment bytes");
      check(std::memcmp(k.b, d.data() + first, fit - first) == 0, "second fragment bytes");
      check(std::memcmp(k.ecb.immedaddr, &d[SRCNODEAT], 6) == 0, "immediate address");
    }
    check(done <= 1, "more than one packet in one turn");
    if (queue.empty() && delivered == expected.size()) ++quiet;
  }
  check(delivered == expected.size(), "a packet the rules keep was not delivered");
  for (int s = 0; s < nsockets; ++s) driver->closesocket(sockets[s]);
  for (int i = 0; i < nblocks; ++i)
    if (!blocks[i].seen)
      check(blocks[i].ecb.inuse == 0 && blocks[i].ecb.cc == CC_CANCELLED, "left block cancelled");
  return 0;
}
