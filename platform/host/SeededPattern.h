// The data hosts write and check: every block's bytes follow from
// a seed, the LUN and the block's address, so a range can be checked after a
// restart with nothing kept but the seed. Seed 0 is all zeros (never
// written).
#pragma once

#include <vector>

#include "platform/vx/vxTypes.h"

namespace host {

constexpr UINT32 kPatternBlockBytes = 512;

void patternFill(UINT32 seed, UINT64 startBlk, UINT32 blocks, UINT8* data, UINT8 lun = 0);
// The first block of the range that differs from the pattern, or `blocks`.
UINT32 patternFirstDiffering(UINT32 seed, UINT64 startBlk, UINT32 blocks, const UINT8* data, UINT8 lun = 0);

// `commands` neighbouring commands from `startBlk`, of 1 to `mostBlocks`
// blocks each, their sizes drawn from the seed: the same for the same seed.
struct Piece {
    UINT64 startBlk;
    UINT32 numBlks;
};
std::vector<Piece> seededPieces(UINT32 seed, UINT64 startBlk, UINT32 commands, UINT32 mostBlocks);

} // namespace host
