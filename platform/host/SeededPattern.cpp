#include "platform/host/SeededPattern.h"

#include <cstring>

namespace host {
namespace {

constexpr UINT32 kWordsPerBlock = kPatternBlockBytes / sizeof(UINT64);

UINT64 mix(UINT64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

void blockFill(UINT32 seed, UINT8 lun, UINT64 lba, UINT64* words)
{
    // LUN 0 keeps the pattern its blocks had before the LUN took part.
    const UINT64 base = mix((UINT64(seed) << 40) ^ (UINT64(lun) << 32) ^ lba);
    for (UINT32 i = 0; i < kWordsPerBlock; ++i) {
        words[i] = seed == 0 ? 0 : mix(base + i);
    }
}

} // namespace

void patternFill(UINT32 seed, UINT64 startBlk, UINT32 blocks, UINT8* data, UINT8 lun)
{
    for (UINT32 b = 0; b < blocks; ++b) {
        UINT64 words[kWordsPerBlock];
        blockFill(seed, lun, startBlk + b, words);
        memcpy(data + size_t(b) * kPatternBlockBytes, words, kPatternBlockBytes);
    }
}

UINT32 patternFirstDiffering(UINT32 seed, UINT64 startBlk, UINT32 blocks, const UINT8* data, UINT8 lun)
{
    for (UINT32 b = 0; b < blocks; ++b) {
        UINT64 words[kWordsPerBlock];
        blockFill(seed, lun, startBlk + b, words);
        if (memcmp(data + size_t(b) * kPatternBlockBytes, words, kPatternBlockBytes) != 0) {
            return b;
        }
    }
    return blocks;
}

std::vector<Piece> seededPieces(UINT32 seed, UINT64 startBlk, UINT32 commands, UINT32 mostBlocks)
{
    std::vector<Piece> pieces;
    UINT64 state = mix(seed);
    UINT64 at = startBlk;
    for (UINT32 i = 0; i < commands && mostBlocks != 0; ++i) {
        state = mix(state);
        const UINT32 size = UINT32(1 + state % mostBlocks);
        pieces.push_back({at, size});
        at += size;
    }
    return pieces;
}

} // namespace host
