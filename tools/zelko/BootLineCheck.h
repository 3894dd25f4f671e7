// The boot loader's look at the boot line it hands the kernel: the first
// line of the state folder's "bootline", which the kernel parses into its
// boot parameters. A line the kernel cannot read whole, or that names no
// storage process, still boots, but only part of the unit: the launcher
// says so before each boot.
#pragma once

#include <string>
#include <vector>

namespace zelko::launcher {

// What is wrong with the boot line in the file at `path`, one sentence each;
// none when the kernel reads it whole and it names a process to launch.
std::vector<std::string> bootLineProblems(const std::string& path);

} // namespace zelko::launcher
