// Admission, staging, answers and releases of host requests, and the
// per-second count of admitted requests.
#include <algorithm>
#include <cerrno>
#include <limits>

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kBlockBytes = 512;
// Writes this long or shorter are never dropped by "hrm.corruptWrite".
constexpr UINT32 kCorruptMinBlocks = 8;

bool isUnmapOrWriteSame(const ClientRequest& request)
{
    return (request.flags & (ClientRequest::UNMAP | ClientRequest::WRITESAME)) != 0;
}

// Management, unmap and write-same requests are not counted in flight.
bool countedInFlight(const ClientRequest& request) { return !request.isMgmt() && !isUnmapOrWriteSame(request); }

// The longest unmap or write-same: its zeros are one store.
constexpr UINT64 kMaxTrimBlocks = std::numeric_limits<unsigned long>::max() / kBlockBytes;

bool exemptFromLengthLimit(const ClientRequest& request)
{
    return (request.flags & (ClientRequest::UNMAP | ClientRequest::WRITESAME | ClientRequest::XCOPY)) != 0;
}

// Answered on response: a LAST request, except those counted at release.
bool leavesFlightAtResponse(const ClientRequest& request)
{
    return (request.flags & ClientRequest::LAST) != 0 && !request.isHold() && countedInFlight(request);
}

HostRequest& hostRequest(ClientRequest& request) { return static_cast<HostRequest&>(request); }

} // namespace

StatusCode HRManager::checkHostRange(UINT32 lun, UINT64 lba, UINT64 blocks)
{
    // Read without the table's lock, as admission takes none. A LUN never
    // created still holds the default size in its record: the CAT's own
    // test tells it.
    CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
    if (lun >= CATLookupTable::MAX_LUNS || !table.HasLunBeenUsed(lun, false)) {
        return StatusCode::InvalidLun;
    }
    const UINT64 maxLba = table.GetMaxLbaSupported(lun);
    if (lba > maxLba || blocks > maxLba - lba + 1) {
        return StatusCode::CATM_LBAOutOfRange;
    }
    return StatusCode::Success;
}

void HRManager::throttleWrite() const
{
    const UINT32 ticks = std::max(nonCMThrottleTicks.load(), cmThrottleTicks.load());
    // In synchronous mode the write waits for its write-back instead.
    if (ticks != 0 && !TopEnd::GetInstance()->SynchronousModeSet()) {
        vx::taskDelay(static_cast<int>(ticks));
    }
}

void HRManager::countAdmitted()
{
    const auto now = static_cast<UINT32>(getTimeSecond());
    const UINT32 second = mIopsSecond.load();
    if (now == second) {
        const UINT32 old = mIopsCurrent.fetch_add(1);
        UINT32 expected = old;
        (void)mMaxIops.compare_exchange_strong(expected, old + 1);
        return;
    }
    mIopsPrevious = now - second == 1 ? mIopsCurrent.load() : 0;
    mIopsSecond = now;
    mIopsCurrent = 1;
}

unsigned long HRManager::getIOPS() const
{
    const auto now = static_cast<UINT32>(getTimeSecond());
    const UINT32 second = mIopsSecond.load();
    if (now == second) {
        return mIopsPrevious.load();
    }
    return now - second == 1 ? mIopsCurrent.load() : 0;
}

StatusCode HostRequest::admissionStatus() const
{
    HRManager& hrm = *HRManager::GetInstance();
    if (!hrm.mPackReady && !isMgmt()) {
        return StatusCode::DiskNotReady;
    }
    if (!isMgmt() && (flags & XCOPY) == 0) {
        // The extended copy's ranges are in its parameter list, tested there.
        const StatusCode range = hrm.checkHostRange(lun, lba, length);
        if (range.failed()) {
            return range;
        }
    }
    if (isWrite() && hostChangesRefused()) {
        return StatusCode::ReadOnlyMode;
    }
    if (length > HRManager::MAX_INTERNAL_IO && !exemptFromLengthLimit(*this)) {
        HRMTraceErrorFlow << "HostRequest::putRequest: length of " << length << " sectors exceeds MAX_INTERNAL_IO of "
                          << HRManager::MAX_INTERNAL_IO << " on LUN#" << lun << " (request flags " << std::hex << flags
                          << std::dec << ")" << std::endl;
        return StatusCode::InternalError;
    }
    if (isUnmapOrWriteSame() && length > kMaxTrimBlocks) {
        HRMTraceErrorFlow << "HostRequest::putRequest: unmap or write same of " << length << " sectors exceeds "
                          << kMaxTrimBlocks << " on LUN#" << lun << std::endl;
        return StatusCode::InternalError;
    }
    return StatusCode::Success;
}

bool HostRequest::mayAcknowledgeEarly() const
{
    return !TopEnd::GetInstance()->AnyWriteModeSet() && admissionStatus().ok();
}

bool HostRequest::putRequest()
{
    HRManager& hrm = *HRManager::GetInstance();
    status = admissionStatus();
    if (status.failed()) {
        return false;
    }
    status = StatusCode::LastStatusCode;
    if (isWrite() && !isUnmapOrWriteSame()) {
        hrm.throttleWrite();
    }
    if (length >= totalLength) {
        flags |= LAST | VALID;
    }
    flags |= HRM_IO;
    if (isWrite() && length > kCorruptMinBlocks && hrm.takeCorruptWrite()) {
        status = StatusCode::Success;
        HRMTraceErrorFlow << "HostRequest::putRequest: corrupting write I/O, " << hrm.mCorruptWritesLeft.load()
                          << " left" << std::endl;
        if (leavesFlightAtResponse(*this)) {
            qvAtomicInc32(&hrm.inFlightIOs);
        }
        hrm.putResponse(*this, false);
        return true;
    }
    if (countedInFlight(*this)) {
        qvAtomicInc32(&hrm.inFlightIOs);
        ++hrm.hostRequestsReceived;
        hrm.countAdmitted();
    }
    stageReq();
    return true;
}

namespace {

// Whether the `bytes` from `buffer` lie in the journal's buffer area.
bool inJournalBufferArea(const unsigned char* buffer, UINT64 bytes)
{
    const unsigned char* area = writebuffer::gDataRegionStart;
    if (area == nullptr || writebuffer::SharedPartitionInfo == nullptr || buffer < area) {
        return false;
    }
    const UINT64 offset = static_cast<UINT64>(buffer - area);
    return offset + bytes <= writebuffer::SharedPartitionInfo->SharedPartitionBufferRegionSize;
}

WJMemoryPool& journalPool()
{
    WJMemoryPool* pool = WriteJournal::GetInstance()->pJ1MemoryPool;
    IXO_ASSERT("pJ1MemoryPool", pool != nullptr);
    return *pool;
}

} // namespace

DataStore* HostRequest::createHostWriteStore(unsigned char* buffer, UINT64 dataLen, UINT64 blocks)
{
    if (blocks == 0 || dataLen < blocks * kBlockBytes || !inJournalBufferArea(buffer, dataLen)) {
        HRMTraceErrorFlow << "HostRequest::createHostWriteStore: write buffer " << static_cast<void*>(buffer) << " of "
                          << dataLen << " bytes for " << blocks << " blocks is not a journal buffer" << std::endl;
        IXO_ASSERT("write buffer in the journal's buffer area", false);
    }
    return journalPool().CreateStore(buffer, static_cast<unsigned long>(dataLen), DataStore::Normal);
}

void HostRequest::giveBackHostWriteBuffer(unsigned char* buffer, UINT64 dataLen)
{
    if (dataLen != 0 && writebuffer::gDataRegionStart != nullptr && writebuffer::SharedPartitionInfo != nullptr) {
        (void)writebuffer::WriteBufferMarkReleased(buffer, static_cast<unsigned long>(dataLen));
    }
}

DataStore* HostRequest::createHostTrimStore(UINT64 blocks, bool writeSame)
{
    IXO_ASSERT("blocks", blocks != 0 && blocks <= kMaxTrimBlocks);
    return journalPool().CreateTrimStore(static_cast<unsigned long>(blocks * kBlockBytes),
                                         writeSame ? DataStore::WriteSame0 : DataStore::Unmap);
}

void HostRequest::unlockHostRange(bool evict)
{
    if (pCto == nullptr) {
        return;
    }
    HostLbaTracker* cache = TopEnd::GetInstance()->mHostLbaCache;
    IXO_ASSERT("host LBA tracker", cache != nullptr);
    // The handler or a read thread locked it for this request.
    cache->TakeOverRange(*pCto);
    cache->UnlockRange(pCto, evict);
    pCto = nullptr;
}

bool HostRequest::dropRefusedWriter()
{
    IXO_ASSERT("WRITER", isWrite());
    stopWriterBackendSample();
    const bool acknowledged = (flags & RESP) != 0;
    if (acknowledged && status.value == StatusCode::DiskNotReady) {
        // The pack unloads under a write the host was told of: its tag, and
        // the journal buffer it names, stay in the journal's memory, which
        // outlives the unload, for the replay of the next start.
        if (isUnmapOrWriteSame() && writeStore != nullptr) {
            writeStore->DecRef(); // no journal data: the tag alone is kept
        }
        writeStore = nullptr;
        replayTag = nullptr;
        return false;
    }
    // Any other refusal (changes refused, the LUN gone) drops the write even
    // after an early acknowledgement, as the handler drops one it meets in
    // read-only mode: a tag left pending would hold back the retirement of
    // every later tag and keep the journal from ever being clean.
    if (replayTag != nullptr) {
        J1Replay::GetInstance()->abortTag(*replayTag);
        replayTag = nullptr;
    }
    if (writeStore != nullptr) {
        writeStore->DecRef();
        writeStore = nullptr;
    }
    return !acknowledged;
}

bool HostRequest::putMgmtRequest()
{
    HRManager& hrm = *HRManager::GetInstance();
    if (length / kBlockBytes > HRManager::MAX_INTERNAL_IO) {
        HRMTraceErrorFlow << "HostRequest::putMgmtRequest: length of " << length << " exceeds MAX_INTERNAL_IO of "
                          << HRManager::kMaxMgmtBytes << std::endl;
        return false;
    }
    flags |= LAST | VALID | HRM_IO;
    mgmtMessage = this;
    if (vx::msgQSend(hrm.mMgmtDownQueue, reinterpret_cast<const char*>(&mgmtMessage), sizeof mgmtMessage, WAIT_FOREVER,
                     vx::MSG_PRI_NORMAL) != OK) {
        HRMTraceErrorFlow << "HostRequest::stageMgmtReq: Failed post to 'mgmtDown' queue errno=" << errno << std::endl;
        status = StatusCode::InternalError;
        protoResponse();
    }
    return true;
}

void HostRequest::stageReq()
{
    const UINT32 handler = lun & (TopEnd::kHandlerThreads - 1);
    TopEnd::HRHThreadState& state = TopEnd::GetInstance()->mThreadStates[handler];
    const int depth = state.getCurQueueDepth();
    IXO_ASSERT("handler queue", depth != -1 && state.Initialized());
    HRManager& hrm = *HRManager::GetInstance();
    hrm.statistics().hrmQMax.raise(static_cast<UINT64>(depth) + 1);
    INT32 deepest = hrm.mMaxQueueDepth.load();
    while (depth > deepest && !hrm.mMaxQueueDepth.compare_exchange_weak(deepest, depth)) {}
    ManualPerfSamplerForcedGeneric<PerfAccumulator> sampler(&stageReqAccumulator);
    sampler.start();
    state.stageRequest(*this);
    sampler.stop();
}

ClientRequest* HRManager::getMgmtRequest()
{
    HostRequest* request = nullptr;
    const ssize_t received =
        vx::msgQReceive(mMgmtDownQueue, reinterpret_cast<char*>(&request), sizeof request, WAIT_FOREVER);
    IXO_ASSERT_CMP("received", received, ==, "4", static_cast<ssize_t>(sizeof request));
    return request;
}

void HRManager::putResponse(ClientRequest& request, bool fastPath)
{
    IXO_ASSERT("HRM_IO", request.isHrmIo());
    if (fastPath) {
        hostRequest(request).protoFastPathResponse(true);
        return;
    }
    if ((request.flags & ClientRequest::LAST) == 0) {
        return;
    }
    if (!request.isHold() && countedInFlight(request)) {
        qvAtomicDec32(&inFlightIOs);
    }
    hostRequest(request).protoResponse();
}

void HRManager::releaseRequest(ClientRequest& request)
{
    IXO_ASSERT("HOLD", request.isHold());
    IXO_ASSERT("READER, WRITER or MGMT",
               (request.flags & (ClientRequest::READER | ClientRequest::WRITER | ClientRequest::MGMT)) != 0);
    IXO_ASSERT("!CACHE", !request.isCache());
    IXO_ASSERT("HRM_IO", request.isHrmIo());
    if (countedInFlight(request)) {
        qvAtomicDec32(&inFlightIOs);
    }
    hostRequest(request).protoRelease();
}

bool HRManager::takeCorruptWrite()
{
    UINT32 left = mCorruptWritesLeft.load();
    while (left != 0 && !mCorruptWritesLeft.compare_exchange_weak(left, left - 1)) {}
    return left != 0;
}
