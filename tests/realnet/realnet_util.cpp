#include "realnet_util.h"

#include "platform/ipxdrv/ipxdrv.h"
#include "transport/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace lanferry::ipxdrv {

std::vector<unsigned char> fromhex(const std::string& hex) {
  std::vector<unsigned char> out;
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

std::string tohex(const unsigned char* data, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    s += b;
  }
  return s;
}

std::vector<unsigned char> ipxpacket(const unsigned char dest[6], uint16_t socket,
                                     const unsigned char src[6], size_t length, unsigned char fill,
                                     const char* message) {
  std::vector<unsigned char> p(length, fill);
  put16(&p[CHECKSUMAT], NOCHECKSUM);
  put16(&p[LENGTHAT], static_cast<unsigned>(length));
  p[TCAT] = 0;
  p[TYPEAT] = PACKETTYPE;
  std::memset(&p[DESTNETAT], 0, NETSIZE);
  std::memcpy(&p[DESTNODEAT], dest, NODESIZE);
  setsocketfield(reinterpret_cast<uint16_t*>(&p[DESTSOCKETAT]), socket);
  std::memset(&p[SRCNETAT], 0, NETSIZE);
  std::memcpy(&p[SRCNODEAT], src, NODESIZE);
  setsocketfield(reinterpret_cast<uint16_t*>(&p[SRCSOCKETAT]), socket);
  if (message && length >= HEADERSIZE + MAGICSIZE + std::strlen(message) + 1) {
    std::memcpy(&p[HEADERSIZE], MAGIC, MAGICSIZE);
    std::memcpy(&p[HEADERSIZE + MAGICSIZE], message, std::strlen(message) + 1);
  }
  return p;
}

TempDir::TempDir(const char* tag) {
  std::string t = "/tmp/lanferry-" + std::string(tag) + "-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::vector<unsigned char>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<unsigned char> randombytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

std::string runcapture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<unsigned char> nextpacket(Backend& b, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  unsigned char buf[MAXPACKET];
  for (;;) {
    b.service();
    size_t n = b.receive(buf, sizeof buf);
    if (n > 0) return std::vector<unsigned char>(buf, buf + n);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{b.fd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// ---- child processes ----

Child::~Child() { kill(); }

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir, const std::string& out, const std::string& err) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& n : env)
      if (entry.substr(0, entry.find('=') + 1) == n.substr(0, n.find('=') + 1)) replaced = true;
    if (!replaced) envs.push_back(entry);
  }
  for (const std::string& n : env) envs.push_back(n);
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    setsid();
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execvpe(av[0], av.data(), ev.data());
    _exit(127);
  }
  return true;
}

int Child::wait(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (pid_ > 0) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

void Child::terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  status_ = -1;
}

// ---- network namespaces ----

Netns::~Netns() {
  for (const std::string& n : names_) sh("ip netns del " + n);
}

bool Netns::add(const char* tag, std::string& name) {
  static std::atomic<int> count{0};
  name = "lanferry-" + std::to_string(getpid()) + "-" + std::to_string(count++) + "-" + tag;
  if (!sh("ip netns add " + name)) return false;
  names_.push_back(name);
  return ip(name, "link set lo up");
}

bool Netns::ip(const std::string& ns, const std::string& args) {
  return sh("ip -n " + ns + " " + args);
}

InNetns::InNetns(const std::string& ns) {
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

InNetns::~InNetns() {
  if (home_ >= 0) {
    if (ok_ && setns(home_, CLONE_NEWNET) != 0) std::abort();  // never stay in a test's namespace
    close(home_);
  }
}

// ---- the tunnel server ----

bool TunnelServer::start(const std::string& dir, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {IPXTUNNEL_BINARY, "--seconds", "240"};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string out = dir + "/tunnel.out";
  errfile_ = dir + "/tunnel.err";
  if (!child_.start(argv, {}, "", out, errfile_)) return false;
  for (int i = 0; i < 500; ++i) {
    unsigned p = 0;
    if (std::sscanf(readfile(out).c_str(), "port %u", &p) == 1 && p > 0) {
      port_ = static_cast<uint16_t>(p);
      return true;
    }
    if (!child_.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string TunnelServer::stop() {
  // On SIGTERM it stops and says what it did.
  child_.terminate();
  child_.wait(2000);
  return readfile(errfile_);
}

// ---- whole transfers ----

Transfer transferfile(const std::string& dir, size_t size, unsigned seed, const Side& receiver,
                      const Side& sender, int socket, int seconds, bool senderfirst) {
  Transfer t;
  std::string recvdir = dir + "/recv";
  std::filesystem::create_directories(recvdir);
  std::vector<unsigned char> data = randombytes(size, seed);
  std::string name = "payload.bin";
  writefile(dir + "/" + name, data);
  std::vector<std::string> rargv = receiver.prefix, sargv = sender.prefix;
  rargv.insert(rargv.end(), {LANFERRY_BINARY, "-r", std::to_string(socket)});
  sargv.insert(sargv.end(), {LANFERRY_BINARY, SENDSWITCH, name, std::to_string(socket)});
  Child r, s;
  auto startr = [&] {
    return r.start(rargv, {"IPXNET=" + receiver.ipxnet}, recvdir, dir + "/r.out", dir + "/r.err");
  };
  auto starts = [&] {
    return s.start(sargv, {"IPXNET=" + sender.ipxnet}, dir, dir + "/s.out", dir + "/s.err");
  };
  // The one started first waits through its first discovery timeout alone
  // when the sender goes first.
  if (!(senderfirst ? starts() : startr())) return t;
  std::this_thread::sleep_for(std::chrono::milliseconds(senderfirst ? 1500 : 200));
  if (!(senderfirst ? startr() : starts())) return t;
  t.sendstatus = s.wait(seconds * 1000);
  t.recvstatus = r.wait(t.sendstatus < 0 ? 0 : seconds * 1000);
  t.sendout = readfile(dir + "/s.out");
  t.recvout = readfile(dir + "/r.out");
  t.senderr = readfile(dir + "/s.err");
  t.recverr = readfile(dir + "/r.err");
  std::string got = readfile(recvdir + "/" + name);
  t.same = got.size() == data.size() && std::memcmp(got.data(), data.data(), data.size()) == 0;
  return t;
}

}  // namespace lanferry::ipxdrv
