// The two sides of the transfer dialogue.
#pragma once

namespace lanferry {

void sender();
void recver();

}  // namespace lanferry
