// The IPXNET setting: every form, the malformed ones, and the choice of the
// default interface from a route table (resolved only, nothing is sent). The
// simulated segment is plugged in as the tests' programs plug it in, and
// refused where it is not.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ipxdrv/ipxdrv.h"
#include "simseg/simseg.h"
#include "support/freeport.h"
#include "testnet.h"

namespace lanferry::ipxdrv {
namespace {

// One accepted text with the value expected in each part of the parsed setting. Parts a form does
// not use are expected empty, or 0 for the port, so a word that lands in the wrong part fails its
// row.
struct Good {
  // Null stands for a variable that is not set, which must read the same as the empty text and as
  // plain "udp".
  const char* text;
  Kind kind;
  const char* iface;
  uint16_t port;
  const char* frame;
  const char* host;
  const char* dir;
  const char* options;
};

TEST(SettingTest, AcceptsEveryForm) {
  // The sim rows below parse only while the segment is plugged in. The plug is state shared by the
  // whole test program, so each test that needs it sets it rather than count on test order.
  simseg::offer(MAGIC);
  // Colons count by position: in "udp::65535" the interface is left empty, which still makes 65535
  // the port. For sim, the text after the second colon is kept whole, so "drop=5,seed=2" stays one
  // options string.
  const Good cases[] = {
      {nullptr, Kind::udp, "", UDPDEFAULTPORT, "", "", "", ""},
      {"", Kind::udp, "", UDPDEFAULTPORT, "", "", "", ""},
      {"udp", Kind::udp, "", UDPDEFAULTPORT, "", "", "", ""},
      {"udp:lo", Kind::udp, "lo", UDPDEFAULTPORT, "", "", "", ""},
      {"udp:veth0:4000", Kind::udp, "veth0", 4000, "", "", "", ""},
      {"udp::65535", Kind::udp, "", 65535, "", "", "", ""},
      {"udp:lo:1", Kind::udp, "lo", 1, "", "", "", ""},
      {"ether:eth1", Kind::ether, "eth1", 0, "", "", "", ""},
      {"ether:eth1:ii", Kind::ether, "eth1", 0, "ii", "", "", ""},
      {"ether:eth1:802.3", Kind::ether, "eth1", 0, "802.3", "", "", ""},
      {"ether:eth1:802.2", Kind::ether, "eth1", 0, "802.2", "", "", ""},
      {"ether:eth1:snap", Kind::ether, "eth1", 0, "snap", "", "", ""},
      {"dosbox:127.0.0.1", Kind::dosbox, "", DOSBOXDEFAULTPORT, "", "127.0.0.1", "", ""},
      {"dosbox:localhost:21301", Kind::dosbox, "", 21301, "", "localhost", "", ""},
      {"sim:/tmp/seg", Kind::sim, "", 0, "", "", "/tmp/seg", ""},
      {"sim:/tmp/seg:drop=5,seed=2", Kind::sim, "", 0, "", "", "/tmp/seg", "drop=5,seed=2"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    Setting s;
    std::string why;
    // A refused text ends the test here, since the fields of a failed parse would tell nothing.
    ASSERT_TRUE(parsesetting(c.text, s, why)) << why;
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.iface, c.iface);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.frame, c.frame);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.dir, c.dir);
    EXPECT_EQ(s.options, c.options);
  }
}

TEST(SettingTest, RefusesMalformedWithAReason) {
  // Needed for the sim rows: unplugged, they would be refused with TESTNETMISSING before their
  // missing directory was noticed.
  simseg::offer(MAGIC);
  // A colon promises a value: "udp:lo:" is refused although "udp:lo" takes the default port. The
  // port rows sit around the limits, 0 and 65536 being just outside 1 to 65535. ":5000" has an
  // empty network name, which is not the same as an empty setting, and "UDP:lo" shows that case
  // matters.
  const struct {
    const char* text;
    const char* reason;  // part of the explanation
  } cases[] = {
      {"udp:lo:0", "port"},        {"udp:lo:65536", "port"},   {"udp:lo:12x", "port"},
      {"udp:lo:", "port"},         {"udp::-1", "port"},        {"udp:lo:99999999", "port"},
      {"ether", "interface"},      {"ether:", "interface"},    {"ether:eth0:token", "frame"},
      {"dosbox", "host"},          {"dosbox::213", "host"},    {"dosbox:h:0", "port"},
      {"sim", "directory"},        {"sim::drop=1", "directory"}, {"ipx", "unknown network"},
      {":5000", "unknown network"}, {"UDP:lo", "unknown network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Setting s;
    std::string why;
    EXPECT_FALSE(parsesetting(c.text, s, why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// Without the segment plugged in, as in the program itself, a sim setting is
// refused with the one reason, whatever follows "sim", and a setting read
// while it was plugged in no longer opens; the other networks are untouched.
TEST(SettingTest, TheSimulatedSegmentOnlyWhenPluggedIn) {
  // Declared first and so destroyed last, after the node that is opened on a segment inside it.
  testnet::TempDir dir;
  const std::string segment = "sim:" + dir.path + "/seg";
  simseg::offer(MAGIC);
  // Parsed while the segment is in and kept across the unplugging, to show that opening checks the
  // plug again and does not rely on the parse.
  Setting plugged;
  std::string why;
  ASSERT_TRUE(parsesetting(segment.c_str(), plugged, why)) << why;

  // Two nulls unplug the segment for the whole test program until the next offer.
  settestnetwork(nullptr, nullptr);
  // The last two texts lack a directory as well. They still get the plug's reason, so that check
  // comes before the sim text is looked at.
  for (const std::string& text : {segment, segment + ":drop=5", std::string("sim"), std::string("sim::x")}) {
    SCOPED_TRACE(text);
    Setting s;
    // Cleared so that a refusal which wrote no reason cannot pass on the one left by the text
    // before.
    why.clear();
    EXPECT_FALSE(parsesetting(text.c_str(), s, why));
    EXPECT_EQ(why, TESTNETMISSING);
  }
  why.clear();
  EXPECT_EQ(openbackend(plugged, why), nullptr);
  EXPECT_EQ(why, TESTNETMISSING);
  Setting udp;
  EXPECT_TRUE(parsesetting("udp:lo:4000", udp, why)) << why;

  // The same parsed setting opens once the segment is back, with no second parse. This also leaves
  // the segment plugged in when the test ends.
  simseg::offer(MAGIC);
  why.clear();
  auto node = openbackend(plugged, why);
  EXPECT_NE(node, nullptr) << why;
}

// ",ipxonly" may end any setting; what comes before it is read as ever.
TEST(SettingTest, AnySettingMayEndInIpxonly) {
  simseg::offer(MAGIC);
  // With the ending cut off, ",ipxonly" leaves an empty text and so means udp with its defaults.
  // In the sim row with a seed, just the last word goes: the comma inside "drop=5,seed=2" belongs
  // to the options and stays.
  const struct {
    const char* text;
    Kind kind;
    const char* iface;
    const char* options;
    bool ipxonly;
  } cases[] = {
      {",ipxonly", Kind::udp, "", "", true},
      {"udp,ipxonly", Kind::udp, "", "", true},
      {"udp:lo,ipxonly", Kind::udp, "lo", "", true},
      {"udp:lo", Kind::udp, "lo", "", false},
      {"ether:eth1:802.2,ipxonly", Kind::ether, "eth1", "", true},
      {"dosbox:10.0.0.5,ipxonly", Kind::dosbox, "", "", true},
      {"sim:/tmp/seg:drop=5,seed=2,ipxonly", Kind::sim, "", "drop=5,seed=2", true},
      {"sim:/tmp/seg:drop=5", Kind::sim, "", "drop=5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Setting s;
    std::string why;
    ASSERT_TRUE(parsesetting(c.text, s, why)) << why;
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.iface, c.iface);
    EXPECT_EQ(s.options, c.options);
    EXPECT_EQ(s.ipxonly, c.ipxonly);
  }
  // Only the last word, and only this one.
  Setting s;
  std::string why;
  // An unknown last word is not cut off, so it stays part of the port text "5000,nofast", and the
  // port is what gets refused.
  EXPECT_FALSE(parsesetting("udp:lo:5000,nofast", s, why));
  EXPECT_NE(why.find("port"), std::string::npos) << why;
  // Here the option is cut off, and the "ether" that remains still lacks its interface.
  EXPECT_FALSE(parsesetting("ether,ipxonly", s, why));
  EXPECT_NE(why.find("interface"), std::string::npos) << why;
}

// ",tcpport=N" pins the receiving side's TCP port, beside ",ipxonly" in
// either order; a port that is not one is refused with the option's name.
TEST(SettingTest, TcpportPinsTheReceivingSidesTcpPort) {
  simseg::offer(MAGIC);
  const struct {
    const char* text;
    Kind kind;
    const char* iface;
    uint16_t port;
    const char* options;
    // 0 means that no port was pinned, as the last row shows. That is unambiguous because
    // "tcpport=0" is itself refused below.
    uint16_t tcpport;
    bool ipxonly;
  } cases[] = {
      {",tcpport=5001", Kind::udp, "", UDPDEFAULTPORT, "", 5001, false},
      {"udp:lo:4000,tcpport=65535", Kind::udp, "lo", 4000, "", 65535, false},
      {"ether:eth1:802.2,tcpport=1", Kind::ether, "eth1", 0, "", 1, false},
      {"udp:lo,tcpport=7000,ipxonly", Kind::udp, "lo", UDPDEFAULTPORT, "", 7000, true},
      {"udp:lo,ipxonly,tcpport=7000", Kind::udp, "lo", UDPDEFAULTPORT, "", 7000, true},
      {"sim:/tmp/seg:drop=5,seed=2,tcpport=9", Kind::sim, "", 0, "drop=5,seed=2", 9, false},
      {"udp:lo", Kind::udp, "lo", UDPDEFAULTPORT, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Setting s;
    std::string why;
    ASSERT_TRUE(parsesetting(c.text, s, why)) << why;
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.iface, c.iface);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.options, c.options);
    EXPECT_EQ(s.tcpport, c.tcpport);
    EXPECT_EQ(s.ipxonly, c.ipxonly);
  }
  for (const char* bad : {"udp:lo,tcpport=0", "udp:lo,tcpport=65536", "udp:lo,tcpport=",
                          "udp:lo,tcpport=5x", ",tcpport=-1"}) {
    SCOPED_TRACE(bad);
    Setting s;
    std::string why;
    EXPECT_FALSE(parsesetting(bad, s, why));
    // Searching backwards from position 0 can match at the very start alone, so this asks that the
    // reason begin with the option's name, not merely contain it.
    EXPECT_EQ(why.rfind("tcpport: port \"", 0), 0u) << why;
  }
  // Each option once.
  Setting s;
  std::string why;
  // Both values are good ports, so the repetition is what gets this refused.
  EXPECT_FALSE(parsesetting("udp:lo,tcpport=1,tcpport=2", s, why));
}

// Where the stations of the resident driver's network reach each other by
// IP: the interface of udp (whose node is its address) and "lo" for the
// simulated segment; nowhere with ",ipxonly".
TEST(SettingTest, TheResidentDriverSaysWhereItsStationsMeetByIp) {
  simseg::offer(MAGIC);
  testnet::TempDir dir;
  // The udp rows share this one port, which works because each pass uninstalls its driver before
  // the next installs one.
  const std::string port = std::to_string(testsupport::freeport());
  const struct {
    std::string text;
    const char* iface;
    // Follows the kind of network and not the options: it stays true for udp with ",ipxonly",
    // where the interface is empty.
    bool nodeisaddress;
    uint16_t tcpport;
  } cases[] = {
      {"udp:lo:" + port, "lo", true, 0},
      {"udp:lo:" + port + ",ipxonly", "", true, 0},
      {"udp:lo:" + port + ",tcpport=6123", "lo", true, 6123},
      {"sim:" + dir.path, "lo", false, 0},
      {"sim:" + dir.path + ",ipxonly", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(install(c.text.c_str()), nullptr);
    EXPECT_STREQ(ipinterface(), c.iface);
    EXPECT_EQ(nodeisaddress(), c.nodeisaddress);
    EXPECT_FALSE(nodeismac());
    EXPECT_EQ(tcpport(), c.tcpport);
    uninstall();
    // The answers belong to the resident driver: with none installed they fall back to empty and
    // 0, so the 6123 of one row cannot reach the next.
    EXPECT_STREQ(ipinterface(), "");
    EXPECT_EQ(tcpport(), 0);
  }
}

class RouteTableTest : public ::testing::Test {
 protected:
  testnet::TempDir dir;
  // Puts the heading line of a Linux route table above the given rows and returns the path. Each
  // call overwrites the same file, so a table lasts until the next call.
  std::string write(const std::string& body) {
    std::string path = dir.path + "/route";
    // The stream is a temporary that closes at the end of this statement, so the rows are on disk
    // before the path is returned.
    std::ofstream(path) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                        << body;
    return path;
  }
};

TEST_F(RouteTableTest, ChoosesTheDefaultRoute) {
  // A default route has destination and mask 00000000, and the lowest bit of the flags says it is
  // up. The metrics 600, 50, 700 put the winner in the middle, so taking the first or last row
  // would fail. The route that is down has flags 0002 and metric 0, which would beat 10 if the
  // flag were ignored.
  const struct {
    const char* name;
    const char* body;
    const char* expected;
  } cases[] = {
      {"one default", "enp3s0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                      "enp3s0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "enp3s0"},
      {"lowest metric wins", "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                             "eth9\t00000000\t0100000A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
                             "usb0\t00000000\t0100010A\t0003\t0\t0\t700\t00000000\t0\t0\t0\n",
       "eth9"},
      {"a route that is down does not count", "eth9\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                                              "eth2\t00000000\t0100000A\t0003\t0\t0\t10\t00000000\t0\t0\t0\n",
       "eth2"},
      {"no default route", "enp3s0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", "lo"},
      {"empty table", "", "lo"},
      {"garbage lines", "this is not a route\n\n", "lo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultinterface(write(c.body).c_str()), c.expected);
  }
}

TEST_F(RouteTableTest, NoTableMeansLoopback) {
  // Nothing was written in this test's directory, so the file cannot be opened, unlike the empty
  // table above, which has its heading.
  EXPECT_EQ(defaultinterface((dir.path + "/missing").c_str()), LOOPBACK);
}

// The words the summary uses for the network: what was left to the defaults
// is filled in, the default interface from the route table.
TEST_F(RouteTableTest, DescribesEveryFormWithItsDefaults) {
  simseg::offer(MAGIC);
  // The single default route goes through eth7, a name no setting below contains, so where it
  // appears in the words it came from this table.
  std::string table =
      write("eth7\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  const struct {
    const char* text;
    // Written out in full, default ports included, so a changed default shows up here. An ether
    // setting without a frame is described as ii, and the options of sim are left out.
    const char* words;
  } cases[] = {
      {nullptr, "udp eth7 port 21300"},
      {"udp", "udp eth7 port 21300"},
      {"udp::4000", "udp eth7 port 4000"},
      {"udp:lo", "udp lo port 21300"},
      {"udp:veth0:1", "udp veth0 port 1"},
      {"ether:eth1", "ether eth1 ii"},
      {"ether:eth1:802.2", "ether eth1 802.2"},
      {"ether:eth1:snap", "ether eth1 snap"},
      {"dosbox:10.0.0.5", "dosbox 10.0.0.5:213"},
      {"dosbox:localhost:21301", "dosbox localhost:21301"},
      {"sim:/tmp/seg:drop=5", "sim /tmp/seg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    Setting s;
    std::string why;
    ASSERT_TRUE(parsesetting(c.text, s, why)) << why;
    EXPECT_EQ(describe(s, table.c_str()), c.words);
  }
}

}  // namespace
}  // namespace lanferry::ipxdrv
