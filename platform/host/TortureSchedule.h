// The steps of a seeded torture run: host I/O over two LUNs in both
// acknowledgement modes, interleaved with the faults a unit promises to
// survive. Everything follows from the seed, nothing from what the unit
// answers, so the same seed replays the same steps. The disk faults all
// fall on one slot per seed: nothing heals a pack, and a fault on a
// second slot would be a second fault in one redundancy group.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace host {

enum class TortureAction {
    Write,
    Read,
    Synchronous, // writes acknowledged once on the disks
    Asynchronous,
    Pull, // the fault slot's disk
    Insert,
    MediaError, // unreadable sectors on the fault slot's disk
    MediaClear,
    Cut,   // the power cut with the battery on
    Crash, // the launcher killed
};

// A CRC-checked record of the fault slot's disk overwritten while the unit
// is off.
enum class TortureRecord {
    None,
    IdentityCopy,
    ZoneTableCopy, // the copy the disk holds, if it holds one
};

struct TortureIo {
    UINT8 lun = 0;
    UINT64 lba = 0;
    UINT32 blocks = 0;
};

struct TortureStep {
    UINT64 number = 0;
    TortureAction action = TortureAction::Read;
    TortureIo io;                                    // Write, Read
    UINT64 firstSector = 0;                          // MediaError
    UINT64 lastSector = 0;                           // MediaError
    std::vector<UINT32> keepPercent;                 // Cut: what each slot's disk cache keeps of its unflushed sectors
    UINT64 lossSeed = 0;                             // Cut: which sectors those are
    std::vector<TortureIo> inFlight;                 // Cut, Crash: writes sent while the power goes
    UINT32 crashAfterMs = 0;                         // Crash: how long after the writes start
    TortureRecord overwritten = TortureRecord::None; // Cut, Crash
    UINT32 identityCopy = 0;                         // IdentityCopy: which of the three
};

struct TortureShape {
    UINT32 slots = 4;
    UINT8 luns = 2;
    UINT64 windowBlocks = 16384; // each LUN's blocks from 0 that the run writes
    UINT32 mostBlocks = 1024;    // blocks of one command at most
    UINT32 powerEventsMost = 1;  // cuts and crashes, each a boot
};

class TortureSchedule {
public:
    TortureSchedule(UINT32 seed, const TortureShape& shape);

    UINT32 faultSlot() const { return mFaultSlot; }
    TortureStep next();
    // One line of the schedule's log: "step 12: write LUN 1 LBA 4096 blocks 17".
    std::string line(const TortureStep& step) const;

private:
    TortureIo io();
    UINT64 below(UINT64 bound) { return bound == 0 ? 0 : mRandom() % bound; }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(mRandom) < p; }
    TortureStep powerEvent(TortureStep step);

    TortureShape mShape;
    std::mt19937_64 mRandom;
    UINT32 mFaultSlot;
    UINT64 mNumber = 0;
    std::vector<UINT64> mCursor; // per LUN: where the sequential run goes on
    bool mSynchronous = false;
    bool mPulled = false;
    UINT64 mPulledAt = 0;
    bool mMediaError = false;
    UINT64 mMediaErrorAt = 0;
    UINT32 mPowerEvents = 0;
};

} // namespace host
