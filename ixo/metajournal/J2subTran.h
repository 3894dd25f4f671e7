// One metadata write staged in a journal set: where it goes and a view of
// its data, which stays in the caller's stores until the commit copies it.
#pragma once

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/SlabAllocator.h"

class CacheTrackerObject;

class J2subTran : public SlabAllocator<J2subTran> {
public:
    J2subTran(CacheTrackerObject* writerClid, UINT64 firstLba, UINT16 slot, DataWindow& data)
        : clid(writerClid), lba(firstLba), drive(slot), window(data)
    {
    }
    virtual ~J2subTran() = default;
    J2subTran(const J2subTran&) = delete;
    J2subTran& operator=(const J2subTran&) = delete;

    // The block after the last one written.
    UINT64 endLba() const { return lba + window.GetLength() / kSectorSize; }

    J2subTran* next = nullptr;
    // The cache handle through which the writer held the range it wrote;
    // kept whole in memory, as the process's addresses are 64 bits wide.
    CacheTrackerObject* clid;
    UINT64 lba;
    UINT16 drive;
    // 1 when the writer carried the error-injection mark: the spill fails
    // the write as the disk would.
    UINT8 errorInject = 0;
    // Shares the caller's stores: staging copies no data.
    DataWindow window;
};

// Deletes a chain of writes linked by next.
void deleteWrites(J2subTran* first);
