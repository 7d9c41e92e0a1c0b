// The receiving side's handling of what the network hands it: the split of
// a chunk message, the name derived from the announcement, and which names
// it refuses; and the escaping of names written to standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dialogue/messages.h"
#include "dialogue/sides.h"

using namespace lanferry;

namespace {

TEST(SplitChunk, FieldsAsPercentSPercentSTakesThem) {
  struct Case {
    const char* message;
    int fields;
    const char* text;
    const char* check;
  } cases[] = {
      {"!!!!#x 4{4{2{6{2", 2, "!!!!#x", "4{4{2{6{2"},
      {"  zx\t\t1{1{0{4{0 extra field", 2, "zx", "1{1{0{4{0"},
      {"x 0{0{0{0{0", 2, "x", "0{0{0{0{0"},
      {"onlyone", 1, "onlyone", ""},
      {"onlyone   ", 1, "onlyone", ""},
      {"", 0, "", ""},
      {" \n ", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    char text[1000] = "", check[200] = "";
    int n = splitchunk(c.message, text, sizeof text, check, sizeof check);
    EXPECT_EQ(n, c.fields);
    if (n >= 1) {
      EXPECT_STREQ(text, c.text);
    }
    if (n == 2) {
      EXPECT_STREQ(check, c.check);
    }
  }
}

TEST(SplitChunk, ACheckStringTooLongForItsBufferFailsTheSplit) {
  char text[1000], check[200];
  std::string fits = "x " + std::string(199, '1');
  std::string toolong = "x " + std::string(200, '1');
  EXPECT_EQ(splitchunk(fits.c_str(), text, sizeof text, check, sizeof check), 2);
  EXPECT_EQ(std::string(check), std::string(199, '1'));
  EXPECT_EQ(splitchunk(toolong.c_str(), text, sizeof text, check, sizeof check), 1);
}

TEST(DeriveName, TheLastPartAfterTheAnnouncementPrefix) {
  struct Case {
    const char* announcement;
    const char* name;
  } cases[] = {
      {"FILE report.txt", "report.txt"},
      {"FILE C:\\DOCS\\REPORT.TXT", "REPORT.TXT"},
      {"FILE ../../etc/passwd", "passwd"},
      {"FILE a:b/c\\d", "d"},
      {"XXXXXname", "name"},  // the prefix is dropped unseen
      {"FILE dir/", ""},
      {"FILE", ""},  // shorter than the prefix
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[1000];
    std::snprintf(buf, sizeof buf, "%s", c.announcement);
    derivename(buf, buf);
    EXPECT_STREQ(buf, c.name) << c.announcement;
  }
}

TEST(AcceptableName, RefusesWhatCannotBeAFileHereOrWouldReachATerminalRaw) {
  for (const char* good : {"a", "report.txt", ".hidden", "...", "na\xc3\xafve"}) {
    EXPECT_TRUE(acceptablename(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a\nb", "\x1b[2J", "tab\t", "del\x7f"}) {
    EXPECT_FALSE(acceptablename(bad)) << bad;
  }
}

std::string putnamed(const std::string& name) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  putname(name.c_str(), out);
  std::fclose(out);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// C0 controls, DEL and the C1 bytes 80h-9Fh are escaped, a C1 control in
// UTF-8 too (both its bytes); UTF-8 characters pass whole, and so do other
// bytes that are not UTF-8.
TEST(PutName, ControlCharactersAreEscaped) {
  struct Case {
    const char* what;
    std::string name, shown;
  } cases[] = {
      {"C0 and DEL", "a\x1b[2J\tb\x7f\\c", "a\\x1b[2J\\x09b\\x7f\\c"},
      {"UTF-8 passes", "na\xc3\xafve \xe6\x97\xa5 \xf0\x9f\x98\x80", "na\xc3\xafve \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"UTF-8 with continuation bytes of 80h-9Fh", "\xc3\x9b\xe2\x94\x80\xc4\x80", "\xc3\x9b\xe2\x94\x80\xc4\x80"},
      {"lone C1 bytes", "a\x9b" "2Jb\x80\x9f", "a\\x9b2Jb\\x80\\x9f"},
      {"C1 in UTF-8", "a\xc2\x9b" "2J\xc2\x80\xc2\x9f", "a\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f"},
      {"just past C1 in UTF-8", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
      {"Latin-1 bytes pass", "caf\xe9 \xfc\xa0", "caf\xe9 \xfc\xa0"},
      {"a cut-off character", "\xe2\x9b", "\xe2\\x9b"},
      {"overlong form of a C1 byte", "\xe0\x82\x9b", "\xe0\\x82\\x9b"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(putnamed(c.name), c.shown) << c.what;
}

}  // namespace
