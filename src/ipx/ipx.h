// The IPX records shared with the driver, and the driver binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lanferry {

// Records are laid out exactly as on the wire: no padding.
#pragma pack(push, 1)
struct IPXADDRESS {
  unsigned char netadd[4];
  unsigned char nodeadd[6];
  // The socket number as the program typed it, low byte first in memory on
  // any host (use setsocketfield / getsocketfield).
  uint16_t socket;
};

struct IPXHEADER {
  uint16_t checksum;  // high byte first in memory (wire order); set by the driver
  uint16_t length;    // high byte first in memory (wire order); set by the driver
  unsigned char tc;
  unsigned char type;
  IPXADDRESS dest;
  IPXADDRESS source;
};
#pragma pack(pop)

static_assert(sizeof(IPXADDRESS) == 12);
static_assert(offsetof(IPXADDRESS, nodeadd) == 4);
static_assert(offsetof(IPXADDRESS, socket) == 10);
static_assert(sizeof(IPXHEADER) == 30);
static_assert(offsetof(IPXHEADER, length) == 2);
static_assert(offsetof(IPXHEADER, tc) == 4);
static_assert(offsetof(IPXHEADER, type) == 5);
static_assert(offsetof(IPXHEADER, dest) == 6);
static_assert(offsetof(IPXHEADER, source) == 18);

// A far address in a record the driver reads: on DOS the 16-bit offset
// followed by the 16-bit segment; the Linux driver takes native pointers.
#ifdef LANFERRY_DOS
using ipxfar = uint32_t;
#pragma pack(push, 1)
#else
using ipxfar = void*;
#endif

// The event control block.
struct IPXECB {
  ipxfar linkaddress;  // owned by the driver
  ipxfar esraddress;   // completion routine; always null
  volatile unsigned char inuse;  // nonzero while the driver holds the block
  unsigned char cc;              // completion code
  uint16_t socket;               // as in IPXADDRESS: low byte first
  unsigned char workspace[16];   // owned by the driver
  unsigned char immedaddr[6];
  uint16_t fragcount;
  ipxfar fragaddr1;
  uint16_t fragsize1;
  ipxfar fragaddr2;
  uint16_t fragsize2;
};

#ifdef LANFERRY_DOS
#pragma pack(pop)
static_assert(sizeof(IPXECB) == 48);
static_assert(offsetof(IPXECB, inuse) == 8);
static_assert(offsetof(IPXECB, socket) == 10);
static_assert(offsetof(IPXECB, immedaddr) == 28);
static_assert(offsetof(IPXECB, fragcount) == 34);
static_assert(offsetof(IPXECB, fragaddr1) == 36);
static_assert(offsetof(IPXECB, fragaddr2) == 42);
static_assert(offsetof(IPXECB, fragsize2) == 46);
#endif

// The far address of a record or buffer of the program, as IPXECB holds it.
// The order in which the driver completed receive blocks: a count that
// grows with each block it fills, read once the block is complete. On DOS
// a completion routine (ipxcompletionroutine, for the blocks' esraddress)
// notes it as the driver fills each block; the Linux driver tells nothing
// (0 for every block, and null for the routine).
#ifdef LANFERRY_DOS
ipxfar ipxfaraddress(void* p);
ipxfar ipxcompletionroutine();
uint32_t ipxcompletion(const IPXECB* ecb);
#else
inline ipxfar ipxfaraddress(void* p) { return p; }
inline ipxfar ipxcompletionroutine() { return nullptr; }
inline uint32_t ipxcompletion(const IPXECB*) { return 0; }
#endif

// Socket fields hold the typed number low byte first, whatever the host.
inline void setsocketfield(uint16_t* field, uint16_t value) {
  unsigned char b[2] = {static_cast<unsigned char>(value & 0xff),
                        static_cast<unsigned char>(value >> 8)};
  std::memcpy(field, b, 2);
}
inline uint16_t getsocketfield(const uint16_t* field) {
  unsigned char b[2];
  std::memcpy(b, field, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// The driver's entry; null until ipxinit finds the driver.
extern void* ipxentry;

// Finds the driver (configured by IPXNET). Null when there is none or the
// setting is unusable; the driver then says why on standard error.
void* ipxinit();
// 00h opened, FEh socket table full, FFh already open. The driver's socket
// number is written back to *socket whatever the code.
uint8_t ipxopensocket(uint8_t longevity, int16_t* socket);
void ipxclosesocket(uint16_t socket);
void ipxsendpacket(IPXECB* ecb);
uint8_t ipxlistenforpacket(IPXECB* ecb);
void ipxrelenquishcontrol();
// An addition of this driver: the monotonic time (platform/clock's
// monotonicns) at which the program's current wait ends, 0 for none. Turns
// never sleep past it, and the turn at or after it looks at the network.
void ipxwaituntil(long long end);
// Network (4 bytes) and node (6 bytes) of this station.
void ipxgetaddress(unsigned char* netnode);
uint16_t ipxgetmaxpacketsize();
uint16_t reverseword(uint16_t w);

}  // namespace lanferry
