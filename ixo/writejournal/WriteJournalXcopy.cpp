// EXTENDED COPY into the journal: not journalled, but parsed, its ranges
// locked against the write workers and every other transaction, the
// destination emptied in the cache, and the copy handed to the copy
// manager, whose thread copies and answers the host.
#include <algorithm>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/RangeInterlockRange.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/XcopyRequest.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kXcopyLimitUs = 3000000;
constexpr UINT32 kLockRangeLimitUs = 3000000;
constexpr UINT32 kHex64 = 4;
constexpr const char* kWho = "ProcessHostXcopy";

// One side of a copy: where it lies, its transaction and its cache lock.
struct CopySide {
    const char* name;
    UINT32 lun;
    UINT64 lba;
    UINT32 count;
    IOTracker* io;
    CacheTrackerObject** cto;
};

// The parameter list: the first block of the request's write store, as
// many bytes as that block holds of the store.
StatusCode parse(ClientRequest& request, xcopyRequest& copy)
{
    UINT8* list = nullptr;
    unsigned long bytes = 0;
    if (request.writeStore != nullptr) {
        (void)request.writeStore->begin(0, list, bytes);
        bytes = std::min(bytes, request.writeStore->GetLength());
    }
    return j1Neighbours().ParseXcopyCommand(list, static_cast<UINT32>(bytes), copy);
}

// Older journalled writes to the destination would be written back, and
// replayed, over the copy: they leave J1 first, drained at once.
void waitForJournalledWrites(const xcopyRequest& copy)
{
    J1Tag* tags = J1Tag::GetInstance();
    if (!tags->TagCoversRange(copy.dstLun, copy.dstLBA, copy.dstNumBlks)) {
        return;
    }
    J1Tag::InstantDrainHold drain(tags);
    while (tags->TagCoversRange(copy.dstLun, copy.dstLBA, copy.dstNumBlks)) {
        tags->WakeJ1TagDrainThread(false);
        tags->WakeJ1TagDrainThread(true);
        (void)vx::taskDelay(1);
    }
}

// A copy the intake refuses before it locks anything: none of the blocks,
// or source and destination overlapping in one LUN (the two cache locks
// would wait for each other on this one thread).
bool servable(const xcopyRequest& copy)
{
    if (copy.dstNumBlks == 0) {
        return false;
    }
    const RangeInterlockRange source{copy.srcLun, copy.srcLBA, copy.srcNumBlks};
    return !source.overlaps(RangeInterlockRange{copy.dstLun, copy.dstLBA, copy.dstNumBlks});
}

// The locks of one copy as it is taken in; whatever is still held when it
// ends without being handed on is given back.
class XcopyIntake {
public:
    XcopyIntake(WriteJournal& journal, ClientRequest& request, xcopyRequest* copy)
        : mJournal(journal), mCache(*journal.pHostLbaCache), mRequest(request),
          mCopy(copy), mInterlock{copy->dstLun, copy->dstLBA, copy->dstNumBlks}, mSource{"source",     copy->srcLun,
                                                                                         copy->srcLBA, copy->srcNumBlks,
                                                                                         nullptr,      &copy->srcCto},
          mDestination{"destination", copy->dstLun, copy->dstLBA, copy->dstNumBlks, &request.iot, &copy->dstCto}
    {
        const bool sourceFirst =
            copy->srcLun < copy->dstLun || (copy->srcLun == copy->dstLun && copy->srcLBA < copy->dstLBA);
        mOrder[0] = sourceFirst ? &mSource : &mDestination;
        mOrder[1] = sourceFirst ? &mDestination : &mSource;
    }
    ~XcopyIntake()
    {
        if (mCopy == nullptr) {
            return; // the copy manager owns everything now
        }
        for (int i = mLocked; i-- > 0;) {
            mCache.UnlockRange(*mOrder[i]->cto, false);
            *mOrder[i]->cto = nullptr;
        }
        mRequest.pCto = nullptr;
        if (mInterlocked) {
            mCache.UnlockWriteWorkerInterlock(mInterlock);
        }
        delete mCopy->srcTracker;
        delete mCopy;
    }
    XcopyIntake(const XcopyIntake&) = delete;
    XcopyIntake& operator=(const XcopyIntake&) = delete;

    StatusCode Run()
    {
        xcopyRequest& copy = *mCopy;
        waitForJournalledWrites(copy);
        copy.srcTracker = mSource.io = new IOTracker(IOTracker::READ);
        copy.dstTracker = mDestination.io;
        mCache.LockWriteWorkerInterlock(mInterlock);
        mInterlocked = true;
        for (CopySide* side : mOrder) {
            const StatusCode locked = lock(*side, side == mOrder[1]);
            if (locked.failed()) {
                return fail(locked);
            }
        }
        mCache.CleanupRange(*copy.dstCto);
        mRequest.pCto = copy.dstCto;
        (void)mCache.CheckAndInvalidateReadAheadWindow(copy.dstLun, copy.dstLBA, copy.dstNumBlks);
        if (!j1Neighbours().QueueXcopy(copy)) {
            WJTraceError << kWho << ": fail to push the request into the message Q." << std::endl;
            return fail(StatusCode::InternalError);
        }
        mCopy = nullptr;
        return StatusCode::Success;
    }

private:
    StatusCode lock(CopySide& side, bool second)
    {
        StatusCode status;
        {
            ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> sampler(
                &mJournal.xcopyLockRangePerfAccumulator,
                "Long LockRange detected (xcopy), duration = ", kLockRangeLimitUs, 0);
            sampler.start();
            status = mCache.LockRange(side.lun, side.lba, side.count, *side.cto, *side.io, 0, second, true, 0);
            (void)sampler.stop(); // a long one is reported by the sampler
        }
        if (status.failed()) {
            WJTraceError << kWho << ": Cannot lock the " << side.name << " LBA range." << std::endl;
            return status;
        }
        ++mLocked;
        if ((side.io->mFlags & IOTracker::kTrimFailed) == 0) {
            return StatusCode::Success;
        }
        if (InLabMode()) {
            IXO_ASSERT_CMP("0", 0, ==, "ProcessHostXcopy failed to trim the CRO when locking the range", 1);
        }
        WJTraceError << kWho << ": Cannot trim when locking the " << side.name << " LBA range. Return error to host."
                     << std::endl;
        return WriteJournal::kXcopyTrimRefused;
    }

    StatusCode fail(StatusCode status)
    {
        mRequest.status = status;
        return status;
    }

    WriteJournal& mJournal;
    HostLbaTracker& mCache;
    ClientRequest& mRequest;
    xcopyRequest* mCopy;
    RangeInterlockRange mInterlock;
    bool mInterlocked = false;
    CopySide mSource;
    CopySide mDestination;
    // The lower range first.
    CopySide* mOrder[2] = {};
    int mLocked = 0;
};

} // namespace

StatusCode WriteJournal::ProcessHostXcopy(ClientRequest& request)
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> whole(
        &xcopyHRHPerfAccumulator, "Long ProcessHostXcopy detected, duration = ", kXcopyLimitUs, 0);
    whole.start();
    const StatusCode status = takeXcopy(request);
    (void)whole.stop(); // a long one is reported by the sampler
    return status;
}

StatusCode WriteJournal::takeXcopy(ClientRequest& request)
{
    TRACE(WJTraceVRBMJournal) << kWho << " " << static_cast<const void*>(&request) << " ^LUN = " << request.lun
                              << " LBA = " << HexPrint{request.lba, kHex64} << " length = " << request.length
                              << " transId = " << request.iot.getID() << std::endl;
    auto* copy = new xcopyRequest{};
    copy->clientRequest = &request;
    StatusCode status = parse(request, *copy);
    if (status.ok() && !servable(*copy)) {
        WJTraceError << kWho << ": cannot copy " << copy->dstNumBlks << " blocks from LUN " << copy->srcLun << " LBA "
                     << copy->srcLBA << " to LUN " << copy->dstLun << " LBA " << copy->dstLBA << std::endl;
        status = StatusCode::BadCommand;
    }
    if (status.failed()) {
        delete copy;
        request.status = status;
        return status;
    }
    TRACE(WJTraceVRBMJournal) << "[" << selfThreadName() << "] " << std::hex << " src:"
                              << " lun=" << copy->srcLun << ", LBA=0x" << copy->srcLBA << ", numBlocks=0x"
                              << copy->srcNumBlks << "; dest:"
                              << " lun=" << copy->dstLun << ", LBA=0x" << copy->dstLBA << ", numBlocks=0x"
                              << copy->dstNumBlks << std::dec << std::endl;
    XcopyIntake intake(*this, request, copy);
    return intake.Run();
}
