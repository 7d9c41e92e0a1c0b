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

TEST(PutName, ControlCharactersAreEscaped) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  putname("a\x1b[2J\tb\x7f\\c\xc3\xaf", out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len), "a\\x1b[2J\\x09b\\x7f\\c\xc3\xaf");
  std::free(buf);
}

}  // namespace
