// The program-wide variables.
#include <cstdio>

#include "shell/lanferry.h"

namespace lanferry {

// Holds the run's shared state: startup fills the socket and names, the transfer counts, and
// stopstatus stays 1 until keepreceiving completes a transfer.
int16_t socket = 0;
bool socketopen = false;
char filename[FILENAME_SIZE] = {};
const char* sendname = nullptr;
char* const* sendnames = nullptr;
int sendcount = 0;
int stopstatus = 1;
FILE* fp = nullptr;
int32_t badpack = 0;
int32_t retry = 0;
int64_t packets = 0;
int64_t bytes = 0;
time begtime = {};
time curtime = {};

}  // namespace lanferry
