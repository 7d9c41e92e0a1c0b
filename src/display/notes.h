// Lines on standard error that say why the run does not go as it should
// (nothing heard on the socket, the TCP connection that could not be made),
// while the panel may be up: a line written on the terminal the panel is
// drawn on would be drawn over at once, so there it waits until the
// terminal is given back; everywhere else it goes out at once.
#pragma once

namespace lanferry {

// Says line (the prefix included, no line end) on standard error, now or
// once the terminal is the user's again; each text at most once a run.
void tellnote(const char* line);
// Writes the lines kept back, then those held with holdline (display.h);
// the shutdown steps call it once the terminal is given back.
void flushnotes();

}  // namespace lanferry
