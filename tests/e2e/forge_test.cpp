// A forging station on the segment: a socket of the test's own that hears
// every broadcast of a real transfer over udp on loopback, learns the two
// sides' nodes from their discovery messages, and then sends, from its own
// address, packets that name either side as their source. Neither side may
// take any of them: the transfer ends as if the forger were not there.
#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "transport/kin.h"
#include "codec/btoa.h"
#include "dialogue/messages.h"
#include "harness.h"
#include "platform/ipxdrv/wire.h"
#include "transport/channel.h"
#include "transport/kin.h"

using namespace lftest;
namespace lf = lanferry;
namespace wire = lanferry::ipxdrv;

namespace {

volatile sig_atomic_t stopforging = 0;
void onterm(int) { stopforging = 1; }

// A chunk message that verifies: what a forger would send to get its bytes
// written.
std::string validchunk() {
  FILE* f = std::tmpfile();
  std::string bytes = randombytes(lf::CHUNKLEN, 99);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  char text[2000] = "", check[1000] = "";
  lf::encodestr(f, text, check, lf::CHUNKLEN);
  std::fclose(f);
  return std::string(text) + " " + check;
}

// A whole packet as a driver sends it, naming node as its source.
std::vector<unsigned char> packet(const unsigned char node[6], const unsigned char socket[2],
                                  const std::string& message) {
  std::vector<unsigned char> p(wire::HEADERSIZE + lf::DATASIZE, 0);
  wire::put16(&p[wire::CHECKSUMAT], wire::NOCHECKSUM);
  wire::put16(&p[wire::LENGTHAT], static_cast<unsigned>(p.size()));
  p[wire::TYPEAT] = lf::PACKETTYPE;
  std::memset(&p[wire::DESTNODEAT], 0xff, wire::NODESIZE);
  std::memcpy(&p[wire::DESTSOCKETAT], socket, 2);
  std::memcpy(&p[wire::SRCNODEAT], node, wire::NODESIZE);
  std::memcpy(&p[wire::SRCSOCKETAT], socket, 2);
  std::memcpy(&p[wire::HEADERSIZE], lf::MAGIC, lf::MAGICSIZE);
  std::memcpy(&p[wire::HEADERSIZE + lf::MAGICSIZE], message.c_str(), message.size() + 1);
  return p;
}

// The forging station, in a child of its own until SIGTERM (or a minute and
// a half): prints "nodes" once it knows both sides and, at the end, how many
// packets it forged.
int forge(uint16_t port) {
  std::signal(SIGTERM, onterm);
  int one = 1;
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bcast{};
  bcast.sin_family = AF_INET;
  bcast.sin_port = htons(port);
  inet_pton(AF_INET, "127.255.255.255", &bcast.sin_addr);
  if (bind(rx, reinterpret_cast<sockaddr*>(&bcast), sizeof bcast) != 0) return 2;
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  setsockopt(tx, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);

  const std::vector<std::string> assender = {lf::EOFMSG, lf::STRERROR, "no message of the dialogue",
                                             "x 0{0{0{0{0", validchunk(), lf::WAITFORRESP};
  const std::vector<std::string> asrecver = {lf::STROK, lf::EOFOK, lf::STRRECV};
  unsigned char sender[6] = {}, recver[6] = {}, socket[2] = {};
  bool havesender = false, haverecver = false, told = false;
  long forged = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!stopforging && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {rx, POLLIN, 0};
    poll(&p, 1, 2);
    unsigned char buf[2048];
    for (ssize_t n; (n = recv(rx, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
      if (n < static_cast<ssize_t>(wire::HEADERSIZE + lf::MAGICSIZE + 1)) continue;
      const unsigned char* data = buf + wire::HEADERSIZE;
      // A side of ours also says which it is beside the dialogue (its
      // discovery message may have gone by before this station listened).
      if (std::memcmp(data, lf::KINMAGIC, lf::KINMAGICSIZE) == 0 && n >= static_cast<ssize_t>(wire::HEADERSIZE + 11)) {
        unsigned char* node = data[10] == lf::KINSENDING ? sender : data[10] == lf::KINRECEIVING ? recver : nullptr;
        if (!node) continue;
        std::memcpy(node, buf + wire::SRCNODEAT, 6);
        std::memcpy(socket, buf + wire::DESTSOCKETAT, 2);
        (node == sender ? havesender : haverecver) = true;
        continue;
      }
      if (std::memcmp(data, lf::MAGIC, lf::MAGICSIZE) != 0) continue;
      std::string message(reinterpret_cast<const char*>(data) + lf::MAGICSIZE,
                          strnlen(reinterpret_cast<const char*>(data) + lf::MAGICSIZE,
                                  static_cast<size_t>(n) - wire::HEADERSIZE - lf::MAGICSIZE));
      unsigned char* node = message == lf::SENDERONLINE ? sender : message == lf::RECVERONLINE ? recver : nullptr;
      if (!node) continue;
      std::memcpy(node, buf + wire::SRCNODEAT, 6);
      std::memcpy(socket, buf + wire::DESTSOCKETAT, 2);
      (node == sender ? havesender : haverecver) = true;
    }
    if (!havesender || !haverecver) continue;
    if (!told) {
      std::puts("nodes");
      std::fflush(stdout);
      told = true;
    }
    for (const auto& [node, messages] : {std::pair{sender, &assender}, std::pair{recver, &asrecver}})
      for (const std::string& m : *messages) {
        std::vector<unsigned char> pk = packet(node, socket, m);
        if (sendto(tx, pk.data(), pk.size(), 0, reinterpret_cast<sockaddr*>(&bcast), sizeof bcast) > 0) ++forged;
      }
  }
  std::printf("forged %ld\n", forged);
  std::fflush(stdout);
  return 0;
}

TEST(Forgery, AStationSendingAsEitherSideChangesNothing) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  // Long enough for the forger to be at it through the transfer: between two
  // of our builds the end has no wait for the silence to forge into.
  std::string data = randombytes(8u << 20, 11);
  writefile(sdir + "/data.bin", data);
  uint16_t port = freeport();
  // The dialogue all through the transfer (over TCP the chunks would not
  // wait on the socket the forger speaks on).
  std::string net = loopback(port) + ",ipxonly";
  Child f;
  ASSERT_TRUE(f.fork([&] { return forge(port); }));
  sleepms(200);  // listening before the sides meet
  Child r = start({"-r", "5000"}, net.c_str(), rdir);
  Child s = start({lf::SENDSWITCH, "data.bin", "5000"}, net.c_str(), sdir);
  ASSERT_TRUE(finish({&r, &s}, 120)) << "a side did not end";
  f.signal(SIGTERM);
  EXPECT_EQ(f.wait(10000), 0) << f.err();
  expectcomplete(r, s, rdir, "data.bin", data);
  // The forger knew both sides and forged all through the transfer.
  long forged = 0;
  ASSERT_EQ(std::sscanf(f.out().c_str(), "nodes\nforged %ld", &forged), 1) << f.out();
  EXPECT_GT(forged, 1000);
}

}  // namespace
