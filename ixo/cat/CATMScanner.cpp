/*
 * Decides when the scanner has work, holds the queue of targeted requests and keeps the resume
 * point on disk. LoadDiskPack comes first for the record: it finds or creates the Zone-0 entry and
 * so sets the zone and offset that SaveState writes to. Alarms and queued requests start nothing
 * themselves; they leave flags and slots that SelectPolicy turns into a policy, and
 * GetTargetedCATMScan hands over one request at a time. The queue is guarded by a lock, while the
 * flags and scan position are atomics. Pausing, clearing the position and resuming must happen in
 * that order.
 */
#include "ixo/cat/CATMScanner.h"

#include <atomic>
#include <cstring>
#include <sstream>

#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/CatmScannerTraces.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/metajournal/J2Layout.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/Zone0Links.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT32 kZone0Index = 23;
constexpr UINT32 kZone0Version = 1;
constexpr UINT32 catmscanZ0ITSize = 16384;
constexpr char kZone0Name[] = "CATMScan";
// VxWorks priorities run from 0, the most urgent, to 255, so this thread gives way to nearly
// everything else.
constexpr int kThreadPriority = 251;
constexpr long kSecondsPerDay = 86400;
constexpr UINT32 kSectorBytes = 512;

std::atomic<bool> threadStarted{false};

// Needs no return statement because CATMScannerLoop is declared noreturn.
int catmScannerThread(void*) { CATMScanner::GetInstance()->CATMScannerLoop(); }

// Tries to widen a queued range so that it also serves an overlapping request. With 100-200
// queued, a request for 150-300 covers the queued end, so the slot becomes 100-300. Ends are
// inclusive and ranges must share a sector: 201-300 would not merge. The caller holds the queue
// lock.
bool mergeInto(CATMScanner::TargetedSlot& slot, const TargetedCATMScan& t)
{
    TargetedCATMScan& s = slot.scan;
    // Joining requests with different repair settings would make one of them repair, or fail to
    // repair, against what it asked for.
    if (s.lun != t.lun || s.repair != t.repair) {
        return false;
    }
    const UINT64 oldStart = s.startLBA;
    const UINT64 oldEnd = s.endLBA;
    bool merged = false;
    if (t.startLBA <= s.startLBA && s.startLBA <= t.endLBA) {
        s.startLBA = t.startLBA;
        // The end stays fixed here and the start is pulled up towards it, so the range already
        // queued is kept and only the extension is shortened.
        if (s.endLBA - s.startLBA > CATMScanner::kMaxMergedSpan) {
            s.startLBA = s.endLBA - CATMScanner::kMaxMergedSpan;
        }
        merged = true;
    }
    if (t.startLBA <= s.endLBA && s.endLBA <= t.endLBA) {
        s.endLBA = t.endLBA;
        // Here the start is fixed instead. A slot of 0-0x1000 extended by 0x800-0x3000000 is cut
        // back to end at 0x2000000. As the start was adjusted first, growth downwards uses up the
        // allowed span before growth upwards.
        if (s.endLBA - s.startLBA > CATMScanner::kMaxMergedSpan) {
            s.endLBA = s.startLBA + CATMScanner::kMaxMergedSpan;
        }
        merged = true;
    }
    // A request equal to the queued range counts as merged but changes nothing, so it is not
    // traced as an extension.
    if (s.startLBA != oldStart || s.endLBA != oldEnd) {
        catmLocated(CATMScanTraceVRBLTarget, __FILE__, __LINE__)
            << "Extended range of scheduled targeted catmscan to LUN " << s.lun << " LBAs " << HexPrint{s.startLBA, 4}
            << "-" << HexPrint{s.endLBA, 4} << std::endl;
    }
    return merged;
}

// Overwrites whatever the slot held and restarts its request count at 1, which makes it suitable
// for both a free slot and an evicted one.
void fillSlot(CATMScanner::TargetedSlot& slot, const TargetedCATMScan& t, bool forced)
{
    slot = CATMScanner::TargetedSlot{true, 1, t, forced};
    catmLocated(CATMScanTraceVRBLTarget, __FILE__, __LINE__)
        << "Scheduling targeted catmscan of LUN " << t.lun << " LBAs " << HexPrint{t.startLBA, 4} << "-"
        << HexPrint{t.endLBA, 4} << std::endl;
}

// A record that could not be read or written: traced and posted.
void reportRecordFailure(const char* verb, StatusCode status, unsigned line)
{
    std::ostringstream text;
    text << "Failed to " << verb << " Zone0 info for the CATMScanner, status=" << status;
    // The line number comes from the caller, so the trace points at the failed read or write and
    // not at this helper.
    catmLocated(CATMScanTraceErrorFlow, __FILE__, line) << text.str() << std::endl;
    catmPostEvent("FATAL: " + text.str());
}

} // namespace

void PolicyDecoder(CATMScannerPolicy policy, std::ostream& os)
{
    switch (policy) {
    case PolicyNone:
        os << "PolicyNone";
        return;
    case PolicyFullScan:
        os << "PolicyFullScan";
        return;
    case PolicyFullScanAndRepair:
        os << "PolicyFullScanAndRepair";
        return;
    }
    // Reached by values outside the enumerators, since the policy is stored as a plain integer; 7
    // prints "Unknown Policy: 7".
    os << "Unknown Policy: " << static_cast<UINT32>(policy);
}

CATMScanner* CATMScanner::GetInstance()
{
    // Never destroyed: a deletion may still resume it while the process exits.
    static CATMScanner* instance = new CATMScanner;
    return instance;
}

CATMScanner::CATMScanner() : mProcess(BgSched::BGP_ID_CATM_SCANNER, "CATMScanner") {}

bool CATMScanner::ThreadStarted() { return threadStarted.load(); }

StatusCode CATMScanner::CreateCATMScannerThread()
{
    if (vxworks_thread_create(&mThread, "tCATMScan", reinterpret_cast<FUNCPTR>(catmScannerThread), 0,
                              kThreadPriority) != 0) {
        catmLocated(CATMScanTraceErrorFlow, __FILE__, __LINE__) << "tCATMScan thread created failed" << std::endl;
        mThread = 0;
        return StatusCode::InitFailed;
    }
    threadStarted = true;
    coutTrace << "tCATMScan thread created" << std::endl;
    return StatusCode::Success;
}

// ---- policy selection and the targeted queue ----

void CATMScanner::SelectPolicy()
{
    PerfSample timed(selectionPerf);
    if (!systemDiskPackLoaded()) {
        TRACE(CATMScanTraceVRBLFlow) << "CATMScan: DiskPack not loaded - setting policy to PolicyNone" << std::endl;
        policy = PolicyNone;
        return;
    }
    if (policyImposed) {
        policy = imposedPolicy.load();
        return;
    }
    const bool targeted = TargetedPresent();
    // Recorded only when the flags really decide the outcome; the two earlier exits leave the
    // previous selection in place for the dump.
    lastSelection = LastSelection{static_cast<UINT32>(vx::tickGet()), periodicCATMScan.load(), targeted, repair.load()};
    if (!targeted && !periodicCATMScan) {
        TRACE(CATMScanTracePolicySel) << "CATMScan: Setting policy to PolicyNone" << std::endl;
        policy = PolicyNone;
        return;
    }
    TRACE(CATMScanTracePolicySel) << "CATMScan: Selecting targeted catmscan" << std::endl;
    // The scanner-wide repair flag decides here; the repair setting of a queued request is not
    // consulted at this point.
    policy = repair ? PolicyFullScanAndRepair : PolicyFullScan;
}

bool CATMScanner::TargetedPresent()
{
    ReentrantLockObject::LockInstance hold(&mQueueLock);
    for (const TargetedSlot& slot : mSlots) {
        if (slot.present) {
            return true;
        }
    }
    return false;
}

// Merging is tried against each occupied slot before a free one is used, so overlapping requests
// share a slot and raise its count, which later serves as its priority. The request joins the
// first slot that accepts it.
void CATMScanner::PutTargetedCATMScan(const TargetedCATMScan& request, bool forcedRequest)
{
    if (!targetedEnabled) {
        return;
    }
    ReentrantLockObject::LockInstance hold(&mQueueLock);
    TargetedSlot* free = nullptr;
    for (TargetedSlot& slot : mSlots) {
        if (!slot.present) {
            // Remembers the first free slot but keeps looking, because a later slot may still be
            // able to absorb the request.
            free = free != nullptr ? free : &slot;
            continue;
        }
        catmLocated(CATMScanTraceVRBHTarget, __FILE__, __LINE__)
            << "Trying to merge targeted catmscan of LUN " << request.lun << " LBAs " << HexPrint{request.startLBA, 4}
            << "-" << HexPrint{request.endLBA, 4} << " into current LUN " << slot.scan.lun << " LBAs "
            << HexPrint{slot.scan.startLBA, 4} << "-" << HexPrint{slot.scan.endLBA, 4} << std::endl;
        if (mergeInto(slot, request)) {
            ++slot.requestCount;
            // Once a forced request has joined, the slot stays forced, which protects it from
            // eviction and puts it ahead when work is taken.
            slot.forced = slot.forced || forcedRequest;
            return;
        }
    }
    if (free != nullptr) {
        fillSlot(*free, request, forcedRequest);
        return;
    }
    // With the queue full something is lost either way, the new request or the slot it replaces,
    // so the counter rises before that is decided.
    ++targetedDropped;
    if (!forcedRequest) {
        return;
    }
    TargetedSlot* victim = nullptr;
    for (TargetedSlot& slot : mSlots) {
        // Picks the unforced slot with the fewest requests, the earliest on a tie: counts 3, 1, 1
        // give up the second. If all slots are forced there is no victim and the new request is
        // dropped.
        if (!slot.forced && (victim == nullptr || slot.requestCount < victim->requestCount)) {
            victim = &slot;
        }
    }
    if (victim != nullptr) {
        fillSlot(*victim, request, true);
    }
}

// Takes the first forced slot whatever its count, otherwise the one with the most requests. The
// strict comparison lets the earlier slot win a tie, so counts 2, 5, 5 yield the second.
void CATMScanner::GetTargetedCATMScan(std::optional<TargetedCATMScan>& target, UINT64& requestCount, bool& forcedOut)
{
    ReentrantLockObject::LockInstance hold(&mQueueLock);
    TargetedSlot* taken = nullptr;
    for (TargetedSlot& slot : mSlots) {
        if (!slot.present) {
            continue;
        }
        if (slot.forced) {
            taken = &slot;
            break;
        }
        if (taken == nullptr || slot.requestCount > taken->requestCount) {
            taken = &slot;
        }
    }
    if (taken == nullptr) {
        target.reset();
        return;
    }
    // The results are copied out before the slot is emptied; from then on the request exists only
    // with the caller.
    target = taken->scan;
    requestCount = taken->requestCount;
    forcedOut = taken->forced;
    *taken = TargetedSlot{};
}

// ---- pause, abort, reset ----

BgSched::BackgroundProcess* CATMScanner::PauseCATMScanner()
{
    TRACE(CATMScanTraceVRBHFlow) << "CATMScan: Pausing CATMScanner" << std::endl;
    BgSched::GetInstance()->halt(&mProcess);
    TRACE(CATMScanTraceVRBHFlow) << "CATMScan: Resuming CATMScanner" << std::endl;
    return &mProcess;
}

// Call only while the background process is halted, or a running chunk could still move the
// position. Nothing is written to disk here, so the stored record keeps its old position until the
// next SaveState.
void CATMScanner::ClearPosition()
{
    policyImposed = true;
    imposedPolicy = PolicyNone;
    TRACE(CATMScanTraceVRBHFlow) << "CATMScan: Clearing scan resume point" << std::endl;
    allocatedClustersFound = 0;
    currentLUN = 0;
    currentHLBA = 0;
}

BgSched::BackgroundProcess* CATMScanner::AbortAndPauseCATMScanner()
{
    BgSched::BackgroundProcess* process = PauseCATMScanner();
    ClearPosition();
    return process;
}

void CATMScanner::ResetCATMScanner()
{
    BgSched::BackgroundProcess* process = PauseCATMScanner();
    ClearPosition();
    // Runs before the resume so that the scanner never wakes with its old policy. As PolicyNone
    // has just been imposed, the result is PolicyNone whether or not a pack is loaded.
    SelectPolicy();
    BgSched::GetInstance()->resume(process);
}

// ---- the record ----

void CATMScanner::SaveState(IOTracker& iot)
{
    TRACE(CATMScanTraceVRBMFlow) << "CATMScan: Saving state to Z0IT" << std::endl;
    mRecord = CatmScanRecord::Make(currentLUN, currentHLBA, policy, periodicCATMScan);
    // The record fills the front of a zeroed sector, so the remaining bytes on disk are defined.
    // It must not outgrow kSectorBytes, or the copy would overrun the buffer.
    alignas(32) UINT8 sector[kSectorBytes] = {};
    std::memcpy(sector, &mRecord, sizeof mRecord);
    const StatusCode status =
        zone0Links().MetaDataCache()->WriteThroughCache(sector, 1, mRecordZone, mRecordOffset, iot);
    if (status.failed()) {
        reportRecordFailure("write", status, __LINE__);
    }
}

// Live state changes only after signature, CRC and version have all passed, in that order, so a
// rejected record leaves the position, policy and periodic flag alone. mRecord itself is
// overwritten even by a bad record.
StatusCode CATMScanner::RestoreRecord()
{
    alignas(32) UINT8 sector[kSectorBytes] = {};
    IOTracker iot(IOTracker::READ);
    const StatusCode status =
        zone0Links().MetaDataCache()->ReadThroughCache(sector, 1, mRecordZone, mRecordOffset, iot);
    if (status.failed()) {
        reportRecordFailure("read", status, __LINE__);
        return status;
    }
    std::memcpy(&mRecord, sector, sizeof mRecord);
    if (!mRecord.SignatureMatches()) {
        TRACE(CATMScanTraceErrorFlow) << "Bad Z0IT signature for the CATMScanner" << std::endl;
        return StatusCode::BadSignature;
    }
    if (const UINT32 expected = mRecord.ComputeCRC(); expected != mRecord.crc) {
        TRACE(CATMScanTraceErrorFlow) << "Bad metadata CRC for the CATMScanner, diskCRC=" << HexPrint{mRecord.crc, 2}
                                      << " expectedCRC=" << HexPrint{expected, 2} << std::endl;
        return StatusCode::BadMetadataCRC;
    }
    if (mRecord.version != CatmScanRecord::kVersion) {
        TRACE(CATMScanTraceErrorFlow) << "Unknown Z0IT data version for the CATMScanner" << std::endl;
        return StatusCode::BadMetadata;
    }
    currentLUN = mRecord.currentLUN;
    currentHLBA = mRecord.currentHLBA;
    policy = mRecord.policy;
    periodicCATMScan = mRecord.periodicCATMScan != 0;
    std::ostringstream line;
    line << "CATMScanner loaded scan start location: LUN=" << currentLUN << " HLBA=" << HexPrint{currentHLBA, 4}
         << " periodicCATMScan=" << (periodicCATMScan ? "true" : "false");
    TRACE(CATMScanTraceVRBLFlow) << line.str() << std::endl;
    // Goes to the console as well only when the saved policy shows that scanning was selected.
    if (policy != PolicyNone) {
        coutTrace << line.str() << std::endl;
    }
    return StatusCode::Success;
}

void CATMScanner::CreateRecord()
{
    IOTracker iot(IOTracker::WRITE);
    const Zone0UserInfo& info =
        *Zone0InfoTable::GetInstance().CreateEntry(kZone0Index, kZone0Version, catmscanZ0ITSize, kZone0Name, iot);
    QV_ASSERT(info.length == catmscanZ0ITSize);
    // Zone and offset must be set before SaveState below, which writes to them, and the state is
    // cleared first because SaveState stores the current values.
    mRecordZone = info.zone;
    mRecordOffset = info.startOffset;
    allocatedClustersFound = 0;
    periodicCATMScan = false;
    currentLUN = 0;
    currentHLBA = 0;
    policy = PolicyNone;
    SaveState(iot);
    (void)iot.commit(); // a record that did not reach the disk is written again with the next change
    catmPostEvent("CATMScan: Successfully created Zone0 entry for the CATMScanner.");
}

long CATMScanner::NoonAlarmDuration(long now, long offset)
{
    // Adding half a day before the integer division rounds to the nearest midnight. For now =
    // 100000 that is 86400, and with an offset of 129600 the result is 116000, so the alarm falls
    // at 216000, noon of a later day. The first offset is 1.5 days and gives a wait of one to two
    // days; the next is 45.5 days.
    const long nearestMidnight = (now + kSecondsPerDay / 2) / kSecondsPerDay * kSecondsPerDay;
    return nearestMidnight - now + offset;
}

StatusCode CATMScanner::ArmFirstAlarm()
{
    CatNeighbours& neighbours = catNeighbours();
    // An alarm that is already pending is kept, so loading a pack again does not push it back.
    if (neighbours.AlarmExists(kAlarmSource)) {
        return StatusCode::Success;
    }
    const long now = neighbours.CalendarTime();
    // A calendar time of 0 is taken as failure to read the clock.
    if (now == 0) {
        catmPostEvent("CATMScanner::LDP FATAL - FAILED TO GET CURRENT TIME, ABORTING");
        return StatusCode::InternalError;
    }
    if (neighbours.RegisterOneShotAlarm(kAlarmSource, NoonAlarmDuration(now, kFirstAlarmOffset)).failed()) {
        catmPostEvent("CATMScanner::LDP: FAILED TO REGISTER CATM SCANNER ALARM, ABORTING");
        return StatusCode::InternalError;
    }
    return StatusCode::Success;
}

StatusCode CATMScanner::LoadDiskPack()
{
    chunkSize = kChunkEntries;
    currentLUN = 0;
    currentHLBA = 0;
    allocatedClustersFound = 0;
    const Zone0UserInfo& info = *Zone0InfoTable::GetInstance().GetEntry(kZone0Index);
    // An entry counts as ours only if it has a length and carries our name; otherwise a new one is
    // created.
    if (info.length != 0 && std::memcmp(info.userSignature, kZone0Name, sizeof info.userSignature) == 0) {
        mRecordZone = info.zone;
        mRecordOffset = info.startOffset;
        // A record that fails its checks ends the load here. The entry is not recreated, the
        // counters are not reset, and neither the handler nor the alarm is set up by this call.
        if (const StatusCode status = RestoreRecord(); status.failed()) {
            currentLUN = 0;
            currentHLBA = 0;
            return status;
        }
    } else {
        CreateRecord();
    }
    sinceBoot = RunStats{};
    timesStarted = 0;
    currentDelay = 0;
    coutTrace << "CATMScanner: J2 payload size = " << j2PayloadSize << std::endl;
    static bool handlerAdded = false; // one handler however often packs load
    if (!handlerAdded) {
        EventManager::GetInstance()->AddHandlerEnd(CALENDAR_EVENT, nullptr, alarmEvent);
        handlerAdded = true;
    }
    // A calendar that cannot answer now leaves the pack loaded: the event
    // tells of it and the next load that finds no alarm arms one.
    (void)ArmFirstAlarm();
    return StatusCode::Success;
}

void CATMScanner::alarmEvent(EVENT_TYPE, void*, unsigned long, void*)
{
    TRACE(CATMScanTraceVRBHFlow) << "CATMScanner::alarmEvent: ALARM!!" << std::endl;
    CatNeighbours& neighbours = catNeighbours();
    // Calendar events can arrive for other reasons, so anything but the expiry of our own alarm is
    // ignored.
    if (!neighbours.IsAlarmExpired(kAlarmSource)) {
        return;
    }
    TRACE(CATMScanTraceVRBLFlow) << "CATMScanner::alarmEvent: ** Our alarm detected **" << std::endl;
    CATMScanner& scanner = *GetInstance();
    // The flags are set before the clock is read, so the periodic pass is requested even if the
    // next alarm cannot be armed. Unless a policy is imposed, the next selection with a pack
    // loaded then gives PolicyFullScanAndRepair.
    scanner.repair = true;
    scanner.periodicCATMScan = true;
    scanner.forced = false;
    const long now = neighbours.CalendarTime();
    if (now == 0) {
        catmPostEvent("CATMScanner::alarmEvent: FAILED TO GET CURRENT TIME, ABORTING");
        return;
    }
    // The alarm fires once, so each expiry must register the next. Fired exactly at noon, the time
    // rounds up to the coming midnight, and the next alarm is 46 days away, again at noon.
    if (neighbours.RegisterOneShotAlarm(kAlarmSource, NoonAlarmDuration(now, kNextAlarmOffset)).failed()) {
        catmPostEvent("CATMScanner::alarmEvent: FAILED TO REGISTER ALARM, ABORTING");
    }
}
