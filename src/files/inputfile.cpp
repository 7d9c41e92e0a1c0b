// The sending side's input file: a plain stream for a regular file, a stream
// that waits for a writer without shutting out a stop for anything else.
#include "files/inputfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console/conio.h"

namespace lanferry {

namespace {

// The one input file that may keep the side waiting.
struct waitinginput {
  int fd = -1;
  // A writer has come: from now on a read of 0 bytes is the end of the file.
  // Until then it is not: a FIFO that no writer has opened yet reads 0, and
  // poll() shows nothing on it until a writer comes (POLLHUP only once a
  // writer has come and gone).
  bool writerseen = false;
  bool stopped = false;  // the last read was cut short by a stop
  bool first = true;     // no byte read yet: the next read gives at most one
};
waitinginput input;

// How long a read waits between looks at the console (a lone Esc is an Esc
// only some milliseconds after it came, and the screen is drawn meanwhile).
constexpr int LOOK_MS = 50;

ssize_t readwaiting(void* cookie, char* buffer, size_t size) {
  auto* in = static_cast<waitinginput*>(cookie);
  for (;;) {
    // The stream's own read must not end the run (that would close the
    // stream under it): it fails, and the side acts on the stop.
    if (conio_stoppending()) {
      in->stopped = true;
      errno = EINTR;
      return -1;
    }
    ssize_t n = read(in->fd, buffer, in->first && size > 1 ? 1 : size);
    if (n > 0) {
      in->writerseen = true;
      in->first = false;
      return n;
    }
    if (n == 0 && in->writerseen) return 0;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
    pollfd fds[4] = {{in->fd, POLLIN, 0}};
    int wake[3];
    int count = 1 + conio_wakefds(wake, 3);
    for (int i = 1; i < count; ++i) fds[i] = {wake[i - 1], POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(count), LOOK_MS) > 0 && fds[0].revents != 0)
      in->writerseen = true;
  }
}

int closewaiting(void* cookie) {
  auto* in = static_cast<waitinginput*>(cookie);
  int r = close(in->fd);
  in->fd = -1;
  return r;
}

}  // namespace

FILE* openinputfile(const char* name) {
  input.stopped = false;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  bool stated = fstat(fd, &st) == 0;
  if (!stated || S_ISDIR(st.st_mode)) {
    int saved = stated ? EISDIR : errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  FILE* f = nullptr;
  if (S_ISREG(st.st_mode)) {
    // A regular file never keeps a reader waiting: the plain stream.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f = fdopen(fd, "rb");
  } else {
    input = waitinginput{};
    input.fd = fd;
    f = fopencookie(&input, "rb", cookie_io_functions_t{readwaiting, nullptr, nullptr, closewaiting});
  }
  if (!f) close(fd);
  return f;
}

bool inputstopped() { return input.stopped; }

int inputdescriptor(FILE* f) {
  int fd = fileno(f);  // -1 for the waiting stream
  return fd >= 0 ? fd : input.fd;
}

bool inputisregular(FILE* f) {
  struct stat st;
  int fd = fileno(f);
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace lanferry
