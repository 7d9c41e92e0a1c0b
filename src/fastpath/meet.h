// How the two sides of the fast path meet on TCP, once the dialogue's
// discovery has paired them and each knows its peer's node.
//
// 1. The receiving side opens a listener on each address it offers (the
//    address of its network's interface; on loopback 127.0.0.1), each on an
//    ephemeral port, and makes a random token. Its offer (a packet from its
//    node) carries the endpoints and the token.
// 2. The sending side opens a TCP socket bound to its own address on that
//    network (an ephemeral port) and names that endpoint in a claim, a packet
//    from its node. Then it connects to the offered endpoint within a short
//    time, writes the token and waits for the confirmation.
// 3. The receiving side (its gate) confirms exactly one connection, with the
//    byte CONFIRMED: the one that presents the token and comes from the
//    endpoint the claim names. Every other connection is closed and does not
//    count; one that arrives before the claim, or before its token, is held
//    unconfirmed for HOLDNS (MAXHELD at most: a new one takes the place of
//    the oldest). Once one is confirmed, the listeners close.
//
// Why the claim, and not the token alone: the token travels by broadcast and
// any station on the segment can overhear it; it only keeps out connections
// that have nothing to do with this run. The claim says where the peer's
// connection comes from, and it counts only from the peer's verified node
// (the caller checks that, as for every packet of the dialogue; on udp the
// node is itself the address the packet came from). A station that overheard
// both still cannot connect from that endpoint: another host would have to
// send from the peer's address and answer its handshake, and a program on the
// peer's own host cannot bind a port that the peer's socket holds (that
// socket sets neither SO_REUSEADDR nor SO_REUSEPORT, without which no second
// socket may share the port). The claim is a broadcast too, so it is no
// secret; it need not be. What this does not keep out is what the dialogue
// cannot keep out either: a station that forges nodes and addresses (sends
// from another's IP address and sees the answers, as an attacker on the path
// or one that poisons ARP can).
//
// The sending side connects only to an endpoint on-link on its own network's
// interface (within the prefix of one of its addresses, or IPv6 link-local
// with that interface's scope), from that interface's address, and with
// SO_DONTROUTE, so never through a gateway.
//
// On the wire (the packets' fields; every number high byte first):
//   endpoint   1  family: 4 or 6
//              4 or 16  the address
//              2  the port
//   token      TOKENSIZE random bytes
// The scope of an IPv6 link-local address is not carried: it is the
// interface's on each side.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "fastpath/stream.h"

namespace lanferry::fastpath {

inline constexpr size_t TOKENSIZE = 16;
inline constexpr unsigned char CONFIRMED = 0x06;
inline constexpr size_t ENDPOINT4SIZE = 7;
inline constexpr size_t ENDPOINT6SIZE = 19;
inline constexpr int MAXLISTENERS = 4;  // the addresses one offer carries
inline constexpr int MAXHELD = 8;       // connections held unconfirmed at once
inline constexpr long long HOLDNS = 2'000'000'000;
// The connection's time, a multiple of the dialogue's round trip, bounded.
inline constexpr int CONNECTROUNDTRIPS = 4;
inline constexpr long long CONNECTFLOORNS = 40'000'000;
inline constexpr long long CONNECTCAPNS = 300'000'000;
// The least time for the confirmation, once connected: the kernel completes
// a connection on its own, but the confirmation comes from the receiving
// side's program, which a busy machine may hold up for a while.
inline constexpr long long CONFIRMFLOORNS = 300'000'000;

struct endpoint {
  int family = 0;  // AF_INET, AF_INET6; 0: none
  unsigned char addr[16] = {};
  uint16_t port = 0;
  uint32_t scope = 0;  // IPv6 link-local: the interface's index
};

struct token {
  unsigned char bytes[TOKENSIZE] = {};
};

// Family, address and port alike (the scope is not compared: it is each
// side's own).
bool sameendpoint(const endpoint& a, const endpoint& b);
// To and from the socket API's form. fromsockaddr takes an IPv4-mapped IPv6
// address as the IPv4 address. False for another family.
socklen_t tosockaddr(const endpoint& e, sockaddr_storage& out);
bool fromsockaddr(const sockaddr* a, socklen_t len, endpoint& out);
// The endpoint's bytes in a packet into out (room for ENDPOINT6SIZE):
// their count, 0 for no endpoint.
size_t putendpoint(const endpoint& e, unsigned char* out);
// Reads an endpoint of exactly length bytes; false when it is not one
// (another length, another family, port 0).
bool getendpoint(const unsigned char* in, size_t length, endpoint& out);

// A new random token from the kernel's generator; false when none could be
// had (errno).
bool maketoken(token& out);
// Compares in constant time.
bool sametoken(const token& a, const unsigned char* b);

// ---- addresses ----

// The IPv4 and IPv6 addresses of interface ifname, to offer (IPv6
// link-local ones with their scope), at most max, IPv4 first: their count,
// 0 when none (or no such interface).
int interfaceaddresses(const char* ifname, endpoint* out, int max);
// True when target is on-link on interface ifname: within the prefix of one
// of its addresses (the address itself included), or IPv6 link-local. Its
// scope is then the interface's, and local becomes that address of the
// interface (port 0), the one to send from.
bool onlink(const char* ifname, endpoint& target, endpoint& local);
// True when the kernel's neighbour table of interface ifname puts the
// address of e at the hardware address mac (6 bytes) now: where a node is a
// MAC address (ether), an address that some station names in a packet from
// a node is taken only where the link itself says that node has it. An
// entry that is being resolved, or failed, says nothing: false.
bool neighbourat(const char* ifname, const endpoint& e, const unsigned char* mac);
// How long the sending side waits for the connection: CONNECTROUNDTRIPS
// round trips of the dialogue, at least CONNECTFLOORNS and at most
// CONNECTCAPNS; the cap when no round trip has been measured (0 or less).
long long connecttimeoutns(long long roundtripns);
// And then for the confirmation: as long, and at least CONFIRMFLOORNS.
long long confirmtimeoutns(long long roundtripns);

// ---- the sending side ----

// A TCP socket bound to local (its port 0: the kernel picks one, written
// back into local), with SO_DONTROUTE, non-blocking: the socket, or -1
// (errno). Name local in the claim before connecting.
int openconnector(endpoint& local);
// Connects sock to target within timeoutns: exact (connected), refused (no
// listener there: ECONNREFUSED), timedout (no answer: a filtered port),
// broken (another error, in error), aborted (the caller's onwake).
result connectwithin(int sock, const endpoint& target, long long timeoutns, const hooks& h);
// Writes the token and waits within timeoutns for the confirmation: exact,
// refused (the connection ended without it: the token or the endpoint was
// not the one wanted), timedout, malformed (another byte), broken, aborted.
// After exact the stream (sendstream) may begin.
result presenttoken(int sock, const token& t, long long timeoutns, const hooks& h);

// ---- the receiving side: the gate ----

// Opens a listener on each of the n endpoints (at most MAXLISTENERS), each
// on port (0: an ephemeral port) written back into its endpoint (for the
// offer), to admit the holder of t. Endpoints whose listener could not be
// opened get port 0. False when none could be opened (errno: the last
// failure's). Closes a gate still open first.
bool gateopen(endpoint* addrs, int n, const token& t, uint16_t port = 0);
// What else a connection must pass before it is confirmed (null: nothing):
// vouch is asked with the endpoint it comes from, once it has presented the
// token from the claimed endpoint; false closes it like a wrong one.
void gatevouch(bool (*vouch)(const endpoint& from));
bool gateisopen();
// The descriptors the caller's waits should also wake on while the gate is
// open: the listeners and the connections held. Their count (at most max).
int gatefds(int* fds, int max);
// The peer's claim: its connection comes from this endpoint. A later claim
// replaces an earlier one.
void gateclaim(const endpoint& from);
// Does the gate's work without blocking, as of nowns on the monotonic
// clock: takes the connections that wait, reads their tokens, closes the
// wrong ones, those past HOLDNS, and the oldest when more than MAXHELD
// wait, and confirms the peer's. Returns the confirmed connection (the caller owns it; the gate is
// then closed) or -1.
int gateturn(long long nowns);
// Closes the listeners and every connection not confirmed (the dialogue
// carries the file after all).
void gateclose();

}  // namespace lanferry::fastpath
