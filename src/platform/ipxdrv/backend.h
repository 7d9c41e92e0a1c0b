// A network that carries whole IPX packets for the driver core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lanferry::ipxdrv {

class Backend {
 public:
  virtual ~Backend() = default;

  // This station's address on the segment.
  virtual void node(unsigned char out[6]) const = 0;
  virtual void network(unsigned char out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = 0;
  }

  // Sends one whole IPX packet. The core has already filled in checksum,
  // length and source address; the backend may add what its network needs
  // (a frame, a tunnel). Returns false when the packet could not go out,
  // through refuse() with the reason.
  virtual bool transmit(const unsigned char* packet, size_t length) = 0;
  // The system's reason (an errno value) for the last send refused, or 0.
  int senderror() const { return senderror_; }

  // Takes one arrived IPX packet, without blocking. Returns its length, or 0
  // when nothing (more) is waiting. Anything that is not a well-formed IPX
  // packet of this network is dropped here and never returned.
  virtual size_t receive(unsigned char* buffer, size_t capacity) = 0;

  // A descriptor that becomes readable when receive() may have a packet, or -1.
  virtual int fd() const = 0;

  // Called on every driver turn, for housekeeping (answering pings, say).
  virtual void service() {}

  // Host-wide claim of a socket number, for networks where several programs
  // of one host are one node. False when another program holds it.
  virtual bool claimsocket(uint16_t /*socket*/) { return true; }
  virtual void releasesocket(uint16_t /*socket*/) {}

 protected:
  // For transmit: keeps why the packet could not go out; returns false.
  bool refuse(int error) {
    senderror_ = error;
    return false;
  }

 private:
  int senderror_ = 0;
};

}  // namespace lanferry::ipxdrv

namespace lanferry::ipxdrv {

// Real IPX frames on an Ethernet interface (in lf_ipxether, with libpcap);
// frame is "ii", "802.3", "802.2" or "snap" (empty: the default). Null with a
// reason in why on failure.
std::unique_ptr<Backend> makeetherbackend(const std::string& iface, const std::string& frame,
                                          std::string& why);
// A client of the emulator's UDP tunnel server at host:port.
std::unique_ptr<Backend> makedosboxbackend(const std::string& host, uint16_t port,
                                           std::string& why);

}  // namespace lanferry::ipxdrv
