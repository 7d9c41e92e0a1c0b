// What makes lanferry a command like the others on the machine, besides the
// run itself: the progress of a transfer and its summary, on standard error
// and in the terminal's title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lanferry {

// ---- Numbers for people ----

// n with its digits in groups of three, split by blanks: "12 345 678".
// Returns out.
const char* groupdigits(int64_t n, char* out, size_t size);
// A rate in bytes a second in decimal units: "5.9 MB/s", "350 kB/s",
// "12 B/s". Returns out.
const char* ratetext(double bytespersecond, char* out, size_t size);

// ---- The progress of a transfer ----

// Follows a transfer (the dispstat hook, progress()): on the sending side the
// progress row and the percentage in the title, on the receiving side the
// bytes received in the title; the rest of the panel is left alone. The
// sending side's size is the regular file's, read once the file is open;
// for anything else (a pipe) the row stays blank and the title counts bytes.
void startprogress(bool sending);
void progress();
// The title for sent bytes of size (-1: unknown) of name (escaped), on the
// sending or the receiving side, into out.
void progresstitle(char* out, size_t size, bool sending, const char* name, int64_t sent,
                   int64_t total);
// Hundredths of a second from the start of the data phase to the last chunk
// counted.
int32_t transferhundredths();

// ---- The summary of a complete transfer ----

struct summary {
  bool sending = false;
  const char* name = "";     // sent: as typed; received: the file's name
  const char* asgiven = "";  // received: the name as the sending side gave it
  const char* into = "";     // received: the directory
  int64_t bytes = 0;
  int32_t hundredths = 0;    // the data phase
  int64_t retries = 0;
  const char* network = "";  // the driver's words for it; "" for none
};
// The summary line (prefix, summary, line end) to out. Names are escaped as
// on standard output; "(as given: ...)" only when the name was changed.
void putsummary(const summary& s, FILE* out);
// The summary of this run's transfer, on standard error.
void tellsummary(bool sending);

// ---- Names ----

// name as putname writes it, into out (cut to fit). Returns out.
const char* escapedname(const char* name, char* out, size_t size);

}  // namespace lanferry
