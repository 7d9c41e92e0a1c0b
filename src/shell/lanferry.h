// Program-wide variables shared by the shell, the channel, the sides and the
// display.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/clock/clock.h"

namespace lanferry {

// IPX socket number for the whole run, as typed on the command line.
extern int16_t socket;
// True once this program's socket open succeeded; the shutdown closes only then.
extern bool socketopen;

// The file to send; rewritten in place into the file announcement.
inline constexpr int FILENAME_SIZE = 255;
extern char filename[FILENAME_SIZE];
// Send mode: the name exactly as typed (filename holds at most 254 of its
// characters); the sending side refuses a name longer than the announcement
// holds rather than cut it. Null when not set.
extern const char* sendname;
// Send mode with several names, or a directory: the names given (as typed)
// and their count; null and 0 for one file.
extern char* const* sendnames;
extern int sendcount;

// The exit status of a stop (Esc, Ctrl+C, a signal): 1, but 0 while a
// receiving side that stays waits between transfers, all of them complete.
extern int stopstatus;

// The open file: the one to send, or the receiving side's transfer file
// (files/transferfile.h); null when none is open.
extern FILE* fp;

// Statistics. The original counters were 16 and 32 bits wide; ours have room
// for files of any size and for days of retries.
extern int32_t badpack;
extern int32_t retry;
extern int64_t packets;
extern int64_t bytes;

extern time begtime;
extern time curtime;

}  // namespace lanferry
