// The Zone-0 info table's trace switches, group "z0it", and the two ways
// its messages show an owner's 8 signature bytes.
#pragma once

#include <string>

#include "ixo/foundation/Trace.h"
#include "platform/vx/vxTypes.h"

extern Trace z0itTraceVRBMFlow;
extern Trace z0itTraceVRBLFlow;
extern Trace z0itTraceErrorFlow;

// "0x" and 16 digits: the bytes as one little-endian 64-bit number.
std::string z0itSignatureText(const UINT8 (&signature)[8]);
// Each non-zero byte as a character.
std::string z0itSignatureCharacters(const UINT8 (&signature)[8]);
