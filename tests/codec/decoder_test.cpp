// The decoder: verdicts, what reaches the output file, and failed writes.
#include <cstring>
#include <random>

#include "codec_util.h"

namespace lanferry {
namespace {

using testutil::bytes;
using testutil::contents;
using testutil::filewith;

struct DecodeCase {
  const char* what;
  std::string text, check;
  int16_t result;
  std::string written;  // for an accepted chunk
};

// The digits !!!!# are 0, 0, 0, 0, 2 in base 85, which makes the number 2.
const std::string two = bytes({0, 0, 0, 2});

// The check string holds the count in decimal, the count in hex, the eor, the sum and the rotating
// checksum. For bytes 0 0 0 2 the sum adds each byte plus 1: 1 + 1 + 1 + 3 = 6. The checksums
// cover whole groups, dropped pad bytes too: 41h 42h 0 0 sums to 87h though only two bytes are
// written.
TEST(Decoder, VerdictsAndWrittenBytes) {
  // In the wrapping case the digits are 82, 23, 54, 12, 1, exactly 2^32 in base 85, so the four
  // bytes come out zero.
  const std::vector<DecodeCase> cases = {
      {"plain group", "!!!!#x", "4{4{2{6{2", 4, two},
      {"two pad bytes dropped", "5sbPOx", "2{2{3{87{310", 2, bytes({0x41, 0x42})},
      {"one of four zero bytes kept", "zx", "1{1{0{4{0", 1, bytes({0})},
      {"zero group", "zx", "4{4{0{4{0", 4, bytes({0, 0, 0, 0})},
      {"empty chunk is accepted", "x", "0{0{0{0{0", 0, ""},
      {"empty text without x", "", "0{0{0{0{0", 0, ""},
      {"z inside a group passed over", "!!z!!#x", "4{4{2{6{2", 4, two},
      {"trailing digits dropped", "!!!!#!!x", "4{4{2{6{2", 4, two},
      {"leading x passed over", "x!!!!#", "4{4{2{6{2", 4, two},
      {"illegal characters passed over", "v!!w!!#yx\x7f\x80", "4{4{2{6{2", 4, two},
      {"group above 2^32 wraps", "s8W-\"x", "4{4{0{4{0", 4, bytes({0, 0, 0, 0})},
      {"count above bytes decoded", "!!!!#x", "100{64{2{6{2", 4, two},
      // What the check string's conversions take besides the encoder's form.
      {"upper-case hex", "5sdq,x", "4{4{4{10E{3DA", 4, "ABCD"},
      {"blanks before numbers", "!!!!#x", " 4{\t4{\n2{  6{ 2", 4, two},
      {"text after the fifth field", "!!!!#x", "4{4{2{6{2}junk 99", 4, two},
      {"signs", "!!!!#x", "+4{+4{+2{+6{+2", 4, two},
      {"hex prefixes", "!!!!#x", "0x4{0X4{0x2{0X6{0x2", 4, two},
      {"octal count", "!!!!#x", "04{4{2{6{2", 4, two},
      {"octal 010 is 8", "!!!!#!!!!#x", "010{8{0{c{22", 8, two + two},
      {"minus zero", "x", "-0{0{0{0{0", 0, ""},
      // Rejections.
      {"counts differ", "!!!!#x", "4{5{2{6{2", DECODE_REJECTED, ""},
      {"decimal 10 is not hex 10", "!!!!#!!!!#x", "10{10{0{c{22", DECODE_REJECTED, ""},
      {"rotating checksum differs", "!!!!#x", "4{4{2{6{3", DECODE_REJECTED, ""},
      {"sum differs", "!!!!#x", "4{4{2{7{2", DECODE_REJECTED, ""},
      {"eor differs", "!!!!#x", "4{4{3{6{2", DECODE_REJECTED, ""},
      {"four fields", "!!!!#x", "4{4{2{6", DECODE_REJECTED, ""},
      {"empty check string", "x", "", DECODE_REJECTED, ""},
      {"blank separator", "!!!!#x", "4 4{2{6{2", DECODE_REJECTED, ""},
      {"negative count", "!!!!#x", "-4{-4{2{6{2", DECODE_REJECTED, ""},
      {"count beyond 32 bits", "!!!!#x", "4294967300{100000004{2{6{2", DECODE_REJECTED, ""},
      {"checksum beyond 32 bits", "!!!!#x", "4{4{2{6{100000002", DECODE_REJECTED, ""},
      {"negative hex checksum", "!!!!#x", "4{4{2{6{-fffffffe", DECODE_REJECTED, ""},
      {"huge count", "!!!!#x", "99999999999999999999999{99999999999999999999999{2{6{2",
       DECODE_REJECTED, ""},
  };
  const std::string before = "earlier chunks";
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* out = filewith(before);
    // filewith rewinds, so without this seek the chunk would overwrite the earlier content instead
    // of following it.
    std::fseek(out, 0, SEEK_END);
    EXPECT_EQ(decodestr(out, c.text.c_str(), c.check.c_str()), c.result);
    EXPECT_EQ(contents(out), before + c.written);
    std::fclose(out);
  }
}

// A real chunk of random bytes, damaged in many ways, never reaches the file.
TEST(Decoder, DamagedChunkLeavesFileAsItWas) {
  // The zero runs start at 0, 100 and so on to 700, so the text mixes z groups with digit groups,
  // and the last four bytes stay random.
  const std::string data = testutil::withzeroruns(testutil::randombytes(720, 11), 100);
  FILE* in = filewith(data);
  char str[1000], chksm[26];
  ASSERT_EQ(encodestr(in, str, chksm, 720), 720);
  std::fclose(in);
  const std::string text = str, check = chksm;

  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t i = 0; i + 1 < text.size(); ++i) {  // every character but the "x"
    std::string t = text;
    // The character after "u", the highest digit, or after "z" is no digit and would be passed
    // over, so these two become another digit instead.
    t[i] = t[i] == 'u' ? '!' : t[i] == 'z' ? '#' : static_cast<char>(t[i] + 1);
    damaged.emplace_back(t, check);
  }
  // Cuts the x and the five digits before it, then puts the x back: the text ends properly but is
  // four bytes short of 720.
  damaged.emplace_back(text.substr(0, text.size() - 6) + "x", check);  // a group lost
  std::vector<std::string> fields;
  for (size_t p = 0, q; p <= check.size(); p = q + 1) {
    q = check.find(CHECK_SEP, p);
    if (q == std::string::npos) q = check.size();
    fields.push_back(check.substr(p, q - p));
  }
  ASSERT_EQ(fields.size(), 5u);
  auto join = [](const std::vector<std::string>& f) {
    std::string s;
    for (size_t i = 0; i < f.size(); ++i) s += (i ? "{" : "") + f[i];
    return s;
  };
  for (size_t k = 2; k < 5; ++k) {  // each checksum changed
    auto f = fields;
    // 0 replaces the checksum, or 1 where it is already 0, so the field is sure to differ.
    f[k] = (f[k] == "0" ? "1" : "0");
    damaged.emplace_back(text, join(f));
  }
  {  // counts that differ
    auto f = fields;
    f[1] = "2cf";
    damaged.emplace_back(text, join(f));
  }
  {  // four fields
    auto f = fields;
    f.pop_back();
    damaged.emplace_back(text, join(f));
  }
  {  // negative count
    auto f = fields;
    // Both fields say -720 (2d0h is 720), so the rejection cannot come from counts that differ.
    f[0] = "-720";
    f[1] = "-2d0";
    damaged.emplace_back(text, join(f));
  }

  const std::string before = testutil::randombytes(1440, 12);
  FILE* out = filewith(before);
  std::fseek(out, 0, SEEK_END);
  // The damaged chunks share one stream, so a single stray write or moved position would also
  // spoil the append below.
  for (const auto& [t, c] : damaged) {
    ASSERT_EQ(decodestr(out, t.c_str(), c.c_str()), DECODE_REJECTED) << t << " " << c;
    ASSERT_EQ(std::ftell(out), 1440);
  }
  EXPECT_EQ(contents(out), before);
  // The chunk sent again continues the file at the right place.
  EXPECT_EQ(decodestr(out, text.c_str(), check.c_str()), 720);
  EXPECT_EQ(contents(out), before + data);
  std::fclose(out);
}

TEST(Decoder, FailedWriteIsReported) {
  const char* const ro = "rb";
  // Opening /dev/full works, but writing to it fails for lack of space. Four bytes fit in a
  // stream's buffer, so the error shows only if they are flushed before decodestr returns.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  FILE* tmp = filewith("x");
  // A read-only stream over the same file, so the write itself fails. dup gives it a descriptor of
  // its own: closing it leaves tmp open for the last check.
  FILE* readonly = fdopen(dup(fileno(tmp)), ro);
  ASSERT_NE(readonly, nullptr);
  for (FILE* out : {full, readonly}) {
    EXPECT_EQ(decodestr(out, "!!!!#x", "4{4{2{6{2"), DECODE_WRITEERROR);
    // A bad chunk is still just rejected, and the empty chunk writes nothing.
    EXPECT_EQ(decodestr(out, "!!!!#x", "4{4{2{6{3"), DECODE_REJECTED);
    EXPECT_EQ(decodestr(out, "x", "0{0{0{0{0"), 0);
  }
  std::fclose(full);
  std::fclose(readonly);
  EXPECT_EQ(contents(tmp), "x");
  std::fclose(tmp);
}

// The limit counts characters of text, not bytes decoded: 5000 y's decode to nothing and are still
// rejected. 999 zero groups give 3996 bytes (f9ch), and the checksums cover all of them even where
// the count says 720. 199 groups of ! and four z give 796 + 16 = 812 bytes.
TEST(Decoder, LongTextsAreSafe) {
  const struct {
    std::string text, check;
    int16_t result;
  } cases[] = {
      // The longest text taken: 999 zero groups.
      {std::string(DECODE_MAXTEXT, 'z'), "3996{f9c{0{f9c{0", 3996},
      // One character more is rejected before anything is written.
      {std::string(DECODE_MAXTEXT + 1, 'z'), "4000{fa0{0{fa0{0", DECODE_REJECTED},
      {std::string(DECODE_MAXTEXT, 'z'), "720{2d0{0{f9c{0", 720},
      // The same limit for texts of five-digit groups.
      {std::string(995, '!') + "zzzz", "812{32c{0{32c{0", 812},
      {std::string(1000, '!'), "800{320{0{320{0", DECODE_REJECTED},
      {std::string(5000, 'y'), "0{0{0{0{0", DECODE_REJECTED},
      {std::string(998, 'u') + "x", "0{0{0{0{0", DECODE_REJECTED},
      {"!!!!#x", std::string(3000, ' ') + "4{4{2{6{2", 4},
  };
  for (const auto& c : cases) {
    FILE* out = filewith("");
    EXPECT_EQ(decodestr(out, c.text.c_str(), c.check.c_str()), c.result) << c.check;
    EXPECT_EQ(static_cast<long>(contents(out).size()), c.result < 0 ? 0 : c.result);
    std::fclose(out);
  }
}

// decodestr takes whole groups at once where it can; character by character
// through decode must give the same bytes and checksums on any text.
TEST(Decoder, DecodestrAgreesWithDecodeStepByStep) {
  // z is listed three times, which makes zero groups more frequent; v, x, y, ~, the blank and 01h
  // are no digits and land inside groups too.
  const std::string alphabet = "!#+5JUeksu\"zzzxyv ~\x01";
  std::mt19937 gen(5);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t len = gen() % 400;
    for (size_t i = 0; i < len; ++i) text += alphabet[gen() % alphabet.size()];
    // Three groups: FFFFFFFFh, ABCD and 2. They are read as such only when the random part ends on
    // a group boundary; otherwise their digits are split differently.
    if (round % 2) text += "s8W-!5sdq,!!!!#";  // whole groups too

    // decodestr in the round before used the same globals, so they are cleared before decoding by
    // hand.
    Ceor2 = Csum2 = Crot2 = 0;
    bcount2 = byte = 0;
    for (char c : text) decode(static_cast<unsigned char>(c), nullptr);
    // Copied now because the decodestr call below overwrites these globals with its own results.
    const uint32_t eor = Ceor2, sum = Csum2, rot = Crot2;
    const int16_t n = byte;

    char check[64];
    std::snprintf(check, sizeof check, "%d{%x{%x{%x{%x", n, n, eor, sum, rot);
    FILE* out = filewith("");
    ASSERT_EQ(decodestr(out, text.c_str(), check), n) << text;
    EXPECT_EQ(Ceor2, eor);
    EXPECT_EQ(Csum2, sum);
    EXPECT_EQ(Crot2, rot);
    std::fclose(out);
  }
}

}  // namespace
}  // namespace lanferry
