// "full": the figures that govern host writes as the pack fills, from the
// write modes and pacing delays down to the zone counts.
#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string_view>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

// Prints a console report on the state of the disk pack, optionally after making the daemon
// recompute its figures. The console enters at fullCommandhandler, which hands over to
// printNearFull; that calls one helper for each section, in the order the sections appear. Each
// helper fetches the manager it reports on and writes to the same stream, and this code keeps no
// figures of its own between runs. Any recalculation has to come before the printing, because the
// helpers show what the managers hold at that moment.
const char* tieringName(UINT32 mode)
{
    switch (mode) {
    case 1:
        return "Phyical";
    case 0:
        return "Logical";
    default:
        return "unknown";
    }
}

// The two delays are copied first, so that the maximum shown agrees with the two values printed
// beside it: dud=3 and cm=5 give inUse=5.
void printThrottle(std::ostream& out)
{
    const TopEnd& topEnd = *TopEnd::GetInstance();
    const HRManager& hrm = *HRManager::GetInstance();
    const UINT32 dud = hrm.nonCMThrottleTicks;
    const UINT32 cm = hrm.cmThrottleTicks;
    out << "Throttle:\n"
        << "   sync=" << topEnd.SynchronousModeSet() << " OneAtTime=" << topEnd.OneAtATimeModeSet()
        << "  ioDelay: dud=" << dud << " cm=" << cm << " inUse=" << std::max(dud, cm) << '\n';
}

void printCatCounts(std::ostream& out)
{
    const CATManager::CatStats& stats = CATManager::GetInstance()->mStats;
    out << "CatManager: Alloc/Realloc counts\n"
        << "   AllocBulk          =" << stats.AllocBulk << '\n'
        << "   AllocTrans         =" << stats.AllocTrans << '\n'
        << "   AllocBulkOnTransReq=" << stats.AllocBulkOnTransReq << '\n'
        << "   AllocTransOnBulkReq=" << stats.AllocTransOnBulkReq << '\n'
        << "   RetryAlloc         =" << stats.RetryAlloc << '\n'
        << "   RetryReAlloc       =" << stats.RetryReAlloc << '\n';
}

// "<count> = <count/1024>K  (<percent of all>%)", the percentage with two
// decimals.
void printClusterShare(std::ostream& out, const char* label, UINT64 count, UINT64 total)
{
    // Works in whole hundredths of a percent, multiplying before dividing to keep the fraction: 1
    // of 3 gives 3333, printed as 33.33. An empty total gives 0 instead of a division by zero.
    const UINT64 hundredths = total == 0 ? 0 : count * 10000 / total;
    // The two-digit zero fill keeps small fractions right: 1 of 2000 gives 5, printed as 0.05 and
    // not 0.5. The fill character stays set on a stream, unlike the width, so it is put back to a
    // space.
    out << label << count << " = " << count / 1024 << "K "
        << " (" << hundredths / 100 << '.' << std::setw(2) << std::setfill('0') << hundredths % 100 << std::setfill(' ')
        << "%)\n";
}

void printDaemonFigures(std::ostream& out)
{
    const DiskUtilizationDaemon& dud = *DiskUtilizationDaemon::GetInstance();
    out << "DUD:\n";
    printClusterShare(out, "   freeClusters   = ", dud.mFreeClusters, dud.mTotalClusters);
    printClusterShare(out, "   usedClusters   = ", dud.mUsedClusters, dud.mTotalClusters);
    // The cast comes before the multiplication, which therefore runs in 64 bits: 70000 zones of
    // 70000 clusters make 4900000000, more than 32 bits hold.
    out << "   total Clusters = " << dud.mTotalClusters << '\n'
        << "   unprotClusters = " << static_cast<UINT64>(dud.mUnprotectedZones) * dud.mClustersPerZone << '\n';
}

void printClusterPools(std::ostream& out)
{
    const ClusterManager& clusters = *ClusterManager::GetInstance();
    out << "CM:\n";
    for (const auto& [label, pool] :
         {std::pair{"  TRANS:", ClusterManager::CM_TRANS_POOL}, std::pair{"  BULK :", ClusterManager::CM_BULK_POOL}}) {
        out << label << " ZonesInUse=" << clusters.GetZonesInUse(pool)
            << " ClusterInPool=" << clusters.GetUnallocatedClusterCount(pool) << '\n';
    }
}

// A count that cannot be had prints as 0.
void printZonePool(std::ostream& out, const char* label, ZoneManager::DiskPool pool)
{
    ZoneManager& zones = *ZoneManager::GetInstance();
    IOTracker iot(IOTracker::iotType(0));
    // The counts start at zero because the statuses below are discarded: a call that fails without
    // writing its output leaves a 0 to print and not an indeterminate value.
    UINT32 allocated = 0;
    UINT32 potential = 0;
    UINT32 free = 0;
    (void)zones.GetAllocatedZoneCount(allocated, pool);
    (void)zones.GetPotentialZoneCount(potential, pool, iot, nullptr);
    (void)zones.GetPhysicalFreeZoneCount(free, pool, iot, nullptr);
    out << label << " alloc=" << allocated << " potential=" << potential << " free=" << free << '\n';
}

void printZones(std::ostream& out)
{
    out << "ZM:\n";
    printZonePool(out, "   BULK Zones :", ZoneManager::BulkPool);
    printZonePool(out, "   TRANS Zones:", ZoneManager::FastPool);
    // The total is asked of the zone manager as a pool of its own, not added up from the two lines
    // above.
    printZonePool(out, "   Total Zones:", ZoneManager::TotalPool);
}

void printNearFull(std::ostream& out)
{
    FormatSaver saver(out);
    // std::dec lasts until the base is changed again, so the saver takes the stream before it is
    // applied.
    out << std::dec << '\n'
        << "Near Full disk parameters, tiering=" << tieringName(dudNeighbours().TieringMode()) << '\n';
    printThrottle(out);
    printCatCounts(out);
    printDaemonFigures(out);
    printClusterPools(out);
    printZones(out);
    out << "Defrag:\n";
    Defragmenter::GetInstance()->Dump(out);
    out << "Threads:\n";
    BgSched::GetInstance()->Dump(out, false);
    out.flush();
}

int fullCommandhandler(int argc, char** argv, std::ostream& out)
{
    if (argc > 1) {
        // Only the beginning of the word is compared, so "nowhere" counts as "now". Any other word
        // prints the usage and no report, still returning 0.
        if (!std::string_view(argv[1]).starts_with("now")) {
            out << "Usage: ixo full [now]\n     now will rerun DUD calcs that use cached values" << std::endl;
            return 0;
        }
        out << "Calculating capacity now" << std::endl;
        // Must precede printNearFull, since printDaemonFigures only reads the daemon's stored
        // members.
        DiskUtilizationDaemon::GetInstance()->DUDUpdate(false, nullptr);
    }
    printNearFull(out);
    return 0;
}

ConsoleCommand fullCommand("full", "parms important to operation near disk full", fullCommandhandler, "", false);

} // namespace
