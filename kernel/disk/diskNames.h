// The names of the disk interface's codes, for console output, traces and
// failure dumps. Each never fails: a code outside its table gives a fixed
// text of its own.
#pragma once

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
