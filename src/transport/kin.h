// Packets by which two builds of ours know each other. They ride beside the
// dialogue on its socket, 1030-byte type-4 broadcasts like its own, but their
// data area does not begin with the dialogue's "ipxo" framing, so a side that
// follows the dialogue to the letter drops them unseen in every state (an
// unknown text behind the real framing, by contrast, would be answered or
// stored by some state).
//
// The data area (DATASIZE bytes, the rest zero):
//   offset  size  field
//        0     8  KINMAGIC, "LANFERRY"
//        8     1  version, KINVERSION
//        9     1  kind: KINHELLO (the sender of the packet is our build),
//                 KINSTOP (it stops: another station spoke on the socket),
//                 KINCLAIM (the sending side's TCP connection comes from the
//                 endpoint in its field), KINDONE (the sending side has
//                 heard the end confirmed and is done: its partner need not
//                 wait out the silence that ends it)
//       10     1  role of the sender of the packet: KINSENDING or KINRECEIVING
//       11     1  0
//       12     4  capabilities, high byte first: KINCAPTCP, the file may
//                 move over TCP (the receiving side's KINHELLO then offers
//                 where to connect); KINCAPBUNDLE, beside KINCAPTCP,
//                 several files may move over one TCP connection (an
//                 older build of ours, without it, gets one dialogue per
//                 file); other bits 0
//       16     2  n, the length of the fields that follow, high byte first
//       18     n  fields: a type byte, a length byte, then that many bytes of
//                 value; a field of an unknown type is skipped
// A packet of another magic or version, or an unknown kind, is ignored.
//
// Fields:
//   KINENDPOINT  a TCP endpoint (fastpath/meet.h has its layout): in the
//                receiving side's KINHELLO a listener it offers (one field
//                for each, at most four), in KINCLAIM the sending side's
//                connector
//   KINTOKEN     in the receiving side's KINHELLO with KINCAPTCP: the token
//                a connection presents
//   KINWHY       in KINSTOP: why the side stops: KINWHYUSER (its user
//                stopped it: Esc, Ctrl+C, a signal), or KINWHYFAILED and
//                then the side's own words for its failure (at most
//                KINWORDS bytes of text). A KINSTOP without it: another
//                station spoke on the socket.
//   KINFOUND     in the receiving side's KINHELLO once it has found its
//                sending side: that side's node (6 bytes). A KINHELLO of a
//                receiving side without it comes from one still looking.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanferry {

inline constexpr char KINMAGIC[] = "LANFERRY";
inline constexpr size_t KINMAGICSIZE = sizeof(KINMAGIC) - 1;
inline constexpr uint8_t KINVERSION = 1;
inline constexpr uint8_t KINHELLO = 1;
inline constexpr uint8_t KINSTOP = 2;
inline constexpr uint8_t KINCLAIM = 3;
inline constexpr uint8_t KINDONE = 4;
inline constexpr uint32_t KINCAPTCP = 0x00000001;
// Several files and directories over one TCP connection (fastpath/bundle.h).
inline constexpr uint32_t KINCAPBUNDLE = 0x00000002;
inline constexpr uint8_t KINENDPOINT = 1;
inline constexpr uint8_t KINTOKEN = 2;
inline constexpr uint8_t KINFOUND = 3;
inline constexpr uint8_t KINWHY = 4;
inline constexpr uint8_t KINWHYUSER = 1;
inline constexpr uint8_t KINWHYFAILED = 2;
inline constexpr size_t KINWORDS = 250;
inline constexpr size_t KINNODESIZE = 6;
inline constexpr char KINSENDING = 'S';
inline constexpr char KINRECEIVING = 'R';
inline constexpr size_t KINHEADERSIZE = 18;

struct Kin {
  uint8_t kind = 0;
  char role = 0;
  uint32_t capabilities = 0;
  const unsigned char* fields = nullptr;  // inside the data area read
  size_t fieldslength = 0;
};

// Writes a packet's data area (DATASIZE bytes) into area. False when the
// fields do not fit.
bool encodekin(unsigned char* area, const Kin& kin);
// Reads the data area of a packet, length bytes of it valid. False when it
// is not a packet of this layout, version and a known kind.
bool decodekin(const unsigned char* area, size_t length, Kin& out);
// The value of the first field of type in a packet read, or null; its
// length into length.
const unsigned char* kinfield(const Kin& kin, uint8_t type, size_t& length);
// The same for the field after the one at value (a value kinfield or
// kinnextfield gave): the next field of the same type, or null.
const unsigned char* kinnextfield(const Kin& kin, uint8_t type, const unsigned char* value,
                                  size_t& length);
// Appends a field to a list of fields of capacity bytes that holds used
// bytes: false when it does not fit (or the value is longer than 255).
bool putkinfield(unsigned char* fields, size_t capacity, size_t& used, uint8_t type,
                 const unsigned char* value, size_t length);

// Broadcasts a packet of kind from this side's role.
void sendkin(uint8_t kind, char role);
// The same with capabilities and fields.
void sendkin(const Kin& kin);

}  // namespace lanferry
