// The names of the disk interface's codes, for console output, traces and
// failure dumps. Each never fails: a code outside its table gives a fixed
// text of its own. Also the console's form of an address.
#pragma once

#include <cstdint>

#include "platform/vx/vxTypes.h"

const char* getDiskReturnStatusAsString(UINT32 code);
const char* getDiskCommandAsString(UINT32 code);
const char* getScsiOpAsString(UINT32 opcode);
const char* getSATACommandAsString(UINT32 command);
const char* getSmartAttribAsString(UINT32 id);
const char* getDiskPowerModeAsString(UINT32 state);
const char* getZelkoAttributeNameAsString(UINT32 id);

// The set bits of a "/disk" request header's flag words. Each function keeps
// one workspace, so the text is valid until its next call from any task.
const char* getDiskCommandFlagsAsString(UINT32 flags);
const char* getDiskStatusFlagsAsString(UINT32 flags);

// An address for the console's 8-digit "0x%08lX" form (wider on a 64-bit host).
inline unsigned long diskPrintAddress(const void* p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}
