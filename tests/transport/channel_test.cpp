// The channel's rules, against the fake driver: what goes into the send
// block, which packets are handed over and in what order, when a wait gives
// up, and that every block examined is armed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fakeipx.h"
#include "shell/lanferry.h"
#include "dialogue/messages.h"
#include "platform/clock/clock.h"
#include "transport/channel.h"
#include "transport/timing.h"

namespace lanferry {
namespace {

using fake::Arrival;
using fake::state;

const unsigned char PEER[6] = {0x7f, 0, 0, 1, 0x9c, 0x40};
const unsigned char STRANGER[6] = {0x7f, 0, 0, 1, 0x9c, 0x41};
const char SENTINEL[] = "what the caller held before";
// The waits of these tests: short, so that the many timeouts cost little.
constexpr long long TESTWAIT_NS = 20'000'000;

std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

Arrival from(const unsigned char* node, int block, std::vector<unsigned char> data) {
  Arrival a{block, {}, std::move(data)};
  std::memcpy(a.node, node, 6);
  return a;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    socket = 5000;
    retry = 0;
    setwaitlength(TESTWAIT_NS);
    postlistens();
    std::memcpy(other, PEER, 6);
  }
  // getpacket into a 2000-byte buffer that holds SENTINEL beforehand. Its
  // result says whether a message came: 0 only for a timeout, which alone
  // counts a retry and leaves the buffer as it was.
  std::string get() {
    char dest[2000];
    std::strcpy(dest, SENTINEL);
    int32_t before = retry;
    int came = getpacket(dest);
    EXPECT_EQ(came, retry == before ? 1 : 0);
    if (came == 0) {
      EXPECT_STREQ(dest, SENTINEL);
    }
    return dest;
  }
  void expectarmed(int i) {
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_TRUE(fake::isposted(&recv[i]));
    EXPECT_NE(recv[i].inuse, 0);
    EXPECT_EQ(getsocketfield(&recv[i].socket), static_cast<uint16_t>(socket));
    EXPECT_EQ(recv[i].esraddress, nullptr);
    EXPECT_EQ(recv[i].fragcount, 2);
    EXPECT_EQ(recv[i].fragaddr1, &rheader[i]);
    EXPECT_EQ(recv[i].fragsize1, 30);
    EXPECT_EQ(recv[i].fragaddr2, rbuffer[i]);
    EXPECT_EQ(recv[i].fragsize2, 1000);
  }
};

TEST_F(ChannelTest, PostlistensArmsBlocksZeroToNineWithoutClearingThem) {
  ASSERT_EQ(state.posted.size(), 10u);
  for (int i = 0; i < RINGSIZE; ++i) {
    EXPECT_EQ(state.posted[i], &recv[i]);
    expectarmed(i);
  }
  // Arming again leaves what an earlier packet put in the block.
  fake::reset();
  std::memset(rbuffer[3], 'z', DATASIZE);
  rheader[3].type = 17;
  postlistens();
  EXPECT_EQ(rbuffer[3][999], 'z');
  EXPECT_EQ(rheader[3].type, 17);
}

// ---- sending ----

struct SendCase {
  int16_t socket;
  unsigned char wire[2];  // the socket field, low byte first
  std::string message;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << "socket " << c.socket << ", " << c.message.size() << " characters"; }

class SendTest : public ChannelTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, FillsTheBlockHeaderAndDataArea) {
  const SendCase& c = GetParam();
  socket = c.socket;
  sendpacket(c.message.c_str());
  ASSERT_EQ(state.sent.size(), 1u);
  const fake::Sent& s = state.sent[0];
  EXPECT_EQ(s.ecb.esraddress, nullptr);
  EXPECT_EQ(s.ecb.fragcount, 2);
  EXPECT_EQ(s.ecb.fragaddr1, &sheader);
  EXPECT_EQ(s.ecb.fragaddr2, sbuffer);
  EXPECT_EQ(std::memcmp(&s.ecb.socket, c.wire, 2), 0);
  EXPECT_EQ(std::vector<unsigned char>(s.ecb.immedaddr, s.ecb.immedaddr + 6),
            std::vector<unsigned char>(6, 0xff));
  // Header as the driver gets it: type 4, destination 0 / FF x 6 / socket.
  ASSERT_EQ(s.frag1.size(), 30u);
  EXPECT_EQ(s.frag1[5], 4);
  EXPECT_EQ(std::vector<unsigned char>(s.frag1.begin() + 6, s.frag1.begin() + 10),
            std::vector<unsigned char>(4, 0));
  EXPECT_EQ(std::vector<unsigned char>(s.frag1.begin() + 10, s.frag1.begin() + 16),
            std::vector<unsigned char>(6, 0xff));
  EXPECT_EQ(s.frag1[16], c.wire[0]);
  EXPECT_EQ(s.frag1[17], c.wire[1]);
  // Data area: always 1000 bytes, "ipxo", NUL, the message, NUL.
  ASSERT_EQ(s.frag2.size(), 1000u);
  std::vector<unsigned char> want = fake::framed(c.message);
  EXPECT_EQ(std::vector<unsigned char>(s.frag2.begin(), s.frag2.begin() + want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SendTest,
    ::testing::Values(SendCase{5000, {0x88, 0x13}, SENDERONLINE}, SendCase{0x1234, {0x34, 0x12}, ""},
                      SendCase{-1, {0xff, 0xff}, std::string(994, 'a')},  // NUL in the last byte
                      SendCase{1, {0x01, 0x00}, EOFMSG}));

TEST_F(ChannelTest, BytesAfterTheMessageAreLeftOverFromEarlierOnes) {
  sendpacket("ABCDEFGHIJ");
  sendpacket("XY");
  ASSERT_EQ(state.sent.size(), 2u);
  std::vector<unsigned char> d = state.sent[1].frag2;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()) + 5), "XY");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()) + 8), "DEFGHIJ");
}

TEST_F(ChannelTest, AMessageTooLongForTheDataAreaIsNotSent) {
  sendpacket("earlier");
  for (size_t n : {995u, 996u, 1500u}) {
    SCOPED_TRACE(n);
    std::string longer(n, 'L');
    sendpacket(longer.c_str());
    EXPECT_EQ(state.sent.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<char*>(sbuffer) + 5, "earlier");
  }
}

TEST_F(ChannelTest, SendWaitsUntilTheDriverReleasesTheSendBlock) {
  state.holdturns = 40;
  sendpacket("first");
  long before = state.relinquishes;
  bool rewritten = false;
  state.onturn = [&] {
    if (send.inuse != 0 && std::strcmp(reinterpret_cast<char*>(sbuffer) + 5, "first") != 0) rewritten = true;
  };
  sendpacket("second");
  EXPECT_FALSE(rewritten);
  EXPECT_GE(state.relinquishes - before, 40);  // the wait gave the driver its turns
  ASSERT_EQ(state.sent.size(), 2u);
  EXPECT_STREQ(reinterpret_cast<char*>(state.sent[1].frag2.data()) + 5, "second");
}

// ---- what getpacket hands over ----

struct FilterCase {
  const char* name;
  const unsigned char* node;
  std::vector<unsigned char> data;
  bool delivered;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTest : public ChannelTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, DeliversOnlyFramedPacketsOfThePeerAndArmsTheBlockAgain) {
  const FilterCase& c = GetParam();
  state.arrivals.push_back(from(c.node, 4, c.data));
  std::string got = get();
  if (c.delivered) {
    EXPECT_EQ(got, STROK);
    EXPECT_EQ(retry, 0);
    EXPECT_EQ(state.relinquishes, 1);
  } else {
    EXPECT_EQ(got, SENTINEL);
    EXPECT_EQ(retry, 1);
  }
  expectarmed(4);
  EXPECT_EQ(state.listens, 11);
  // Arming does not clear the buffer.
  EXPECT_EQ(std::memcmp(rbuffer[4], c.data.data(), c.data.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, FilterTest,
    ::testing::Values(FilterCase{"framed_from_peer", PEER, fake::framed(STROK), true},
                      FilterCase{"magic_without_nul", PEER, bytes(std::string("ipxoIPXSTROK") + '\0'), false},
                      FilterCase{"magic_then_blank", PEER, bytes(std::string("ipxo IPXSTROK") + '\0'), false},
                      FilterCase{"magic_in_capitals", PEER, bytes(std::string("IPXO\0IPXSTROK\0", 14)), false},
                      FilterCase{"short_magic", PEER, bytes(std::string("ipx\0IPXSTROK\0", 13)), false},
                      FilterCase{"framed_from_another_node", STRANGER, fake::framed(STROK), false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ChannelTest, CompaddrComparesTheSourceNodeOnly) {
  for (int k = -1; k < 6; ++k) {
    SCOPED_TRACE(k);
    std::memcpy(rheader[7].source.nodeadd, PEER, 6);
    std::memset(rheader[7].source.netadd, 0x55, 4);  // network and socket do not count
    rheader[7].source.socket = 0x4242;
    if (k >= 0) rheader[7].source.nodeadd[k] ^= 1;
    EXPECT_EQ(compaddr(7), k < 0 ? 1 : 0);
  }
}

struct BoundsCase {
  const char* name;
  std::vector<unsigned char> data;
  size_t length;  // of the text handed over
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class BoundsTest : public ChannelTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(BoundsTest, CopiesAtMost995BytesAndAlwaysEndsTheText) {
  const BoundsCase& c = GetParam();
  state.arrivals.push_back(from(PEER, 0, c.data));
  // Exactly the size callers are promised to need: a longer copy is caught by
  // the address sanitizer, and the fill byte shows any stray write.
  std::vector<char> dest(995, '#');
  EXPECT_EQ(getpacket(dest.data()), 1);
  EXPECT_EQ(std::strlen(dest.data()), c.length);
  EXPECT_EQ(std::memcmp(dest.data(), c.data.data() + 5, c.length), 0);
  for (size_t k = c.length + 1; k < dest.size(); ++k) ASSERT_EQ(dest[k], '#') << k;
}

std::vector<unsigned char> area(size_t textlength, bool nul) {
  std::vector<unsigned char> d = fake::framed(std::string(textlength, 'q'));
  d.pop_back();
  if (nul) d.push_back(0);
  d.resize(1000, 'r');
  return d;
}

INSTANTIATE_TEST_SUITE_P(Areas, BoundsTest,
                         ::testing::Values(BoundsCase{"longest_message", area(994, true), 994},
                                           BoundsCase{"one_shorter", area(993, true), 993},
                                           BoundsCase{"no_nul_in_the_area", area(995, false), 994}),
                         [](const auto& p) { return std::string(p.param.name); });

// A packet shorter than the one before it in the same block leaves that
// one's bytes behind it: the channel reads no further than the packet's
// length field says. The magic and its NUL must lie inside the packet, and
// the text ends inside it.
TEST_F(ChannelTest, AShortPacketAfterALongOneInTheSameBlockReadsNothingStale) {
  auto packet = [](const std::string& bytes) { return std::vector<unsigned char>(bytes.begin(), bytes.end()); };
  auto padded = [](const std::string& text) {
    std::vector<unsigned char> d = fake::framed(text);
    d.resize(DATASIZE, 'r');  // as long as the program's own packets
    return d;
  };
  const std::string magic("ipxo\0", 5);
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
    const char* got;  // what getpacket hands over; null: nothing
  } cases[] = {
      {"header only", {}, nullptr},
      {"part of the magic", packet("ipx"), nullptr},
      {"the magic without its NUL", packet("ipxo"), nullptr},
      {"the magic and its NUL only", packet(magic), ""},
      {"a text without its NUL", packet(magic + "IPX"), "IPX"},
      {"a short message", packet(magic + "IPX" + '\0'), "IPX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    state.arrivals.push_back(from(PEER, 4, padded(STRERROR)));
    state.arrivals.push_back(from(PEER, 4, c.data));
    EXPECT_EQ(get(), STRERROR);
    EXPECT_EQ(get(), c.got ? c.got : SENTINEL);
    expectarmed(4);
  }
  // The same for waitfirstpacket: the expected text must be the packet's.
  struct FirstCase {
    const char* name;
    std::vector<unsigned char> data;
    int found;
  } firsts[] = {
      {"the magic, the rest left over", packet("ipxo"), 0},
      {"the start of the text, the rest left over", packet(magic + "LanFerry"), 0},
      {"the whole text without its NUL", packet(magic + SENDERONLINE), 1},
      {"the whole message", fake::framed(SENDERONLINE), 1},
  };
  for (const FirstCase& c : firsts) {
    SCOPED_TRACE(c.name);
    SetUp();
    state.arrivals.push_back(from(STRANGER, 4, padded(SENDERONLINE)));
    state.arrivals.push_back(from(PEER, 4, c.data));
    ASSERT_EQ(waitfirstpacket(SENDERONLINE), 1);
    EXPECT_EQ(waitfirstpacket(SENDERONLINE), c.found);
    EXPECT_EQ(std::memcmp(other, c.found ? PEER : STRANGER, 6), 0);
  }
}

// ---- waitfirstpacket ----

struct FirstCase {
  const char* name;
  const unsigned char* node;
  std::vector<unsigned char> data;
  int found;
};

void PrintTo(const FirstCase& c, std::ostream* os) { *os << c.name; }

class FirstTest : public ChannelTest, public ::testing::WithParamInterface<FirstCase> {};

TEST_P(FirstTest, MatchesTheExpectedTextExactlyFromAnyNode) {
  const FirstCase& c = GetParam();
  unsigned char before[6] = {1, 1, 1, 1, 1, 1};
  std::memcpy(other, before, 6);
  state.arrivals.push_back(from(c.node, 8, c.data));
  EXPECT_EQ(waitfirstpacket(SENDERONLINE), c.found);
  if (c.found) {
    EXPECT_EQ(std::memcmp(other, c.node, 6), 0);  // the sender became the peer
    EXPECT_EQ(retry, 0);
  } else {
    EXPECT_EQ(std::memcmp(other, before, 6), 0);
    EXPECT_EQ(retry, 1);
  }
  expectarmed(8);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, FirstTest,
    ::testing::Values(FirstCase{"exact", PEER, fake::framed(SENDERONLINE), 1},
                      FirstCase{"exact_from_another_node", STRANGER, fake::framed(SENDERONLINE), 1},
                      FirstCase{"extra_characters", PEER, fake::framed("LanFerry Online!"), 0},
                      FirstCase{"extra_blank", PEER, fake::framed("LanFerry Online "), 0},
                      FirstCase{"prefix_only", PEER, fake::framed("LanFerry Onlin"), 0},
                      FirstCase{"other_case", PEER, fake::framed("lanferry online"), 0},
                      FirstCase{"other_role", PEER, fake::framed(RECVERONLINE), 0},
                      FirstCase{"magic_without_nul", PEER, bytes(std::string("ipxoLanFerry Online") + '\0'), 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ChannelTest, WaitfirstpacketDropsWhatDoesNotMatchAndTakesTheNextThatDoes) {
  state.arrivals.push_back(from(STRANGER, 3, fake::framed("noise")));
  state.arrivals.push_back(from(PEER, 1, fake::framed(RECVERONLINE)));
  EXPECT_EQ(waitfirstpacket(RECVERONLINE), 1);
  EXPECT_EQ(std::memcmp(other, PEER, 6), 0);
  expectarmed(3);
  expectarmed(1);
}

// ---- timeouts and keys ----

enum class Wait { get, first };

class TimeoutTest : public ChannelTest, public ::testing::WithParamInterface<Wait> {
 protected:
  // Runs the wait; true when it found a message.
  bool wait() {
    if (GetParam() == Wait::first) return waitfirstpacket(STROK) == 1;
    return get() != SENTINEL;
  }
};

// A wait lasts its length of wall-clock time from its start, each pass
// giving the driver a turn and testing the keyboard, and tells the driver
// when it ends; the last turn is at or after that end.
TEST_P(TimeoutTest, GivesUpAfterItsLengthOfTimeEachPassGivingTheDriverATurn) {
  retry = 41;
  long long lastturn = 0;
  state.onturn = [&] { lastturn = monotonicns(); };
  long long start = monotonicns();
  EXPECT_FALSE(wait());
  long long took = monotonicns() - start;
  EXPECT_GE(took, TESTWAIT_NS);
  EXPECT_LT(took, TESTWAIT_NS + 2'000'000'000LL);
  EXPECT_GE(lastturn, start + TESTWAIT_NS);
  EXPECT_GT(state.relinquishes, 1);
  EXPECT_EQ(state.kbhits, state.relinquishes - 1);    // the look after the end tests no key
  EXPECT_EQ(state.dispstats, state.relinquishes);     // one per pass, one for the timeout
  EXPECT_EQ(state.waitend, 0);                         // told at the start, cleared at the end
  EXPECT_EQ(state.waituntils, 2);
  EXPECT_EQ(retry, 42);
  EXPECT_EQ(state.outputs, std::vector<std::string>{RETRYTEXT});
  EXPECT_EQ(state.retryatoutput, std::vector<int32_t>{42});
  EXPECT_EQ(state.dispstatsatoutput, state.dispstats);
}

// Messages that end no wait (other nodes' packets, one on every turn) do not
// shorten it.
TEST_P(TimeoutTest, AFloodOfOtherPacketsDoesNotShortenTheWait) {
  state.onturn = [&] {
    if (state.arrivals.empty()) state.arrivals.push_back(from(STRANGER, -1, fake::framed("noise")));
  };
  long long start = monotonicns();
  EXPECT_FALSE(wait());
  EXPECT_GE(monotonicns() - start, TESTWAIT_NS);
  EXPECT_GT(state.relinquishes, 10);
  EXPECT_EQ(retry, 1);
}

// The length set holds for every wait after it.
TEST_P(TimeoutTest, TheLengthSetIsTheLengthOfTheWaitsAfter) {
  for (long long length : {5'000'000LL, 60'000'000LL}) {
    SCOPED_TRACE(length);
    setwaitlength(length);
    long long start = monotonicns();
    long long end = 0;
    state.onturn = [&] { end = state.waitend; };
    EXPECT_FALSE(wait());
    EXPECT_GE(monotonicns() - start, length);
    EXPECT_GE(end - start, length);
    EXPECT_LT(end - start, length + 50'000'000LL);
  }
}

// A send the network refused (an interface gone down) shows once in the
// last-message field, at the end of the wait after it, in place of RETRY;
// while sends keep failing RETRY comes back, and a new run of refusals after
// a send that went out shows again.
TEST_P(TimeoutTest, ARefusedSendShowsOnceInPlaceOfRetry) {
  const uint8_t refused = 0xFF, sent = 0;
  const struct {
    uint8_t cc;
    const char* shown;
  } passes[] = {{sent, RETRYTEXT},    {refused, SENDFAILEDTEXT}, {refused, RETRYTEXT},
                {refused, RETRYTEXT}, {sent, RETRYTEXT},         {refused, SENDFAILEDTEXT}};
  std::vector<std::string> want;
  std::vector<int32_t> retries;
  for (const auto& p : passes) {
    state.sendcc = p.cc;
    sendpacket(SENDERONLINE);
    EXPECT_FALSE(wait());
    want.push_back(p.shown);
    retries.push_back(static_cast<int32_t>(want.size()));
  }
  EXPECT_EQ(state.outputs, want);
  EXPECT_EQ(state.retryatoutput, retries);  // each pass still counts its retry
  // Shown at most once: a second wait after the same send says RETRY.
  state.sendcc = sent;
  sendpacket(SENDERONLINE);
  state.sendcc = refused;
  sendpacket(SENDERONLINE);
  EXPECT_FALSE(wait());
  EXPECT_FALSE(wait());
  EXPECT_EQ(std::vector<std::string>(state.outputs.end() - 2, state.outputs.end()),
            (std::vector<std::string>{SENDFAILEDTEXT, RETRYTEXT}));
}

// An answer that is there when the wait's time is up is taken, not a
// timeout: the first pass, one in the middle, and the look after the end.
TEST_P(TimeoutTest, AMessageInTheLastLookIsStillTaken) {
  enum When { first, middle, afterend };
  for (When when : {first, middle, afterend}) {
    SCOPED_TRACE(when);
    SetUp();
    bool put = false;
    state.onturn = [&] {
      bool now = when == first || (when == middle && state.relinquishes == 3) ||
                 (when == afterend && state.waitend > 0 && monotonicns() >= state.waitend);
      if (now && !put) {
        state.arrivals.push_back(from(PEER, 5, fake::framed(STROK)));
        put = true;
      }
    };
    EXPECT_TRUE(wait());
    EXPECT_EQ(retry, 0);
    EXPECT_TRUE(state.outputs.empty());
    if (when == first) {
      EXPECT_EQ(state.relinquishes, 1);
    }
  }
}

TEST_P(TimeoutTest, EscEndsTheRunAndOtherKeysAreThrownAway) {
  struct {
    std::vector<int> keys;
    long quitpass;  // 0: no quit
  } cases[] = {{{27}, 1}, {{'a'}, 0}, {{'a', 'b', 27}, 3}, {{0, 27}, 2}};
  for (const auto& c : cases) {
    SetUp();
    state.keys.assign(c.keys.begin(), c.keys.end());
    if (c.quitpass) {
      try {
        wait();
        ADD_FAILURE() << "quitter was not called";
      } catch (const fake::Quit& q) {
        EXPECT_EQ(q.box, 1);
      }
      EXPECT_EQ(state.relinquishes, c.quitpass);
    } else {
      EXPECT_FALSE(wait());
      EXPECT_EQ(retry, 1);
    }
    EXPECT_TRUE(state.keys.empty());  // every key was read
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, TimeoutTest, ::testing::Values(Wait::get, Wait::first),
                         [](const auto& p) { return p.param == Wait::get ? "getpacket" : "waitfirstpacket"; });

// ---- order of delivery ----

struct OrderCase {
  const char* name;
  std::vector<Arrival> arrivals;  // in the order they reach the node
  std::vector<std::string> want;  // what successive getpackets hand over
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderTest : public ChannelTest, public ::testing::WithParamInterface<OrderCase> {};

// The fake moves one packet per driver turn. A send is a turn too, so the
// first packet is already in its block when the first getpacket's turn
// brings the second: from then on there are several complete blocks.
TEST_P(OrderTest, HandsMessagesOverInTheOrderTheyArrived) {
  const OrderCase& c = GetParam();
  for (const Arrival& a : c.arrivals) state.arrivals.push_back(a);
  sendpacket(STRRECV);
  std::vector<std::string> got;
  for (size_t k = 0; k < c.want.size(); ++k) got.push_back(get());
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(retry, 0);
  EXPECT_TRUE(state.arrivals.empty());
  for (int i = 0; i < RINGSIZE; ++i) expectarmed(i);
}

OrderCase order(const char* name, std::vector<int> blocks) {
  OrderCase c{name, {}, {}};
  for (size_t k = 0; k < blocks.size(); ++k) {
    c.want.push_back(std::to_string(k).insert(0, 1, 'm'));
    c.arrivals.push_back(from(PEER, blocks[k], fake::framed(c.want.back())));
  }
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, OrderTest,
    ::testing::Values(order("high_block_first", {6, 2}), order("low_block_first", {2, 6}),
                      order("scattered", {9, 0, 5, 3, 7, 1}), order("blocks_reused", {1, 8, 1, 8, 1}),
                      order("descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}),
                      OrderCase{"stranger_between",
                                {from(PEER, 6, fake::framed("m0")), from(STRANGER, 2, fake::framed("s")),
                                 from(PEER, 4, fake::framed("m1")), from(PEER, 0, fake::framed("m2"))},
                                {"m0", "m1", "m2"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ChannelTest, AWaitReturnsAtItsFirstMatchAndLeavesLaterBlocksComplete) {
  state.arrivals.push_back(from(PEER, 6, fake::framed("first")));
  state.arrivals.push_back(from(PEER, 2, fake::framed("second")));
  sendpacket(STRRECV);
  EXPECT_EQ(get(), "first");
  expectarmed(6);
  EXPECT_EQ(recv[2].inuse, 0);  // not examined, not armed: it waits for the next call
  EXPECT_FALSE(fake::isposted(&recv[2]));
  EXPECT_EQ(get(), "second");
  expectarmed(2);
}

// ---- Other stations ----

// What the hook was told, node and text.
std::vector<std::pair<std::vector<unsigned char>, std::string>> heard;
void note(const unsigned char* node, const char* text) { heard.push_back({{node, node + 6}, text}); }

class StationTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    heard.clear();
    onotherstation(note);
  }
  void TearDown() override { onotherstation(nullptr); }
};

// getpacket tells the hook every framed message of a node that is neither
// ours nor the peer's, drops it all the same, and hands over the peer's.
TEST_F(StationTest, GetpacketTellsTheHookOfOtherNodesFramedMessagesOnly) {
  const unsigned char OURS[6] = {};  // what the fake driver gives as our node
  state.arrivals.push_back(from(STRANGER, 3, fake::framed(STROK)));
  state.arrivals.push_back(from(STRANGER, 5, bytes(std::string("ipxoIPXSTROK") + '\0')));  // not framed
  state.arrivals.push_back(from(OURS, 7, fake::framed(EOFMSG)));
  state.arrivals.push_back(from(STRANGER, 1, fake::framed("")));
  state.arrivals.push_back(from(PEER, 2, fake::framed(STRRECV)));
  EXPECT_EQ(get(), STRRECV);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].first, std::vector<unsigned char>(STRANGER, STRANGER + 6));
  EXPECT_EQ(heard[0].second, STROK);
  EXPECT_EQ(heard[1].second, "");
  for (int b : {3, 5, 7, 1, 2}) expectarmed(b);

  // Without a hook they are only dropped.
  onotherstation(nullptr);
  state.arrivals.push_back(from(STRANGER, 3, fake::framed(STROK)));
  EXPECT_EQ(get(), SENTINEL);
  EXPECT_EQ(heard.size(), 2u);
}

// A stranger's data area without a NUL still gives the hook one message's
// worth of text, ended.
TEST_F(StationTest, TheHookGetsAtMostAMessage) {
  state.arrivals.push_back(from(STRANGER, 0, area(995, false)));
  EXPECT_EQ(get(), SENTINEL);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].second, std::string(MAXMESSAGE, 'q'));
}

// Discovery takes the first node that sends the expected message; what
// others say there is no one's business.
TEST_F(StationTest, WaitfirstpacketTellsTheHookNothing) {
  state.arrivals.push_back(from(STRANGER, 3, fake::framed(STROK)));
  state.arrivals.push_back(from(PEER, 1, fake::framed(RECVERONLINE)));
  EXPECT_EQ(waitfirstpacket(RECVERONLINE), 1);
  EXPECT_TRUE(heard.empty());
}

// ---- Packets beside the dialogue ----

std::vector<std::vector<unsigned char>> unframed;
void noteunframed(const unsigned char* area, size_t length) { unframed.push_back({area, area + length}); }

class UnframedTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    unframed.clear();
    onunframed(noteunframed);
  }
  void TearDown() override { onunframed(nullptr); }
};

// getpacket hands the hook the peer's data areas without the framing, with
// their length; a third node's, and framed ones, never; discovery's wait
// (before there is a peer) neither.
TEST_F(UnframedTest, OnlyThePeersUnframedPacketsReachTheHook) {
  const std::vector<unsigned char> kin = bytes("LANFERRY\x01");
  state.arrivals.push_back(from(STRANGER, 3, kin));
  state.arrivals.push_back(from(PEER, 4, kin));
  state.arrivals.push_back(from(PEER, 5, fake::framed("LANFERRY")));
  state.arrivals.push_back(from(PEER, 6, fake::framed(STRRECV)));
  EXPECT_EQ(get(), "LANFERRY");
  EXPECT_EQ(get(), STRRECV);
  ASSERT_EQ(unframed.size(), 1u);
  EXPECT_EQ(unframed[0], kin);
  for (int b : {3, 4, 5, 6}) expectarmed(b);

  unframed.clear();
  state.arrivals.push_back(from(PEER, 2, kin));
  state.arrivals.push_back(from(PEER, 1, fake::framed(SENDERONLINE)));
  EXPECT_EQ(waitfirstpacket(SENDERONLINE), 1);
  EXPECT_TRUE(unframed.empty());
}

// sendunframed broadcasts the whole data area as it is, and refuses one that
// begins with the framing (it would be a message of the dialogue).
TEST_F(UnframedTest, SendunframedBroadcastsTheAreaAsItIs) {
  unsigned char area[DATASIZE] = {'L', 'A', 'N'};
  area[DATASIZE - 1] = 0x5a;
  sendunframed(area);
  ASSERT_EQ(state.sent.size(), 1u);
  EXPECT_EQ(state.sent[0].frag2, std::vector<unsigned char>(area, area + DATASIZE));
  EXPECT_EQ(std::vector<unsigned char>(state.sent[0].ecb.immedaddr, state.sent[0].ecb.immedaddr + 6),
            std::vector<unsigned char>(6, 0xff));
  const std::vector<unsigned char> framed = fake::framed("x");
  std::memcpy(area, framed.data(), 4);
  sendunframed(area);
  EXPECT_EQ(state.sent.size(), 1u);
}

// ---- Something else a wait waits for ----

// The pass hook: asked on every pass of getpacket's wait; true ends the wait
// at once with nothing, no timeout counted; discovery's wait never asks it.
int passes = 0;
int endafter = 0;  // the pass that ends the wait (0: none)
bool pass() { return ++passes == endafter; }

class PassTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    passes = endafter = 0;
    onwaitpass(pass);
  }
  void TearDown() override { onwaitpass(nullptr); }
};

TEST_F(PassTest, EndsTheWaitWithoutATimeoutWhenItSaysSo) {
  endafter = 3;
  char dest[2000];
  std::strcpy(dest, SENTINEL);
  EXPECT_EQ(getpacket(dest), 0);
  EXPECT_STREQ(dest, SENTINEL);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(retry, 0) << "no timeout counted";
  EXPECT_TRUE(std::find(state.outputs.begin(), state.outputs.end(), RETRYTEXT) == state.outputs.end());
}

TEST_F(PassTest, AMessageStillComesFirstAndAWaitThatItLetsGoOnTimesOut) {
  endafter = -1;  // never
  state.arrivals.push_back(from(PEER, 4, fake::framed(STRRECV)));
  EXPECT_EQ(get(), STRRECV);
  EXPECT_EQ(get(), SENTINEL);  // a timeout, counted
  EXPECT_EQ(retry, 1);
  EXPECT_GT(passes, 0);
  int before = passes;
  state.arrivals.push_back(from(PEER, 1, fake::framed(SENDERONLINE)));
  EXPECT_EQ(waitfirstpacket(SENDERONLINE), 1);
  EXPECT_EQ(passes, before) << "discovery asks nothing";
}

}  // namespace
}  // namespace lanferry
