// The two sides of the transfer dialogue.
#pragma once

namespace lanferry {

void sender();
void recver();

// What the shell does first when a side fails (fail, failname), while errno
// still holds the system's reason: given the message and, for the messages
// that name a file, the name (else null). Null: nothing.
void onfailure(void (*note)(const char* text, const char* name));
// Why the side failed when the failure's text alone does not say (another
// station on the socket, a false end): one line without the prefix, its
// control characters not yet escaped; "" for the others.
const char* failurereason();

// The receiving side: the name as the sending side announced it (what
// followed "FILE "), kept before the file's own name is derived from it; ""
// before an announcement came.
const char* announcedname();

}  // namespace lanferry
