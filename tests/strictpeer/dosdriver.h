// The IPX driver of a DOS PC, as the strict peer's DOS mode has it: a
// resident driver that fills the program's receive blocks in the background,
// whenever it has the CPU, while the program is busy with something else.
//
// It opens the network itself (through the backends of our IPX driver, which
// carry whole IPX packets) and shares nothing else with our driver core:
// - every packet that arrives for the open socket (broadcast or to this node,
//   not from this node, a whole IPX packet) goes into the armed block that
//   was armed first, and clears that block's in-use flag; blocks are taken in
//   listen order, never by their number;
// - a packet that arrives while no block is armed is lost, as a DOS driver
//   drops it;
// - the armed block it fills is the one armed first (FIFO, as DOSBox's IPX
//   emulation does, measured) or, with setfill(true), the one armed last
//   (LIFO: the order is not the program's to choose, and a real driver may
//   keep a stack);
// - with setspacing(), frames come no closer than that, in both directions,
//   as on a slower segment (1.2 ms for a 1030-byte frame at 10 Mbit/s): one
//   that arrives sooner waits in the network, and a send waits for the last
//   one to clear the wire while the driver goes on filling;
// - it does this on every fill(): a program's poll pass, and every
//   millisecond or so of a stall(), so that after a stall the ring may hold
//   several complete blocks at once;
// - a send fills the header as a driver does (checksum FFFFh, length,
//   source network, node and socket) and goes out at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipx/ipx.h"
#include "platform/ipxdrv/backend.h"

namespace lanferry::strict::dos {

// Most blocks armed at once (the program arms ten).
inline constexpr int MAXARMED = 32;
// How often a stall lets the driver fill.
inline constexpr double FILLEVERYMS = 1.0;

// Opens the network an IPXNET value names. An unset or empty value is
// refused: a program of the tests never falls back to the default interface.
// False with the reason in why.
bool open(const char* setting, std::string& why);
// The same with a network of the caller's (the driver's tests).
void open(std::unique_ptr<ipxdrv::Backend> network);
void close();

// Which armed block a packet goes into: the one armed last (true) or first.
void setfill(bool lastfirst);
// The least time between two frames on the segment (0: none).
void setspacing(double ms);

// The socket the program opens; 0 when it was refused (0 or none open).
uint8_t opensocket(uint16_t socket);
// Closes the socket: every armed block is handed back cancelled, and what
// arrives afterwards is not for this program.
void closesocket();

// Arms a receive block: in use, last in listen order. One already armed
// keeps its place.
void listen(IPXECB* ecb);
// Sends one packet built from the block's fragments, the header filled in.
void send(IPXECB* ecb);

// The driver's background work: every packet waiting on the network goes
// into the next armed block, or is lost. Returns how many were put in blocks.
int fill();
// The program is busy elsewhere for ms: the driver fills about every
// FILLEVERYMS until the time is up, and once more at its end.
void stall(double ms);
// The program's idle poll: returns when a packet may have arrived, or after
// at most ms.
void idle(double ms);

// This station's node.
void node(unsigned char out[6]);
// Packets lost for want of an armed block.
long lost();
// Blocks armed at the moment.
int armed();

}  // namespace lanferry::strict::dos
