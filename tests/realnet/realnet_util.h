// Helpers of the real-network suites: hex fixtures, network namespaces of a
// test's own, the test tunnel server, and whole transfers between two
// lanferry runs. Child processes, directories and files are the shared test
// support's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialogue/messages.h"
#include "support/child.h"
#include "support/files.h"

namespace lanferry::ipxdrv {

using testsupport::Child;
using testsupport::randombytes;
using testsupport::readfile;
using testsupport::runcapture;
using testsupport::sh;
using testsupport::TempDir;
using testsupport::writefile;

// The announcement of the file the foreign-traffic tests send as noise.
inline const std::string announcepayload = std::string(ANNOUNCE) + "payload.bin";

// Hex digits to bytes; blanks are ignored.
std::vector<unsigned char> fromhex(const std::string& hex);
std::string tohex(const unsigned char* data, size_t n);

// A packet as the driver core hands it to a backend: checksum FFFFh, its
// length, type 4, to node dest on network 0 from node src on network 0, both
// socket fields `socket` (the program's number, low byte first on the wire:
// 5000 is 88 13), every other byte `fill`; with a message that fits, the data
// area starts with "ipxo", NUL, the message and its NUL. length is at least
// a header.
std::vector<unsigned char> ipxpacket(const unsigned char dest[6], uint16_t socket,
                                     const unsigned char src[6], size_t length, unsigned char fill,
                                     const char* message = nullptr);

class Backend;
// Waits up to ms for one packet from a backend, giving it its turns; empty
// when none came.
std::vector<unsigned char> nextpacket(Backend& b, int ms);

// Network namespaces made by one test, deleted in every way out of it.
class Netns {
 public:
  ~Netns();
  // Adds a namespace with loopback up; its name is unique to this process.
  bool add(const char* tag, std::string& name);
  // Runs `ip -n NS ...` quietly.
  static bool ip(const std::string& ns, const std::string& args);

 private:
  std::vector<std::string> names_;
};

// Moves this thread into a namespace until the end of the scope.
class InNetns {
 public:
  explicit InNetns(const std::string& ns);
  ~InNetns();
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// The test tunnel server on 127.0.0.1, with the given options.
class TunnelServer {
 public:
  bool start(const std::vector<std::string>& options);
  uint16_t port() const { return port_; }
  // Stops it; returns what it says it did.
  std::string stop();

 private:
  Child child_;
  uint16_t port_ = 0;
};

// One side of a whole transfer: a command prefix (such as ip netns exec NS)
// and the IPXNET it uses.
struct Side {
  std::vector<std::string> prefix;
  std::string ipxnet;
};

struct Transfer {
  int sendstatus = -1, recvstatus = -1;
  std::string sendout, recvout, senderr, recverr;
  bool same = false;  // the received file equals the sent one, byte for byte
};

// Sends a file of the given size from `sender` to `receiver` on socket,
// receiver started first (or the sender, a while before the receiver); each
// side is given at most seconds.
Transfer transferfile(const std::string& dir, size_t size, unsigned seed, const Side& receiver,
                      const Side& sender, int socket, int seconds, bool senderfirst = false);

}  // namespace lanferry::ipxdrv
