// The packet channel: one message string per broadcast packet.
#pragma once

#include "ipx/ipx.h"

namespace lanferry {

inline constexpr int RINGSIZE = 10;
inline constexpr int DATASIZE = 1000;
inline constexpr int MAXMESSAGE = 994;  // characters, NUL not counted
inline constexpr long WAITPASSES = 10000;  // a wait gives up after one more
inline constexpr const char* MAGIC = "ipxo";
inline constexpr const char* RETRYTEXT = "RETRY";
// Shown once, in place of RETRY, at the end of the wait after a send that the
// network refused (then every pass RETRY again, until a send goes out).
inline constexpr const char* SENDFAILEDTEXT = "SEND FAILED";
inline constexpr int MAGICSIZE = 5;      // the magic and its NUL; the message follows
inline constexpr int PACKETSIZE = 1030;  // header and data area
inline constexpr unsigned char PACKETTYPE = 4;

extern IPXECB recv[RINGSIZE];
extern IPXHEADER rheader[RINGSIZE];
extern unsigned char rbuffer[RINGSIZE][DATASIZE];
extern IPXECB send;
extern IPXHEADER sheader;
extern unsigned char sbuffer[DATASIZE];
extern unsigned char other[6];

void postlistens();
void sendpacket(const char* message);
// The next message of the peer into destination: 1 when one came, 0 when the
// wait timed out (destination then still holds what it held).
int getpacket(char* destination);
// Waits for a message of any node that is exactly expected and takes its
// sender as the peer: 1 when one came, 0 when the wait timed out.
int waitfirstpacket(const char* expected);
int compaddr(int num);

}  // namespace lanferry
