/*
 * Moves data between callers and the disks in the slots, and turns what the disks report into the
 * statuses callers act on. Blocking transfers gather a window into scatter lists and send them one
 * after another; the no-wait ones fill a list that belongs to the request and start it once.
 * Failures of blocking transfers go through DiskErrorHandler, which reports them and may mark the
 * drive not ready or power-cycle its slot. Initialize creates one disk object and one request
 * thread per slot and has to run before any transfer. Error injection, a console command and a
 * diagnostic dump hang on the same manager.
 */
#include "ixo/diskmanager/DiskManager.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <string>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/memory/DataWindow.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace DMTraceVrblFlow("dm", "vrbl", "flow", false);
Trace DMTraceVrbmFlow("dm", "vrbm", "flow", false);
Trace DMTraceVrbhFlow("dm", "vrbh", "flow", false);
Trace DMTraceErrorFlow("dm", "error", "flow", true);
Trace DMTraceInfoAll("dm", "info", "all", true);
Trace DMTraceVrbhRead("dm", "vrbh", "read", false);
Trace DMTraceVrbhWrite("dm", "vrbh", "write", false);

namespace {

// Each point is declared once per slot, the slot's number ending its name
// and its description.
struct SlotPoint {
    // Ends in a dot, so slot 3 of the first row is declared as "WriteData.3".
    const char* name;
    const char* description;
};

// The order of the rows is part of the numbering: the constructor counts ids through them, six
// slots to a row, so row n starts at id 6n. A row put in the middle would shift the constants
// below; the last row takes ids 36 to 41.
constexpr SlotPoint kSlotPoints[] = {
    {"WriteData.", "writes to disk "},
    {"ReadData.", "reads from disk "},
    {"WriteData.FT.", "FULL_TIMEOUT disk "},
    {"ReadData.FT.", "FULL_TIMEOUT disk "},
    {"WriteData.RT.", "RECOVERED_TIMEOUT disk "},
    {"ReadData.RT.", "RECOVERED_TIMEOUT disk "},
    {"Flush.Error.", "Cache Flush disk "},
};

// The first id of each kind of point; the slot is added.
constexpr UINT32 kPointWrite = 0;
// Row 1 times six slots; the read point of slot 4 is therefore id 10.
constexpr UINT32 kPointRead = 6;
constexpr UINT32 kPointWriteFullTimeout = 12;
constexpr UINT32 kPointReadFullTimeout = 18;
constexpr UINT32 kPointWriteRecoveredTimeout = 24;
constexpr UINT32 kPointReadRecoveredTimeout = 30;

constexpr int kRequestThreadPriority = 102;
// Slots 0 to 5 are bound to these cores; core 0 gets no queue thread.
constexpr int kRequestThreadCore[DiskManager::kSlotCount] = {1, 2, 3, 3, 2, 1};

const char* const kLine78 = "------------------------------------------------------------------------------";

// Times one call into an accumulator.
class TimedCall {
public:
    // The start is taken on construction and the time added on destruction, so that each early
    // return of the timed function is counted too.
    explicit TimedCall(PerfAccumulator& accumulator) : mAccumulator(accumulator), mStart(getTimebase()) {}
    ~TimedCall() { mAccumulator.Add(static_cast<UINT32>(ticksToUs(getTimebase() - mStart))); }
    TimedCall(const TimedCall&) = delete;
    TimedCall& operator=(const TimedCall&) = delete;

private:
    // Held by reference: the accumulator has to outlive the scope being timed.
    PerfAccumulator& mAccumulator;
    UINT64 mStart;
};

// A DiskSGL that goes back to its pool when the scope ends.
struct SGLHold {
    SGLHold() : sgl(new DiskSGL) {}
    ~SGLHold() { delete sgl; }
    SGLHold(const SGLHold&) = delete;
    SGLHold& operator=(const SGLHold&) = delete;
    void Renew()
    {
        // The old list goes back before a new one is taken, so a transfer holds one list at a time
        // however long its window is.
        delete sgl;
        sgl = new DiskSGL;
    }
    DiskSGL* sgl;
};

bool isReadOp(int op) { return op == DiskManager::kOpRead || op == DiskManager::kOpReadOther; }
bool isWriteOp(int op) { return op == DiskManager::kOpWrite || op == DiskManager::kOpWriteOther; }

void blockError(DiskErrorReporter::errorType kind, StatusCode status, unsigned short slot, UINT64 lba, UINT32 sectors)
{
    diskErrors().blockError(kind, status, slot, lba, sectors, 0, false);
}

} // namespace

namespace {
// Kept apart from the static in GetInstance, so that Created can look for the manager without
// bringing it into being.
std::atomic<DiskManager*> createdInstance{nullptr};
}

// The first call constructs the manager; the language makes other threads wait for that
// construction, and all callers get the same pointer.
DiskManager* DiskManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static DiskManager* instance = createdInstance = new DiskManager;
    return instance;
}

// Null until GetInstance has constructed the manager.
DiskManager* DiskManager::Created() { return createdInstance; }

// The list of physical disks is given the address of the manager's own lock. The loops then
// declare the injection points, which number themselves by the running count.
DiskManager::DiskManager() : mLock("rDMLock", 0), mPhysicalDisks(&mLock)
{
    UINT32 num = 0;
    for (const SlotPoint& point : kSlotPoints) {
        for (UINT32 slot = 0; slot < kSlotCount; ++slot) {
            const std::string digit = std::to_string(slot);
            mErrorInjection.declareAPIInjectionPoint((point.name + digit).c_str(), num++,
                                                     (point.description + digit).c_str());
        }
    }
}

DiskManager::~DiskManager()
{
    for (UINT32 slot = 0; slot < kSlotCount; ++slot) {
        delete mDisks[slot];
        mDisks[slot] = nullptr;
        if (mRequestTasks[slot] != 0) {
            vx::taskDelete(mRequestTasks[slot]);
        }
    }
    diskHotPlug().Shutdown();
}

// Brings up the device, the slots' objects and threads, the power manager and then hot plug. Most
// failures on the way are only traced and the start-up goes on; a refusal by hot plug is the one
// that makes it return DiskError.
StatusCode DiskManager::Initialize()
{
    mEventManager = EventManager::GetInstance();
    if (DiskInterface::GetInstance().Initialize().failed()) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DiskInterface::Initialize failed" << std::endl;
    }
    // Created empty and before the threads, since each of them gives it as it starts.
    mCheckInSem = vx::semCCreate(vx::SEM_Q_FIFO, 0);
    if (mCheckInSem == nullptr) {
        TRACE(DMTraceErrorFlow) << dmAt() << "Failed to Create Sync Semaphore for DiskQ Spawning" << std::endl;
    }
    mEventManager->AddHandlerEnd(DISK_HOTPLUG_EVENT, this, DoHotPlugDisk);

    UINT32 threads = 0;
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        // The object comes before its thread, which fetches the queue from mDisks once it is
        // resumed.
        mDisks[slot] = new DiskObject(slot);
        const std::string name = "tDiskQ" + std::to_string(slot);
        if (vxworks_thread_create(&mRequestTasks[slot], name.c_str(), reinterpret_cast<FUNCPTR>(RequestHandlerThread),
                                  slot, kRequestThreadPriority) == 0) {
            // Only threads that were really created are counted; waiting for one that does not
            // exist would never end.
            ++threads;
            vx::taskDelay(2);
        } else {
            // Zero marks a slot without a task, which the destructor then leaves out.
            mRequestTasks[slot] = 0;
            TRACE(DMTraceErrorFlow) << dmAt() << "Request handler thread NOT created for disk " << slot << std::endl;
        }
    }
    if (!DiskPowerManager::GetInstance()->Initialize()) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DiskPowerManager::Initialize failed" << std::endl;
    }
    // From here on the created threads have run their opening steps, or have at least been given
    // time to when there is no semaphore.
    AwaitCheckIns(threads);

    // A refusal is treated as overheating: the drives are found, sent to standby one by one, and
    // the warning light is switched on before the start-up is given up.
    if (!diskHotPlug().Initialize()) {
        TRACE(DMTraceErrorFlow) << dmAt() << "System OverTemp Detected, Aborting RTP bringup ...." << std::endl;
        (void)InitDrives(); // only the slots' handles are wanted, not the count
        for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
            // A slot that refuses stays as it is: the start-up ends either way.
            (void)SetDrivePowerMode(slot, zelko::abi::DISK_SET_DRIVE_STANDBY_CMD);
        }
        diskSystem().SetLEDOverTemp(true);
        return StatusCode::DiskError;
    }
    ClearHistories();
    return StatusCode::Success;
}

void DiskManager::AwaitCheckIns(UINT32 threads)
{
    // Without a semaphore no thread can report, so an eighth of a second has to do.
    if (mCheckInSem == nullptr) {
        vx::taskDelay(vx::sysClkRateGet() / 8);
        return;
    }
    // Each request thread gives once as it starts: a hand-over, not a hold.
    for (UINT32 i = 0; i < threads; ++i) {
        // sysClkRateGet gives the ticks of one second, so a late thread is traced about once a
        // second. A timeout does not count as a check-in: the same turn is waited for again.
        while (vx::semTake(mCheckInSem, vx::sysClkRateGet()) != OK) {
            TRACE(DMTraceErrorFlow) << dmAt() << "TMO Waiting for DiskQ Thread to Check-in" << std::endl;
        }
    }
    // The member is cleared before the semaphore is deleted, so it does not point to a deleted
    // one.
    SEM_ID sem = mCheckInSem;
    mCheckInSem = nullptr;
    vx::semDelete(sem);
}

void DiskManager::ClearHistories()
{
    // The indexes go back to the start together with the tables, so that new samples fill the
    // cleared histories from their first entry.
    mTemperatureIndex = 0;
    mUtilizationIndex = 0;
    std::memset(mTemperatureHistory, 0, sizeof(mTemperatureHistory));
    std::memset(mUtilizationHistory, 0, sizeof(mUtilizationHistory));
}

// Body of a slot's request thread. It binds itself to its core, checks in and then serves the
// slot's queue for good; it does not return.
int DiskManager::RequestHandlerThread(unsigned long slot)
{
    DiskManager* dm = GetInstance();
    const int core = kRequestThreadCore[slot];
    // A failed binding is only traced: the thread then serves its queue on whatever core it is
    // given.
    if (vxworks_bind_thread(vx::taskIdSelf(), core) == OK) {
        tracef(DMTraceInfoAll, "DM: bound DQ %lu to CPU %u \n", slot, static_cast<unsigned>(core));
    } else {
        tracef(DMTraceErrorFlow, "DM: unable to bind DQ %lu to CPU %u \n", slot, static_cast<unsigned>(core));
    }
    // The check-in that Initialize waits for.
    if (dm->mCheckInSem != nullptr) {
        vx::semGive(dm->mCheckInSem);
    }
    for (;;) {
        // The thread puts itself to sleep and needs another task to resume it. Each resume leads
        // to one run of DoRequestLoop, after which it sleeps again.
        vx::taskSuspend(vx::taskIdSelf());
        dm->mDisks[slot]->GetQueue()->DoRequestLoop();
    }
}

// --- Injection ---

StatusCode DiskManager::CheckInjection(UINT32 firstId, UINT32 fullTimeoutId, UINT32 recoveredId, unsigned short slot)
{
    const struct {
        UINT32 id;
        StatusCode::Code status;
    } points[] = {{firstId, StatusCode::DM_MediaError},
                  {fullTimeoutId, StatusCode::DM_DeviceTimeout},
                  {recoveredId, StatusCode::DM_RecoveredTimeout}};
    for (const auto& point : points) {
        const StatusCode status = FirePoint(point.id + slot, point.status);
        if (status.failed()) {
            return status;
        }
    }
    return StatusCode::Success;
}

StatusCode DiskManager::FirePoint(UINT32 id, StatusCode status)
{
    bool injected = false;
    const StatusCode result = mErrorInjection.apiErrorInject(id, status, injected);
    // The flag and not the status tells whether the point fired; an idle point counts as success
    // whatever came back.
    if (!injected) {
        return StatusCode::Success;
    }
    // The names are looked up only for a point that fired, which keeps this work out of ordinary
    // transfers.
    std::string name;
    std::string description;
    mErrorInjection.apiErrorName(id, name, description);
    TRACE(ErrorInjection::getTrace()) << ErrorInjection::kApiErrorPrefix << name << ' ' << description
                                      << " with StatusCode " << result << std::endl;
    return result;
}

// Arms one failing read. Reads and writes share the slot number, so arming a read for slot 3 also
// points a write error that is still pending at slot 3.
void DiskManager::InjectReadError(unsigned short slot)
{
    mInjectErrorDisk.store(slot);
    mInjectReadError.store(true);
}

void DiskManager::InjectWriteError(unsigned short slot)
{
    mInjectErrorDisk.store(slot);
    mInjectWriteError.store(true);
}

// Takes an armed error for this slot, if there is one. The plain load keeps the usual case cheap;
// the exchange then makes sure that, of several requests arriving together, one alone gets the
// error.
bool DiskManager::TakeInjectedError(std::atomic<bool>& flag, unsigned short slot)
{
    if (!flag.load(std::memory_order_relaxed) || mInjectErrorDisk.load() != slot) {
        return false;
    }
    return flag.exchange(false);
}

// --- The single-disk data path ---

StatusCode DiskManager::TransferWindow(unsigned short slot, DataWindow& window, UINT64 lba, bool write)
{
    // Sends a window as one or more lists, each a blocking command of its own. The first failure
    // ends the walk, so the lists before it have already reached the disk.
    DiskObject* disk = mDisks[slot];
    const char* const what = write ? "DM::WriteData: Write to PhysicalDisk " : "DM::ReadData: Read from PhysicalDisk ";
    SGLHold list;
    UINT32 sectors = 0;
    // Sends the gathered list; the status the caller sees for it.
    auto send = [&](bool last) -> StatusCode {
        StatusCode status =
            write ? disk->WriteSGLData(list.sgl, lba, sectors) : disk->ReadSGLData(list.sgl, lba, sectors);
        // Reads are judged by DiskErrorHandler here. Writes only have recovered errors settled;
        // other failures go back as they are, because the WriteData that takes a tracker runs the
        // handler itself and would otherwise report them twice.
        status =
            write ? WriteListStatus(slot, lba, sectors, status) : DiskErrorHandler(slot, kOpRead, lba, sectors, status);
        // A missing disk is not traced when it shows on the last list, which for a short window is
        // the only one.
        if (status.failed() && (!last || status.value != StatusCode::DiskNotPresent)) {
            TRACE(DMTraceErrorFlow) << dmAt() << what << slot << " failed, status=" << status << std::endl;
        }
        return status;
    };

    UINT8* p = nullptr;
    unsigned long len = 0;
    const DataWindow::iterator end = window.end();
    for (DataWindow::iterator it = window.begin(p, len); it != end; it.GetNext(p, len, __FILE__, __LINE__)) {
        // The full list is sent when a further piece turns up, not when it fills. A window of
        // exactly kMaxSGLElements pieces therefore goes out as one command, and one piece more
        // makes two.
        if (list.sgl->ElementCount() == kMaxSGLElements) {
            const StatusCode status = send(false);
            if (status.failed()) {
                return status;
            }
            // The next list starts where this one ended: after 256 sectors at block 1000 it begins
            // at 1256. The count restarts so that it covers the new list alone.
            lba += sectors;
            sectors = 0;
            list.Renew();
        }
        // List elements are counted in sectors, so each piece of the window has to be a whole
        // number of them.
        const UINT32 n = static_cast<UINT32>(len / kSectorSize);
        (void)list.sgl->AddElement(n, p); // the list is sent before it is full
        sectors += n;
    }
    // Reached when the walk yielded no whole sector at all. After a list was sent from the loop,
    // the piece that caused it is already counted here.
    if (sectors == 0) {
        TRACE(DMTraceErrorFlow) << dmAt()
                                << (write ? "DM::WriteData: DataWindow adds up to zero length!!."
                                          : "DM::ReadData: DataWindow adds up to zero length!!!.")
                                << std::endl;
        return StatusCode::BadIOLength;
    }
    return send(true);
}

StatusCode DiskManager::WriteListStatus(unsigned short slot, UINT64 lba, UINT32 sectors, StatusCode status)
{
    // The data did reach the disk, so the error is reported as a soft one and becomes Success;
    // without that the caller's failed() test could stop the remaining lists.
    if (status.value == StatusCode::DM_RecoveredError || status.value == StatusCode::DM_RecoveredChannel) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::WriteData: Write to PhysicalDisk " << slot << " at lba " << lba
                                << (status.value == StatusCode::DM_RecoveredError ? " had recovered disk error"
                                                                                  : " had recovered channel error")
                                << std::endl;
        blockError(DiskErrorReporter::SOFT_WRITE, status, slot, lba, sectors);
        return StatusCode::Success;
    }
    return status;
}

// Blocking read of a window. The order of the checks decides which status wins: a drive that is
// not ready hides an injected error, and an injected error hides an empty window.
StatusCode DiskManager::ReadData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot)
{
    // The slot is checked before its bit is formed: a shift by 32 or more is
    // undefined.
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::ReadData disk=" << slot << " out of range." << std::endl;
        return StatusCode::InternalError;
    }
    if (!DriveIsReady(slot)) {
        return StatusCode::DiskNotPresent;
    }
    // Started after the readiness check, so refusals of absent drives do not pull the read times
    // down; injected errors are still timed.
    TimedCall timing(mTimings[kTimingRead]);
    const StatusCode injected = CheckInjection(kPointRead, kPointReadFullTimeout, kPointReadRecoveredTimeout, slot);
    if (injected.failed()) {
        return injected;
    }
    // An error carried by the tracker is returned directly, without a report or any change to the
    // drive's state.
    if ((iot.mFlags & IOTracker::kInjectedError) != 0) {
        return StatusCode::MediaError;
    }
    if (TakeInjectedError(mInjectReadError, slot)) {
        // This one takes the path of a real media error: it is reported as a hard read error over
        // the whole window, though no command was sent.
        return DiskErrorHandler(slot, kOpRead, lba, static_cast<UINT32>(window.GetLength() / kSectorSize),
                                StatusCode::DM_MediaError);
    }
    if (window.GetLength() == 0) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::ReadData: DataWindow has  zero length!!!." << std::endl;
        return StatusCode::BadIOLength;
    }
    return TransferWindow(slot, window, lba, false);
}

// Blocking write of a window, with the status left raw for the caller except for recovered errors.
// The last argument is not used. Unlike in ReadData, injection points are asked before readiness,
// so they fire for an absent drive as well.
StatusCode DiskManager::WriteData(unsigned short slot, DataWindow& window, UINT64 lba, UINT32)
{
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::WriteData: disk " << slot << " out of range." << std::endl;
        return StatusCode::InternalError;
    }
    TimedCall timing(mTimings[kTimingWrite]);
    const StatusCode injected = CheckInjection(kPointWrite, kPointWriteFullTimeout, kPointWriteRecoveredTimeout, slot);
    if (injected.failed()) {
        return injected;
    }
    if (!DriveIsReady(slot)) {
        return StatusCode::DiskNotPresent;
    }
    if (TakeInjectedError(mInjectWriteError, slot)) {
        // Not reported here; the overload with a tracker passes the status on to DiskErrorHandler.
        return StatusCode::DM_MediaError;
    }
    if (window.GetLength() == 0) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::WriteData: DataWindow has zero length!!." << std::endl;
        return StatusCode::BadIOLength;
    }
    return TransferWindow(slot, window, lba, true);
}

// Write on behalf of a tracked request: it settles the cases that do not go straight to the disk,
// then calls the plain write and has its failure handled.
StatusCode DiskManager::WriteData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot, UINT32 flags)
{
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::WriteData iot: disk " << slot << "out of range." << std::endl;
        return StatusCode::InternalError;
    }
    // In read-only mode the caller is told Success although nothing is written, and this holds for
    // metadata too.
    if (systemReadOnlyMode()) {
        return StatusCode::Success;
    }
    // Metadata goes to the journal, whose status is returned as it is; the injections and the
    // error handling below are passed by.
    if (iot.isMeta()) {
        return diskJournal().writeData(slot, window, lba, iot);
    }
    if ((iot.mFlags & IOTracker::kInjectedError) != 0) {
        return StatusCode::MediaError;
    }
    const StatusCode status = WriteData(slot, window, lba, flags);
    if (status.ok()) {
        return status;
    }
    // Which list of a split window failed is not known here, so the report names the start and
    // length of the whole window.
    return DiskErrorHandler(slot, kOpWrite, lba, static_cast<UINT32>(window.GetLength() / kSectorSize), status);
}

// Blocking transfer of one contiguous buffer, sent as a single list element. It has no injection
// points and no timing, and it runs both directions through DiskErrorHandler itself, so its
// callers get a finished status.
StatusCode DiskManager::TransferBuffer(unsigned short slot, void* buffer, UINT64 lba, UINT32 sectors, bool write)
{
    if (!DriveIsReady(slot)) {
        return StatusCode::DiskNotPresent;
    }
    if (sectors == 0) {
        TRACE(DMTraceErrorFlow) << dmAt()
                                << (write ? "DM::WriteData: sectorcount =  0!!." : "DM::ReadData: sector count = 0!!!.")
                                << std::endl;
        return StatusCode::BadIOLength;
    }
    // The list goes back to its pool when this function returns, which fits a call that waits for
    // the disk.
    SGLHold list;
    (void)list.sgl->AddElement(sectors, buffer); // a new list has room for its first element
    DiskObject* disk = mDisks[slot];
    StatusCode status = write ? disk->WriteSGLData(list.sgl, lba, sectors) : disk->ReadSGLData(list.sgl, lba, sectors);
    status = DiskErrorHandler(slot, write ? kOpWrite : kOpRead, lba, sectors, status);
    if (status.failed()) {
        TRACE(DMTraceErrorFlow) << dmAt()
                                << (write ? "DM::WriteData: Write to PhysicalDisk "
                                          : "DM::ReadData: Read from PhysicalDisk ")
                                << slot << " failed, status=" << status << std::endl;
    }
    return status;
}

StatusCode DiskManager::ReadData(unsigned short slot, void* buffer, UINT64 lba, UINT32 sectors)
{
    return TransferBuffer(slot, buffer, lba, sectors, false);
}

StatusCode DiskManager::WriteData(unsigned short slot, void* buffer, UINT64 lba, UINT32 sectors)
{
    return TransferBuffer(slot, buffer, lba, sectors, true);
}

// Fills the request's list from the window and starts the command. The list belongs to the request
// and not to this scope, because it is still needed after the return. One request carries one
// list, so a window that does not fit is refused and not split.
StatusCode DiskManager::StartNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp,
                                    bool write)
{
    const char* const name = write ? "DM::WriteDataNoWait" : "DM::ReadDataNoWait";
    // The callers have checked that the buffer is not null; it has to point to a DiskSGL.
    DiskSGL* sgl = static_cast<DiskSGL*>(rp->buffer);
    UINT32 sectors = 0;
    UINT32 excess = 0;
    UINT8* p = nullptr;
    unsigned long len = 0;
    const DataWindow::iterator end = window.end();
    for (DataWindow::iterator it = window.begin(p, len); it != end; it.GetNext(p, len, __FILE__, __LINE__)) {
        const UINT32 n = static_cast<UINT32>(len / kSectorSize);
        // After the first piece that does not fit, no later one is added, as that would leave a
        // gap in the data. The walk goes on only to count them: 3 pieces over the limit give an
        // excess of 3.
        if (excess != 0 || sgl->ElementCount() == kMaxSGLElements || !sgl->AddElement(n, p)) {
            ++excess;
            continue;
        }
        sectors += n;
    }
    if (excess != 0) {
        TRACE(DMTraceErrorFlow) << dmAt() << name << ": SGL limits (" << kMaxSGLElements << ") exceed by " << excess
                                << " elements and no breakup code" << std::endl;
        // Returned before anything is started; the partly filled list stays attached to the
        // request.
        return StatusCode::DM_SGLTooLong;
    }
    DiskObject* disk = mDisks[slot];
    // The status covers the start of the command. It does not pass through DiskErrorHandler here,
    // so a failure neither reports a block error nor clears the ready flag at this point.
    const StatusCode status =
        write ? disk->WriteDataNoWait(sgl, lba, sectors, rp) : disk->ReadDataNoWait(sgl, lba, sectors, rp);
    if (status.failed() && status.value != StatusCode::DiskNotPresent) {
        TRACE(DMTraceErrorFlow) << dmAt()
                                << (write ? "DM::WriteDataNoWait: Write to PhysicalDisk "
                                          : "DM::ReadDataNoWait: Read from PhysicalDisk ")
                                << slot << " failed, status=" << status << std::endl;
    }
    return status;
}

StatusCode DiskManager::ReadDataNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp)
{
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::ReadData disk=" << slot << " out of range." << std::endl;
        return StatusCode::InternalError;
    }
    // An injected error comes back at once, with no command started and the request's list
    // untouched.
    const StatusCode injected = CheckInjection(kPointRead, kPointReadFullTimeout, kPointReadRecoveredTimeout, slot);
    if (injected.failed()) {
        return injected;
    }
    if (rp->buffer == nullptr) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM: rp buffer is NULL." << std::endl;
        return StatusCode::InternalError;
    }
    return StartNoWait(slot, window, lba, rp, false);
}

// Shared by both public forms; the one without a tracker passes null, and such a write is never
// treated as metadata.
StatusCode DiskManager::WriteDataNoWaitInternal(unsigned short slot, DataWindow& window, UINT64 lba,
                                                __DiskQReqStruct* rp, UINT32, IOTracker* iot)
{
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::WriteDataNoWait disk=" << slot << " out of range." << std::endl;
        return StatusCode::InternalError;
    }
    const StatusCode injected = CheckInjection(kPointWrite, kPointWriteFullTimeout, kPointWriteRecoveredTimeout, slot);
    if (injected.failed()) {
        return injected;
    }
    // The journal does not get rp, so the request's list is not filled and its buffer may even be
    // null on this path.
    if (iot != nullptr && iot->isMeta()) {
        return diskJournal().writeData(slot, window, lba, *iot);
    }
    if (rp->buffer == nullptr) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM: WriteDataNoWait: rp buffer = NULL." << std::endl;
        return StatusCode::InternalError;
    }
    return StartNoWait(slot, window, lba, rp, true);
}

StatusCode DiskManager::WriteDataNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp,
                                        UINT32 flags)
{
    return WriteDataNoWaitInternal(slot, window, lba, rp, flags, nullptr);
}

StatusCode DiskManager::WriteDataNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp,
                                        UINT32 flags, IOTracker* iot)
{
    return WriteDataNoWaitInternal(slot, window, lba, rp, flags, iot);
}

// Gives the request the list that its no-wait transfer will fill. The request must not carry one
// already, as the assignment would lose it. From here on the request owns the list, also when the
// start fails.
DiskSGL* DiskManager::AttachSGL(AIOReq* req)
{
    QV_ASSERT_CMP(req->dm_aior_dn, <, kSlotCount);
    IXO_ASSERT("dm_aior_pdqrs.buffer == NULL", req->dm_aior_pdqrs.buffer == nullptr);
    DiskSGL* sgl = new DiskSGL;
    req->dm_aior_pdqrs.buffer = sgl;
    IXO_ASSERT("dm_aior_pdqrs.buffer != NULL", req->dm_aior_pdqrs.buffer != nullptr);
    return sgl;
}

StatusCode DiskManager::ReadDataAsync(DataWindow& window, UINT64 lba, AIOReq* req)
{
    AttachSGL(req);
    // The slot comes from the request, as does the record in which the list was just placed.
    return ReadDataNoWait(req->dm_aior_dn, window, lba, &req->dm_aior_pdqrs);
}

StatusCode DiskManager::WriteDataAsync(DataWindow& window, UINT64 lba, AIOReq* req)
{
    AttachSGL(req);
    // No tracker is passed, so these writes go to the disk and not to the journal.
    return WriteDataNoWait(req->dm_aior_dn, window, lba, &req->dm_aior_pdqrs, 0);
}

// The flag is changed under the manager's lock, which is released at the end of the scope.
void DiskManager::ClearReadyUnderLock(unsigned short slot)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    setDriveReadyFlag(slot, false);
}

// Turns a disk status into the one the caller gets, with its side effects: a report, a lost ready
// flag, a power cycle. Success and unlisted codes pass through unchanged, so it can be called
// after each command without a test first.
StatusCode DiskManager::DiskErrorHandler(unsigned short slot, int op, UINT64 lba, UINT32 sectors, StatusCode status)
{
    const bool read = isReadOp(op);
    const bool write = isWriteOp(op);
    switch (status.value) {
    case StatusCode::DM_MediaError:
        // Other operations have no hard read or write to report, but keep the failing status.
        if (read || write) {
            blockError(read ? DiskErrorReporter::HARD_READ : DiskErrorReporter::HARD_WRITE, status, slot, lba, sectors);
        }
        return status;
    case StatusCode::DM_RecoveredError:
    case StatusCode::DM_RecoveredChannel:
        if (read || write) {
            blockError(read ? DiskErrorReporter::SOFT_READ : DiskErrorReporter::SOFT_WRITE, status, slot, lba, sectors);
        }
        // The disk completed the work after recovering, so the caller goes on as after a normal
        // transfer; the soft report is the only trace left.
        return StatusCode::Success;
    case StatusCode::DM_RecoveredTimeout:
        blockError(DiskErrorReporter::RECOVERED_TIMEOUT, status, slot, lba, sectors);
        // Unlike a recovered error, a recovered timeout keeps its status and is not turned into
        // Success.
        return status;
    case StatusCode::DM_DriveStartFailure:
        blockError(DiskErrorReporter::DISK_START_FAILURE, status, slot, lba, sectors);
        ClearReadyUnderLock(slot);
        // The caller sees the drive as absent, which agrees with the ready flag just cleared:
        // later transfers that ask DriveIsReady get the same answer.
        return StatusCode::DiskNotPresent;
    case StatusCode::DM_DeviceTimeout:
        blockError(DiskErrorReporter::SLOT_POWER_CYCLED, status, slot, lba, sectors);
        // The power cycle is requested asynchronously, so the failing request does not wait for
        // it. The ready flag is cleared next, which turns away new blocking transfers.
        DiskPowerManager::GetInstance()->SlotPowerCycleAsync(slot);
        ClearReadyUnderLock(slot);
        return status;
    case StatusCode::DM_QueueTimeout:
        // A timeout in the queue gets its own code, without a report, a power cycle or a change to
        // the ready flag.
        return StatusCode::DM_DeviceTimeoutFlush;
    case StatusCode::DiskNotPresent:
        ClearReadyUnderLock(slot);
        return status;
    default:
        return status;
    }
}

// --- The dump ---

void DiskManager::Dump(std::ostream& os, bool)
{
    const UINT64 now = getTimeSecond();
    os << "DiskManager : " << std::endl;
    os << " Drives present : " << GetNumberOfPhysicalDrives() << std::endl;
    os << " Drives BAD     : " << GetNumberOfBadDrives() << std::endl;
    os << " Drives Ready   : " << mReadyDriveCount << std::endl;
    os << " Time now       : " << now << std::endl;
    os << " Max SGL elems  : " << kMaxSGLElements << std::endl;
    os << kLine78 << std::endl;
    unsigned long life[kSlotCount];
    // Preset because the lives are read only when the pack is loaded; otherwise the unknown value
    // goes on to the dump.
    std::fill(std::begin(life), std::end(life), kLifeUnknown);
    if (mPackLoaded) {
        (void)GetDrivesLifeRemaining(life, true); // it always fills the six entries
    }
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        // Slots that are not ready are left out, so the dump may show fewer blocks than the count
        // of drives present.
        if (DriveIsReady(slot)) {
            // Anything above 99 is shown as 100, so a reported 120 cannot print as 120%.
            DumpSlot(os, slot, now, life[slot] > 99 ? 100 : life[slot]);
        }
    }
    os << std::endl;
}

void DiskManager::DumpSlot(std::ostream& os, unsigned short slot, UINT64 now, unsigned long life)
{
    DiskObject* disk = mDisks[slot];
    DiskQueue* queue = disk->GetQueue();
    const DiskIdentifier* id = disk->GetDiskIdentifier();
    const UINT64 capacity = GetDriveCapacity(slot);
    const UINT16 nativeSectorSize = GetDriveNativeSectorSize(slot);
    const UINT32 lastFlush = disk->GetLastFlushTime();
    os << " Physical Disk Info for Drive Number :" << slot << std::endl;
    os << " Model " << id->GetModelString() << std::endl;
    os << " Rev " << id->GetRevisionString() << std::endl;
    os << " Serial " << id->GetSerialNumString() << std::endl;
    // Decimal gigabytes in whole numbers. Dividing first keeps the product small but rounds down:
    // with 512-byte sectors, 1953525168 blocks give 1953 * 512 / 1000 = 999.
    os << " Disk Size (in LBAs)        = " << capacity << " in GB " << capacity / 1000000 * kSectorSize / 1000
       << std::endl;
    os << " Native sector size         = " << nativeSectorSize << std::endl;
    os << " Disk Life Remaining        = " << life << "%" << std::endl;
    os << " DiskQueue current depth    = " << queue->GetDiskQueueDepth() << std::endl;
    os << " DiskQueue max depth        = " << queue->GetDiskQueueMaxDepth() << std::endl;
    os << " Disk busy time             = " << disk->GetDiskBusyPercentage() << "%" << std::endl;
    os << " Disk Last IO Activity Tick = " << disk->GetLastIOTicks() << std::endl;
    os << " Last Drive Temperature     = " << static_cast<unsigned>(disk->GetLastTemperature()) << "C" << std::endl;
    // Both times are in seconds; the difference is scaled to microseconds before TimeDumper
    // formats it.
    os << " Last Cache Flush time      = " << lastFlush << " (~"
       << TimeDumper((now - lastFlush) * kMicrosecondsPerSecond, 2) << " seconds ago)" << std::endl;
    // The counters are shown only for drives whose native sector differs from the one used here,
    // where a transfer can miss the native boundaries.
    if (nativeSectorSize != kSectorSize) {
        os << " 4K-misaligned reads        = " << queue->misalignedReads << std::endl;
        os << " 4K-misaligned writes       = " << queue->misalignedWrites << std::endl;
    }
    os << kLine78 << std::endl;
}

std::ostream& operator<<(std::ostream& os, DiskManager& dm)
{
    dm.Dump(os, true);
    return os;
}

namespace {

// The command takes exactly one word after its name; any other count prints the usage. An unknown
// word prints nothing, and the result is 0 in each case.
int dmCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Usage:  dm  flush        - does parallel disk flush on ready disks" << std::endl;
        out << "Usage:  dm  flushbypass  - does sequential disk flush on all disks" << std::endl;
        return 0;
    }
    DiskManager* dm = DiskManager::GetInstance();
    if (std::strcmp(argv[1], "flush") == 0) {
        (void)dm->FlushAllDrives(); // the command tells that it finished, not how
        out << "Finished DiskManager::GetInstance().FlushAllDrives()" << std::endl;
    } else if (std::strcmp(argv[1], "flushbypass") == 0) {
        // The direct flush is skipped while no pack is loaded, but the closing line is printed all
        // the same.
        if (dm->DiskPackLoaded()) {
            dm->FlushAllDisksBypassQueue();
        }
        out << "Finished DiskManager::GetInstance().FlushAllDisksBypassQueue()" << std::endl;
    }
    return 0;
}

ConsoleCommand dmConsoleCommand("dm", "tests for dm module", dmCommand, "", false);

void diskManagerDiags(std::ostream& os)
{
    os << "These are the diags for the DiskManager" << std::endl;
    // Asks Created and not GetInstance, so that collecting diagnostics does not construct a
    // manager as a side effect; without one, the heading stands alone.
    if (DiskManager* manager = DiskManager::Created()) {
        manager->Dump(os, true);
    }
}

DiagnosticHandler diskManagerDiagnostics(diskManagerDiags, "DiskManager", 50);

} // namespace

namespace {

// The console's error injection reaches the manager as "dm".
ErrorInjectionModule errorInjectionModule("dm", apiInterpreter<DiskManager::GetInstance>,
                                          ioInterpreter<DiskManager::GetInstance>);

} // namespace
