// What the two sides share besides the message texts.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace lanferry {

// One pass of a wait: sends message, receives into buffer (unchanged on a
// timeout), makes the Esc test (esctest, the display's).
void pass(const char* message, char* buffer);

// Two texts are the same message.
inline bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Ends the screen phase (quitter(0)), writes `text` to standard output and,
// when why is given, one line on standard error that says why (its control
// characters escaped), then ends the run with status 1.
[[noreturn]] void fail(const char* text, const char* why = nullptr);
// The same with a text holding one %s for a file name. Control characters
// of the name are written escaped (as putname does), never raw.
[[noreturn]] void failname(const char* format, const char* name, const char* why = nullptr);
// The same with a text holding one %u for a number.
[[noreturn]] void failnumber(const char* format, unsigned number, const char* why = nullptr);

// A message quoted in a reason: its first QUOTED characters ("%.*s" with
// QUOTED), then ellipsis(message).
inline constexpr int QUOTED = 40;
inline const char* ellipsis(const char* message) { return std::strlen(message) > QUOTED ? "..." : ""; }

// Other stations on the socket (stations.cpp). From the end of discovery on,
// a side that hears another node speak the dialogue stops: it cannot tell
// whether the answers it takes for its peer's were meant for it.
void watchstations();
// The receiving side's file is in place: from now on others change nothing.
void stopwatching();

// Writes name to out with every control character as \xNN: the bytes below
// 20h, 7Fh, and 80h to 9Fh unless they are part of a UTF-8 character other
// than a C1 control (whose bytes are all escaped).
void putname(const char* name, FILE* out);
// Writes format to out (standard output unless given) with the name,
// escaped, in place of its one %s, and flushes out.
void putmessage(const char* format, const char* name, FILE* out = stdout);

// Refuses socket 0 and opens the socket (quitter and a message on the two
// refusals of the driver). On return the socket is open and socketopen set.
void checksocketzero();
void opensocket();

// The receiving side's handling of the texts it is given.
// Splits a chunk message as "%s %s" does; a field that does not fit its
// buffer (size counts the NUL) fails the split. Returns the fields taken.
int splitchunk(const char* message, char* text, size_t textsize, char* check,
               size_t checksize);
// The part of the announcement after "FILE " and after its last backslash,
// slash or colon, into name (which may be the announcement's own buffer).
void derivename(const char* announcement, char* name);
// Keeps the name part of the announcement for announcedname().
void keepannouncement(const char* announcement);
// False for a name that is empty, "." or "..", or holds control characters.
bool acceptablename(const char* name);

}  // namespace lanferry
