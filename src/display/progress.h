// The progress row of the sending side: the panel's blank row under the Esc
// hint shows how much of the file is sent and how long the rest will take.
#pragma once

#include <cstdint>

namespace lanferry {

// The row's place and room in the panel window: between the hint (row 2) and
// "Last Message: " (row 4), inside the frame.
inline constexpr int PROGRESS_X = 2, PROGRESS_Y = 3, PROGRESS_WIDTH = 59;
// The bar at the row's start: a full block for each part done, a light
// shade for each part to come (code page 437).
inline constexpr int BAR_WIDTH = 36;
inline constexpr unsigned char BAR_DONE = 0xDB;
inline constexpr unsigned char BAR_TODO = 0xB0;
// After the bar: the percentage, then the time left.
inline constexpr char PERCENT_FORMAT[] = " %3d%%";
inline constexpr char LEFT_MINUTES[] = "  %ld:%02ld left";
inline constexpr char LEFT_HOURS[] = "  %ld:%02ld:%02ld left";
// The longest time left shown: 99:59:59.
inline constexpr long LEFT_MOST = 99 * 3600 + 59 * 60 + 59;

// The whole percentage of size that sent is (100 when size is 0; never more).
int percentof(int64_t sent, int64_t size);
// The seconds the rest of size will take at the rate of sent bytes in
// hundredths, rounded up, at most LEFT_MOST; -1 while there is no rate
// (nothing sent, or no time passed).
long secondsleft(int64_t sent, int64_t size, int32_t hundredths);
// The row (PROGRESS_WIDTH characters and a NUL) for sent bytes of size in
// hundredths of a second: the bar, the percentage and, once there is a
// rate, the time left; blanks fill the rest.
void progressrow(char* row, int64_t sent, int64_t size, int32_t hundredths);
// Writes a row at its place in the current colours; the cursor stays where
// it was.
void showprogress(const char* row);

}  // namespace lanferry
