// Placeholder until the channel lands; delete then.
#include "transport/channel.h"
namespace lanferry {
IPXECB recv[RINGSIZE];
IPXHEADER rheader[RINGSIZE];
unsigned char rbuffer[RINGSIZE][DATASIZE];
IPXECB send;
IPXHEADER sheader;
unsigned char sbuffer[DATASIZE];
unsigned char other[6];
void postlistens() {}
void sendpacket(const char*) {}
void getpacket(char*) {}
int waitfirstpacket(const char*) { return 0; }
int compaddr(int) { return 0; }
}  // namespace lanferry
