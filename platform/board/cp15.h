// The CPU's coprocessor-15 registers that the board bring-up checks read
// and set: the control register (bit 1 turns alignment faults on), the
// extra-features register, the cache type register (read-only), the event
// select register and the L2 cache's performance counter 0 (control, low and
// high words). They start at the CPU's reset values; one set for the board.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

enum class Cp15Register {
    Control,
    ExtraFeatures,
    CacheType,
    EventSelect,
    L2Counter0Control,
    L2Counter0Low,
    L2Counter0High
};

constexpr UINT32 kCp15AlignmentFault = 0x2;
// Cache type, in the format before ARMv7: separate instruction and data
// caches, each field (bits 11-0 instruction, 23-12 data) with the size in
// bits 9-6, the associativity in bits 5-3 (2^n ways) and the line length in
// bits 1-0 (2^(n+1) words): 32 KiB, 4-way, 8-word lines.
constexpr UINT32 kCp15CacheTypeReset = 0x1D192192;

UINT32 cp15Read(Cp15Register reg);
// A write to the cache type register changes nothing.
void cp15Write(Cp15Register reg, UINT32 value);

} // namespace vx
