// A file that fails to read part way through, on the sending side: the
// failread library, preloaded into the sender, makes reads of the file fail
// with EIO after a given number of bytes. The sender stops with its message
// and status 1, and the receiver never shows a whole-looking file under the
// name. In the dialogue it has no way to learn that the sender left, keeps
// what it has in its temporary file, and a signal then ends it without
// touching the name; over TCP the connection ends before the file did, and
// it stops on its own with its message and status 1.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "dialogue/messages.h"
#include "harness.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

struct Case {
  const char* what;
  long after;          // bytes read before the first failure
  bool existing;       // the receiver already has a file of the name
  const char* message; // what the sender says
  bool tcp = false;    // the file goes over TCP (else: the dialogue only)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what << (c.tcp ? ", over TCP" : ""); }

class ReadError : public ::testing::TestWithParam<Case> {};

TEST_P(ReadError, SenderStopsAndTheNameIsNeverAWholeFile) {
  const std::string libraries = preloading(FAILREAD_LIBRARY);
  if (libraries.empty()) GTEST_SKIP() << NOPRELOAD;
  const Case c = GetParam();
  const size_t size = 50000;
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  writefile(sdir + "/data.bin", randombytes(size, 61));
  const std::string old = "what the receiver had before";
  if (c.existing) writefile(rdir + "/data.bin", old);
  auto nameisuntouched = [&] {
    if (c.existing) {
      EXPECT_EQ(readfile(rdir + "/data.bin"), old);
    } else {
      EXPECT_FALSE(fs::exists(rdir + "/data.bin"));
    }
  };

  std::string net = loopback(freeport()) + (c.tcp ? "" : ",ipxonly");
  Child r = start({"-r", "5000"}, net.c_str(), rdir);
  Child s = start({lanferry::SENDSWITCH, "data.bin", "5000"}, net.c_str(), sdir,
                  {"LD_PRELOAD=" + libraries,
                   "LANFERRY_FAILREAD_PATH=" + sdir + "/data.bin",
                   "LANFERRY_FAILREAD_AFTER=" + std::to_string(c.after)});
  ASSERT_TRUE(waitfor({&r, &s}, [&] { return s.done(); }, 60)) << "the sender did not stop";
  EXPECT_EQ(s.status(), 1) << s.err();
  EXPECT_EQ(s.out(), named(c.message, "data.bin"));
  // The system's reason, also when the chunk that failed was read a wait or
  // two before it was due.
  EXPECT_EQ(s.err(), "lanferry: data.bin: Input/output error\n");
  if (c.tcp) {
    ASSERT_TRUE(finish({&r}, 20)) << "the receiver did not stop";
    EXPECT_EQ(r.status(), 1);
    EXPECT_EQ(r.out(), named(lf::NOTRECEIVED, "data.bin"));
    EXPECT_NE(r.err().find("before the end of the file"), std::string::npos) << r.err();
  } else {
    EXPECT_FALSE(r.done()) << "the receiver ended on its own: " << r.out();
    nameisuntouched();
    r.signal(SIGTERM);
    ASSERT_TRUE(finish({&r}, 20));
    EXPECT_EQ(r.status(), 1);
    EXPECT_EQ(r.out(), "");
  }
  nameisuntouched();
  EXPECT_EQ(entries(rdir), c.existing ? std::vector<std::string>{"data.bin"}
                                      : std::vector<std::string>{})
      << "the temporary file stayed";
}

// Reads go 720 bytes to a chunk; the first read of all happens when the file
// is opened, so a file that cannot give its first byte cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    Points, ReadError,
    ::testing::Values(Case{"at the first byte", 0, false, lf::OPENERROR},
                      Case{"at a chunk boundary", 10 * lf::CHUNKLEN, true, lf::READERROR},
                      Case{"inside a chunk", 20001, false, lf::READERROR},
                      Case{"in the last chunk", 49990, true, lf::READERROR},
                      Case{"in the first frame", 20001, true, lf::READERROR, true},
                      Case{"a byte before the end", 49999, false, lf::READERROR, true}),
    [](const ::testing::TestParamInfo<Case>& i) {
      std::string n = std::string(i.param.what) + (i.param.tcp ? "_over_TCP" : "");
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

}  // namespace
