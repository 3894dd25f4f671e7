// The multi-issue transport's object: the shared regions it maps, its
// start-up, the buffer lookup of read answers, and the view the request
// manager's dumps and history read.
#include "ixo/transport/MultiIssueTransport.h"

#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/MultiIssueView.h"
#include "platform/vx/errnoLib.h"

namespace {

constexpr MMU_ATTR kRingAttributes = 0x35B;
constexpr MMU_ATTR kBufferAttributes = 0x2DB;

// The region of that name as mapped, or an empty one when it cannot be
// opened or described.
MultiIssueTransport::Region mapRegion(const char* name, UINT32 size, MMU_ATTR attributes)
{
    void* mapped = nullptr;
    SD_ID id = SD_OPEN(name, 0, 0, size, 0, attributes, &mapped);
    vx::SD_DESC descriptor{};
    // The descriptor is asked for only when the open succeeded. Both failures give a region with a
    // null start, which is what the callers test.
    if (id == nullptr || vx::sdInfoGet(id, &descriptor) != OK) {
        return {};
    }
    // The size is the descriptor's, not the one asked for: callers that pass 0 learn the real
    // extent this way.
    return {reinterpret_cast<char*>(descriptor.virtAddr), descriptor.size};
}

// A ring region, which must exist at its full size.
char* mapRing(const char* name, size_t size)
{
    const MultiIssueTransport::Region region = mapRegion(name, static_cast<UINT32>(size), kRingAttributes);
    // A region larger than asked for is accepted; a smaller one is not, because the rings are
    // reached at fixed offsets inside it.
    IXO_ASSERT("mapped != nullptr", region.start != nullptr && region.size >= size);
    return region.start;
}

// The request manager's window on the singleton.
class TransportView final : public MultiIssueView {
public:
    // Keeps a reference only, so the transport must outlive the view. GetInstance ensures it by
    // constructing the transport first, as statics are destroyed in reverse order.
    explicit TransportView(MultiIssueTransport& transport) : mTransport(transport) {}

    UINT32 highestRequestId() override { return mTransport.maxReqId; }
    void dumpState(std::ostream& os) override { mTransport.Dump(os); }
    void sglReport(std::ostream& os) override { mTransport.printSglInfo(os); }
    // Reading is destructive: the peak restarts from 0, so a second reader would see only what
    // came after the first. The same holds for takeMaxReadSgl.
    UINT32 takeMaxLinuxSgl() override { return mTransport.GetMaxLinuxSglForHistory(); }
    UINT32 takeMaxReadSgl() override { return mTransport.GetMaxReadSglForHistory(); }

private:
    MultiIssueTransport& mTransport;
};

} // namespace

// The three statics are initialised in this order, once, on the first call, even if several
// threads arrive together. Nothing run by the constructor may call GetInstance, since re-entering
// a static's initialisation is undefined.
MultiIssueTransport* MultiIssueTransport::GetInstance()
{
    static MultiIssueTransport instance;
    static TransportView view(instance);
    // The comma expression exists to tie registerView to a static's initialisation, so that later
    // calls do not register the view again.
    static const bool registered = (MultiIssueView::registerView(&view), true);
    (void)registered;
    return &instance;
}

MultiIssueTransport::MultiIssueTransport(const RegionNames& names) : lMultiIoSgl("lMultiIoSgl", 0)
{
    char* const commandResponse = mapRing(names.commandResponse, kCommandResponseBytes);
    // Without the test, a null mapping would turn into the non-null pointer 12288 once the offset
    // is added. The response ring takes what follows that offset, 4096 of the 16384 bytes.
    if (commandResponse != nullptr) {
        sharedResponseQ = reinterpret_cast<_UsbRtpKernelResponseQueue*>(commandResponse + kResponseRingOffset);
    }
    char* const resourceRelease = mapRing(names.resourceRelease, kResourceReleaseBytes);
    if (resourceRelease != nullptr) {
        releaseRing = resourceRelease + kReleaseRingOffset;
    }

    const Region sglData = mapRegion(names.sglData, 0, kBufferAttributes);
    IXO_ASSERT("HRM: can't get size of /SGLD", sglData.start != nullptr);
    carvePool(sglData.start, sglData.size);
    TRACE(multiTranTraceAllInfo) << "HRM:Multi: found " << sizeOfPool << " icore SGLs" << std::endl;

    j1Region = mapRegion(names.journalData, 0, kBufferAttributes);
    IXO_ASSERT("HRM: can't get /SHJ1 descriptor", j1Region.start != nullptr);
    readBufferRegion = mapRegion(names.readBuffer, 0, kBufferAttributes);
    IXO_ASSERT("HRM: can't get /readbffer descriptor", readBufferRegion.start != nullptr);
}

MultiIssueTransport::~MultiIssueTransport() = default;

// Threads the lists through freeSgl, so the highest one is handed out first. With lists of S
// bytes, a region of 3S gives 2 lists, as the third would end exactly at the limit, while 3S + 1
// gives 3. A null start or a region too small gives none and trips the assertion.
void MultiIssueTransport::carvePool(char* start, size_t size)
{
    sglRegionBase = start;
    sglPool = nullptr;
    sizeOfPool = 0;
    // Strictly below the end: a region of whole lists leaves its last one out.
    for (size_t end = sizeof(InterCoreSGL); start != nullptr && end < size; end += sizeof(InterCoreSGL)) {
        freeSgl(reinterpret_cast<InterCoreSGL*>(start + end - sizeof(InterCoreSGL)));
        ++sizeOfPool;
    }
    IXO_ASSERT("sizeOfPool != 0", sizeOfPool != 0);
    // The carving's frees are not counted.
    allocatedSgl = 0;
    // Each freeSgl above also took one from allocatedSgl, wrapping it below 0: after 2 lists it
    // stood at 0xFFFFFFFE. Left so, the first allocation would raise mMaxSglUsed to the largest
    // value there is.
    mTotalSglFree = 0;
}

// The mutex and the semaphore come before the threads, because a thread may run, and need them, as
// soon as it is created. The transport is counted with the request manager only once both threads
// exist.
StatusCode MultiIssueTransport::Initialize()
{
    if (initialised) {
        TRACE(multiTranTraceAllError) << "MiTrans::initialize: ERROR called > 1 times! " << std::endl;
        return StatusCode::InitFailed;
    }
    if (vxworks_mutex_init(&resRelMutex, "resRelMutex") == 0) {
        IXO_ASSERT("resRelMutex != nullptr", false);
        return StatusCode::InitFailed;
    }
    // Set after the mutex and before the threads: a call that failed on the mutex may be repeated,
    // one that failed on a thread may not.
    initialised = true;
    // Every multi-issue responder serialises on it from reservation to publication.
    responseRingSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    // Publishes the semaphore in the shared ring, so sharedResponseQ must have been mapped by the
    // constructor.
    sharedResponseQ->queueSem = responseRingSem;

    if (vxworks_thread_create_custom(&multiTxThread, "multiTx", reinterpret_cast<FUNCPTR>(multiIoFastPathThreadEntry),
                                     0, kThreadPriority, kThreadStackBytes) != 0) {
        TRACE(multiTranTraceAllError) << "MiTrans::initialize: Failed to create multiTx thread, errno=" << errno
                                      << std::endl;
        return StatusCode::InitFailed;
    }
    if (vxworks_thread_create_custom(&hrmResRelThread, "hrmResRel",
                                     reinterpret_cast<FUNCPTR>(multiIoFastPathResRelThreadEntry), 0, kThreadPriority,
                                     kThreadStackBytes) != 0) {
        TRACE(multiTranTraceAllError) << "MiTrans::initialize: Failed to create hrmResRel thread, errno=" << errno
                                      << std::endl;
        return StatusCode::InitFailed;
    }
    ++HRManager::GetInstance()->mRegisteredTransports;
    return StatusCode::Success;
}

UINT32 MultiIssueTransport::locateBuffer(const void* address, UINT32& offset) const
{
    // The read cache first: its windows are what most reads answer from.
    for (const auto& [region, source] : {std::pair{&readBufferRegion, INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE},
                                         std::pair{&j1Region, INTER_CORE_CMD_PARTITION_ID_J1}}) {
        if (region->contains(address)) {
            // An address 0x200 bytes past the region's start gives offset 0x200. The region's end
            // is not part of it, so the offset is below the region's size.
            offset = static_cast<UINT32>(static_cast<const char*>(address) - region->start);
            return source;
        }
    }
    IXO_ASSERT("HRM:MULTI: can't source buffer", false);
    offset = 0;
    return 0;
}

// Returns the peak noteSglHandedToKernel has raised since the last call and starts again from 0;
// mMaxPendingLinuxRet is left as it is.
UINT32 MultiIssueTransport::GetMaxLinuxSglForHistory()
{
    const UINT32 peak = maxLinuxSglForHistory;
    maxLinuxSglForHistory = 0;
    return peak;
}

UINT32 MultiIssueTransport::GetMaxReadSglForHistory()
{
    const UINT32 peak = maxReadSglForHistory;
    maxReadSglForHistory = 0;
    return peak;
}

// The mutex comes from Initialize, so neither this nor unlockResRel may be used before it. There
// is no scope guard: every way out of a locked section must unlock, as releaseResources does on
// its early return.
void MultiIssueTransport::lockResRel() { (void)vxworks_lock(resRelMutex); }

void MultiIssueTransport::unlockResRel() { (void)vxworks_unlock(resRelMutex); }

std::ostream& operator<<(std::ostream& os, MultiIssueTransport& transport)
{
    transport.Dump(os);
    return os;
}
