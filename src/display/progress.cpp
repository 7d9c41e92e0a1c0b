// The progress row of the sending side.
#include "display/progress.h"

#include <cstdio>
#include <cstring>

#include "platform/console/conio.h"

namespace lanferry {

int percentof(int64_t sent, int64_t size) {
  if (size <= 0 || sent >= size) return 100;
  if (sent <= 0) return 0;
  return static_cast<int>(static_cast<double>(sent) * 100 / static_cast<double>(size));
}

long secondsleft(int64_t sent, int64_t size, int32_t hundredths) {
  if (sent <= 0 || hundredths <= 0) return -1;
  if (sent >= size) return 0;
  double left = static_cast<double>(size - sent) * hundredths / 100.0 / static_cast<double>(sent);
  if (left > LEFT_MOST) return LEFT_MOST;
  long whole = static_cast<long>(left);
  return whole < left ? whole + 1 : whole;
}

void progressrow(char* row, int64_t sent, int64_t size, int32_t hundredths) {
  int percent = percentof(sent, size);
  int done = percent == 100 ? BAR_WIDTH
                            : static_cast<int>(static_cast<double>(sent) * BAR_WIDTH /
                                               static_cast<double>(size));
  int n = 0;
  for (; n < BAR_WIDTH; ++n) row[n] = static_cast<char>(n < done ? BAR_DONE : BAR_TODO);
  n += std::snprintf(row + n, static_cast<size_t>(PROGRESS_WIDTH - n + 1), PERCENT_FORMAT, percent);
  long left = secondsleft(sent, size, hundredths);
  if (left >= 0 && n < PROGRESS_WIDTH) {
    int room = PROGRESS_WIDTH - n + 1;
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

void showprogress(const char* row) {
  int x = wherex(), y = wherey();
  gotoxy(PROGRESS_X, PROGRESS_Y);
  cprintf("%s", row);
  gotoxy(x, y);
}

}  // namespace lanferry
