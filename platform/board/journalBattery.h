// The journal memory's backup battery switch: the battery model
// (platform/vx/nvram.h) follows the SoC's GPIO 31 output, so that the
// firmware's switching decides whether the memory outlives a power cut.
#pragma once

namespace vx {

constexpr int kJournalBatteryGpio = 31;

namespace detail {
void journalBatteryAttach();
} // namespace detail

} // namespace vx
