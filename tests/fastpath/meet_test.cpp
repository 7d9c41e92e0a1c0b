// How the two sides meet on TCP: the endpoints' and tokens' forms, the
// connection's time, on-link addresses, the sending side's connect and token
// over loopback, and the receiving side's gate, which confirms exactly the
// claimed peer's connection and no other. A last group runs in two network
// namespaces of the test's own (root only): a gateway, IPv6 link-local.
#include "fastpath/meet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "fastpath_util.h"
#include "platform/clock/clock.h"
#include "realnet/realnet_util.h"
#include "support/child.h"

namespace lanferry::fastpath {
namespace {

using testing::armwatchdog;
using testing::readall;
using testing::ring;
using testing::testhooks;
using testing::writeall;
using testsupport::sleepms;

constexpr long long MS = 1'000'000;

endpoint ep(const char* text, uint16_t port = 0) {
  endpoint e;
  e.family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
  EXPECT_EQ(inet_pton(e.family, text, e.addr), 1) << text;
  e.port = port;
  return e;
}

std::string show(const endpoint& e) {
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(e.family ? e.family : AF_INET, e.addr, text, sizeof text);
  return std::string(text) + " port " + std::to_string(e.port);
}

// ---- forms ----

TEST(Endpoint, HasItsLayoutInAPacket) {
  struct Case {
    endpoint e;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {ep("127.0.0.1", 5000), {4, 127, 0, 0, 1, 0x13, 0x88}},
      {ep("10.77.0.2", 1), {4, 10, 77, 0, 2, 0, 1}},
      {ep("fe80::1:2", 65535), {6, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.e));
    unsigned char out[ENDPOINT6SIZE];
    size_t n = putendpoint(c.e, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), c.bytes);
    endpoint back;
    ASSERT_TRUE(getendpoint(c.bytes.data(), c.bytes.size(), back));
    EXPECT_TRUE(sameendpoint(back, c.e));
    EXPECT_EQ(back.scope, 0u);
  }
  unsigned char out[ENDPOINT6SIZE];
  EXPECT_EQ(putendpoint(endpoint{}, out), 0u);
}

TEST(Endpoint, AnythingElseInAPacketIsNone) {
  const std::vector<std::vector<unsigned char>> cases = {
      {},
      {4, 127, 0, 0, 1, 0x13},                             // short
      {4, 127, 0, 0, 1, 0x13, 0x88, 0},                    // long
      {4, 127, 0, 0, 1, 0, 0},                             // port 0
      {5, 127, 0, 0, 1, 0x13, 0x88},                       // family
      {6, 127, 0, 0, 1, 0x13, 0x88},                       // family 6, four bytes
      {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x13, 0x88},  // family 4, sixteen bytes
      {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x13},        // short
  };
  for (const auto& c : cases) {
    endpoint e = ep("1.2.3.4", 9);
    EXPECT_FALSE(getendpoint(c.data(), c.size(), e)) << c.size() << " bytes";
    EXPECT_EQ(e.family, 0);
  }
}

TEST(Endpoint, ComparesFamilyAddressAndPortAndTakesMappedAddressesAsIPv4) {
  EXPECT_TRUE(sameendpoint(ep("10.0.0.1", 7), ep("10.0.0.1", 7)));
  EXPECT_FALSE(sameendpoint(ep("10.0.0.1", 7), ep("10.0.0.1", 8)));
  EXPECT_FALSE(sameendpoint(ep("10.0.0.1", 7), ep("10.0.0.2", 7)));
  EXPECT_FALSE(sameendpoint(ep("::ffff:10.0.0.1", 7), ep("10.0.0.1", 7)));
  EXPECT_FALSE(sameendpoint(endpoint{}, endpoint{}));
  endpoint scoped = ep("fe80::1", 7);
  scoped.scope = 3;
  EXPECT_TRUE(sameendpoint(scoped, ep("fe80::1", 7)));

  for (const endpoint& e : {ep("10.0.0.1", 7), scoped}) {
    sockaddr_storage sa;
    socklen_t len = tosockaddr(e, sa);
    endpoint back;
    ASSERT_TRUE(fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, back));
    EXPECT_TRUE(sameendpoint(back, e));
    EXPECT_EQ(back.scope, e.scope);
  }
  sockaddr_storage sa;
  socklen_t len = tosockaddr(ep("::ffff:10.0.0.1", 7), sa);
  endpoint mapped;
  ASSERT_TRUE(fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, mapped));
  EXPECT_TRUE(sameendpoint(mapped, ep("10.0.0.1", 7)));
}

TEST(Token, IsNewEachTimeAndComparedByEveryBit) {
  token a, b;
  ASSERT_TRUE(maketoken(a));
  ASSERT_TRUE(maketoken(b));
  EXPECT_NE(std::memcmp(a.bytes, b.bytes, TOKENSIZE), 0);
  EXPECT_TRUE(sametoken(a, a.bytes));
  for (size_t i = 0; i < TOKENSIZE * 8; ++i) {
    token c = a;
    c.bytes[i / 8] ^= static_cast<unsigned char>(1 << (i % 8));
    EXPECT_FALSE(sametoken(a, c.bytes)) << "bit " << i;
  }
}

TEST(ConnectTime, IsAFewRoundTripsWithinItsBounds) {
  const std::vector<std::pair<long long, long long>> cases = {
      {0, 300 * MS},       {-5, 300 * MS},      {20'000, 40 * MS},  {10 * MS, 40 * MS},
      {11 * MS, 44 * MS},  {60 * MS, 240 * MS}, {76 * MS, 300 * MS}, {2'000 * MS, 300 * MS},
      {LLONG_MAX, 300 * MS},
  };
  for (auto [roundtrip, wait] : cases) {
    EXPECT_EQ(connecttimeoutns(roundtrip), wait) << roundtrip;
    // The confirmation's wait, once connected, is never shorter than its floor.
    EXPECT_EQ(confirmtimeoutns(roundtrip), std::max(wait, CONFIRMFLOORNS)) << roundtrip;
  }
}

// ---- addresses on loopback ----

TEST(Onlink, LoopbackReachesItsOwnPrefixOnly) {
  struct Case {
    const char* target;
    bool on;
    const char* local;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"127.200.3.4", true, "127.0.0.1"},
      {"::1", true, "::1"},
      {"192.0.2.1", false, ""},  // a documentation address: nothing is sent
      {"2001:db8::1", false, ""},
      {"fe80::1", false, ""},  // loopback has no link-local address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    endpoint target = ep(c.target, 80), local;
    EXPECT_EQ(onlink("lo", target, local), c.on);
    if (c.on) {
      EXPECT_TRUE(sameendpoint(local, ep(c.local)));
      EXPECT_EQ(target.port, 80);
    }
  }
  endpoint target = ep("127.0.0.1", 80), local;
  EXPECT_FALSE(onlink("lanferry-none", target, local));
}

TEST(Onlink, LoopbackOffersItsAddresses) {
  endpoint found[8];
  int n = interfaceaddresses("lo", found, 8);
  ASSERT_GE(n, 1);
  EXPECT_TRUE(sameendpoint(found[0], ep("127.0.0.1")));
  EXPECT_EQ(interfaceaddresses("lo", found, 1), 1);
  EXPECT_EQ(interfaceaddresses("lanferry-none", found, 8), 0);
}

// ---- the sending side on loopback ----

class Meet : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    armwatchdog();
  }
  void TearDown() override { gateclose(); }
};

// A port with nothing listening on it.
uint16_t closedport() {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_storage sa;
  socklen_t len = tosockaddr(ep("127.0.0.1"), sa);
  bind(l, reinterpret_cast<sockaddr*>(&sa), len);
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  close(l);
  endpoint e;
  fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, e);
  return e.port;
}

// A port that answers no connection, as a filtered one: a listener with no
// room in its queue, filled by one connection nobody takes.
class Filtered {
 public:
  Filtered() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage sa;
    socklen_t len = tosockaddr(ep("127.0.0.1"), sa);
    bind(listener, reinterpret_cast<sockaddr*>(&sa), len);
    listen(listener, 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, at);
    filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    len = tosockaddr(at, sa);
    EXPECT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&sa), len), 0);
  }
  ~Filtered() {
    close(filler);
    close(listener);
  }
  endpoint at;

 private:
  int listener, filler;
};

TEST_F(Meet, AConnectorIsBoundToItsAddressOnAPortOfItsOwn) {
  endpoint a = ep("127.0.0.1"), b = ep("127.0.0.1");
  int fa = openconnector(a), fb = openconnector(b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a.port, 0);
  EXPECT_NE(b.port, 0);
  EXPECT_NE(a.port, b.port);
  // No other socket may take its port, whatever it sets.
  int other = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage sa;
  socklen_t len = tosockaddr(a, sa);
  int bound = bind(other, reinterpret_cast<sockaddr*>(&sa), len);
  int error = errno;
  EXPECT_NE(bound, 0);
  EXPECT_EQ(error, EADDRINUSE);
  close(other);
  close(fa);
  close(fb);
  endpoint none;
  EXPECT_EQ(openconnector(none), -1);
  endpoint foreign = ep("192.0.2.1");  // not this host's: cannot be bound
  EXPECT_EQ(openconnector(foreign), -1);
}

TEST_F(Meet, AConnectionEndsAsTheOtherEndAnswers) {
  Filtered filtered;
  struct Case {
    const char* what;
    endpoint target;
    long long timeout;
    outcome expected;
  };
  const std::vector<Case> cases = {
      {"nothing listening", ep("127.0.0.1", closedport()), 300 * MS, outcome::refused},
      {"a filtered port", filtered.at, 60 * MS, outcome::timedout},
      {"no family", endpoint{}, 60 * MS, outcome::broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    endpoint local = ep("127.0.0.1");
    int fd = openconnector(local);
    ASSERT_GE(fd, 0);
    long long start = monotonicns();
    result r = connectwithin(fd, c.target, c.timeout, testhooks());
    long long took = monotonicns() - start;
    EXPECT_EQ(r.what, c.expected);
    if (c.expected == outcome::timedout) {
      EXPECT_GE(took, c.timeout);
    }
    EXPECT_LT(took, 5'000 * MS);
    close(fd);
  }
}

TEST_F(Meet, AConnectionsWaitEndsOnTheWakeUp) {
  Filtered filtered;
  endpoint local = ep("127.0.0.1");
  int fd = openconnector(local);
  std::thread ringer([] {
    sleepms(30);
    ring();
    sleepms(30);
    testing::keepgoing = false;
    ring();
  });
  result r = connectwithin(fd, filtered.at, 10'000 * MS, testhooks());
  ringer.join();
  EXPECT_EQ(r.what, outcome::aborted);
  EXPECT_EQ(testing::wakes, 2);
  close(fd);
}

// A listener of the test's own that takes one connection and answers the
// token with what the case says.
TEST_F(Meet, TheTokensAnswerIsWhatPresentingReturns) {
  struct Case {
    const char* what;
    std::string reply;
    bool closes;
    outcome expected;
  };
  const std::vector<Case> cases = {
      {"confirmed", "\x06", false, outcome::exact},
      {"another byte", "x", false, outcome::malformed},
      {"closed", "", true, outcome::refused},
      {"silent", "", false, outcome::timedout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage sa;
    socklen_t len = tosockaddr(ep("127.0.0.1"), sa);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), len), 0);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
    endpoint at, local = ep("127.0.0.1");
    fromsockaddr(reinterpret_cast<sockaddr*>(&sa), len, at);
    token t;
    ASSERT_TRUE(maketoken(t));
    auto other = std::async(std::launch::async, [&] {
      int fd = accept(l, nullptr, nullptr);
      std::string got = readall(fd, TOKENSIZE);
      writeall(fd, c.reply.data(), c.reply.size());
      if (c.closes) close(fd);
      return std::make_pair(got, fd);
    });
    int fd = openconnector(local);
    ASSERT_EQ(connectwithin(fd, at, 300 * MS, testhooks()).what, outcome::exact);
    result r = presenttoken(fd, t, 100 * MS, testhooks());
    auto [got, theirs] = other.get();
    EXPECT_EQ(r.what, c.expected);
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(t.bytes), TOKENSIZE));
    if (!c.closes) close(theirs);
    close(fd);
    close(l);
  }
}

// ---- the gate on loopback ----

// Turns the gate, waiting on its descriptors, until it confirms a
// connection or ms pass: the connection, or -1.
int turngate(int ms) {
  long long end = monotonicns() + ms * MS;
  for (;;) {
    int fd = gateturn(monotonicns());
    if (fd >= 0 || monotonicns() >= end) return fd;
    int fds[MAXLISTENERS + MAXHELD];
    int n = gatefds(fds, MAXLISTENERS + MAXHELD);
    pollfd p[MAXLISTENERS + MAXHELD];
    for (int i = 0; i < n; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
    poll(p, static_cast<nfds_t>(n), 5);
  }
}

// One sending side, or a station that tries to pass for one: a connector
// bound to from's address, connected to the offer, presenting a token. It
// runs in a thread of its own; ready() says once it has its endpoint (to be
// claimed).
class Peer {
 public:
  Peer(const endpoint& target, const token& t, long long wait = 3'000 * MS, const char* from = "127.0.0.1")
      : local(ep(from)) {
    fd = openconnector(local);
    EXPECT_GE(fd, 0);
    run = std::async(std::launch::async, [this, target, t, wait] {
      result c = connectwithin(fd, target, 300 * MS, testhooks());
      if (c.what != outcome::exact) return c;
      return presenttoken(fd, t, wait, testhooks());
    });
  }
  ~Peer() {
    if (run.valid()) run.wait();
    close(fd);
  }
  result answer() { return run.get(); }
  endpoint local;
  int fd = -1;

 private:
  std::future<result> run;
};

class Gate : public Meet {
 protected:
  void SetUp() override {
    Meet::SetUp();
    ASSERT_TRUE(maketoken(t));
    offer = ep("127.0.0.1");
    ASSERT_TRUE(gateopen(&offer, 1, t));
    ASSERT_NE(offer.port, 0);
  }
  token t;
  endpoint offer;
};

TEST_F(Gate, ConfirmsTheClaimedPeerWhichThenCarriesTheStream) {
  Peer peer(offer, t);
  gateclaim(peer.local);
  int fd = turngate(3000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(peer.answer().what, outcome::exact);
  EXPECT_FALSE(gateisopen());
  int fds[4];
  EXPECT_EQ(gatefds(fds, 4), 0);
  // The stream follows on the same connection, the confirmation read.
  std::thread receiving([fd] {
    header h;
    EXPECT_EQ(recvheader(fd, h, testhooks()).what, outcome::exact);
    FILE* f = tmpfile();
    EXPECT_EQ(recvbody(fd, h, f, testhooks()).what, outcome::exact);
    EXPECT_EQ(sendverdict(fd, true, testhooks()).what, outcome::exact);
    std::fclose(f);
  });
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(sendstream(peer.fd, "f", 0, devnull, testhooks()).what, outcome::exact);
  close(devnull);
  receiving.join();
  close(fd);
  // The listener is closed: nothing more is admitted.
  Peer late(offer, t);
  EXPECT_EQ(late.answer().what, outcome::refused);
}

TEST_F(Gate, HoldsAConnectionThatCameBeforeItsClaim) {
  Peer peer(offer, t);
  EXPECT_EQ(turngate(150), -1);
  int fds[4];
  EXPECT_EQ(gatefds(fds, 4), 2) << "the listener and the connection held";
  gateclaim(peer.local);
  int fd = turngate(3000);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(peer.answer().what, outcome::exact);
  close(fd);
}

TEST_F(Gate, HoldsNoConnectionLongerThanItsTime) {
  Peer peer(offer, t);
  EXPECT_EQ(turngate(100), -1);
  EXPECT_EQ(gateturn(monotonicns() + HOLDNS + MS), -1);
  EXPECT_EQ(peer.answer().what, outcome::refused);
  gateclaim(peer.local);
  EXPECT_EQ(turngate(100), -1);
  EXPECT_TRUE(gateisopen());
}

// A station that overheard the offer (and the claim) connects too: it is
// closed without counting, before or after the claim, and the peer is
// confirmed all the same.
TEST_F(Gate, ClosesEveryOtherConnectionWithoutCounting) {
  token wrong;
  ASSERT_TRUE(maketoken(wrong));
  struct Case {
    const char* what;
    bool withtoken;  // the overheard one, or a wrong one
    bool beforeclaim;
  };
  const std::vector<Case> cases = {
      {"a wrong token, before the claim", false, true},
      {"a wrong token, after the claim", false, false},
      {"the overheard token from another port, before the claim", true, true},
      {"the overheard token from another port, after the claim", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gateopen(&offer, 1, t));
    std::vector<std::unique_ptr<Peer>> others;
    // The peer binds its endpoint (and claims it) before it connects; here
    // it also waits until the others have been dealt with.
    endpoint mine = ep("127.0.0.1");
    int own = openconnector(mine);
    if (!c.beforeclaim) gateclaim(mine);
    for (int i = 0; i < 3; ++i) others.push_back(std::make_unique<Peer>(offer, c.withtoken ? t : wrong));
    EXPECT_EQ(turngate(100), -1);
    if (c.beforeclaim) gateclaim(mine);
    EXPECT_EQ(turngate(100), -1);
    for (auto& o : others) EXPECT_EQ(o->answer().what, outcome::refused);
    ASSERT_EQ(connectwithin(own, offer, 300 * MS, testhooks()).what, outcome::exact);
    auto presenting = std::async(std::launch::async, [&] { return presenttoken(own, t, 3'000 * MS, testhooks()); });
    int fd = turngate(3000);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(presenting.get().what, outcome::exact);
    close(fd);
    close(own);
  }
}

// The token counts on its own: a wrong one is closed as soon as it is read,
// before any claim, and even from the endpoint the claim names.
TEST_F(Gate, RefusesAWrongTokenEvenFromTheClaimedEndpoint) {
  token wrong = t;
  wrong.bytes[TOKENSIZE - 1] ^= 1;
  Peer early(offer, wrong);
  EXPECT_EQ(turngate(100), -1);
  EXPECT_EQ(early.answer().what, outcome::refused) << "closed without a claim";
  Peer claimed(offer, wrong);
  gateclaim(claimed.local);
  EXPECT_EQ(turngate(100), -1);
  EXPECT_EQ(claimed.answer().what, outcome::refused);
  EXPECT_TRUE(gateisopen());
  Peer peer(offer, t);
  gateclaim(peer.local);
  int fd = turngate(3000);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(peer.answer().what, outcome::exact);
  close(fd);
}

TEST_F(Gate, MakesRoomForTheNewestWhenFull) {
  std::vector<std::unique_ptr<Peer>> others;
  for (int i = 0; i < MAXHELD; ++i) others.push_back(std::make_unique<Peer>(offer, t));
  EXPECT_EQ(turngate(150), -1);
  Peer peer(offer, t);
  EXPECT_EQ(turngate(100), -1);
  gateclaim(peer.local);
  int fd = turngate(3000);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(peer.answer().what, outcome::exact);
  for (auto& o : others) EXPECT_EQ(o->answer().what, outcome::refused);
  close(fd);
}

TEST_F(Gate, TakesATokenInPiecesAndDropsAConnectionThatEndsBeforeIt) {
  // One that ends half-way through its token.
  endpoint quitter = ep("127.0.0.1");
  int q = openconnector(quitter);
  ASSERT_EQ(connectwithin(q, offer, 300 * MS, testhooks()).what, outcome::exact);
  writeall(q, t.bytes, TOKENSIZE / 2);
  EXPECT_EQ(turngate(50), -1);
  close(q);
  EXPECT_EQ(turngate(50), -1);
  int fds[4];
  EXPECT_EQ(gatefds(fds, 4), 1) << "only the listener is left";
  // The peer's token in two pieces.
  endpoint mine = ep("127.0.0.1");
  int own = openconnector(mine);
  gateclaim(mine);
  ASSERT_EQ(connectwithin(own, offer, 300 * MS, testhooks()).what, outcome::exact);
  writeall(own, t.bytes, 5);
  EXPECT_EQ(turngate(50), -1);
  writeall(own, t.bytes + 5, TOKENSIZE - 5);
  int fd = turngate(3000);
  ASSERT_GE(fd, 0);
  unsigned char yes = 0;
  EXPECT_EQ(read(own, &yes, 1), 1);
  EXPECT_EQ(yes, CONFIRMED);
  close(fd);
  close(own);
}

TEST_F(Gate, ClosingLetsNothingMoreIn) {
  Peer held(offer, t);
  EXPECT_EQ(turngate(100), -1);
  gateclose();
  EXPECT_EQ(held.answer().what, outcome::refused);
  EXPECT_FALSE(gateisopen());
  EXPECT_EQ(gateturn(monotonicns()), -1);
  Peer late(offer, t);
  gateclaim(late.local);
  EXPECT_EQ(late.answer().what, outcome::refused);
}

TEST_F(Gate, OpensWhatItCanOfWhatItIsOffered) {
  endpoint addrs[] = {ep("192.0.2.1"), ep("127.0.0.1"), ep("::1")};
  ASSERT_TRUE(gateopen(addrs, 3, t));
  EXPECT_EQ(addrs[0].port, 0) << "not this host's address";
  EXPECT_NE(addrs[1].port, 0);
  EXPECT_NE(addrs[2].port, 0);
  int fds[8];
  EXPECT_EQ(gatefds(fds, 8), 2);
  Peer peer(addrs[2], t, 3'000 * MS, "::1");
  gateclaim(peer.local);
  int fd = turngate(3000);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(peer.answer().what, outcome::exact);
  close(fd);
  endpoint none[] = {ep("192.0.2.1")};
  EXPECT_FALSE(gateopen(none, 1, t));
  EXPECT_FALSE(gateisopen());
}

// ---- two namespaces of the test's own: a on 10.77.1.1, b on 10.77.1.2, a
// the gateway of b; IPv6 link-local addresses of their own ----

using ipxdrv::InNetns;
using ipxdrv::Netns;

class TwoHosts : public Meet {
 protected:
  void SetUp() override {
    Meet::SetUp();
    if (!ns.add("a", a) || !ns.add("b", b))
      GTEST_SKIP() << "cannot make network namespaces here (root needed)";
    ASSERT_TRUE(Netns::ip(a, "link add va type veth peer name vb netns " + b));
    ASSERT_TRUE(Netns::ip(a, "addr add 10.77.1.1/24 dev va"));
    ASSERT_TRUE(Netns::ip(b, "addr add 10.77.1.2/24 dev vb"));
    ASSERT_TRUE(Netns::ip(a, "addr add fe80::a/64 dev va nodad"));
    ASSERT_TRUE(Netns::ip(b, "addr add fe80::b/64 dev vb nodad"));
    // Only the addresses above: no address of the kernel's own making.
    ASSERT_TRUE(Netns::ip(a, "link set va addrgenmode none"));
    ASSERT_TRUE(Netns::ip(b, "link set vb addrgenmode none"));
    ASSERT_TRUE(Netns::ip(a, "link set va up"));
    ASSERT_TRUE(Netns::ip(b, "link set vb up"));
    ASSERT_TRUE(Netns::ip(b, "route add default via 10.77.1.1 dev vb"));
  }
  // Runs f with this thread in namespace n.
  template <class F>
  auto in(const std::string& n, F f) {
    InNetns inside(n);
    EXPECT_TRUE(inside.ok());
    return f();
  }
  Netns ns;
  std::string a, b;
};

TEST_F(TwoHosts, OnlyTheLinksOwnAddressesAreOnLink) {
  in(b, [&] {
    endpoint target = ep("10.77.1.1", 9), local;
    EXPECT_TRUE(onlink("vb", target, local));
    EXPECT_TRUE(sameendpoint(local, ep("10.77.1.2")));
    target = ep("10.77.2.1", 9);  // behind the gateway
    EXPECT_FALSE(onlink("vb", target, local));
    target = ep("fe80::a", 9);
    ASSERT_TRUE(onlink("vb", target, local));
    EXPECT_EQ(target.scope, if_nametoindex("vb"));
    EXPECT_TRUE(sameendpoint(local, ep("fe80::b")));
    EXPECT_EQ(local.scope, if_nametoindex("vb"));
    endpoint found[4];
    ASSERT_EQ(interfaceaddresses("vb", found, 4), 2);
    EXPECT_TRUE(sameendpoint(found[0], ep("10.77.1.2")));
    EXPECT_TRUE(sameendpoint(found[1], ep("fe80::b")));
    EXPECT_EQ(found[1].scope, if_nametoindex("vb"));
    // A connector never goes through the gateway, whatever it is asked.
    endpoint from = ep("10.77.1.2");
    int fd = openconnector(from);
    result r = connectwithin(fd, ep("10.77.2.1", 9), 300 * MS, testhooks());
    EXPECT_EQ(r.what, outcome::broken);
    EXPECT_EQ(r.error, ENETUNREACH);
    close(fd);
  });
}

TEST_F(TwoHosts, ThePeerIsConfirmedOverIPv4AndIPv6LinkLocal) {
  token t;
  ASSERT_TRUE(maketoken(t));
  endpoint offers[2];
  ASSERT_EQ(in(a, [&] { return interfaceaddresses("va", offers, 2); }), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(show(offers[i]));
    endpoint offer = offers[i];
    ASSERT_TRUE(in(a, [&] { return gateopen(&offer, 1, t); }));
    // What the offer carries, as the other side reads it.
    unsigned char wire[ENDPOINT6SIZE];
    endpoint target;
    ASSERT_TRUE(getendpoint(wire, putendpoint(offer, wire), target));
    std::promise<endpoint> claim;
    auto peer = std::async(std::launch::async, [&] {
      return in(b, [&] {
        endpoint local;
        EXPECT_TRUE(onlink("vb", target, local));
        int fd = openconnector(local);
        claim.set_value(local);
        result r = connectwithin(fd, target, 300 * MS, testhooks());
        if (r.what == outcome::exact) r = presenttoken(fd, t, 3'000 * MS, testhooks());
        close(fd);
        return r;
      });
    });
    endpoint claimed = claim.get_future().get();
    gateclaim(claimed);
    int fd = in(a, [] { return turngate(3000); });
    EXPECT_GE(fd, 0);
    EXPECT_EQ(peer.get().what, outcome::exact);
    close(fd);
  }
}

}  // namespace
}  // namespace lanferry::fastpath
