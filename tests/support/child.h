// Child processes of the tests: a program (or a function of the test) run in
// a session of its own, so that it has no controlling terminal and runs
// headless, standard input from /dev/null, standard output and error kept in
// memory. Every wait is bounded: a child still running at its deadline is
// killed, and so is one still running when its Child goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lanferry::testsupport {

void sleepms(int ms);

class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv (argv[0] is looked for on PATH) in dir (empty: this
  // process's). env entries "NAME=value" replace or add to this process's
  // environment, an entry "NAME" removes it. False when it could not start.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& dir = "");
  // Runs body in a forked copy of this process, set up the same way; what
  // body returns is the exit status.
  bool fork(const std::function<int()>& body);

  pid_t pid() const { return pid_; }
  // True once it has ended (it is then reaped).
  bool done();
  bool running() { return pid_ > 0 && !done(); }
  // The exit status, 128 + the signal that ended it, or -1 before the end.
  int status() const { return status_; }
  // What it wrote to standard output and standard error so far.
  std::string out() const;
  std::string err() const;

  // Waits at most ms for the end: the status, or -1 when it had to be killed.
  int wait(int ms);
  // Sends sig while it runs.
  void signal(int sig);
  // Kills it while it runs, and reaps it.
  void kill();

 private:
  void release();
  // Forks; the child, set up in dir, runs inchild (which does not return).
  // What this process still holds in its output buffers is written first,
  // so that the child does not write it again.
  bool launch(const std::string& dir, const std::function<void()>& inchild);
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
  int outfd_ = -1, errfd_ = -1;
};

// Waits until every child has ended, or the deadline passes; then kills what
// is left. False when any had to be killed.
bool finish(const std::vector<Child*>& kids, int seconds = 60);

// Waits (at most seconds) until pred() holds, noting children that end.
template <typename Pred>
bool waitfor(const std::vector<Child*>& kids, Pred pred, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    for (Child* c : kids) c->done();
    sleepms(20);
  }
  return pred();
}

// Kills a child that is still running (the peer that waits for ever by
// design) and reaps it.
void stop(Child& c);

// Runs a shell command and returns its standard output; *status, when given,
// gets its exit status (-1 when it did not exit).
std::string runcapture(const std::string& command, int* status = nullptr);
// Runs a shell command quietly; true when it succeeds.
bool sh(const std::string& command);

}  // namespace lanferry::testsupport
