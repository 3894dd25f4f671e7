// The replay at pack load: every journalled write a power loss may have
// kept from the disks is written again through the CAT, in IO order, from
// where its data still lies in "/SHJ1"; then the disks are flushed and the
// tag cache is laid out afresh. The journal memory read back is not
// trusted (J1ReplayCheck.h): what cannot be replayed safely is reported and
// left out. A write or flush that fails keeps the tags and the magic, so
// that the next start replays them again; read-only mode writes nothing.
#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1ReplayCheck.h"
#include "ixo/writejournal/J1ReplayTrace.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT64 kSectorBytes = 512;
constexpr UINT64 kProgressIntervalUs = 15000000;
constexpr int kInternalErrorEvent = 104;

const char* callerName()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return name != nullptr ? name : "";
}

void postEvent(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
}

HostLbaTracker& hostCache()
{
    HostLbaTracker* cache = hostLbaNeighbours().Tracker();
    IXO_ASSERT("pHostLbaCacheTracker", cache != nullptr);
    return *cache;
}

UINT32 addressOf(const J1ReplayTag* tag) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(tag)); }

// The tags the header claims, no more than lie in the `size` bytes given.
UINT32 tagsToScan(const J1Replay& cache, unsigned long size)
{
    const UINT32 fitting = size < sizeof(J1ReplayHeader) ? 0 : (size - sizeof(J1ReplayHeader)) / sizeof(J1ReplayTag);
    return std::min(cache.validNumTags(), fitting);
}

bool holdsJournalData(const J1ReplayTag& tag) { return tag.numBufs != 0 || tag.startOffset != 0; }

// The count, then " sectors (1.50KiB)".
void printSectors(std::ostream& os, UINT64 sectors)
{
    os << sectors << " sectors (";
    SizeDumper(sectors * kSectorBytes).dump(os, 2);
    os << ")";
}

// Whether the header is valid and names the pack; posts why not.
bool ownedBy(const J1ReplayHeader& header, const DiskPackId& packId)
{
    std::ostringstream text;
    text << "J1R:replay: " << std::hex;
    if (header.magic != J1_REPLAY_MAGIC) {
        const bool known = header.magic == J1_CLEARED_MAGIC || header.magic == J1_WIPED_MAGIC;
        text << (known ? "known magic [0x" : "bad magic [0x") << header.magic << "] no J1 replay, "
             << "expected 0x" << J1_REPLAY_MAGIC;
        postEvent(text);
        return false;
    }
    if (header.owner() != packId) {
        text << "loading pack " << packId << " does not own J1 "
             << "tags " << header.owner();
        postEvent(text);
        return false;
    }
    return true;
}

// Posts how many journalled writes a reset discards; none for a wiped or
// cleared cache.
void reportAbandoned(const J1Replay& cache, unsigned long size)
{
    UINT32 pending = 0;
    UINT32 executed = 0;
    const UINT32 count = tagsToScan(cache, size);
    for (UINT32 i = 0; i < count; ++i) {
        const J1ReplayTag& tag = *cache.tagAt(i);
        if (tag.holdsJournalledWrite()) {
            ++(tag.getTagState() == J1ReplayTag::PENDING ? pending : executed);
        }
    }
    if (pending + executed != 0) {
        std::ostringstream text;
        text << "J1R:replay: abandoned " << pending << " PENDING and " << executed << " EXECUTED tags";
        postEvent(text);
    }
}

// The tags the scan found to replay and those it left out, by reason.
struct ScanResult {
    UINT32 added = 0;
    UINT32 outsideBuffers = 0;
    UINT32 badLength = 0;
    UINT32 unknownLun = 0;

    void count(ReplayTagFault fault)
    {
        switch (fault) {
        case ReplayTagFault::None:
            ++added;
            break;
        case ReplayTagFault::OutsideBuffers:
            ++outsideBuffers;
            break;
        case ReplayTagFault::BadLength:
            ++badLength;
            break;
        case ReplayTagFault::UnknownLunOrRange:
            ++unknownLun;
            break;
        }
    }
    UINT32 rejected() const { return outsideBuffers + badLength + unknownLun; }
};

ReplayTagFault faultOf(const J1ReplayTag& tag, const J1BufferArea& area)
{
    const ReplayTagFault fault = replayTagFault(tag, area);
    if (fault != ReplayTagFault::None) {
        return fault;
    }
    // A LUN of the CAT, and a range the host-data cache takes for it.
    const bool known = CATManager::GetInstance()->GetCATLookupTable().HasLunBeenUsed(tag.LUN, true) &&
                       hostCache().IsSetAndRangeValid(tag.LUN, tag.getLba(), tag.len).ok();
    return known ? ReplayTagFault::None : ReplayTagFault::UnknownLunOrRange;
}

void traceUnexpectedState(UINT32 index, const J1ReplayTag& tag)
{
    TRACE(j1rTraceAllError) << "J1R:replay: WARNING: Tag with unexpected state during replay scan tag number = "
                            << index << " at address " << &tag << " contains:" << std::endl
                            << tag << std::endl;
}

// Scans tags 0 to `count` - 1 in index order; each replayable one is
// checked and, with `link`, put on the replay list.
ScanResult scanForReplay(J1Replay& cache, UINT32 count, const J1BufferArea& area, bool link)
{
    ScanResult scan;
    for (UINT32 i = 0; i < count; ++i) {
        const J1ReplayTag& tag = *cache.tagAt(i);
        if (tag.getTagState() > J1ReplayTag::FILLING) {
            traceUnexpectedState(i, tag);
            continue;
        }
        if (!tag.holdsJournalledWrite()) {
            continue;
        }
        const ReplayTagFault fault = faultOf(tag, area);
        scan.count(fault);
        if (fault != ReplayTagFault::None) {
            TRACE(j1rTraceAllError) << "J1R:replay: tag number = " << i << " not replayed: " << fault << std::endl
                                    << tag << std::endl;
            continue;
        }
        if (link) {
            cache.addTagToReplayList(i);
        }
        TRACE(j1rTraceVrbmFlow) << std::hex << "lba 0x" << tag.getLba() << " len 0x" << tag.len << " stat "
                                << static_cast<UINT32>(tag.getTagState()) << " order 0x" << tag.order << std::dec
                                << std::endl;
    }
    return scan;
}

void reportScan(const ScanResult& scan, UINT32 claimed, UINT32 scanned)
{
    if (claimed > scanned) {
        std::ostringstream text;
        text << "J1R:replay: numTags " << claimed << " beyond the " << scanned << " tags of the cache; " << scanned
             << " scanned";
        postEvent(text);
    }
    if (scan.rejected() != 0) {
        std::ostringstream text;
        text << "J1R:replay: " << scan.rejected() << " tags not replayed: " << scan.outsideBuffers
             << " outside J1 buffers, " << scan.badLength << " bad length, " << scan.unknownLun
             << " unknown LUN or range";
        postEvent(text);
    }
}

// What the walk of the replay list did.
struct WalkResult {
    UINT32 replayed = 0;
    UINT32 failed = 0;
    UINT32 unmappedTags = 0;
    UINT32 sharedOrders = 0;
    UINT64 writtenSectors = 0;
    UINT64 unmappedSectors = 0;
};

// One write of the replay as a host transport would make it, waited for:
// the data from the journal, or for an unmap one cluster of zeros that
// stands for the whole range.
StatusCode writeReplayed(J1ReplayTag& tag, bool unmap, UINT8* j1Start, UINT8* zeroCluster)
{
    TRACE(j1rTraceVrbmFlow) << "J1R:writeTag:" << std::endl << tag << std::endl;
    if (systemReadOnlyMode()) {
        return StatusCode::Success;
    }
    auto request = std::make_unique<ClientRequest>(IOTracker::WRITE);
    request->creationTick = vx::tickGet();
    request->requestingTask = static_cast<int>(reinterpret_cast<intptr_t>(vx::taskIdSelf()));
    request->lba = tag.getLba();
    request->lun = tag.LUN;
    request->length = tag.len;
    request->flags = ClientRequest::WRITER;
    const unsigned long bytes = static_cast<unsigned long>(tag.len * kSectorBytes);
    if (unmap) {
        if (InLabMode()) {
            QV_ASSERT_CMP(zeroCluster, !=, nullptr);
        }
        request->flags |= ClientRequest::UNMAP;
        request->writeStore = WJMemoryPool::CreateSpecialStore(zeroCluster, bytes, nullptr,
                                                               SystemDrivePackInfo.mClusterSize, DataStore::Unmap);
    } else {
        request->writeStore = new DataStore(j1Start + tag.startOffset, bytes, DataStore::Normal);
    }
    request->writeStore->IncRef();
    j1Neighbours().PartitionsCheckAndAdjust(*request);
    request->status = CATManager::GetInstance()->LockAndWriteData(*request);
    if (request->status.ok()) {
        j1Neighbours().AllocBlockCheck(*request);
    } else {
        TRACE(j1rTraceAllError) << "J1R::writeTag: error on write LUN " << tag.LUN << std::hex << " LBA "
                                << tag.getLba() << " - " << tag.getLba() + tag.len - 1 << std::dec
                                << " status = " << request->status << std::endl;
    }
    request->writeStore->DecRef();
    QV_ASSERT(!request->isResRel());
    return request->status;
}

// One tag of the list written again, `previous` the one before it.
void replayOne(J1ReplayTag& tag, const J1ReplayTag* previous, UINT8* j1Start, UINT8* zeroCluster, WalkResult& walk)
{
    ++walk.replayed;
    if (previous != nullptr && previous->order == tag.order) {
        ++walk.sharedOrders;
    }
    const bool data = holdsJournalData(tag);
    if (data) {
        walk.writtenSectors += tag.len;
    } else {
        walk.unmappedSectors += tag.len;
        ++walk.unmappedTags;
    }
    if (writeReplayed(tag, !data, j1Start, zeroCluster).failed()) {
        ++walk.failed; // traced; the replay goes on
    }
}

void traceScavengerTick(const char* when)
{
    TRACE(j1rTraceAllInfo2) << "[" << callerName() << "] "
                            << "J1R:replay: Scavenger tick8 at " << when << " of replay = " << std::hex
                            << static_cast<unsigned>(j1Neighbours().ScavengerTick()) << std::dec << std::endl;
}

// A replay that did not complete: the tags and the magic stay as they
// were, and the load stops so that the next start replays them.
void reportKept(const WalkResult& walk, const StatusCode& flushed)
{
    std::ostringstream text;
    text << "J1R:replay FAILED sig 0x" << std::hex << J1_REPLAY_MAGIC << std::dec << ": " << walk.failed << " of "
         << walk.replayed << " tags failed";
    if (flushed.failed()) {
        text << ", disk flush " << flushed;
    }
    text << "; J1 kept";
    postEvent(text);
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        (void)log->PostEvent(kInternalErrorEvent);
    }
}

void reportReplayed(UINT32 magic, const WalkResult& walk)
{
    std::ostringstream text;
    text << "J1R:replay GOOD sig 0x" << std::hex << magic << std::dec;
    if (walk.replayed == 0) {
        text << " NO REPLAY NEEDED";
    } else {
        text << " replayed " << walk.replayed << " tags "
             << "written [";
        printSectors(text, walk.writtenSectors);
        text << "] unmapped [";
        printSectors(text, walk.unmappedSectors);
        text << "]";
    }
    postEvent(text);
    if (walk.sharedOrders != 0) {
        std::ostringstream shared;
        shared << "J1R:replay: " << walk.sharedOrders
               << " tags shared the IO order of another; replayed in index order";
        postEvent(shared);
    }
}

} // namespace

void J1Replay::replay(void* cache, unsigned long size, unsigned long j1Size, DiskPackId packId, void* start)
{
    beginReplay(cache, start);
    TRACE(j1rTraceAllInfo) << "J1R:replay: size of J1ReplayTag is (0x" << std::hex << sizeof(J1ReplayTag) << std::dec
                           << ")" << std::endl;
    const bool readOnly = systemReadOnlyMode();
    if (!ownedBy(*tagCache, packId)) {
        // The data in J1 is abandoned; read-only writes nothing.
        if (!readOnly) {
            reportAbandoned(*this, size);
            tagCache->magic = J1_CLEARED_MAGIC;
            std::atomic_thread_fence(std::memory_order_seq_cst);
            tagCache->setOwner(packId);
            setupTagCache(size, j1Size);
        }
        endReplay();
        return;
    }
    TRACE(j1rTraceAllInfo) << "J1R:replay: GOOD magic (0x" << std::hex << J1_REPLAY_MAGIC << std::dec
                           << ") scanning for replay ..." << std::endl;
    pReservedMemPoolBuf = static_cast<UINT8*>(hostCache().GetZeroBuffer(SystemDrivePackInfo.mClusterSize));
    const UINT32 count = tagsToScan(*this, size);
    const ScanResult scan = scanForReplay(
        *this, count, j1BufferAreaOf(*static_cast<_J1SharedPartitionInfoStruct*>(start), j1Size), !readOnly);
    TRACE(j1rTraceAllInfo2) << "J1R:replay: finish addTagToReplayList() from " << count << " tags."
                            << " Added " << scan.added << " tags." << std::endl;
    traceScavengerTick("start");
    reportScan(scan, tagCache->numTags, count);
    if (readOnly) {
        // The tags, their data and the magic stay for a read-write start.
        std::ostringstream text;
        text << "J1R:replay GOOD sig 0x" << std::hex << tagCache->magic << std::dec
             << " READ-ONLY mode; replay skipped & " << scan.added << " tags preserved";
        postEvent(text);
        endReplay();
        return;
    }
    WalkResult walk;
    UINT64 lastReport = getTimebase();
    const J1ReplayTag* previous = nullptr;
    while (replayList != nullptr) {
        if (ticksToUs(getTimebase() - lastReport) >= kProgressIntervalUs) {
            TRACE(j1rTraceAllInfo2) << "[" << callerName() << "] "
                                    << "J1R:replay: progress indicator: " << walk.replayed << " tags replayed so far."
                                    << std::endl;
            lastReport = getTimebase();
        }
        J1ReplayTag* tag = replayList;
        replayOne(*tag, previous, j1Start, pReservedMemPoolBuf, walk);
        previous = tag;
        replayList = tag->getNextTag();
    }
    TRACE(j1rTraceAllInfo2) << "J1R:replay: finish replayList. dataWritten=" << walk.writtenSectors << " sectors,"
                            << " tags=" << walk.replayed << " (" << walk.unmappedTags << " unmapped)" << std::endl;
    traceScavengerTick("end");
    const StatusCode flushed = flushDisks();
    TRACE(j1rTraceVrbmFlow) << "J1R:replay: caches flushed" << std::endl;
    if (walk.failed != 0 || flushed.failed()) {
        reportKept(walk, flushed);
        return; // not ended: the load stops here
    }
    // Not valid from here until the layout writes the magic last: a power
    // loss in between finds every replayed write flushed.
    tagCache->magic = REBUILD_MAGIC;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    setupTagCache(size, j1Size);
    reportReplayed(tagCache->magic, walk);
    endReplay();
}

void J1Replay::addTagToReplayList(unsigned long index)
{
    TRACE(j1rTraceVrbhFlow) << "addTagToReplayList:" << std::endl;
    J1ReplayTag* added = tagAt(index);
    J1ReplayTag* previous = nullptr;
    J1ReplayTag* at = replayList;
    // Strictly ascending serial-number order; a tag of an order already on
    // the list goes after it, so that such tags keep their index order.
    while (at != nullptr && !ioOrderOlder(added->order, at->order)) {
        if (at->order == added->order) {
            TRACE(j1rTraceAllError) << "[" << callerName() << "] "
                                    << "addTagToReplayList"
                                    << ": different tags with same IO order!  First tag: " << *at << "[" << callerName()
                                    << "] "
                                    << "Second tag: " << *added;
        }
        previous = at;
        at = at->getNextTag();
    }
    added->next = addressOf(at);
    if (previous == nullptr) {
        replayList = added;
    } else {
        previous->next = addressOf(added);
    }
}

StatusCode J1Replay::writeTag(J1ReplayTag* tag, bool unmap)
{
    return writeReplayed(*tag, unmap, j1Start, pReservedMemPoolBuf);
}
