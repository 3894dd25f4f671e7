// The daemon's console commands, its diagnostic dump and its timings.
#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <ostream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/Capacity.h"
#include "ixo/diskpack/CapacityMeter.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/TimeBase.h"

namespace {

constexpr UINT32 kMaxPercent = 10000;

DiskUtilizationDaemon& daemon() { return *DiskUtilizationDaemon::GetInstance(); }

// Unsigned decimal; text that is not a number reads as 0.
UINT32 number(const char* text) { return static_cast<UINT32>(strtoul(text, nullptr, 10)); }

int capacityDisplayCommandHandler(int argc, char** argv, std::ostream& out)
{
    DiskUtilizationDaemon& d = daemon();
    if (argc == 2 && std::string(argv[1]).starts_with("now")) {
        out << "Calculating capacity now" << std::endl;
        d.DUDUpdate(false, nullptr);
    }
    UINT64 freeBytes = 0;
    UINT64 usedBytes = 0;
    UINT64 unprotectedBytes = 0;
    (void)d.GetArrayCapacityInfo(freeBytes, usedBytes, unprotectedBytes); // without a pack all stay 0
    UINT64 hostBytes = 0;
    d.GetHostUsedCapacityInfo(hostBytes);
    const UINT64 total = freeBytes + usedBytes;
    const UINT64 used = usedPercent(freeBytes, usedBytes);
    out << "User Capacity Free         = " << sizeText(freeBytes) << " (" << percentText(kMaxPercent - used) << "%)"
        << std::endl;
    out << "User Capacity Used         = " << sizeText(usedBytes) << " (" << percentText(used) << "%)" << std::endl;
    out << "User Capacity Used (Host)  = " << sizeText(hostBytes) << std::endl;
    out << "User Capacity Total        = " << sizeText(total) << " (~" << (total >> 30) << "GiB)" << std::endl;
    out << "Unprotected Capacity Total = " << sizeText(unprotectedBytes) << std::endl;
    out << "Capacity meter under control of the " << (d.mbShowCapacityHostView ? "host" : "array") << std::endl;
    return 0;
}

// A setting read from `text` and announced; false, said with `name`,
// above 10000.
bool readSetting(const char* announce, const char* name, const char* text, UINT32& value, std::ostream& out)
{
    value = number(text);
    out << "Setting " << announce << " = " << value << std::endl;
    if (value > kMaxPercent) {
        out << "Error: " << name << " " << value << " greater than " << kMaxPercent << std::endl;
        return false;
    }
    return true;
}

int setWatermarksCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 3) {
        out << "Usage: ixo setWatermarks <low> <high>" << std::endl;
        out << "   where values are from 1-10000 in 100th, ex. 90% is 9000" << std::endl;
        return 0;
    }
    UINT32 low = 0;
    UINT32 high = 0;
    if (!readSetting("Low Watermark", "Low", argv[1], low, out) ||
        !readSetting("High Watermark", "High", argv[2], high, out)) {
        return -1;
    }
    if (low >= high) {
        out << "Error: Low = " << low << " is not less than High = " << high << std::endl;
        return -1;
    }
    out << "setWatermarksCommandHandler: Low = " << argv[1] << ", High = " << argv[2] << std::endl;
    daemon().mHighWatermark = high;
    daemon().mLowWatermark = low;
    out << "setWatermarks successful" << std::endl;
    return 0;
}

int setProvThresholdCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << "Current Provisioning Soft Threshold is " << daemon().mProvSoftThreshold << std::endl;
        out << "Usage: ixo setProvThreshold <soft>" << std::endl;
        out << "   where value is from 1-100 in percentage, ex. 90% is 90" << std::endl;
        return 0;
    }
    UINT32 soft = 0;
    if (!readSetting("Provisioning Soft Threshold", "soft", argv[1], soft, out)) {
        return -1;
    }
    out << "setProvThresholdCommandHandler"
        << ": Soft = " << argv[1] << std::endl;
    daemon().mProvSoftThreshold = soft;
    out << "setProvThreshold successful" << std::endl;
    return 0;
}

int setSlowdownCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << "Usage: ixo setSlowdown  <sync 1or0>  <ioDelayTics>" << std::endl;
        return 0;
    }
    const bool sync = number(argv[1]) != 0;
    const UINT32 delay = argc > 2 ? number(argv[2]) : 0;
    out << "Overridding    sync=" << (sync ? 1 : 0) << std::endl;
    out << "Overridding ioDelay=" << delay << std::endl;
    DiskUtilizationDaemon& d = daemon();
    dudNeighbours().ResetJ1Perf();
    d.mbSlowdownOverride = true;
    d.mbOverrideSync = sync;
    d.mOverrideIoDelay = delay;
    d.SetSlowMode(d.mUsedClusters, nullptr);
    return 0;
}

int clearSlowdownCommandHandler(int, char**, std::ostream& out)
{
    out << "Disabled overrides on sync and ioDelay" << std::endl;
    DiskUtilizationDaemon& d = daemon();
    d.mbSlowdownOverride = false;
    d.SetSlowMode(d.mUsedClusters, nullptr);
    return 0;
}

int j1DrainCommandHandler(int, char**, std::ostream& out)
{
    dudNeighbours().WaitForJ1Empty();
    dudNeighbours().DumpJ1FlushPerf(out);
    return 0;
}

ConsoleCommand capacityCommand("capacity",
                               "Displays the capacity of the entire IXO (add 'now' to calculate the current capacity)",
                               capacityDisplayCommandHandler, "", false);
ConsoleCommand setWatermarksCommand("setWatermarks", "Set the watermarks: setWatermarks <low> <high>",
                                    setWatermarksCommandHandler, "", false);
ConsoleCommand setSlowdownCommand("setSlowdown",
                                  "Set the slowdown parms as overrides: setSlowdown <syncBool> <ioDelayTics>",
                                  setSlowdownCommandHandler, "", false);
ConsoleCommand clearSlowdownCommand("clearSlowdown", "Clear the slowdown override parms, no args",
                                    clearSlowdownCommandHandler, "", false);
ConsoleCommand j1DrainCommand("j1Drain", "Drain J1 and print stats", j1DrainCommandHandler, "", false);
ConsoleCommand setProvThresholdCommand("setProvThreshold",
                                       "Set the provisioning soft threshold: setProvThreshold <soft>",
                                       setProvThresholdCommandHandler, "", false);

void DuDDiags(std::ostream& os)
{
    os << "These are the diags for the DiskUtilizationDaemon" << std::endl << std::endl;
    daemon().Dump(os, true);
    os << std::endl;
}

DiagnosticHandler dudDiagnostics(DuDDiags, "DUD", 50);

std::ostream& item(std::ostream& os, const char* name) { return os << std::left << std::setw(24) << name << ": "; }

void clusterItem(std::ostream& os, const char* name, UINT64 clusters)
{
    item(os, name) << clusters << " (" << sizeText(clusterBytes(clusters)) << ")" << std::endl;
}

void timerItem(std::ostream& os, const char* name, UINT32 value)
{
    const UINT32 now = static_cast<UINT32>(getTimeSecond());
    item(os, name) << value << " (" << now - value << " seconds ago)" << std::endl;
}

void slowdownInfo(std::ostream& os)
{
    DudNeighbours& n = dudNeighbours();
    const UINT32 inUse = std::max(n.NonCMThrottle(), n.CMThrottle());
    os << "------------------------------------" << std::endl << "Slowdown Info for writes:" << std::endl;
    os << "  syncMode       =" << n.SyncMode() << std::endl;
    os << "  OneAtTimeMode  =" << n.OneAtTimeMode() << std::endl;
    os << "  ioDelayInUse   =" << inUse << std::endl;
    os << "  IOWriteCount   =" << std::setw(4) << n.HostWriteCount() << std::endl;
    os << "  tagsInJ1       =" << std::setw(4) << n.J1TagsAllocated() << std::endl;
    os << "  PostJ1Write    =" << std::setw(4) << n.PostJ1WriteCount() << std::endl;
    os << "  InSyncTransition    =" << n.InSyncTransition() << std::endl;
    os << "  RawInSynchronousMode=" << n.RawInSynchronousMode() << std::endl;
    os << "  InOneAtATimeFlag    =" << n.InOneAtATimeFlag() << std::endl;
    os << "  isNoSpace           =" << (inUse != 0) << std::endl;
    os << "  NonCMThrottle       =" << n.NonCMThrottle() << std::endl;
    os << "  CMThrottle          =" << n.CMThrottle() << std::endl;
}

} // namespace

void DiskUtilizationDaemon::Dump(std::ostream& os, bool)
{
    const std::ios::fmtflags flags = os.flags();
    os << std::endl << "DiskUtilizationDaemon : " << std::endl << "======================" << std::endl << std::endl;
    if (mbDemoMode) {
        os << std::endl << "***** DEMO MODE *****" << std::endl << std::endl;
    }
    item(os, "mDiskPackLoaded") << mDiskPackLoaded << std::endl;
    item(os, "mSleepTime") << mSleepTime << std::endl;
    item(os, "mScaleFactor") << mScaleFactor << std::endl;
    item(os, "redModeFactor") << redModeFactor << std::endl;
    item(os, "purpleModeFactor") << purpleModeFactor << std::endl;
    item(os, "mHighWatermark") << mHighWatermark << std::endl;
    item(os, "mLowWatermark") << mLowWatermark << std::endl;
    item(os, "mWatermarkStatus") << "0x" << std::hex << mWatermarkStatus << std::dec << std::endl;
    os << "------------------------------------" << std::endl;
    clusterItem(os, "mUsedClusters", mUsedClusters);
    clusterItem(os, "mUsedClustersHost", mUsedClustersHost);
    clusterItem(os, "mTotalClusters", mTotalClusters);
    clusterItem(os, "mTotalClustersProtected", mTotalClustersProtected);
    clusterItem(os, "mTotalClustersPossible", mTotalClustersPossible);
    clusterItem(os, "mFreeClusters", mFreeClusters);
    clusterItem(os, "CM_TotalFreeClusters", CM_TotalFreeClusters);
    item(os, "mCMUserDataZones") << mCMUserDataZones << std::endl;
    item(os, "mCMMetaDataZones") << mCMMetaDataZones << std::endl;
    item(os, "ZM_PotentialZones") << ZM_PotentialZones << std::endl;
    item(os, "ZM_TotalAllocatedZones") << ZM_TotalAllocatedZones << std::endl;
    item(os, "ZM_AllocatedZones") << ZM_AllocatedZones << " (used in slowdown calculation)" << std::endl;
    item(os, "ZM_FreeZones") << ZM_FreeZones << std::endl;
    item(os, "ZM_UnprotectedZones") << ZM_UnprotectedZones << std::endl;
    if (mTieringMode == kTieringPhysical) {
        os << "------------ Bulk Pool ------------" << std::endl;
        clusterItem(os, "mUsedClusters", mUsedClustersInBulk);
        clusterItem(os, "mTotalClusters", mTotalClustersInBulk);
        clusterItem(os, "mTotalClustersProtected", mTotalClustersProtectedInBulk);
        clusterItem(os, "mTotalClustersPossible", mTotalClustersPossibleInBulk);
        clusterItem(os, "CM_TotalFreeClusters", CM_TotalFreeClustersInBulk);
        item(os, "mCMUserDataZones") << mCMUserDataZonesInBulk << std::endl;
        item(os, "mCMMetaDataZones") << mCMMetaDataZonesInBulk << std::endl;
        item(os, "ZM_PotentialZones") << ZM_PotentialZonesInBulk << std::endl;
        item(os, "ZM_AllocatedZones") << ZM_AllocatedZonesInBulk << std::endl;
        item(os, "ZM_FreeZones") << ZM_FreeZonesInBulk << std::endl;
        os << "----------- Trans Pool -----------" << std::endl;
        clusterItem(os, "mTotalClustersTrans", mTotalClustersTrans);
        clusterItem(os, "mUsedClustersTrans", mUsedClustersTrans);
        clusterItem(os, "mFreeClustersTrans", mFreeClustersTrans);
    }
    os << "------------------------------------" << std::endl;
    item(os, "mbProtectionMode") << mbProtectionMode << std::endl;
    item(os, "mManageCapacityLEDs") << mManageCapacityLEDs << std::endl;
    item(os, "mbShowCapacityHostView") << mbShowCapacityHostView << std::endl;
    item(os, "mbLargePackMode") << mbLargePackMode << std::endl;
    timerItem(os, "mLastUICallTime", mLastUICallTime);
    timerItem(os, "mLastDUDRunTime", mLastDUDRunTime);
    timerItem(os, "mLastReduceCROUsage", mLastReduceCROUsage);
    timerItem(os, "mLastTempRunTime", mLastTempRunTime);
    timerItem(os, "mLastCPURunTime", mLastCPURunTime);
    timerItem(os, "mLastBgSchedTickSecs", mLastBgSchedTickSecs);
    timerItem(os, "mLastThroughputRunTime", mLastThroughputRunTime);
    timerItem(os, "mLastFlushTime", mLastFlushTime);
    timerItem(os, "mLastHAMFlushTime", mLastHAMFlushTime);
    os.flags(flags);
    slowdownInfo(os);
}

void DiskUtilizationDaemon::PerfInfo(std::ostream& os, bool brief, bool reset)
{
    if (reset) {
        mMainLoopPerf.Reset();
        mCalculateCapacityPerf.Reset();
        return;
    }
    os << "Main loop timings: ";
    mMainLoopPerf.Dump(os, !brief, 2);
    os << "CalculateCapacity() OnProc timings: ";
    mCalculateCapacityPerf.Dump(os, !brief, 2);
}
