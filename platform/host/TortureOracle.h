// What the host knows of every block a seeded torture run wrote: per block
// (LUN, LBA) the last acknowledged generation and the writes not
// acknowledged since (in flight, failed or cut short). A block read back
// with good status must hold the acknowledged generation or one of those,
// never anything else; a block never acknowledged may also read as zeros.
// A read may fail only while a fault stands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/SeededPattern.h"

namespace host {

// What a checked block held.
struct OracleFound {
    enum class Kind { Generation, Zeros, Foreign, ReadFailed };
    Kind kind = Kind::Zeros;
    PatternBlockName name; // Generation: the write it holds (of any seed, LUN or LBA)
};

// A block that read back otherwise than the oracle allows.
struct OracleFinding {
    UINT8 lun = 0;
    UINT64 lba = 0;
    UINT32 expected = 0;         // the acknowledged generation; 0: none (zeros)
    std::vector<UINT32> pending; // the writes not acknowledged since
    OracleFound found;
    // "seed 3 step 41: LUN 1 LBA 77: expected generation 12 (or pending 13),
    // found generation 9".
    std::string describe(UINT32 seed, UINT64 step) const;
};

struct OracleRange {
    UINT8 lun = 0;
    UINT64 lba = 0;
    UINT32 blocks = 0;
};

class TortureOracle {
public:
    explicit TortureOracle(UINT32 seed) : mSeed(seed) {}

    UINT32 seed() const { return mSeed; }
    // A write about to go out: the generation its data carries, every block
    // of it pending from now on.
    UINT32 writeIssued(UINT8 lun, UINT64 lba, UINT32 blocks);
    // The unit acknowledged it (status 0, no residue): its blocks hold it,
    // and the writes pending before it are over.
    void writeAcknowledged(UINT8 lun, UINT64 lba, UINT32 blocks, UINT32 generation);
    // A read of `blocks` blocks into `data`; `good` when it had status 0
    // and no residue. The first block that breaks the rules, if any; a failed
    // read breaks them unless `mayFail`.
    std::optional<OracleFinding> readChecked(UINT8 lun, UINT64 lba, UINT32 blocks, const UINT8* data, bool good,
                                             bool mayFail) const;
    // Every block written, as neighbouring ranges of at most `mostBlocks`.
    std::vector<OracleRange> written(UINT32 mostBlocks) const;

private:
    struct Block {
        UINT32 acknowledged = 0;
        std::vector<UINT32> pending;
    };
    static UINT64 key(UINT8 lun, UINT64 lba) { return UINT64(lun) << 56 | lba; }
    std::optional<OracleFinding> blockChecked(UINT8 lun, UINT64 lba, const UINT8* data) const;

    UINT32 mSeed;
    UINT32 mGeneration = 0;
    std::map<UINT64, Block> mBlocks;
};

} // namespace host
