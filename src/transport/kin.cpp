// Packets by which two builds of ours know each other: their layout.
#include "transport/kin.h"

#include <cstring>

#include "transport/channel.h"

namespace lanferry {

namespace {
constexpr size_t KINDAT = 9, ROLEAT = 10, CAPSAT = 12, LENGTHAT = 16;
}  // namespace

bool encodekin(unsigned char* area, const Kin& kin) {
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
  if (area[KINDAT] != KINHELLO && area[KINDAT] != KINSTOP) return false;
  size_t n = static_cast<size_t>(area[LENGTHAT]) << 8 | area[LENGTHAT + 1];
  if (n > length - KINHEADERSIZE) return false;
  out = Kin{};
  out.kind = area[KINDAT];
  out.role = static_cast<char>(area[ROLEAT]);
  for (int k = 0; k < 4; ++k) out.capabilities = out.capabilities << 8 | area[CAPSAT + k];
  out.fields = area + KINHEADERSIZE;
  out.fieldslength = n;
  return true;
}

const unsigned char* kinfield(const Kin& kin, uint8_t type, size_t& length) {
  for (size_t at = 0; at + 2 <= kin.fieldslength;) {
    size_t n = kin.fields[at + 1];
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

void sendkin(uint8_t kind, char role) {
  unsigned char area[DATASIZE];
  Kin kin;
  kin.kind = kind;
  kin.role = role;
  encodekin(area, kin);
  sendunframed(area);
}

}  // namespace lanferry
