// The sending side's input file.
//
// A regular file is read through a plain stream. Anything else (a FIFO, a
// pipe, a terminal) may keep the sending side waiting for its writer for as
// long as the writer likes: it is opened without waiting for one, and read
// through a stream whose reads wait in poll() for data together with the
// console's wake-ups (key input, the signal wake-up). A stop that comes while
// such a read waits (Esc, Ctrl+C, SIGTERM, SIGHUP) fails the read, and the
// side acts on it where it acts on a read error: failinput.
#pragma once

#include <cstdio>

namespace lanferry {

// Opens name for reading. Null (errno set) when it cannot be opened; a
// directory is refused (EISDIR).
FILE* openinputfile(const char* name);
// After a failed read of the input file: a stop that cut the read short is
// acted on as any wait acts on it (Esc and Ctrl+C: the notice, status 1;
// SIGTERM, SIGHUP: the shutdown steps, status 1); otherwise the run ends with
// the message (format with name for its %s) and the system's reason
// (error), as failname does.
[[noreturn]] void failinput(const char* format, const char* name, int error);

}  // namespace lanferry
