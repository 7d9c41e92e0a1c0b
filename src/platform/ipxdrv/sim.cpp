/*
 * Any request for a simulated network ends in null and a reason.
 */
#include "platform/ipxdrv/ipxdrv.h"
namespace lanferry::ipxdrv {
std::unique_ptr<Backend> makesimbackend(const std::string&, const std::string&, std::string& why) {
  why = "the simulated segment is not built in yet";
  return nullptr;
}
}  // namespace lanferry::ipxdrv
