// The layout of the packets by which two builds of ours know each other.
#include "transport/kin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/channel.h"

namespace lanferry {
namespace {

TEST(Kin, RoundTripsItsFieldsAndSkipsUnknownOnes) {
  const unsigned char fields[] = {9, 2, 'z', 'z', 1, 3, 'a', 'b', 'c'};
  Kin kin;
  kin.kind = KINHELLO;
  kin.role = KINRECEIVING;
  kin.capabilities = 0x01020304;
  kin.fields = fields;
  kin.fieldslength = sizeof fields;
  unsigned char area[DATASIZE];
  ASSERT_TRUE(encodekin(area, kin));
  EXPECT_EQ(std::memcmp(area, "LANFERRY\x01\x01R\0\x01\x02\x03\x04\0\x09", 18), 0);
  Kin back;
  ASSERT_TRUE(decodekin(area, DATASIZE, back));
  EXPECT_EQ(back.kind, KINHELLO);
  EXPECT_EQ(back.role, KINRECEIVING);
  EXPECT_EQ(back.capabilities, 0x01020304u);
  size_t n = 0;
  const unsigned char* v = kinfield(back, 1, n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(v, v + n), (std::vector<unsigned char>{'a', 'b', 'c'}));
  EXPECT_EQ(kinfield(back, 7, n), nullptr);
}

// Whatever is not this layout is no packet of ours: the dialogue's own
// messages, another version, an unknown kind, fields longer than the packet.
TEST(Kin, RefusesWhatIsNotItsLayout) {
  Kin kin;
  kin.kind = KINSTOP;
  kin.role = KINSENDING;
  unsigned char good[DATASIZE];
  ASSERT_TRUE(encodekin(good, kin));
  Kin out;
  ASSERT_TRUE(decodekin(good, DATASIZE, out));
  struct Case {
    const char* name;
    size_t at;
    unsigned char value;
    size_t length;
  } cases[] = {
      {"the dialogue's framing", 0, 'i', DATASIZE},
      {"another version", 8, 2, DATASIZE},
      {"an unknown kind", 9, 0xee, DATASIZE},
      {"the kind after the last", 9, KINDONE + 1, DATASIZE},
      {"fields past the end", 17, 0x20, 30},
      {"shorter than the header", 0, 'L', KINHEADERSIZE - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char area[DATASIZE];
    std::memcpy(area, good, DATASIZE);
    area[c.at] = c.value;
    EXPECT_FALSE(decodekin(area, c.length, out));
  }
  kin.fieldslength = DATASIZE;  // does not fit
  EXPECT_FALSE(encodekin(good, kin));
  // Every kind there is, the sending side's "done" included.
  for (uint8_t kind : {KINHELLO, KINSTOP, KINCLAIM, KINDONE}) {
    Kin k;
    k.kind = kind;
    k.role = KINSENDING;
    unsigned char area[DATASIZE];
    ASSERT_TRUE(encodekin(area, k));
    ASSERT_TRUE(decodekin(area, DATASIZE, out));
    EXPECT_EQ(out.kind, kind);
  }
}

// The fields of the offer and the claim: repeated fields one after the
// other, appended while they fit; the claim is a kind of its own.
TEST(Kin, PutsAndFindsRepeatedFieldsAndCarriesTheClaim) {
  unsigned char fields[16];
  size_t used = 0;
  const unsigned char one[] = {1, 1, 1}, two[] = {2, 2}, token[] = {7};
  ASSERT_TRUE(putkinfield(fields, sizeof fields, used, KINENDPOINT, one, sizeof one));
  ASSERT_TRUE(putkinfield(fields, sizeof fields, used, KINTOKEN, token, sizeof token));
  ASSERT_TRUE(putkinfield(fields, sizeof fields, used, KINENDPOINT, two, sizeof two));
  EXPECT_EQ(used, 5u + 3u + 4u);
  EXPECT_FALSE(putkinfield(fields, sizeof fields, used, KINTOKEN, one, 3)) << "does not fit";
  EXPECT_EQ(used, 12u);
  Kin kin;
  kin.kind = KINCLAIM;
  kin.role = KINSENDING;
  kin.capabilities = KINCAPTCP;
  kin.fields = fields;
  kin.fieldslength = used;
  unsigned char area[DATASIZE];
  ASSERT_TRUE(encodekin(area, kin));
  Kin back;
  ASSERT_TRUE(decodekin(area, DATASIZE, back));
  EXPECT_EQ(back.kind, KINCLAIM);
  EXPECT_EQ(back.capabilities, KINCAPTCP);
  size_t n = 0;
  const unsigned char* v = kinfield(back, KINENDPOINT, n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(v, v + n), std::vector<unsigned char>(one, one + 3));
  v = kinnextfield(back, KINENDPOINT, v, n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(v, v + n), std::vector<unsigned char>(two, two + 2));
  EXPECT_EQ(kinnextfield(back, KINENDPOINT, v, n), nullptr);
  EXPECT_EQ(kinnextfield(back, KINENDPOINT, nullptr, n), nullptr);
  v = kinfield(back, KINTOKEN, n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(*v, 7);
}

}  // namespace
}  // namespace lanferry
