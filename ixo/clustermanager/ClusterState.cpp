// Setting and reading cluster bits in windows of the cluster bitmaps, with
// a check that every bit really changes, and the range locks taken in the
// zone-metadata cache before the bits are read and written.
#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>
#include <sstream>

#include "ixo/clustermanager/BitmapBytes.h"
#include "ixo/clustermanager/BitmapLockPass.h"
#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

// Eight clusters to a byte, lowest bit first: cluster 13 is bit 5 of its byte. The loader's window
// must hold the cluster.
bool bitOf(BitmapSegmentLoader& loader, UINT32 zone, UINT32 cluster)
{
    return ((*loader.GetAddress(zone, cluster) >> (cluster % 8)) & 1) != 0;
}

CmNeighbours& neighbours() { return Registered<CmNeighbours>::Get(); }

// A broken bitmap goes to the disk log, and the kernel's event trace stops
// here so that it ends at the fault.
void reportInconsistency(const std::string& text, const char* file, unsigned line)
{
    cmErrorLine(CMTraceErrorFlow, file, line) << text << std::endl;
    if (EventLogManager* log = systemEventLogs().diskLog) {
        log->PostEvent(text.c_str());
    }
}

// Inclusive: 4 clusters from 10 end at 13. The run must not be empty, or the result is the cluster
// before its start, wrapping at start 0.
UINT32 lastOf(const ClusterRun& run) { return run.startCluster.cluster + run.numberOfClusters - 1; }

} // namespace

StatusCode ClusterManager::MarkAllocated(const ClusterRun& run, BitmapSegmentLoader& loader)
{
    // Tested before any bit is set: a double allocation changes nothing,
    // so the caller's tracker writes back no half-allocated run.
    const UINT8* found = nullptr;
    UINT8 foundMask = 0;
    UINT32 foundCluster = 0;
    // Keeps the lowest set bit: setBits 0x28 in a byte that starts at cluster 64 gives mask 0x08
    // and cluster 67. setBits must not be 0, as countr_zero would return 32 and the shift would be
    // out of range.
    const auto note = [&](const UINT8& byte, UINT8 setBits, UINT32 firstOfByte) {
        const UINT32 bit = static_cast<UINT32>(std::countr_zero(static_cast<unsigned>(setBits)));
        found = &byte;
        foundMask = static_cast<UINT8>(1u << bit);
        foundCluster = firstOfByte + bit;
    };
    // First pass, read only. Bytes that the run covers in part come with a mask, whole bytes come
    // as a block.
    forEachRunPiece(
        loader, run,
        [&](UINT8& byte, UINT8 mask, UINT32 firstOfByte) {
            if (found == nullptr && (byte & mask) != 0) {
                note(byte, static_cast<UINT8>(byte & mask), firstOfByte);
            }
        },
        [&](UINT8* bytes, UINT32 count, UINT32 firstCluster) {
            // After a hit the end pointer stands for "nothing set here", so later pieces cannot
            // replace the first cluster found. A hit at index 2 of a block from cluster 16 starts
            // at 16 + 8 * 2 = 32.
            const UINT8* set = found == nullptr ? firstSetByte(bytes, count) : bytes + count;
            if (set != bytes + count) {
                note(*set, *set, firstCluster + 8 * static_cast<UINT32>(set - bytes));
            }
        });
    if (found == nullptr) {
        // Second pass, reached only when the whole run is clear. The OR keeps the bits of clusters
        // next to the run.
        forEachRunPiece(
            loader, run, [](UINT8& byte, UINT8 mask, UINT32) { byte |= mask; },
            [](UINT8* bytes, UINT32 count, UINT32) { memset(bytes, 0xFF, count); });
        return StatusCode::Success;
    }
    // Nothing has been written, so this prints the byte as found; the casts keep a UINT8 from
    // printing as a character.
    std::ostringstream text;
    text << selfThreadName() << " found bit in cluster bitmap already in target state, zone=" << run.startCluster.zone
         << ", bitOffset=" << foundCluster << ", *address=" << static_cast<unsigned>(*found) << ", bitmask=" << std::hex
         << static_cast<unsigned>(foundMask) << std::dec << ", allocated=" << 1;
    reportInconsistency(text.str(), __FILE_NAME__, __LINE__);
    neighbours().ControlWvLogging(0);
    return StatusCode::CM_ClusterAlreadyAllocated;
}

// Clears the run in one pass and returns how many of its bits were clear beforehand. Unlike
// MarkAllocated it does not hold back on a mismatch: the whole run ends up free.
UINT32 ClusterManager::MarkFree(const ClusterRun& run, BitmapSegmentLoader& loader)
{
    UINT32 alreadyFree = 0;
    forEachRunPiece(
        loader, run,
        [&](UINT8& byte, UINT8 mask, UINT32) {
            // Counted before the clear, which would hide the difference. Byte 0xF5 with mask 0x0F:
            // ~byte & mask is 0x0A, so 2 were free already; the byte becomes 0xF0.
            alreadyFree += static_cast<UINT32>(std::popcount(static_cast<unsigned>(~byte & mask)));
            byte &= static_cast<UINT8>(~mask);
        },
        [&](UINT8* bytes, UINT32 count, UINT32) {
            alreadyFree += 8 * count - setBitsOf(bytes, count);
            memset(bytes, 0x00, count);
        });
    return alreadyFree;
}

StatusCode ClusterManager::ReportDoubleFree(const ClusterRun& run, UINT32 alreadyFree)
{
    neighbours().ControlWvLogging(0);
    std::ostringstream text;
    text << selfThreadName() << " found " << alreadyFree << " bit(s) in cluster bitmap already deallocated within run "
         << run;
    reportInconsistency(text.str(), __FILE_NAME__, __LINE__);
    ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);
    return StatusCode::CM_ClusterAlreadyDeallocated;
}

// Changes the bits, then reads the clusters on either side of the run. A false output means either
// free or outside the loaded window. If allocation fails, the outputs keep their old values; after
// a double free they are filled in.
StatusCode ClusterManager::SetClusterState(const ClusterRun& run, bool allocate, bool& prevAllocated,
                                           bool& nextAllocated, BitmapSegmentLoader& loader)
{
    UINT32 alreadyFree = 0;
    if (allocate) {
        const StatusCode status = MarkAllocated(run, loader);
        if (status.failed()) {
            return status;
        }
    } else {
        alreadyFree = MarkFree(run, loader);
    }
    const UINT32 zone = run.startCluster.zone;
    const UINT32 first = run.startCluster.cluster;
    const ClusterRun before{{zone, first - 1}, 1};
    // The order of tests matters: first > 0 keeps the wrapped first - 1 from being used, and the
    // window test keeps bitOf from reading a byte that is not loaded. With run and window both
    // starting at 8, cluster 7 is not read.
    prevAllocated = first > 0 && !(before < loader.FirstCluster()) && bitOf(loader, zone, first - 1);
    const ClusterRun after{{zone, lastOf(run) + 1}, 1};
    nextAllocated = !(loader.LastCluster() < after) && bitOf(loader, zone, lastOf(run) + 1);
    TRACE(CMTraceVRBHFlow) << "prevAllocated=" << prevAllocated << " nextAllocated=" << nextAllocated << std::endl;
    // An allocation that gets here leaves alreadyFree at 0, so only a free can take the error
    // path.
    return alreadyFree == 0 ? StatusCode::Success : ReportDoubleFree(run, alreadyFree);
}

StatusCode ClusterManager::SetClusterState(const ClusterRun& run, bool allocate, BitmapSegmentLoader& loader)
{
    bool prevAllocated = false;
    bool nextAllocated = false;
    return SetClusterState(run, allocate, prevAllocated, nextAllocated, loader);
}

StatusCode ClusterManager::SetClusterState(const ClusterRun& run, bool allocate, IOTracker& iot)
{
    BitmapSegmentLoader loader(m_cluster_bitmaps, iot);
    const StatusCode loaded = loader.Load(run.startCluster.zone, run.startCluster.cluster, lastOf(run));
    if (loaded.failed()) {
        CM_TRACE_ERROR << "3. Error reading cluster bitmap for Zone " << run.startCluster.zone << std::endl;
        return loaded;
    }
    const StatusCode status = SetClusterState(run, allocate, loader);
    // Runs after a failure too: a double free has cleared the whole run by then, while a refused
    // allocation left the bytes as loaded.
    writeBackClusterBitmap(loader, run.startCluster.zone);
    return status;
}

// allocated is written only on success; after a failed load it still holds the caller's value.
StatusCode ClusterManager::GetClusterState(UINT32 zone, UINT32 cluster, bool& allocated, IOTracker& iot)
{
    BitmapSegmentLoader loader(m_cluster_bitmaps, iot);
    const StatusCode loaded = loader.Load(zone, cluster, cluster);
    if (loaded.failed()) {
        CM_TRACE_ERROR << "2. Error reading cluster bitmap for Zone " << zone << std::endl;
        return loaded;
    }
    allocated = bitOf(loader, zone, cluster);
    return StatusCode::Success;
}

StatusCode ClusterManager::SetCompleteClusterBitmap(UINT32 zone, bool allocated, IOTracker& iot)
{
    const UINT32 stride = m_cluster_bitmaps.GetZoneBitmapStride();
    BitmapSegmentLoader loader(m_cluster_bitmaps, iot);
    const StatusCode loaded = loader.Load(zone, 0, 8 * stride - 1);
    if (loaded.failed()) {
        CM_TRACE_ERROR << "Error loading cluster bitmap for Zone " << zone << std::endl;
        return loaded;
    }
    // The stride is whole sectors, each contiguous in the window.
    const UINT32 sectorBytes = CMClusterBitmapManager::kSectorBytes;
    // The address is looked up again for each sector, as only the bytes within one are known to be
    // adjacent. Byte offset 512 is cluster 4096. The stride must divide evenly, or the last memset
    // would overrun.
    for (UINT32 byte = 0; byte < stride; byte += sectorBytes) {
        memset(loader.GetAddress(zone, 8 * byte), allocated ? 0xFF : 0x00, sectorBytes);
    }
    const StatusCode written = loader.WriteBack();
    if (written.failed()) {
        CM_TRACE_ERROR << "Error writing back cluster bitmap for Zone " << zone << std::endl;
    }
    return written;
}

// The run passes only if none of its bits are set. Failures go to the stream and the trace
// whatever verbose says; verbose adds a line for runs that pass.
StatusCode ClusterManager::CheckRunInClusterBitmap(std::ostream& os, BitmapSegmentLoader& loader, const ClusterRun& run,
                                                   bool verbose)
{
    const UINT32 set = allocatedClusters(loader, run);
    const UINT32 zone = run.startCluster.zone;
    const UINT32 first = run.startCluster.cluster;
    if (set == 0) {
        if (verbose) {
            os << "ClusterRun from Zone " << zone << " from ClusterNumber " << first << " to " << lastOf(run)
               << " is all free in bitmap" << std::endl;
        }
        return StatusCode::Success;
    }
    os << "ClusterRun from Zone " << zone << " from ClusterNumber " << first << " to " << lastOf(run)
       << " is NOT all free in bitmap **********" << std::endl;
    os << "There were " << set << " bits set" << std::endl;
    tracef(CMTraceErrorFlow, "ClusterRun from Zone %u from ClusterNumber %u to %u is not all free in bitmap\n", zone,
           first, lastOf(run));
    tracef(CMTraceErrorFlow, "There were %u bits set\n", set);
    return StatusCode::BadMetadata;
}

StatusCode ClusterManager::CheckClusterBitmap(CM_POOL pool, std::ostream& os, UINT32 zone, bool verbose, IOTracker& iot)
{
    if (verbose) {
        os << "CheckClusterBitmap: Checking bitmap for Zone " << zone << std::endl;
    }
    BitmapSegmentLoader loader(m_cluster_bitmaps, iot);
    const StatusCode loaded = loader.Load(zone, 0, m_clusters_per_zone - 1);
    if (loaded.failed()) {
        CM_TRACE_ERROR << "5. Error reading cluster bitmap for Zone " << zone << std::endl;
        return loaded;
    }
    ClusterPool& owner = m_pools[pool];
    LockObject::SharedLockInstance state(&owner.m_state_lock);
    if (pool == CM_TRANS_POOL) {
        // The store's entry, else the parser's; a zone neither holds counts
        // as checked.
        StatusCode status = owner.m_zone_buckets.CheckClusterBitmap(nullptr, os, zone, loader, verbose);
        // Only NotFound leads to the second lookup; any other failure from the store's entry is
        // returned unchanged.
        if (status.value == StatusCode::NotFound) {
            status = owner.m_zone_buckets.CheckClusterBitmap(&owner.m_preparsed_entries, os, zone, loader, verbose);
        }
        return status.value == StatusCode::NotFound ? StatusCode::Success : status;
    }
    StatusCode result = StatusCode::Success;
    for (const FreeRunBucket& bucket : owner.m_free_runs) {
        // Runs sort by zone, then first cluster, so the search lands on the zone's first run in
        // this bucket. With runs in zones 3, 5, 5 and 9, a check of zone 5 visits the middle two.
        for (auto run = bucket.lower_bound({{zone, 0}, 0}); run != bucket.end() && run->startCluster.zone == zone;
             ++run) {
            const StatusCode status = CheckRunInClusterBitmap(os, loader, *run, verbose);
            // A bad run does not end the walk, so later ones are printed too; the last failure is
            // returned.
            result = status.failed() ? status : result;
        }
    }
    return result;
}

// Outside lab mode only the skip line is traced. A null context or loader leaves out its part; a
// loader's window must cover the run.
void ClusterManager::ShowDebugContext(CMAllocDebugContext* context, BitmapSegmentLoader* loader, ClusterRun run)
{
    if (!InLabMode()) {
        TRACE(CMTraceErrorFlow) << cmTask << "Skipping ClusterManager debug context dump -- not in lab mode"
                                << std::endl;
        return;
    }
    if (context != nullptr) {
        context->show();
    }
    if (loader == nullptr) {
        return;
    }
    const UINT32 zone = run.startCluster.zone;
    TRACE(CMTraceErrorFlow) << cmTask << "Dumping CM allocation state for zone " << zone << " clusters "
                            << run.startCluster.cluster << "-" << lastOf(run) << std::endl;
    for (UINT32 cluster = run.startCluster.cluster; cluster <= lastOf(run); ++cluster) {
        TRACE(CMTraceErrorFlow) << "Cluster " << cluster << " is "
                                << (bitOf(*loader, zone, cluster) ? "ALLOCATED" : "NOT allocated") << std::endl;
    }
}

StatusCode ClusterManager::LockClusterRange(const BitmapRange& range, CacheTrackerObject*& handle, IOTracker& iot)
{
    const UINT32 previous = iot.mFlags & IOTracker::kClusterRangeLocking;
    iot.mFlags |= IOTracker::kClusterRangeLocking;
    const StatusCode status = zoneMetaDataCache().LockRange(range.mCbmZone, range.mStartSector, range.mSectorCount,
                                                            handle, iot, 0, false, true, 0);
    // Restores this one bit: on if the caller had it on, otherwise off. Other flags changed during
    // LockRange keep their new values. It comes before the status test so that a failed lock
    // restores the bit too.
    iot.mFlags = (iot.mFlags & ~IOTracker::kClusterRangeLocking) | previous;
    if (status.failed()) {
        TRACE(CMTraceErrorFlow) << cmTask << selfThreadName()
                                << " got error during cache lock of Cluster bitmap segment zone " << range.mCbmZone
                                << " sector " << range.mStartSector << " to " << range.EndSector() - 1 << " status "
                                << status << std::endl;
        return status;
    }
    return StatusCode::Success;
}

// Each call builds its own pass, so the pass object carries nothing over between runs.
StatusCode ClusterManager::CheckBitmapRangeLock(const ClusterRun& run, const IOTracker* holder) const
{
    return BitmapLockPass(m_cluster_bitmaps, holder).Check(run);
}
