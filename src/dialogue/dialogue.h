// The two sides of the transfer dialogue.
#pragma once

namespace lanferry {

void sender();
void recver();

// The receiving side: the name as the sending side announced it (what
// followed "FILE "), kept before the file's own name is derived from it; ""
// before an announcement came.
const char* announcedname();

// The side stops in the middle (Esc, Ctrl+C, a signal): a partner of our
// build is told at once (sides.h).
void tellpeerstopped();
// The sending side, once the ready handshake of its file is over: true when
// that file and the rest of the run went another way (null: none).
extern bool (*sendafterready)();
// The sending side: the name its announcement gives, where it is not the
// name the file is opened by (null: that name).
extern const char* sendannounced;

// ---- several files and directories (batch.cpp) ----

// Before the screen: lists the names given (sendnames, sendcount), saying
// each file left out of a directory on standard error. False after it has
// said why a name cannot be sent (the run ends with status 1).
bool preparebatch();
// The sending side for the whole list: between two of our builds one
// dialogue, then every file over one TCP connection; with any other peer one
// dialogue per file, in order (a directory refused once discovery shows
// the peer). Returns once every file is confirmed.
void senderbatch();
// What a run of several files moved, for the summary.
struct batchfacts {
  bool active = false;  // the run was one of several files (or a directory)
  int files = 0, dirs = 0, arrived = 0;
  long long bytes = 0;
};
const batchfacts& batchoutcome();
// The next transfer of a receiving side that stays starts with none.
void batchforget();
// The receiving side's run of several files: the names that did not arrive
// are said on standard error, one a line, by the summary.
void tellbatchmissing(bool sending);
// A run stopped by its user or a signal, once the screen is given back: the
// receiving side of several files over one connection says, on standard
// error, the files begun that are not in place and how many of the list
// arrived (the sending side holds its lines from the start: display.h).
void tellbatchstopped();

}  // namespace lanferry
