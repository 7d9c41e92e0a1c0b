// The receiving side's transfer file: a temporary file beside the target,
// with the target's permissions and owner, put on disk and under the
// target's name only when the transfer is complete; or, where no file can be
// made beside an existing target that may be written, the target itself.
#include "dialogue/transferfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "shell/lanferry.h"

namespace lanferry {

namespace {
std::string targetname;  // the name the file gets once complete
// Where its bytes go until then; empty when none, or when they go straight
// into the target.
std::string tempname;

// What making a file in a directory that this process may not write in gives.
bool cannotcreate(int error) { return error == EACCES || error == EPERM || error == EROFS; }
}  // namespace

bool createtransferfile(const char* name) {
  std::string target = name;
  std::string dir = ".";
  std::string base = target;
  if (auto slash = target.rfind('/'); slash != std::string::npos) {
    dir = target.substr(0, slash == 0 ? 1 : slash);
    base = target.substr(slash + 1);
  }
  // A name the program could not write in place is refused now, as opening
  // it for writing would have been: a directory, a file without write
  // permission. Opening it for writing without truncating changes nothing.
  // A file written over in place would keep its permissions, its owner and
  // its group, so the file that takes its place gets them too.
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat st;
  bool replaces = false;
  int existing = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (existing >= 0) {
    replaces = fstat(existing, &st) == 0;
    if (replaces) mode = st.st_mode & 0777;  // never set-id bits
    close(existing);
  } else if (errno != ENOENT) {
    return false;
  }
  // The temporary name stays short enough for any name the target may have.
  std::string temp = dir + "/." + base.substr(0, 64) + ".lanferry-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    // An existing file that may be written, in a directory where no file can
    // be made: written in place, as the program always did, and emptied now,
    // as opening it "wb" does. Only then can an interrupted transfer leave
    // it half-written.
    if (!replaces || !cannotcreate(errno)) return false;
    fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
      if (fd >= 0) close(fd);
      return false;
    }
    fp = f;
    targetname = target;
    tempname.clear();
    return true;
  }
  // mkstemp makes the file private; the finished file gets the usual mode.
  // Only a privileged process may give a file another owner (EPERM), and
  // none can give it one that its user namespace has no name for (EINVAL):
  // the file then keeps this user as its owner, as one written anew would.
  bool owned = !replaces || fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM ||
               errno == EINVAL;
  FILE* f = owned && fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    int saved = errno;
    close(fd);
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  fp = f;
  targetname = target;
  tempname = temp;
  return true;
}

bool committransferfile() {
  if (!fp) return false;
  bool ok = fflush(fp) == 0;
  ok = ok && fsync(fileno(fp)) == 0;
  int saved = errno;
  if (fclose(fp) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  fp = nullptr;
  bool named = !tempname.empty();  // else written in place
  if (ok && named && rename(tempname.c_str(), targetname.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok && named) unlink(tempname.c_str());
  tempname.clear();
  errno = saved;
  return ok;
}

const char* transferfilename() { return targetname.c_str(); }

void closetransferfile() {
  if (fp) {
    fclose(fp);
    fp = nullptr;
  }
  if (!tempname.empty()) {
    unlink(tempname.c_str());
    tempname.clear();
  }
}

}  // namespace lanferry
