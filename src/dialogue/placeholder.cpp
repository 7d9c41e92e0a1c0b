// Placeholder until the sides land; delete then.
#include "dialogue/dialogue.h"
namespace lanferry {
void sender() {}
void recver() {}
}  // namespace lanferry
