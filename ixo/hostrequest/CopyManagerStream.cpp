// One stream of the copy thread: fresh clusters for its destination from
// the CAT, the captured sources laid onto them through the zone manager,
// then the disks flushed.
#include <memory>
#include <ostream>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/CopyManagerTrace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/XcopyRequest.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

constexpr UINT32 kSectorBytes = 512;
constexpr int kAllocationPriority = 119;
constexpr const char* kWho = "WriteStream";

// The tick difference is converted to microseconds and narrowed to 32 bits, so a result stays
// exact up to 4294967295 us, a little over 71 minutes; a longer span would wrap.
UINT32 elapsedUs(UINT64 start) { return static_cast<UINT32>(ticksToUs(getTimebase() - start)); }

// The cached copy of a destination in the host-data page cache, if any,
// takes the new data; what it answers changes nothing.
void refreshPageCache(UINT32 lun, UINT64 byteAddress, DataWindow& data, IOTracker& iot)
{
    // The range handed to the page cache is in bytes, not blocks, for the address as well as the
    // length, so callers multiply by kSectorBytes first.
    BFCInterface* pages = BFCPackProduction::GetInstance()->GetBFC(BFCInterface::hlbat);
    const BFCInterface::LogicalRange range{byteAddress, lun, static_cast<UINT32>(data.GetLength()), 0};
    (void)pages->overwrite({&range, &data, &iot});
}

} // namespace

// Runs on the copy thread after CaptureSources, with at least one copy in mBatch and one window
// per copy. It stops at the first failed allocation or write, and runs written before that stay
// written. CompleteStream turns the returned status into the answers of the copies.
StatusCode CopyManager::WriteStream()
{
    IXO_ASSERT("mCatManager", mCatManager != nullptr);
    {
        // The leftover is settled before anything can fail, because CompleteStream reads it after
        // a failure too, to decide whether the last copy stays queued. If the batch is 0x800
        // blocks over kStreamLimit, this stream writes kStreamLimit blocks and 0x800 wait for the
        // next pass. They belong to the last copy alone, since Gather takes no further copy once
        // the limit is reached.
        std::lock_guard<std::mutex> guard(mStateLock);
        mLeftoverLen = mNumBlks > kStreamLimit ? mNumBlks - kStreamLimit : 0;
    }
    const UINT32 length = mNumBlks - mLeftoverLen;
    // The last copy lends its LUN, handle and tracker to the whole stream. It is answered only
    // after this method returns, so the references hold throughout.
    const xcopyRequest& last = *mBatch.back();
    IOTracker& iot = *last.dstTracker;
    TRACE(cpManagerTraceVRBHFlow) << kWho << std::hex << " startLBA=0x" << mStartLBA << " numBlks=0x" << length
                                  << " leftoverLen=0x" << mLeftoverLen << std::dec << std::endl;

    // The runs of one stream: the most one cluster population gives.
    ClusterRun runs[CATManager::kMaxPopulateRuns];
    UINT32 numClusters = 0;
    UINT32 numberOfRuns = 0;
    {
        // The allocation only asks the placeholder for its (empty) window.
        ClientRequest placeholder(IOTracker::READ);
        placeholder.status = StatusCode::Success;
        auto pwe = std::make_unique<PostWriteElem>();
        // One entry spans the whole stream, however many copies were gathered: Gather joins only
        // contiguous ones, so their destinations form a single range from mStartLBA.
        pwe->entries[0] = {last.dstLun, mStartLBA, length, last.dstCto, &placeholder, StatusCode::Success, &iot};
        pwe->numEntries = 1;
        pwe->totalLength = length;
        pwe->setIot = &iot;
        const UINT64 start = getTimebase();
        StatusCode allocated;
        {
            // The inner braces limit the changed priority to the allocation; the data writes below
            // run without it.
            const CodePathPriority priority(kAllocationPriority);
            allocated = mCatManager->ClusterRangePopulate(*pwe, numClusters, runs, numberOfRuns, nullptr);
        }
        {
            std::lock_guard<std::mutex> guard(mStateLock);
            mCatAllocateTimings.Add(elapsedUs(start));
        }
        if (allocated.failed()) {
            TRACE(cpManagerTraceErrorFlow) << "<< " << kWho << " failed at ClusterRangePopulate" << std::endl;
            return allocated;
        }
    }
    TRACE(cpManagerTraceVRBHFlow) << kWho << " allocatedClusters=" << numClusters << ", numberOfRuns=" << numberOfRuns
                                  << std::endl;

    // The stream's data: the captured sources from the first unwritten block.
    DataWindow captured;
    for (DataWindow* window : mWindows) {
        captured.add(*window);
    }
    // mDoneLen skips what earlier streams wrote of the carried copy, whose window still covers its
    // full source. For a copy of kStreamLimit + 0x800 blocks with no follower, the second pass
    // starts kStreamLimit * 512 bytes in and takes 0x800 * 512 = 0x100000 bytes. The products are
    // formed in 64 bits because 0x800000 blocks already make 4 GiB.
    DataWindow stream(captured, static_cast<unsigned long>(UINT64{mDoneLen} * kSectorBytes),
                      static_cast<unsigned long>(UINT64{length} * kSectorBytes));
    UINT64 offset = 0;
    for (UINT32 r = 0; r < numberOfRuns && offset < stream.GetLength(); ++r) {
        const ClusterRun& run = runs[r];
        // A run may hold more than the data that remains, so the smaller size wins. With clusters
        // of 8192 bytes, a run of 4 offers 32768 bytes; if 24576 remain, only those are written.
        const UINT64 bytes = std::min<UINT64>(UINT64{run.numberOfClusters} * SystemDrivePackInfo.mClusterSize,
                                              stream.GetLength() - offset);
        DataWindow part(stream, static_cast<unsigned long>(offset), static_cast<unsigned long>(bytes));
        // The offset serves both sides: it is the position in the stream and the distance from the
        // destination's start. With mStartLBA 0x1000 and offset 0x10000, the address is 0x200000 +
        // 0x10000 = 0x210000.
        refreshPageCache(last.dstLun, mStartLBA * kSectorBytes + offset, part, iot);
        TRACE(cpManagerTraceVRBHFlow) << "END: write window length is " << run.numberOfClusters << " clusters"
                                      << std::endl;
        const StatusCode written = ZoneManager::GetInstance()->WriteData(
            run.startCluster.zone, ClusterManager::GetInstance()->LocateCluster(run.startCluster.cluster), part, iot,
            ZoneManager::ZMIOUnchecked);
        if (written.failed()) {
            TRACE(cpManagerTraceErrorFlow) << "<< " << kWho << " failed at ZM->WriteData" << std::endl;
            return written;
        }
        offset += bytes;
    }
    // Only the flush is timed here, and its duration is added whether or not it succeeds.
    const UINT64 start = getTimebase();
    (void)DiskPackManager::GetInstance()->flushDisks(iot); // a flush that fails leaves the data where it is
    WriteJournal::GetInstance()->j1FlushPerfAccumulator.Add(elapsedUs(start));
    return StatusCode::Success;
}
