// Packets by which two builds of ours know each other: their layout.
#include "transport/kin.h"

#include <cstring>

#include "transport/channel.h"

namespace lanferry {

namespace {
// Translates between a Kin and the byte layout of a packet's data area, and walks the
// type-length-value fields behind its header. Outgoing fields are gathered with putkinfield, then
// sendkin encodes and broadcasts the whole. Incoming data must pass decodekin before kinfield and
// kinnextfield search it in place.
constexpr size_t KINDAT = 9, ROLEAT = 10, CAPSAT = 12, LENGTHAT = 16;
}  // namespace

bool encodekin(unsigned char* area, const Kin& kin) {
  // Checked before area is touched, so a refusal leaves it as it was.
  if (kin.fieldslength > DATASIZE - KINHEADERSIZE) return false;
  std::memset(area, 0, DATASIZE);
  std::memcpy(area, KINMAGIC, KINMAGICSIZE);
  area[KINMAGICSIZE] = KINVERSION;
  area[KINDAT] = kin.kind;
  area[ROLEAT] = static_cast<unsigned char>(kin.role);
  for (int k = 0; k < 4; ++k) area[CAPSAT + k] = static_cast<unsigned char>(kin.capabilities >> (24 - 8 * k));
  area[LENGTHAT] = static_cast<unsigned char>(kin.fieldslength >> 8);
  area[LENGTHAT + 1] = static_cast<unsigned char>(kin.fieldslength);
  if (kin.fieldslength) std::memcpy(area + KINHEADERSIZE, kin.fields, kin.fieldslength);
  return true;
}

bool decodekin(const unsigned char* area, size_t length, Kin& out) {
  if (length < KINHEADERSIZE || length > DATASIZE) return false;
  if (std::memcmp(area, KINMAGIC, KINMAGICSIZE) != 0 || area[KINMAGICSIZE] != KINVERSION) return false;
  if (area[KINDAT] != KINHELLO && area[KINDAT] != KINSTOP && area[KINDAT] != KINCLAIM &&
      area[KINDAT] != KINDONE)
    return false;
  size_t n = static_cast<size_t>(area[LENGTHAT]) << 8 | area[LENGTHAT + 1];
  // The subtraction cannot wrap, since length is at least KINHEADERSIZE here.
  if (n > length - KINHEADERSIZE) return false;
  out = Kin{};
  out.kind = area[KINDAT];
  out.role = static_cast<char>(area[ROLEAT]);
  for (int k = 0; k < 4; ++k) out.capabilities = out.capabilities << 8 | area[CAPSAT + k];
  // Not a copy: out.fields is valid only while area stays alive and unchanged.
  out.fields = area + KINHEADERSIZE;
  out.fieldslength = n;
  return true;
}

namespace {
// The first field of type at or after offset from.
const unsigned char* fieldfrom(const Kin& kin, uint8_t type, size_t from, size_t& length) {
  for (size_t at = from; at + 2 <= kin.fieldslength;) {
    size_t n = kin.fields[at + 1];
    // A field that claims more bytes than remain ends the search.
    if (at + 2 + n > kin.fieldslength) break;
    if (kin.fields[at] == type) {
      length = n;
      return kin.fields + at + 2;
    }
    at += 2 + n;
  }
  length = 0;
  return nullptr;
}
}  // namespace

const unsigned char* kinfield(const Kin& kin, uint8_t type, size_t& length) {
  return fieldfrom(kin, type, 0, length);
}

const unsigned char* kinnextfield(const Kin& kin, uint8_t type, const unsigned char* value,
                                  size_t& length) {
  // value may equal the end of the list: a last field of length 0 has its value there.
  if (!value || value < kin.fields + 2 || value > kin.fields + kin.fieldslength) {
    length = 0;
    return nullptr;
  }
  size_t at = static_cast<size_t>(value - kin.fields);
  // The byte before a value is its length: a value at offset 2 with length 6 resumes the search at
  // 8.
  return fieldfrom(kin, type, at + kin.fields[at - 1], length);
}

bool putkinfield(unsigned char* fields, size_t capacity, size_t& used, uint8_t type,
                 const unsigned char* value, size_t length) {
  // used moves only on success, so a refused field leaves the list intact.
  if (length > 255 || used + 2 + length > capacity) return false;
  fields[used] = type;
  fields[used + 1] = static_cast<unsigned char>(length);
  if (length) std::memcpy(fields + used + 2, value, length);
  used += 2 + length;
  return true;
}

void sendkin(uint8_t kind, char role) {
  Kin kin;
  kin.kind = kind;
  kin.role = role;
  sendkin(kin);
}

void sendkin(const Kin& kin) {
  unsigned char area[DATASIZE];
  // Nothing is sent when the fields do not fit.
  if (encodekin(area, kin)) sendunframed(area);
}

}  // namespace lanferry
