// A terminal for the tests: a tmux server of a test's own (its own socket
// name, never the user's) with one session, "main", that runs one command.
// Keys are typed with send-keys and the screen is read with capture-pane.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace lanferry::testsupport {

class Tmux {
 public:
  // tag names the server (each object has a server of its own).
  explicit Tmux(const std::string& tag);
  ~Tmux();  // the server is killed
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // True when tmux is installed.
  static bool available();

  // Runs command (a shell command line) on a terminal of cols x rows. The
  // lines of config make the server's configuration (none: tmux's own).
  void start(const std::string& command, int cols, int rows,
             const std::vector<std::string>& config = {});
  // Any command of this server; what it writes.
  std::string run(const std::string& args);
  // The characters the pane shows.
  std::string screen();
  // Types keys, as send-keys names them.
  void keys(const std::string& keys);
  // A display-message format's value, without its newline.
  std::string value(const std::string& format);
  // Waits (at most seconds) until the pane shows text.
  bool shows(const std::string& text, int seconds = 30);

 private:
  TempDir dir_{"tmux"};
  std::string name_;
};

// s in single quotes, for a shell.
std::string quote(const std::string& s);

}  // namespace lanferry::testsupport
