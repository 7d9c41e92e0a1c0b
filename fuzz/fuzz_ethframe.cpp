// The Ethernet framing of IPX packets on arbitrary frames and packets.
//
// Input: one byte whose low two bits choose the framing (bit 2: the packet
// part gets a length field equal to its size, bit 3: a checksum of FFFFh,
// so that building reaches its accepting paths more often), then this
// station's MAC (6 bytes), then the rest, taken both as a received frame and
// as an IPX packet to send.
//
// A frame that is accepted is for this station or everyone, not from it,
// and holds a whole IPX packet inside the frame: its length field is the
// length returned, its source node is the frame's source MAC, and for the
// 802.3 framings the frame's own length covers it. Such a packet framed
// again parses back to the same bytes. A packet that is framed gives a frame
// of the exact expected layout that parses back to it in its own framing and
// in no other.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ipxdrv/ethframe.h"

namespace lanferry::ipxdrv {
namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_ethframe: %s\n", what);
    std::abort();
  }
}

const EtherFrame framings[] = {EtherFrame::ii, EtherFrame::raw, EtherFrame::llc,
                               EtherFrame::snap};

bool same6(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, 6) == 0; }

// A frame that parsed in `frame` to a packet of `length` at `packet`.
void checkaccepted(EtherFrame frame, const unsigned char self[6], const unsigned char* data,
                   size_t size, const unsigned char* packet, size_t length) {
  const size_t prefix = etherprefixlen(frame);
  check(size <= ethmaxframe, "accepted a frame longer than Ethernet carries");
  check(packet == data + ethheaderlen + prefix, "packet not where the framing puts it");
  check(length >= HEADERSIZE, "accepted a packet shorter than its header");
  check(ethheaderlen + prefix + length <= size, "packet runs past the frame");
  check(get16(packet + LENGTHAT) == length, "returned length is not the packet's length field");
  check(same6(data, self) || same6(data, BROADCASTNODE), "accepted a frame for another station");
  check(!same6(data + 6, self), "accepted a frame of this station's own");
  check(same6(packet + SRCNODEAT, data + 6), "source node is not the frame's source");
  const unsigned typeorlength = get16(data + 12);
  if (frame == EtherFrame::ii) {
    check(typeorlength == 0x8137, "Ethernet II frame of another type");
  } else {
    check(typeorlength <= ethmaxpayload, "802.3 length field too big");
    check(prefix + length <= typeorlength, "802.3 length does not cover the packet");
    check(ethheaderlen + typeorlength <= size, "802.3 length runs past the frame");
  }
  if (frame == EtherFrame::raw) check(get16(packet + CHECKSUMAT) == NOCHECKSUM, "raw 802.3 without FFFFh");

  // Framed again, it parses back to itself.
  unsigned char out[ethmaxframe];
  size_t n = buildetherframe(frame, data, data + 6, packet, length, out, sizeof out);
  check(n > 0, "an accepted packet cannot be framed again");
  const unsigned char* again = nullptr;
  check(parseetherframe(frame, self, out, n, &again) == length, "reframed packet not accepted");
  check(std::memcmp(again, packet, length) == 0, "reframed packet differs");
}

// A packet that buildetherframe framed (n bytes in out) from src to dst.
void checkbuilt(EtherFrame frame, const unsigned char dst[6], const unsigned char src[6],
                const unsigned char* packet, size_t length, const unsigned char* out, size_t n) {
  const size_t prefix = etherprefixlen(frame);
  const size_t whole = ethheaderlen + prefix + length;
  check(n == (whole < ethminframe ? ethminframe : whole), "frame length");
  check(same6(out, dst) && same6(out + 6, src), "frame addresses");
  check(get16(out + 12) == (frame == EtherFrame::ii ? 0x8137u : prefix + length),
        "type or length field");
  check(std::memcmp(out + ethheaderlen + prefix, packet, length) == 0, "packet bytes");
  for (size_t i = whole; i < n; ++i) check(out[i] == 0, "padding is not zeros");
  for (EtherFrame other : framings) {
    const unsigned char* got = nullptr;
    size_t parsed = parseetherframe(other, dst, out, n, &got);
    if (other != frame) {
      check(parsed == 0, "a frame parses in another framing");
    } else if (!same6(src, dst) && same6(packet + SRCNODEAT, src)) {
      check(parsed == length && got == out + ethheaderlen + prefix, "built frame not accepted");
    } else {
      check(parsed == 0, "accepted a frame from itself or with a foreign source node");
    }
  }
}

}  // namespace
}  // namespace lanferry::ipxdrv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanferry::ipxdrv;
  if (size < 7) return 0;
  const EtherFrame frame = framings[data[0] & 3];
  unsigned char self[6];
  std::memcpy(self, data + 1, 6);
  const unsigned char* body = data + 7;
  const size_t n = size - 7;

  // As a received frame.
  const unsigned char* packet = nullptr;
  size_t length = parseetherframe(frame, self, body, n, &packet);
  if (length > 0) checkaccepted(frame, self, body, n, packet, length);

  // As a packet to send, from the node its header names, to self.
  if (n > 2000) return 0;
  unsigned char p[2000];
  std::memcpy(p, body, n);
  if ((data[0] & 4) && n >= LENGTHAT + 2) put16(p + LENGTHAT, static_cast<unsigned>(n));
  if ((data[0] & 8) && n >= 2) put16(p + CHECKSUMAT, NOCHECKSUM);
  unsigned char src[6] = {0x02, 0, 0, 0, 0, 1};
  if (n >= SRCNODEAT + 6) std::memcpy(src, p + SRCNODEAT, 6);
  unsigned char out[ethmaxframe + 100];
  size_t built = buildetherframe(frame, self, src, p, n, out, sizeof out);
  bool whole = n >= HEADERSIZE && get16(p + LENGTHAT) == n && etherprefixlen(frame) + n <= ethmaxpayload &&
               (frame != EtherFrame::raw || get16(p + CHECKSUMAT) == NOCHECKSUM);
  check(whole == (built > 0), whole ? "a whole packet was not framed" : "framed a broken packet");
  if (built > 0) checkbuilt(frame, self, src, p, n, out, built);
  return 0;
}
