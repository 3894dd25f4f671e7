// A Spansion MirrorBit NOR flash on a 16-bit bus, for the boards that boot
// from NOR (this board has none, so it is attached only on request). It
// takes the part's command sequences (reset, unlock cycles, word program,
// sector and chip erase, the 32-word write buffer); programming only
// clears bits and completes at once, so data polling reads the data back.
// A sector can be made to never erase (it then reads as erasing, 0), and programming can be made to fail
// (the word then reads with bit 5 set and bit 7 inverted until a reset).
// Its contents live in memory and start erased.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kNorFlashBase = 0xF8000000;
constexpr UINT32 kNorFlashSize = 0x4000000;
constexpr UINT32 kNorFlashSectorBytes = 0x20000;

// Attaches an erased part at kNorFlashBase; detaching forgets it.
STATUS norFlashAttach();
STATUS norFlashDetach();

void norFlashEraseFails(UINT32 sectorAddress, bool fails);
void norFlashProgramFails(bool fails);
// Sector erase commands taken so far.
UINT32 norFlashEraseCommands();

} // namespace vx
