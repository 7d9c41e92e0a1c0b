// The resident IPX driver: the core that the binding in ipx/ calls, the
// IPXNET setting that chooses its network, and the backends built here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ipx/ipx.h"
#include "platform/ipxdrv/backend.h"
#include "platform/ipxdrv/wire.h"

namespace lanferry::ipxdrv {

// Prefix of the lines on standard error that tell the driver's reasons: why
// it cannot start, and why the network last refused a send.
inline constexpr const char* WHYPREFIX = "lanferry: ";
inline constexpr const char* SETTINGNAME = "IPXNET";
// The line that tells, at the end of a run, why the network last refused a
// send: the prefix, this and the system's reason.
inline constexpr const char* SENDFAILED = "a send failed: ";
// The reason when a network gave none.
inline constexpr const char* SENDREFUSED = "the network did not take the packet";

inline constexpr uint16_t UDPDEFAULTPORT = 21300;
inline constexpr uint16_t DOSBOXDEFAULTPORT = 213;
inline constexpr const char* LOOPBACK = "lo";

inline constexpr int MAXSOCKETS = 20;   // open sockets per program
inline constexpr int MAXPOSTED = 32;    // listening blocks per socket
inline constexpr int MAXARRIVED = 32;   // arrived packets waiting for a block

// Completion codes.
inline constexpr uint8_t CC_OK = 0x00;
inline constexpr uint8_t CC_CANCELLED = 0xFC;
inline constexpr uint8_t CC_BADPACKET = 0xFD;  // send: malformed; listen: packet cut to fit
inline constexpr uint8_t CC_TABLEFULL = 0xFE;
inline constexpr uint8_t CC_FAILED = 0xFF;     // socket already open / not open, send failed
// inuse values while the driver holds a block.
inline constexpr uint8_t INUSE_SENDING = 0xFF;
inline constexpr uint8_t INUSE_LISTENING = 0xFE;

// First socket handed out when a program opens socket 0.
inline constexpr uint16_t DYNAMICFIRST = 0x4000;
inline constexpr uint16_t DYNAMICLAST = 0x7FFF;

// Pacing of the driver's turn (see driver.cpp).
inline constexpr long SLICE_NS = 100'000;      // one pass of a channel wait
inline constexpr long SLEEPMIN_NS = 10'000'000; // shortest sleep worth a wake-up
inline constexpr long SPIN_NS = 1'000'000;     // stay awake this long after a send
inline constexpr long LAGMAX_NS = 2'000'000;   // passes slower than the slice: start afresh
inline constexpr long LOOK_NS = 20'000;        // between sleeps, look at the network this often

// ---- the IPXNET setting ----

enum class Kind { udp, ether, dosbox, sim };

struct Setting {
  Kind kind = Kind::udp;
  std::string iface;    // udp, ether; empty: the default interface (udp)
  uint16_t port = 0;    // udp, dosbox; 0: the default
  std::string frame;    // ether
  std::string host;     // dosbox
  std::string dir;      // sim
  std::string options;  // sim
  // The setting ends in IPXONLY: nothing but the network's own packets goes
  // on the wire (no TCP beside it between two of our builds).
  bool ipxonly = false;
  // The setting ends in TCPPORT=N: the receiving side listens for our other
  // build's TCP connection on port N (so that a firewall rule can let it
  // in); 0: a port the system picks.
  uint16_t tcpport = 0;
};

// The options that may end any setting, each after a comma, in either order.
inline constexpr const char* IPXONLY = "ipxonly";
inline constexpr const char* TCPPORT = "tcpport";

// Parses an IPXNET value (null or empty: the default), with IPXONLY and
// TCPPORT=N options after its last commas. False with the reason in why when
// it is malformed.
bool parsesetting(const char* text, Setting& out, std::string& why);

// The setting is split at its first ':' into the network's name and the rest,
// which that network reads and checks itself, with its own reasons:
// udpsetting in udp.cpp, ethersetting in ethframe.cpp, dosboxsetting in
// dosbox.cpp; the test network's reader when one is plugged in (below).
// False with the reason in why.
using Reader = bool (*)(const std::string& rest, Setting& out, std::string& why);
bool udpsetting(const std::string& rest, Setting& out, std::string& why);
bool ethersetting(const std::string& rest, Setting& out, std::string& why);
bool dosboxsetting(const std::string& rest, Setting& out, std::string& why);
// What they share: the split at the first ':' (false when there is none),
// and a port from 1 to 65535 (false with the reason in why).
bool splitfirst(const std::string& text, std::string& head, std::string& tail);
bool parseport(const std::string& text, uint16_t& port, std::string& why);

// The interface of the default route in a route table of /proc/net/route's
// format; LOOPBACK when the table has none or cannot be read.
std::string defaultinterface(const char* routetable = "/proc/net/route");

// The network a setting names, in words for the user, with what was left
// to the defaults filled in: "udp eth0 port 21300", "ether eth0 802.2",
// "dosbox 10.0.0.5:213", "sim DIR". routetable as for defaultinterface.
std::string describe(const Setting& setting, const char* routetable = "/proc/net/route");

// Opens the network a setting names. Null with the reason in why.
std::unique_ptr<Backend> openbackend(const Setting& setting, std::string& why);

// The Ethernet network needs libpcap, which nothing else of the driver does:
// it is a library of its own (lf_ipxether), which a program that offers it
// links and plugs in before the driver starts: setethernet(openether).
using Opener = std::unique_ptr<Backend> (*)(const Setting& setting, std::string& why);
void setethernet(Opener open);
std::unique_ptr<Backend> openether(const Setting& setting, std::string& why);

// The simulated segment of the tests (Kind::sim) is no part of the program:
// it is a library of the tests (tests/simseg), which the tests' build of the
// program and the tests' own programs plug in before the driver starts: how
// the rest of its setting reads and how it opens. With none plugged in (null,
// as in the installed program) a sim setting is refused with TESTNETMISSING.
void settestnetwork(Reader read, Opener open);
inline constexpr const char* TESTNETMISSING =
    "the simulated segment of the tests (sim) is not available in this build";

// UDP broadcast on iface (an IPv4 interface) to port.
std::unique_ptr<Backend> makeudpbackend(const std::string& iface, uint16_t port, std::string& why);

// ---- the driver core ----

// Where a waiting driver finds the other descriptors it wakes on (key input
// and the signal wake-up, which the console has, and whatever else the
// program waits for meanwhile): writes at most max of them
// to fds and returns how many. The program's entry point hands the console's
// over, so that the driver never calls up into the console. Null: none.
using WakeFds = int (*)(int* fds, int max);
inline constexpr int MAXWAKEFDS = 16;  // the most it is asked for
void setwakefds(WakeFds source);

// One node's driver: its socket table, its posted blocks and the packets that
// arrived for them. The program has one (resident()); tests may make more.
class Driver {
 public:
  explicit Driver(std::unique_ptr<Backend> network);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  uint8_t opensocket(uint16_t* socket);
  void closesocket(uint16_t socket);
  void sendpacket(IPXECB* ecb);
  uint8_t listenforpacket(IPXECB* ecb);
  // The driver's turn: moves at most one arrived packet into a posted block,
  // and when there is none waits a short slice for a packet, key or signal.
  void relinquish();
  // The monotonic time (monotonicns) at which the current wait ends, 0 for
  // none: no turn sleeps past it, and a turn at or after it looks at the
  // network however the turns are paced.
  void waituntil(long long end);
  void getaddress(unsigned char* netnode) const;
  Backend& network() { return *net; }
  // The system's reason the network gave when it last refused a send (the
  // block then completed with CC_FAILED), or "" when none was refused.
  const char* sendfailure() const { return lastfailure; }
  // The monotonic time (monotonicns) at which the last packet for one of
  // its open sockets arrived, from any station and of any kind; 0 for none.
  long long heardat() const { return lastheard; }

 private:
  struct Slot {
    bool open = false;
    uint16_t number = 0;
    IPXECB* posted[MAXPOSTED] = {};
    int nposted = 0;
  };
  struct Arrival {
    size_t length = 0;
    unsigned char data[MAXPACKET] = {};
  };

  Slot* findslot(uint16_t socket);
  bool acceptable(const unsigned char* packet, size_t length);
  bool pull();
  bool deliverone();
  void sleepslice(long ns);

  std::unique_ptr<Backend> net;
  unsigned char ournet[4] = {};
  unsigned char ournode[6] = {};
  Slot slots[MAXSOCKETS];
  Arrival arrived[MAXARRIVED];
  int order[MAXARRIVED] = {};  // indices into arrived, oldest first
  int narrived = 0;
  unsigned char outgoing[MAXPACKET] = {};
  // Pacing: turns counted since origin, each worth one slice.
  long long origin = 0;
  long long turns = 0;
  long long spinuntil = 0;
  long long waitend = 0;
  long long lastlook = 0;
  bool wakeskip = false;
  bool more = false;  // the last look at the network found a packet
  long long lastheard = 0;
  char lastfailure[128] = "";
};

// The resident driver of this program: started from IPXNET by install(),
// which says why on standard error and returns null when it cannot start.
Driver* install(const char* setting);
Driver* install(std::unique_ptr<Backend> network);
void uninstall();
Driver* resident();
// The resident driver's network in describe's words, "" when it was not
// started from a setting.
const char* networkdescription();
// The resident driver's sendfailure(), or "" when there is none.
const char* lastsendfailure();
// Where the stations of the resident driver's network reach each other by
// IP, for a TCP connection beside it: the interface ("lo" for the simulated
// segment of the tests), or "" when they do not (the emulator tunnel, a
// setting with IPXONLY, a driver not started from a setting). On udp a
// station's node is its IPv4 address and port: nodeisaddress() is true.
const char* ipinterface();
bool nodeisaddress();
// On ether a station's node is its interface's MAC address.
bool nodeismac();
// The TCP port a receiving side listens on, from the setting's TCPPORT
// option; 0 when the system picks one.
uint16_t tcpport();
// The UDP port the resident driver's udp network receives on, 0 for any
// other network.
uint16_t udpport();
// The resident driver's heardat(), 0 without one.
long long lastheard();

}  // namespace lanferry::ipxdrv
