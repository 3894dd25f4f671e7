// The daemon's two threads: tDUD's passes (the capacity update and the
// housekeeping on their own periods) and tTimer's one-second tick; and the
// LUN check that ends every update.
#include <ctime>
#include <sstream>

#include "ixo/debug/PerfLog.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskpack/CapacityMeter.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/diskpack/DudTraces.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/memory/MemHeap.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kDudCore = 3;
// The background scheduler's lowest level.
constexpr int kBackgroundCodePathPriority = 202;
constexpr UINT32 kLateWakeSeconds = 60;
constexpr UINT32 kTransportCheckSeconds = 300;
constexpr UINT32 kHamSeconds = 30;
constexpr UINT32 kSmartSeconds = 300;
constexpr UINT32 kFlushSeconds = 600;
constexpr UINT32 kDriveLifeSeconds = 86400;
constexpr UINT32 kUiSilenceSeconds = 60;
constexpr UINT32 kSchedulerTickSeconds = 5;
constexpr UINT32 kMemorySeconds = 5;
constexpr UINT32 kHistorySeconds = 30;
constexpr UINT32 kSecondsPerDay = 86400;
constexpr UINT32 kMaxHeapBytes = 112u << 20;
constexpr UINT32 kDesiredHeapBytes = 114294784;
// The zone metadata cache is trimmed back to kMetadataRangesKept range
// objects once it holds more than kMetadataRangesHigh.
constexpr UINT32 kMetadataRangesHigh = 110000;
constexpr UINT32 kMetadataRangesKept = 100000;
constexpr UINT32 kMetadataRangesNormal = 30000;
// The host-data cache gives back a few blocks whenever it runs this low.
constexpr UINT32 kHostCacheFreeBlocksLow = 512;
constexpr UINT32 kHostCacheTrimBlocks = 32;
constexpr UINT32 kHostCachePreferEvictLimit = 2048;
constexpr UINT32 kHostCacheNormalLimit = 1024;
constexpr UINT8 kCriticalTemperature = 54;
constexpr UINT8 kWarningTemperature = 53;

UINT32 now() { return static_cast<UINT32>(getTimeSecond()); }

bool due(UINT32& last, UINT32 period)
{
    const UINT32 t = now();
    if (t - last < period) {
        return false;
    }
    last = t;
    return true;
}

EventLogManager* eventLog() { return systemEventLogs().eventLog; }

void post(EventLogManager* log, const std::ostringstream& line)
{
    if (log != nullptr) {
        log->PostEvent(line);
    }
}

// The reason a crash leaves: the time of the last stamp.
void stampRebootReason()
{
    const time_t t = time(nullptr);
    struct tm local {};
    (void)localtime_r(&t, &local);
    char stamp[64];
    (void)strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &local);
    const std::string reason = std::string("Unexpected reboot - possible OS crash around ") + stamp;
    dudNeighbours().SetLastRebootReason(reason.c_str());
}

void checkCounter(UINT8& stored, UINT8 reading, const char* what, int slot)
{
    // A first reading is the silent baseline.
    if (reading > stored && stored != 0) {
        std::ostringstream line;
        line << what << slot << " : " << static_cast<unsigned>(reading) << ", was " << static_cast<unsigned>(stored);
        post(systemEventLogs().diskLog, line);
    }
    if (reading > stored) {
        stored = reading;
    }
}

void checkTemperature(UINT8& highest, UINT8 t, int slot)
{
    if (t <= highest) {
        return;
    }
    if (t > kCriticalTemperature) {
        std::ostringstream line;
        line << "Critical Temp Exceeded - Hard Drive #" << slot << " : " << static_cast<unsigned>(t) << "C, was "
             << static_cast<unsigned>(highest) << "C.";
        post(eventLog(), line);
        if (UserEventLogManager* user = systemEventLogs().userEventLog; user != nullptr) {
            const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}, {"DISK_TEMP", std::to_string(t)}};
            (void)user->PostEvent(216, &args); // a lost user event changes nothing here
        }
    } else if (t >= kWarningTemperature) {
        TRACE(DUDTraceErrorFlow) << "Warning - Hard Disk #" << slot << " is reporting a high temperature ("
                                 << static_cast<unsigned>(t) << "C, was " << static_cast<unsigned>(highest) << "C)"
                                 << std::endl;
    }
    highest = t;
}

} // namespace

void DiskUtilizationDaemon::DUDLoop()
{
    BgSched::BackgroundProcess process(BgSched::BGP_ID_DUD, "DUDaemon");
    process.Group().join();
    ThreadPriority::GetInstance()->SetCodePathPriority(vx::taskIdSelf(), kBackgroundCodePathPriority);
    mBackgroundProcess = &process;
    DudNeighbours& n = dudNeighbours();
    UINT32 ioCount = n.HostRequestsReceived();
    (void)vxworks_bind_thread(vx::taskIdSelf(), kDudCore); // an unbound daemon still runs
    mLoopStartTime = now();
    UINT32 calendarReference = mLoopStartTime;
    UINT32 day = mLoopStartTime / kSecondsPerDay;
    bool transportChecked = false;
    bool dailyPending = true;
    bool idleFlushed = false;
    for (;;) {
        mLastDUDRunTime = now();
        const UINT32 sleep = n.SyncMode() ? mSleepTime / 4 : mSleepTime;
        (void)vx::semTake(mWakeSem, static_cast<int>(sleep) * cached_sysclk_rate_get()); // a time-out is a pass
        if (const UINT32 waited = now() - mLastDUDRunTime; waited > kLateWakeSeconds) {
            tracef(DUDTraceErrorFlow, "%s:%u ", "DiskUtilizationDaemon", static_cast<unsigned>(__LINE__));
            tracef(DUDTraceErrorFlow, "%lu seconds since DUD last woken\n", static_cast<unsigned long>(waited));
        }
        if (mbShutdown) {
            mBackgroundProcess = nullptr;
            (void)vx::taskSuspend(vx::taskIdSelf());
        }
        if (now() - calendarReference > n.SecondsPerCalendarIncrement()) {
            n.UpdateCalendar();
            calendarReference = now();
        }
        if (!transportChecked && now() >= mLoopStartTime + kTransportCheckSeconds) {
            if (n.TransportsInactive()) {
                coutTrace << "Transports are not ACTIVE. Falling in to standby." << std::endl;
                n.TransportsDown();
            }
            transportChecked = true;
        }
        if (!n.PackLoaded()) {
            continue;
        }
        DUDUpdate(false, nullptr);
        BgSched* scheduler = BgSched::GetInstance();
        scheduler->start(&process, false, nullptr);
        const UINT64 started = getTimebase();
        const auto step = [&] { scheduler->scheduleMaybeChunkComplete(&process); };
        if ((!mManageCapacityLEDs || mbShowCapacityHostView) && now() - mLastUICallTime > kUiSilenceSeconds) {
            StartManagingCapacityLEDs();
            if (mbShowCapacityHostView) {
                TRACE(DUDTraceVrblFlow) << "Used capacity values now under the control of the IXO" << std::endl;
            }
            mbShowCapacityHostView = false;
        }
        step();
        if (due(mLastHAMFlushTime, kHamSeconds)) {
            TRACE(DUDTraceVrbhFlow) << CallerTask{} << "DUD: flushing HAM cache " << std::endl;
            n.SetHamRefresh();
            TRACE(DUDTraceVrbhFlow) << CallerTask{} << "DUD: HAM flush done; setting reboot reason" << std::endl;
            stampRebootReason();
            TRACE(DUDTraceVrbhFlow) << CallerTask{} << "DUD: done setting reboot reason" << std::endl;
            const UINT32 count = n.HostRequestsReceived();
            if (count != ioCount) {
                ioCount = count;
                TRACE(DUDTraceVrbhFlow) << CallerTask{} << "DUD: updated ioCount=" << count << std::endl;
                idleFlushed = false;
            } else if (!idleFlushed) {
                TRACE(DUDTraceVrbmFlow) << CallerTask{}
                                        << "DUD: Force flusing disk caches because host non-idle -> idle, ioCount="
                                        << count << std::endl;
                n.FlushJ1();
                idleFlushed = true;
            }
        }
        step();
        if (due(mLastTempRunTime, kSmartSeconds)) {
            TRACE(DUDTraceVrbmFlow) << "DUD: running SMART for disk temps " << std::endl;
            diskSmartInfo info[kDriveSlots] = {};
            DiskManager* disks = DiskManager::GetInstance();
            const int count = disks->GetDrivesInfo(info, false);
            for (int i = 0; i < count && i < kDriveSlots; ++i) {
                DriveHealth& drive = mDriveHealth[i];
                checkTemperature(drive.maxTemperature, info[i].temperature, i);
                checkCounter(drive.rawReadErrorRate, info[i].rawReadErrorRate, "Raw Error Rate Increase - Hard Drive #",
                             i);
                checkCounter(drive.reallocatedSectors, info[i].reallocatedSectors,
                             "Reallocated Sector Count Increase - Hard Drive #", i);
                checkCounter(drive.uncorrectableSectors, info[i].uncorrectableSectors,
                             "Uncorrected Sector Count Increase - Hard Drive #", i);
            }
            disks->RecordTemperatureHistory();
            n.RecordEnvironmentHistories();
        }
        step();
        if (due(mLastFlushTime, kFlushSeconds)) {
            TRACE(DUDTraceVrbmFlow) << "DUD: Flushing all disk caches" << std::endl;
            (void)DiskManager::GetInstance()->FlushAllDrives(); // a disk that fails its flush reports it itself
        }
        step();
        TRACE(DUDTraceVrbhFlow) << "(30s) Soft Alert is " << (mSoftAlert ? "on" : "off") << std::endl;
        step();
        if (!n.InInitialScan() && (dailyPending || now() / kSecondsPerDay != day)) {
            UINT64 freeBytes = 0;
            UINT64 usedBytes = 0;
            UINT64 unprotectedBytes = 0;
            (void)GetArrayCapacityInfo(freeBytes, usedBytes, unprotectedBytes); // without a pack all stay 0
            const UINT64 used = usedPercent(freeBytes, usedBytes);
            std::ostringstream uptime;
            TimeDumper(getTimeSecond() * 1000000, 2).dump(uptime, 2);
            std::ostringstream line;
            line << "DUD: Array uptime is " << uptime.str() << ", "
                 << "Capacity: Free=" << sizeText(freeBytes) << "(" << percentText(10000 - used) << "%), "
                 << "Used=" << sizeText(usedBytes) << "(" << percentText(used) << "%)";
            post(eventLog(), line);
            if (UserEventLogManager* user = systemEventLogs().userEventLog; user != nullptr) {
                const uel::EventArgs args{{"UPTIME", uptime.str()},
                                          {"FREE_SPACE", sizeText(freeBytes)},
                                          {"FREE_PERC", percentText(10000 - used)},
                                          {"USED_SPACE", sizeText(usedBytes)},
                                          {"USED_PERC", percentText(used)}};
                (void)user->PostEvent(125, &args); // a lost user event changes nothing here
            }
            dailyPending = false;
            day = now() / kSecondsPerDay;
        }
        step();
        if (due(mLastDriveLifeTime, kDriveLifeSeconds)) {
            unsigned long life[kDriveSlots] = {};
            (void)DiskManager::GetInstance()->GetDrivesLifeRemaining(life, false); // it records what it read
        }
        mMainLoopPerf.Add(static_cast<UINT32>(ticksToUs(getTimebase() - started)));
        scheduler->stop(&process, true, true, nullptr);
    }
}

int DiskUtilizationDaemon::timerLoop()
{
    DudNeighbours& n = dudNeighbours();
    for (;;) {
        vx::taskDelay(cached_sysclk_rate_get());
        if (mbShutdown) {
            TRACE(DUDTraceVrblFlow) << CallerTask{} << "DUD::timerLoop: shutting down timer thread" << std::endl;
            (void)vx::taskSuspend(vx::taskIdSelf());
            return 0;
        }
        const bool loaded = n.PackLoaded();
        MEM_PART_STATS heap{};
        if (loaded && memInfoGet(&heap) == OK && heap.numBytesAlloc >= kMaxHeapBytes) {
            if (InLabMode() != 0) {
                coutTrace << "LABMODE WARNING: memHeapStats.numBytesAlloc (" << heap.numBytesAlloc
                          << ") > MAX_MEMORY_USAGE_TRIPWIRE (" << kMaxHeapBytes << ")" << std::endl;
            } else {
                IXO_ASSERT_CMP("memHeapStats.numBytesAlloc", heap.numBytesAlloc, <, "(112 << 20)", kMaxHeapBytes);
            }
        }
        PerfLog::GetInstance()->tick();
        if (due(mLastBgSchedTickSecs, kSchedulerTickSeconds)) {
            BgSched::GetInstance()->tick();
        }
        if (!loaded) {
            continue;
        }
        if (due(mLastReduceCROUsage, kMemorySeconds)) {
            TrimRangeCaches(n);
            if (heap.numBytesAlloc > kDesiredHeapBytes) {
                coutTrace << "WARNING: memHeapStats.numBytesAlloc (" << heap.numBytesAlloc
                          << ") > DESIRED_MEMORY_USAGE_TRIPWIRE (" << kDesiredHeapBytes << ")" << std::endl;
            }
        }
        if (due(mLastCPURunTime, kHistorySeconds)) {
            IdleMonitor::GetInstance()->RecordIdleHistory();
            DiskManager::GetInstance()->RecordDiskUtilization();
            n.RecordTimerHistories();
        }
    }
}

void DiskUtilizationDaemon::TrimRangeCaches(DudNeighbours& n)
{
    const UINT32 ranges = n.MetadataCacheRanges();
    if (ranges > kMetadataRangesHigh) {
        n.TrimMetadataCache(ranges - kMetadataRangesKept, kMetadataRangesHigh, kMetadataRangesNormal);
    }
    if (n.HostCacheFreeBlocks() < kHostCacheFreeBlocksLow) {
        n.TrimHostCache(kHostCacheTrimBlocks, kHostCachePreferEvictLimit, kHostCacheNormalLimit);
    }
}

void DiskUtilizationDaemon::CheckLun()
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    if (!mDiskPackLoaded) {
        return;
    }
    DudNeighbours& n = dudNeighbours();
    UINT64 previousSize = 0;
    for (bool first = true;; first = false) {
        const UINT32 luns = (n.HighestLun() + 1) & 0xFF;
        if (!n.AutoLunCreate() || mbDemoMode) {
            return;
        }
        const UINT64 capacity = mTotalClusters << SystemDrivePackInfo.mClusterSectorBits;
        UINT64 size = 0;
        for (UINT32 lun = 0; lun < luns; ++lun) {
            size += n.LunBlocks(lun);
        }
        // A creation that added nothing, or the last LUN number, ends the
        // check: it would otherwise repeat for ever under the lock.
        if (capacity <= size || (!first && size <= previousSize) || luns >= n.MaxLuns()) {
            return;
        }
        previousSize = size;
        if (n.CreateLun().failed()) {
            TRACE(DUDTraceVrblFlow) << "DUD:LUN creation failed, luns = " << luns << std::endl;
            return;
        }
    }
}
