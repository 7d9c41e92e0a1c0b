// Placeholder until the Ethernet and tunnel backends land; delete then.
#include "platform/ipxdrv/backend.h"

namespace lanferry::ipxdrv {
std::unique_ptr<Backend> makeetherbackend(const std::string&, const std::string&, std::string& why) {
  why = "ether networks are not built in yet";
  return nullptr;
}
std::unique_ptr<Backend> makedosboxbackend(const std::string&, uint16_t, std::string& why) {
  why = "dosbox networks are not built in yet";
  return nullptr;
}
}  // namespace lanferry::ipxdrv
