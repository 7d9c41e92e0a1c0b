// LANFERRY.COM in DOSBox moves files to and from our Linux build and to
// another LANFERRY.COM, through the tunnel relay on 127.0.0.1 (which can
// drop, duplicate and corrupt), in both start orders, at full speed and on a
// slow PC (3000 cycles): every file arrives whole, and both sides say so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialogue/messages.h"
#include "dosbox.h"
#include "realnet_util.h"
#include "support/child.h"
#include "support/files.h"

namespace lanferry {
namespace {

using testsupport::Child;
using testsupport::DosBox;
using testsupport::DosOptions;
using testsupport::doslines;
using testsupport::randombytes;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

// Each side is given this long (a megabyte at full speed takes seconds; a
// slow PC's runs are small).
constexpr int SIDEMS = 120000;
constexpr char SOCKETWORD[] = "5000";
// A name both platforms keep as it is.
constexpr char NAME[] = "SEND.BIN";

enum class Platform { dos, linux };

struct Case {
  const char* what;
  Platform sender, receiver;
  size_t size;
  bool senderfirst;
  std::vector<std::string> relay;  // the relay's faults
  int cycles = 0;                  // the DOS sides' speed (0: full)
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.what; }

// One side of a transfer, on either platform.
struct Side {
  Platform platform;
  std::string dir;
  std::optional<DosBox> dos;
  Child linux;
  int run = 0;

  bool start(bool sending, uint16_t port, int cycles) {
    if (platform == Platform::dos) {
      dos.emplace(dir);
      run = dos->run(sending ? std::string(SENDSWITCH) + " " + NAME + " " + SOCKETWORD
                             : std::string("-r ") + SOCKETWORD);
      DosOptions o;
      o.tunnelport = port;
      o.cycles = cycles;
      return dos->start(o);
    }
    std::vector<std::string> argv = {LANFERRY_BINARY};
    if (sending)
      argv.insert(argv.end(), {SENDSWITCH, NAME, SOCKETWORD});
    else
      argv.insert(argv.end(), {"-r", SOCKETWORD});
    return linux.start(argv, {"IPXNET=dosbox:127.0.0.1:" + std::to_string(port)}, dir);
  }
  // The status, or -1 when the side did not end in time.
  int finish() {
    if (platform == Platform::dos) return dos->wait(SIDEMS) ? dos->status(run) : -1;
    return linux.wait(SIDEMS);
  }
  std::string out() const {
    return platform == Platform::dos ? dos->out(run) : linux.out();
  }
  std::string log() const { return platform == Platform::dos ? dos->log() : linux.err(); }
};

class DosTransfer : public ::testing::TestWithParam<Case> {};

TEST_P(DosTransfer, FileArrivesWhole) {
  const Case& c = GetParam();
  TempDir tmp("dosxfer");
  ipxdrv::TunnelServer relay;
  std::vector<std::string> options = {"--seed", "24"};
  options.insert(options.end(), c.relay.begin(), c.relay.end());
  ASSERT_TRUE(relay.start(options));

  Side sender{c.sender, tmp.sub("send"), {}, {}, 0};
  Side receiver{c.receiver, tmp.sub("recv"), {}, {}, 0};
  const std::string data = randombytes(c.size, static_cast<unsigned>(c.size) + 7);
  writefile(sender.dir + "/" + NAME, data);

  Side& first = c.senderfirst ? sender : receiver;
  Side& second = c.senderfirst ? receiver : sender;
  ASSERT_TRUE(first.start(&first == &sender, relay.port(), c.cycles));
  // The first one is up and looking before the second starts (DOSBox itself
  // takes well under a second to start).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(second.start(&second == &sender, relay.port(), c.cycles));

  const int sendstatus = sender.finish();
  const int recvstatus = receiver.finish();
  const std::string relaysays = relay.stop();
  SCOPED_TRACE("sender: " + sender.out() + sender.log() + "\nreceiver: " + receiver.out() +
               receiver.log() + "\nrelay: " + relaysays);
  EXPECT_EQ(sendstatus, 0);
  EXPECT_EQ(recvstatus, 0);
  for (const Side* s : {&sender, &receiver}) {
    const std::string complete = s->platform == Platform::dos ? doslines(COMPLETE) : COMPLETE;
    EXPECT_EQ(s->out().substr(0, complete.size()), complete);
  }
  const std::string got = readfile(receiver.dir + "/" + NAME);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the received file differs from the sent one";
  // The transfer file's temporary name is gone.
  EXPECT_EQ(readfile(receiver.dir + "/LANFERRY.$$$"), "");
}

const std::vector<std::string> LOSSY = {"--drop", "5", "--dup", "3", "--corrupt", "5"};

std::vector<Case> cases() {
  std::vector<Case> v;
  const size_t sizes[] = {0, 1, 719, 720, 721, 100000, 1048576};
  for (size_t size : sizes) {
    v.push_back({"linux_to_dos", Platform::linux, Platform::dos, size, false, {}});
    v.push_back({"dos_to_linux", Platform::dos, Platform::linux, size, false, {}});
  }
  for (size_t size : {size_t{1}, size_t{721}, size_t{100000}}) {
    v.push_back({"linux_to_dos_sender_first", Platform::linux, Platform::dos, size, true, {}});
    v.push_back({"dos_to_linux_sender_first", Platform::dos, Platform::linux, size, true, {}});
  }
  v.push_back({"dos_to_dos", Platform::dos, Platform::dos, 100000, false, {}});
  v.push_back({"dos_to_dos_sender_first", Platform::dos, Platform::dos, 721, true, {}});
  v.push_back({"linux_to_dos_lossy", Platform::linux, Platform::dos, 100000, false, LOSSY});
  v.push_back({"dos_to_linux_lossy", Platform::dos, Platform::linux, 100000, false, LOSSY});
  v.push_back({"dos_to_dos_lossy", Platform::dos, Platform::dos, 100000, false, LOSSY});
  v.push_back({"linux_to_dos_slow_pc", Platform::linux, Platform::dos, 10000, false, {}, 3000});
  v.push_back({"dos_to_linux_slow_pc", Platform::dos, Platform::linux, 10000, false, {}, 3000});
  v.push_back({"dos_to_dos_slow_pc", Platform::dos, Platform::dos, 10000, true, {}, 3000});
  return v;
}

std::string casename(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.what) + "_" + std::to_string(info.param.size);
}

INSTANTIATE_TEST_SUITE_P(Table, DosTransfer, ::testing::ValuesIn(cases()), casename);

}  // namespace
}  // namespace lanferry

namespace lanferry {
namespace {

struct LongName {
  const char* what;
  const char* sent;         // the name the Linux side sends
  const char* stored;       // what LANFERRY.COM stores it under
  bool existing;            // a file of the stored name is there before
  int status;               // the DOS side's
};

// A long name from Linux is stored in DOS's form; where that form is not the
// name itself, an existing file of the form is never replaced.
TEST(DosNames, ReceivedUnderDosForm) {
  const std::vector<LongName> cases = {
      {"long name cut to 8.3", "a-very-long-name.text", "A-VERY-L.TEX", false, 0},
      {"lower case only: replaced", "notes.txt", "NOTES.TXT", true, 0},
      {"cut name over an existing file: refused", "longfilename.txt", "LONGFILE.TXT", true, 1},
      {"characters DOS refuses", "a+b=c.tar.gz", "A_B_C_TA.GZ", false, 0},
  };
  for (const LongName& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp("dosnames");
    ipxdrv::TunnelServer relay;
    ASSERT_TRUE(relay.start({}));
    const std::string dosdir = tmp.sub("recv");
    const std::string before = "an older file\r\n";
    if (c.existing) writefile(dosdir + "/" + c.stored, before);
    DosBox dos(dosdir);
    const int run = dos.run("-r 5000");
    DosOptions o;
    o.tunnelport = relay.port();
    ASSERT_TRUE(dos.start(o));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string senddir = tmp.sub("send");
    const std::string data = randombytes(3000, 5);
    writefile(senddir + "/" + c.sent, data);
    Child sender;
    ASSERT_TRUE(sender.start({LANFERRY_BINARY, SENDSWITCH, c.sent, SOCKETWORD},
                             {"IPXNET=dosbox:127.0.0.1:" + std::to_string(relay.port())}, senddir));
    ASSERT_TRUE(dos.wait(SIDEMS)) << dos.log();
    // A refused file leaves the sender looking for a receiver.
    sender.wait(c.status == 0 ? SIDEMS : 0);
    EXPECT_EQ(dos.status(run), c.status) << dos.out(run);
    if (c.status == 0) {
      EXPECT_TRUE(readfile(dosdir + "/" + c.stored) == data);
    } else {
      EXPECT_EQ(dos.out(run).substr(0, std::strlen("error opening ")), "error opening ");
      EXPECT_EQ(readfile(dosdir + "/" + c.stored), before);
    }
  }
}

}  // namespace
}  // namespace lanferry
