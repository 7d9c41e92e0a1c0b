// Runs the lanferry program as child processes of the shared test support
// (headless, outputs kept, every wait bounded), with its network chosen with
// IPXNET: on the simulated segment its test build, lanferry-sim, which is
// the program with the segment added (the program itself has none).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue/messages.h"
#include "support/child.h"
#include "support/files.h"
#include "support/freeport.h"
#include "support/text.h"

#if defined(__SANITIZE_ADDRESS__)
#define LANFERRY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANFERRY_ASAN 1
#endif
#endif

#ifdef LANFERRY_ASAN
extern "C" void __asan_init();
#endif

namespace lftest {

using namespace lanferry::testsupport;
namespace fs = std::filesystem;

inline std::string loopback(int port) { return "udp:lo:" + std::to_string(port); }

// The build of the program that runs on net: lanferry-sim for a setting of
// the simulated segment ("sim:..."), else lanferry.
inline const char* binaryfor(const char* net) {
  return net && std::string(net).rfind("sim:", 0) == 0 ? LANFERRY_SIM_BINARY : LANFERRY_BINARY;
}

// Starts lanferry (binaryfor net) with args in dir, with IPXNET set to net
// (unset when net is null) and the "NAME=value" entries of env added to its
// environment.
inline Child start(const std::vector<std::string>& args, const char* net, const std::string& dir,
                   const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {binaryfor(net)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = {net ? std::string("IPXNET=") + net : "IPXNET"};
  environment.insert(environment.end(), env.begin(), env.end());
  Child c;
  if (!c.start(argv, environment, dir)) ADD_FAILURE() << "lanferry did not start";
  return c;
}

// What LD_PRELOAD must hold to preload library into the program, or empty
// when it cannot be preloaded. Under AddressSanitizer its runtime must be the
// first library loaded: the shared runtime this program uses (the program
// under test links the same) goes first. A runtime linked into the
// executable cannot be put first.
inline std::string preloading(const char* library) {
#ifdef LANFERRY_ASAN
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&__asan_init), &info) == 0 || !info.dli_fname ||
      !std::strstr(info.dli_fname, "libasan"))
    return "";
  return std::string(info.dli_fname) + ":" + library;
#else
  return library;
#endif
}
inline constexpr const char* NOPRELOAD =
    "built with AddressSanitizer linked into the program, whose runtime must be the first "
    "library loaded: a test library cannot be preloaded";

// The side has read or written more than n bytes of a file in dir that it
// holds open (its offset there, as the system tells it): the transfer is
// under way. The receiving side's temporary file may have no name to look at.
inline bool underway(const Child& side, const std::string& dir, uintmax_t n) {
  std::string proc = "/proc/" + std::to_string(side.pid());
  std::error_code ec;
  for (auto& e : fs::directory_iterator(proc + "/fd", ec)) {
    std::string file = fs::read_symlink(e.path(), ec).string();
    if (ec || file.rfind(dir + "/", 0) != 0) continue;
    std::string info = readfile(proc + "/fdinfo/" + e.path().filename().string());
    unsigned long long pos = 0;
    if (std::sscanf(info.c_str(), "pos: %llu", &pos) == 1 && pos > n) return true;
  }
  return false;
}

// Both sides ended complete and the file arrived exact, alone in rdir.
inline void expectcomplete(const Child& r, const Child& s, const std::string& rdir, const std::string& name,
                           const std::string& data) {
  EXPECT_EQ(r.status(), 0) << r.err();
  EXPECT_EQ(s.status(), 0) << s.err();
  EXPECT_EQ(r.out(), lanferry::COMPLETE);
  EXPECT_EQ(s.out(), lanferry::COMPLETE);
  EXPECT_TRUE(readfile(rdir + "/" + name) == data) << "received file differs";
  EXPECT_EQ(entries(rdir), std::vector<std::string>{name});
}

}  // namespace lftest
