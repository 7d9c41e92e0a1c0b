// The packet channel: one message string per broadcast packet.
#pragma once

#include <cstddef>

#include "ipx/ipx.h"

namespace lanferry {

inline constexpr int RINGSIZE = 10;
inline constexpr int DATASIZE = 1000;
inline constexpr int MAXMESSAGE = 994;  // characters, NUL not counted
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
// wait timed out (destination then still holds what it held). A wait lasts
// the wait length (setwaitlength) from its start.
int getpacket(char* destination);
// The same, waiting until the monotonic time end (platform/clock's
// monotonicns): a side that passes over a message goes on waiting to the
// end of the wait it was in. counted false: a wait that holds a message back
// rather than waits for an answer, whose end is no retry.
int getpacketby(char* destination, long long end, bool counted = true);
// The length of the waits that follow (WAIT_NS at the start).
void setwaitlength(long long ns);
// The monotonic time of the last sendpacket.
long long lastsent();
// Waits for a message of any node that is exactly expected and takes its
// sender as the peer: 1 when one came, 0 when the wait timed out.
int waitfirstpacket(const char* expected);
// The same, waiting until the monotonic time end; counted false: its end is
// no timeout (neither counted nor shown).
int waitfirstpacketby(const char* expected, long long end, bool counted = true);
int compaddr(int num);

// Packets beside the dialogue, which a side that follows the dialogue to the
// letter drops unseen: sendunframed broadcasts a whole data area (DATASIZE
// bytes, which must not begin with the framing) as sendpacket broadcasts a
// message, without counting as the last send; getpacket hands the data area
// of each packet from the peer's node that has no framing (and its length as
// the packet says) to the hook, when one is set. Null: none.
void sendunframed(const unsigned char* area);
using UnframedHook = void (*)(const unsigned char* area, size_t length);
void onunframed(UnframedHook hook);

// Discovery between two of our builds: while no peer is known, a packet
// beside the dialogue from any node but ours goes to this hook, when one is
// set; true takes its sender as the peer and ends the wait it came in
// (waitfirstpacket then returns 1, as for the message it waits for). Null:
// none.
using FindHook = bool (*)(const unsigned char* node, const unsigned char* area, size_t length);
void onfindunframed(FindHook hook);
// A pause until the monotonic time end that looks only at the packets
// beside the dialogue: 1 when the find hook took one (its sender is the
// peer), 0 when the pause ran its length. The dialogue's own messages stay
// in the ring for the wait that follows, in the order they came.
int pauseuntil(long long end);

// Something beside the network that a side waits for while it waits for its
// peer's message (a TCP connection coming in): the hook, when one is set, is
// called on every pass of getpacket's wait; true ends the wait at once,
// with 0 and without counting or showing a timeout. The driver wakes on
// whatever descriptors the hook waits for only when the program's wake-ups
// include them. Null: none.
using PassHook = bool (*)();
void onwaitpass(PassHook hook);
// The last wait ended because the pass hook said so, not for want of a
// message: it was no timeout.
bool waitcutshort();

// Every station on the socket hears every broadcast. getpacket drops a framed
// message from a node other than ours and the peer's all the same, and first
// calls this hook, when one is set, with that node and the message's text
// (at most MAXMESSAGE characters, NUL-terminated). The channel does not judge
// what others say; the dialogue sets the hook and decides. Null: none.
using StationHook = void (*)(const unsigned char* node, const char* text);
void onotherstation(StationHook hook);

}  // namespace lanferry
