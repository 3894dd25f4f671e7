/*
 * Computes block contents from seed, LUN, address and generation, and checks data by computing the
 * same bytes again. blockFill makes one block and serves the filling, the comparison and the
 * recognition of a named block. The split of a run into commands comes from the same mixer, so it
 * too needs nothing but its arguments.
 */
#include "platform/host/SeededPattern.h"

#include <cstring>

namespace host {
namespace {

constexpr UINT32 kWordsPerBlock = kPatternBlockBytes / sizeof(UINT64);

// Each step can be inverted, so distinct inputs give distinct outputs; the added constant keeps an
// input of 0 from staying 0.
UINT64 mix(UINT64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Starts a named block; no block of generation 0 starts with it but by a
// chance of one in 2^64.
constexpr UINT64 kNameMark = 0x5A4C4B47454E3031ull;
constexpr UINT32 kNameWords = 4;

void blockFill(UINT32 seed, UINT8 lun, UINT64 lba, UINT32 generation, UINT64* words)
{
    // LUN 0 keeps the pattern its blocks had before the LUN took part.
    const UINT64 base = mix((UINT64(seed) << 40) ^ (UINT64(lun) << 32) ^ lba) ^ (generation == 0 ? 0 : mix(generation));
    for (UINT32 i = 0; i < kWordsPerBlock; ++i) {
        words[i] = seed == 0 ? 0 : mix(base + i);
    }
    if (seed != 0 && generation != 0) {
        // The generation also went into base, so the words after the name differ between two
        // writes of one block, and a block torn between them matches neither.
        words[0] = kNameMark;
        words[1] = UINT64(seed) << 32 | lun;
        words[2] = lba;
        words[3] = generation;
    }
}

} // namespace

void patternFill(UINT32 seed, UINT64 startBlk, UINT32 blocks, UINT8* data, UINT8 lun, UINT32 generation)
{
    for (UINT32 b = 0; b < blocks; ++b) {
        UINT64 words[kWordsPerBlock];
        blockFill(seed, lun, startBlk + b, generation, words);
        memcpy(data + size_t(b) * kPatternBlockBytes, words, kPatternBlockBytes);
    }
}

UINT32 patternFirstDiffering(UINT32 seed, UINT64 startBlk, UINT32 blocks, const UINT8* data, UINT8 lun)
{
    for (UINT32 b = 0; b < blocks; ++b) {
        UINT64 words[kWordsPerBlock];
        blockFill(seed, lun, startBlk + b, 0, words);
        if (memcmp(data + size_t(b) * kPatternBlockBytes, words, kPatternBlockBytes) != 0) {
            return b;
        }
    }
    return blocks;
}

std::optional<PatternBlockName> patternBlockName(const UINT8* block)
{
    UINT64 head[kNameWords];
    memcpy(head, block, sizeof(head));
    // Ruling out the stray bits first keeps the narrowing below exact: a LUN field of 0x101 would
    // otherwise be taken for LUN 1.
    if (head[0] != kNameMark || head[1] >> 32 == 0 || head[3] == 0 || head[3] > UINT32(-1) ||
        (head[1] & 0xFFFFFF00u) != 0) {
        return std::nullopt;
    }
    const PatternBlockName name{UINT32(head[1] >> 32), UINT8(head[1]), head[2], UINT32(head[3])};
    UINT64 words[kWordsPerBlock];
    blockFill(name.seed, name.lun, name.lba, name.generation, words);
    if (memcmp(block, words, kPatternBlockBytes) != 0) {
        return std::nullopt;
    }
    return name;
}

bool patternBlockZeros(const UINT8* block)
{
    static const UINT8 zeros[kPatternBlockBytes] = {};
    return memcmp(block, zeros, kPatternBlockBytes) == 0;
}

std::vector<Piece> seededPieces(UINT32 seed, UINT64 startBlk, UINT32 commands, UINT32 mostBlocks)
{
    std::vector<Piece> pieces;
    UINT64 state = mix(seed);
    UINT64 at = startBlk;
    for (UINT32 i = 0; i < commands && mostBlocks != 0; ++i) {
        state = mix(state);
        // With mostBlocks 8 and a state of 21, 21 % 8 is 5, so the piece takes 6 blocks and the
        // next one starts 6 blocks on.
        const UINT32 size = UINT32(1 + state % mostBlocks);
        pieces.push_back({at, size});
        at += size;
    }
    return pieces;
}

} // namespace host
