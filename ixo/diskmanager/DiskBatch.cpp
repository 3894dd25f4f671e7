#include "ixo/diskmanager/DiskBatch.h"

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/memory/DataWindow.h"
#include "platform/vx/taskLib.h"

// One transfer: its queue record (whose callback gives the batch's
// semaphore) and what the classification of its outcome needs.
struct DiskBatch::Transfer {
    DiskManager::AIOReq request;
    int op = DiskManager::kOpRead;
    UINT64 lba = 0;
    UINT32 sectors = 0;
    bool inFlight = false;
};

DiskBatch::DiskBatch() : mDone(vx::taskIdSelf()) {}

DiskBatch::~DiskBatch() { (void)Wait(); } // the queue records must outlive their callbacks

size_t DiskBatch::Read(unsigned short slot, DataWindow& window, UINT64 lba)
{
    return Queue(DiskManager::kOpRead, slot, window, lba);
}

size_t DiskBatch::Write(unsigned short slot, DataWindow& window, UINT64 lba)
{
    return Queue(DiskManager::kOpWrite, slot, window, lba);
}

size_t DiskBatch::Queue(int op, unsigned short slot, DataWindow& window, UINT64 lba)
{
    DiskManager* disks = DiskManager::GetInstance();
    auto transfer = std::make_unique<Transfer>();
    transfer->op = op;
    transfer->lba = lba;
    transfer->sectors = static_cast<UINT32>(window.GetLength() / kSectorSize);
    StatusCode status = StatusCode::Success;
    if (slot >= DiskManager::kSlotCount) {
        status = StatusCode::InternalError;
    } else if (!disks->DriveIsReady(slot)) {
        status = StatusCode::DiskNotPresent;
    } else {
        transfer->request.dm_aior_dn = slot;
        transfer->request.dm_aior_pdqrs.myCountSem = &mDone;
        status = op == DiskManager::kOpWrite ? disks->WriteDataAsync(window, lba, &transfer->request)
                                             : disks->ReadDataAsync(window, lba, &transfer->request);
        transfer->inFlight = status.ok();
        mInFlight += transfer->inFlight ? 1 : 0;
    }
    mTransfers.push_back(std::move(transfer));
    mOutcomes.push_back(status);
    return mOutcomes.size() - 1;
}

const std::vector<StatusCode>& DiskBatch::Wait()
{
    {
        DiskWaitScope waiting;
        takeCompletions(mDone, mInFlight); // each queued transfer's callback gives once
    }
    mInFlight = 0;
    DiskManager* disks = DiskManager::GetInstance();
    for (size_t i = 0; i < mTransfers.size(); ++i) {
        Transfer& transfer = *mTransfers[i];
        if (transfer.inFlight) {
            mOutcomes[i] = disks->DiskErrorHandler(transfer.request.dm_aior_dn, transfer.op, transfer.lba,
                                                   transfer.sectors, transfer.request.dm_aior_pdqrs.flags);
            transfer.inFlight = false;
        }
        // A refused request keeps its list too.
        delete static_cast<DiskSGL*>(transfer.request.dm_aior_pdqrs.buffer);
        transfer.request.dm_aior_pdqrs.buffer = nullptr;
    }
    return mOutcomes;
}
