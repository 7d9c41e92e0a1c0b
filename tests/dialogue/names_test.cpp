// The receiving side's handling of what the network hands it: the split of
// a chunk message, the name derived from the announcement, and which names
// it refuses; and the escaping of names written to standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialogue/messages.h"
#include "dialogue/dosname.h"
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

// The user's locale for the time of a test: LC_ALL set to a locale, then
// put back as it was.
class UserLocale {
 public:
  explicit UserLocale(const char* locale) {
    if (const char* was = std::getenv("LC_ALL")) saved_ = was, had_ = true;
    setenv("LC_ALL", locale, 1);
  }
  ~UserLocale() {
    if (had_)
      setenv("LC_ALL", saved_.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

struct Shown {
  const char* what;
  std::string name, shown;
};

// What every locale escapes: C0 controls, DEL and the C1 bytes 80h-9Fh
// outside a UTF-8 character; a C1 control in UTF-8 (both its bytes); and a
// format character in UTF-8 (all its bytes), which shows nothing itself but
// changes how the text around it shows: a right-to-left override makes
// "evil<RLO>txt.exe" read "evilexe.txt". Bytes that are not UTF-8 but
// Latin-1 pass.
const Shown EVERYWHERE[] = {
    {"C0 and DEL", "a\x1b[2J\tb\x7f\\c", "a\\x1b[2J\\x09b\\x7f\\c"},
    {"lone C1 bytes", "a\x9b" "2Jb\x80\x9f", "a\\x9b2Jb\\x80\\x9f"},
    {"C1 in UTF-8", "a\xc2\x9b" "2J\xc2\x80\xc2\x9f", "a\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f"},
    {"Latin-1 bytes pass", "caf\xe9 \xfc\xa0", "caf\xe9 \xfc\xa0"},
    {"a cut-off character", "\xe2\x9b", "\xe2\\x9b"},
    {"overlong form of a C1 byte", "\xe0\x82\x9b", "\xe0\\x82\\x9b"},
    {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
    {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},
    {"the other embeddings and overrides, and their end",
     "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
     "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
    {"isolates and their end", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
     "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
    {"zero width space, non-joiner, joiner",
     "a\xe2\x80\x8b" "b\xe2\x80\x8c" "c\xe2\x80\x8d",
     "a\\xe2\\x80\\x8b" "b\\xe2\\x80\\x8c" "c\\xe2\\x80\\x8d"},
    {"left-to-right and right-to-left marks, Arabic letter mark",
     "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
     "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
    {"soft hyphen, beside a sign that shows", "re\xc2\xadsume\xc2\xae",
     "re\\xc2\\xadsume\xc2\xae"},
    {"byte order mark, word joiner", "\xef\xbb\xbf" "a\xe2\x81\xa0" "b",
     "\\xef\\xbb\\xbf" "a\\xe2\\x81\\xa0" "b"},
    {"tag characters (four bytes)", "flag\xf3\xa0\x80\x81\xf3\xa0\x81\xa7",
     "flag\\xf3\\xa0\\x80\\x81\\xf3\\xa0\\x81\\xa7"},
};

// In a UTF-8 locale a character other than these passes whole, even where
// its continuation bytes are 80h-9Fh.
const Shown UTF8PASSES[] = {
    {"UTF-8 passes", "na\xc3\xafve \xe6\x97\xa5 \xf0\x9f\x98\x80", "na\xc3\xafve \xe6\x97\xa5 \xf0\x9f\x98\x80"},
    {"UTF-8 with continuation bytes of 80h-9Fh", "\xc3\x9b\xe2\x94\x80\xc4\x80", "\xc3\x9b\xe2\x94\x80\xc4\x80"},
    {"just past C1 in UTF-8", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
    {"punctuation beside the format characters", "a\xe2\x80\x90" "b\xe2\x80\xb0",
     "a\xe2\x80\x90" "b\xe2\x80\xb0"},
};

// In any other locale the terminal may read 80h-9Fh as C1 controls wherever
// they are: inside UTF-8 characters they are escaped one by one, and the
// other bytes pass.
const Shown OTHERCODESET[] = {
    {"UTF-8 without 80h-9Fh passes", "na\xc3\xafve \xe6\xa5\xa5", "na\xc3\xafve \xe6\xa5\xa5"},
    {"continuation bytes of 80h-9Fh", "\xc3\x9b\xe2\x94\x80\xc4\x80",
     "\xc3\\x9b\xe2\\x94\\x80\xc4\\x80"},
    {"emoji", "\xf0\x9f\x98\x80", "\xf0\\x9f\\x98\\x80"},
    {"just past C1 in UTF-8", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
};

TEST(PutName, ControlAndFormatCharactersAreEscapedInEveryLocale) {
  for (const char* locale : {"C.UTF-8", "C", "POSIX"}) {
    SCOPED_TRACE(locale);
    UserLocale user(locale);
    for (const Shown& c : EVERYWHERE) EXPECT_EQ(putnamed(c.name), c.shown) << c.what;
  }
}

TEST(PutName, TheRestOfUtf8PassesWholeOnlyInAUtf8Locale) {
  {
    UserLocale user("C.UTF-8");
    for (const Shown& c : UTF8PASSES) EXPECT_EQ(putnamed(c.name), c.shown) << c.what;
  }
  for (const char* locale : {"C", "POSIX"}) {
    SCOPED_TRACE(locale);
    UserLocale user(locale);
    for (const Shown& c : OTHERCODESET) EXPECT_EQ(putnamed(c.name), c.shown) << c.what;
  }
}

}  // namespace

namespace {

// What a DOS PC stores a name as, and whether the name already is one.
TEST(DosName, CapitalsEightDotThreeAndNoRefusedCharacter) {
  struct Case {
    const char* name;
    const char* dos;
    bool valid;
  } cases[] = {
      {"data.bin", "DATA.BIN", true},
      {"README", "README", true},
      {"A1_$~!.{}'", "A1_$~!.{}'", true},
      {"longfilename.text", "LONGFILE.TEX", false},
      {"longfilename", "LONGFILE", false},
      {"notes.markdown", "NOTES.MAR", false},
      {"archive.tar.gz", "ARCHIVE_.GZ", false},
      {"my file+1.txt", "MY_FILE_.TXT", false},
      {"a=b;c,d.[x]", "A_B_C_D._X_", false},
      {".bashrc", "_.BAS", false},
      {"x.", "X", true},
      {"\xe9t\xe9.txt", "\xe9T\xe9.TXT", true},
      {"tab\there", "TAB_HERE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[DOSNAMESIZE];
    EXPECT_EQ(dosname(c.name, out), c.valid);
    EXPECT_STREQ(out, c.dos);
  }
}

// The part after the last separator is what a DOS PC would name; a name
// that already is a DOS name gets no hint.
TEST(DosName, HintNamesTheLastPartOnly) {
  char out[DOSNAMESIZE];
  EXPECT_TRUE(dosnameof("some/dir.with.dots/longfilename.text", out));
  EXPECT_STREQ(out, "LONGFILE.TEX");
  EXPECT_FALSE(dosnameof("a/very/long/path/to/data.bin", out));
  EXPECT_FALSE(dosnameof("dir/", out));
  // Only for a name that goes out.
  char dir[] = "/tmp/lanferry-dosname-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string there = std::string(dir) + "/report-2024.xlsx";
  FILE* made = std::fopen(there.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  putdosnamehint(there.c_str(), f);
  putdosnamehint((std::string(dir) + "/not-there-at-all.txt").c_str(), f);
  putdosnamehint(dir, f);
  putdosnamehint("data.bin", f);
  std::fclose(f);
  EXPECT_EQ(std::string(text), "lanferry: a DOS PC receiving " + there + " would store it as REPORT-2.XLS\n");
  std::free(text);
  std::remove(there.c_str());
  rmdir(dir);
}

}  // namespace
