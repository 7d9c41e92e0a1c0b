// The simulated segment: nodes of one directory hear each other, and the
// sender's faults are the ones its options ask for, the same under the same
// seed, never reordering and never damaging anything but chunk messages.
#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <memory>
#include <set>

#include "dialogue/messages.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "simseg/simseg.h"
#include "testnet.h"

namespace lanferry::ipxdrv {
namespace {

using testnet::Bytes;
// Its first two bytes, 02 and 5e, are the pair that every node address in
// NodesOfOneDirectoryHearEveryOtherNodeOnce has to start with.
const unsigned char ANY[6] = {0x02, 0x5e, 0, 0, 0, 1};

// A node of the segment in dir, framed as the program frames its messages
// unless told otherwise.
std::unique_ptr<Backend> join(const std::string& dir, const std::string& options = "",
                              const char* magic = MAGIC) {
  std::string why;
  auto b = simseg::join(dir, options, magic, why);
  // EXPECT rather than ASSERT: ASSERT leaves with a bare return, which does not compile in a
  // function that returns a value.
  EXPECT_TRUE(b) << why;
  return b;
}

// A packet whose source socket field carries its sequence number.
Bytes numbered(uint16_t seq, const std::string& message) {
  // The 5000 given here does not last: the next line overwrites the source socket with seq, which
  // seqof reads back on arrival. Nothing filters by socket on this path, since the tests read
  // straight from the backend.
  Bytes p = testnet::wirepacket(5000, message, ANY);
  setsocketfield(reinterpret_cast<uint16_t*>(&p[SRCSOCKETAT]), seq);
  return p;
}
uint16_t seqof(const Bytes& p) {
  return getsocketfield(reinterpret_cast<const uint16_t*>(&p[SRCSOCKETAT]));
}
std::string messageof(const Bytes& p) {
  // The string ends at the first zero byte, so the packet must hold one after the text. Damage
  // that produced a zero would shorten the text and show up in the callers' size checks.
  return reinterpret_cast<const char*>(&p[HEADERSIZE + MAGICSIZE]);
}

// Reads until receive returns 0, so a node with nothing waiting gives an empty vector.
std::vector<Bytes> drain(Backend& b) {
  std::vector<Bytes> got;
  unsigned char buf[MAXPACKET];
  while (size_t n = b.receive(buf, sizeof buf)) got.emplace_back(buf, buf + n);
  return got;
}

// Sends each message from a node with the options and returns what another
// node receives, draining after every send.
std::vector<Bytes> through(const std::string& options, const std::vector<std::string>& messages) {
  // A fresh directory for each call keeps runs apart, and both nodes are destroyed before it
  // because they are declared after it. Only the sender gets the options, so whatever goes
  // missing, doubles or changes is the sender's doing.
  testnet::TempDir dir;
  auto from = join(dir.path, options);
  auto to = join(dir.path);
  std::vector<Bytes> got;
  for (size_t k = 0; k < messages.size(); ++k) {
    // The index serves as the sequence number: a lost message leaves a gap and a duplicate repeats
    // its number.
    Bytes p = numbered(static_cast<uint16_t>(k), messages[k]);
    EXPECT_TRUE(from->transmit(p.data(), p.size()));
    for (Bytes& r : drain(*to)) got.push_back(std::move(r));
  }
  return got;
}

// The test's own notion of a chunk message: a blank and a brace anywhere in the text, in either
// order, as the table for ischunkmessage further down expects too.
bool chunk(const std::string& m) { return m.find(' ') != std::string::npos && m.find('{') != std::string::npos; }

TEST(SimTest, NodesOfOneDirectoryHearEveryOtherNodeOnce) {
  testnet::TempDir dir;
  std::unique_ptr<Backend> nodes[3] = {join(dir.path), join(dir.path), join(dir.path)};
  std::set<Bytes> addresses;
  for (auto& n : nodes) {
    unsigned char a[6];
    n->node(a);
    EXPECT_EQ(a[0], 0x02);
    EXPECT_EQ(a[1], 0x5e);
    addresses.insert(Bytes(a, a + 6));
  }
  EXPECT_EQ(addresses.size(), 3u);
  for (int from = 0; from < 3; ++from) {
    Bytes p = numbered(static_cast<uint16_t>(from), "hello");
    ASSERT_TRUE(nodes[from]->transmit(p.data(), p.size()));
    for (int i = 0; i < 3; ++i) {
      auto got = drain(*nodes[i]);
      // A node does not hear its own packet; the others get it once, byte for byte.
      if (i == from) EXPECT_TRUE(got.empty());
      else {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], p);
      }
    }
  }
}

TEST(SimTest, RandomFaultsFollowTheSeedAndKeepTheirPromises) {
  std::vector<std::string> sent;
  // Every third message is a keyword, 134 of the 400; the other 266 are chunk messages and so open
  // to damage.
  for (int k = 0; k < 400; ++k)
    sent.push_back(k % 3 == 0 ? STROK : "chunk" + std::to_string(k) + "text {0123456789abcdef}");
  const std::string options = "drop=20,dup=20,corrupt=40";
  auto first = through(options + ",seed=7", sent);
  // Whole packets are compared, so the same seed must repeat each loss, each duplicate and each
  // damaged byte. Another seed must differ somewhere, or the seed would have no effect.
  EXPECT_EQ(first, through(options + ",seed=7", sent));
  EXPECT_NE(first, through(options + ",seed=8", sent));

  std::map<uint16_t, int> copies;
  int damaged = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    uint16_t k = seqof(first[i]);
    std::string m = messageof(first[i]);
    ++copies[k];
    if (i > 0) {
      // Equal numbers are allowed because a duplicate follows its original with the same number.
      ASSERT_LE(seqof(first[i - 1]), k) << "reordered";
    }
    if (!chunk(sent[k])) {
      EXPECT_EQ(m, sent[k]) << "a keyword was damaged";
      continue;
    }
    // Damage changes a byte and never the length; the size check also keeps the index into sent[k]
    // in range.
    ASSERT_EQ(m.size(), sent[k].size());
    int diff = 0;
    for (size_t c = 0; c < m.size(); ++c) diff += m[c] != sent[k][c];
    EXPECT_LE(diff, 1);
    damaged += diff;
  }
  int dups = 0;
  for (auto [k, n] : copies) {
    EXPECT_LE(n, 2) << k;
    dups += n - 1;
    // count comes before the subscript because copies[k + 1] would insert a missing number, and
    // the size of copies is what the losses are counted from below.
    EXPECT_FALSE(n == 2 && copies.count(k + 1) && copies[k + 1] == 2) << "duplicates in a row at " << k;
  }
  // Numbers that never arrived are missing from the map. With drop=20, about 80 of 400 are
  // expected, so the bounds of 40 and 130 leave room for chance while still catching a rate that
  // is ignored or far off.
  const int lost = static_cast<int>(sent.size() - copies.size());
  EXPECT_GT(lost, 40);
  EXPECT_LT(lost, 130);
  EXPECT_GT(dups, 20);
  EXPECT_LT(dups, 100);
  EXPECT_GT(damaged, 40);
  EXPECT_LT(damaged, 160);
}

TEST(SimTest, TargetedFaults) {
  const std::string ok = STROK, wait = WAITFORRESP, fileok = FILEOK, announce = ANNOUNCE;
  // Each has a blank and a brace, which makes it a chunk message, while "A", "K" and "L" are not.
  // So in "dropchunk=2" the "K" between c1 and c2 is not counted, and c2 is the second chunk.
  const std::string c1 = "one {aaaa", c2 = "two {bbbb", c3 = "three {cccc", c4 = "four {dddd";
  // "~x": x with one byte damaged.
  const struct {
    // A number after "*" is how many matches in a row are hit, one if absent: "dropmsg" with "*2"
    // loses the first two STROK and lets the third through, and "dropchunk=2*2" loses c2 and c3.
    // "dropmsg" needs the whole text, so STROK with an X added passes, while "dropprefix" needs
    // only the beginning.
    std::string options;
    std::vector<std::string> sent, expected;
  } cases[] = {
      {"dropmsg=" + ok + "*2", {ok, "A", ok, ok}, {"A", ok}},
      {"dropmsg=" + ok, {ok + "X", ok, ok}, {ok + "X", ok}},
      {"dropprefix=" + announce, {announce + "a.txt", announce + "b.txt", "B"}, {announce + "b.txt", "B"}},
      {"dropchunk=2", {c1, "K", c2, c3}, {c1, "K", c3}},
      {"dropchunk=2*2", {c1, c2, c3, c4}, {c1, c4}},
      {"dupmsg=K", {"K", "L", "K"}, {"K", "K", "L", "K"}},
      {"dupchunk=1", {c1, c2}, {c1, c1, c2}},
      {"dupmsg=K,dupmsg=L", {"K", "L"}, {"K", "K", "L"}},
      {"corruptchunk=2", {c1, c2, c3}, {c1, "~" + c2, c3}},
      {"corruptprefix=IPX,corrupt=100", {ok, wait}, {ok, wait}},
      {"corrupt=100", {c1, fileok}, {"~" + c1, fileok}},
      {"drop=100", {"A", c1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Each case runs on new nodes, so no count carries over from the case before.
    auto got = through(c.options, c.sent);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      std::string m = messageof(got[i]);
      const std::string& e = c.expected[i];
      if (e[0] != '~') {
        EXPECT_EQ(m, e);
        continue;
      }
      std::string original = e.substr(1);
      ASSERT_EQ(m.size(), original.size());
      int diff = 0;
      for (size_t k = 0; k < m.size(); ++k) diff += m[k] != original[k];
      // Exactly one byte, where the random test allows none, because these faults are certain to
      // strike.
      EXPECT_EQ(diff, 1) << m;
    }
  }
}

// A message is the text behind the framing the segment was given, and
// nothing else: another framing, a shorter packet or no text are not one.
TEST(SimTest, AMessageIsTheTextBehindTheFramingItWasGiven) {
  Bytes p = numbered(1, "two {bbbb");
  const struct {
    const char* name;
    // A length below p.size() cuts the packet without changing its bytes: HEADERSIZE + 3 ends
    // inside the framing, and MAGICSIZE + 4 leaves "two " of the text.
    size_t length;
    const char* magic;
    bool framed;
    size_t len;
  } cases[] = {
      {"the program's framing", p.size(), MAGIC, true, 9},
      {"another framing", p.size(), "ipxp", false, 0},
      {"a longer framing", p.size(), "ipxo2", false, 0},
      {"a shorter framing", p.size(), "ipx", false, 0},
      {"cut in the framing", HEADERSIZE + 3, MAGIC, false, 0},
      {"the framing and no text", HEADERSIZE + MAGICSIZE, MAGIC, true, 0},
      {"cut in the text", HEADERSIZE + MAGICSIZE + 4, MAGIC, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 99 shows that len is really written: in the case with no text the answer is 0, which a
    // start value of 0 would hide.
    size_t at = 0, len = 99;
    ASSERT_EQ(simseg::framedmessage(p.data(), c.length, c.magic, at, len), c.framed);
    if (!c.framed) continue;
    EXPECT_EQ(at, HEADERSIZE + MAGICSIZE);
    EXPECT_EQ(len, c.len);
  }
  const struct {
    const char* text;
    bool chunk;
  } texts[] = {{"two {bbbb", true}, {"two{bbbb", false}, {"two bbbb", false}, {"{ ", true}, {"", false}};
  for (const auto& t : texts)
    EXPECT_EQ(simseg::ischunkmessage(reinterpret_cast<const unsigned char*>(t.text), std::strlen(t.text)),
              t.chunk)
        << t.text;
}

// The faults aimed at messages hit only packets in the framing the segment
// was given: framed otherwise, a packet goes through as it was sent.
TEST(SimTest, FaultsFollowTheFramingItWasGiven) {
  const char* other = "wxyz";
  // The packet is taken by value, so the entries of ours keep their framing.
  auto reframed = [&](Bytes p) {
    std::memcpy(&p[HEADERSIZE], other, MAGICSIZE);
    return p;
  };
  const Bytes ours[] = {numbered(0, "ping"), numbered(1, "one {aaaa")};
  const Bytes theirs[] = {reframed(ours[0]), reframed(ours[1])};
  testnet::TempDir dir;
  // The "*4" covers as many drops as there are packets, so a "ping" wrongly matched in the
  // program's framing would be lost as well and not be spared by a used-up count.
  auto from = join(dir.path, "dropmsg=ping*4,corrupt=100", other);
  auto to = join(dir.path);
  for (const Bytes* p : {&ours[0], &ours[1], &theirs[0], &theirs[1]})
    ASSERT_TRUE(from->transmit(p->data(), p->size()));
  auto got = drain(*to);
  // Only the "ping" in the segment's framing is lost. The receiver was given the program's framing
  // and still gets the other chunk message: framing steers the faults, not the delivery.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], ours[0]);
  EXPECT_EQ(got[1], ours[1]);
  ASSERT_EQ(got[2].size(), theirs[1].size());
  int diff = 0;
  for (size_t k = 0; k < got[2].size(); ++k) diff += got[2][k] != theirs[1][k];
  EXPECT_EQ(diff, 1) << "the chunk message of the segment's framing is damaged once";
}

TEST(SimTest, DelayHoldsPacketsInOrder) {
  testnet::TempDir dir;
  auto from = join(dir.path, "delay=40");
  auto to = join(dir.path);
  timespec t0;
  // Taken before the first send, so the measured time cannot come out shorter than the delay
  // because of a late start.
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (uint16_t k = 0; k < 5; ++k) {
    Bytes p = numbered(k, "m");
    ASSERT_TRUE(from->transmit(p.data(), p.size()));
  }
  EXPECT_TRUE(drain(*to).empty());
  std::vector<uint16_t> order;
  long firstms = -1;
  // Bounded at 200 rounds of up to 20 ms, about four seconds, so packets that never come fail the
  // test instead of hanging it.
  for (int i = 0; i < 200 && order.size() < 5; ++i) {
    pollfd p = {from->fd(), POLLIN, 0};
    poll(&p, 1, 20);
    // The sender's service is what lets held packets go, so it is called whether poll saw the
    // descriptor ready or timed out.
    from->service();
    for (Bytes& r : drain(*to)) {
      if (firstms < 0) {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        firstms = (t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1'000'000;
      }
      order.push_back(seqof(r));
    }
  }
  EXPECT_EQ(order, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
  EXPECT_GE(firstms, 40);
}

TEST(SimTest, DriversTalkOverTheSegment) {
  testnet::TempDir dir;
  Driver a(join(dir.path)), b(join(dir.path, "dupmsg=ping"));
  uint16_t s = 5000;
  ASSERT_EQ(a.opensocket(&s), CC_OK);
  ASSERT_EQ(b.opensocket(&s), CC_OK);
  // Three blocks for two expected packets: the third must stay in use, which shows that the ping
  // was doubled and not sent more often.
  testnet::Block r1(5000), r2(5000), r3(5000);
  for (auto* r : {&r1, &r2, &r3}) a.listenforpacket(&r->ecb);
  testnet::Outgoing out(5000, "ping");
  b.sendpacket(&out.ecb);
  ASSERT_TRUE(testnet::turnuntil({&a, &b}, [&] { return r2.ecb.inuse == 0; }));
  // Further turns give a third packet the time to arrive before r3 is checked.
  testnet::turnfor({&a});
  EXPECT_EQ(r1.message(), "ping");
  EXPECT_EQ(r2.message(), "ping");  // the duplicate is a second packet
  EXPECT_NE(r3.ecb.inuse, 0);
  // r3 is still listening and is destroyed before the driver, so the socket is closed while the
  // block exists.
  a.closesocket(5000);
}

// The segment's directory gone, a node cannot reach the others: the send is
// refused with the system's reason, which the driver keeps.
TEST(SimTest, ASendWithTheSegmentGoneIsRefusedWithTheReason) {
  std::string path;
  std::unique_ptr<Driver> d;
  {
    testnet::TempDir dir;
    path = dir.path;
    // The driver is declared outside this scope and outlives the TempDir, whose end removes the
    // directory under it.
    d = std::make_unique<Driver>(join(dir.path));
  }
  ASSERT_FALSE(std::filesystem::exists(path));
  uint16_t s = 5000;
  ASSERT_EQ(d->opensocket(&s), CC_OK);
  testnet::Outgoing out(5000, "ping");
  d->sendpacket(&out.ecb);
  // No turn of the driver is needed: the refused send is finished by the time sendpacket returns.
  EXPECT_EQ(out.ecb.inuse, 0);
  EXPECT_EQ(out.ecb.cc, CC_FAILED);
  EXPECT_STREQ(d->sendfailure(), std::strerror(ENOENT));
}

TEST(SimTest, MalformedOptionsSayWhy) {
  testnet::TempDir dir;
  // Percentages are whole numbers from 0 to 100, chunk positions and repeat counts start at 1, and
  // an empty value or an unknown name is refused.
  const char* bad[] = {"drop=abc", "drop=101", "dup=-1", "bogus=1", "dropchunk=x", "dropchunk=0",
                       "dropmsg=",  "dropmsg=A*0", "seed=1.5", "delay=", "corruptchunk=2*x"};
  for (const char* o : bad) {
    SCOPED_TRACE(o);
    std::string why;
    EXPECT_FALSE(simseg::join(dir.path, o, MAGIC, why));
    EXPECT_FALSE(why.empty());
  }
  std::string why;
  // Directories cannot be made under /proc, so this path fails for any user, and the reason must
  // name it.
  EXPECT_FALSE(simseg::join("/proc/no/such/dir", "", MAGIC, why));
  EXPECT_NE(why.find("/proc/no/such/dir"), std::string::npos);
}

}  // namespace
}  // namespace lanferry::ipxdrv
