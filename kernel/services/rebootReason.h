// The reason for the next reboot, kept across the reset: on the flash disk
// on the boards that keep it there, in the persistent-memory arena's region
// "RBRES" on the others.
#pragma once

#include "abi/systemCallArgs.h"

// The size of a reason's buffer, terminator included.
using zelko::abi::kRebootReasonSize;

// Where the reason is kept on the boards that keep it on flash.
constexpr const char* kRebootReasonFile = "/bd0/RebootReason";
// The arena's region of the reason on the other boards.
constexpr const char* kRebootReasonRegion = "RBRES";

// Stores the text (at most kRebootReasonSize characters with its
// terminator); reads it into a buffer of that size. Each 0 or -1; a store
// that did not reach the flash whole and synced is -1, and said so.
[[nodiscard]] int setRebootReason(const char* text);
int getRebootReason(char* text);
// Adds `suffix` to the stored reason.
[[nodiscard]] int appendRebootReason(const char* suffix);
