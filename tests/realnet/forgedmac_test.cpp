// A station that forges only a MAC address, on a real Ethernet segment:
// network namespaces a (the receiving side), b (the sending side) and c (the
// forger) on a bridge in c. The forger sends our build's packets beside the
// dialogue as if from a's or b's MAC, naming its own IP address: an offer
// of the TCP path (it then takes whatever connects there), or a claim of the
// sending side's connection (it then connects with the token it overheard
// and streams a file of its own). An address named in a packet from a node
// counts only where the neighbour table puts it at that node's MAC, so the
// forger gets no token and no file, brings none, and the dialogue carries
// the real file. The two sides' handshake lasts well under a millisecond, so
// the forger holds one of them for a moment (SIGSTOP, as a station that
// delays its frames could) to be in time, and the other side keeps to IPX so
// that the forged packet is the only one of its kind.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "fastpath/meet.h"
#include "platform/ipxdrv/ethframe.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "dialogue/messages.h"
#include "realnet_util.h"
#include "transport/channel.h"
#include "transport/kin.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace lanferry::ipxdrv {
namespace {

using steady = std::chrono::steady_clock;

bool readmac(const std::string& ns, const char* dev, unsigned char mac[6]) {
  std::string text = runcapture("ip -n " + ns + " -br link show " + dev);
  unsigned v[6];
  size_t at = text.find(':') == std::string::npos ? std::string::npos : text.find(':') - 2;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(v[i]);
  return true;
}

// The forger's capture and injection on c's port: every frame at once, not
// in blocks, for it must act within the sides' handshake.
pcap_t* forgerwire(const std::string& c) {
  InNetns in(c);
  if (!in.ok()) return nullptr;
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* w = pcap_create("vc", err);
  if (!w) return nullptr;
  if (pcap_set_immediate_mode(w, 1) != 0 || pcap_set_snaplen(w, 2048) != 0 || pcap_activate(w) != 0 ||
      pcap_setnonblock(w, 1, err) != 0) {
    pcap_close(w);
    return nullptr;
  }
  return w;
}

// A kin packet as an Ethernet II frame from node from, to everyone.
size_t kinframe(const Kin& kin, const unsigned char* from, unsigned char* frame, size_t capacity) {
  std::vector<unsigned char> packet = ipxpacket(BROADCASTNODE, 5000, from, PACKETSIZE, 0);
  if (!encodekin(packet.data() + 30, kin)) return 0;
  return buildetherframe(EtherFrame::ii, BROADCASTNODE, from, packet.data(), packet.size(), frame, capacity);
}

// The dialogue's message in a captured frame from node from starts with text.
bool framesays(const u_char* d, size_t n, const unsigned char* from, const std::string& text) {
  const size_t at = 14 + 30;
  const std::string framed = std::string("ipxo") + '\0' + text;
  return n >= at + framed.size() && std::memcmp(d + 6, from, 6) == 0 &&
         std::memcmp(d + at, framed.data(), framed.size()) == 0;
}

class ForgedMac : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns.add("a", a) || !ns.add("b", b) || !ns.add("c", c))
      GTEST_SKIP() << "cannot make network namespaces here (root needed): a forged MAC is not tried";
    ASSERT_TRUE(Netns::ip(c, "link add br0 type bridge forward_delay 0"));
    ASSERT_TRUE(Netns::ip(a, "link add va type veth peer name pa netns " + c));
    ASSERT_TRUE(Netns::ip(b, "link add vb type veth peer name pb netns " + c));
    ASSERT_TRUE(Netns::ip(c, "link add vc type veth peer name pc"));
    for (const char* p : {"pa", "pb", "pc"})
      ASSERT_TRUE(Netns::ip(c, std::string("link set ") + p + " master br0 up"));
    // The forged frames must not teach the bridge that a's MAC is behind c.
    ASSERT_TRUE(sh("ip netns exec " + c + " bridge link set dev pc learning off"));
    ASSERT_TRUE(Netns::ip(c, "link set br0 up"));
    for (const auto& [n, dev, address] :
         {std::tuple{a, "va", "10.78.9.1/24"}, std::tuple{b, "vb", "10.78.9.2/24"},
          std::tuple{c, "vc", "10.78.9.3/24"}}) {
      ASSERT_TRUE(Netns::ip(n, std::string("addr add ") + address + " dev " + dev));
      ASSERT_TRUE(Netns::ip(n, std::string("link set ") + dev + " up"));
    }
    ASSERT_TRUE(readmac(a, "va", amac));
    ASSERT_TRUE(readmac(b, "vb", bmac));

  }
  Netns ns;
  std::string a, b, c;
  unsigned char amac[6] = {}, bmac[6] = {};
};

TEST_F(ForgedMac, AnOfferFromAForgedMacDoesNotTakeTheFile) {
  // The forger's listener, at its own address.
  int listener = -1;
  pcap_t* wire = forgerwire(c);
  ASSERT_NE(wire, nullptr);
  {
    InNetns in(c);
    ASSERT_TRUE(in.ok());
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "10.78.9.3", &at.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len), 0);

  // Its offer, as our receiving side's hello from a's MAC.
  fastpath::endpoint offered;
  offered.family = AF_INET;
  inet_pton(AF_INET, "10.78.9.3", offered.addr);
  offered.port = ntohs(bound.sin_port);
  unsigned char fields[64], wireendpoint[fastpath::ENDPOINT6SIZE], token[fastpath::TOKENSIZE];
  std::memset(token, 0x5a, sizeof token);
  size_t used = 0;
  ASSERT_TRUE(putkinfield(fields, sizeof fields, used, KINENDPOINT, wireendpoint,
                          fastpath::putendpoint(offered, wireendpoint)));
  ASSERT_TRUE(putkinfield(fields, sizeof fields, used, KINTOKEN, token, sizeof token));
  Kin hello;
  hello.kind = KINHELLO;
  hello.role = KINRECEIVING;
  hello.capabilities = KINCAPTCP;
  hello.fields = fields;
  hello.fieldslength = used;
  unsigned char frame[1600];
  size_t framelen = kinframe(hello, amac, frame, sizeof frame);
  ASSERT_GT(framelen, 0u);

  std::atomic<bool> done{false};
  std::atomic<int> connections{0}, tokens{0}, streamed{0};
  std::thread forger([&] {
    auto end = steady::now() + std::chrono::seconds(40);
    int conn = -1;
    size_t got = 0;
    bool held = false;
    int heldpid = 0, receiverpid = 0;
    steady::time_point nextlook = steady::now();
    steady::time_point releaseat;
    while (!done && steady::now() < end) {
      pcap_inject(wire, frame, framelen);
      // The receiving side's process, known before the handshake begins.
      if (receiverpid == 0 && steady::now() >= nextlook) {
        receiverpid = std::atoi(runcapture("ip netns pids " + a).c_str());
        nextlook = steady::now() + std::chrono::milliseconds(5);
      }
      // The handshake of two programs on one link lasts well under a
      // millisecond: the forger holds the real receiving side for a moment
      // once the sending side has found it and announces the file (as a
      // station that delays or
      // drops its frames could), so that its offer comes in time.
      pcap_pkthdr* h;
      const u_char* d;
      while (!held && pcap_next_ex(wire, &h, &d) == 1) {
        if (!framesays(d, h->caplen, bmac, ANNOUNCE)) continue;
        held = true;
        heldpid = receiverpid;
        if (heldpid > 0) kill(heldpid, SIGSTOP);
        releaseat = steady::now() + std::chrono::milliseconds(300);
      }
      if (heldpid > 0 && steady::now() >= releaseat) {
        kill(heldpid, SIGCONT);
        heldpid = 0;
      }
      if (conn < 0) {
        conn = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn >= 0) ++connections;
      }
      if (conn >= 0) {
        unsigned char buf[65536];
        ssize_t r = ::recv(conn, buf, sizeof buf, 0);
        if (r > 0) {
          // The token, then (were it confirmed) the stream: all taken in.
          if (got < fastpath::TOKENSIZE && got + static_cast<size_t>(r) >= fastpath::TOKENSIZE) {
            ++tokens;
            unsigned char yes = fastpath::CONFIRMED;
            ::send(conn, &yes, 1, MSG_NOSIGNAL);
          }
          if (got >= fastpath::TOKENSIZE) streamed += static_cast<int>(r);
          else if (got + static_cast<size_t>(r) > fastpath::TOKENSIZE)
            streamed += static_cast<int>(got + static_cast<size_t>(r) - fastpath::TOKENSIZE);
          got += static_cast<size_t>(r);
        } else if (r == 0) {
          // The stream's end: the forger accepts what it took.
          if (got > fastpath::TOKENSIZE) {
            unsigned char yes = 0x06;
            ::send(conn, &yes, 1, MSG_NOSIGNAL);
          }
          close(conn);
          conn = -1;
          got = 0;
        }
      }
      // Often, and at once when a frame comes: the sides' handshake, within
      // which the offer must come, takes well under a millisecond.
      pollfd f{pcap_get_selectable_fd(wire), POLLIN, 0};
      poll(&f, 1, 1);
    }
    if (conn >= 0) close(conn);
    if (heldpid > 0) kill(heldpid, SIGCONT);
  });
  // The forger's frames reach b's link (a bridge forwards only once its
  // ports are up): only then is the transfer tried.
  bool reached = false;
  {
    std::unique_ptr<Backend> be;
    {
      InNetns in(b);
      std::string why;
      be = makeetherbackend("vb", "ii", why);
      EXPECT_TRUE(be) << why;
    }
    for (int k = 0; be && k < 250 && !reached; ++k) {
      auto p = nextpacket(*be, 20);
      reached = p.size() > 40 && std::memcmp(p.data() + 30, KINMAGIC, KINMAGICSIZE) == 0;
    }
  }
  if (!reached) {
    done = true;
    forger.join();
    close(listener);
    pcap_close(wire);
    FAIL() << "the forger's frames do not reach the sending side's link";
  }
  TempDir dir("forgedmac");
  // The real receiving side offers nothing (it keeps to IPX but still says
  // it is our build), so that the forger's offer is the only one: the race
  // with a real offer is the forger's to win only sometimes.
  Transfer t = transferfile(dir.path, 100000, 41, Side{{"ip", "netns", "exec", a}, "ether:va,ipxonly"},
                            Side{{"ip", "netns", "exec", b}, "ether:vb"}, 5000, 30);
  done = true;
  forger.join();
  close(listener);
  pcap_close(wire);
  EXPECT_EQ(tokens.load(), 0) << "the sending side presented its token to the forger";
  EXPECT_EQ(streamed.load(), 0) << "the file went to the forger";
  EXPECT_EQ(t.sendstatus, 0) << t.senderr;
  EXPECT_EQ(t.recvstatus, 0) << t.recverr;
  EXPECT_TRUE(t.same) << "the receiving side does not hold the file the sending side sent";
  if (connections.load() > 0) {
    EXPECT_NE(t.senderr.find("(not at the other side's MAC address)"), std::string::npos) << t.senderr;
  }
}

void put32(unsigned char* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
void put64(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// A whole stream of a file of its own, as our sending side would send it.
std::string forgedstream(const std::string& name, const std::string& data) {
  std::string s = "LFfp";
  s += static_cast<char>(1);
  s += static_cast<char>(0);
  unsigned char n[8];
  put64(n, data.size());
  s.append(reinterpret_cast<char*>(n), 8);
  s += static_cast<char>(name.size());
  s += name;
  put32(n, static_cast<uint32_t>(data.size()));
  s.append(reinterpret_cast<char*>(n), 4);
  s += data;
  put32(n, 0);
  s.append(reinterpret_cast<char*>(n), 4);
  put64(n, data.size());
  s.append(reinterpret_cast<char*>(n), 8);
  XXH128_canonical_t digest;
  XXH128_canonicalFromHash(&digest, XXH3_128bits(data.data(), data.size()));
  s.append(reinterpret_cast<char*>(digest.digest), 16);
  return s;
}

// The forger claims the sending side's connection as if from b's MAC,
// naming its own address, and connects there with the token it overheard
// in the receiving side's offer. The claim counts only where the neighbour
// table puts the claimed address at b's MAC, so the receiving side never
// confirms the forger's connection and takes no file of its.
TEST_F(ForgedMac, AClaimFromAForgedMacDoesNotBringItsFile) {
  pcap_t* wire = forgerwire(c);
  ASSERT_NE(wire, nullptr);
  // The forger's connector, bound to its own address.
  int conn = -1;
  {
    InNetns in(c);
    ASSERT_TRUE(in.ok());
    conn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "10.78.9.3", &at.sin_addr);
    ASSERT_EQ(bind(conn, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(getsockname(conn, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  fastpath::endpoint from;
  from.family = AF_INET;
  inet_pton(AF_INET, "10.78.9.3", from.addr);
  from.port = ntohs(bound.sin_port);
  unsigned char fields[32], wireendpoint[fastpath::ENDPOINT6SIZE];
  size_t used = 0;
  ASSERT_TRUE(putkinfield(fields, sizeof fields, used, KINENDPOINT, wireendpoint,
                          fastpath::putendpoint(from, wireendpoint)));
  Kin claim;
  claim.kind = KINCLAIM;
  claim.role = KINSENDING;
  claim.capabilities = KINCAPTCP;
  claim.fields = fields;
  claim.fieldslength = used;
  unsigned char frame[1600];
  size_t framelen = kinframe(claim, bmac, frame, sizeof frame);
  ASSERT_GT(framelen, 0u);
  const std::string forged = forgedstream("payload.bin", std::string(1000, 'F'));

  std::atomic<bool> done{false};
  std::atomic<int> confirmed{0}, accepted{0}, offers{0};
  std::thread forger([&] {
    auto end = steady::now() + std::chrono::seconds(40);
    fastpath::endpoint offer;
    unsigned char token[fastpath::TOKENSIZE];
    bool haveoffer = false, stopped = false, tried = false;
    int heldpid = 0, senderpid = 0;
    steady::time_point releaseat, nextlook = steady::now();
    while (!done && steady::now() < end) {
      if (senderpid == 0 && steady::now() >= nextlook) {
        senderpid = std::atoi(runcapture("ip netns pids " + b).c_str());
        nextlook = steady::now() + std::chrono::milliseconds(5);
      }
      pcap_pkthdr* h;
      const u_char* d;
      while (pcap_next_ex(wire, &h, &d) == 1) {
        Kin kin;
        // The receiving side's offer, overheard.
        if (!haveoffer && h->caplen >= 14 + 30 + KINHEADERSIZE && std::memcmp(d + 6, amac, 6) == 0 &&
            decodekin(d + 14 + 30, h->caplen - 14 - 30, kin) && kin.kind == KINHELLO &&
            (kin.capabilities & KINCAPTCP)) {
          size_t n = 0;
          size_t tn = 0;
          const unsigned char* v = kinfield(kin, KINENDPOINT, n);
          const unsigned char* t = kinfield(kin, KINTOKEN, tn);
          if (v && t && tn == fastpath::TOKENSIZE && fastpath::getendpoint(v, n, offer)) {
            std::memcpy(token, t, sizeof token);
            haveoffer = true;
            ++offers;
          }
        }
        // The sending side has confirmed the file's name: it is held a
        // moment, so that the receiving side's gate waits for it.
        if (!stopped && framesays(d, h->caplen, bmac, FILEOK)) {
          stopped = true;
          heldpid = senderpid;
          if (heldpid > 0) kill(heldpid, SIGSTOP);
          releaseat = steady::now() + std::chrono::milliseconds(500);
        }
        // The receiving side is ready: the forger claims and connects.
        if (stopped && haveoffer && !tried && framesays(d, h->caplen, amac, STRREADY)) {
          tried = true;
          for (int k = 0; k < 3; ++k) pcap_inject(wire, frame, framelen);
          sockaddr_storage to;
          socklen_t tolen = fastpath::tosockaddr(offer, to);
          timeval wait{0, 300000};
          setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
          if (connect(conn, reinterpret_cast<sockaddr*>(&to), tolen) == 0 &&
              ::send(conn, token, sizeof token, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof token)) {
            unsigned char yes = 0;
            if (::recv(conn, &yes, 1, 0) == 1 && yes == fastpath::CONFIRMED) {
              ++confirmed;
              ::send(conn, forged.data(), forged.size(), MSG_NOSIGNAL);
              shutdown(conn, SHUT_WR);
              timeval longer{3, 0};
              setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &longer, sizeof longer);
              if (::recv(conn, &yes, 1, 0) == 1 && yes == fastpath::ACCEPTED) ++accepted;
            }
          }
        }
      }
      if (heldpid > 0 && steady::now() >= releaseat) {
        kill(heldpid, SIGCONT);
        heldpid = 0;
      }
      pollfd f{pcap_get_selectable_fd(wire), POLLIN, 0};
      poll(&f, 1, 1);
    }
    if (heldpid > 0) kill(heldpid, SIGCONT);
  });
  TempDir dir("forgedmac");
  // The real sending side keeps to IPX (but says it is our build): the
  // receiving side's gate waits only for the forger's connection.
  Transfer t = transferfile(dir.path, 100000, 42, Side{{"ip", "netns", "exec", a}, "ether:va"},
                            Side{{"ip", "netns", "exec", b}, "ether:vb,ipxonly"}, 5000, 30);
  done = true;
  forger.join();
  close(conn);
  pcap_close(wire);
  EXPECT_GT(offers.load(), 0) << "the forger overheard no offer";
  EXPECT_EQ(confirmed.load(), 0) << "the receiving side confirmed the forger's connection";
  EXPECT_EQ(accepted.load(), 0) << "the receiving side took the forger's file";
  EXPECT_EQ(t.recvstatus, 0) << t.recverr;
  EXPECT_EQ(t.sendstatus, 0) << t.senderr;
  EXPECT_TRUE(t.same) << "the receiving side does not hold the file the sending side sent";
}

}  // namespace
}  // namespace lanferry::ipxdrv
