// One DOSBox of a test.
#include "dosbox.h"

#include <filesystem>

#include "support/files.h"

namespace lanferry::testsupport {

namespace fs = std::filesystem;

// The programs are copied in before any file a test adds, and overwrite_existing lets a directory
// that already holds them be used again.
DosBox::DosBox(std::string dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  for (const auto& [from, to] : {std::pair{LANFERRY_COM_FILE, "LANFERRY.COM"},
                                 std::pair{LFTEST_COM_FILE, "LFTEST.COM"},
                                 std::pair{STUFF_COM_FILE, "STUFF.COM"},
                                 std::pair{LATER_COM_FILE, "LATER.COM"}})
    fs::copy_file(from, dir_ + "/" + to, fs::copy_options::overwrite_existing);
}

// Only queues batch lines; nothing runs until start() writes them out. The number goes into the
// labels and file names, so the ladders of several command lines stay apart. For the first one,
// status 2 fails "errorlevel 3", jumps to e1_2 and leaves 2 in RC1.TXT; a status above 3 is
// recorded as 3.
int DosBox::run(const std::string& args, const std::string& program) {
  const int n = ++runs_;
  const std::string k = std::to_string(n);
  batch_.push_back(program + " " + args + " > OUT" + k + ".TXT");
  // Descending: "if errorlevel N" holds for every status of N or more.
  for (int level = 3; level >= 1; --level)
    batch_.push_back("if errorlevel " + std::to_string(level) + " goto e" + k + "_" +
                     std::to_string(level));
  // Reached only when no rung jumped, which means status 0.
  batch_.push_back("echo 0 > RC" + k + ".TXT");
  batch_.push_back("goto n" + k);
  for (int level = 3; level >= 1; --level) {
    batch_.push_back(":e" + k + "_" + std::to_string(level));
    batch_.push_back("echo " + std::to_string(level) + " > RC" + k + ".TXT");
    batch_.push_back("goto n" + k);
  }
  batch_.push_back(":n" + k);
  return n;
}

void DosBox::line(const std::string& text) { batch_.push_back(text); }

// Everything queued by run() and line() must be there before this call, as RUN.BAT is written here
// once.
bool DosBox::start(const DosOptions& o) {
  std::string bat;
  for (const std::string& l : batch_) bat += l + "\r\n";
  writefile(dir_ + "/RUN.BAT", bat);
  std::string conf =
      "[sdl]\noutput=surface\n"
      "[dosbox]\nmachine=svga_s3\n"
      "[cpu]\ncore=auto\ncycles=" +
      (o.cycles > 0 ? "fixed " + std::to_string(o.cycles) : std::string("max")) +
      "\n[mixer]\nnosound=true\n"
      "[ipx]\nipx=" +
      (o.ipx ? "true" : "false") + "\n[autoexec]\nmount c \"" + dir_ + "\"\nc:\n";
  if (o.tunnelport > 0) conf += "ipxnet connect 127.0.0.1 " + std::to_string(o.tunnelport) + "\n";
  // Without "call", control would not come back from RUN.BAT and "exit" would not be reached.
  conf += "call RUN.BAT\nexit\n";
  // Beside the drive's directory, not in it: /tmp/t/recv gets /tmp/t/recv.conf, so two boxes under
  // one parent keep separate settings.
  const std::string confpath = dir_ + "/../" + fs::path(dir_).filename().string() + ".conf";
  writefile(confpath, conf);
  // HOME of its own: DOSBox writes its settings and captures there.
  return child_.start({DOSBOX_PROGRAM, "-conf", confpath, "-exit"},
                      {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir_ + "/.."});
}

bool DosBox::wait(int ms) { return child_.wait(ms) >= 0; }

std::string DosBox::file(const std::string& name) const { return readfile(dir_ + "/" + name); }

// Looks at the first character only, since echo leaves a blank and a line end after the digit.
int DosBox::status(int n) const {
  const std::string rc = file("RC" + std::to_string(n) + ".TXT");
  if (rc.empty() || rc[0] < '0' || rc[0] > '9') return -1;
  return rc[0] - '0';
}

std::string DosBox::out(int n) const { return file("OUT" + std::to_string(n) + ".TXT"); }

// Expects bare LF: text that already has CR LF would come out as CR CR LF.
std::string doslines(const std::string& text) {
  std::string r;
  for (char c : text) {
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}

}  // namespace lanferry::testsupport
