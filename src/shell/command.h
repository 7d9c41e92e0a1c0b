// What makes lanferry a command like the others on the machine, besides the
// run itself: the progress of a transfer and its summary, on standard error
// and in the terminal's title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lanferry {

// ---- How the command line was read ----

// What the words ask for. The rules of the one-file forms stay as they
// always were; the forms for several files and for a receiving side that
// stays are taken only where those rules would end at socket 0:
// - "-s FILE... SOCKET": more than one file when the word after the first
//   file holds no number (atol reads 0 from it) and the last word is a
//   socket as a person writes one (1 to 65535);
// - "-r -k SOCKET", "-r --keep SOCKET", "-k -r SOCKET", "--keep -r SOCKET":
//   the receiving side stays for transfer after transfer.
struct commandline {
  bool sending = false;
  bool keep = false;    // receiving: stay for the next transfer
  bool toofew = false;  // the usage text, status 1
  int firstfile = 0;    // sending: argv's index of the first file
  int files = 0;        // sending: how many files
  int socketat = 0;     // argv's index of the socket word (none when toofew)
};
commandline readcommandline(int argc, char** argv);

// The socket argument as atol reads it (blanks, one sign, digits up to the
// first non-digit; none gives 0), of which the low 16 bits count.
int16_t socketarg(const char* arg);
// One line on out for each way the rules read argv otherwise than it was
// written: a first word other than -s, -S and -r (taken as -r), a socket word
// that is not a plain number from 1 to 65535 (the number it is taken as),
// a send whose socket word holds no number where the socket was meant to
// come last, words after the socket (ignored). Nothing for a command line
// read as written. The help's and the version's first words are answered before.
void putreadinghints(int argc, char** argv, FILE* out);

// ---- The summary of a complete transfer ----

struct summary {
  bool sending = false;
  const char* name = "";     // sent: as typed; received: the file's name
  const char* asgiven = "";  // received: the name as the sending side gave it
  const char* into = "";     // received: the directory
  int64_t bytes = 0;
  double seconds = 0;        // the data phase
  bool replaced = false;     // received: an existing file of the name was replaced
  int64_t retries = 0;
  const char* network = "";  // the driver's words for it; "" for none
  const char* path = "";     // what carried the data: PATHTCP, PATHIPX; "" for none
  // A run of several files (or a directory): the files and directories
  // (files -1: one file, named by name).
  int files = -1, dirs = 0;
};
// A time in seconds as the summary writes it: tenths from a second on
// ("2.1"), two significant digits below it ("0.50", "0.012"). Returns out.
const char* secondstext(double seconds, char* out, size_t size);
// The summary line (prefix, summary, line end) to out. Names are escaped as
// on standard output; "(as given: ...)" only when the name was changed; the
// path that carried the data after the network.
void putsummary(const summary& s, FILE* out);
// The summary of this run's transfer.
summary summaryof(bool sending);
// The summary of this run's transfer, on standard error.
void tellsummary(bool sending);

}  // namespace lanferry
