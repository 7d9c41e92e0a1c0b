// What the display driver and the terminal test share.
#pragma once

namespace lanferry {
// The driver's one message on standard output, before the screen phase.
inline constexpr char DRIVER_STARTED[] = "driver started\n";
// The file name the driver shows in the panel.
inline constexpr char DRIVER_FILENAME[] = "driver.txt";
}  // namespace lanferry
