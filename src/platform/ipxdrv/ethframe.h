// IPX packets in Ethernet frames: the four framings, built and taken apart
// without touching a network, and their names in the IPXNET setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ipxdrv/wire.h"

namespace lanferry::ipxdrv {

enum class EtherFrame {
  ii,     // Ethernet II: EtherType 81 37
  raw,    // raw 802.3: length, then the IPX packet (checksum FF FF)
  llc,    // 802.2: length, then LLC E0 E0 03
  snap,   // 802.3 with LLC and SNAP: length, then AA AA 03 00 00 00 81 37
};

// Ethernet II is what current IPX stacks and emulated DOS drivers default to,
// and the only framing whose frames say outright (EtherType 8137h) that they
// carry IPX.
constexpr EtherFrame defaultetherframe = EtherFrame::ii;

constexpr size_t ethaddrlen = 6;
constexpr size_t ethheaderlen = 14;      // destination, source, type or length
constexpr size_t ethminframe = 60;       // shorter frames are padded to this
constexpr size_t ethmaxpayload = 1500;
constexpr size_t ethmaxframe = ethheaderlen + ethmaxpayload;

// "ii", "802.3", "802.2" or "snap"; an empty name is the default framing.
// False for anything else.
bool etherframebyname(const char* name, EtherFrame& out);
const char* etherframename(EtherFrame frame);
// The same, saying why a name is refused.
bool etherframebyname(const char* name, EtherFrame& out, std::string& why);

// Bytes between the Ethernet header and the IPX packet (0, 0, 3 or 8).
size_t etherprefixlen(EtherFrame frame);

// Builds the frame that carries one IPX packet from src to dst, padded with
// zeros to 60 bytes. Returns the frame's length, or 0 when the packet is not
// a whole IPX packet or does not fit capacity or one Ethernet frame.
size_t buildetherframe(EtherFrame frame, const unsigned char dst[6], const unsigned char src[6],
                       const unsigned char* packet, size_t length, unsigned char* out,
                       size_t capacity);

// Finds the IPX packet in a received frame of the given framing. The packet's
// length comes from its own header, so padding is ignored. Returns that
// length and sets *packet, or 0 when the frame is not a well-formed IPX frame
// of this framing, is not for `self` (its MAC, or broadcast), comes from
// `self`, or carries a source node other than the frame's source MAC.
size_t parseetherframe(EtherFrame frame, const unsigned char self[6], const unsigned char* data,
                       size_t datalen, const unsigned char** packet);

// The BPF filter (tcpdump syntax) that passes only IPX frames of this framing
// to `self` or broadcast, and none sent by `self`. Writes it NUL-terminated
// into out (at least 400 bytes).
void etherfilter(EtherFrame frame, const unsigned char self[6], char* out, size_t capacity);

}  // namespace lanferry::ipxdrv
