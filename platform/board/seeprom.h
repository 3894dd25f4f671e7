// The boot serial EEPROM: 8 KiB on TWSI controller 0, kept in the state
// folder as seeprom.img. It answers slave addresses 0x50 to 0x57: with a
// two-byte offset the offset is the byte address; with a one-byte offset
// the low three address bits select the 256-byte block. Reads run on across
// the whole part; a write stays within its 16-byte line and wraps to the
// line's start, as the part's page buffer does.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kSeepromChannel = 0;
constexpr UINT32 kSeepromAddress = 0x50;
constexpr UINT32 kSeepromAddresses = 8;
constexpr UINT32 kSeepromSize = 8192;
constexpr UINT32 kSeepromLineSize = 16;

namespace detail {
void seepromAttach();
} // namespace detail

} // namespace vx
