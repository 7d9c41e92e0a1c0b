// Runs the lanferry program as child processes of the shared test support
// (headless, outputs kept, every wait bounded), with its network chosen with
// IPXNET.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue/messages.h"
#include "support/child.h"
#include "support/files.h"
#include "support/freeport.h"
#include "support/text.h"

namespace lftest {

using namespace lanferry::testsupport;
namespace fs = std::filesystem;

inline std::string loopback(int port) { return "udp:lo:" + std::to_string(port); }

// Starts lanferry with args in dir, with IPXNET set to net (unset when
// net is null) and the "NAME=value" entries of env added to its
// environment.
inline Child start(const std::vector<std::string>& args, const char* net, const std::string& dir,
                   const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {LANFERRY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = {net ? std::string("IPXNET=") + net : "IPXNET"};
  environment.insert(environment.end(), env.begin(), env.end());
  Child c;
  if (!c.start(argv, environment, dir)) ADD_FAILURE() << "lanferry did not start";
  return c;
}

// A temporary file of the receiving side with more than n bytes in dir: the
// transfer is under way.
inline bool underway(const std::string& dir, uintmax_t n) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.' && e.file_size() > n) return true;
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
