// The emulator IPX tunnel: whole IPX packets in UDP datagrams through a relay
// server. What the client and the test server share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipxdrv/wire.h"

namespace lanferry::ipxdrv {

// Registration, its answer and pings travel on IPX socket 2 (00 02 on the wire).
constexpr unsigned tunnelsocket = 2;
// A client waits this long for the server's answer to its registration,
// sending the registration again every tunnelresendms.
constexpr int tunnelregisterms = 5000;
constexpr int tunnelresendms = 1000;
// Larger than any Ethernet-sized IPX packet, so that a datagram that does not
// fit is seen as too long (MSG_TRUNC) rather than cut.
constexpr size_t tunneldatagrammax = 2048;

// A bare 30-byte header on socket 2 in both addresses: checksum FFFFh, length
// 30, the given addresses (net 4 bytes + node 6 bytes each).
void tunnelcontrolpacket(unsigned char out[HEADERSIZE], const unsigned char destnet[NETSIZE],
                         const unsigned char destnode[NODESIZE], const unsigned char srcnet[NETSIZE],
                         const unsigned char srcnode[NODESIZE]);

// True for a header-only packet to socket 2: registration, its answer, a ping
// or a ping's answer. Such packets belong to the tunnel, never to a program.
bool istunnelcontrol(const unsigned char* packet, size_t length);
// True for a ping: a tunnel control packet to the broadcast node.
bool istunnelping(const unsigned char* packet, size_t length);

}  // namespace lanferry::ipxdrv
