// The transactional tier and the cache-disk (BFC) allocation
// recommendation: the decisions over the gathered figures, the system
// manager's evaluation that gathers them and publishes the result, and the
// console commands that change the settings.
#include "ixo/system/SystemTiering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sstream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace tiering {

namespace {

// Trace prefixes that name the system manager's methods, because the functions below trace on
// their behalf.
constexpr const char* kEvaluate = "SM::evaluateTieringMode: ";
constexpr const char* kRegionsFor = "GetRegionsAvailableForBFC";

bool contains(const std::vector<UINT16>& disks, UINT16 ld)
{
    return std::find(disks.begin(), disks.end(), ld) != disks.end();
}

// A disk without gathered figures gets zero counts and failed statuses. The status matters as well
// as the zeros: with an existing cache on the disk, regionsForBFC would reach a usable count from
// that cache alone, and the failed free status is what then refuses it.
DiskRegionFigures regionsOf(const BFCFigures& figures, UINT16 ld)
{
    auto found = figures.regions.find(ld);
    return found != figures.regions.end()
               ? found->second
               : DiskRegionFigures{StatusCode::DiskNotPresent, 0, StatusCode::DiskNotPresent, 0};
}

// Hands the stream back so that the caller can end the line itself.
std::ostream& pt(std::ostream& trace, const BFCFigures& figures)
{
    return trace << " (numFastDisks " << figures.fastDisks << "; minFastDisksForPT " << figures.minFastDisksForPT
                 << ")";
}

// Gives hard cache disks everything regionsForBFC grants them, then soft cache disks either a
// fraction or everything. A refused disk is left out of the map and the others are still
// considered, so the result can be empty or cover part of the disks.
void recommendFraction(const BFCFigures& figures, BFCAllocationMap& out, std::ostream& trace)
{
    // May be the end iterator. regionsForBFC compares it with the end of the map it is given, so
    // both must come from figures.current.
    const auto typeEntry = figures.current.find(SystemManager::kBFCDataTypeHlbat);
    for (UINT16 ld : figures.hardCacheDisks) {
        UINT32 count = 0;
        if (regionsForBFC(ld, regionsOf(figures, ld), figures.current, typeEntry, count, trace).ok()) {
            SystemManager::insertBFCAllocation(out, SystemManager::kBFCDataTypeHlbat, ld, count);
            trace << kEvaluate << "fraction policy recommending use of " << count
                  << " regions for BFC on hard cache disk " << ld << std::endl;
        }
    }
    // Soft cache disks are limited to the fraction when there are enough fast disks for a physical
    // tier, or too few bulk disks. With a minimum of 2: 1 fast and 3 bulk disks are not capped, 2
    // fast disks are, and so are 1 fast and 1 bulk. The allowPhysicalTier setting plays no part
    // here.
    const bool capped = figures.fastDisks >= figures.minFastDisksForPT || figures.bulkDisks < figures.minFastDisksForPT;
    for (UINT16 ld : figures.cacheDisks) {
        // Membership is tested against hardCacheMembers, not hardCacheDisks. A hard cache disk
        // that is missing from the fast list is therefore skipped here too and gets no allocation,
        // instead of being treated as a soft one.
        if (contains(figures.hardCacheMembers, ld)) {
            continue;
        }
        const DiskRegionFigures regions = regionsOf(figures, ld);
        UINT32 count = 0;
        if (regionsForBFC(ld, regions, figures.current, typeEntry, count, trace).failed()) {
            continue;
        }
        if (capped) {
            if (regions.availableStatus.failed()) {
                trace << kEvaluate << "fraction policy couldn't get available regions count for soft cache disk " << ld
                      << std::endl;
                continue;
            }
            // The fraction is taken of the available regions, and the free-based count is the
            // upper limit. With 500 free, 1000 available and a fraction of 20, the share is 200
            // and wins; with 150 free, the count stays 150. The product is widened to 64 bits so
            // that a large region count cannot overflow it.
            count = std::min<UINT32>(count, static_cast<UINT32>(UINT64{regions.available} * figures.fraction / 100));
        } else {
            trace << kEvaluate << "too few cache disks for PT and enough bulk disks for redundancy; using all " << count
                  << " available regions of soft cache disk " << ld << " for BFC" << std::endl;
        }
        // regionsForBFC has already applied this minimum, but the fraction can fall below it
        // again: 9 available regions at 20 % round down to 1.
        if (count < kMinimumCacheRegions) {
            trace << kEvaluate << "fraction policy not bothering with use of only " << count
                  << " regions for BFC on soft cache disk " << ld << std::endl;
            continue;
        }
        SystemManager::insertBFCAllocation(out, SystemManager::kBFCDataTypeHlbat, ld, count);
        trace << kEvaluate << "fraction policy recommending use of " << count << " regions for BFC on soft cache disk "
              << ld << std::endl;
    }
    trace << kEvaluate << "fraction policy recommending the following BFC allocations:" << std::endl;
    SystemManager::Dump(trace, out);
}

// Picks at most one disk, in this order: the current one if it still suits, the first hard cache
// disk, the first soft cache disk. If regionsForBFC refuses the chosen disk, no other is tried and
// the map stays empty.
void recommendSingle(const BFCFigures& figures, BFCAllocationMap& out, std::ostream& trace)
{
    // True just at the minimum, where a cache on a fast disk would leave the physical tier one
    // short. With a minimum of 2, two fast disks give true, while three give false because one can
    // be spared.
    const bool ptTakesFastDisks = figures.allowPhysicalTier && figures.fastDisks == figures.minFastDisksForPT;
    // Once a hard cache disk exists, soft ones no longer qualify, so a current cache on a soft
    // disk is not kept.
    const auto suitable = [&](UINT16 ld) {
        if (!figures.hardCacheDisks.empty()) {
            return contains(figures.hardCacheDisks, ld);
        }
        return contains(figures.cacheDisks, ld) && !ptTakesFastDisks;
    };
    const auto typeEntry = figures.current.find(SystemManager::kBFCDataTypeHlbat);
    UINT16 chosen = 0;
    // Just a single-disk allocation can be kept. One spread over several disks, as the fraction
    // policy may leave, is passed over and the disk is chosen afresh from the lists. The size test
    // also has to come before begin() is read.
    if (typeEntry != figures.current.end() && typeEntry->second.size() == 1 &&
        suitable(typeEntry->second.begin()->first)) {
        chosen = typeEntry->second.begin()->first;
        pt(trace << kEvaluate << "recommending sticking with current BFC LD " << chosen, figures) << std::endl;
    } else if (!figures.hardCacheDisks.empty()) {
        chosen = figures.hardCacheDisks.front();
        pt(trace << kEvaluate << "recommending use of hard cache LD " << chosen << " for BFC", figures) << std::endl;
    } else if (figures.cacheDisks.empty() || ptTakesFastDisks) {
        // Reached without hard cache disks, when there is no soft one either or the physical tier
        // needs them. The untouched empty map is the recommendation.
        pt(trace << kEvaluate << "recommending no BFC", figures) << std::endl;
        return;
    } else {
        chosen = figures.cacheDisks.front();
        pt(trace << kEvaluate << "recommending use of soft cache LD " << chosen << " for BFC", figures) << std::endl;
    }
    UINT32 count = 0;
    if (regionsForBFC(chosen, regionsOf(figures, chosen), figures.current, typeEntry, count, trace).ok()) {
        SystemManager::insertBFCAllocation(out, SystemManager::kBFCDataTypeHlbat, chosen, count);
        trace << kEvaluate << "recommending use of " << count << " regions for BFC on LD " << chosen << std::endl;
    }
}

} // namespace

// The count is written even when the result is a failure, so callers must look at the status
// before using it.
StatusCode regionsForBFC(UINT16 ld, const DiskRegionFigures& figures, const BFCAllocationMap& current,
                         BFCAllocationMap::const_iterator typeEntry, UINT32& count, std::ostream& trace)
{
    count = figures.free;
    if (typeEntry != current.end()) {
        auto existing = typeEntry->second.find(ld);
        if (existing != typeEntry->second.end()) {
            trace << kRegionsFor << ": existing BFC on LD " << ld << " has " << existing->second << " regions; ";
            // With an existing cache of 50 regions, 10 free ones give 50, so the cache keeps its
            // size while the free count moves about below the threshold. With 40 free ones the
            // result is 90, as the regions the cache already holds can be used again.
            if (figures.free < kFewFreeRegions) {
                trace << "sticking with that when making BFC allocation recommendation since there are only "
                      << figures.free << " more free ones available" << std::endl;
                count = existing->second;
            } else {
                trace << "adding those to " << figures.free << " free regions when making BFC allocation recommendation"
                      << std::endl;
                count += existing->second;
            }
        }
    }
    // This test comes before the status test, so a failed free count that left zero behind is
    // reported as OutOfSpace unless an existing cache lifts the count. The query's own status is
    // returned just when the count passes.
    if (count < kMinimumCacheRegions) {
        trace << kRegionsFor << ": not enough free regions on intended BFC LD " << ld << std::endl;
        return StatusCode::OutOfSpace;
    }
    if (figures.freeStatus.failed()) {
        trace << kRegionsFor << ": could not get free region count for intended BFC LD " << ld << " (status "
              << figures.freeStatus << ")" << std::endl;
        return figures.freeStatus;
    }
    trace << kRegionsFor << ": recommending use of " << count << " regions for BFC on LD " << ld << std::endl;
    return StatusCode::Success;
}

// An empty map and an absent one mean different things: empty recommends having no cache, absent
// says that nothing could be decided.
Maybe<BFCAllocationMap> recommendBFC(const BFCFigures& figures, std::ostream& trace)
{
    // Decided before the list statuses are looked at, so the "no BFC" policy gives its answer even
    // when the disk lists failed.
    if (figures.policy == SystemManager::SM_BFC_ALLOC_NONE) {
        trace << kEvaluate << "recommending no BFC (policy is 'no BFC')" << std::endl;
        return BFCAllocationMap{};
    }
    if (figures.cacheListStatus.failed() || figures.hardListStatus.failed()) {
        trace << kEvaluate << "unable to get current BFC allocations or disk lists (bfcDefined 1; "
              << "getAvailableCacheDiskList() status=" << figures.cacheListStatus
              << "; getAvailableHardFastCacheDiskList() status=" << figures.hardListStatus << ")" << std::endl;
        return std::nullopt;
    }
    trace << kEvaluate << "found " << figures.bulkDisks << " bulk disks, " << figures.cacheDisks.size()
          << " cache disks (" << figures.hardCacheDisks.size()
          << " hard-cache), and the following current BFC allocations:" << std::endl;
    SystemManager::Dump(trace, figures.current);
    BFCAllocationMap out;
    if (figures.policy == SystemManager::SM_BFC_ALLOC_SINGLE) {
        recommendSingle(figures, out, trace);
    } else if (figures.bulkDisks == 0 && figures.hardCacheDisks.empty()) {
        // Without bulk disks or hard cache disks, the fraction policy leaves the map empty, so the
        // soft cache disks are not used for a cache.
        trace << kEvaluate << "fraction policy recommending no BFC (all disks are soft-cache)" << std::endl;
    } else {
        // Any policy value other than none and single ends up here.
        recommendFraction(figures, out, trace);
    }
    return out;
}

// Works on copies and touches no manager, so the caller has to store the returned state. The
// outcome starts out as the present state, which is why the early return on failed sizes changes
// nothing.
TierOutcome nextTier(const TierState& now, const TierFigures& figures, const TierSettings& settings)
{
    TierOutcome outcome{now, TierNote::None, figures.transZones};
    if (figures.transStatus.failed() || figures.bulkStatus.failed()) {
        outcome.note = TierNote::SizesUnavailable;
        return outcome;
    }
    // Compared before subtracting, since the unsigned difference would wrap: 1 zone gives 0, and
    // 100 zones give 98.
    const UINT32 transZones = figures.transZones < kHeldBackZones ? 0 : figures.transZones - kHeldBackZones;
    outcome.transZones = transZones;
    TierState& next = outcome.state;
    // The setting governs entering physical mode, not staying in it. Once there, the tier remains
    // physical while both pools have zones, even with allowPhysicalTier turned off.
    if (transZones != 0 && figures.bulkZones != 0 && (settings.allowPhysicalTier || now.mode == kPhysicalTier)) {
        if (now.mode != kPhysicalTier || now.size != transZones) {
            outcome.note = TierNote::EnablingPhysical;
        }
        // The metadata share is cut out of the tier, rounding down. With 98 zones and 10 %, 9 go
        // to metadata and 89 remain as the tier's size.
        next.metadataSize = transZones * settings.fastMetadataPercentage / 100;
        // Holds for percentages below 100, which fastMetadataPercentageCommandHandler enforces. At
        // 100 % the size below would be zero, and beyond that the subtraction would wrap.
        IXO_ASSERT_CMP("fastMetadataSize", next.metadataSize, <, "transZones", transZones);
        next.mode = kPhysicalTier;
        next.size = transZones - next.metadataSize;
        return outcome;
    }
    // The size goes back to the default just when one kind of disk is absent. With both kinds
    // present, the previous size and metadata share carry over into logical mode.
    if (now.size != settings.defaultSize && (figures.bulkDisks == 0 || figures.fastDisks == 0)) {
        outcome.note = TierNote::ResetToDefault;
        next.metadataSize = 0;
        next.size = settings.defaultSize;
    }
    next.mode = kLogicalTier;
    return outcome;
}

} // namespace tiering

// Indexed by policy number. The last entry stands for every larger value, because
// bfcAllocPolicyCommandHandler clamps its index to 3.
const char* const SystemManager::bfcAllocPolicyNames[4] = {
    "No BFC", "HLBAT BFC on single whole disk", "HLBAT BFC on all hard cache disks and fractions of soft cache disks",
    "Invalid policy"};

// The first count for a disk wins: emplace leaves an existing entry alone, so a second call for
// the same type and disk changes nothing.
void SystemManager::insertBFCAllocation(BFCAllocationMap& map, UINT32 type, UINT16 ld, UINT32 regions)
{
    map[type].emplace(ld, regions);
}

// Writes one line per type, and nothing at all for an empty map, so a heading traced before it
// then stands alone.
void SystemManager::Dump(std::ostream& out, const BFCAllocationMap& allocations)
{
    for (const auto& [type, disks] : allocations) {
        out << "BFC type " << type << ": ";
        const char* separator = "";
        for (const auto& [ld, regions] : disks) {
            out << separator << regions << " region(s) on LD " << ld;
            separator = ", ";
        }
        out << std::endl;
    }
}

// Copies under the lock, so the caller can read its copy at leisure while evaluateTieringMode
// replaces the original. The copy is absent when the last evaluation could not read the disk
// lists.
void SystemManager::getBFCAllocations(Maybe<BFCAllocationMap>& out)
{
    LockObject::ExclusiveLockInstance hold(&mBfcAllocLock);
    out = bfcAllocations;
}

namespace {

using tiering::TierNote;

constexpr UINT32 kMaxBfcFraction = 89;
constexpr UINT32 kPercentageOutOfRange = 100;

// The figures of the tier and of the recommendation, read without the
// allocation lock.
struct Gathered {
    tiering::TierFigures tier;
    tiering::BFCFigures bfc;
};

// Failures are not handled here: each status travels with its figure, and nextTier and
// recommendBFC decide what it means. The policy and fraction keep their default values until
// evaluateTieringMode fills them in under the lock.
Gathered gatherFigures(const SystemManager& manager)
{
    IOTracker iot(IOTracker::READ);
    Gathered g;
    ZoneManager* zones = ZoneManager::GetInstance();
    g.tier.transStatus = zones->GetPotentialZoneCount(g.tier.transZones, ZoneManager::FastPool, iot, nullptr);
    g.tier.bulkStatus = zones->GetPotentialZoneCount(g.tier.bulkZones, ZoneManager::BulkPool, iot, nullptr);
    DiskPackManager* pack = DiskPackManager::GetInstance();
    g.tier.fastDisks = pack->getNumberOfAvailableFastDisks(iot);
    g.tier.bulkDisks = pack->getNumberOfAvailableBulkDisks(iot);
    tiering::BFCFigures& bfc = g.bfc;
    bfc.fastDisks = g.tier.fastDisks;
    bfc.bulkDisks = g.tier.bulkDisks;
    bfc.allowPhysicalTier = manager.allowPhysicalTier;
    // The same minimum is later compared with bulk disks as well as fast ones in
    // recommendFraction.
    bfc.minFastDisksForPT = zones->GetZoneTable().dualRedundancyAllowed() ? 3 : 2;
    BFCPackProduction::GetInstance()->ReportAllocations(bfc.current);
    bfc.cacheListStatus = pack->getAvailableCacheDiskList(bfc.cacheDisks, iot);
    bfc.hardListStatus = pack->getAvailableHardFastCacheDiskList(bfc.hardCacheDisks, iot);
    RegionManager* regions = RegionManager::GetInstance();
    // The lists may share disks. A shared disk is pushed twice onto hardCacheMembers, which does
    // no harm because that list is just searched, and its region counts are simply read again into
    // the same map entry.
    for (const std::vector<UINT16>* list : {&bfc.cacheDisks, &bfc.hardCacheDisks}) {
        for (UINT16 ld : *list) {
            if (pack->isHardCacheDisk(ld, iot)) {
                bfc.hardCacheMembers.push_back(ld);
            }
            tiering::DiskRegionFigures& counts = bfc.regions[ld];
            counts.freeStatus = regions->GetFreeRegionCount(ld, counts.free, iot);
            counts.availableStatus = regions->GetAvailableRegionCount(ld, counts.available, iot);
        }
    }
    return g;
}

// Events wait in the log's memory until a pack is loaded; before start-up
// made the log there is nowhere to keep them.
void postEvent(const SystemManager& manager, const std::string& text)
{
    if (manager.mEventLog != nullptr) {
        manager.mEventLog->PostEvent(text.c_str());
    }
}

// Starts a trace line with the running thread's name, as the evaluation runs on console threads as
// well as others.
std::ostream& taskLine(std::ostream& trace) { return trace << "[" << selfThreadName() << "] "; }

} // namespace

// With useFreeCount off, this is the plain available count, and the current allocations are
// ignored. With it on, the free count goes through the same rules as the recommendation, including
// the minimum size and the regions of an existing cache.
StatusCode SystemManager::GetRegionsAvailableForBFC(UINT16 ld, bool useFreeCount, const BFCAllocationMap& current,
                                                    BFCAllocationMap::const_iterator typeEntry, UINT32& regions)
{
    IOTracker iot(IOTracker::READ);
    RegionManager* regionManager = RegionManager::GetInstance();
    regions = 0;
    if (!useFreeCount) {
        return regionManager->GetAvailableRegionCount(ld, regions, iot);
    }
    tiering::DiskRegionFigures figures;
    // The available figures stay at their defaults, since regionsForBFC does not read them.
    figures.freeStatus = regionManager->GetFreeRegionCount(ld, figures.free, iot);
    return tiering::regionsForBFC(ld, figures, current, typeEntry, regions, smTraceInfoFlow);
}

// Gathers figures first, then publishes the cache recommendation, then moves the tier to its next
// state and saves it. The gathering stays outside mBfcAllocLock, so the queries to the other
// managers are not made while holding it. Callers must not hold that lock, because it is taken
// here.
void SystemManager::evaluateTieringMode()
{
    Gathered figures = gatherFigures(*this);
    {
        LockObject::ExclusiveLockInstance hold(&mBfcAllocLock);
        // Read in the same hold that publishes the result, so the recommendation matches the
        // policy and fraction in force at that moment, which bfcAllocPolicyCommandHandler changes
        // under this lock.
        figures.bfc.policy = BFCAllocPolicy;
        figures.bfc.fraction = bfcAllocFraction;
        bfcAllocations = tiering::recommendBFC(figures.bfc, smTraceInfoFlow);
    }
    smTraceInfoFlow << "SM::evaluateTieringMode: transZones = " << figures.tier.transZones
                    << ", bulkZones = " << figures.tier.bulkZones << std::endl;
    // Both braced lists follow the declaration order of TierState and TierSettings. Several
    // neighbours are plain UINT32 values, so swapping two would still compile.
    const tiering::TierOutcome outcome =
        tiering::nextTier({transTierMode, transTierSize, fastMetadataSize}, figures.tier,
                          {allowPhysicalTier, fastMetadataPercentage, defaultTransTierSize});
    switch (outcome.note) {
    // Does not end the evaluation: the unchanged state is stored again below, and the saving and
    // trimming still take place.
    case TierNote::SizesUnavailable: {
        std::ostringstream text;
        text << "SM: Unable to get tier sizes, stat1 = " << figures.tier.transStatus
             << ", stat2 = " << figures.tier.bulkStatus;
        postEvent(*this, text.str());
        break;
    }
    case TierNote::EnablingPhysical:
        // This zone count still includes the metadata share, so it can be larger than the tier
        // size traced further down.
        taskLine(smTraceInfoFlow) << "SM: Enabling a physical transactional tier with " << outcome.transZones
                                  << " zones" << std::endl;
        break;
    case TierNote::ResetToDefault:
        postEvent(*this, "SM: Reseting transactional tier size to default since only one type of disk present");
        break;
    case TierNote::None:
        break;
    }
    fastMetadataSize = outcome.state.metadataSize;
    transTierMode = outcome.state.mode;
    transTierSize = outcome.state.size;
    // The saved state is in use once the pack's Zone-0 info table is, and
    // never on a pack loaded only to be looked at.
    if (mZone0Ready && !mReadOnlyPackLoaded) {
        saveState();
    }
    std::ostringstream message;
    message << "SM: there is a transactional tier in "
            << (transTierMode == tiering::kPhysicalTier ? "PHYSICAL" : "LOGICAL") << " mode with " << transTierSize
            << " zones ";
    if (fastMetadataSize != 0) {
        message << "and " << fastMetadataSize << " reserved for metadata";
    }
    taskLine(smTraceInfoFlow) << message.str() << std::endl;
    // Comes last, when the new mode and size are already stored.
    ClusterManager::GetInstance()->GetPool(ClusterManager::CM_TRANS_POOL).TrimClusterPool();
}

namespace {

// The evaluation goes first, so that the repair and the rebuild are requested with the new
// recommendation already published. The handler has released mBfcAllocLock by then, which
// evaluateTieringMode needs for itself.
void evaluateAndRepair(std::ostream& out)
{
    out << "Allocation policy set." << std::endl;
    SystemManager::GetInstance()->evaluateTieringMode();
    LayoutManager::GetInstance()->InitiateBackgroundRepair();
    BFCPackProduction::GetInstance()->ScheduleRebuild();
}

// One word naming a policy (on its first characters), or "percentage" and
// a fraction 1 to 89; false for anything else. Under the allocation lock.
bool setAllocationPolicy(SystemManager& manager, int argc, char** argv)
{
    struct PolicyWord {
        const char* word;
        UINT32 policy;
    };
    constexpr PolicyWord kPolicies[] = {{"none", SystemManager::SM_BFC_ALLOC_NONE},
                                        {"single", SystemManager::SM_BFC_ALLOC_SINGLE},
                                        {"fraction", SystemManager::SM_BFC_ALLOC_FRACTION}};
    if (argc == 2) {
        for (const PolicyWord& p : kPolicies) {
            // Compares just as many characters as the known word has, so "single-disk" is accepted
            // as "single", while the shorter "sing" is not.
            if (strncmp(argv[1], p.word, strlen(p.word)) == 0) {
                manager.BFCAllocPolicy = p.policy;
                return true;
            }
        }
        return false;
    }
    if (argc == 3 && strncmp(argv[1], "percentage", 10) == 0) {
        // Base 0 also takes hexadecimal and octal, so "0x14" means 20 and "010" means 8. Text
        // without a number reads as 0 and fails the range test, and a negative value is refused
        // before the cast could turn it into a large one.
        const long fraction = strtol(argv[2], nullptr, 0);
        if (fraction >= 1 && fraction <= static_cast<long>(kMaxBfcFraction)) {
            // The policy itself is left as it is, so a new fraction has no effect on the
            // allocation until the fraction policy is in force.
            manager.bfcAllocFraction = static_cast<UINT32>(fraction);
            return true;
        }
    }
    return false;
}

const char* enabledText(bool on) { return on ? "enabled" : "disabled"; }

} // namespace

int bfcAllocPolicyCommandHandler(int argc, char** argv, std::ostream& out)
{
    SystemManager& manager = *SystemManager::GetInstance();
    if (argc == 1) {
        out << "Current policy: " << SystemManager::bfcAllocPolicyNames[std::min<UINT32>(manager.BFCAllocPolicy, 3)]
            << std::endl
            << "Current fraction: " << manager.bfcAllocFraction << std::endl;
        return 0;
    }
    // Declared outside the block so that the lock is released before evaluateAndRepair runs.
    // Naming the policy already in force counts as a change too and starts the evaluation and
    // rebuild again.
    bool changed = false;
    {
        LockObject::ExclusiveLockInstance hold(&manager.mBfcAllocLock);
        changed = setAllocationPolicy(manager, argc, argv);
    }
    if (!changed) {
        out << "Unknown allocation policy." << std::endl;
        return -1;
    }
    evaluateAndRepair(out);
    return 0;
}

int allowPhysicalTierCommandHandler(int argc, char** argv, std::ostream& out)
{
    SystemManager& manager = *SystemManager::GetInstance();
    if (argc == 1) {
        out << "physical tiering enable state is " << enabledText(manager.allowPhysicalTier) << std::endl;
        return 0;
    }
    if (argc != 2) {
        out << "Wrong number of args, use 'allowPhysTier [on|off]'" << std::endl;
        return -1;
    }
    if (strcmp(argv[1], "on") != 0 && strcmp(argv[1], "off") != 0) {
        out << "Bad args, use 'allowPhysTier [on|off]'" << std::endl;
        return -1;
    }
    // The check above leaves just "on" and "off", so anything that is not "on" here means off.
    // Turning it off does not by itself end physical mode: nextTier keeps that while both pools
    // have zones.
    manager.allowPhysicalTier = strcmp(argv[1], "on") == 0;
    manager.evaluateTieringMode();
    out << "physical tiering enable state is now " << enabledText(manager.allowPhysicalTier) << std::endl;
    return 0;
}

// A share of 100 % or more would leave the physical tier no zones of its
// own, so it is refused.
int fastMetadataPercentageCommandHandler(int argc, char** argv, std::ostream& out)
{
    SystemManager& manager = *SystemManager::GetInstance();
    if (argc == 1) {
        out << "FastMetadataPercent = " << manager.fastMetadataPercentage << "%" << std::endl;
        return 0;
    }
    if (argc != 2) {
        return -1;
    }
    // Starts at the default, so "reset" needs no assignment and shares the storing and evaluation
    // below.
    UINT32 percentage = tiering::kDefaultFastMetadataPercentage;
    if (strcmp(argv[1], "reset") == 0) {
        out << "Resetting to " << percentage << "%" << std::endl;
    } else {
        percentage = static_cast<UINT32>(strtoul(argv[1], nullptr, 10));
        out << "Setting to " << percentage << "%" << std::endl;
        // Refused before anything is stored, so the old percentage stays in force and no
        // evaluation runs. Zero is accepted and reserves no zones for metadata.
        if (percentage >= kPercentageOutOfRange) {
            out << "Percentage out of range" << std::endl;
            return -1;
        }
    }
    manager.fastMetadataPercentage = percentage;
    // Applies the new share at once: in physical mode the tier is split anew between data and
    // metadata.
    manager.evaluateTieringMode();
    out << "fast metadata percentage is now " << manager.fastMetadataPercentage << std::endl;
    return 0;
}
