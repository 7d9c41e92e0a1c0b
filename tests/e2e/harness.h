// Runs the lanferry program as child processes: each in a session of its own
// (so it has no controlling terminal and runs headless), standard output and
// standard error captured, its network chosen with IPXNET. Every run is
// bounded: children still alive at the deadline are killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue/messages.h"
#include "../transport/loopback.h"

namespace lftest {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int outfd = -1, errfd = -1;
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
  bool done = false;
};

using lanferry::freeport;

inline std::string loopback(int port) { return "udp:lo:" + std::to_string(port); }

// Starts lanferry with args in dir, with IPXNET set to net (unset when
// net is null) and the "NAME=value" entries of env added to its
// environment. The child has its own session and no terminal.
inline Child start(const std::vector<std::string>& args, const char* net, const std::string& dir,
                   const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (net) setenv("IPXNET", net, 1); else unsetenv("IPXNET");
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(LANFERRY_BINARY));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(LANFERRY_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  c.outfd = out[0];
  c.errfd = err[0];
  return c;
}

// Reads what is waiting on the children's pipes for at most ms and reaps
// those that have ended.
inline void pump(std::vector<Child*>& kids, int ms) {
  std::vector<pollfd> fds;
  std::vector<std::pair<Child*, bool>> who;
  for (Child* c : kids) {
    if (c->outfd >= 0) { fds.push_back({c->outfd, POLLIN, 0}); who.push_back({c, true}); }
    if (c->errfd >= 0) { fds.push_back({c->errfd, POLLIN, 0}); who.push_back({c, false}); }
  }
  if (!fds.empty()) poll(fds.data(), fds.size(), ms);
  else usleep(ms * 1000);
  for (size_t i = 0; i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    Child* c = who[i].first;
    int& fd = who[i].second ? c->outfd : c->errfd;
    if (n > 0) (who[i].second ? c->out : c->err).append(buf, static_cast<size_t>(n));
    else { close(fd); fd = -1; }
  }
  for (Child* c : kids) {
    if (c->done) continue;
    int st;
    if (waitpid(c->pid, &st, WNOHANG) == c->pid) {
      c->done = true;
      c->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
  }
}

inline bool finished(const Child& c) { return c.done && c.outfd < 0 && c.errfd < 0; }

// Waits until every child has ended (and its pipes are drained), or the
// deadline passes; then kills what is left. False when any had to be killed.
inline bool finish(std::vector<Child*> kids, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool allended = true;
  for (;;) {
    bool all = true;
    for (Child* c : kids) all = all && finished(*c);
    if (all) return allended;
    if (std::chrono::steady_clock::now() > deadline) {
      for (Child* c : kids) if (!c->done) { kill(c->pid, SIGKILL); allended = false; }
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
    pump(kids, 50);
  }
}

// Waits (at most seconds) until pred() holds while the children run.
template <typename Pred>
inline bool waitfor(std::vector<Child*> kids, Pred pred, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    pump(kids, 20);
  }
  return pred();
}

// Kills a child that is still running (tests use it for the peer that waits
// for ever by design) and reaps it.
inline void stop(Child& c) {
  if (!c.done) kill(c.pid, SIGKILL);
  std::vector<Child*> k{&c};
  finish(k, 10);
}

inline void sleepms(int ms) { usleep(ms * 1000); }

// A fresh directory of its own for one test, removed at the end.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/lanferry-e2e-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string sub(const std::string& name) const {
    fs::create_directories(path + "/" + name);
    return path + "/" + name;
  }
  std::string path;
};

inline std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

inline std::string randombytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(g());
  return s;
}

// Names in dir, hidden ones included.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> v;
  for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// Both sides ended complete and the file arrived exact, alone in rdir.
inline void expectcomplete(const Child& r, const Child& s, const std::string& rdir,
                           const std::string& name, const std::string& data) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(r.out, lanferry::COMPLETE);
  EXPECT_EQ(s.out, lanferry::COMPLETE);
  EXPECT_TRUE(slurp(rdir + "/" + name) == data) << "received file differs";
  EXPECT_EQ(entries(rdir), std::vector<std::string>{name});
}

}  // namespace lftest
