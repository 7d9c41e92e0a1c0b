// The receiving side's transfer file: a temporary file beside the target
// (unnamed where the system allows), with the target's permissions and
// owner, put on disk and under the target's name only when the transfer is
// complete; or, where no file can be made beside an existing target that
// may be written, the target itself, when it is a regular file, not a
// symbolic link, and has no other hard link.
#include "files/transferfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "files/tree.h"
#include "shell/lanferry.h"

namespace lanferry {

namespace {
std::string targetname;  // the name the file gets once complete
// Where its bytes go until then, when that place has a name: empty while
// they go into an unnamed file or straight into the target.
std::string tempname;
// The file has no name yet (made with O_TMPFILE); this begins the one it
// gets just before it takes the target's.
bool unnamed = false;
bool replacedexisting = false;  // an existing file was under the name
bool inplace = false;           // the last commit put the file in place
std::string tempprefix;

// What making a file in a directory that this process may not write in gives.
bool cannotcreate(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The link through which an open file can be given a name.
std::string fdlink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file in dir without a name, which nothing can leave behind: -1 (errno
// set) when the system makes none there, or could not give it a name later.
int openunnamed(const std::string& dir, mode_t mode) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0 && access(fdlink(fd).c_str(), F_OK) != 0) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

// Gives the unnamed file fp a fresh name beside the target.
bool nameunnamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = tempprefix + std::to_string(getpid()) + "-" + std::to_string(attempt);
    if (linkat(AT_FDCWD, fdlink(fileno(fp)).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tempname = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The target, opened to be written in place: the very file that was
// examined (seen), and a regular file. Whoever may plant a name in a
// directory that this process may not write in could otherwise have the
// write go elsewhere: through a symbolic or hard link to any file this
// process may write, or into a file put under the name after it was examined. Nothing is
// emptied until the file is known. -1 (errno set) when it cannot be, with
// *refused saying why when the file under the name is not the one to write.
int openinplace(const std::string& target, const struct stat& seen, inplacerefusal* refused) {
  int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) *refused = inplacerefusal::link;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
    *refused = S_ISREG(st.st_mode) ? inplacerefusal::swapped : inplacerefusal::notregular;
    close(fd);
    errno = EPERM;
    return -1;
  }
  // A hard link is a symbolic link's twin that O_NOFOLLOW cannot see: a
  // name planted here for a file elsewhere that this process may write.
  if (st.st_nlink > 1) {
    *refused = inplacerefusal::hardlinks;
    close(fd);
    errno = EPERM;
    return -1;
  }
  // Opened without waiting, so that a FIFO under the name could not hold
  // the open; the writes to the regular file wait as ever.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
}  // namespace

bool createtransferfile(const char* name, inplacerefusal* refused) {
  inplacerefusal ignored;
  if (!refused) refused = &ignored;
  *refused = inplacerefusal::none;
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
  replacedexisting = false;
  inplace = false;
  int existing = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (existing >= 0) {
    replaces = fstat(existing, &st) == 0;
    if (replaces) mode = st.st_mode & 0777;  // never set-id bits
    close(existing);
  } else if (errno != ENOENT) {
    return false;
  }
  // The file is made without a name where the system can, so that a run
  // killed while it writes leaves nothing behind; else under a temporary
  // name, which stays short enough for any name the target may have.
  std::string prefix = dir + "/." + base.substr(0, 64) + ".lanferry-";
  std::string temp;
  int fd = openunnamed(dir, mode);
  if (fd < 0) {
    temp = prefix + "XXXXXX";
    fd = mkstemp(temp.data());
  }
  if (fd < 0) {
    // An existing file that may be written, in a directory where no file can
    // be made: written in place, as the program always did, and emptied now,
    // as opening it "wb" does. Only then can an interrupted transfer leave
    // it half-written.
    if (!replaces || !cannotcreate(errno)) return false;
    fd = openinplace(target, st, refused);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
      int saved = errno;
      if (fd >= 0) close(fd);
      errno = saved;
      return false;
    }
    fp = f;
    targetname = target;
    tempname.clear();
    unnamed = false;
    replacedexisting = true;
    return true;
  }
  // The mode asked for went through the umask (and mkstemp makes the file
  // private): the finished file gets the mode it must have. Only a
  // privileged process may give a file another owner (EPERM), and none can
  // give it one that its user namespace has no name for (EINVAL): the file
  // then keeps this user as its owner, as one written anew would.
  bool owned = !replaces || fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM ||
               errno == EINVAL;
  FILE* f = owned && fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    int saved = errno;
    close(fd);
    if (!temp.empty()) unlink(temp.c_str());
    errno = saved;
    return false;
  }
  fp = f;
  targetname = target;
  tempname = temp;
  unnamed = temp.empty();
  replacedexisting = replaces;
  tempprefix = prefix;
  return true;
}

bool committransferfile() {
  if (!fp) return false;
  bool ok = fflush(fp) == 0;
  ok = ok && fsync(fileno(fp)) == 0;
  // An unnamed file gets its name only now, right before it takes the
  // target's: this moment alone can leave a temporary file behind.
  if (ok && unnamed) ok = nameunnamed();
  unnamed = false;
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
  inplace = ok;
  errno = saved;
  return ok;
}

const char* transferfilename() { return targetname.c_str(); }

void storedname(char* /*name*/) {}

bool transferreplaced() { return replacedexisting; }

bool transferinplace() { return inplace; }

void closetransferfile() {
  // A tree of several files stopped midway keeps what arrived whole.
  treestop();
  if (fp) {
    fclose(fp);  // an unnamed file is gone with it
    fp = nullptr;
  }
  unnamed = false;
  if (!tempname.empty()) {
    unlink(tempname.c_str());
    tempname.clear();
  }
}

}  // namespace lanferry
