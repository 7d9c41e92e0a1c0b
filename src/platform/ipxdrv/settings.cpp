// The IPXNET setting: which network the driver uses.
//
//   unset, empty, udp     UDP broadcast on the default interface, default port
//   udp:IFACE             ... on IFACE
//   udp:IFACE:PORT        ... on IFACE and PORT
//   udp::PORT             ... on the default interface and PORT
//   ether:IFACE[:FRAME]   IPX frames on an Ethernet interface; FRAME ii, 802.3, 802.2, snap
//   dosbox:HOST[:PORT]    client of an emulator's IPX tunnel server (port 213)
//   sim:DIR[:OPTIONS]     the simulated segment of the tests, when plugged in
//
// Any of them may end in ",ipxonly": only the network's own packets go on
// the wire (two of our builds then leave their TCP connection unused); and in
// ",tcpport=N": a receiving side listens for that TCP connection on port N.
//
// This file splits off the network's name; each network reads and checks the
// rest itself, with its own reasons (udpsetting and the others).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ipxdrv/ethframe.h"
#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry::ipxdrv {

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

namespace {
Opener ethernet = nullptr;
Reader testreader = nullptr;
Opener testopener = nullptr;

bool readtestnetwork(const std::string& rest, Setting& out, std::string& why) {
  if (testreader) return testreader(rest, out, why);
  why = TESTNETMISSING;
  return false;
}
}  // namespace

void setethernet(Opener open) { ethernet = open; }

void settestnetwork(Reader read, Opener open) {
  testreader = read;
  testopener = open;
}

bool parsesetting(const char* text, Setting& out, std::string& why) {
  static const struct {
    const char* name;
    Kind kind;
    Reader read;
  } networks[] = {
      {"udp", Kind::udp, udpsetting},
      {"ether", Kind::ether, ethersetting},
      {"dosbox", Kind::dosbox, dosboxsetting},
      {"sim", Kind::sim, readtestnetwork},
  };
  out = Setting{};
  std::string all = text ? text : "";
  // The options, from the end: each known word after a last comma.
  const std::string only = std::string(",") + IPXONLY;
  const std::string pinned = std::string(",") + TCPPORT + "=";
  bool ipxonly = false;
  uint16_t tcpport = 0;
  for (;;) {
    size_t comma = all.rfind(',');
    if (comma == std::string::npos) break;
    std::string word = all.substr(comma);
    bool isonly = word == only, ispinned = word.compare(0, pinned.size(), pinned) == 0;
    if ((isonly && ipxonly) || (ispinned && tcpport != 0)) {
      why = "option " + word.substr(1, isonly ? std::string::npos : pinned.size() - 2) +
            " given twice";
      return false;
    }
    if (isonly) {
      ipxonly = true;
    } else if (ispinned) {
      std::string portwhy;
      if (!parseport(word.substr(pinned.size()), tcpport, portwhy)) {
        why = std::string(TCPPORT) + ": " + portwhy;
        return false;
      }
    } else {
      break;
    }
    all.erase(comma);
  }
  std::string kind, rest;
  bool hasrest = splitfirst(all, kind, rest);
  if (kind.empty() && !hasrest) kind = networks[0].name;
  for (const auto& n : networks) {
    if (kind != n.name) continue;
    out.kind = n.kind;
    out.ipxonly = ipxonly;
    out.tcpport = tcpport;
    return n.read(rest, out, why);
  }
  // The tests' segment is named only where this build has it.
  const char* known = testreader ? "udp, ether, dosbox or sim" : "udp, ether or dosbox";
  why = "unknown network \"" + kind + "\" (" + known + ")";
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

std::string describe(const Setting& s, const char* routetable) {
  switch (s.kind) {
    case Kind::udp:
      return "udp " + (s.iface.empty() ? defaultinterface(routetable) : s.iface) + " port " +
             std::to_string(s.port ? s.port : UDPDEFAULTPORT);
    case Kind::ether: {
      EtherFrame frame = defaultetherframe;
      etherframebyname(s.frame.c_str(), frame);
      return "ether " + s.iface + " " + etherframename(frame);
    }
    case Kind::dosbox:
      return "dosbox " + s.host + ":" + std::to_string(s.port ? s.port : DOSBOXDEFAULTPORT);
    case Kind::sim:
      return "sim " + s.dir;
  }
  return "";
}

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
      if (testopener) return testopener(s, why);
      why = TESTNETMISSING;
      return nullptr;
  }
  why = "unknown network";
  return nullptr;
}

}  // namespace lanferry::ipxdrv
