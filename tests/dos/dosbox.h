// One DOSBox of a test as a DOS PC: headless, its own directory as drive C:
// with LANFERRY.COM in it, optionally an IPX driver connected to a tunnel
// server on 127.0.0.1, and a batch file that runs the program's command
// lines one after the other, each with standard output in OUTn.TXT and the
// exit status read back by an errorlevel ladder into RCn.TXT.
#pragma once

#include <string>
#include <vector>

#include "support/child.h"

namespace lanferry::testsupport {

struct DosOptions {
  bool ipx = true;
  int tunnelport = 0;  // ipxnet connect 127.0.0.1 PORT; 0: not connected
  int cycles = 0;      // 0: full speed; else fixed cycles (3000: a slow PC)
};

class DosBox {
 public:
  // dir is the drive's directory (made if missing); LANFERRY.COM, the tests'
  // build LFTEST.COM, STUFF.COM (keys into the keyboard buffer) and LATER.COM
  // (keys while the next program runs) are copied in.
  explicit DosBox(std::string dir);
  // A command line of the batch file, run after the ones before: args follow
  // the program's name (LANFERRY, or the tests' build LFTEST). Returns its
  // number (1, 2, ...).
  int run(const std::string& args, const std::string& program = "LANFERRY");
  // A line of the batch file as it is (a DOS command).
  void line(const std::string& text);
  bool start(const DosOptions& options);
  // Waits at most ms for DOSBox to end; false when it had to be killed.
  bool wait(int ms);
  // The status of command line n (-1 when the ladder wrote none).
  int status(int n) const;
  // Its standard output as DOS wrote it (CR LF line ends).
  std::string out(int n) const;
  std::string file(const std::string& name) const;
  const std::string& dir() const { return dir_; }
  // DOSBox's own output, for the failure messages.
  std::string log() const { return child_.out() + child_.err(); }

 private:
  std::string dir_;
  std::vector<std::string> batch_;
  int runs_ = 0;
  Child child_;
};

// The texts with LF line ends as the DOS program writes them: CR LF.
std::string doslines(const std::string& text);

}  // namespace lanferry::testsupport
