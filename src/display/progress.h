// The progress of a transfer: the sending side's row (the panel's blank row
// under the Esc hint shows how much of the file is sent and how long the rest
// will take) and the terminal's title on both sides.
#pragma once

#include <cstddef>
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

// The terminal's title while a file moves (after the prefix of the lines on
// standard error): its words around the name.
inline constexpr char TITLEOF[] = " of ";
inline constexpr char TITLESENT[] = " sent";
inline constexpr char TITLERECEIVED[] = " received";

// Follows a transfer (progress(), on every dispstat): on the sending side the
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


}  // namespace lanferry
