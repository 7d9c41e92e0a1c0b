#include "support/tmux.h"

#include <unistd.h>

#include <atomic>

#include "support/child.h"

namespace lanferry::testsupport {

namespace {
// Each terminal of a process gets a server name of its own: a server that
// kill-server has been asked to end may still take a new session of the
// same name, and then end it.
std::atomic<int> servers{0};
}  // namespace

Tmux::Tmux(const std::string& tag)
    : name_("lanferry-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++servers)) {}

Tmux::~Tmux() { run("kill-server"); }

bool Tmux::available() {
  int status = 0;
  runcapture("tmux -V >/dev/null 2>&1", &status);
  return status == 0;
}

std::string Tmux::run(const std::string& args) {
  // Unsets TMUX so that a surrounding session is not inherited; tmux's error text comes back as
  // output too.
  return runcapture("env -u TMUX LANG=C.UTF-8 tmux -u -L " + name_ + " " + args + " 2>&1");
}

void Tmux::start(const std::string& command, int cols, int rows,
                 const std::vector<std::string>& config) {
  std::string options;
  if (!config.empty()) {
    std::string conf;
    for (const std::string& line : config) conf += line + "\n";
    writefile(dir_.path + "/tmux.conf", conf);
    // tmux reads -f only when its server starts, which the new-session below brings about.
    options = "-f " + quote(dir_.path + "/tmux.conf") + " ";
  }
  run(options + "new-session -d -s main -x " + std::to_string(cols) + " -y " +
      std::to_string(rows) + " " + quote(command));
}

std::string Tmux::screen() { return run("capture-pane -p -t main"); }

void Tmux::keys(const std::string& keys) { run("send-keys -t main " + keys); }

std::string Tmux::value(const std::string& format) {
  std::string v = run("display-message -p -t main " + quote(format));
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

bool Tmux::shows(const std::string& text, int seconds) {
  // 30 seconds make 600 looks, plus the time screen() itself takes; 0 seconds never looks.
  for (int i = 0; i < seconds * 20; ++i) {
    if (screen().find(text) != std::string::npos) return true;
    sleepms(50);
  }
  return false;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  // Closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace lanferry::testsupport
