// The sending side's input file.
//
// A regular file is read through a plain stream. Anything else (a FIFO, a
// pipe, a terminal) may keep the sending side waiting for its writer for as
// long as the writer likes: it is opened without waiting for one, and read
// through a stream whose reads wait in poll() for data together with the
// console's wake-ups (key input, the signal wake-up). A stop that comes while
// such a read waits (Esc, Ctrl+C, SIGTERM, SIGHUP) fails the read, and the
// side acts on it where it acts on a read error (inputstopped tells which).
#pragma once

#include <cstdio>

namespace lanferry {

// Opens name for reading. Null (errno set) when it cannot be opened; a
// directory is refused (EISDIR).
FILE* openinputfile(const char* name);
// The last read of the input file was cut short by a stop (a key or a signal
// the console wakes on), not failed by the system.
bool inputstopped();

// The descriptor the input file reads from (the fast path reads it
// directly). The stream over anything but a regular file gives its first
// read at most one byte: after the side's look at the first byte
// (getc, ungetc) the stream holds that byte and nothing more, which getc
// then takes without reading the descriptor again.
int inputdescriptor(FILE* f);
// The input file is a regular file (its size is known).
bool inputisregular(FILE* f);

}  // namespace lanferry
