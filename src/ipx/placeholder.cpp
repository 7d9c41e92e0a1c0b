// Placeholder until the driver binding lands; delete then.
#include "ipx/ipx.h"
namespace lanferry {
void* ipxentry = nullptr;
void* ipxinit() { return nullptr; }
uint8_t ipxopensocket(uint8_t, int16_t*) { return 0xfe; }
void ipxclosesocket(uint16_t) {}
void ipxsendpacket(IPXECB*) {}
uint8_t ipxlistenforpacket(IPXECB*) { return 0; }
void ipxrelenquishcontrol() {}
void ipxgetaddress(unsigned char*) {}
uint16_t ipxgetmaxpacketsize() { return 1030; }
uint16_t reverseword(uint16_t w) { return static_cast<uint16_t>((w >> 8) | (w << 8)); }
}  // namespace lanferry
