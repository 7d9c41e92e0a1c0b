// Lines on standard error while the panel may be up (notes.h).
#include "display/notes.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "display/display.h"
#include "display/progress.h"
#include "platform/console/conio.h"

namespace lanferry {

namespace {

constexpr int MAXNOTES = 4;
constexpr size_t NOTELENGTH = 600;
char kept[MAXNOTES][NOTELENGTH];
bool waiting[MAXNOTES];
int nnotes = 0;

// Lines for after the screen, in order: where each goes, and its text.
std::vector<std::pair<FILE*, std::string>> held;

}  // namespace

void holdline(const char* line, FILE* out) { held.emplace_back(out, line); }

void dropheld() { held.clear(); }

void tellnote(const char* line) {
  for (int i = 0; i < nnotes; ++i)
    if (std::strncmp(kept[i], line, NOTELENGTH - 1) == 0) return;
  if (nnotes == MAXNOTES) return;
  std::snprintf(kept[nnotes], NOTELENGTH, "%s", line);
  // The panel is drawn on the terminal standard error shows: later.
  waiting[nnotes] = isatty(STDERR_FILENO) == 1 && !*conio_noview() && conio_interactive();
  if (!waiting[nnotes]) {
    endprogressline();
    std::fprintf(stderr, "%s\n", line);
  }
  ++nnotes;
}

void flushnotes() {
  for (int i = 0; i < nnotes; ++i)
    if (waiting[i]) {
      std::fprintf(stderr, "%s\n", kept[i]);
      waiting[i] = false;
    }
  for (const auto& [out, line] : held) std::fputs(line.c_str(), out);
  held.clear();
}

}  // namespace lanferry
