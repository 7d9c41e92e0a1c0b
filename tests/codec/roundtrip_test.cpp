// Whole files through the encoder and back through the decoder.
#include "codec_util.h"

namespace lanferry {
namespace {

// Runs large random files, some with zero groups mixed in, through encodeall and decodes each
// chunk in order into a second stream, which must end up equal to the input.
TEST(Codec, RandomFilesComeBackByteForByte) {
  const struct {
    size_t size;
    unsigned seed;
    int zeroevery;
  } cases[] = {{300000, 1, 0}, {300001, 2, 37}, {262143, 3, 9}, {400002, 4, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    const std::string data = testutil::withzeroruns(testutil::randombytes(c.size, c.seed), c.zeroevery);
    FILE* in = testutil::filewith(data);
    FILE* out = testutil::filewith("");
    const auto chunks = testutil::encodeall(in);
    // For 300000 bytes that is 416 full chunks and one of 480 bytes.
    ASSERT_EQ(chunks.size(), c.size / 720 + 1);
    size_t total = 0;
    for (const auto& ch : chunks) {
      ASSERT_LE(ch.text.size(), 901u);
      ASSERT_LE(ch.check.size(), 25u);
      ASSERT_EQ(ch.text.find(' '), std::string::npos);
      const int16_t r = decodestr(out, ch.text.c_str(), ch.check.c_str());
      // Error codes are negative and would turn into huge sizes in the cast below.
      ASSERT_GE(r, 0);
      total += static_cast<size_t>(r);
    }
    EXPECT_EQ(chunks.back().result, ENCODE_EOF);
    EXPECT_EQ(total, c.size);
    EXPECT_EQ(testutil::contents(out), data);
    std::fclose(in);
    std::fclose(out);
  }
}

}  // namespace
}  // namespace lanferry
