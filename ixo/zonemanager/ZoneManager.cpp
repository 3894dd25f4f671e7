/*
 * Brings the zone layer up and down with the pack, checks and repairs the three zone-table copies,
 * answers small queries and links the manager to diagnostics, error injection and the zone table
 * below it. Initialize sets up the zero window and the counters; LoadDiskPack then loads the
 * table, creates the first zones of a new pack, tidies and trims a writable table, and takes the
 * cached counts. The read-only flag, kept in the zone table, decides whether a load may write.
 * Global objects register the diagnostic handler, the injection modules, the consistency check and
 * the ZoneData answers as the process image loads, and reach the manager through GetInstance.
 */
#include "ixo/zonemanager/ZoneManager.h"

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registration.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/ZoneData.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

// LoadDiskPack asks for the injected error by the same number under which the constructor declares
// the point, so the two uses must stay together.
constexpr UINT32 kLoadBadMetadataPoint = 0;
// The stripe blocks every region must hold whole numbers of.
constexpr UINT32 kStripeBlockSize16K = 16 * 1024;
// Of the three sizes this is the one with a factor of 3. Together they demand a region size that
// is a multiple of 96 KiB: 1 MiB divides by 16 KiB and 32 KiB but leaves 4096 bytes over 12 KiB,
// so it is refused.
constexpr UINT32 STRIPE_BLOCK_SIZE_DR5_DR6 = 12 * 1024;
constexpr UINT32 STRIPE_BLOCK_SIZE_PQ = 32 * 1024;
constexpr unsigned int kCopies = 3;

// Every stripe type's block fits a whole number of times into the region.
bool RegionSizeFitsStripes(UINT32 regionSize, const char*& failed)
{
    // Null doubles as the success mark, and the first check that fails supplies the text for the
    // caller's trace. Whatever 32 KiB divides, 16 KiB divides too, so the first test only changes
    // which text is reported.
    failed = nullptr;
    if (regionSize % kStripeBlockSize16K != 0) {
        failed = "(SystemDrivePackInfo.mRegionSize) % (16 * 1024)";
    } else if (regionSize % STRIPE_BLOCK_SIZE_DR5_DR6 != 0) {
        failed = "(SystemDrivePackInfo.mRegionSize) % STRIPE_BLOCK_SIZE_DR5_DR6";
    } else if (regionSize % STRIPE_BLOCK_SIZE_PQ != 0) {
        failed = "(SystemDrivePackInfo.mRegionSize) % STRIPE_BLOCK_SIZE_PQ";
    }
    return failed == nullptr;
}

unsigned long long MinuteOfTimebase()
{
    (void)getTimebase(); // learns the time base's frequency
    return 60 * kMicrosecondsPerSecond * timebase_us();
}

} // namespace

// Indexed by the Timing enum, so labels and enumerators must keep the same order. A label too many
// does not compile, but a missing one leaves a null pointer at the end, and two swapped ones go
// unnoticed.
const char* const ZoneManager::kTimingLabels[kTimingCount] = {
    "Zone allocation timings:",
    "Zone deallocation timings:",
    "Zone ReadData (userdata) timings:",
    "Zone WriteData (userdata) timings:",
    "Zone ReadData (metadata) timings:",
    "Zone WriteData (metadata) timings:",
    "Zone core WriteRegionData OnProc timings:",
    "Zone AreDisksCritical timings:",
    "Zone AreDisksCritical OnProc timings:",
    "GetPhysicalFreeZoneCount() timings:",
    "GetPotentialZoneCount() onproc timings:",
    "GetPotentialSelfMirroredZoneCount() onproc timings:",
    "GetPotentialZoneCount() inner zone loop timings:",
    "GetPotentialZoneCount() inner region loop timings:",
    "GetMetadataZoneCount() timings:",
};

ZoneManager::ZoneTableBinaryDiags::ZoneTableBinaryDiags() : BinaryDiagFile("ZoneTable.bin", kZoneTable, kDataVersion, 0)
{
}

// The function-local static is built by the first caller, once even with several threads, so
// global objects of other source files can use the manager whatever their initialisation order.
// The constructor must not come back here, because the static is still being initialised then.
ZoneManager* ZoneManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static ZoneManager* instance = new ZoneManager;
    return instance;
}

// Builds only what needs no pack. Until Initialize runs, the zero window is null, the stripe
// threshold is 0 and parallel I/Os are off.
ZoneManager::ZoneManager()
    : mReadStats("ZMread", "ZoneManager read I/Os", false, *PerfLog::GetInstance()),
      mWriteStats("ZMwrite", "ZoneManager write I/Os", false, *PerfLog::GetInstance()), mWarnLimiter(MinuteOfTimebase())
{
    mErrorInjection.declareAPIInjectionPoint("LoadDiskPack.BadMetadata", kLoadBadMetadataPoint,
                                             "LDP fails with BadMetadata");
}

ZoneManager::~ZoneManager() = default;

// Can run more than once: the window and the diagnostics file are made the first time only, while
// the settings and counts below are reset on each call.
StatusCode ZoneManager::Initialize()
{
    if (m_zeroed_window == nullptr) {
        m_zeroed_window = std::make_unique<DataWindow>(kZeroedWindowSize, 0, kZeroedWindowSize);
        m_zeroed_window->ZeroInit();
    }
    mStripeThreshold = 50;
    mParallelIOsAllowed.store(true);
    // For the potential counts 0 means "not counted yet".
    mCachedPotentialZoneCount.store(0);
    mCachedPotentialBulkZoneCount.store(0);
    mCachedPotentialFastZoneCount.store(0);
    // Zero is a real answer here, that of a full pack, so all ones marks the count as not taken.
    mCachedPhysicalFreeZoneCount.store(0xFFFFFFFF);
    SaveSimpleCachedZoneCounts(0, 0, 0, 0, 0, 0, 0);
    mStripeWriteCount.store(0);
    mReadModifyWriteCount.store(0);
    if (mZoneTableBinaryDiags == nullptr) {
        mZoneTableBinaryDiags = std::make_unique<ZoneTableBinaryDiags>();
        // The upload list gets a raw pointer and the manager keeps ownership. That holds because
        // the manager is never destroyed, and the null test above keeps a second Initialize from
        // listing the file twice.
        DiagnosticsUploadManager::GetInstance()->files.push_back(mZoneTableBinaryDiags.get());
    }
    return StatusCode::Success;
}

// The order matters: whatever can refuse the pack without touching it comes first, then the table
// is loaded, and only then may anything be written. Every failure returns before mPackLoaded is
// set.
StatusCode ZoneManager::LoadDiskPack()
{
    mStripeLockTracker = storageSystem().RegionMetaDataCache();
    IXO_ASSERT("(uint32)pRegionMetaDataTracker", mStripeLockTracker != nullptr);
    if (mStripeLockTracker == nullptr) {
        return StatusCode::InternalError;
    }
    bool injected = false;
    const StatusCode injection =
        mErrorInjection.apiErrorInject(kLoadBadMetadataPoint, StatusCode::BadMetadata, injected);
    // The flag decides, not the status, so an ordinary load goes on whatever the injection call
    // returned.
    if (injected) {
        mErrorInjection.traceAPIInjection(ErrorInjection::kApiErrorPrefix, kLoadBadMetadataPoint, injection);
        return injection;
    }
    // A region size that some stripe block does not divide is refused
    // before anything is read or written.
    const char* failed = nullptr;
    if (!RegionSizeFitsStripes(SystemDrivePackInfo.mRegionSize, failed)) {
        tracef(zoneTraceErrorFlow, "%s:%u LoadDiskPack: region size %u refused: %s\n", __FILE__, __LINE__,
               SystemDrivePackInfo.mRegionSize, failed);
        return StatusCode::BadMetadata;
    }
    // Declared outside the block because the verdict on zone 0 is needed after the lock and the
    // tracker are gone; zone creation and the tidying of zone one run in transactions of their
    // own.
    StatusCode zoneZero = StatusCode::Success;
    {
        IOTracker iot(IOTracker::iotType(0));
        ExtendingLockObject::ExclusiveLockInstance hold(&m_zone_table_lock);
        const StatusCode loaded = m_zone_table.LoadZoneTable(iot);
        if (loaded.failed()) {
            return loaded;
        }
        // A failure here does not end the load. A table that loads without a valid zone 0 is taken
        // for a new pack, and its first zones are created below unless the table is read-only.
        zoneZero = m_zone_table.CheckZoneValid(0);
    }
    if (zoneZero.failed() && m_zone_table.IsReadOnly()) {
        tracef(zoneTraceErrorFlow, "%s:%u Unable to load disk pack and read-only mode enabled\n", __FILE__, __LINE__);
        return zoneZero;
    }
    if (zoneZero.failed()) {
        const StatusCode created = CreateNewPackZones();
        if (created.failed()) {
            return created;
        }
    }
    // A read-only load skips the tidying and the trim, since both write, and goes straight to the
    // counting.
    if (!m_zone_table.IsReadOnly()) {
        // A relayout that the last run left unfinished: zone one is emptied.
        const StatusCode tidied = FreeZoneOneUniqueRegionsAndWipe();
        if (tidied.failed()) {
            return tidied;
        }
        IOTracker iot(IOTracker::iotType(1));
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
        const StatusCode trimmed = m_zone_table.TrimZoneTable(iot);
        if (trimmed.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneTable trim failed - %s\n", __FILE__, __LINE__,
                   trimmed.Dump().c_str());
            (void)iot.commit(); // the trim's failure is the answer
            return trimmed;
        }
        // The trim counts only once it is committed; a failed commit fails the load.
        const StatusCode committed = iot.commit();
        if (committed.failed()) {
            return committed;
        }
        mPackLoaded = true;
        Dump(coutTrace, false);
    }
    CountZoneTable();
    mPackLoaded = true;
    return StatusCode::Success;
}

void ZoneManager::CountZoneTable()
{
    // The simple cached counts hold the table's from the start: lowering
    // one must never meet a count that was never taken.
    constexpr UINT32 kAllDisks = (1u << ZoneTable::kMaxLogicalDisks) - 1;
    // The first false lets the walk run to its end instead of stopping at the first critical disk,
    // and the true asks it to save the counts. Both are needed, as only a complete walk saves
    // them.
    IOTracker iot(IOTracker::iotType(0));
    (void)AreDisksCritical(kAllDisks, false, false, true, iot, nullptr); // the counts are what is wanted here
}

StatusCode ZoneManager::LoadDiskPackReadOnly()
{
    // Must come before the load, which tests the flag to decide whether it may create zones, tidy
    // and trim.
    m_zone_table.SetReadOnly(true);
    return LoadDiskPack();
}

StatusCode ZoneManager::UnloadDiskPack()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&m_zone_table_lock);
    m_zone_table.UnloadZoneTable();
    mPackLoaded = false;
    // Undoes LoadDiskPackReadOnly, so that the next plain LoadDiskPack can write again.
    m_zone_table.SetReadOnly(false);
    SystemDrivePackInfo.ClearZoneSize();
    return StatusCode::Success;
}

// Checks the copies one after another and rebuilds the bad ones from those still good. The caller
// gets the check's result, not the repair's: if only copy 1 is bad, RepairZoneTable receives true,
// false, true and copy 1's status is returned even when the repair worked. A later check shows
// whether it did.
StatusCode ZoneManager::CheckAndRepairCopies(std::ostream& os, bool last)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock);
    StatusCode results[kCopies] = {StatusCode::Success, StatusCode::Success, StatusCode::Success};
    bool good[kCopies] = {true, true, true};
    bool allGood = true;
    for (unsigned int copy = 0; copy < kCopies; ++copy) {
        results[copy] = m_zone_table.ConsistencyCheck(copy, os, last);
        // A copy on an absent disk is not a bad copy: it is passed as good, so it neither fails
        // the check nor starts a repair.
        if (results[copy].value == StatusCode::DiskNotPresent) {
            results[copy] = StatusCode::Success;
        }
        good[copy] = results[copy].ok();
        allGood = allGood && good[copy];
    }
    if (allGood) {
        return StatusCode::Success;
    }
    tracef(zoneTraceErrorFlow, "%s:%u One or more copies of the ZIS are bad, repairing\n", __FILE__, __LINE__);
    IOTracker iot(IOTracker::iotType(1));
    (void)m_zone_table.RepairZoneTable(good[0], good[1], good[2], true, iot); // the check's status is the answer
    (void)iot.commit();
    // With several bad copies, the lowest-numbered one supplies the status.
    for (const StatusCode& result : results) {
        if (result.failed()) {
            return result;
        }
    }
    return StatusCode::Success;
}

StatusCode ZoneManager::externalConsistencyCheck(std::ostream& os) { return CheckAndRepairCopies(os, true); }

// `last` is the opposite of `verbose`, so a check that is not verbose does the same as
// externalConsistencyCheck.
StatusCode ZoneManager::internalConsistencyCheck(std::ostream& os, bool verbose)
{
    return CheckAndRepairCopies(os, !verbose);
}

StatusCode ZoneManager::CanUseStripedZones(bool& allowed, IOTracker&)
{
    allowed = true;
    return StatusCode::Success;
}

bool ZoneManager::DualRedundancyEnabled(IOTracker& iot)
{
    // Three available disks are the minimum, and the disks are not counted at all when the table
    // disallows dual redundancy.
    return m_zone_table.dualRedundancyAllowed() && DiskPackManager::GetInstance()->getNumberOfAvailableDisks(iot) > 2;
}

// Takes the table lock itself. LoadDiskPack, which already holds it exclusively, asks the table
// directly instead.
StatusCode ZoneManager::CheckZoneValid(const unsigned long& zone, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    return m_zone_table.CheckZoneValid(zone);
}

// Each count is stored atomically but the seven are not stored as a group, so a concurrent reader
// can see old and new values side by side. All parameters have the same type, so a swapped pair
// compiles silently.
void ZoneManager::SaveSimpleCachedZoneCounts(UINT32 transactional, UINT32 metadata, UINT32 fastMetadata,
                                             UINT32 degraded, UINT32 doubleDegraded, UINT32 selfMirrored,
                                             UINT32 mirrorOnly)
{
    mCachedTransactionalZoneCount.store(transactional);
    mCachedMetaDataZoneCount.store(metadata);
    mCachedFastMetaDataZoneCount.store(fastMetadata);
    mCachedDegradedZoneCount.store(degraded);
    mCachedDoubleDegradedZoneCount.store(doubleDegraded);
    mCachedSelfMirroredZoneCount.store(selfMirrored);
    mCachedMirrorOnlyZoneCount.store(mirrorOnly);
}

// Initialised zones are in use in the table but not allocated, so they are subtracted. Only
// BulkPool has counters of its own; the other pools get the whole table's.
StatusCode ZoneManager::GetAllocatedZoneCount(UINT32& count, DiskPool pool) const
{
    if (pool == BulkPool) {
        count = m_zone_table.GetBulkZonesInUse() - m_zone_table.GetBulkInitializedZonesInUse();
    } else {
        count = m_zone_table.GetZonesInUse() - m_zone_table.GetInitializedZonesInUse();
    }
    // Zone one without regions takes no space and is left out: 10 in use with 2 initialised gives
    // 8, then 7. The test for 0 keeps the unsigned count from wrapping.
    if (!m_zone_table.ZoneOneHasRegions() && count > 0) {
        --count;
    }
    return StatusCode::Success;
}

void ZoneManager::UpdateMissingDiskList(bool fromPack)
{
    // Built up locally and stored once, so readers never see a half-filled set. Disks 1 and 3 give
    // 0b1010. If the list cannot be had, the set becomes empty, as with `fromPack` false.
    UINT32 missing = 0;
    if (fromPack) {
        IOTracker iot(IOTracker::iotType(0));
        std::vector<UINT16> disks;
        if (DiskPackManager::GetInstance()->getMissingDiskList(disks, iot).ok()) {
            for (const UINT16 ld : disks) {
                // Shifting a 32-bit value by 32 or more is undefined; IsDiskExpectedMissing
                // answers false for such disks.
                if (ld < 32) {
                    missing |= 1u << ld;
                }
            }
        }
    }
    mMissingDisks.store(missing);
}

void ZoneManager::Dump(std::ostream& os, bool)
{
    os << "Parallel IOs are currently " << (mParallelIOsAllowed.load() ? "allowed" : "disallowed") << std::endl;
    // Each counter is read once, so the counts printed and the percentage agree while writes go
    // on. 50 read-modify-writes in 200 stripe writes print 25%, rounded down, and no writes print
    // 0%.
    const UINT64 writes = mStripeWriteCount.load();
    const UINT64 rmw = mReadModifyWriteCount.load();
    os << "Stripe write count = " << writes << " (total lines = " << mStripeLinesWritten.load()
       << "), Read-Modify-Write count = " << rmw << " (" << (writes == 0 ? 0 : rmw * 100 / writes) << "%)" << std::endl;
}

StatusCode ZoneManager::enableZoneTableAPIInjectionPoint(const char* module, int argc, char** argv, std::ostream& os)
{
    return m_zone_table.GetErrorInjection().enableAPIInjectionPoint(module, argc, argv, os);
}

namespace {

constexpr unsigned kZoneManagerDiagnosticSafety = 55;

void ZoneManagerDiags(std::ostream& os)
{
    os << "These are the diags for the ZoneManager" << std::endl;
    ZoneManager::GetInstance()->Dump(os, false);
}

} // namespace

DiagnosticHandler ZoneManagerDiagnosticsHandler(ZoneManagerDiags, "ZoneManager", kZoneManagerDiagnosticSafety);

namespace {

// The zone manager's answers to the zone table below it, registered when
// the process image loads; each makes the zone manager on first use.
class ZoneManagerData : public Registration<ZoneData> {
public:
    StatusCode ReadMetadata(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) override
    {
        // The I/O type is checked against the zone's Metadata flag, so the table's own metadata
        // cannot be read from a user-data zone by mistake.
        return ZoneManager::GetInstance()->ReadData(zone, offset, window, iot, ZoneManager::ZMIOMetadata);
    }
    StatusCode WriteMetadata(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) override
    {
        return ZoneManager::GetInstance()->WriteData(zone, offset, window, iot, ZoneManager::ZMIOMetadata);
    }
    bool DualRedundancyEnabled(IOTracker& iot) override
    {
        return ZoneManager::GetInstance()->DualRedundancyEnabled(iot);
    }

    // ---- for the zone metadata cache's ClearZoneSection
    StatusCode CheckZoneValid(unsigned long zone, IOTracker& iot) override
    {
        return ZoneManager::GetInstance()->CheckZoneValid(zone, iot);
    }
    StatusCode FlushZone(unsigned long zone, IOTracker& iot) override
    {
        return ZoneManager::GetInstance()->FlushZone(zone, iot);
    }
    // Null until Initialize has run; the manager keeps ownership of the window.
    DataWindow* ZeroedWindow() override { return ZoneManager::GetInstance()->GetZeroedWindow(); }
};

// Never destroyed: the layers below may still ask while the process exits.
ZoneManagerData* const zoneManagerData = new ZoneManagerData;

} // namespace

void ZMDataContext::DisplayContext(std::ostream& os)
{
    os << mTitle << std::endl
       << "ZoneNumber = " << mZone << ", ZoneOffset = " << mOffset << ", Length = " << mLength << std::endl;
    // A local copy of the entry. As it is looked up without the lock, it may show a change in
    // progress.
    ZoneTable::ZoneTableEntry entry;
    // Without the lock: the operation may hold it while diagnostics run.
    const StatusCode found = ZoneManager::GetInstance()->GetZoneTable().RawLookupZone(mZone, entry);
    if (found.ok()) {
        os << entry;
    } else {
        os << "ZoneLookup Failed: " << found << std::endl;
    }
}

ZMAllocateContext::ZMAllocateContext() { ZoneManagerDiagnosticsHandler.RegisterContext(this); }

void ZMAllocateContext::DisplayContext(std::ostream& os) { os << "ZoneManager::AllocateZone() context" << std::endl; }

ZMDeallocateContext::ZMDeallocateContext(UINT32 zone) : mZone(zone)
{
    // Registration comes after the zone number is set, because the handler may display the context
    // from then on.
    ZoneManagerDiagnosticsHandler.RegisterContext(this);
}

void ZMDeallocateContext::DisplayContext(std::ostream& os)
{
    os << "ZoneManager::DeallocateZone() context" << std::endl << "ZoneNumber = " << mZone << std::endl;
}

// The title is kept as a pointer, so it must outlive the context; the read and write contexts pass
// string literals. Neither of them overrides DisplayContext, so the context displays correctly as
// soon as this constructor registers it.
ZMDataContext::ZMDataContext(const char* title, unsigned long zone, unsigned long offset, unsigned long length)
    : mTitle(title), mZone(zone), mOffset(offset), mLength(length)
{
    ZoneManagerDiagnosticsHandler.RegisterContext(this);
}

namespace {

// A plain function, since the module takes a function pointer and the table's injection points are
// reached through the manager instance.
StatusCode zoneTableAPI(const char* module, int argc, char** argv, std::ostream& os)
{
    return ZoneManager::GetInstance()->enableZoneTableAPIInjectionPoint(module, argc, argv, os);
}

// The console's error injection and consistency battery reach the manager
// as "zm", and its zone table's API points as "zt".
ErrorInjectionModule errorInjectionModule("zm", apiInterpreter<ZoneManager::GetInstance>,
                                          ioInterpreter<ZoneManager::GetInstance>);
// The null stands where "zm" passes its I/O interpreter: this module offers API points only.
ErrorInjectionModule zoneTableInjectionModule("zt", zoneTableAPI, nullptr);
// The battery's entry runs the zone manager's own check, verbose or not;
// without a loaded pack there are no copies to check or repair.
StatusCode zoneManagerCheck(std::ostream& os, bool verbose)
{
    ZoneManager* zm = ZoneManager::GetInstance();
    return zm->IsPackLoaded() ? zm->internalConsistencyCheck(os, verbose) : StatusCode::Success;
}
ConsistencyCheck consistencyCheck("zm", zoneManagerCheck);

} // namespace
