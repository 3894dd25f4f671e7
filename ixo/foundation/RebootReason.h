// The reason the process leaves the kernel for the next reboot: the local
// time of its writing as "%Y%m%d %H:%M " (kRebootReasonStampLength
// characters), then the reason, zelko::abi::kRebootReasonSize bytes in all
// with the terminator.
#pragma once

#include <cstddef>

constexpr size_t kRebootReasonStampLength = 15;

// Writes the stamp and a terminator at the start of `buffer`; its length.
size_t StampRebootReason(char* buffer);
