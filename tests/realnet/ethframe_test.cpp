// The four IPX framings on Ethernet, byte for byte, with frames written out
// by hand as an IPX analyser shows them; and the capture filter of each,
// run against the same frames.
#include "platform/ipxdrv/ethframe.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "realnet_util.h"

namespace lanferry::ipxdrv {
namespace {

using Bytes = std::vector<unsigned char>;

// Receiver and sender are alike but for the last byte, so the tests can turn one address into
// another by writing a single byte.
const unsigned char selfmac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};
const unsigned char peermac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};

// A 42-byte IPX packet from 02:00:00:00:00:0a to every node, socket 5000
// (88 13), data "ipxo", NUL, "IPXEOF", NUL.
const char* const packethex =
    "ffff 002a 00 04 00000000 ffffffffffff 8813 00000000 02000000000a 8813"
    "6970786f 00 49505845 4f46 00";

// The order of the table below is relied on: the expected sizes of the 1030-byte packet are
// matched to it by index, and the filter test looks up a row by the enumerator's number.
struct Fixture {
  EtherFrame frame;
  const char* name;
  // 14 bytes of header and 42 of packet make 56, so ii and 802.3 carry 4 bytes of padding. 802.2
  // puts 3 bytes before the packet, which gives 59, and needs 1; snap puts 8 there and, with 64,
  // needs none.
  const char* hex;  // the whole frame on the wire, padding included
};

// Short frames are padded to 60 bytes with zeros.
const Fixture fixtures[] = {
    {EtherFrame::ii, "ii",
     "ffffffffffff 02000000000a 8137" /* EtherType */
     "ffff 002a 00 04 00000000 ffffffffffff 8813 00000000 02000000000a 8813"
     "6970786f 00 49505845 4f46 00"
     "00000000" /* padding */},
    {EtherFrame::raw, "802.3",
     "ffffffffffff 02000000000a 002a" /* length of the IPX packet */
     "ffff 002a 00 04 00000000 ffffffffffff 8813 00000000 02000000000a 8813"
     "6970786f 00 49505845 4f46 00"
     "00000000"},
    {EtherFrame::llc, "802.2",
     "ffffffffffff 02000000000a 002d" /* 3 + 42 */
     "e0e003" /* DSAP, SSAP, control */
     "ffff 002a 00 04 00000000 ffffffffffff 8813 00000000 02000000000a 8813"
     "6970786f 00 49505845 4f46 00"
     "00"},
    {EtherFrame::snap, "snap",
     "ffffffffffff 02000000000a 0032" /* 8 + 42 */
     "aaaa03 000000 8137" /* LLC, OUI, type */
     "ffff 002a 00 04 00000000 ffffffffffff 8813 00000000 02000000000a 8813"
     "6970786f 00 49505845 4f46 00"},
};

TEST(EtherFrame, NamesAndDefault) {
  struct {
    const char* name;
    bool ok;
    EtherFrame frame;
  } cases[] = {{"", true, EtherFrame::ii},     {"ii", true, EtherFrame::ii},
               {"802.3", true, EtherFrame::raw}, {"802.2", true, EtherFrame::llc},
               {"snap", true, EtherFrame::snap}, {"II", false, EtherFrame::ii},
               {"8023", false, EtherFrame::ii},  {"ethernet_ii", false, EtherFrame::ii}};
  for (const auto& c : cases) {
    // Starts as snap so that a call that accepts the name of another framing but leaves f alone is
    // caught.
    EtherFrame f = EtherFrame::snap;
    EXPECT_EQ(etherframebyname(c.name, f), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(f, c.frame) << c.name;
      if (*c.name) {
        EXPECT_STREQ(etherframename(f), c.name);
      }
    }
  }
}

TEST(EtherFrame, BuildsEachFramingByteForByte) {
  Bytes packet = fromhex(packethex);
  ASSERT_EQ(packet.size(), 42u);
  for (const Fixture& fx : fixtures) {
    Bytes want = fromhex(fx.hex);
    unsigned char out[ethmaxframe];
    size_t n = buildetherframe(fx.frame, BROADCASTNODE, peermac, packet.data(), packet.size(), out,
                               sizeof out);
    EXPECT_EQ(tohex(out, n), tohex(want.data(), want.size())) << fx.name;
  }
}

TEST(EtherFrame, ProgramPacketsFitEveryFramingUnpadded) {
  // 1030 bytes: 1044, 1044, 1047 and 1052 bytes on the wire.
  Bytes packet = fromhex(packethex);
  // The length field at bytes 2 and 3 has to follow the new size, 0x0406 being 1030, because
  // buildetherframe refuses a packet whose header disagrees with its real size.
  packet.resize(1030, 0x5a);
  packet[2] = 0x04;
  packet[3] = 0x06;
  const size_t wire[] = {1044, 1044, 1047, 1052};
  for (size_t i = 0; i < 4; ++i) {
    unsigned char out[ethmaxframe];
    size_t n = buildetherframe(fixtures[i].frame, BROADCASTNODE, peermac, packet.data(), packet.size(),
                               out, sizeof out);
    EXPECT_EQ(n, wire[i]) << fixtures[i].name;
    if (fixtures[i].frame != EtherFrame::ii) {
      // The field counts what follows the 14-byte header: in 802.2, 1047 - 14 = 1033, which is 3 +
      // 1030. In ii the same two bytes hold the EtherType.
      EXPECT_EQ(get16(out + 12), wire[i] - ethheaderlen);
    }
    const unsigned char* got = nullptr;
    ASSERT_EQ(parseetherframe(fixtures[i].frame, selfmac, out, n, &got), 1030u);
    EXPECT_EQ(std::memcmp(got, packet.data(), 1030), 0);
  }
}

TEST(EtherFrame, RefusesWhatNoFramingCarries) {
  Bytes packet = fromhex(packethex);
  unsigned char out[ethmaxframe];
  Bytes badlength = packet;
  badlength[3] = 0x2b;  // header says 43
  Bytes checksum = packet;
  checksum[1] = 0x00;  // raw 802.3 is recognised by checksum FF FF only
  Bytes big = packet;
  big.resize(1500, 0);  // 1500 + 3 does not fit 802.2
  big[2] = 0x05;
  big[3] = 0xdc;
  EXPECT_EQ(buildetherframe(EtherFrame::ii, BROADCASTNODE, peermac, badlength.data(), badlength.size(),
                            out, sizeof out), 0u);
  EXPECT_EQ(buildetherframe(EtherFrame::raw, BROADCASTNODE, peermac, checksum.data(), checksum.size(),
                            out, sizeof out), 0u);
  EXPECT_EQ(buildetherframe(EtherFrame::ii, BROADCASTNODE, peermac, packet.data(), 29, out, sizeof out),
            0u);
  EXPECT_EQ(buildetherframe(EtherFrame::llc, BROADCASTNODE, peermac, big.data(), big.size(), out,
                            sizeof out), 0u);
  // The same packet fits where nothing is put before it: 14 + 1500 = 1514, the largest frame.
  EXPECT_EQ(buildetherframe(EtherFrame::ii, BROADCASTNODE, peermac, big.data(), big.size(), out,
                            sizeof out), 1514u);
  // The room needed is that of the padded frame: 56 bytes of content become 60, so 59 are too few.
  EXPECT_EQ(buildetherframe(EtherFrame::ii, BROADCASTNODE, peermac, packet.data(), packet.size(), out,
                            59), 0u);
}

// Each frame is read as each of the four framings. They differ right after the addresses: ii has
// 8137, too large for a length, and behind the length field the others begin with ffff, e0e0 or
// aaaa.
TEST(EtherFrame, ParsesOnlyItsOwnFraming) {
  Bytes packet = fromhex(packethex);
  for (const Fixture& wire : fixtures) {
    Bytes frame = fromhex(wire.hex);
    for (const Fixture& as : fixtures) {
      const unsigned char* got = nullptr;
      size_t n = parseetherframe(as.frame, selfmac, frame.data(), frame.size(), &got);
      if (as.frame == wire.frame) {
        ASSERT_EQ(n, packet.size()) << wire.name;
        EXPECT_EQ(tohex(got, n), tohex(packet.data(), packet.size())) << wire.name;
      } else {
        EXPECT_EQ(n, 0u) << wire.name << " read as " << as.name;
      }
    }
  }
}

// Edits of a fixture frame: offset (counted from the IPX packet when
// fromipx), the new bytes, whether the frame still carries the packet.
struct Edit {
  const char* what;
  bool fromipx;
  // An offset from the packet moves with the framing: the last byte of the source node, 27, is
  // frame byte 41 in ii, 44 in 802.2 and 49 in snap.
  size_t at;
  Bytes bytes;
  bool ok;
};

TEST(EtherFrame, ParsingTakesTheLengthFromTheIpxHeader) {
  // In the length edits, 0x50 is 80, more than the 58 bytes that at most follow the Ethernet
  // header here; 0x1d is 29, one below a header; 0x28 is 40, which is allowed and makes the packet
  // two bytes shorter.
  const Edit edits[] = {
      {"padding of other bytes", true, 42, {0xde, 0xad}, true},
      {"to this node", false, 0, {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b}, true},
      {"to another node", false, 0, {0x02, 0x00, 0x00, 0x00, 0x00, 0x0c}, false},
      {"from this node", false, 6, {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b}, false},
      {"source node is not the sender's MAC", true, 27, {0x0c}, false},
      {"IPX length past the frame", true, 2, {0x00, 0x50}, false},
      {"IPX length below a header", true, 2, {0x00, 0x1d}, false},
      {"shorter IPX length", true, 2, {0x00, 0x28}, true},
  };
  for (const Fixture& fx : fixtures) {
    for (const Edit& e : edits) {
      Bytes frame = fromhex(fx.hex);
      // The padding edit writes bytes 42 and 43 of the packet. In snap these are frame bytes 64
      // and 65, just past the 64 bytes of that fixture, so without the resize the memcpy would
      // write beyond the vector.
      frame.resize(72, 0);  // room for the edits past the packet
      size_t at = e.at + (e.fromipx ? ethheaderlen + etherprefixlen(fx.frame) : 0);
      std::memcpy(frame.data() + at, e.bytes.data(), e.bytes.size());
      const unsigned char* got = nullptr;
      size_t n = parseetherframe(fx.frame, selfmac, frame.data(), frame.size(), &got);
      // An edited length becomes the expected result; its high byte is 0 in these edits, so the
      // low one is enough.
      size_t want = e.at == 2 && e.fromipx ? static_cast<size_t>(e.bytes[1]) : 42;
      EXPECT_EQ(n, e.ok ? want : 0) << fx.name << ": " << e.what;
    }
  }
}

TEST(EtherFrame, ParsingChecks8023LengthField) {
  // length is how much the field covers from the start of the IPX packet, before the prefix is
  // added. 0x29 falls one short of the 42 bytes; 0x2b takes in one byte of padding and is
  // accepted; 0x3c, 60, reaches past the 58 bytes that follow the header.
  struct {
    unsigned length;
    bool ok;
  } cases[] = {{0, false}, {0x29, false}, {0x2a, true}, {0x2b, true}, {0x3c, false},
               {0x5dc + 1, false}};
  for (const Fixture& fx : fixtures) {
    if (fx.frame == EtherFrame::ii) continue;
    for (const auto& c : cases) {
      Bytes frame = fromhex(fx.hex);
      frame.resize(72, 0);  // padding after the packet
      unsigned field = c.length + static_cast<unsigned>(etherprefixlen(fx.frame));
      // 1501 goes into the field as it stands, being the first value above 1500, the largest that
      // can be a length.
      if (c.length > 0x5dc) field = c.length;
      put16(&frame[12], field);
      const unsigned char* got = nullptr;
      EXPECT_EQ(parseetherframe(fx.frame, selfmac, frame.data(), frame.size(), &got) != 0, c.ok)
          << fx.name << " length field " << field;
    }
  }
}

TEST(EtherFrame, FilterPassesExactlyWhatTheParserTakes) {
  // No interface is opened: the dead handle only supplies the link type and capture size for
  // compiling the filters, so this needs no capture privileges.
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 2048);
  ASSERT_NE(dead, nullptr);
  Bytes unicastother = fromhex(fixtures[0].hex);
  for (const Fixture& as : fixtures) {
    char text[400];
    etherfilter(as.frame, selfmac, text, sizeof text);
    bpf_program prog{};
    ASSERT_EQ(pcap_compile(dead, &prog, text, 1, PCAP_NETMASK_UNKNOWN), 0) << text;
    for (const Fixture& wire : fixtures) {
      Bytes frames[3] = {fromhex(wire.hex), fromhex(wire.hex), fromhex(wire.hex)};
      std::memcpy(frames[1].data(), selfmac, 6);      // to us: passes
      std::memcpy(frames[2].data() + 6, selfmac, 6);  // our own: never
      // The IPX source node is changed along with the Ethernet source. The two agree, so in its
      // own framing only the frame's being our own can keep it out.
      frames[2][27 + ethheaderlen + etherprefixlen(wire.frame)] = 0x0b;
      const bool want[3] = {true, true, false};
      for (int i = 0; i < 3; ++i) {
        pcap_pkthdr h{};
        h.caplen = h.len = static_cast<bpf_u_int32>(frames[i].size());
        bool pass = pcap_offline_filter(&prog, &h, frames[i].data()) != 0;
        EXPECT_EQ(pass, want[i] && as.frame == wire.frame)
            << "filter " << as.name << " on " << wire.name << " frame " << i;
      }
    }
    Bytes other = fromhex(fixtures[static_cast<int>(as.frame)].hex);
    other[5] = 0x0c;  // unicast to another node
    pcap_pkthdr h{};
    h.caplen = h.len = static_cast<bpf_u_int32>(other.size());
    EXPECT_EQ(pcap_offline_filter(&prog, &h, other.data()), 0) << as.name;
    pcap_freecode(&prog);
  }
  pcap_close(dead);
}

// An independent decoder of IPX frames reads what we send as IPX in every
// framing: the analyser's view of a program packet on the wire.
TEST(EtherFrame, AnalyserDecodesEveryFraming) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tshark is not installed: frames not checked by an analyser";
  TempDir dir("ethframe");
  std::string file = dir.path + "/frames.pcap";
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 2048);
  pcap_dumper_t* dump = pcap_dump_open(dead, file.c_str());
  ASSERT_NE(dump, nullptr);
  Bytes packet = fromhex(packethex);
  packet.resize(1030, 0x41);
  packet[2] = 0x04;
  packet[3] = 0x06;
  for (const Fixture& fx : fixtures) {
    unsigned char out[ethmaxframe];
    size_t n = buildetherframe(fx.frame, BROADCASTNODE, peermac, packet.data(), packet.size(), out,
                               sizeof out);
    pcap_pkthdr h{};
    h.caplen = h.len = static_cast<bpf_u_int32>(n);
    // pcap_dump has the signature of a capture callback, which is why the dumper goes in as a
    // u_char pointer.
    pcap_dump(reinterpret_cast<u_char*>(dump), &h, out);
  }
  // Closing writes out what is still buffered, so it has to come before tshark reads the file.
  pcap_dump_close(dump);
  pcap_close(dead);
  std::string got = runcapture(
      "tshark -r '" + file +
      "' -T fields -E separator=, -e frame.protocols -e llc.dsap -e llc.type -e llc.oui -e ipx.checksum"
      " -e ipx.len -e ipx.packet_type -e ipx.dst.node -e ipx.dst.socket -e ipx.src.node"
      " -e ipx.src.socket 2>/dev/null");
  // Protocols, DSAP, SNAP type and OUI, then the IPX header fields.
  const char* ipxfields = "0xffff,1030,0x04,ff:ff:ff:ff:ff:ff,0x8813,02:00:00:00:00:0a,0x8813\n";
  // One line per frame, in the order of fixtures. A field that a framing lacks stays empty but
  // keeps its comma, so ii and 802.3 show four in a row; 802.2 has only a DSAP, and snap fills all
  // three.
  std::string want = std::string("eth:ethertype:ipx:data,,,,") + ipxfields +
                     "eth:ipx:data,,,," + ipxfields +               //
                     "eth:llc:ipx:data,0xe0,,," + ipxfields +        //
                     "eth:llc:ipx:data,0xaa,0x8137,0," + ipxfields;
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace lanferry::ipxdrv
