// The two sides of the transfer dialogue.
#pragma once

namespace lanferry {

void sender();
void recver();

// The receiving side: the name as the sending side announced it (what
// followed "FILE "), kept before the file's own name is derived from it; ""
// before an announcement came.
const char* announcedname();

}  // namespace lanferry
