// The receiving side's transfer file: a temporary file beside the target,
// committed under the target's name, or removed; each test both ways, with
// an unnamed temporary file and with one under a name of its own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "files/transferfile.h"
#include "shell/lanferry.h"
#include "support/child.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace lanferry;
using namespace lanferry::testsupport;

namespace {
// Set by a test: the next fchmod fails with this error.
int fchmoderror = 0;
// Set by a test: the system makes no unnamed files.
bool nounnamedfiles = false;
// Set by a test: runs once, right before the next open that does not follow
// a symbolic link (the one that opens a file to be written in place).
void (*beforenofollow)() = nullptr;
}  // namespace

// Take the place of the C library's fchmod and open in this program, so that
// a test can make them fail.
extern "C" int fchmod(int fd, mode_t mode) {
  if (fchmoderror != 0) {
    errno = fchmoderror;
    fchmoderror = 0;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if ((flags & O_NOFOLLOW) && beforenofollow) {
    void (*hook)() = beforenofollow;
    beforenofollow = nullptr;
    hook();
  }
  if (nounnamedfiles && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

// The two ways the temporary file is made: without a name, where the system
// can, or under a temporary name of its own.
enum class Way { unnamed, named };

// True when this system makes unnamed files in dir.
bool makesunnamedfiles(const std::string& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class TransferFile : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    nounnamedfiles = GetParam() == Way::named;
    if (GetParam() == Way::unnamed && !makesunnamedfiles(dir.path))
      GTEST_SKIP() << "no unnamed files (O_TMPFILE) here";
  }
  void TearDown() override {
    closetransferfile();
    nounnamedfiles = false;
  }
  size_t count() const { return entries(dir.path).size(); }
  // What the directory holds while the file is written: the temporary file
  // has a name only when it was made under one.
  size_t whilewritten(size_t entries) const { return entries + (GetParam() == Way::named ? 1 : 0); }
  CurrentTempDir dir{"tf"};
};

constexpr uid_t NOBODY = 65534;

// Runs body in a child process of an ordinary user: nobody when this process
// is root (the test directory is opened to it), this user otherwise. What
// body returns is the status; it says on standard error what went wrong.
int asordinaryuser(const std::string& dir, const std::function<int()>& body, std::string* why) {
  if (geteuid() == 0 && chmod(dir.c_str(), 0777) != 0) return -2;
  Child c;
  if (!c.fork([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                               setresuid(NOBODY, NOBODY, NOBODY) != 0))
          return 100;
        return body();
      }))
    return -1;
  int status = c.wait(30000);
  *why = c.err();
  return status;
}

// In an ordinary user's child: false, and why on standard error.
bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "%s (%s)\n", what, std::strerror(errno));
  return ok;
}

TEST_P(TransferFile, CommitPutsTheBytesUnderTheName) {
  writefile("report.txt", "old contents");
  ASSERT_TRUE(createtransferfile("report.txt"));
  fputs("new", fp);
  // Until the commit the old file is untouched.
  EXPECT_EQ(readfile("report.txt"), "old contents");
  EXPECT_EQ(count(), whilewritten(1));
  ASSERT_TRUE(committransferfile());
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(readfile("report.txt"), "new");
  EXPECT_EQ(count(), 1u);
  struct stat st;
  ASSERT_EQ(stat("report.txt", &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A file written over in place keeps its permissions; the file put in its
// place keeps them too (a private file stays private, a script runnable),
// but never a set-id bit for bytes that came from the network.
TEST_P(TransferFile, AReplacedFileKeepsItsMode) {
  struct Case {
    mode_t before, after;
  } cases[] = {{0600, 0600}, {0755, 0755}, {0640, 0640}, {04755, 0755}, {02750, 0750}};
  for (const Case& c : cases) {
    mode_t mode = c.after;
    SCOPED_TRACE(mode);
    writefile("report.txt", "old contents");
    ASSERT_EQ(chmod("report.txt", c.before), 0);
    ASSERT_TRUE(createtransferfile("report.txt"));
    fputs("new", fp);
    ASSERT_TRUE(committransferfile());
    struct stat st;
    ASSERT_EQ(stat("report.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(readfile("report.txt"), "new");
    EXPECT_EQ(count(), 1u);
  }
}

// Run as root, the file put in place of another keeps its owner and group
// too, whoever they are.
TEST_P(TransferFile, AReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
  struct Case {
    uid_t uid;
    gid_t gid;
  } cases[] = {{1234, 5678}, {65534, 0}, {0, 4321}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid));
    writefile("report.txt", "old contents");
    ASSERT_EQ(chown("report.txt", c.uid, c.gid), 0);
    ASSERT_EQ(chmod("report.txt", 0640), 0);
    ASSERT_TRUE(createtransferfile("report.txt"));
    fputs("new", fp);
    ASSERT_TRUE(committransferfile());
    struct stat st;
    ASSERT_EQ(stat("report.txt", &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readfile("report.txt"), "new");
  }
  // A new file is the process's own.
  ASSERT_TRUE(createtransferfile("fresh.txt"));
  ASSERT_TRUE(committransferfile());
  struct stat st;
  ASSERT_EQ(stat("fresh.txt", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// An ordinary user may replace a file of another owner that it may write, in
// a directory it may write: the file put in its place is the user's own,
// since no other owner can be given (not an error).
TEST_P(TransferFile, AnOrdinaryUserReplacesAnotherOwnersFileAsItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  writefile("report.txt", "old contents");
  ASSERT_EQ(chown("report.txt", 4321, 4321), 0);
  ASSERT_EQ(chmod("report.txt", 0666), 0);
  std::string why;
  int status = asordinaryuser(dir.path, [] {
    if (!check(createtransferfile("report.txt"), "create")) return 1;
    fputs("new", fp);
    return check(committransferfile(), "commit") ? 0 : 2;
  }, &why);
  ASSERT_EQ(status, 0) << why;
  struct stat st;
  ASSERT_EQ(stat("report.txt", &st), 0);
  EXPECT_EQ(st.st_uid, NOBODY);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(readfile("report.txt"), "new");
  EXPECT_EQ(count(), 1u);
}

// A directory the user may not write in holds a file the user may write: the
// file is written in place, emptied when it is made (as opening it for
// writing does), and an abandoned transfer leaves what it had written. A
// name that does not exist there, or a file the user may not write, is
// refused as before.
TEST_P(TransferFile, AnExistingFileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
  fs::create_directory("ro");
  writefile("ro/report.txt", "old contents");
  writefile("ro/locked.txt", "locked");
  ASSERT_EQ(chmod("ro/report.txt", 0666), 0);
  ASSERT_EQ(chmod("ro/locked.txt", 0444), 0);
  ASSERT_EQ(chmod("ro", 0555), 0);
  std::string why;
  int status = asordinaryuser(dir.path, [] {
    if (!check(chdir("ro") == 0, "chdir")) return 1;
    if (!check(createtransferfile("report.txt"), "create")) return 2;
    if (!check(readfile("report.txt").empty(), "emptied when made")) return 3;
    fputs("partial", fp);
    closetransferfile();
    if (!check(readfile("report.txt") == "partial", "abandoned: what was written")) return 4;
    if (!check(createtransferfile("report.txt"), "create again")) return 5;
    fputs("new", fp);
    if (!check(committransferfile(), "commit")) return 6;
    if (!check(!createtransferfile("new.txt") && errno == EACCES, "a new name is refused")) return 7;
    if (!check(!createtransferfile("locked.txt") && errno == EACCES, "a file not to be written")) return 8;
    return 0;
  }, &why);
  chmod("ro", 0755);  // so that the directory can go at the end
  ASSERT_EQ(status, 0) << why;
  EXPECT_EQ(readfile("ro/report.txt"), "new");
  EXPECT_EQ(readfile("ro/locked.txt"), "locked");
  EXPECT_EQ(entries("ro"), (std::vector<std::string>{"locked.txt", "report.txt"}));
  struct stat st;
  ASSERT_EQ(stat("ro/report.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_uid, geteuid());  // the same file, not a new one
}

// Where a file is written in place, whoever may plant a name in the
// directory must not be able to send the write elsewhere: a symbolic link
// under the name (to a file elsewhere or beside it), a hard link to a file
// elsewhere, something other than a regular file, or another file put under
// the name between the look at it
// and the open, is refused with its reason, and nothing is emptied or
// written anywhere.
TEST_P(TransferFile, InPlaceOnlyTheRegularFileThatWasExamined) {
  fs::create_directory("elsewhere");
  writefile("elsewhere/target.txt", "elsewhere");
  ASSERT_EQ(chmod("elsewhere/target.txt", 0666), 0);
  fs::create_directory("ro");
  writefile("ro/report.txt", "report");
  writefile("ro/other.txt", "other");
  ASSERT_EQ(chmod("ro/report.txt", 0666), 0);
  ASSERT_EQ(chmod("ro/other.txt", 0666), 0);
  fs::create_symlink("../elsewhere/target.txt", "ro/away.txt");
  fs::create_symlink("report.txt", "ro/beside.txt");
  writefile("elsewhere/victim.txt", "victim");
  ASSERT_EQ(chmod("elsewhere/victim.txt", 0666), 0);
  fs::create_hard_link("elsewhere/victim.txt", "ro/hard.txt");
  ASSERT_EQ(mkfifo("ro/pipe", 0666), 0);
  ASSERT_EQ(chmod("ro/pipe", 0666), 0);
  // A reader, so that the FIFO opens for writing without waiting.
  int reader = open("ro/pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The ordinary user owns the directory, so that it may open it for the
  // moment of the swap; it takes no new file otherwise.
  if (geteuid() == 0) {
    ASSERT_EQ(chown("ro", NOBODY, NOBODY), 0);
  }
  ASSERT_EQ(chmod("ro", 0555), 0);
  std::string why;
  int status = asordinaryuser(dir.path, [] {
    if (!check(chdir("ro") == 0, "chdir")) return 1;
    struct Case {
      const char* name;
      inplacerefusal refusal;
      void (*between)();
    } cases[] = {
        {"away.txt", inplacerefusal::link, nullptr},
        {"beside.txt", inplacerefusal::link, nullptr},
        {"pipe", inplacerefusal::notregular, nullptr},
        {"hard.txt", inplacerefusal::hardlinks, nullptr},
        {"report.txt", inplacerefusal::swapped, [] {
           chmod(".", 0755);
           rename("other.txt", "report.txt");
           chmod(".", 0555);
         }},
    };
    int code = 10;
    for (const Case& c : cases) {
      beforenofollow = c.between;
      inplacerefusal refused = inplacerefusal::none;
      bool made = createtransferfile(c.name, &refused);
      beforenofollow = nullptr;
      if (made) {
        std::fprintf(stderr, "%s: written in place\n", c.name);
        return code;
      }
      if (refused != c.refusal || fp != nullptr) {
        std::fprintf(stderr, "%s: refused for %d, not %d\n", c.name, static_cast<int>(refused),
                     static_cast<int>(c.refusal));
        return code + 1;
      }
      code += 2;
    }
    // A regular file under the name, the one examined, is written as ever.
    inplacerefusal refused = inplacerefusal::link;
    if (!check(createtransferfile("report.txt", &refused), "the file itself")) return 2;
    if (!check(refused == inplacerefusal::none, "no refusal")) return 3;
    fputs("new", fp);
    return check(committransferfile(), "commit") ? 0 : 4;
  }, &why);
  chmod("ro", 0755);
  close(reader);
  ASSERT_EQ(status, 0) << why;
  EXPECT_EQ(readfile("elsewhere/target.txt"), "elsewhere");
  EXPECT_EQ(readfile("elsewhere/victim.txt"), "victim");
  EXPECT_EQ(entries("elsewhere"), (std::vector<std::string>{"target.txt", "victim.txt"}));
  EXPECT_TRUE(fs::is_symlink("ro/away.txt"));
  EXPECT_TRUE(fs::is_symlink("ro/beside.txt"));
  EXPECT_TRUE(fs::is_fifo("ro/pipe"));
  EXPECT_EQ(readfile("ro/report.txt"), "new");  // the file swapped in, now the one examined
  EXPECT_EQ(entries("ro"),
            (std::vector<std::string>{"away.txt", "beside.txt", "hard.txt", "pipe", "report.txt"}));
}

TEST_P(TransferFile, AbandonLeavesTheOldFileAndNoTemporary) {
  writefile("report.txt", "old contents");
  ASSERT_TRUE(createtransferfile("report.txt"));
  fputs("partial", fp);
  closetransferfile();
  EXPECT_EQ(readfile("report.txt"), "old contents");
  EXPECT_EQ(count(), 1u);
  closetransferfile();  // harmless when nothing is open
}

// A writer killed before the commit: an unnamed temporary file is gone with
// it, one under a name of its own stays behind; the old file is untouched.
TEST_P(TransferFile, AKilledWriterLeavesATemporaryFileOnlyWhenItHadAName) {
  writefile("report.txt", "old contents");
  Child c;
  ASSERT_TRUE(c.fork([] {
    if (!createtransferfile("report.txt")) return 1;
    fputs("partial", fp);
    fflush(fp);
    std::puts("written");
    std::fflush(stdout);
    pause();
    return 0;
  }));
  ASSERT_TRUE(waitfor({&c}, [&] { return c.out() == "written\n"; }, 30)) << c.err();
  c.kill();
  EXPECT_EQ(count(), whilewritten(1));
  EXPECT_EQ(readfile("report.txt"), "old contents");
}

TEST_P(TransferFile, ANameThatCannotBeMadeFails) {
  EXPECT_FALSE(createtransferfile("no-such-dir/x"));
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(count(), 0u);
}

// What fopen "wb" would refuse is refused when the file is made, not at the
// end of the transfer, and leaves everything as it was.
TEST_P(TransferFile, ADirectoryUnderTheNameIsRefusedAtOnce) {
  fs::create_directory("report.txt");
  EXPECT_FALSE(createtransferfile("report.txt"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(count(), 1u);
  EXPECT_TRUE(fs::is_directory("report.txt"));
}

// A temporary file that cannot be given the finished file's permissions is
// not used: the error is the one fchmod gave, and nothing is left behind.
TEST_P(TransferFile, AFailedChangeOfPermissionsIsAnError) {
  writefile("report.txt", "old contents");
  fchmoderror = EPERM;
  EXPECT_FALSE(createtransferfile("report.txt"));
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(fchmoderror, 0) << "fchmod was not called";
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(readfile("report.txt"), "old contents");
  EXPECT_EQ(count(), 1u);
}

// The temporary name must not be longer than the longest name the target
// may have.
TEST_P(TransferFile, TheLongestNameStillGetsItsTemporaryFile) {
  std::string name(255, 'n');
  ASSERT_TRUE(createtransferfile(name.c_str()));
  EXPECT_EQ(std::string(transferfilename()), name);
  fputs("data", fp);
  ASSERT_TRUE(committransferfile());
  EXPECT_EQ(readfile(name), "data");
  EXPECT_EQ(count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, TransferFile, ::testing::Values(Way::unnamed, Way::named),
                         [](const auto& p) { return p.param == Way::unnamed ? "Unnamed" : "Named"; });

}  // namespace
