// Host writes and unmaps into the journal: the data into the host-data
// cache, the write into its LUN's tag streams, and the synchronous-
// completion rule that makes a waiting host's write drain J1 now and then.
#include <ostream>

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"

namespace {

constexpr UINT32 kAddRangeLimitUs = 3000000;
constexpr UINT32 kHex64 = 4;

bool answered(const ClientRequest& request) { return (request.flags & ClientRequest::RESP) != 0; }

} // namespace

StatusCode WriteJournal::ProcessHostWrite(ClientRequest& request)
{
    TRACE(J1TraceVRBMWrite) << "PostHostWrite " << static_cast<const void*>(&request) << " LUN = " << request.lun
                            << " LBA = " << HexPrint{request.lba, kHex64} << " length = " << request.length
                            << " transId = " << request.iot.getID() << std::endl;
    return journalRequest(request, true);
}

StatusCode WriteJournal::journalRequest(ClientRequest& request, bool resetReadAhead)
{
    request.writeStore->IncRef(); // passes to the cache with the insertion
    StatusCode added;
    {
        ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> sampler(
            &writeAddRangePerfAccumulator, "Long AddRange detected, duration = ", kAddRangeLimitUs, 0);
        sampler.start();
        added = pHostLbaCache->AddRange(request.lun, request.lba, request.length, *request.writeStore, request.iot);
        (void)sampler.stop(); // a long one is reported by the sampler
    }
    if (added.failed()) {
        WJTraceError << "2. WARN: Unable to add range to cache (" << added << ") Lun: " << request.lun
                     << " LBA: " << request.lba << "(" << HexPrint{request.lba, kHex64} << ")"
                     << " Len: " << request.length << std::endl;
        return answered(request) ? writeThrough(request, added) : refuse(request, added);
    }
    if (resetReadAhead) {
        (void)pHostLbaCache->CheckAndInvalidateReadAheadWindow(request.lun, request.lba, request.length);
    }
    request.status = StatusCode::Success;
    // Once in the tag streams the request may be finished at any moment.
    const bool synchronous = !answered(request);
    J1Tag* tags = J1Tag::GetInstance();
    WJTAG* tag = tags->SetupTag(request);
    IXO_ASSERT("(uint)tag", tag != nullptr);
    tagsInJ1DataAccumulator.Add(tags->numTagsAllocated());
    CompleteWriteProcessing(synchronous);
    return StatusCode::Success;
}

StatusCode WriteJournal::refuse(ClientRequest& request, StatusCode status)
{
    request.writeStore->DecRef();
    J1Replay::GetInstance()->abortTag(*request.replayTag);
    request.status = status;
    return status;
}

StatusCode WriteJournal::writeThrough(ClientRequest& request, StatusCode refused)
{
    // The host holds an answer for this write: it goes to the disks the way
    // the replay writes it, and finishes as a written-back write does.
    request.writeStore->IncRef(); // LockAndWriteData's, given up whatever it returns
    const StatusCode written = CATManager::GetInstance()->LockAndWriteData(request);
    if (written.ok()) {
        request.writeStore->DecRef(); // the refused insertion's
        J1Tag::GetInstance()->retireReplayTag(request.replayTag, true);
        request.status = StatusCode::Success;
        j1Neighbours().ReleaseRequest(request);
        return StatusCode::Success;
    }
    WJTraceError << "WARN: acknowledged write not written (" << written << ") Lun: " << request.lun
                 << " LBA: " << request.lba << " Len: " << request.length << std::endl;
    return refuse(request, refused);
}

void WriteJournal::CompleteWriteProcessing(bool synchronous)
{
    if (synchronous) {
        pendingSyncCompletion = true;
    } else if (!pendingSyncCompletion) {
        return;
    }
    const UINT64 now = getTimebase();
    if (lastFullDrain + fullDrainInterval > now) {
        return;
    }
    lastFullDrain = now;
    // Never gives up; its flush reports itself, and it times itself into
    // j1FlushPerfAccumulator.
    (void)J1Tag::GetInstance()->WaitForJ1Empty(SyncIO);
    pendingSyncCompletion = false;
}
