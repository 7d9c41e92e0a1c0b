// Placeholder until the clock lands; delete then.
#include <unistd.h>
#include "platform/clock/clock.h"
namespace lanferry {
void gettime(time* t) { *t = {}; }
void sleepseconds(unsigned s) { ::sleep(s); }
void setfakeclock(const time*) {}
}  // namespace lanferry
