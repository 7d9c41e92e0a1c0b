// The encoder: chunk texts and check strings made from files.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "codec_util.h"

namespace lanferry {
namespace {

using testutil::bytes;
using testutil::Chunk;
using testutil::contents;
using testutil::encodeall;
using testutil::filewith;

// Checks encodestr from whole chunks down to single groups. A stream goes in; out come a text of
// base-85 groups closed by "x" and a check string that starts with the byte count in decimal and
// in hex, followed by three running checks. One table of examples drives both the encoder and the
// decoder, so the two must agree on the format. Larger files go through encodeall, which collects
// chunks up to the end of the file or a read error. The tests of wordout and encode skip encodestr
// and therefore set the shared globals themselves.
struct Example {
  std::string data, text, check;
};

// The chunks every implementation must agree on, bit for bit.
const std::vector<Example>& examples() {
  // Short data is padded with zero bytes to a full group, so one zero byte and four both give
  // "zx"; only the count in the check string tells them apart. The fourth field adds each byte
  // plus one, pad bytes included: 0x41 + 0x42 + 4 = 0x87.
  static const std::vector<Example> table = {
      {bytes({0, 0, 0, 0}), "zx", "4{4{0{4{0"},
      {bytes({0, 0, 0, 2}), "!!!!#x", "4{4{2{6{2"},
      {bytes({0x41, 0x42, 0x43, 0x44}), "5sdq,x", "4{4{4{10e{3da"},
      {bytes({0x80, 0, 0, 0}), "J,fQLx", "4{4{80{84{400"},
      {bytes({0xff, 0xff, 0xff, 0xff}), "s8W-!x", "4{4{0{400{ef1"},
      {bytes({0x41, 0x42}), "5sbPOx", "2{2{3{87{310"},
      {bytes({0}), "zx", "1{1{0{4{0"},
      {bytes({0, 0, 0, 0, 0}), "zzx", "5{5{0{8{0"},
      {"", "x", "0{0{0{0{0"},
      {std::string(720, '\0'), std::string(180, 'z') + "x", "720{2d0{0{2d0{0"},
  };
  return table;
}

TEST(Encoder, MakesTheAgreedChunks) {
  for (const Example& e : examples()) {
    SCOPED_TRACE("check string " + e.check);
    FILE* f = filewith(e.data);
    char str[1000], chksm[26];
    const int16_t r = encodestr(f, str, chksm, 720);
    // With 720 bytes the limit is reached before the end of the file is noticed, so the length
    // comes back. Shorter data meets the end first and gives ENCODE_EOF, although str may still
    // hold data.
    EXPECT_EQ(r, e.data.size() == 720 ? 720 : ENCODE_EOF);
    EXPECT_STREQ(str, e.text.c_str());
    EXPECT_STREQ(chksm, e.check.c_str());
    EXPECT_EQ(std::ftell(f), static_cast<long>(e.data.size()));
    std::fclose(f);
  }
}

TEST(Decoder, TakesTheAgreedChunks) {
  for (const Example& e : examples()) {
    SCOPED_TRACE("check string " + e.check);
    FILE* out = filewith("");
    EXPECT_EQ(decodestr(out, e.text.c_str(), e.check.c_str()), static_cast<int16_t>(e.data.size()));
    EXPECT_EQ(contents(out), e.data);
    std::fclose(out);
  }
}

// Both vectors hold one entry per call, and the counts add up to size. A size that is a multiple
// of 720 needs one more, empty chunk to report the end.
struct FileCase {
  size_t size;
  bool zeros;
  std::vector<int16_t> results;  // of the calls, in order
  std::vector<int> counts;       // field 1 of each check string
};

TEST(Encoder, CutsFilesIntoChunksOf720) {
  const std::vector<FileCase> cases = {
      {0, false, {ENCODE_EOF}, {0}},
      {1, false, {ENCODE_EOF}, {1}},
      {720, false, {720, ENCODE_EOF}, {720, 0}},
      {720, true, {720, ENCODE_EOF}, {720, 0}},
      {721, false, {720, ENCODE_EOF}, {720, 1}},
      {725, false, {720, ENCODE_EOF}, {720, 5}},
      {1000, false, {720, ENCODE_EOF}, {720, 280}},
      {2000, false, {720, 720, ENCODE_EOF}, {720, 720, 560}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + (c.zeros ? " zeros" : ""));
    const std::string data = c.zeros ? std::string(c.size, '\0') : testutil::randombytes(c.size, 7);
    FILE* f = filewith(data);
    const std::vector<Chunk> chunks = encodeall(f);
    // Stops the test on a mismatch, since the loop indexes results and counts by chunk number.
    ASSERT_EQ(chunks.size(), c.results.size());
    size_t offset = 0;
    // One stream takes every decoded chunk in turn, so the final comparison also proves that pad
    // bytes are dropped and the order is kept.
    FILE* out = filewith("");
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].result, c.results[i]);
      EXPECT_EQ(std::atoi(chunks[i].check.c_str()), c.counts[i]);
      // Text length: 1 or 5 per group of four, and the final "x".
      const size_t groups = (static_cast<size_t>(c.counts[i]) + 3) / 4;
      // The lower bound is all groups zero, the upper none: 280 bytes make 70 groups, so 71 to 351
      // characters.
      EXPECT_GE(chunks[i].text.size(), groups + 1);
      EXPECT_LE(chunks[i].text.size(), 5 * groups + 1);
      EXPECT_EQ(chunks[i].text.back(), CHUNK_END);
      EXPECT_EQ(decodestr(out, chunks[i].text.c_str(), chunks[i].check.c_str()), c.counts[i]);
      offset += static_cast<size_t>(c.counts[i]);
    }
    EXPECT_EQ(offset, c.size);
    EXPECT_EQ(contents(out), data);
    std::fclose(out);
    std::fclose(f);
  }
}

TEST(Encoder, LastChunksOfOddFiles) {
  {  // 725 bytes: five data bytes and three pad bytes make two groups
    // The groups are 1 2 3 4 and 5 0 0 0. Neither is zero as a whole, so each takes five
    // characters, and with the "x" that makes 11.
    FILE* f = filewith(std::string(720, 'a') + bytes({1, 2, 3, 4, 5}));
    const auto chunks = encodeall(f);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].text.size(), 11u);
    EXPECT_EQ(chunks[1].check.substr(0, 4), "5{5{");
    std::fclose(f);
  }
  {  // 2000 bytes: the last chunk holds 560 bytes and no pad byte
    FILE* f = filewith(testutil::randombytes(2000, 3));
    const auto chunks = encodeall(f);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].check.substr(0, 8), "560{230{");
    std::fclose(f);
  }
  {  // 720 bytes of which no group is zero: 901 characters
    FILE* f = filewith(std::string(720, '\xff'));
    char str[1000], chksm[26];
    EXPECT_EQ(encodestr(f, str, chksm, 720), 720);
    EXPECT_EQ(std::strlen(str), 901u);
    std::fclose(f);
  }
}

TEST(Encoder, WordoutAppendsOneGroup) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {{0, "abz"}, {2, "ab!!!!#"}, {0x41424344, "ab5sdq,"}, {0xffffffff, "abs8W-!"}};
  for (const auto& c : cases) {
    // The text already there must survive: wordout writes at the end of the string, not at its
    // start.
    char str[16] = "ab";
    ublock.word = c.word;
    wordout(str);
    EXPECT_STREQ(str, c.text);
    EXPECT_EQ(ublock.word, 0u);
  }
}

TEST(Encoder, EncodeFillsGroupsMostSignificantFirst) {
  // encode keeps its state in globals between calls, so a direct call needs them set first. A
  // bcount of 3 makes the next byte the most significant of its group.
  Ceor = Csum = Crot = 0;
  bcount = 3;
  char str[32] = "";
  for (int c : {0x41, 0x42, 0x43, 0x44, 0, 0, 0}) encode(static_cast<unsigned char>(c), str);
  EXPECT_STREQ(str, "5sdq,");  // the second group is not complete yet
  encode(2, str);
  EXPECT_STREQ(str, "5sdq,!!!!#");
  EXPECT_EQ(Ceor, 0x04u ^ 0x02u);
  // The first group adds 0x10a for its bytes and 4 for their number; the second adds 2 and again
  // 4.
  EXPECT_EQ(Csum, 0x10eu + 2 + 4);
}

TEST(Encoder, LengthOutOfRangeIsTakenAsTheNearestLimit) {
  FILE* f = filewith(std::string(2000, 'q'));
  char str[1000], chksm[26];
  EXPECT_EQ(encodestr(f, str, chksm, 0), 1);
  EXPECT_EQ(std::ftell(f), 1);
  EXPECT_EQ(encodestr(f, str, chksm, 30000), ENCODE_MAXLENGTH);
  EXPECT_EQ(std::ftell(f), 1 + ENCODE_MAXLENGTH);
  EXPECT_LT(std::strlen(str), 1000u);
  std::fclose(f);
}

TEST(Encoder, DirectoryIsAReadErrorNotAnEmptyFile) {
  FILE* f = std::fopen(LANFERRY_SOURCE_DIR, "rb");
  ASSERT_NE(f, nullptr) << "a directory opens for reading on Linux";
  // Filled beforehand, so that the empty strings below show that encodestr cleared both.
  char str[1000] = "junk", chksm[26] = "junk";
  EXPECT_EQ(encodestr(f, str, chksm, 720), ENCODE_READERROR);
  EXPECT_STREQ(str, "");
  EXPECT_STREQ(chksm, "");
  std::fclose(f);
}

// A stream whose reads fail with EIO once `good` bytes have been read.
struct Failing {
  size_t good, pos;
};
// Returning -1 makes stdio set the error flag; returning 0 would look like a normal end of file.
ssize_t failingread(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<Failing*>(cookie);
  if (s->pos >= s->good) {
    errno = EIO;
    return -1;
  }
  // Hands out no more than the good bytes left, so the failure comes on the following read.
  size_t k = std::min(size, s->good - s->pos);
  std::memset(buf, 'r', k);
  s->pos += k;
  return static_cast<ssize_t>(k);
}

TEST(Encoder, FailedReadIsNotData) {
  const struct {
    size_t good;
    std::vector<int16_t> results;
  } cases[] = {
      {0, {ENCODE_READERROR}},
      {100, {ENCODE_READERROR}},
      {720, {720, ENCODE_READERROR}},
      {1000, {720, ENCODE_READERROR}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("fails after " + std::to_string(c.good));
    // The stream keeps a pointer to state, which must therefore outlive it.
    Failing state{c.good, 0};
    FILE* f = fopencookie(&state, "rb", cookie_io_functions_t{failingread, nullptr, nullptr, nullptr});
    ASSERT_NE(f, nullptr);
    const auto chunks = encodeall(f);
    ASSERT_EQ(chunks.size(), c.results.size());
    for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].result, c.results[i]);
    // Bytes read before the failure are not passed on: with 1000 good bytes the first 720 make a
    // chunk, and the other 280 are dropped.
    EXPECT_EQ(chunks.back().text, "");
    EXPECT_EQ(chunks.back().check, "");
    std::fclose(f);
  }
}

}  // namespace
}  // namespace lanferry
