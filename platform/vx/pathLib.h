// Paths below a device: the rest of a path after the device's name, split
// into its components. "." and empty components drop out and ".." steps
// back one component; a ".." that would leave the device is refused, so a
// path never names anything outside the device it was opened on.
#pragma once

#include <string>
#include <vector>

namespace vx::detail {

// False with errno set: ENOENT when the rest does not start a new component
// ("/bd0x" is not below "/bd0"), EACCES for a ".." that leaves the device.
bool pathSplit(const char* rest, std::vector<std::string>& components);
// The components joined with '/' ("" for the device's root).
std::string pathJoin(const std::vector<std::string>& components);

} // namespace vx::detail
