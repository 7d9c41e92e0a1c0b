// The driver binding: one thin operation per driver function. The driver is
// the resident one of platform/ipxdrv, found (started) by ipxinit.
#include "ipx/ipx.h"

#include <cstdlib>

#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry {

// Passes socket, packet and wait calls on to the resident driver, which each of them looks up anew
// instead of using ipxentry. Until a driver is resident, calls that return a code give CC_FAILED
// and the void ones do nothing. The packet size and the byte swap need no driver.
void* ipxentry = nullptr;

void* ipxinit() {
  ipxdrv::Driver* d = ipxdrv::resident();
  if (!d) d = ipxdrv::install(std::getenv(ipxdrv::SETTINGNAME));
  ipxentry = d;
  return ipxentry;
}

uint8_t ipxopensocket(uint8_t /*longevity*/, int16_t* socket) {
  ipxdrv::Driver* d = ipxdrv::resident();
  if (!d) return ipxdrv::CC_FAILED;
  // The cast keeps the bits: -2 in the caller's signed variable reaches the driver as 0xFFFE.
  uint16_t number = static_cast<uint16_t>(*socket);
  uint8_t cc = d->opensocket(&number);
  *socket = static_cast<int16_t>(number);
  return cc;
}

void ipxclosesocket(uint16_t socket) {
  if (ipxdrv::Driver* d = ipxdrv::resident()) d->closesocket(socket);
}

void ipxsendpacket(IPXECB* ecb) {
  if (ipxdrv::Driver* d = ipxdrv::resident()) d->sendpacket(ecb);
}

uint8_t ipxlistenforpacket(IPXECB* ecb) {
  ipxdrv::Driver* d = ipxdrv::resident();
  return d ? d->listenforpacket(ecb) : ipxdrv::CC_FAILED;
}

void ipxrelenquishcontrol() {
  if (ipxdrv::Driver* d = ipxdrv::resident()) d->relinquish();
}

void ipxwaituntil(long long end) {
  if (ipxdrv::Driver* d = ipxdrv::resident()) d->waituntil(end);
}

// Without a driver netnode is left unwritten.
void ipxgetaddress(unsigned char* netnode) {
  if (ipxdrv::Driver* d = ipxdrv::resident()) d->getaddress(netnode);
}

uint16_t ipxgetmaxpacketsize() { return static_cast<uint16_t>(ipxdrv::MAXPACKET); }

// The cast drops the bits shifted above 16: 0x1234 gives 0x12 | 0x123400, cut to 0x3412.
uint16_t reverseword(uint16_t w) { return static_cast<uint16_t>((w >> 8) | (w << 8)); }

}  // namespace lanferry
