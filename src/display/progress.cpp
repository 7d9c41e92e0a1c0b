// The progress row: what it shows of what the tracking knows.
#include "display/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console/conio.h"
#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry {

// Testing size first keeps an empty or unknown size away from the division and counts it as
// complete. The quotient is cut, not rounded, so 999 of 1000 gives 99. Working in double keeps
// sent * 100 from overflowing int64_t.
int percentof(int64_t sent, int64_t size) {
  if (size <= 0 || sent >= size) return 100;
  if (sent <= 0) return 0;
  return static_cast<int>(static_cast<double>(sent) * 100 / static_cast<double>(size));
}

// Extrapolates from the average rate so far: 3000 of 10000 bytes in 200 hundredths leaves 7000 *
// 200 / 100 / 3000 = 4.67 seconds, returned as 5. With nothing sent the result is -1 even for an
// empty file, because that test comes before the one for completion.
long secondsleft(int64_t sent, int64_t size, int32_t hundredths) {
  if (sent <= 0 || hundredths <= 0) return -1;
  if (sent >= size) return 0;
  double left = static_cast<double>(size - sent) * hundredths / 100.0 / static_cast<double>(sent);
  // Capped while still a double: an estimate after very few bytes can be too large for long, and
  // converting it would be undefined.
  if (left > LEFT_MOST) return LEFT_MOST;
  long whole = static_cast<long>(left);
  return whole < left ? whole + 1 : whole;
}

namespace {

// The bar of width cells, the percentage, then what follows it (null:
// nothing) and the time left, as far as the row holds them.
void barrow(char* row, int width, const char* after, int64_t sent, int64_t size, int32_t hundredths) {
  int percent = percentof(sent, size);
  // A full bar is set directly, which also avoids dividing by a size of 0. Otherwise the part is
  // cut to whole cells: half of a 36-cell bar is 18, and 1 byte of 1000 fills none.
  int done = percent == 100 ? width
                            : static_cast<int>(static_cast<double>(sent) * width /
                                               static_cast<double>(size));
  int n = 0;
  for (; n < width; ++n) row[n] = static_cast<char>(n < done ? BAR_DONE : BAR_TODO);
  // The + 1 is room for the NUL. snprintf returns the length it wanted, not what it stored, so n
  // may pass the row's end and is clamped before it is used as an index again.
  n += std::snprintf(row + n, static_cast<size_t>(PROGRESS_WIDTH - n + 1), PERCENT_FORMAT, percent);
  if (after && n < PROGRESS_WIDTH)
    n += std::snprintf(row + n, static_cast<size_t>(PROGRESS_WIDTH - n + 1), "%s", after);
  if (n > PROGRESS_WIDTH) n = PROGRESS_WIDTH;
  long left = secondsleft(sent, size, hundredths);
  // -1 means no rate yet, so the time is left out and blanks take its place.
  if (left >= 0 && n < PROGRESS_WIDTH) {
    int room = PROGRESS_WIDTH - n + 1;
    // Under an hour 3599 reads 59:59; from 3600 on the hours come first, so 3725 reads 1:02:05.
    int k = left < 3600 ? std::snprintf(row + n, static_cast<size_t>(room), LEFT_MINUTES, left / 60,
                                        left % 60)
                        : std::snprintf(row + n, static_cast<size_t>(room), LEFT_HOURS, left / 3600,
                                        left / 60 % 60, left % 60);
    n = k < room ? n + k : PROGRESS_WIDTH;
  }
  if (n > PROGRESS_WIDTH) n = PROGRESS_WIDTH;
  std::memset(row + n, ' ', static_cast<size_t>(PROGRESS_WIDTH - n));
  row[PROGRESS_WIDTH] = '\0';
}

}  // namespace

void progressrow(char* row, int64_t sent, int64_t size, int32_t hundredths) {
  barrow(row, BAR_WIDTH, nullptr, sent, size, hundredths);
}

void runrow(char* row, int filesdone, int files, int64_t sent, int64_t size, int32_t hundredths) {
  char after[PROGRESS_WIDTH + 1];
  std::snprintf(after, sizeof after, RUNFILES_FORMAT, filesdone, files);
  barrow(row, RUNBAR_WIDTH, after, sent, size, hundredths);
}

namespace {

// The row as text and blanks after it, cut to the row.
void textrow(char* row, const char* format, ...) __attribute__((format(printf, 2, 3)));
// row must hold PROGRESS_WIDTH + 1 characters. The blanks overwrite the NUL that vsnprintf stored,
// so every text fills the full width and wipes the row shown before it; a formatting error gives a
// blank row.
void textrow(char* row, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(row, PROGRESS_WIDTH + 1, format, args);
  va_end(args);
  if (n < 0) n = 0;
  if (n > PROGRESS_WIDTH) n = PROGRESS_WIDTH;
  std::memset(row + n, ' ', static_cast<size_t>(PROGRESS_WIDTH - n));
  row[PROGRESS_WIDTH] = '\0';
}

long wholeseconds(long long ns) { return static_cast<long>(ns / 1'000'000'000); }

// A note: whole when it fits, else its part of the moment.
void noterow(char* row, const char* note, long long ns) {
  const int n = static_cast<int>(std::strlen(note));
  if (n <= PROGRESS_WIDTH) {
    textrow(row, "%s", note);
    return;
  }
  // After its last colon that the row holds, else its last blank there.
  int cut = PROGRESS_WIDTH;
  while (cut > 0 && !(note[cut] == ' ' && note[cut - 1] == ':')) --cut;
  // No colon followed by a blank was found, so the search starts over for a plain blank. A note
  // without one is split at exactly PROGRESS_WIDTH.
  if (cut == 0) {
    cut = PROGRESS_WIDTH;
    while (cut > 0 && note[cut] != ' ') --cut;
  }
  if (cut == 0) cut = PROGRESS_WIDTH;
  // The parts alternate by the note's age: the first for 0 to 2 seconds, the second for 2 to 4,
  // then again. NOTREADY_ROW breaks after "file:" at cut 42, and the second part skips the blank
  // there.
  if (ns / NOTEPART_NS % 2 == 0)
    textrow(row, "%.*s", cut, note);
  else
    textrow(row, "%s", note + cut + (note[cut] == ' ' ? 1 : 0));
}

}  // namespace

void rowfor(char* row, const RowFacts& f) {
  switch (f.phase) {
    case Phase::looking:
      // Tested before the quiet socket, so the request to start the receiver again stays up
      // however long nothing is heard. The file being waited for is one past those done.
      if (f.sending && f.again)
        textrow(row, LOOKING_AGAIN_FORMAT, f.filesdone + 1, f.files, wholeseconds(f.lookedns));
      else if (f.quietns >= QUIET_NS)
        textrow(row, NOTHINGHEARD_FORMAT, f.socket, wholeseconds(f.quietns));
      else if (f.sending)
        textrow(row, LOOKING_FORMAT, f.socket, wholeseconds(f.lookedns));
      else
        textrow(row, WAITING_FORMAT, f.socket);
      return;
    case Phase::found:
      // A note of the side's says more than the silence.
      if (f.note) {
        noterow(row, f.note, f.notens);
        return;
      }
      if (f.silentns >= NOANSWER_NS) {
        textrow(row, NOANSWER_FORMAT, wholeseconds(f.silentns));
        return;
      }
      // Without a counted chunk or a known size neither bar is drawn, and the row ends up blank.
      if (f.files > 1 && f.size >= 0 && f.chunks > 0) {
        runrow(row, f.filesdone, f.files, f.sent, f.size, f.hundredths);
        return;
      }
      if (f.size >= 0 && f.chunks > 0) {
        progressrow(row, f.sent, f.size, f.hundredths);
        return;
      }
      break;
    case Phase::before:
    case Phase::ending:
      break;
  }
  textrow(row, "%s", "");
}

// Follows rowfor's precedence, note before silence, but gives the note whole since this line is
// not bound to the row's width. An empty out tells the caller there is nothing to write.
void progressline(char* out, size_t size, const RowFacts& f, const char* title) {
  out[0] = '\0';
  char row[PROGRESS_WIDTH + 1];
  bool silent = f.phase == Phase::found && f.silentns >= NOANSWER_NS;
  if (f.phase == Phase::found && f.note) {
    std::snprintf(out, size, "%s%s", ipxdrv::WHYPREFIX, f.note);
    return;
  }
  if (f.phase == Phase::looking || silent) {
    // Borrows the row's wording, then strips the blanks that padded it to full width.
    rowfor(row, f);
    size_t n = std::strlen(row);
    while (n > 0 && row[n - 1] == ' ') row[--n] = '\0';
    std::snprintf(out, size, "%s%s", ipxdrv::WHYPREFIX, row);
    return;
  }
  if (f.phase == Phase::before || !*title) return;
  // Requiring sent < size drops the time once all is sent, where secondsleft would return 0 and
  // the line would end in "0:00 left".
  long left = f.phase == Phase::found && f.size >= 0 && f.chunks > 0 && f.sent < f.size
                  ? secondsleft(f.sent, f.size, f.hundredths)
                  : -1;
  char when[40] = "";
  if (left >= 3600)
    std::snprintf(when, sizeof when, LINE_LEFT_HOURS, left / 3600, left / 60 % 60, left % 60);
  else if (left >= 0)
    std::snprintf(when, sizeof when, LINE_LEFT, left / 60, left % 60);
  std::snprintf(out, size, "%s%s", title, when);
}

// The row contains a percent sign, so it is passed as an argument and not as the format. Restoring
// the cursor lets other output continue where it was.
void showprogress(const char* row) {
  int x = wherex(), y = wherey();
  gotoxy(PROGRESS_X, PROGRESS_Y);
  cprintf("%s", row);
  gotoxy(x, y);
}

}  // namespace lanferry
