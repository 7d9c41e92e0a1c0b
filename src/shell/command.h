// What makes lanferry a command like the others on the machine, besides the
// run itself: the reasons of a failure, the progress of a transfer and its
// summary, on standard error and in the terminal's title.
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

// ---- Why a run failed ----

struct failure {
  const char* text = nullptr;  // the message on standard output (a format when it names a file)
  const char* name = nullptr;  // the name in it, or null
  int error = 0;               // the system's reason (an errno value), 0 for none
  bool sending = false;        // the sending side's failure
  const char* announced = "";  // the receiving side: the name as the sending side gave it
  unsigned socket = 0;         // the socket the run asked for
  const char* why = "";        // the side's own reason (failurereason), "" for none
};
// Writes the reason line of f (prefix, reason, line end) to out; nothing
// for a failure whose reason was told already (the driver's own).
void putreason(const failure& f, FILE* out);
// The sides' failures (the dialogue's onfailure hook): notes the failure
// with the system's reason, while errno and the open file still hold it.
void notefailure(const char* text, const char* name);
// The shell's own failures: the usage text, no network.
void noteshellfailure(const char* text);
// At the end of a run that failed with a message: the line end that keeps
// the shell's prompt off it when standard output is a terminal (standard
// output is left as it is otherwise), then the reason on standard error.
void tellfailure();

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
