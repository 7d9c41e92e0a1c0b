// A sending side whose input is a FIFO or a pipe: it waits for the writer as
// long as the writer likes, a stop ends that wait, and what the writer sends
// arrives exact (over udp on loopback, headless).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "dialogue/messages.h"
#include "harness.h"

using namespace lftest;
namespace lf = lanferry;

namespace {

// The side holds path open: it is past its start, its signals are its own.
bool holds(const Child& side, const std::string& path) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(side.pid()) + "/fd", ec))
    if (fs::read_symlink(e.path(), ec) == path) return true;
  return false;
}

// Writes all of data to fd, in pieces with pauses between them.
void writeslowly(int fd, const std::string& data, int pieces, int pausems) {
  size_t piece = data.size() / pieces + 1;
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    for (size_t done = 0; done < n;) {
      ssize_t w = write(fd, data.data() + at + done, n - done);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
    sleepms(pausems);
  }
}

// A sending side of /dev/stdin in dir, its standard input a pipe whose write
// end writer is given, in a process of its own that ends with the side.
Child pipedsender(const std::string& net, const std::string& dir,
                  const std::function<void(int)>& writer) {
  Child c;
  bool started = c.fork([&] {
    int p[2];
    if (pipe(p) != 0) return 126;
    pid_t w = ::fork();
    if (w == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(p[0]);
      writer(p[1]);
      _exit(0);
    }
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    if (chdir(dir.c_str()) != 0 || setenv("IPXNET", net.c_str(), 1) != 0) return 126;
    execl(LANFERRY_BINARY, LANFERRY_BINARY, lf::SENDSWITCH, "/dev/stdin", "5000", nullptr);
    return 127;
  });
  if (!started) ADD_FAILURE() << "the sending side did not start";
  return c;
}

struct Stop {
  const char* name;
  int sig;
  bool silentwriter;  // a writer holds the FIFO open and sends nothing
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class StopWhileWaiting : public ::testing::TestWithParam<Stop> {};

// SIGTERM, SIGHUP and (headless) SIGINT end a sending side that waits for the
// writer of its FIFO, with no message and status 1, as in any other wait.
TEST_P(StopWhileWaiting, ASenderWaitingForItsFifoEnds) {
  const Stop& c = GetParam();
  TempDir dir;
  std::string fifo = dir.path + "/pipe.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = c.silentwriter ? open(fifo.c_str(), O_RDWR) : -1;
  Child s = start({lf::SENDSWITCH, "pipe.fifo", "5000"}, loopback(freeport()).c_str(), dir.path);
  ASSERT_TRUE(waitfor({&s}, [&] { return holds(s, fifo); }, 30));
  sleepms(300);
  EXPECT_TRUE(s.running()) << "it waits for the writer";
  s.signal(c.sig);
  EXPECT_EQ(s.wait(5000), 1);
  EXPECT_EQ(s.out(), "");
  if (writer >= 0) close(writer);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopWhileWaiting,
    ::testing::Values(Stop{"TermNoWriter", SIGTERM, false}, Stop{"HupNoWriter", SIGHUP, false},
                      Stop{"IntNoWriter", SIGINT, false}, Stop{"TermSilentWriter", SIGTERM, true},
                      Stop{"HupSilentWriter", SIGHUP, true}, Stop{"IntSilentWriter", SIGINT, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The same for a pipe whose writer is silent.
TEST(StopWhileWaitingForAPipe, SigtermEndsIt) {
  TempDir dir;
  Child s = pipedsender(loopback(freeport()), dir.path, [](int) { pause(); });
  ASSERT_TRUE(waitfor({&s}, [&] {
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(s.pid()) + "/fd", ec))
      if (e.path().filename() != "0" && fs::read_symlink(e.path(), ec).string().rfind("pipe:", 0) == 0)
        return true;  // its own descriptor of the pipe: the input is open
    return false;
  }, 30));
  sleepms(300);
  EXPECT_TRUE(s.running()) << "it waits for the writer";
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(5000), 1);
  EXPECT_EQ(s.out(), "");
}

// `cmd | lanferry -s /dev/stdin 5000`: the file arrives exact, under the
// name "stdin", however the writer paces it, in the dialogue's chunks and
// over TCP.
class PipedInput : public ::testing::TestWithParam<bool> {};

std::string path(const ::testing::TestParamInfo<bool>& i) { return i.param ? "IpxOnly" : "OverTcp"; }

TEST_P(PipedInput, APipeIsSentExactly) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string data = randombytes(300000, 31);
  std::string net = loopback(freeport()) + (GetParam() ? ",ipxonly" : "");
  Child r = start({"-r", "5000"}, net.c_str(), rdir);
  Child s = pipedsender(net, sdir, [&](int fd) { writeslowly(fd, data, 4, 400); });
  ASSERT_TRUE(finish({&r, &s}, 120)) << "a side did not end";
  expectcomplete(r, s, rdir, "stdin", data);
}

// A FIFO whose writer comes a while after the sending side opened it.
TEST_P(PipedInput, AFifoWhoseWriterComesLaterIsSentExactly) {
  TempDir dir;
  std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  std::string fifo = sdir + "/pipe.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string data = randombytes(200000, 32);
  std::string net = loopback(freeport()) + (GetParam() ? ",ipxonly" : "");
  Child r = start({"-r", "5000"}, net.c_str(), rdir);
  Child s = start({lf::SENDSWITCH, "pipe.fifo", "5000"}, net.c_str(), sdir);
  ASSERT_TRUE(waitfor({&s}, [&] { return holds(s, fifo); }, 30));
  sleepms(1000);
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  writeslowly(fd, data, 3, 300);
  close(fd);
  ASSERT_TRUE(finish({&r, &s}, 120)) << "a side did not end";
  expectcomplete(r, s, rdir, "pipe.fifo", data);
}

INSTANTIATE_TEST_SUITE_P(Paths, PipedInput, ::testing::Bool(), path);

}  // namespace
