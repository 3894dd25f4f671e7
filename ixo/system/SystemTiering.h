// The transactional tier and the cache-disk (BFC) allocation
// recommendation, as functions of the figures the system manager gathers
// from the zone manager, the pack manager, the region manager and the
// page caches, so that each decision can be checked on its own.
#pragma once

#include <map>
#include <ostream>
#include <vector>

#include "ixo/foundation/StatusCode.h"
#include "ixo/system/SystemManager.h"

namespace tiering {

enum TierMode : UINT32 { kLogicalTier = 0, kPhysicalTier = 1 };

// Zones of the fast pool kept out of the tier.
constexpr UINT32 kHeldBackZones = 2;
// A cache needs at least this many regions.
constexpr UINT32 kMinimumCacheRegions = 2;
// Below this many free regions an existing cache keeps its size.
constexpr UINT32 kFewFreeRegions = 32;
constexpr UINT32 kDefaultFastMetadataPercentage = 10;

// ---- The transactional tier ----

struct TierState {
    UINT32 mode = kLogicalTier;
    UINT32 size = 20;
    UINT32 metadataSize = 0;
};

struct TierFigures {
    StatusCode transStatus = StatusCode::Success;
    StatusCode bulkStatus = StatusCode::Success;
    UINT32 transZones = 0;
    UINT32 bulkZones = 0;
    UINT32 fastDisks = 0;
    UINT32 bulkDisks = 0;
};

struct TierSettings {
    bool allowPhysicalTier = false;
    // Below 100.
    UINT32 fastMetadataPercentage = kDefaultFastMetadataPercentage;
    UINT32 defaultSize = 20;
};

// What the evaluation reports besides the new state.
enum class TierNote { None, SizesUnavailable, EnablingPhysical, ResetToDefault };

struct TierOutcome {
    TierState state;
    TierNote note = TierNote::None;
    // The fast-pool zones after the held-back ones.
    UINT32 transZones = 0;
};

TierOutcome nextTier(const TierState& now, const TierFigures& figures, const TierSettings& settings);

// ---- The cache-disk recommendation ----

struct DiskRegionFigures {
    StatusCode freeStatus = StatusCode::Success;
    UINT32 free = 0;
    StatusCode availableStatus = StatusCode::Success;
    UINT32 available = 0;
};

struct BFCFigures {
    UINT32 policy = SystemManager::SM_BFC_ALLOC_FRACTION;
    UINT32 fraction = 20;
    bool allowPhysicalTier = false;
    UINT32 fastDisks = 0;
    UINT32 bulkDisks = 0;
    // Fast disks a physical tier needs: 3 with dual-redundant zones, else 2.
    UINT32 minFastDisksForPT = 2;
    BFCAllocationMap current;
    StatusCode cacheListStatus = StatusCode::Success;
    std::vector<UINT16> cacheDisks;
    StatusCode hardListStatus = StatusCode::Success;
    std::vector<UINT16> hardCacheDisks;
    // The cache disks that are hard cache disks, fast or not.
    std::vector<UINT16> hardCacheMembers;
    // The region counts of each cache disk.
    std::map<UINT16, DiskRegionFigures> regions;
};

// The regions a cache on `ld` may have: its free ones, or, when few are
// free, the existing cache's own (`typeEntry` is the current allocations'
// entry of the data type, or their end). Traces on `trace`.
StatusCode regionsForBFC(UINT16 ld, const DiskRegionFigures& figures, const BFCAllocationMap& current,
                         BFCAllocationMap::const_iterator typeEntry, UINT32& count, std::ostream& trace);

// Absent when the disk lists could not be had.
Maybe<BFCAllocationMap> recommendBFC(const BFCFigures& figures, std::ostream& trace);

} // namespace tiering
