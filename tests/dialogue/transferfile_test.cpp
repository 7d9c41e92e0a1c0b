// The receiving side's transfer file: a temporary file beside the target,
// committed under the target's name, or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dialogue/transferfile.h"
#include "shell/lanferry.h"

namespace fs = std::filesystem;
using namespace lanferry;

namespace {
// Set by a test: the next fchmod fails with this error.
int fchmoderror = 0;
}  // namespace

// Takes the place of the C library's fchmod in this program, so that a test
// can make it fail.
extern "C" int fchmod(int fd, mode_t mode) {
  if (fchmoderror != 0) {
    errno = fchmoderror;
    fchmoderror = 0;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

namespace {

class TransferFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lanferry-tf-XXXXXX";
    dir = mkdtemp(tmpl);
    old = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    closetransferfile();
    fs::current_path(old);
    fs::remove_all(dir);
  }
  static std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const std::string& name, const std::string& data) {
    std::ofstream(name, std::ios::binary) << data;
  }
  size_t entries() const { return std::distance(fs::directory_iterator(dir), {}); }
  std::string dir;
  fs::path old;
};

TEST_F(TransferFile, CommitPutsTheBytesUnderTheName) {
  put("report.txt", "old contents");
  ASSERT_TRUE(createtransferfile("report.txt"));
  fputs("new", fp);
  // Until the commit the old file is untouched.
  EXPECT_EQ(slurp("report.txt"), "old contents");
  ASSERT_TRUE(committransferfile());
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(slurp("report.txt"), "new");
  EXPECT_EQ(entries(), 1u);
  struct stat st;
  ASSERT_EQ(stat("report.txt", &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A file written over in place keeps its permissions; the file put in its
// place keeps them too (a private file stays private, a script runnable),
// but never a set-id bit for bytes that came from the network.
TEST_F(TransferFile, AReplacedFileKeepsItsMode) {
  struct Case {
    mode_t before, after;
  } cases[] = {{0600, 0600}, {0755, 0755}, {0640, 0640}, {04755, 0755}, {02750, 0750}};
  for (const Case& c : cases) {
    mode_t mode = c.after;
    SCOPED_TRACE(mode);
    put("report.txt", "old contents");
    ASSERT_EQ(chmod("report.txt", c.before), 0);
    ASSERT_TRUE(createtransferfile("report.txt"));
    fputs("new", fp);
    ASSERT_TRUE(committransferfile());
    struct stat st;
    ASSERT_EQ(stat("report.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(slurp("report.txt"), "new");
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(TransferFile, AbandonLeavesTheOldFileAndNoTemporary) {
  put("report.txt", "old contents");
  ASSERT_TRUE(createtransferfile("report.txt"));
  fputs("partial", fp);
  closetransferfile();
  EXPECT_EQ(slurp("report.txt"), "old contents");
  EXPECT_EQ(entries(), 1u);
  closetransferfile();  // harmless when nothing is open
}

TEST_F(TransferFile, ANameThatCannotBeMadeFails) {
  EXPECT_FALSE(createtransferfile("no-such-dir/x"));
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(entries(), 0u);
}

// What fopen "wb" would refuse is refused when the file is made, not at the
// end of the transfer, and leaves everything as it was.
TEST_F(TransferFile, ADirectoryUnderTheNameIsRefusedAtOnce) {
  fs::create_directory("report.txt");
  EXPECT_FALSE(createtransferfile("report.txt"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(fs::is_directory("report.txt"));
}

// A temporary file that cannot be given the finished file's permissions is
// not used: the error is the one fchmod gave, and nothing is left behind.
TEST_F(TransferFile, AFailedChangeOfPermissionsIsAnError) {
  put("report.txt", "old contents");
  fchmoderror = EPERM;
  EXPECT_FALSE(createtransferfile("report.txt"));
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(fchmoderror, 0) << "fchmod was not called";
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(slurp("report.txt"), "old contents");
  EXPECT_EQ(entries(), 1u);
}

// The temporary name must not be longer than the longest name the target
// may have.
TEST_F(TransferFile, TheLongestNameStillGetsItsTemporaryFile) {
  std::string name(255, 'n');
  ASSERT_TRUE(createtransferfile(name.c_str()));
  EXPECT_EQ(std::string(transferfilename()), name);
  fputs("data", fp);
  ASSERT_TRUE(committransferfile());
  EXPECT_EQ(slurp(name), "data");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
