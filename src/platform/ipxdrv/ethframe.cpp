// IPX packets in Ethernet frames.
#include "platform/ipxdrv/ethframe.h"

#include "platform/ipxdrv/ipxdrv.h"

#include <cstdio>
#include <cstring>

namespace lanferry::ipxdrv {

namespace {

// What follows the length field of the 802.3 framings.
const unsigned char rawprefix[2] = {0xff, 0xff};  // the IPX checksum itself
const unsigned char llcprefix[3] = {0xe0, 0xe0, 0x03};
const unsigned char snapprefix[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37};
constexpr unsigned ipxethertype = 0x8137;

// For raw 802.3, match is 2 but skip is 0: the FF FF must be there, yet it is the packet's own
// checksum, so it is checked in place and stays part of the packet.
struct Framing {
  EtherFrame frame;
  const char* name;
  const unsigned char* prefix;  // bytes that must follow the type or length field
  size_t match;                 // how many of them
  size_t skip;                  // how many of them are not part of the IPX packet
};

const Framing framings[] = {
    {EtherFrame::ii, "ii", nullptr, 0, 0},
    {EtherFrame::raw, "802.3", rawprefix, 2, 0},
    {EtherFrame::llc, "802.2", llcprefix, 3, 3},
    {EtherFrame::snap, "snap", snapprefix, 8, 8},
};

// A value outside the table falls back to the first row, so Ethernet II has to stay first.
const Framing& framing(EtherFrame frame) {
  for (const Framing& f : framings)
    if (f.frame == frame) return f;
  return framings[0];
}

}  // namespace

bool etherframebyname(const char* name, EtherFrame& out) {
  if (name == nullptr || *name == '\0') {
    out = defaultetherframe;
    return true;
  }
  for (const Framing& f : framings)
    if (std::strcmp(name, f.name) == 0) {
      out = f.frame;
      return true;
    }
  return false;
}

bool etherframebyname(const char* name, EtherFrame& out, std::string& why) {
  // A null name is accepted here as the default, so the string built below never starts from a
  // null pointer.
  if (etherframebyname(name, out)) return true;
  why = std::string("unknown frame type \"") + name + "\" (ii, 802.3, 802.2 or snap)";
  return false;
}

const char* etherframename(EtherFrame frame) { return framing(frame).name; }

size_t etherprefixlen(EtherFrame frame) { return framing(frame).skip; }

size_t buildetherframe(EtherFrame frame, const unsigned char dst[6], const unsigned char src[6],
                       const unsigned char* packet, size_t length, unsigned char* out,
                       size_t capacity) {
  const Framing& f = framing(frame);
  // The size test comes first, so the length field is read only from a packet that has a full
  // header.
  if (length < HEADERSIZE || get16(packet + LENGTHAT) != length) return 0;
  // Raw 802.3 has no other mark of IPX than this FF FF; parseetherframe would drop a frame with
  // any other checksum.
  if (f.frame == EtherFrame::raw && get16(packet + CHECKSUMAT) != NOCHECKSUM) return 0;
  size_t payload = f.skip + length;
  if (payload > ethmaxpayload) return 0;
  size_t total = ethheaderlen + payload;
  // For example, a 40-byte packet in 802.2 gives a payload of 43 and a total of 57, so 3 zero
  // bytes follow and 60 is returned.
  size_t padded = total < ethminframe ? ethminframe : total;
  if (padded > capacity) return 0;
  std::memcpy(out, dst, ethaddrlen);
  std::memcpy(out + ethaddrlen, src, ethaddrlen);
  // The length form counts the prefix and the packet but not the padding: 43 in a 40-byte 802.2
  // packet's frame, though 46 bytes follow the header.
  put16(out + 12, f.frame == EtherFrame::ii ? ipxethertype : static_cast<unsigned>(payload));
  if (f.skip > 0) std::memcpy(out + ethheaderlen, f.prefix, f.skip);
  std::memcpy(out + ethheaderlen + f.skip, packet, length);
  std::memset(out + total, 0, padded - total);
  return padded;
}

size_t parseetherframe(EtherFrame frame, const unsigned char self[6], const unsigned char* data,
                       size_t datalen, const unsigned char** packet) {
  const Framing& f = framing(frame);
  // This lower bound covers every fixed offset read below, including the raw prefix, which lies
  // inside the IPX header.
  if (datalen < ethheaderlen + f.skip + HEADERSIZE || datalen > ethmaxframe) return 0;
  const unsigned char* dst = data;
  const unsigned char* src = data + ethaddrlen;
  if (std::memcmp(dst, self, ethaddrlen) != 0 && std::memcmp(dst, BROADCASTNODE, ethaddrlen) != 0)
    return 0;
  if (std::memcmp(src, self, ethaddrlen) == 0) return 0;
  unsigned typeorlength = get16(data + 12);
  if (f.frame == EtherFrame::ii) {
    if (typeorlength != ipxethertype) return 0;
  } else if (typeorlength > ethmaxpayload) {
    // A value above 1500 in this field is an EtherType, not a length, so the frame is of another
    // framing.
    return 0;
  }
  const unsigned char* body = data + ethheaderlen;
  if (f.match > 0 && std::memcmp(body, f.prefix, f.match) != 0) return 0;
  const unsigned char* ipx = body + f.skip;
  size_t length = get16(ipx + LENGTHAT);
  // The packet's own length is untrusted until it is known to end within the captured bytes; the
  // caller copies that many.
  if (length < HEADERSIZE || ethheaderlen + f.skip + length > datalen) return 0;
  // An 802.3 length covers at least the packet (some drivers pad odd packets
  // by a byte) and never more than the frame holds.
  if (f.frame != EtherFrame::ii &&
      (typeorlength < f.skip + length || ethheaderlen + typeorlength > datalen))
    return 0;
  if (std::memcmp(ipx + SRCNODEAT, src, ethaddrlen) != 0) return 0;
  *packet = ipx;
  return length;
}

void etherfilter(EtherFrame frame, const unsigned char self[6], char* out, size_t capacity) {
  const char* kind = "ether proto 0x8137";
  switch (frame) {
    case EtherFrame::ii: break;
    case EtherFrame::raw: kind = "ether[12:2] <= 1500 and ether[14:2] = 0xffff"; break;
    case EtherFrame::llc:
      kind = "ether[12:2] <= 1500 and ether[14:2] = 0xe0e0 and ether[16] = 0x03";
      break;
    case EtherFrame::snap:
      // BPF loads at most four bytes at a time, so the eight prefix bytes are compared as two
      // words.
      kind = "ether[12:2] <= 1500 and ether[14:4] = 0xaaaa0300 and ether[18:4] = 0x00008137";
      break;
  }
  // Six pairs of hex digits, five colons and the closing NUL make 18.
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", self[0], self[1], self[2],
                self[3], self[4], self[5]);
  // The parentheses matter: in this syntax "and" and "or" bind equally, left to right, so without
  // them broadcasts of every protocol would pass.
  std::snprintf(out, capacity, "%s and (ether dst %s or ether broadcast) and not ether src %s",
                kind, mac, mac);
}

// The Ethernet network's part of the setting: ether:IFACE or ether:IFACE:FRAME.
bool ethersetting(const std::string& rest, Setting& out, std::string& why) {
  splitfirst(rest, out.iface, out.frame);
  if (out.iface.empty()) {
    why = "ether needs an interface (ether:IFACE or ether:IFACE:FRAME)";
    return false;
  }
  EtherFrame kind;
  // Only the name's validity counts here; kind is discarded, and makeetherbackend looks the kept
  // text up again. An empty frame passes as the default.
  return etherframebyname(out.frame.c_str(), kind, why);
}

}  // namespace lanferry::ipxdrv
