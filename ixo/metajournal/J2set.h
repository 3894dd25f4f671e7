// The journal set of one transaction: what the transaction has staged in the
// metadata journal, made when its first tracker is and deleted by its last.
#pragma once

#include <mutex>
#include <vector>

#include "ixo/foundation/clidTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/SlabAllocator.h"

class J2set : public SlabAllocator<J2set> {
public:
    // Bit 0 of mFlags: flush the journal when the transaction commits.
    static constexpr UINT32 kFlushFlag = 0x1;

    explicit J2set(UINT64 transId) : mTransId(transId) {}

    UINT64 mTransId;
    UINT32 mFlags = 0;
    // The CLIDs that the set's writes touched.
    clidTracker mClids;

    // One metadata write staged by the transaction: the disk, the data and
    // where it goes.
    struct StagedWrite {
        unsigned short slot;
        DataWindow window;
        UINT64 lba;
    };
    // The transaction's sub-trackers may stage from several threads.
    std::mutex mWritesLock;
    std::vector<StagedWrite> mWrites;
};
