// The file over TCP between two of our builds is not part of the DOS build
// (DOS has no TCP stack the program could count on): the fast path is never
// allowed, so the dialogue always carries the file. Nor are the notes on
// standard error that only the TCP path and the nothing-heard note write
// (the DOS build shows no such note: see its driver room's lastheard).
#include "dialogue/fast.h"
#include "display/notes.h"

namespace lanferry {

void allowfastpath(const char*, bool) {}
void faststart() {}
void fastopen() {}
void fastoffer(Kin&) {}
void fastclaim(const Kin&) {}
void fastwatch(bool) {}
bool fastconfirmed() { return false; }
bool fastreceive() { return false; }
void fastclose() {}
void fastoffered(const Kin&) {}
bool fastsend(const char*) { return false; }
int fastwakefds(int*, int) { return 0; }
bool fastused() { return false; }
void fastmissed() {}
void tellnote(const char*) {}
void flushnotes() {}

}  // namespace lanferry
