/*
 * Collects disk and system error reports, counts them per disk, and decides when a disk is power
 * cycled, expunged or merely reported to the owners of the damaged region. Reporters only queue a
 * report and post an event; the event handler later drains the queue, updates the trackers,
 * applies the limits and saves the result. The queues, trackers and flags are shared under
 * lEPMLock, which is released before the pack manager or other services are called. Initialize
 * must come first and the limits must be set before LoadDiskPack. Without a loaded pack, reports
 * wait in their queues and no event is posted.
 */
#include "ixo/diskpack/ErrorPolicy.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicyServices.h"
#include "ixo/diskpack/ErrorPolicyTrace.h"
#include "ixo/diskpack/PackSystem.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"

namespace {

constexpr unsigned long kPolicyLockLevel = 62;
constexpr unsigned long kGlobalSaveLockLevel = 38;
// Slots run from 0 to 5. The same bound limits the reports accepted by blockError and the bits
// looked at in mPowerCycleSet.
constexpr UINT16 kSlots = 6;
constexpr int kUserEventCriticalPowerCycle = 232;

const char* traceText(DiskErrorReporter::errorType type)
{
    switch (type) {
    case DiskErrorReporter::HARD_READ:
        return "HARD READ ";
    case DiskErrorReporter::HARD_WRITE:
        return "HARD WRITE ";
    case DiskErrorReporter::SOFT_READ:
        return "SOFT READ ";
    case DiskErrorReporter::SOFT_WRITE:
        return "SOFT WRITE ";
    case DiskErrorReporter::SHORT_TIMEOUT:
        return "SHORT TIMEOUT ";
    case DiskErrorReporter::FULL_TIMEOUT:
        return "FULL TIMEOUT ";
    case DiskErrorReporter::RECOVERED_TIMEOUT:
        return "RECOVERED TIMEOUT ";
    case DiskErrorReporter::DISK_START_FAILURE:
        return "DISK START FAILURE ";
    case DiskErrorReporter::SLOT_POWER_CYCLED:
        return "SLOT HAS BEEN POWER CYCLED ";
    case DiskErrorReporter::SLOT_EXPUNGE:
        return "SLOT EXPUNGE ";
    case DiskErrorReporter::SLOT_EXPUNGE_COMPLETE:
        return "SLOT EXPUNGE COMPLETE ";
    default:
        return "UNKNOWN ERROR TYPE";
    }
}

// The public counts are 16 bits wide. Without the cap a count of 70000 would come out as 4464;
// with it the caller sees 65535.
unsigned short capped(UINT64 count) { return static_cast<unsigned short>(std::min<UINT64>(count, 65535)); }

} // namespace

// Copies the identifiers, so that the result stays usable when a disk is pulled afterwards.
// Callers take this snapshot before they lock lEPMLock, which keeps the call to the disk manager
// outside the lock.
std::unordered_map<unsigned short, DiskIdentifier> ErrorPolicy::presentDisks()
{
    std::unordered_map<unsigned short, DiskIdentifier> disks;
    for (const auto& [slot, identifier] : DiskManager::GetInstance()->GetDiskWWNMap()) {
        disks.emplace(slot, *identifier);
    }
    return disks;
}

// Never destroyed: reporters may still call while the process exits.
ErrorPolicy* ErrorPolicy::GetInstance()
{
    static ErrorPolicy* const instance = new ErrorPolicy;
    return instance;
}

ErrorPolicy::ErrorPolicy() : lEPMLock("lEPMLock", kPolicyLockLevel), lEPMGMWL("lEPMGMWL", kGlobalSaveLockLevel) {}

StatusCode ErrorPolicy::Initialize()
{
    // The bus is made before the managers; a second call keeps it as it is.
    (void)EventManager::GetInstance()->Initialize(); // it always answers true
    (void)EventManager::GetInstance()->AddHandlerStart(EPM_DEFERRED_EVENT, this, doEvent);
    (void)EventManager::GetInstance()->AddHandlerStart(EPM_DEFERRED_GLOBAL_ERROR_EVENT, this, doGlobalEvent);
    // From here on reporters can find the policy, so the event handlers are added before this
    // step.
    Registered<DiskErrorReporter>::Set(this);
    initialised = true;
    return StatusCode::Success;
}

StatusCode ErrorPolicy::LoadDiskPack()
{
    IXO_ASSERT("initialised", initialised);
    // Every tracker check relies on the thresholds, so a pack is not loaded until all three have
    // been set.
    IXO_ASSERT("limit.limitsSet ()", limit.limitsSet());
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        // The drain below clears this flag again once it finds the queue empty.
        diskErrorEventPending = true;
    }
    // What was reported while no pack was loaded; its save is skipped.
    trackAndDispatchError();
    // A failed load is only traced: the pack still comes up and LoadDiskPack still answers
    // Success, as error history is not needed to serve data.
    if (loadErrorList().failed()) {
        epTraceAllError << "EPM::LoadDiskPack: "
                        << "UNABLE TO LOAD EPM METADATA" << std::endl;
    }
    if (loadGlobalErrors().failed()) {
        epTraceAllError << "EPM::LoadDiskPack: "
                        << "UNABLE TO LOAD EPM GLOBAL METADATA" << std::endl;
    }
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        // Set after both loads, so that no event is posted while the stored counts are still being
        // read. It has to precede the global pass below, which returns at once while this flag is
        // false.
        packLoaded = true;
    }
    trackAndDispatchGlobalError();
    (void)saveErrorList(); // a failure is traced; the next save writes the trackers
    return StatusCode::Success;
}

// Frees what the policy owns through raw pointers: trackers and both queues. A report already
// popped by a running pass belongs to that pass and is not freed here. The history behind
// blockErrorCount and blockErrorsSince is kept, so counts that callers took earlier remain usable.
StatusCode ErrorPolicy::UnloadDiskPack()
{
    IXO_ASSERT("initialised", initialised);
    LockObject::ExclusiveLockInstance hold(&lEPMLock);
    packLoaded = false;
    for (ErrorTracker* et : trackers) {
        delete et;
    }
    trackers.clear();
    for (PendingError* report : pendingErrors) {
        delete report;
    }
    pendingErrors.clear();
    for (GlobalError* report : globalErrorList) {
        delete report;
    }
    globalErrorList.clear();
    // The flags are cleared with the queues. A flag left true would keep postEventLocked from
    // posting anything for the next pack.
    diskErrorEventPending = false;
    globalErrorEventPending = false;
    // The counts are the unloaded pack's: the next pack brings its own.
    globalMetadata = GlobalErrorTracker::Metadata();
    return StatusCode::Success;
}

// Pairs the seconds counter, used for the windows of the limits, with the calendar time. An
// unavailable calendar stays empty rather than 0, so that the trackers can tell it from a real
// time.
ErrorTimes ErrorPolicy::times()
{
    ErrorTimes now{static_cast<UINT32>(getTimeSecond()), std::nullopt};
    UINT32 calendar = 0;
    if (policyServices().calendarTime(calendar).ok()) {
        now.calendar = calendar;
    }
    return now;
}

// Finds the tracker by disk identity, not by slot, so a disk keeps its history when it moves. The
// caller holds lEPMLock, exclusively if create is true because the list may grow. The pointer is
// good only while the lock is held: UnloadDiskPack deletes trackers under it.
ErrorTracker* ErrorPolicy::getErrorTracker(const DiskIdentifier& disk, bool create)
{
    auto found =
        std::find_if(trackers.begin(), trackers.end(), [&disk](ErrorTracker* et) { return et->diskId == disk; });
    if (found != trackers.end()) {
        return *found;
    }
    if (!create) {
        return nullptr;
    }
    // The tracker is handed the address of the policy's own limit, which stays valid because the
    // policy is never destroyed.
    trackers.insert(trackers.begin(), new ErrorTracker(disk, &limit));
    return trackers.front();
}

// The caller holds lEPMLock. A post that cannot be queued leaves the flag
// clear, so that the next report posts again.
void ErrorPolicy::postEventLocked(EVENT_TYPE event, bool& pending)
{
    if (!packLoaded || pending) {
        return;
    }
    pending = EventManager::GetInstance()->NewEvent(event, true, 0ul);
}

// Records the report, queues it with the identity of the disk now in the slot, and posts one event
// for the whole batch. The slow work of finding regions, checking limits and expunging is left to
// trackAndDispatchError.
void ErrorPolicy::blockError(errorType type, StatusCode status, unsigned short slot, unsigned long long lba,
                             unsigned long length, unsigned long timeoutTime, bool deferred)
{
    IXO_ASSERT_CMP("slot", slot, <, "(6)", kSlots);
    epTraceAllError << "EPM::blockError: " << traceText(type) << "error on physical disk " << slot << " at LBA = 0x"
                    << std::hex << lba << " length = 0x" << length << std::dec << " StatusCode = " << status
                    << " timeoutTime = " << timeoutTime << "ms" << (deferred ? " DEFERRED" : " NOT DEFERRED")
                    << std::endl;
    // With no disk present there is nothing to track, so the report goes into the history alone
    // and the disk map is not asked for.
    if (status.value == StatusCode::DiskNotPresent) {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        recordReport({type, status, slot, lba, length});
        return;
    }
    const std::unordered_map<unsigned short, DiskIdentifier> disks = presentDisks();
    LockObject::ExclusiveLockInstance hold(&lEPMLock);
    recordReport({type, status, slot, lba, length});
    auto disk = disks.find(slot);
    if (disk == disks.end()) {
        epTraceAllError << "EPM::blockError: "
                        << "CAN'T FIND THE DISK IN SLOT " << slot << std::endl;
        return;
    }
    // The queue is bounded, since it is not drained while no pack is loaded. Only the first drop
    // of a batch is traced; the total is logged at the end of the next pass.
    if (pendingErrors.size() < kMaxPendingErrors) {
        pendingErrors.push_back(new PendingError{disk->second, deferred, lba, static_cast<UINT32>(length),
                                                 static_cast<UINT32>(timeoutTime), type, slot, status});
    } else if (mDroppedReports++ == 0) {
        epTraceAllError << "EPM::blockError: "
                        << "REPORT QUEUE FULL, dropping reports until the next pass" << std::endl;
    }
    // The expunge mark changes here rather than in the pass, so isDiskExpunged sees it at once and
    // it holds even if the report itself was dropped. The queued report then only causes the
    // trackers to be saved.
    if (type == SLOT_EXPUNGE) {
        getErrorTracker(disk->second, true)->flags |= ErrorTracker::kPersistentExpunge;
    } else if (type == SLOT_EXPUNGE_COMPLETE) {
        ErrorTracker* et = getErrorTracker(disk->second, true);
        if (et->expungeFlagged()) {
            std::ostringstream text;
            text << "EPM::tad: EXPUNGE COMPLETE ON SLOT " << slot << " CLEARING PERSISTENT FLAG";
            postPolicyEvent(text.str());
            et->flags &= ~ErrorTracker::kPersistentExpunge;
        }
    }
    postEventLocked(EPM_DEFERRED_EVENT, diskErrorEventPending);
}

UINT32 ErrorPolicy::blockErrorCount() const
{
    LockObject::SharedLockInstance hold(&lEPMLock);
    return mReports;
}

ErrorPolicy::BlockErrorReport ErrorPolicy::lastBlockError() const
{
    LockObject::SharedLockInstance hold(&lEPMLock);
    // Before the first report the answer is a filler entry with status Success and zeros, not an
    // error.
    return mRecentReports.empty() ? BlockErrorReport{HARD_READ, StatusCode::Success, 0, 0, 0} : mRecentReports.back();
}

std::vector<ErrorPolicy::BlockErrorReport> ErrorPolicy::blockErrorsSince(UINT32 reports) const
{
    LockObject::SharedLockInstance hold(&lEPMLock);
    // The argument is an earlier blockErrorCount. With 10 reports now and 7 then, the newest 3 are
    // returned. Unsigned subtraction keeps this right when the counter wraps, and the minimum
    // keeps the range inside the history if more have arrived than are kept.
    const size_t since = std::min<size_t>(mReports - reports, mRecentReports.size());
    return {mRecentReports.end() - std::ptrdiff_t(since), mRecentReports.end()};
}

// The caller holds lEPMLock exclusively. The counter goes on rising while the history drops its
// oldest entry, which is what lets blockErrorsSince work out how many entries are new.
void ErrorPolicy::recordReport(const BlockErrorReport& report)
{
    ++mReports;
    mRecentReports.push_back(report);
    if (mRecentReports.size() > kKeptReports) {
        mRecentReports.pop_front();
    }
}

void ErrorPolicy::doEvent(EVENT_TYPE, void* context, unsigned long, void*)
{
    static_cast<ErrorPolicy*>(context)->trackAndDispatchError();
}

// Drains the queue from the back, newest report first. The lock is held just long enough to pop
// one report, because handle takes it again and calls into the pack manager. Power cycles and the
// save wait until the queue is empty, so a batch costs at most one cycle per slot and one save.
void ErrorPolicy::trackAndDispatchError()
{
    // These three members belong to a single pass: the handlers fill them in and the end of the
    // pass acts on them.
    mChanged = false;
    mPowerCycleSet = 0;
    mCriticalKnown = false;
    UINT32 dropped = 0;
    for (;;) {
        PendingError* report = nullptr;
        {
            LockObject::ExclusiveLockInstance hold(&lEPMLock);
            if (pendingErrors.empty()) {
                // Cleared in the same lock hold that finds the queue empty. A report queued later
                // therefore sees the flag clear and posts a new event; with a gap between the two
                // steps it could be left without one.
                diskErrorEventPending = false;
                dropped = std::exchange(mDroppedReports, 0);
                break;
            }
            report = pendingErrors.back();
            pendingErrors.pop_back();
        }
        handle(*report);
        delete report;
    }
    logDroppedReports(dropped);
    powerCycleMarkedSlots();
    // The save comes after lEPMLock is released and only if a handler changed something, so a
    // batch of ignored reports writes nothing.
    if (mChanged && saveErrorList().failed()) {
        epTraceAllError << "EPM::trackAndDispatchError: "
                        << "UNABLE TO SAVE EPM METADATA" << std::endl;
    }
}

void ErrorPolicy::logDroppedReports(UINT32 dropped)
{
    if (dropped == 0) {
        return;
    }
    std::ostringstream text;
    text << "EPM::trackAndDispatchError: " << dropped << " REPORTS DROPPED, QUEUE FULL";
    postPolicyEvent(text.str());
    // A dropped expunge report changed its disk's mark all the same.
    mChanged = true;
}

// Bit n stands for slot n: marks for slots 1 and 4 make 0x12. Several reports on one slot set the
// same bit, so the slot is cycled once.
void ErrorPolicy::powerCycleMarkedSlots() const
{
    for (UINT16 slot = 0; slot < kSlots; ++slot) {
        if ((mPowerCycleSet & (1u << slot)) == 0) {
            continue;
        }
        std::ostringstream text;
        text << "EPM::trackAndDispatchError: "
             << "power cycling slot " << slot;
        postPolicyEvent(text.str());
        DiskPackManager::GetInstance()->hotPlug(slot, DiskPackManager::POWER_CYCLE);
    }
}

void ErrorPolicy::handle(PendingError& report)
{
    switch (report.type) {
    // Handled before the search for the disk, so a power cycle counts even if the disk is not in
    // the map at this moment. The slot is the one given in the report.
    case SLOT_POWER_CYCLED:
        handlePowerCycled(report, times());
        return;
    case SLOT_EXPUNGE:
    case SLOT_EXPUNGE_COMPLETE:
        mChanged = true; // the report changed the flag already
        return;
    case SMART_TEST_FAILURE:
    case SMART_STATUS_FAILURE:
        // The disk power manager acts on its SMART check itself; a SMART
        // verdict is no media or time-out error and counts towards no limit.
        epTraceVrmbFlow << "EPM::trackAndDispatchError: "
                        << "ignoring SMART report on slot " << report.slot << std::endl;
        return;
    default:
        break;
    }
    const std::unordered_map<unsigned short, DiskIdentifier> disks = presentDisks();
    // The search goes by identity because the slot may hold another disk by now. Without it, the
    // errors of a removed disk would be charged to its replacement.
    auto now =
        std::find_if(disks.begin(), disks.end(), [&report](const auto& disk) { return disk.second == report.diskId; });
    if (now == disks.end()) {
        epTraceAllError << "EPM::trackAndDispatchError: "
                        << "DISK " << report.diskId << " SEEMS TO HAVE BEEN REMOVED" << std::endl;
        return;
    }
    // The disk may have moved since the report.
    report.slot = now->first;
    if (report.type == DISK_START_FAILURE) {
        handleStartFailure(report, times());
    } else {
        handleDiskError(report, times());
    }
}

// Counts the power cycle as a full time-out. The first recent one is tolerated, a second expunges
// the disk, and a critical disk brings the pack down at once.
void ErrorPolicy::handlePowerCycled(PendingError& report, ErrorTimes now)
{
    IOTracker iot(IOTracker::READ);
    UINT16 ld = 0;
    // Set before the lookup that may return early, so the pass ends with a save either way.
    mChanged = true;
    if (DiskPackManager::GetInstance()->getLdNum(report.slot, ld, iot).failed()) {
        epTraceAllError << "EPM::trackAndDispacthError: "
                        << "DPM can't find LD for slot #" << report.slot << std::endl;
        return;
    }
    if (policyServices().isCriticalDisk(ld, mCriticalKnown)) {
        rebootForCriticalPowerCycle(report.slot, ld);
    }
    bool repeated = false;
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        ErrorTracker* et = getErrorTracker(report.diskId, true);
        et->recordFullTimeout(report.slot, now);
        // The new time-out is already included, so 1 means this is the only recent one and 2 is
        // the first repeat.
        repeated = et->recentFullTimeouts(now.calendar) > 1;
        if (repeated) {
            // The mark is set under the lock, the expunge is queued after it. The mark is saved
            // with the tracker, while the queued request is not kept by the policy.
            et->flags |= ErrorTracker::kPersistentExpunge;
        }
    }
    if (repeated) {
        std::ostringstream text;
        text << "EPM::tad: POWER CYCLE LIMIT ON SLOT " << report.slot << "/LD #" << ld << ", EXPUNGING";
        postPolicyEvent(text.str());
        (void)DiskPackManager::GetInstance()->expungeLogicalDisk(ld, "SLOT POWER CYCLE"); // queued; always Success
    }
    // Later power cycle reports of the same pass hand true to isCriticalDisk; the next pass starts
    // from false again.
    mCriticalKnown = true;
}

void ErrorPolicy::rebootForCriticalPowerCycle(UINT16 slot, UINT16 ld)
{
    std::ostringstream text;
    text << "EPM::tad: POWER CYCLE SLOT " << slot << "/LD #" << ld << " CRITICAL, REBOOTING";
    // Both events go out before the pack is declared not viable, so that the reason is on record
    // first.
    postPolicyEvent(text.str());
    const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
    postPackUserEvent(kUserEventCriticalPowerCycle, &args);
    packSystem().nonViableDiskPack("EPM SLOT POWER");
}

// The first start failure marks the slot for a power cycle at the end of the pass; from the second
// on the disk is expunged. The expunge goes by slot, so no logical disk number has to be found for
// a disk that does not start.
void ErrorPolicy::handleStartFailure(PendingError& report, ErrorTimes now)
{
    UINT32 failures = 0;
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        ErrorTracker* et = getErrorTracker(report.diskId, true);
        et->recordStartFailure(report.slot, now);
        // Copied out so that the decision below does not touch the tracker once the lock is gone.
        failures = et->startFailures;
    }
    mChanged = true;
    if (failures < 2) {
        mPowerCycleSet |= 1u << report.slot;
    } else {
        (void)DiskPackManager::GetInstance()->expungePhysicalDisk(report.slot, "START FAILURES"); // queued
    }
}

// Turns the address into a region, counts the error, and then acts on the limits. If the logical
// disk or the region cannot be found, nothing is counted and no owner is told.
void ErrorPolicy::handleDiskError(PendingError& report, ErrorTimes now)
{
    IOTracker iot(IOTracker::READ);
    UINT16 ld = 0;
    if (DiskPackManager::GetInstance()->getLdNum(report.slot, ld, iot).failed()) {
        epTraceAllError << "EPM::trackAndDispatchError: "
                        << "DISK " << report.diskId << " SEEMS TO HAVE BEEN REMOVED" << std::endl;
        return;
    }
    UINT32 region = 0;
    if (policyServices().regionNumber(ld, report.lba, region, iot).failed()) {
        return;
    }
    LimitResult result = NO_LIMIT;
    const char* expunge = nullptr;
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        ErrorTracker* et = getErrorTracker(report.diskId, true);
        et->slot = report.slot;
        // Counting and checking share one lock hold, so no other report or repair can change the
        // tracker in between.
        expunge = countDiskError(*et, report, region, now);
        result = limit.limitsExceeded(*et, now.now);
    }
    mChanged = true;
    // The expunges are only queued (always Success): the owners repair the
    // region meanwhile.
    DiskPackManager* pack = DiskPackManager::GetInstance();
    // Separate from the limit check below: a repeated full time-out can expunge a disk that is
    // under every limit, and both may queue a request for the same disk.
    if (expunge != nullptr) {
        (void)pack->expungeLogicalDisk(ld, expunge);
    }
    if (result == HARD_LIMIT) {
        (void)pack->expungeLogicalDisk(ld, "HARD ERROR LIMIT");
    } else if (result == HARD_RATE_LIMIT) {
        (void)pack->expungeLogicalDisk(ld, "HARD ERROR RATE");
    } else if (result == SHORT_TIMEOUT_LIMIT) {
        // Clearing deferred keeps the owners from being told of this report.
        report.deferred = false;
    }
    // Only deferred reports go on to the owners. The others have been counted, and that is all
    // that happens to them here.
    if (report.deferred) {
        dispatchError(report, ld, region);
    }
}

// The caller holds lEPMLock. The reason of an expunge the count calls
// for, or null.
const char* ErrorPolicy::countDiskError(ErrorTracker& et, PendingError& report, UINT32 region, ErrorTimes now)
{
    switch (report.type) {
    case HARD_READ:
    case HARD_WRITE:
        // A hard error with this status is left out of the block count, so it does not bring the
        // disk closer to its block or rate limit.
        if (report.status.value != StatusCode::DM_DeviceTimeoutFlush) {
            et.blockError(region, report.slot, now);
        }
        return nullptr;
    case SOFT_READ:
    case SOFT_WRITE:
        epTraceVrmbFlow << "EPM::trackAndDispatchError:"
                        << "ignoring soft error on LBA/RN 0x" << std::hex << report.lba << "/0x" << region << std::dec
                        << std::endl;
        return nullptr;
    case SHORT_TIMEOUT:
        et.recordShortTimeout(report.slot, now.now);
        return nullptr;
    case FULL_TIMEOUT:
        et.recordFullTimeout(report.slot, now);
        // The first recent full time-out gives 1: the slot is marked for a power cycle and the
        // owners are not told. A second gives 2, and the reason returned makes the caller expunge
        // the disk.
        if (et.recentFullTimeouts(now.calendar) != 1) {
            return "FULL TIMEOUTS";
        }
        report.deferred = false;
        mPowerCycleSet |= 1u << report.slot;
        return nullptr;
    case RECOVERED_TIMEOUT:
        ++et.recoveredTimeouts;
        return nullptr;
    default:
        return nullptr;
    }
}

// Tells the owners of the region about the error so that they can deal with it. Owners are a bit
// mask and the tests are independent, so a region with two bits set has both told. If the owner
// lookup fails, nobody is.
void ErrorPolicy::dispatchError(PendingError& report, unsigned short ld, unsigned long region)
{
    epTraceVrmbFlow << ">>>> EPM::dispatchError: "
                    << "LD #" << ld << ", region = 0x" << std::hex << region << std::dec
                    << ", error = " << UINT32{report.type} << ", " << report.status << std::endl;
    ErrorPolicyServices& services = policyServices();
    const auto rn = static_cast<UINT32>(region);
    UINT8 owners = 0;
    if (services.regionOwner(ld, rn, owners).ok()) {
        if ((owners & ErrorPolicyServices::kZoneOwner) != 0) {
            services.zoneOutOfBandError(ld, rn, report.type, report.status);
        }
        if ((owners & ErrorPolicyServices::kRegionOwner) != 0) {
            services.regionOutOfBandError(ld, rn, report.lba, report.type, report.status);
        }
        if ((owners & ErrorPolicyServices::kPackOwner) != 0) {
            DiskPackManager::GetInstance()->outOfBandError(ld, report.lba, report.type, report.status);
        }
        if ((owners & ErrorPolicyServices::kPageCacheOwner) != 0) {
            services.pageCacheOutOfBandError(ld, rn, report.type, report.status);
        }
    }
    epTraceVrmbFlow << "<<<< EPM::dispatchError" << std::endl;
}

// Credits a repaired region to its disk, which raises the allowance in the block limit check. The
// path runs from logical disk to slot to identity to tracker; a break anywhere in it ends the call
// without a save.
void ErrorPolicy::regionRepair(UINT16 ld, unsigned long region)
{
    IOTracker iot(IOTracker::READ);
    UINT16 slot = 0;
    if (DiskPackManager::GetInstance()->getSlotNum(ld, slot, iot, false).failed()) {
        epTraceAllError << "EPM::regionRepair: LD #" << ld << "appears to be missing!" << std::endl;
        return;
    }
    const std::unordered_map<unsigned short, DiskIdentifier> disks = presentDisks();
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        auto disk = disks.find(slot);
        if (disk == disks.end()) {
            return;
        }
        // Not created on demand: a disk without a tracker has no counted errors to set a repair
        // against.
        ErrorTracker* et = getErrorTracker(disk->second, false);
        if (et == nullptr) {
            epTraceAllError << "EPM::regionRepair: LD #" << ld << "has no error tracker!!" << std::endl;
            return;
        }
        // The lock ends with this block, so the save below runs without it, as it does in
        // trackAndDispatchError.
        et->repairedRegion(region);
    }
    if (saveErrorList().failed()) {
        epTraceAllError << "EPM::regionRepair: "
                        << "UNABLE TO SAVE EPM METADATA" << std::endl;
    }
}

// Looks up the disk now in the slot, so a replacement does not inherit the mark of the disk before
// it. An empty slot or a disk without a tracker answers false. A shared lock will do because
// create is false and the list cannot change.
bool ErrorPolicy::isDiskExpunged(unsigned short slot)
{
    const std::unordered_map<unsigned short, DiskIdentifier> disks = presentDisks();
    LockObject::SharedLockInstance hold(&lEPMLock);
    auto disk = disks.find(slot);
    if (disk == disks.end()) {
        return false;
    }
    const ErrorTracker* et = getErrorTracker(disk->second, false);
    return et != nullptr && et->expungeFlagged();
}

void ErrorPolicy::globalError(GlobalErrorTracker::errorType type)
{
    IXO_ASSERT_CMP("type", type, <, "GlobalErrorTracker::NUM_ERROR_TYPES", GlobalErrorTracker::NUM_ERROR_TYPES);
    epTraceAllError << taskPrefix() << "EPM::"
                    << "globalError"
                    << ": global error type " << type << std::endl;
    // Allocated before the lock is taken, to keep the hold short. Without a pack the report stays
    // queued until LoadDiskPack runs the global pass.
    GlobalError* report = new GlobalError(type);
    LockObject::ExclusiveLockInstance hold(&lEPMLock);
    globalErrorList.push_back(report);
    postEventLocked(EPM_DEFERRED_GLOBAL_ERROR_EVENT, globalErrorEventPending);
}

// Adds the reports still queued to those already recorded. The pass moves a report from one to the
// other within a single exclusive hold, so it is counted exactly once at any moment.
UINT32 ErrorPolicy::globalErrorCount(GlobalErrorTracker::errorType type) const
{
    LockObject::SharedLockInstance hold(&lEPMLock);
    const auto queued = std::count_if(globalErrorList.begin(), globalErrorList.end(),
                                      [type](const GlobalError* report) { return report->type == type; });
    return globalMetadata.kinds[type].count + static_cast<UINT32>(queued);
}

void ErrorPolicy::doGlobalEvent(EVENT_TYPE event, void* context, unsigned long, void*)
{
    IXO_ASSERT_CMP("event", event, ==, "EPM_DEFERRED_GLOBAL_ERROR_EVENT", EPM_DEFERRED_GLOBAL_ERROR_EVENT);
    static_cast<ErrorPolicy*>(context)->trackAndDispatchGlobalError();
}

void ErrorPolicy::trackAndDispatchGlobalError()
{
    const std::string prefix = taskPrefix();
    epTraceAllInfo << prefix << ">>>> EPM::"
                   << "trackAndDispatchGlobalError" << std::endl;
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        // An event posted before an unload may arrive after it. Reports then stay queued, since
        // counts recorded now would not belong to any pack.
        if (!packLoaded) {
            epTraceAllInfo << prefix << ">>>> EPM::"
                           << "trackAndDispatchGlobalError"
                           << ": returning because pack is not loaded yet" << std::endl;
            return;
        }
        // Unlike the disk pass, the whole queue is emptied in one lock hold: recording only
        // updates counts in memory. The save follows after the lock is released.
        while (!globalErrorList.empty()) {
            GlobalError* report = globalErrorList.back();
            globalErrorList.pop_back();
            epTraceAllInfo << prefix << "EPM::"
                           << "trackAndDispatchGlobalError"
                           << ": recording error of type " << report->type << std::endl;
            globalMetadata.recordError(report->type);
            delete report;
        }
        globalErrorEventPending = false;
    }
    saveGlobalErrors();
}

// The caller holds lEPMLock.
const ErrorTracker* ErrorPolicy::firstInSlot(unsigned short slot) const
{
    // Trackers belong to disks, so several can name the same slot after a replacement. New
    // trackers are inserted at the front, so one made later is found before the older ones.
    auto et = std::find_if(trackers.begin(), trackers.end(), [slot](const ErrorTracker* t) { return t->slot == slot; });
    return et != trackers.end() ? *et : nullptr;
}

StatusCode ErrorPolicy::GetBlockErrorCount(unsigned short slot, unsigned short& count)
{
    LockObject::SharedLockInstance hold(&lEPMLock);
    const ErrorTracker* et = firstInSlot(slot);
    // No tracker for the slot gives a count of 0 together with DiskNotPresent, so callers have to
    // look at the status to tell that from a disk without errors.
    count = et != nullptr ? capped(et->blockErrors) : 0;
    return et != nullptr ? StatusCode::Success : StatusCode::DiskNotPresent;
}

// Adds up block errors, start failures, recovered time-outs and recent full time-outs; short
// time-outs are not included. DiskNotPresent means that no tracker names the slot, while a slot
// known only from a replaced disk gives Success with 0.
StatusCode ErrorPolicy::GetErrorCount(unsigned short slot, unsigned short& count)
{
    const std::unordered_map<unsigned short, DiskIdentifier> disks = presentDisks();
    const auto inSlot = disks.find(slot);
    // Read before the lock, as the calendar comes from another service.
    const std::optional<UINT32> calendar = times().calendar;
    LockObject::SharedLockInstance hold(&lEPMLock);
    count = 0;
    if (firstInSlot(slot) == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    // A tracker left in the slot by a disk since replaced counts nothing.
    auto et = std::find_if(trackers.begin(), trackers.end(), [&](const ErrorTracker* t) {
        return t->slot == slot && inSlot != disks.end() && t->diskId == inSlot->second;
    });
    if (et != trackers.end()) {
        const ErrorTracker& t = **et;
        // The first term is widened to 64 bits so that the sum cannot wrap before it is capped.
        count = capped(UINT64(t.blockErrors) + t.startFailures + t.recoveredTimeouts + t.recentFullTimeouts(calendar));
    }
    return StatusCode::Success;
}

// Reports what recentFullTimeouts gives for the present calendar time, so the count can fall again
// as time-outs age. The tracker is chosen by slot alone, without the identity check of
// GetErrorCount.
StatusCode ErrorPolicy::GetFullTimeOutAndDiskStartErrorCount(unsigned short slot, unsigned short& count)
{
    const std::optional<UINT32> calendar = times().calendar;
    LockObject::SharedLockInstance hold(&lEPMLock);
    const ErrorTracker* et = firstInSlot(slot);
    count = et != nullptr ? capped(et->recentFullTimeouts(calendar)) : 0;
    return et != nullptr ? StatusCode::Success : StatusCode::DiskNotPresent;
}
