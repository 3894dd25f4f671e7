// The process-wide developer debug masks. A developer debug line is written
// only while its level bit is set in `debugLevel` and its module bit in
// `debugModules`; nothing in the system changes them, a developer does.
#pragma once

extern unsigned long debugLevel;
extern unsigned long debugModules;

// Level of the parity code's step-by-step lines.
constexpr unsigned long kDebugLevelParity = 0x8000;
// Modules: the XOR of windows, and the building of diagonal windows.
constexpr unsigned long kDebugModuleXORWindow = 0x100000;
constexpr unsigned long kDebugModuleXOR2DBuild = 0x400000;

inline bool debugLineOn(unsigned long level, unsigned long module)
{
    return (debugLevel & level) != 0 && (debugModules & module) != 0;
}
