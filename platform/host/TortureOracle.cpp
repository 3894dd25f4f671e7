/*
 * Judges data read back from the unit against the writes the host sent. A write goes through
 * writeIssued first, which hands out the generation its data must carry, and through
 * writeAcknowledged once it has succeeded; a write that failed stays pending, so its blocks may
 * hold it or not. readChecked works from the names found in the data, and describe turns a finding
 * into a line for the log.
 */
#include "platform/host/TortureOracle.h"

#include <algorithm>
#include <sstream>

namespace host {
namespace {

// Seed and address are printed only where they differ from the block checked, so a bare generation
// is another write to this same block.
std::string foundText(const OracleFound& found, UINT32 seed, UINT8 lun, UINT64 lba)
{
    std::ostringstream out;
    switch (found.kind) {
    case OracleFound::Kind::ReadFailed:
        return "a failed read";
    case OracleFound::Kind::Zeros:
        return "zeros";
    case OracleFound::Kind::Foreign:
        return "no generation (torn or foreign data)";
    case OracleFound::Kind::Generation:
        out << "generation " << found.name.generation;
        if (found.name.seed != seed) {
            out << " of seed " << found.name.seed;
        }
        if (found.name.lun != lun || found.name.lba != lba) {
            out << " of LUN " << unsigned(found.name.lun) << " LBA " << found.name.lba;
        }
        break;
    }
    return out.str();
}

} // namespace

std::string OracleFinding::describe(UINT32 seed, UINT64 step) const
{
    std::ostringstream out;
    out << "seed " << seed << " step " << step << ": LUN " << unsigned(lun) << " LBA " << lba << ": expected ";
    if (expected == 0) {
        out << "zeros";
    } else {
        out << "generation " << expected;
    }
    if (!pending.empty()) {
        out << " (or pending";
        for (UINT32 generation : pending) {
            out << " " << generation;
        }
        out << ")";
    }
    out << ", found " << foundText(found, seed, lun, lba);
    return out.str();
}

UINT32 TortureOracle::writeIssued(UINT8 lun, UINT64 lba, UINT32 blocks)
{
    // Counting starts at 1, which leaves 0 to mean that no write was acknowledged.
    const UINT32 generation = ++mGeneration;
    for (UINT32 b = 0; b < blocks; ++b) {
        mBlocks[key(lun, lba + b)].pending.push_back(generation);
    }
    return generation;
}

void TortureOracle::writeAcknowledged(UINT8 lun, UINT64 lba, UINT32 blocks, UINT32 generation)
{
    for (UINT32 b = 0; b < blocks; ++b) {
        Block& block = mBlocks[key(lun, lba + b)];
        block.acknowledged = generation;
        // If 4 and 5 were issued and 5 is acknowledged, the block must hold 5, and reading 4 is a
        // finding from then on.
        block.pending.clear();
    }
}

std::optional<OracleFinding> TortureOracle::blockChecked(UINT8 lun, UINT64 lba, const UINT8* data) const
{
    // find leaves the map alone; adding an entry here would make written() list a block no write
    // touched.
    const auto known = mBlocks.find(key(lun, lba));
    static const Block kNeverWritten;
    const Block& block = known == mBlocks.end() ? kNeverWritten : known->second;
    OracleFound found;
    if (const std::optional<PatternBlockName> name = patternBlockName(data)) {
        found = {OracleFound::Kind::Generation, *name};
        const bool ours = name->seed == mSeed && name->lun == lun && name->lba == lba;
        if (ours && (name->generation == block.acknowledged ||
                     std::find(block.pending.begin(), block.pending.end(), name->generation) != block.pending.end())) {
            return std::nullopt;
        }
    } else if (patternBlockZeros(data)) {
        // Zeros pass even with writes pending, as long as none was acknowledged. Otherwise the
        // finding reports found with its default kind, Zeros.
        if (block.acknowledged == 0) {
            return std::nullopt;
        }
    } else {
        found.kind = OracleFound::Kind::Foreign;
    }
    return OracleFinding{lun, lba, block.acknowledged, block.pending, found};
}

std::optional<OracleFinding> TortureOracle::readChecked(UINT8 lun, UINT64 lba, UINT32 blocks, const UINT8* data,
                                                        bool good, bool mayFail) const
{
    if (!good) {
        if (mayFail) {
            return std::nullopt;
        }
        // A failed read does not say which block failed, so the finding names the first one of the
        // range.
        const auto known = mBlocks.find(key(lun, lba));
        OracleFinding finding{lun, lba, 0, {}, {OracleFound::Kind::ReadFailed, {}}};
        if (known != mBlocks.end()) {
            finding.expected = known->second.acknowledged;
            finding.pending = known->second.pending;
        }
        return finding;
    }
    for (UINT32 b = 0; b < blocks; ++b) {
        if (std::optional<OracleFinding> finding = blockChecked(lun, lba + b, data + size_t(b) * kPatternBlockBytes)) {
            return finding;
        }
    }
    return std::nullopt;
}

std::vector<OracleRange> TortureOracle::written(UINT32 mostBlocks) const
{
    std::vector<OracleRange> ranges;
    // The key holds the LUN in its top byte and the LBA in the 56 bits below, so the map's order
    // is by LUN, then LBA, and neighbours follow each other. Five blocks from LBA 10 with
    // mostBlocks 2 give ranges at 10, 12 and 14 of 2, 2 and 1 blocks.
    for (const auto& [at, block] : mBlocks) {
        const UINT8 lun = UINT8(at >> 56);
        const UINT64 lba = at & ((UINT64(1) << 56) - 1);
        OracleRange* last = ranges.empty() ? nullptr : &ranges.back();
        if (last != nullptr && last->lun == lun && last->lba + last->blocks == lba && last->blocks < mostBlocks) {
            ++last->blocks;
        } else {
            ranges.push_back({lun, lba, 1});
        }
    }
    return ranges;
}

} // namespace host
