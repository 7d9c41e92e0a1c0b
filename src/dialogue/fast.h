// The file over TCP between two of our builds, beside the dialogue.
//
// The dialogue moves 720 bytes per four broadcasts in lock step; between two
// of our builds that have paired by discovery and the announcement, one TCP
// connection carries the file at the link's speed instead. Only where the
// two nodes reach each other by IP (udp, Ethernet with IP addresses, the
// simulated segment of the tests), never on the emulator tunnel, and never
// with a setting that ends in ",ipxonly". A peer not known to be ours never
// sees any of it: everything here rides in packets a side that follows the
// dialogue to the letter drops unseen (transport/kin.h).
//
// 1. The offer. The receiving side opens its listeners and makes a token
//    once discovery is over; its packets that make it known (with its first
//    echoes and its first "IPXSTRREADY") carry the endpoints and the token.
// 2. The claim. The sending side, holding an offer from its peer's node,
//    takes it once "IPXSTRREADY" has come, before its first chunk: it binds
//    its connector, names that endpoint in a claim from its node, connects
//    (within a few of the handshake's round trips, at least some tens of
//    milliseconds and at most a few hundred) and presents the token (whose
//    confirmation it waits for a few hundred milliseconds at least: it
//    comes from the receiving side's program, not from its kernel). The
//    receiving side's gate confirms only a connection from the claimed
//    endpoint with the token (fastpath/meet.h says why that holds).
// 3. The commit point is the header: once the sending side has sent it the
//    file goes over TCP or not at all. Before that, anything that fails (no
//    offer, a refused or silent connection, no confirmation) leaves the
//    sending side to go on with the dialogue's first chunk, and a chunk
//    message means the dialogue to the receiving side too (it closes the
//    listeners). The receiving side leaves R5 as soon as it confirms the
//    connection; a connection that ends before its header (the sending side
//    gave up just then) also leaves it to the dialogue.
// 4. The end. The receiving side writes into the dialogue's temporary file,
//    checks size and digest, puts the file in place and sends its verdict;
//    both sides then end with "Transfer complete!" and status 0, without
//    the dialogue's end wait. A wrong digest, a short stream, a broken
//    connection before the file is in place: status 1 on both sides, the
//    temporary file removed, an existing file as it was. A break after the
//    receiving side put the file in place: it ends with 0, the sending side
//    (which never heard the verdict) with 1, as after a lost "IPXEOFOK".
//
// While the stream runs the panel keeps its meaning: the bytes exact, the
// packets as the dialogue would count them (bytes / 720 + 1), the time and
// rate of the data phase; every wait blocks in poll() on the connection and
// the console's wake-ups, so Esc, Ctrl+C and SIGTERM act as in the dialogue.
// The rule for other stations rests meanwhile: nothing said on the socket
// reaches the connection, whose peer the claim has proven.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fastpath/stream.h"
#include "transport/kin.h"

namespace lanferry {

// The shell's word on where the fast path may go: the IP interface of the
// network ("" or null: nowhere, the fast path is off), and whether a node is
// its station's IPv4 address and port (udp), which the offer's address and
// the claim's must then be, or its MAC address (ether), where the neighbour
// table must put them at the peer's node. tcpport: the receiving side's
// listeners' port, 0 for one the system picks. Until it is said, the fast
// path is off.
void allowfastpath(const char* iface, bool nodeisaddress, bool nodeismac = false,
                   uint16_t tcpport = 0);

// A side starts: nothing offered, claimed or used yet.
void faststart();

// ---- the receiving side ----

// Opens the listeners (one for each address of the interface to offer, a
// few at most; on udp only the IPv4 address its node has) and makes the
// token, when the fast path is allowed. Nothing happens when it is not, or
// no listener could be opened: the offer is then empty.
void fastopen();
// What the side's packets that make it known carry: the capability and the
// offer's fields, when there is an offer (the fields stay valid until the
// next call).
void fastoffer(Kin& kin);
// A claim from the peer's node.
void fastclaim(const Kin& kin);
// R5: while the side repeats "IPXSTRREADY", the gate takes and confirms
// connections on every pass of its waits (on: from now on; off: no more).
void fastwatch(bool on);
// The gate has confirmed the peer's connection.
bool fastconfirmed();
// Takes the file over the confirmed connection into the temporary file the
// dialogue made for name (as announced). True once the file is in place (the
// side then ends as after the dialogue); false when the connection ended
// before its header (the dialogue carries the file after all). Ends the run
// on any failure after the header.
bool fastreceive();
// The dialogue carries the file: the listeners and every connection close.
void fastclose();
// R5 ended without a connection although the side had offered one to a
// peer of ours: one line on standard error says where it listened, and that
// the file goes by the dialogue.
void fastmissed();

// ---- the sending side ----

// The lines on standard error when an offer was made but no connection
// came of it. The sending side's takes the address, the port and why
// (one of the WHYTCP... below).
inline constexpr char TCPMISSED[] =
    "no TCP connection to %s port %u (%s): the file goes by the dialogue, slower";
inline constexpr char WHYTCPCONNREFUSED[] = "refused";
inline constexpr char WHYTCPNOANSWER[] = "no answer";
inline constexpr char WHYTCPUNCONFIRMED[] = "not confirmed";
inline constexpr char WHYTCPNOTPEERS[] = "not at the other side's MAC address";
// The receiving side's takes the address and the port it listened on.
inline constexpr char TCPNOTCONNECTED[] =
    "the sending side made no TCP connection to %s port %u (a firewall here may drop it; "
    "IPXNET=...,tcpport=N pins the port): the file goes by the dialogue, slower";

// A packet that makes the peer known: its offer, when it holds one.
void fastoffered(const Kin& kin);
// Takes the offer, when there is one: true once the receiving side has
// confirmed the whole file; false when the file did not go over TCP at all
// (the dialogue's first chunk comes next). name: as announced; the input
// file is fp, nothing of it read yet. Ends the run on any failure after the
// header.
bool fastsend(const char* name);

// The receiving side's offer allows several files over one connection
// (the peer is our build and offered the fast path with KINCAPBUNDLE).
bool fastbundleoffered();
// Connects to the offer and has the connection confirmed, as fastsend does
// before its header: the connected socket, or -1 (nothing is committed: the
// dialogue may go on).
int fastconnect();
// The connection fastconnect gave is committed: the data goes over TCP.
void fastcommitted();

// ---- several files over one connection (batch.cpp) ----

// The receiving side: the confirmed connection carries several files (the
// dialogue's file for the announced name is dropped). Returns once they are
// in place and the reply has gone; ends the run on any failure, after the
// files that arrived are put in place.
void receivebundle(int sock, const fastpath::hooks& h);
// The waits' hooks of the fast path (the console's wake-ups, Esc, the live
// fields).
const fastpath::hooks& fasthooks();

// ---- both ----

// The descriptors a waiting driver should also wake on: the listeners and
// the connections the gate holds, while the gate is turned (R5; before it,
// a connection that comes waits in its listener's queue). Their count.
int fastwakefds(int* fds, int max);
// The file moved over TCP.
bool fastused();
// The side stops in the middle (Esc, Ctrl+C, a signal): the connection that
// carries the file, if one does, ends at once, so that the partner learns
// it now rather than when this side's notice has been answered.
void fastabort();
// After the connection failed or was refused: the peer's own word on why
// (a stop it sent beside the dialogue just before), when one comes within a
// short while; a stop ends the run there (peer.cpp), else this returns.
void fastlistenforstop();

}  // namespace lanferry
