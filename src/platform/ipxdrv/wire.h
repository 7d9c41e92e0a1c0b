// The IPX packet as every network carries it, and the small helpers that the
// driver core, the backends and their tests share: one header size, the field
// offsets of the header record, 16-bit fields high byte first, the broadcast
// node and the check of a whole packet.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "ipx/ipx.h"
#include "platform/clock/clock.h"

namespace lanferry::ipxdrv {

// The 30-byte header, laid out as IPXHEADER (ipx/ipx.h pins its layout).
inline constexpr size_t HEADERSIZE = sizeof(IPXHEADER);
// Largest packet carried: fits a 1500-byte Ethernet payload in every framing
// and an IPv4 UDP datagram without fragmentation.
inline constexpr size_t MAXPACKET = 1472;

// Offsets of the header fields in a packet.
inline constexpr size_t CHECKSUMAT = offsetof(IPXHEADER, checksum);
inline constexpr size_t LENGTHAT = offsetof(IPXHEADER, length);
inline constexpr size_t TCAT = offsetof(IPXHEADER, tc);
inline constexpr size_t TYPEAT = offsetof(IPXHEADER, type);
inline constexpr size_t DESTNETAT = offsetof(IPXHEADER, dest) + offsetof(IPXADDRESS, netadd);
inline constexpr size_t DESTNODEAT = offsetof(IPXHEADER, dest) + offsetof(IPXADDRESS, nodeadd);
inline constexpr size_t DESTSOCKETAT = offsetof(IPXHEADER, dest) + offsetof(IPXADDRESS, socket);
inline constexpr size_t SRCNETAT = offsetof(IPXHEADER, source) + offsetof(IPXADDRESS, netadd);
inline constexpr size_t SRCNODEAT = offsetof(IPXHEADER, source) + offsetof(IPXADDRESS, nodeadd);
inline constexpr size_t SRCSOCKETAT = offsetof(IPXHEADER, source) + offsetof(IPXADDRESS, socket);
inline constexpr size_t NETSIZE = sizeof(IPXADDRESS::netadd);
inline constexpr size_t NODESIZE = sizeof(IPXADDRESS::nodeadd);

// The checksum field of every packet a driver sends: none.
inline constexpr unsigned NOCHECKSUM = 0xffff;

// Every node of a network (on Ethernet: the broadcast MAC).
inline constexpr unsigned char BROADCASTNODE[NODESIZE] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// A 16-bit field high byte first, as the checksum and length are on the wire.
inline unsigned get16(const unsigned char* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }
inline void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// A whole IPX packet as a network may carry it: at least a header, no more
// than MAXPACKET, and a length field equal to its size.
inline bool wellformed(const unsigned char* packet, size_t size) {
  return size >= HEADERSIZE && size <= MAXPACKET && get16(packet + LENGTHAT) == size;
}

// The node address of a station on the udp network and in the emulator
// tunnel: the IPv4 address and UDP port it sends from, network byte order.
void nodeofaddress(const sockaddr_in& address, unsigned char node[NODESIZE]);

// Takes one datagram from a datagram socket without blocking and returns its
// length when it is a whole IPX packet that fits capacity; anything else
// (someone else's datagram, one too big) is dropped and the next one taken.
// 0 when nothing (more) is waiting. from, when given, gets the IPv4 address
// the packet came from.
size_t receivepacket(int fd, unsigned char* buffer, size_t capacity, sockaddr_in* from = nullptr);

// Every wait of the driver and its networks is measured in the monotonic
// clock of the clock layer.
using lanferry::monotonicns;

}  // namespace lanferry::ipxdrv
