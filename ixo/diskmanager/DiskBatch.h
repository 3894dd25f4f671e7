// A batch of single-disk reads and writes, any number on any disks, each
// queued on its disk as it is added and all waited for once: a disk's own
// queue paces its transfers, and the waits of all disks overlap. Transfers
// of one batch over the same sectors of a disk may land in any order, so
// a caller that needs an order puts them in separate batches.
//
// Completion contract: every transfer has an outcome once Wait returns,
// the disk manager's classification of it (DiskErrorHandler, with its error
// reports); a disk that is not ready answers DiskNotPresent and one that
// refuses the request its answer, neither waited for. Only the thread that
// made the batch waits on it; the destructor waits for what is still in
// flight.
#pragma once

#include <memory>
#include <vector>

#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;

class DiskBatch {
public:
    DiskBatch();
    ~DiskBatch();
    DiskBatch(const DiskBatch&) = delete;
    DiskBatch& operator=(const DiskBatch&) = delete;

    // Queues a read (write) of the window at the disk's sector; the window
    // lives until the wait. The transfer's index in the batch.
    size_t Read(unsigned short slot, DataWindow& window, UINT64 lba);
    size_t Write(unsigned short slot, DataWindow& window, UINT64 lba);
    // Waits for every transfer queued so far; the outcomes by index.
    const std::vector<StatusCode>& Wait();

private:
    struct Transfer;

    size_t Queue(int op, unsigned short slot, DataWindow& window, UINT64 lba);

    LightweightSemaphore mDone;
    std::vector<std::unique_ptr<Transfer>> mTransfers;
    std::vector<StatusCode> mOutcomes;
    UINT32 mInFlight = 0;
};
