/*
 * Forks child processes and tracks each until it has been reaped. start and fork both go through
 * launch, which gives the child two memory files as its standard output and error, while the
 * parent keeps the descriptors to read them. An ended child is noticed without blocking in done,
 * and wait, signal, kill and finish ask it first, because a reaped pid may be given to another
 * process. The descriptors outlive the child until release closes them, so its output can still be
 * read after the end.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace lanferry::testsupport {

namespace {

// An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
int decodestatus(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// What a child writes to standard output or error goes to a file in memory
// that the parent reads whenever it likes: a child never waits for a reader.
int memoryfile(const char* name) { return memfd_create(name, MFD_CLOEXEC); }

std::string contents(int fd) {
  std::string s;
  if (fd < 0) return s;
  char buf[65536];
  off_t at = 0;
  // pread takes its own offset. The child's descriptor shares one file position with this one, so
  // a plain read or seek here would move the place where the child writes next.
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) s.append(buf, static_cast<size_t>(n));
  return s;
}

// In the child: its own session, its descriptors, its directory.
void setupchild(int out, int err, const std::string& dir) {
  setsid();
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  int null = open("/dev/null", O_RDONLY);
  if (null < 0) _exit(126);
  // The copies made by dup2 do not carry close-on-exec, so they survive execvpe while the memory
  // files' own descriptors close.
  dup2(null, 0);
  dup2(out, 1);
  dup2(err, 2);
}

}  // namespace

Child::~Child() { release(); }

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    done_ = other.done_;
    status_ = other.status_;
    outfd_ = other.outfd_;
    errfd_ = other.errfd_;
    // The source gives up pid and descriptors, so that its destructor neither kills the child nor
    // closes the files.
    other.pid_ = -1;
    other.done_ = false;
    other.status_ = -1;
    other.outfd_ = other.errfd_ = -1;
  }
  return *this;
}

void Child::release() {
  kill();
  if (outfd_ >= 0) close(outfd_);
  if (errfd_ >= 0) close(errfd_);
  pid_ = -1;
  done_ = false;
  status_ = -1;
  outfd_ = errfd_ = -1;
}

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir) {
  release();
  if (argv.empty()) return false;
  auto name = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // An entry without '=' is all name, so "NAME" drops the inherited variable here and is not
    // added back below.
    for (const std::string& n : env) replaced = replaced || name(entry) == name(n);
    if (!replaced) envs.push_back(entry);
  }
  for (const std::string& n : env)
    if (n.find('=') != std::string::npos) envs.push_back(n);
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);

  return launch(dir, [&] { execvpe(av[0], av.data(), ev.data()); });
}

bool Child::fork(const std::function<int()>& body) {
  release();
  return launch("", [&] { _exit(body()); });
}

bool Child::launch(const std::string& dir, const std::function<void()>& inchild) {
  std::fflush(stdout);
  std::fflush(stderr);
  int out = memoryfile("child-stdout");
  int err = memoryfile("child-stderr");
  pid_t pid = out >= 0 && err >= 0 ? ::fork() : -1;
  if (pid == 0) {
    setupchild(out, err, dir);
    inchild();
    _exit(127);  // it could not be run
  }
  if (pid < 0) {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return false;
  }
  pid_ = pid;
  outfd_ = out;
  errfd_ = err;
  return true;
}

bool Child::done() {
  // A Child that was never started counts as done: kill returns at once and wait gives -1.
  if (pid_ <= 0 || done_) return true;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    done_ = true;
    status_ = decodestatus(st);
  }
  return done_;
}

std::string Child::out() const { return contents(outfd_); }
std::string Child::err() const { return contents(errfd_); }

int Child::wait(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // kill records the real status, which status() still returns; the -1 here tells the caller
      // that time ran out.
      kill();
      return -1;
    }
    sleepms(5);
  }
  return status_;
}

void Child::signal(int sig) {
  if (!done()) ::kill(pid_, sig);
}

void Child::kill() {
  if (done()) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  if (waitpid(pid_, &st, 0) == pid_) status_ = decodestatus(st);
  done_ = true;
}

bool finish(const std::vector<Child*>& kids, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    bool all = true;
    // done() stands before && so that it is called for every child in each round, even after one
    // was found running.
    for (Child* c : kids) all = c->done() && all;
    if (all) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      for (Child* c : kids) c->kill();
      return false;
    }
    sleepms(10);
  }
}

void stop(Child& c) { c.kill(); }

void sleepms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

std::string runcapture(const std::string& command, int* status) {
  std::string out;
  if (status) *status = -1;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

bool sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace lanferry::testsupport
