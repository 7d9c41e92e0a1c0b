// LANFERRY.COM in DOSBox: what it says before a transfer, and its status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue/messages.h"
#include "dosbox.h"
#include "support/files.h"

namespace lanferry {
namespace {

using testsupport::DosBox;
using testsupport::DosOptions;
using testsupport::doslines;
using testsupport::TempDir;

// DOSBox starts and ends in under a second; a run of a few command lines is
// given this long before it counts as hung.
constexpr int DOSBOXMS = 30000;

struct Words {
  const char* what;
  const char* args;
};

// Without a driver, the driver check comes first, whatever the words.
TEST(DosProgram, NoDriverIsSaidFirst) {
  const std::vector<Words> cases = {
      {"no arguments", ""},
      {"too few for sending", "-s name"},
      {"a good send", "-s LANFERRY.COM 5000"},
      {"a good receive", "-r 5000"},
  };
  TempDir tmp("dosnoipx");
  DosBox dos(tmp.sub("c"));
  for (const Words& w : cases) dos.run(w.args);
  DosOptions o;
  o.ipx = false;
  ASSERT_TRUE(dos.start(o));
  ASSERT_TRUE(dos.wait(DOSBOXMS)) << dos.log();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(dos.out(static_cast<int>(i + 1)), NOIPX);
    EXPECT_EQ(dos.status(static_cast<int>(i + 1)), 1);
  }
}

// Too few words: the two usage lines, status 1.
TEST(DosProgram, UsageTexts) {
  const std::vector<Words> cases = {
      {"no arguments", ""},
      {"-s and a name only", "-s name"},
      {"-S and a name only", "-S name"},
      {"-r alone", "-r"},
      {"another word alone", "x"},
  };
  TempDir tmp("dosusage");
  DosBox dos(tmp.sub("c"));
  for (const Words& w : cases) dos.run(w.args);
  ASSERT_TRUE(dos.start(DosOptions{}));
  ASSERT_TRUE(dos.wait(DOSBOXMS)) << dos.log();
  const std::string usage = doslines(std::string(USAGE1) + USAGE2);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(dos.out(static_cast<int>(i + 1)), usage);
    EXPECT_EQ(dos.status(static_cast<int>(i + 1)), 1);
  }
}

}  // namespace
}  // namespace lanferry

#ifdef LANFERRY_FLOPPY
namespace lanferry {
namespace {

// The floppy image holds the program as built, and it runs from drive A:.
TEST(DosProgram, RunsFromTheFloppyImage) {
  TempDir tmp("dosfloppy");
  testsupport::DosBox dos(tmp.sub("c"));
  dos.line("imgmount a \"" LANFERRY_FLOPPY "\" -t floppy");
  const int run = dos.run("", "A:\\LANFERRY");
  dos.line("copy A:\\README.TXT C:\\README.TXT");
  ASSERT_TRUE(dos.start(testsupport::DosOptions{}));
  ASSERT_TRUE(dos.wait(DOSBOXMS)) << dos.log();
  EXPECT_EQ(dos.out(run), testsupport::doslines(std::string(USAGE1) + USAGE2));
  EXPECT_EQ(dos.status(run), 1);
  const std::string readme = dos.file("README.TXT");
  EXPECT_NE(readme.find("LANFERRY -r 5000\r\n"), std::string::npos) << readme;
}

}  // namespace
}  // namespace lanferry
#endif
