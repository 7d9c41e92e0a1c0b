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

}  // namespace lanferry
