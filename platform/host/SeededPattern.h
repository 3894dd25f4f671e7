// The data hosts write and check: every block's bytes follow from
// a seed, the LUN and the block's address, so a range can be checked after a
// restart with nothing kept but the seed. Seed 0 is all zeros (never
// written). A block of a generation above 0 also names the write it came
// from: it starts with its seed, LUN, block and generation, so a reader
// tells which write a block holds, or that it holds none.
#pragma once

#include <optional>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace host {

constexpr UINT32 kPatternBlockBytes = 512;

// Generation 0 is the pattern without a name, as the blocks had it before
// generations took part.
void patternFill(UINT32 seed, UINT64 startBlk, UINT32 blocks, UINT8* data, UINT8 lun = 0, UINT32 generation = 0);
// The first block of the range that differs from the pattern, or `blocks`.
UINT32 patternFirstDiffering(UINT32 seed, UINT64 startBlk, UINT32 blocks, const UINT8* data, UINT8 lun = 0);

// `commands` neighbouring commands from `startBlk`, of 1 to `mostBlocks`
// blocks each, their sizes drawn from the seed: the same for the same seed.
// What a block of a generation above 0 names.
struct PatternBlockName {
    UINT32 seed = 0;
    UINT8 lun = 0;
    UINT64 lba = 0;
    UINT32 generation = 0;
    bool operator==(const PatternBlockName&) const = default;
};
// The write a block holds, when the whole block is that write's (none for
// zeros, generation 0's pattern, a torn block or foreign data).
std::optional<PatternBlockName> patternBlockName(const UINT8* block);
bool patternBlockZeros(const UINT8* block);

struct Piece {
    UINT64 startBlk;
    UINT32 numBlks;
};
std::vector<Piece> seededPieces(UINT32 seed, UINT64 startBlk, UINT32 commands, UINT32 mostBlocks);

} // namespace host
