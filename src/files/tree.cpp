// Several files and whole directories: the sending side's list, the
// receiving side's tree beneath its directory (tree.h).
#include "files/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace lanferry {

// ---- the sending side ----

namespace {

uint32_t modebits(mode_t m) { return static_cast<uint32_t>(m & 01777); }

sendentry entryfor(const struct stat& st, bool directory, const std::string& path, const std::string& source,
                   int given) {
  sendentry e;
  e.directory = directory;
  e.path = path;
  e.source = source;
  e.mode = modebits(st.st_mode);
  e.mtime = st.st_mtim.tv_sec;
  e.mtimens = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  e.size = S_ISREG(st.st_mode) ? st.st_size : -1;
  e.given = given;
  return e;
}

// What a kind of file inside a directory is called in its skipped line.
const char* kindof(mode_t m) {
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
  return "not a regular file";
}

// Everything beneath the directory at source (path: as it arrives), sorted
// by name, each directory before what it holds.
bool walk(const std::string& source, const std::string& path, int given, std::vector<sendentry>& out,
          std::vector<std::string>& skipped, std::string* failed) {
  DIR* d = opendir(source.c_str());
  if (!d) {
    if (failed) *failed = source;
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    names.emplace_back(de->d_name);
  }
  int error = errno;
  closedir(d);
  if (error) {
    if (failed) *failed = source;
    errno = error;
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string from = source + "/" + name, to = path + "/" + name;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) {
      if (failed) *failed = from;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      out.push_back(entryfor(st, true, to, from, given));
      if (!walk(from, to, given, out, skipped, failed)) return false;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(entryfor(st, false, to, from, given));
    } else {
      skipped.push_back(from + " is " + kindof(st.st_mode) + ", left out");
    }
  }
  return true;
}

}  // namespace

std::string arrivalname(const char* name) {
  std::string s = name;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::string last = s.substr(s.rfind('/') == std::string::npos ? 0 : s.rfind('/') + 1);
  if (last == "." || last == ".." || last.empty()) {
    char real[PATH_MAX];
    if (realpath(name, real)) {
      std::string r = real;
      last = r.substr(r.rfind('/') + 1);
    }
  }
  return last;
}

bool listnames(char* const* names, int count, std::vector<sendentry>& out, std::vector<std::string>& skipped,
               std::string* failed) {
  std::set<std::string> tops;
  for (int i = 0; i < count; ++i) {
    struct stat st;
    if (stat(names[i], &st) != 0) {
      if (failed) *failed = names[i];
      return false;
    }
    std::string top = arrivalname(names[i]);
    if (!tops.insert(top).second) {
      if (failed) *failed = names[i];
      errno = EEXIST;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      std::string source = names[i];
      while (source.size() > 1 && source.back() == '/') source.pop_back();
      out.push_back(entryfor(st, true, top, source, i));
      if (!walk(source, top, i, out, skipped, failed)) return false;
    } else {
      // A file, a FIFO or a pipe given by name is sent as it is read.
      if (access(names[i], R_OK) != 0) {
        if (failed) *failed = names[i];
        return false;
      }
      out.push_back(entryfor(st, false, top, names[i], i));
    }
  }
  return true;
}

// ---- the receiving side ----

namespace {

struct pending {
  std::string parent, name, temp;
  int fd = -1;  // a file without a name (O_TMPFILE), held open until it gets one
  uint32_t mode = 0;
  int64_t mtime = 0;
  uint32_t mtimens = 0;
  bool whole = false, placed = false;
};
struct madedir {
  std::string path;
  uint32_t mode = 0;
  int64_t mtime = 0;
  uint32_t mtimens = 0;
};

int root = -1;
bool walkonly = false;
std::vector<pending> files;
std::vector<std::string> filenames;
std::vector<bool> inplace;  // the last commit's verdicts
std::vector<madedir> dirs;
int current = -1;  // the descriptor of the file being written
bool committed = true;  // nothing waits to be put in place
// Files without a name: whether the system gives them, and how many are
// held open of the most the descriptors allow.
bool unnamedok = true;
bool unnamedchecked = false;
// A file without a name is linked by its descriptor where the process may
// (CAP_DAC_READ_SEARCH), else through its link in /proc.
bool linkbyfd = true;
int heldfds = 0;
int fdbudget = 0;
uint32_t umaskbits = 0;  // the process's, read at treebegin
unsigned serial = 0;

// The last open directory, kept: files come directory by directory.
std::string cachedpath;
int cachedfd = -1;

void splitpath(const std::string& path, std::string& parent, std::string& name) {
  size_t slash = path.rfind('/');
  parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory rel beneath the root, opened without following any link:
// -1 (errno) when a part is missing, is no directory, or is a link.
int openbeneath(const std::string& rel) {
  if (rel.empty()) return fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (!walkonly) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL) {
      // A link on the way is refused as no directory.
      if (errno == ELOOP || errno == EXDEV) errno = ENOTDIR;
      return -1;
    }
  }
  int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
  size_t start = 0;
  while (fd >= 0 && start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY refuses.
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    close(fd);
    errno = error;
    fd = next;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return fd;
}

int parentfd(const std::string& parent) {
  if (cachedfd >= 0 && parent == cachedpath) return cachedfd;
  if (cachedfd >= 0) close(cachedfd);
  cachedfd = openbeneath(parent);
  cachedpath = parent;
  return cachedfd;
}

void forgetparent() {
  if (cachedfd >= 0) close(cachedfd);
  cachedfd = -1;
  cachedpath.clear();
}

const char* reasonfor(int error) {
  static char text[200];
  std::snprintf(text, sizeof text, "%s", std::strerror(error));
  return text;
}

}  // namespace

namespace {

// The file without a name gets its name in at: a link to it, where no file
// has the name; else under a temporary name first, renamed over the one
// there. Closes it either way.
bool placeunnamed(pending& p, int at) {
  std::string link = "/proc/self/fd/" + std::to_string(p.fd);
  bool ok = false;
  if (linkbyfd) {
    ok = linkat(p.fd, "", at, p.name.c_str(), AT_EMPTY_PATH) == 0;
    if (!ok && (errno == EPERM || errno == ENOENT || errno == EINVAL)) linkbyfd = false;
  }
  if (!ok && !linkbyfd) ok = linkat(AT_FDCWD, link.c_str(), at, p.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (!ok && errno == EEXIST) {
    static const std::string prefix = ".lanferry-" + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
      std::string temp = prefix + std::to_string(serial++);
      if (linkat(AT_FDCWD, link.c_str(), at, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) continue;
        break;
      }
      ok = renameat(at, temp.c_str(), at, p.name.c_str()) == 0;
      int error = errno;
      if (!ok) unlinkat(at, temp.c_str(), 0);
      errno = error;
      break;
    }
  }
  int error = errno;
  close(p.fd);
  p.fd = -1;
  --heldfds;
  p.placed = ok;
  errno = error;
  return ok;
}

}  // namespace

bool treebegin() {
  treeabandon();
  files.clear();
  filenames.clear();
  inplace.clear();
  dirs.clear();
  committed = false;
  // As many descriptors as the system lets this process have, less a
  // margin for everything else, for the files held open without a name.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    if (lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      setrlimit(RLIMIT_NOFILE, &lim);
      getrlimit(RLIMIT_NOFILE, &lim);
    }
    fdbudget = lim.rlim_cur > 256 ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur - 256, 1 << 20)) : 0;
  }
  heldfds = 0;
  mode_t mask = umask(0);
  umask(mask);
  umaskbits = static_cast<uint32_t>(mask);
  if (root >= 0) close(root);
  // Read, not only a path: syncfs takes it.
  root = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return root >= 0;
}

void treewalkonly(bool on) { walkonly = on; }

const std::vector<std::string>& treefilenames() { return filenames; }

const std::vector<bool>& treeinplace() { return inplace; }

const char* treedirectory(const std::string& path, uint32_t mode, int64_t mtime, uint32_t mtimens) {
  std::string parent, name;
  splitpath(path, parent, name);
  int at = parentfd(parent);
  if (at < 0) return reasonfor(errno);
  if (mkdirat(at, name.c_str(), 0700) == 0) {
    dirs.push_back(madedir{path, mode, mtime, mtimens});
    return nullptr;
  }
  if (errno != EEXIST) return reasonfor(errno);
  struct stat st;
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return reasonfor(errno);
  if (S_ISLNK(st.st_mode)) return "a symbolic link is there, which is never followed";
  if (!S_ISDIR(st.st_mode)) return "a file that is no directory is there";
  return nullptr;  // merged into the one there
}

int treefile(const std::string& path, uint32_t mode, int64_t mtime, uint32_t mtimens, const char** why) {
  std::string parent, name;
  splitpath(path, parent, name);
  int at = parentfd(parent);
  if (at < 0) {
    *why = reasonfor(errno);
    return -1;
  }
  pending p;
  p.parent = parent;
  p.name = name;
  p.mode = mode;
  static const std::string prefix = ".lanferry-" + std::to_string(getpid()) + "-";
  // A file without a name costs the directory one entry, made when it is
  // put in place, and nothing is left of it however the run ends; it must
  // stay open until then, so only as many as the descriptors allow.
  current = -1;
  if (unnamedok && !walkonly && heldfds < fdbudget) {
    current = openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
    // Once: that it can be given a name later, through its link in /proc.
    if (current >= 0 && !unnamedchecked) {
      unnamedchecked = true;
      if (access(("/proc/self/fd/" + std::to_string(current)).c_str(), F_OK) != 0) {
        close(current);
        current = -1;
        unnamedok = false;
      }
    }
    if (current >= 0) {
      p.fd = current;
      ++heldfds;
    }
  }
  for (int attempt = 0; current < 0 && attempt < 100; ++attempt) {
    p.temp = prefix + std::to_string(serial++);
    current = openat(at, p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode & 0777));
    if (current >= 0 || errno != EEXIST) break;
  }
  if (current < 0) {
    *why = reasonfor(errno);
    return -1;
  }
  p.mtime = mtime;
  p.mtimens = mtimens;
  files.push_back(p);
  filenames.push_back(path);
  return current;
}

void treefiledone(bool whole) {
  if (current < 0 || files.empty()) return;
  pending& p = files.back();
  // The times once the last byte is written; the mode without the umask.
  timespec times[2] = {{static_cast<time_t>(p.mtime), static_cast<long>(p.mtimens)},
                       {static_cast<time_t>(p.mtime), static_cast<long>(p.mtimens)}};
  // The mode it was made with went through the umask: where that changed
  // it (or it has the sticky bit), it is set now.
  bool ok = whole && ((p.mode & 01777) == (p.mode & 0777 & ~umaskbits) || fchmod(current, p.mode & 01777) == 0) &&
            futimens(current, times) == 0;
  if (p.fd < 0) ok = close(current) == 0 && ok;
  current = -1;
  p.whole = ok;
  if (!ok && p.fd >= 0) {
    close(p.fd);
    p.fd = -1;
    --heldfds;
  } else if (!ok) {
    int at = parentfd(p.parent);
    if (at >= 0) unlinkat(at, p.temp.c_str(), 0);
    p.temp.clear();
  }
}

size_t treecommit(std::vector<bool>& arrived, std::string* lastwhy) {
  if (current >= 0) treefiledone(false);
  committed = true;
  arrived.assign(files.size(), false);
  bool any = false;
  for (const pending& p : files) any = any || p.whole;
  // One sync for the whole run puts every file's data on disk before any
  // takes its name.
  if (any && root >= 0 && syncfs(root) != 0) {
    if (lastwhy) *lastwhy = std::string("the data could not be put on disk: ") + reasonfor(errno);
    treeabandon();
    inplace = arrived;
    return files.size();
  }
  for (size_t i = 0; i < files.size(); ++i) {
    pending& p = files[i];
    if (p.fd >= 0) {
      int at = parentfd(p.parent);
      if (at >= 0 && placeunnamed(p, at)) {
        arrived[i] = true;
        continue;
      }
      if (lastwhy) *lastwhy = filenames[i] + ": " + reasonfor(errno);
      continue;
    }
    if (!p.whole || p.temp.empty()) continue;
    int at = parentfd(p.parent);
    if (at >= 0 && renameat(at, p.temp.c_str(), at, p.name.c_str()) == 0) {
      p.placed = true;
      p.temp.clear();
      arrived[i] = true;
      continue;
    }
    if (lastwhy) *lastwhy = filenames[i] + ": " + reasonfor(errno);
    if (at >= 0) unlinkat(at, p.temp.c_str(), 0);
    p.temp.clear();
  }
  // The directories made here get their modes and times last, deepest
  // first: what went into them changed their times.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
    std::string parent, name;
    splitpath(d->path, parent, name);
    int at = parentfd(parent);
    if (at < 0) continue;
    int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    timespec times[2] = {{static_cast<time_t>(d->mtime), static_cast<long>(d->mtimens)},
                         {static_cast<time_t>(d->mtime), static_cast<long>(d->mtimens)}};
    fchmod(fd, d->mode & 01777);
    futimens(fd, times);
    close(fd);
  }
  dirs.clear();
  forgetparent();
  inplace = arrived;
  return files.size();
}

void treestop() {
  if (committed) return;
  std::vector<bool> arrived;
  treecommit(arrived, nullptr);
}

void treeabandon() {
  if (current >= 0) {
    if (files.empty() || files.back().fd != current) close(current);
    current = -1;
    if (!files.empty()) files.back().whole = false;
  }
  for (pending& p : files) {
    if (p.fd >= 0) {
      close(p.fd);  // a file without a name is gone with it
      p.fd = -1;
      --heldfds;
    }
    if (p.temp.empty()) continue;
    int at = parentfd(p.parent);
    if (at >= 0) unlinkat(at, p.temp.c_str(), 0);
    p.temp.clear();
  }
  forgetparent();
}

}  // namespace lanferry
