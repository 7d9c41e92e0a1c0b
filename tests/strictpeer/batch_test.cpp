// Several files and directories in one run, as a user runs them: between two
// of our builds to a receiving side that stays (the tree exact, modes and
// times kept, what a directory holds besides files left out, a line for each
// transfer, status 0 when stopped between transfers), and to the strict peer
// (a DOS-like receiving side) one dialogue per file, started again for each,
// a directory refused before any data moves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "harness.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sending side's tree: a.txt, photos/ (p1.jpg, sub/deep.txt, a link and
// a FIFO beside them), notes.md.
struct Tree {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string net = loopback(freeport());
  std::string photo = randombytes(300000, 7);
  Tree() {
    writefile(sdir + "/a.txt", "hello\n");
    fs::create_directories(sdir + "/photos/sub");
    writefile(sdir + "/photos/p1.jpg", photo);
    writefile(sdir + "/photos/sub/deep.txt", "deep\n");
    writefile(sdir + "/notes.md", "notes\n");
    chmod((sdir + "/notes.md").c_str(), 0600);
    chmod((sdir + "/photos/sub").c_str(), 0750);
    timespec t[2] = {{1'500'000'000, 250'000'000}, {1'500'000'000, 250'000'000}};
    utimensat(AT_FDCWD, (sdir + "/photos/p1.jpg").c_str(), t, 0);
    EXPECT_EQ(symlink("../a.txt", (sdir + "/photos/link").c_str()), 0);
    mkfifo((sdir + "/photos/fifo").c_str(), 0644);
  }
};

void expectsame(const std::string& a, const std::string& b) {
  struct stat x, y;
  ASSERT_EQ(stat(a.c_str(), &x), 0) << a;
  ASSERT_EQ(stat(b.c_str(), &y), 0) << b;
  EXPECT_EQ(x.st_mode, y.st_mode) << b;
  if (S_ISREG(x.st_mode)) {
    EXPECT_EQ(x.st_mtim.tv_sec, y.st_mtim.tv_sec) << b;
    EXPECT_EQ(x.st_mtim.tv_nsec, y.st_mtim.tv_nsec) << b;
    EXPECT_TRUE(readfile(a) == readfile(b)) << b << " differs";
  }
}

TEST(Batch, FilesAndADirectoryToAReceiverThatStays) {
  Tree t;
  Child r = start({"-r", "-k", "5000"}, t.net.c_str(), t.rdir);
  Child s = start({lf::SENDSWITCH, "a.txt", "photos/", "notes.md", "5000"}, t.net.c_str(), t.sdir);
  ASSERT_TRUE(finish({&s}, 60)) << "the sending side did not end";
  EXPECT_EQ(s.status(), 0) << s.err();
  EXPECT_EQ(s.out(), lf::COMPLETE);
  EXPECT_TRUE(has(s.err(), "lanferry: photos/fifo is a FIFO, left out\n")) << s.err();
  EXPECT_TRUE(has(s.err(), "lanferry: photos/link is a symbolic link, left out\n")) << s.err();
  EXPECT_TRUE(has(s.err(), "lanferry: sent 4 files and 2 directories, 300 017 bytes in ")) << s.err();
  EXPECT_EQ(entries(t.rdir), (std::vector<std::string>{"a.txt", "notes.md", "photos"}));
  EXPECT_EQ(entries(t.rdir + "/photos"), (std::vector<std::string>{"p1.jpg", "sub"}));
  for (const char* p : {"a.txt", "notes.md", "photos/p1.jpg", "photos/sub", "photos/sub/deep.txt"})
    expectsame(t.sdir + "/" + p, t.rdir + "/" + p);

  // The next transfer, a single file by the dialogue alone, to the same
  // receiving side, which has a line for each.
  writefile(t.sdir + "/notes.md", "notes, again\n");
  Child s2 = start({lf::SENDSWITCH, "notes.md", "5000"}, (t.net + ",ipxonly").c_str(), t.sdir);
  ASSERT_TRUE(finish({&s2}, 60));
  EXPECT_EQ(s2.status(), 0) << s2.err();
  EXPECT_EQ(readfile(t.rdir + "/notes.md"), "notes, again\n");
  // Its end wait over, it waits for the next sender.
  EXPECT_TRUE(waitfor({&r}, [&] { return has(r.err(), "lanferry: received notes.md into "); }, 20)) << r.err();
  EXPECT_TRUE(r.running()) << r.err();
  r.signal(SIGTERM);
  ASSERT_TRUE(finish({&r}, 10));
  EXPECT_EQ(r.status(), 0) << "stopped between complete transfers";
  EXPECT_EQ(r.out(), std::string(lf::COMPLETE) + lf::COMPLETE) << r.err();
  EXPECT_TRUE(has(r.err(), "lanferry: received 4 files and 2 directories into ")) << r.err();
  EXPECT_TRUE(has(r.err(), "lanferry: received notes.md into ")) << r.err();
}

TEST(Batch, ADosLikeReceiverTakesOneFileADialogue) {
  Tree t;
  Child r1, r2;
  ASSERT_TRUE(r1.start({STRICTPEER_BINARY, "-r", "5000"}, {"IPXNET=" + t.net}, t.rdir));
  Child s = start({lf::SENDSWITCH, "a.txt", "notes.md", "5000"}, t.net.c_str(), t.sdir);
  ASSERT_TRUE(finish({&r1}, 60)) << "the first file did not end";
  EXPECT_EQ(r1.status(), 0) << r1.err();
  EXPECT_EQ(readfile(t.rdir + "/a.txt"), "hello\n");
  // The sending side looks for the DOS receiver, started again (its
  // progress row says so: tests/shell).
  sleepms(1500);
  EXPECT_TRUE(s.running()) << s.err();
  ASSERT_TRUE(r2.start({STRICTPEER_BINARY, "-r", "5000"}, {"IPXNET=" + t.net}, t.rdir));
  ASSERT_TRUE(finish({&s, &r2}, 60));
  EXPECT_EQ(s.status(), 0) << s.err();
  EXPECT_EQ(r2.status(), 0) << r2.err();
  EXPECT_EQ(s.out(), lf::COMPLETE);
  EXPECT_TRUE(has(s.err(), "lanferry: sent 2 files, 12 bytes in ")) << s.err();
  EXPECT_EQ(readfile(t.rdir + "/notes.md"), "notes\n");
}

// A FIFO given by name among several files is sent as it is read, once its
// writer comes; the run waits for it meanwhile.
TEST(Batch, AFifoGivenByNameWaitsForItsWriter) {
  Tree t;
  ASSERT_EQ(mkfifo((t.sdir + "/pipe").c_str(), 0644), 0);
  Child r = start({"-r", "5000"}, t.net.c_str(), t.rdir);
  Child s = start({lf::SENDSWITCH, "a.txt", "pipe", "5000"}, t.net.c_str(), t.sdir);
  sleepms(2500);
  EXPECT_TRUE(s.running()) << s.err();
  writefile(t.sdir + "/pipe", "through the pipe\n");
  ASSERT_TRUE(finish({&s, &r}, 60));
  EXPECT_EQ(s.status(), 0) << s.err();
  EXPECT_EQ(r.status(), 0) << r.err();
  EXPECT_EQ(readfile(t.rdir + "/pipe"), "through the pipe\n");
  EXPECT_EQ(readfile(t.rdir + "/a.txt"), "hello\n");
}

// A DOS PC sending a batch of files from a .BAT file starts its sending side
// again for each: a receiving side of ours that stays takes them all.
TEST(Batch, AReceiverThatStaysTakesADosBatchWhole) {
  Tree t;
  Child r = start({"-k", "-r", "5000"}, t.net.c_str(), t.rdir);
  for (const char* name : {"a.txt", "notes.md"}) {
    Child s;
    ASSERT_TRUE(s.start({STRICTPEER_BINARY, lf::SENDSWITCH, name, "5000"}, {"IPXNET=" + t.net}, t.sdir));
    ASSERT_TRUE(finish({&s}, 60)) << name;
    EXPECT_EQ(s.status(), 0) << name << s.err();
  }
  EXPECT_TRUE(waitfor({&r}, [&] { return has(r.err(), "lanferry: received notes.md into "); }, 20)) << r.err();
  r.signal(SIGTERM);
  ASSERT_TRUE(finish({&r}, 10));
  EXPECT_EQ(r.status(), 0) << r.err();
  EXPECT_EQ(readfile(t.rdir + "/a.txt"), "hello\n");
  EXPECT_EQ(readfile(t.rdir + "/notes.md"), "notes\n");
  EXPECT_TRUE(has(r.err(), "lanferry: received a.txt into ")) << r.err();
}

TEST(Batch, ADirectoryIsRefusedOnceTheReceiverIsKnownNotOurs) {
  Tree t;
  Child r;
  ASSERT_TRUE(r.start({STRICTPEER_BINARY, "-r", "5000"}, {"IPXNET=" + t.net}, t.rdir));
  Child s = start({lf::SENDSWITCH, "a.txt", "photos", "5000"}, t.net.c_str(), t.sdir);
  ASSERT_TRUE(finish({&s}, 60));
  EXPECT_EQ(s.status(), 1);
  EXPECT_EQ(s.out(), lf::DIRECTORYREFUSED);
  EXPECT_TRUE(has(s.err(), std::string("lanferry: ") + lf::WHYDIRECTORYDOS + "\n")) << s.err();
  // The run ended in its first dialogue: no file of the list arrived.
  for (const char* name : {"a.txt", "photos/p1.jpg", "photos/sub/deep.txt"})
    EXPECT_TRUE(has(s.err(), std::string("lanferry: ") + lf::DIDNOTARRIVE + name + "\n")) << s.err();
  stop(r);
  // No data moved: the strict peer made its empty file at the announcement.
  EXPECT_EQ(readfile(t.rdir + "/a.txt"), "");
}

}  // namespace
