// What makes lanferry a command like the others on the machine, besides the
// run itself: the progress of a transfer and its summary, on standard error
// and in the terminal's title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lanferry {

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
  const char* path = "";     // what carried the data: PATHTCP, PATHIPX; "" for none
};
// The summary line (prefix, summary, line end) to out. Names are escaped as
// on standard output; "(as given: ...)" only when the name was changed; the
// path that carried the data after the network.
void putsummary(const summary& s, FILE* out);
// The summary of this run's transfer, on standard error.
void tellsummary(bool sending);

}  // namespace lanferry
