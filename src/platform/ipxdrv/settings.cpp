// The IPXNET setting: which network the driver uses.
//
//   unset, empty, udp     UDP broadcast on the default interface, default port
//   udp:IFACE             ... on IFACE
//   udp:IFACE:PORT        ... on IFACE and PORT
//   udp::PORT             ... on the default interface and PORT
//   ether:IFACE[:FRAME]   IPX frames on an Ethernet interface; FRAME ii, 802.3, 802.2, snap
//   dosbox:HOST[:PORT]    client of an emulator's IPX tunnel server (port 213)
//   sim:DIR[:OPTIONS]     the simulated segment of the tests (sim.cpp)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry::ipxdrv {

namespace {

// Splits text at the first ':' into head and tail; false when there is none.
bool splitfirst(const std::string& text, std::string& head, std::string& tail) {
  size_t c = text.find(':');
  if (c == std::string::npos) {
    head = text;
    tail.clear();
    return false;
  }
  head = text.substr(0, c);
  tail = text.substr(c + 1);
  return true;
}

bool parseport(const std::string& text, uint16_t& port, std::string& why) {
  unsigned long v = 0;
  bool ok = !text.empty() && text.size() <= 5;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    else v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!ok || v < 1 || v > 65535) {
    why = "port \"" + text + "\" is not a number from 1 to 65535";
    return false;
  }
  port = static_cast<uint16_t>(v);
  return true;
}

bool knownframe(const std::string& f) {
  return f == "ii" || f == "802.3" || f == "802.2" || f == "snap";
}

}  // namespace

bool parsesetting(const char* text, Setting& out, std::string& why) {
  out = Setting{};
  std::string all = text ? text : "";
  std::string kind, rest;
  bool hasrest = splitfirst(all, kind, rest);
  if (kind.empty() && !hasrest) kind = "udp";
  if (kind == "udp") {
    out.kind = Kind::udp;
    std::string portpart;
    if (splitfirst(rest, out.iface, portpart) && !parseport(portpart, out.port, why)) return false;
    if (out.port == 0) out.port = UDPDEFAULTPORT;
    return true;
  }
  if (kind == "ether") {
    out.kind = Kind::ether;
    splitfirst(rest, out.iface, out.frame);
    if (out.iface.empty()) {
      why = "ether needs an interface (ether:IFACE or ether:IFACE:FRAME)";
      return false;
    }
    if (!out.frame.empty() && !knownframe(out.frame)) {
      why = "unknown frame type \"" + out.frame + "\" (ii, 802.3, 802.2 or snap)";
      return false;
    }
    return true;
  }
  if (kind == "dosbox") {
    out.kind = Kind::dosbox;
    std::string portpart;
    bool hasport = splitfirst(rest, out.host, portpart);
    if (out.host.empty()) {
      why = "dosbox needs a server host (dosbox:HOST or dosbox:HOST:PORT)";
      return false;
    }
    if (hasport && !parseport(portpart, out.port, why)) return false;
    if (out.port == 0) out.port = DOSBOXDEFAULTPORT;
    return true;
  }
  if (kind == "sim") {
    out.kind = Kind::sim;
    splitfirst(rest, out.dir, out.options);
    if (out.dir.empty()) {
      why = "sim needs a directory (sim:DIR or sim:DIR:OPTIONS)";
      return false;
    }
    return true;
  }
  why = "unknown network \"" + kind + "\" (udp, ether, dosbox or sim)";
  return false;
}

std::string defaultinterface(const char* routetable) {
  std::FILE* f = std::fopen(routetable, "r");
  if (!f) return LOOPBACK;
  char line[512];
  std::string best = LOOPBACK;
  long bestmetric = -1;
  bool header = true;
  while (std::fgets(line, sizeof line, f)) {
    if (header) {  // the first line names the columns
      header = false;
      continue;
    }
    char iface[64];
    unsigned long dest, gateway, flags, refcnt, use, metric, mask;
    if (std::sscanf(line, "%63s %lx %lx %lx %lu %lu %lu %lx", iface, &dest, &gateway, &flags,
                    &refcnt, &use, &metric, &mask) != 8)
      continue;
    const unsigned long RTF_UP_FLAG = 0x1;
    if (dest != 0 || mask != 0 || !(flags & RTF_UP_FLAG)) continue;
    if (bestmetric < 0 || static_cast<long>(metric) < bestmetric) {
      best = iface;
      bestmetric = static_cast<long>(metric);
    }
  }
  std::fclose(f);
  return best;
}

namespace {
Opener ethernet = nullptr;
}  // namespace

void setethernet(Opener open) { ethernet = open; }

std::unique_ptr<Backend> openbackend(const Setting& s, std::string& why) {
  switch (s.kind) {
    case Kind::udp:
      return makeudpbackend(s.iface.empty() ? defaultinterface() : s.iface, s.port, why);
    case Kind::ether:
      if (ethernet) return ethernet(s, why);
      why = "this program offers no Ethernet network";
      return nullptr;
    case Kind::dosbox:
      return makedosboxbackend(s.host, s.port, why);
    case Kind::sim:
      return makesimbackend(s.dir, s.options, why);
  }
  why = "unknown network";
  return nullptr;
}

}  // namespace lanferry::ipxdrv
