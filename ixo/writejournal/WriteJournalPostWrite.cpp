// Journalled writes leaving J1: a drain thread has an element filled from
// the tag streams, and a write worker, once the element is written back,
// drops the written ranges from the host-data cache, releases its
// interlock pieces and the element's tags, and flushes the disks when J1
// has become empty. A failed write-back keeps everything and sends the
// element round again: the tags are the only record that the data still
// has to reach the disks. An element that failed only for lack of space,
// with no write the host was answered for, ends instead: its hosts are
// told OutOfSpace rather than kept waiting until space is freed.
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagDrain.h"
#include "ixo/writejournal/WriteJournal.h"

namespace {

constexpr UINT64 kSectorBytes = 512;

HexPrint transactionId(const IOTracker* iot) { return HexPrint{iot == nullptr ? 0 : iot->getID(), 4}; }

void traceEntry(const PostWriteElem& pwe, UINT32 i)
{
    const PostWriteElem::Entry& entry = pwe.entries[i];
    TRACE(J1TraceVRBMWrite) << "PostWriteComplete TAG#" << i << " LUN = " << entry.lun
                            << " LBA = " << HexPrint{entry.lba, 4} << " length = " << entry.length
                            << " transId = " << transactionId(entry.iot) << std::endl;
}

// Drops the element's written ranges from the cache, each only where no
// later write has replaced it. Large writes onto new clusters may first be
// copied into the page cache, which then shortens what is dropped.
StatusCode invalidateWrittenRanges(HostLbaTracker& cache, const PostWriteElem& pwe, bool unlockInterlock)
{
    CacheRangeTracker::InvalidateRangeParams params[PostWriteElem::MAX_SETS];
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        traceEntry(pwe, i);
        const PostWriteElem::Entry& entry = pwe.entries[i];
        const UINT64 transId = entry.iot == nullptr ? 0 : entry.iot->getID();
        UINT32 length = entry.length;
        if (pwe.wroteNewClusters) {
            // New clusters are only ever written under the interlock.
            IXO_ASSERT("unlockWriteWorkerInterlock", unlockInterlock);
            cache.bfcStreamTracker.MaybePopulateBFCInForeground(entry.lun, entry.lba, length, transId);
        }
        params[i] = {entry.lba, length, transId};
    }
    IOTracker io(IOTracker::READ);
    return cache.InvalidateRangeBatch(pwe.entries[0].lun, params, pwe.numEntries, io);
}

} // namespace

StatusCode WriteJournal::PostWriteRequest(PostWriteElem& myPacket, bool transIO)
{
    TRACE(WJTraceVRBHJournal) << ">>PostWriteRequest" << std::endl;
    (void)J1Tag::GetInstance()->DrainTagList(myPacket, transIO);
    IXO_ASSERT("myPacket.GetNumEntries()", myPacket.GetNumEntries() != 0);
    TRACE(WJTraceVRBHJournal) << "<<PostWriteRequest " << hex(&myPacket) << std::endl;
    return StatusCode::Success;
}

bool WriteJournal::WritesAgain(const PostWriteElem& pwe)
{
    return pwe.NeedsRewrite() && (!pwe.FailedForLackOfSpace() || J1Tag::GetInstance()->HoldsAnsweredWrite(pwe));
}

StatusCode WriteJournal::PostWriteComplete(PostWriteElem& pwe, bool unlockWriteWorkerInterlock)
{
    TRACE(WJTraceVRBHJournal) << ">>PostWriteComplete" << std::endl;
    TRACE(J1TraceVRBMWrite) << "Free PWE " << hex(&pwe) << " numTags = " << pwe.numTags
                            << " totalLength = " << UINT64{pwe.totalLength} * kSectorBytes
                            << " global IOT = " << transactionId(pwe.setIot) << std::endl;
    J1Tag* tags = J1Tag::GetInstance();
    if (WritesAgain(pwe)) {
        // The cached data and the tags stay: they are all that is left of
        // writes the host was told are done.
        if (unlockWriteWorkerInterlock) {
            pHostLbaCache->UnlockPweInterlock(pwe);
        }
        J1RequeueForRewrite(static_cast<SlabPostWriteElem*>(&pwe));
        TRACE(WJTraceVRBHJournal) << "<<PostWriteComplete" << std::endl;
        return StatusCode::RetryRequest;
    }
    if (pwe.NeedsRewrite()) {
        tags->RefuseWaitingWrites(pwe);
    }
    StatusCode result = StatusCode::Success;
    if (pwe.numEntries != 0) {
        result = invalidateWrittenRanges(*pHostLbaCache, pwe, unlockWriteWorkerInterlock);
        if (result.value == StatusCode::RetryRequest) {
            // RetryRequest tells the worker the element is no longer its own.
            result = StatusCode::InternalError;
        }
    }
    if (unlockWriteWorkerInterlock) {
        pHostLbaCache->UnlockPweInterlock(pwe);
    }
    (void)tags->Destroy(pwe);
    if (tags->numTagsAllocated() == 0) {
        TRACE(WJTraceVRBMJournal) << "J1 empty: flush" << std::endl;
        (void)tags->FlushDisks(J1Empty);
    }
    TRACE(WJTraceVRBHJournal) << "<<PostWriteComplete" << std::endl;
    return result;
}
