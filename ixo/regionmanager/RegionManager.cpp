// The region manager's logical disks: creating a disk's metadata, loading
// the metadata of every present disk of the pack, checking, removing and
// printing it, the pack's recovery generation and the region counts.
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/BaseHooks.h"

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskIdentifier.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/regionmanager/RegionManagerTraces.h"
#include "ixo/regionmanager/StorageSystem.h"

namespace {

using PointText = ErrorInjection::PointText;

// The position of an entry is the number by which the code consults it: the constants at the top
// of RegionIO.cpp count on user data reads being 1 and on the per-disk writes starting at 8 and
// 12. Adding an entry anywhere but at the end means renumbering those constants.
constexpr PointText kApiPoints[] = {
    {"rm.ReadMetaData_1", "RM API Error Injection for MetaData Reads"},
    {"rm.ReadUserData_1", "RM API Error Injection for UserData Reads"},
    {"rm.WriteMetaData_1", "RM API Error Injection for MetaData Writes"},
    {"rm.WriteUserData_1", "RM API Error Injection for UserData Writes"},
    {"rm.AllocateRegions_1", "RM API Error Injection for Allocate Regions"},
    {"rm.FreeRegions_1", "RM API Error Injection for Free Regions"},
    {"rm.ReadRMMetaData_1", "RM API Error Injection when Reading First Metadata"},
    {"rm.ReadRMMetaData_2", "RM API Error Injection when Reading Second Metadata"},
    {"rm.WriteData.LD0", "RM WriteData Error Injection for Logical Disk 0"},
    {"rm.WriteData.LD1", "RM WriteData Error Injection for Logical Disk 1"},
    {"rm.WriteData.LD2", "RM WriteData Error Injection for Logical Disk 2"},
    {"rm.WriteData.LD3", "RM WriteData Error Injection for Logical Disk 3"},
    // Fire only for the region given as the point's extra info.
    {"rm.WriteData.LD0.Reg", "RM WriteData Error Injection for Logical Disk 0, Region x"},
    {"rm.WriteData.LD1.Reg", "RM WriteData Error Injection for Logical Disk 1, Region x"},
    {"rm.WriteData.LD2.Reg", "RM WriteData Error Injection for Logical Disk 2, Region x"},
    {"rm.WriteData.LD3.Reg", "RM WriteData Error Injection for Logical Disk 3, Region x"},
    {"rm.GenNumPrimary", "RM WriteRMMD skips updating generation # on first metadata"},
    {"rm.GenNumSecondary", "RM WriteRMMD skips updating generation # on second metadata"},
    {"rm.GenPrimCRC", "RM WriteRMMD skips generating the Primary Hdr CRC"},
    {"rm.GenSecCRC", "RM WriteRMMD skips generating the Secondary Hdr CRC"},
    {"rm.BitmapCRCPrimFail", "RM WriteRMMD fails to update the Primary HDR CRC"},
    {"rm.BitmapCRCSecFail", "RM WriteRMMD fails to update the Secondary HDR CRC"},
    {"rm.RelocateMDFail", "RM RelocateMetadata fails"},
};

// Numbered on its own from 0, independent of the API points; the user data write must stay at
// position 4 for RegionIO.cpp.
constexpr PointText kIoPoints[] = {
    {"rm.WriteMetaData_PH", "RM IO Error Injection for Primary Header MetaData Writes"},
    {"rm.WriteMetaData_PB", "RM IO Error Injection for Primary Bitmap MetaData Writes"},
    {"rm.WriteMetaData_SH", "RM IO Error Injection for Secondary Header MetaData Writes"},
    {"rm.WriteMetaData_SB", "RM IO Error Injection for Secondary Bitmap MetaData Writes"},
    {"rm.WriteUserData_1", "RM IO Error Injection for User Data Writes"},
    {"rm.ReadUserData_1", "RM IO Error Injection for User Data Reads"},
    {"rm.WriteMetaData_RELOC", "RM IO Error Injection for MetaData Relocation"},
};

// The disk pack manager keeps between 2 and 10 metadata areas on a disk.
constexpr UINT32 kMinDPMAreas = 2;
// MarkDPMAreas refuses a disk whose area count lies outside these two limits.
constexpr UINT32 kMaxDPMAreas = 10;
// A copy moved off a disk pack manager area starts this far past its end.
constexpr UINT32 kCopyClearance = 1024;
// Writes cover whole 4 KiB units of a copy.
constexpr UINT32 kUnitSectors = 8;
// The pack layout whose read-only load takes the zone-table locations from
// the headers.
constexpr unsigned short kOldLayoutMajor = 0;
constexpr unsigned short kOldLayoutMinor = 23;
// DumpRawSlots visits the slots 0 to 5.
constexpr int kDumpedSlots = 6;

constexpr UINT32 kZisCopies = RegionManager::kZisCopies;
// Indexed by the number of the zone table copy, so it needs one text for each of the kZisCopies
// copies.
const char* const kZisMismatch[kZisCopies] = {"RM::LDP: primary ZIS MD mismatch on LD #",
                                              "RM::LDP: secondary ZIS MD mismatch on LD #",
                                              "RM::LDP: tertiary ZIS MD mismatch on LD #"};

// Supplies a suffix for log lines. The padding is compared first, so a disk with the standard
// padding costs no model lookup.
const char* subOptimal(RegionManager& manager, UINT16 ld, UINT32 padding)
{
    return padding != RegionManager::kStandardPadding && manager.isDiskEar(ld) ? " (SUBOPTIMAL)" : "";
}

// Declared ahead because the console command object below needs the name, while the body stands at
// the end of the file.
int dumpldCommand(int argc, char** argv, std::ostream& out);

} // namespace

Trace RMTraceVrbhRecovery("rm", "vrbh", "recovery", false);
Trace RMTraceVrblFlow("rm", "vrbl", "flow", false);
Trace RMTraceVrbmFlow("rm", "vrbm", "flow", false);
Trace RMTraceVrbhFlow("rm", "vrbh", "flow", false);
Trace RMTraceWarnFlow("rm", "warn", "flow", true);
Trace RMTraceErrorFlow("rm", "error", "flow", true);
Trace RMTraceInfoFlow("rm", "info", "flow", true);

namespace {

DiagnosticHandler RegionManagerDiagnosticsHandler(RegionManager::RegionManagerDiags, "RegionManager", 50);
ConsoleCommand dumpldCmd("dumpld", "dump LBAs from specified logical disk", dumpldCommand, "", false);

} // namespace

void rmPostEvent(const std::string& text) { baseHooks().postEvent(text.c_str()); }

// The first call builds the manager; the language lets one thread run that construction while
// other first callers wait for it.
RegionManager* RegionManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static RegionManager* instance = new RegionManager;
    return instance;
}

// Both tables are declared during construction, so the points exist before a caller obtained
// through GetInstance can consult one by number.
RegionManager::RegionManager() : mDiskPackManager(DiskPackManager::GetInstance())
{
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
    mErrorInjection.declareIOInjectionPoints(kIoPoints);
}

RegionManager::~RegionManager() = default;

// Succeeds whatever the flash configuration holds: a missing or odd scale factor is only traced,
// and both paddings receive their built-in values.
StatusCode RegionManager::Initialize()
{
    unsigned long scale = 0;
    if (FlashConfigData::GetInstance()->GetValueUint32(FlashConfigData::RegionScaleFactor, scale).ok()) {
        if (scale % 2 != 0) {
            TRACE(RMTraceWarnFlow) << "RM::Initialize: Invalid regionScaleFactor: " << scale << " Ignored!"
                                   << std::endl;
        }
    } else {
        TRACE(RMTraceVrbmFlow)
            << "RM::initialize: Unable to retrieve RegionScaleFactor from FlashConfigData. Assumed not set."
            << std::endl;
    }
    mStandardPadding = kStandardPadding;
    mSolidStatePadding = kSolidStatePadding;
    return StatusCode::Success;
}

// Lays out and writes the metadata of a new disk. The disk is not entered in ldMap here, so it
// becomes usable only through a later load. The two LBAs are set only on success. fastResync is a
// request on entry and the verdict on return: it is cleared when the old metadata cannot vouch for
// the data already on the disk.
StatusCode RegionManager::CreateDisk(UINT16 ld, UINT32& mdLBA0, UINT32& mdLBA1, UINT32 regionSizeBytes,
                                     bool& fastResync)
{
    if (!J2Manager::GetInstance()->isLoaded()) {
        TRACE(RMTraceErrorFlow) << "RM::CreateDisk: J2 Not Writable!" << std::endl;
        return StatusCode::RM_J2NOtWritable;
    }
    if (mLogicalDiskCount >= kMaxLogicalDisks) {
        TRACE(RMTraceErrorFlow) << "RM::CreateDisk: LD #" << ld
                                << " too many LDs already. mLogicalDiskCount=" << mLogicalDiskCount << std::endl;
        return StatusCode::RM_DiskExists;
    }
    {
        // This hold ends with its block, so it is gone before PaddingForFastResync and the
        // exclusive hold below ask for the same lock.
        ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
        if (FindLogicalDisk(ld) != nullptr) {
            TRACE(RMTraceErrorFlow) << "RM::CreateDisk: LD #" << ld << " already exists!" << std::endl;
            return StatusCode::RM_DiskExists;
        }
    }
    IOTracker lookup(IOTracker::READ);
    UINT64 capacity = 0;
    StatusCode status = mDiskPackManager->getCapacity(ld, &capacity, lookup);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::CreateDisk: LD #" << ld << " failed, can't get cap from DPM" << std::endl;
        return status;
    }
    // Only the default for the kind of drive; a fast resync may replace it with the value already
    // on the disk.
    UINT32 padding = mDiskPackManager->isDiskSSD(ld, lookup) ? mSolidStatePadding : mStandardPadding;
    if (fastResync) {
        padding = PaddingForFastResync(ld, padding, fastResync);
    }
    // Taken after the padding is settled, because CheckRMMetaData takes this lock itself. From
    // here the disk count that decides the region size cannot change.
    ExtendingLockObject::ExclusiveLockInstance hold(&mLdMapLock);
    // The first disk of a pack chooses the region size, with 0 standing for the default. Later
    // disks take the pack's size and the argument is ignored, as LoadDiskInternal would refuse a
    // disk whose size differs.
    const UINT32 bytes = mLogicalDiskCount == 0
                             ? (regionSizeBytes != 0 ? UINT32(regionSizeBytes) : kDefaultRegionSectors * kSectorSize)
                             : SystemDrivePackInfo.mRegionSize;
    LogicalDiskMap map;
    map.logicalDisk = ld;
    status = LayOutDisk(ld, bytes / kSectorSize, padding, capacity, map);
    if (status.failed()) {
        return status;
    }
    IOTracker iot(IOTracker::WRITE);
    status = WriteRMMD(&map, 0, kWholeBitmap, iot);
    const StatusCode committed = iot.commit();
    // Either failure ends the creation, since a write that was accepted can still fail at the
    // commit. The caller sees InternalError, not the original status.
    if (status.failed() || committed.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::CreateDisk: " << ld << " could not write metadata to disk" << std::endl;
        return StatusCode::InternalError;
    }
    mdLBA0 = map.mdLBA0;
    mdLBA1 = map.mdLBA1;
    // Used only to print the two locations as region and sector offset.
    const UINT64 stride = UINT64{bytes / kSectorSize} + padding;
    TRACE(RMTraceInfoFlow) << "RM::CreateDisk: " << ld << " created!" << std::endl;
    std::ostringstream event;
    event << "RM::CreateDisk: LD #" << ld << " created with " << map.header->bitmap->physicalRegions.Get()
          << " regions of " << bytes / kSectorSize << " sectors and " << padding << " padding, MD=" << mdLBA0 / stride
          << ":" << mdLBA0 % stride << "/" << mdLBA1 / stride << ":" << mdLBA1 % stride;
    rmPostEvent(event.str());
    return StatusCode::Success;
}

// Finds the padding for a disk whose data should survive. The padding is part of the stride, so a
// different value would move each region after region 0 away from its data. If the old metadata is
// unreadable, the proposed padding is used and the fast resync is called off. If it was readable
// but had to be corrected, the old padding is kept, yet the resync is still called off.
UINT32 RegionManager::PaddingForFastResync(UINT16 ld, UINT32 padding, bool& fastResync)
{
    // Starts as the proposal; CheckRMMetaData overwrites it only when it succeeds.
    UINT32 found = padding;
    bool allGood = false;
    if (CheckRMMetaData(ld, found, allGood).failed()) {
        rmPostEvent("RM::CreateDisk: Preventing fast resync on LD #" + std::to_string(ld) +
                    " because can't determine existing padding value");
        fastResync = false;
        return padding;
    }
    rmPostEvent("RM::CreateDisk: Preserving padding of " + std::to_string(found) +
                subOptimal(*this, ld, UINT32(found)) + " on LD #" + std::to_string(ld));
    if (!allGood) {
        rmPostEvent("RM::CreateDisk: Preventing fast resync on LD #" + std::to_string(ld) +
                    " because some RM metadata had to be corrected");
        fastResync = false;
    }
    return UINT32(found);
}

// Builds the complete image in memory and writes nothing to the disk. The partial last region is
// marked first, then the disk pack manager's areas, and only then are the counters copied into the
// header, because both markings change them. On a failure the map is half filled and the caller
// drops it.
StatusCode RegionManager::LayOutDisk(UINT16 ld, UINT32 regionSectors, UINT32 padding, UINT64 capacity,
                                     LogicalDiskMap& map)
{
    const UINT64 stride = UINT64{regionSectors} + padding;
    // Rounds up, so a partial region at the end gets a bit too. With a capacity of 10000 sectors
    // and a stride of 2056 the result is 5, although only 4 regions fit whole.
    const UINT32 regions = static_cast<UINT32>((capacity + stride - 1) / stride);
    TRACE(RMTraceInfoFlow) << "---- RM::CreateDisk: Logical disk " << ld << " contains " << regions << " regions with "
                           << regionSectors << " LBAs!" << std::endl;
    const UINT32 bitmapBytes = rABitmap::SizeFor(regions);
    map.header = NewRMMDImage(bitmapBytes);
    if (map.header == nullptr) {
        TRACE(RMTraceErrorFlow) << "RM::CreateDisk: LD #" << ld << " Could not allocate space for bitmap" << std::endl;
        return StatusCode::InternalError;
    }
    rMMDHeader& header = *map.header;
    header.bitmap->signature.Set(rABitmap::kSignature);
    header.bitmap->physicalRegions.Set(regions);
    UINT32 unavailable = 0;
    UINT32 freeRegions = regions;
    // In that example 5 * 2056 = 10280 lies past the capacity, so region 4 is marked allocated and
    // 4 regions remain free. Left clear, its bit would let the allocator hand out sectors beyond
    // the end of the disk.
    if (UINT64{regions} * stride > capacity) {
        header.bitmap->Set(regions - 1);
        coutTrace << "Setting last partial region to allocated for LD#" << ld << std::endl;
        unavailable = 1;
        freeRegions = regions - 1;
    }
    DPMArea areas[2];
    StatusCode status = MarkDPMAreas(ld, stride, capacity, header, areas, unavailable, freeRegions);
    if (status.failed()) {
        return status;
    }
    // The copies get addresses but no bits of their own here; the regions in which non-empty areas
    // begin were marked by the call above.
    status = PlaceCopies(ld, stride, bitmapBytes, areas, map);
    if (status.failed()) {
        return status;
    }
    header.signature.Set(rMMDHeader::kSignature);
    header.version.Set(rMMDHeader::kCurrentVersion);
    header.headerSize.Set(rMMDHeader::kHeaderSize);
    header.regionSize.Set(regionSectors);
    header.bitmapSize.Set(bitmapBytes);
    // Stored in one byte, so a padding has to stay below 256 sectors.
    header.regionPadding = static_cast<UINT8>(padding);
    header.capacity = capacity;
    header.freeRegions = freeRegions;
    header.unavailRegions.Set(unavailable);
    // A region in the middle third of the free ones; with fewer than three
    // free regions there is no middle third to pick from.
    const UINT32 third = freeRegions / 3;
    std::minstd_rand random(static_cast<unsigned>(getTimebase()));
    // With 3000 free regions third is 1000 and the base falls between 1000 and 1999; with 2 it is
    // 0, and the test keeps the remainder from dividing by zero.
    const UINT32 base = third == 0 ? third : third + static_cast<UINT32>(random() % third);
    header.metadataAllocBase.Set(base);
    coutTrace << "RM::CreateDisk: Metadata Region allocation base = " << base << std::endl;
    return StatusCode::Success;
}

// Marks each region that a disk pack manager area touches as allocated and moves it from the free
// to the unavailable count. The first two areas are handed back because PlaceCopies puts the two
// metadata copies next to them. The counters must already reflect the partial last region.
StatusCode RegionManager::MarkDPMAreas(UINT16 ld, UINT64 stride, UINT64 capacity, rMMDHeader& header,
                                       DPMArea (&firstAreas)[2], UINT32& unavailable, UINT32& freeRegions)
{
    IOTracker lookup(IOTracker::READ);
    const UINT32 count = mDiskPackManager->getDPMMetaDataCount(ld);
    // The lower limit of two also guarantees that both elements of firstAreas get filled.
    if (count == 0 || count < kMinDPMAreas || count > kMaxDPMAreas) {
        TRACE(RMTraceErrorFlow) << "RM::CreateDisk: LD #" << ld
                                << (count == 0 ? " DPM seems to have no metadata for it!"
                                               : " DPM seems to have wrong metadata count!")
                                << std::endl;
        return StatusCode::InternalError;
    }
    for (UINT32 i = 0; i < count; ++i) {
        UINT32 first = 0;
        UINT32 sectors = 0;
        const StatusCode status = mDiskPackManager->getDPMMetaDataLBA(ld, i, first, sectors, lookup);
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << "RM::CreateDisk: LD #" << ld
                                    << " DPM returned error code while getting location of metadata #" << i << " "
                                    << status << std::endl;
            return StatusCode::RM_NoDPMMetaData;
        }
        if (i < 2) {
            firstAreas[i] = {first, sectors};
        }
        // An empty area touches no region, and with a start of 0 the computation of its last
        // sector would wrap.
        if (sectors == 0) {
            continue;
        }
        const UINT64 last = UINT64{first} + sectors - 1;
        // A region index taken from beyond the capacity could lie past the end of the bitmap, so
        // this test has to come before the marking.
        if (last >= capacity) {
            TRACE(RMTraceErrorFlow) << "---- RM::CreateDisk: " << ld
                                    << ". Incorrect LBA given for MD ... possibly larger than disk capacity " << last
                                    << std::endl;
            return StatusCode::RM_BadOffset;
        }
        // Both ends are included: with a stride of 2056, an area of 100 sectors from LBA 2000 ends
        // at 2099 and takes regions 0 and 1.
        for (UINT64 region = first / stride; region <= last / stride; ++region) {
            // Two areas may share a region, and one may reach into the partial last region that is
            // already marked; testing the bit counts such a region once.
            if (!header.bitmap->IsSet(UINT32(region))) {
                header.bitmap->Set(UINT32(region));
                --freeRegions;
                ++unavailable;
                TRACE(RMTraceVrbmFlow) << "---- RM::CreateDisk: " << ld << " Marked region " << region
                                       << " as allocated." << std::endl;
            }
        }
    }
    return StatusCode::Success;
}

// Puts each copy at the start of the region in which its area begins, or behind the area when the
// two would collide. The map receives the addresses only after both have passed the check.
StatusCode RegionManager::PlaceCopies(UINT16 ld, UINT64 stride, UINT32 bitmapBytes, const DPMArea (&areas)[2],
                                      LogicalDiskMap& map)
{
    // A write covers whole 4 KiB units, so the copy's whole rounded extent
    // must stay clear of the area beside it.
    const UINT32 copySectors = 1 + bitmapBytes / kSectorSize;
    // A bitmap of 512 bytes makes a copy of 2 sectors and an extent of 8; one of 4096 bytes makes
    // 9 sectors and an extent of 16.
    const UINT32 extent = (copySectors + kUnitSectors - 1) / kUnitSectors * kUnitSectors;
    UINT64 lbas[2] = {};
    UINT64 offsets[2] = {};
    for (int k = 0; k < 2; ++k) {
        const UINT64 region = areas[k].first / stride;
        const UINT64 within = areas[k].first % stride;
        // Two collisions count: a non-empty area right at the region start, and an area starting
        // less than one extent behind it. With an extent of 8, an area at sector 16 leaves the
        // copy at offset 0, while an area of 64 sectors at sector 0 moves it to 0 + 64 + 1024 =
        // 1088.
        const bool overlaps = (within == 0 && areas[k].sectors > 0) || (within > 0 && within < extent);
        offsets[k] = overlaps ? within + areas[k].sectors + kCopyClearance : 0;
        lbas[k] = region * stride + offsets[k];
        // The map keeps these addresses in 32 bits, so a larger one is refused here instead of
        // being cut off below.
        if (lbas[k] > 0xFFFFFFFFull) {
            TRACE(RMTraceErrorFlow) << "---- RM::CreateDisk: " << ld
                                    << ". Incorrect LBA given for MD: " << areas[k].first << std::endl;
            return StatusCode::InternalError;
        }
    }
    map.mdLBA0 = UINT32(lbas[0]);
    map.mdLBA1 = UINT32(lbas[1]);
    coutTrace << "RM::CreateDisk: RM Metadata locations: RN:Off = " << lbas[0] / stride << ":" << offsets[0] << ", "
              << lbas[1] / stride << ":" << offsets[1] << std::endl;
    coutTrace << "RM::CreateDisk: DPM Metadata locations: RN:Off = " << areas[0].first / stride << ":"
              << areas[0].first % stride << ", " << areas[1].first / stride << ":" << areas[1].first % stride
              << std::endl;
    return StatusCode::Success;
}

// Loads all present disks or none: the first failure unloads those already entered. In read-write
// mode an old header is upgraded on the spot; otherwise nothing may be rewritten, and the zone
// table locations kept in old headers are gathered and passed to the disk pack manager. The
// exclusive hold covers the whole load, so no one sees half a pack.
StatusCode RegionManager::LoadDiskPack()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mLdMapLock);
    IOTracker lookup(IOTracker::READ);
    std::vector<UINT16> disks;
    if (mDiskPackManager->getPresentDiskList(disks, lookup).failed() || disks.empty()) {
        TRACE(RMTraceErrorFlow) << "RM::LoadDiskPack failed, zero disks available to load " << std::endl;
        return StatusCode::RM_NoDisks;
    }
    UINT16 major = 0;
    UINT16 minor = 0;
    // If the layout version cannot be read, the pack is treated as not being of the old layout.
    const bool oldLayout = mDiskPackManager->getPackLayoutVersion(lookup, major, minor).ok() &&
                           major == kOldLayoutMajor && minor == kOldLayoutMinor;
    // The largest value the one-byte padding field can hold, so the first disk can only keep or
    // lower it.
    UINT32 smallestPadding = 0xFF;
    ZisLocations locations;
    bool oldHeaders = false;
    for (UINT16 ld : disks) {
        StatusCode status = LoadDiskInternal(ld);
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << "RM::LoadDiskPack failed for logical disk: " << ld << std::endl;
            TRACE(RMTraceErrorFlow) << "RM::LoadDiskPack disks in set are: ";
            for (UINT16 listed : disks) {
                TRACE(RMTraceErrorFlow) << " " << listed;
            }
            TRACE(RMTraceErrorFlow) << std::endl;
            UnloadAll();
            return status;
        }
        // LoadDiskInternal succeeded, which means the number is in range and the entry has a
        // header.
        LogicalDiskMap& entry = ldMap[ld];
        smallestPadding = std::min<UINT32>(smallestPadding, entry.header->regionPadding);
        const bool old = entry.header->version.Get() <= rMMDHeader::kLastLocationVersion;
        // Only the version of the first listed disk counts for the pack; old headers on other
        // disks still have their locations collected.
        oldHeaders = oldHeaders || (ld == disks.front() && old);
        if (mReadWriteMode) {
            if (old) {
                UpgradeHeader(entry);
            }
        } else if (old || oldLayout) {
            status = CollectZisLocations(entry, locations);
            if (status.failed()) {
                UnloadAll();
                return status;
            }
        }
    }
    // Any disk would serve, because LoadDiskInternal has refused those with another region size.
    SystemDrivePackInfo.SetRegionSize(ldMap[disks.front()].header->regionSize.Get() * kSectorSize);
    if (!mReadWriteMode) {
        // A single disk without padding brings the minimum to 0, and the standard padding then
        // becomes 0 as well.
        mStandardPadding = smallestPadding != 0 ? kStandardPadding : 0;
        if (oldHeaders || oldLayout) {
            HandZisLocations(locations);
        }
    }
    FinishPackLoad(smallestPadding);
    return StatusCode::Success;
}

// The call does not change mReadWriteMode, and that flag, not the choice of this entry, decides
// whether LoadDiskPack upgrades headers or collects locations.
StatusCode RegionManager::LoadDiskPackReadOnly() { return LoadDiskPack(); }

// Rewrites the metadata of a loaded disk in its own transaction, which is committed even when the
// write reported an error. LoadDiskPack calls it under its exclusive hold and gets no result, so a
// failed upgrade does not stop the load.
void RegionManager::UpgradeHeader(LogicalDiskMap& entry)
{
    IOTracker iot(IOTracker::WRITE);
    StatusCode status = WriteRMMD(&entry, 0, 0, iot);
    const StatusCode committed = iot.commit();
    // The commit's status counts only if the write succeeded, so the earlier error is the one
    // kept.
    if (status.ok()) {
        status = committed;
    }
    // The disk stays loaded either way; its next change writes version 8.
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::LDP: error upgrading MD on LD #" << entry.logicalDisk << std::endl;
        return;
    }
    rmPostEvent("RM::LDP: LD #" + std::to_string(entry.logicalDisk) + " upgraded to MD version " +
                std::to_string(rMMDHeader::kCurrentVersion));
}

// Merges the zone table locations of one disk into those gathered so far. The first disk that
// names a copy sets it and later disks must agree: if one puts copy 1 at disk 2, region 57 and the
// next at region 58, the result is RM_MetaDataBad and the pack is not loaded.
StatusCode RegionManager::CollectZisLocations(const LogicalDiskMap& entry, ZisLocations& locations)
{
    for (UINT32 i = 0; i < kZisCopies; ++i) {
        const rMMDLocation& record = entry.header->locations[i];
        const UINT16 ld = record.logicalDisk.Get();
        const UINT32 region = record.region.Get();
        // An empty record is no contradiction; the disk simply does not know this copy.
        if (region == 0) {
            continue;
        }
        // Region 0 here means that no disk has named this copy yet.
        if (locations.region[i] == 0) {
            locations.ld[i] = ld;
            locations.region[i] = region;
            continue;
        }
        if (locations.ld[i] != ld || locations.region[i] != region) {
            TRACE(RMTraceErrorFlow) << kZisMismatch[i] << entry.logicalDisk << " this LD/RN=" << ld << "/" << region
                                    << ", previous = " << locations.ld[i] << "/" << locations.region[i] << std::endl;
            return StatusCode::RM_MetaDataBad;
        }
    }
    return StatusCode::Success;
}

// Passes on each copy, including one that no disk named. A failure is traced and the next copy
// still gets its turn, so the pack load does not fail on it.
void RegionManager::HandZisLocations(const ZisLocations& locations)
{
    IOTracker iot(IOTracker::WRITE);
    for (UINT32 i = 0; i < kZisCopies; ++i) {
        const StatusCode status = mDiskPackManager->setZMInfo(i, locations.ld[i], locations.region[i], iot);
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << "RM::LoadDiskPack: could not hand ZIS location " << i
                                    << " to the DPM: " << status << std::endl;
        }
    }
}

// Derives the state that belongs to the pack as a whole. Recovery blocks live in the padding, so a
// single disk without any turns the recovery space off for the pack.
void RegionManager::FinishPackLoad(UINT32 smallestPadding)
{
    mRecoveryRegions = smallestPadding != 0;
    // Cleared first, or the maximum below could keep the number of a pack loaded earlier.
    mRecoveryGeneration = 0;
    for (LogicalDiskMap& entry : ldMap) {
        if (!entry.valid) {
            continue;
        }
        const rMMDHeader& header = *entry.header;
        // A disk that missed an update carries an older number, so the highest one wins: 41, 42
        // and 41 give 42.
        mRecoveryGeneration = std::max(mRecoveryGeneration, header.recoveryGeneration.Get());
        TRACE(RMTraceInfoFlow) << "RM::LoadDiskPack: Logical Disk: " << entry.logicalDisk
                               << " Total Regions: " << header.bitmap->physicalRegions.Get()
                               << " Free Regions: " << header.freeRegions
                               << " Padding: " << unsigned(header.regionPadding)
                               << subOptimal(*this, entry.logicalDisk, header.regionPadding)
                               << " Version: " << header.version.Get() << std::endl;
    }
    coutTrace << "RM::LoadDiskPack: DiskPack has inter-Region recovery space ";
    if (mRecoveryRegions) {
        coutTrace << "ENABLED; generation number: " << mRecoveryGeneration << std::endl;
    } else {
        coutTrace << "DISABLED" << std::endl;
    }
}

// Adds the lock to LoadDiskInternal; LoadDiskPack calls the inner function directly because it
// already holds that lock exclusively.
StatusCode RegionManager::LoadDisk(UINT16 ld)
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mLdMapLock);
    return LoadDiskInternal(ld);
}

// Reads the metadata into a local map and enters it in ldMap only after the checks, so a refused
// disk leaves the loaded ones as they were. The caller holds the map lock exclusively.
StatusCode RegionManager::LoadDiskInternal(UINT16 ld)
{
    LogicalDiskMap map;
    bool allGood = false;
    StatusCode status = ReadRMMD(ld, map, allGood);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::LoadDiskInternal: ReadRMMD failed for logical disk: " << ld
                                << ". Status: " << status << std::endl;
        return status;
    }
    // The first disk loaded has nothing to be compared with and thereby sets the region size for
    // the others.
    if (mLogicalDiskCount != 0) {
        const LogicalDiskMap* first = FindFirstLogicalDisk();
        // Reached only if the count and the valid flags disagree; the load then stops, for lack of
        // a region size to compare with.
        if (first == nullptr) {
            TRACE(RMTraceErrorFlow)
                << "RM::LoadDiskInternal: Could not find first logical disk to compare with logical disk: " << ld
                << ". Aborting!" << std::endl;
            return StatusCode::RM_MetaDataBad;
        }
        const UINT32 systemBytes = first->header->regionSize.Get() * kSectorSize;
        const UINT32 ownBytes = map.header->regionSize.Get() * kSectorSize;
        if (ownBytes != systemBytes) {
            TRACE(RMTraceErrorFlow) << "RM::LoadDiskInternal: " << ld
                                    << " Incompatible region size! System Region Size: " << systemBytes
                                    << " New logical disk's region size: " << ownBytes << std::endl;
            return StatusCode::RM_IncompatibleRegionSize;
        }
    }
    status = InsertLogicalDisk(ld, map);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "Failed to insert logical disk " << ld << "into our data structures: " << status
                                << std::endl;
    }
    return status;
}

// Takes the header image over from the caller's map, which is left without it on success. On a
// refusal the map still owns its image and the existing entry is unchanged. The count and the
// valid flag change together here, and both must change together again on removal.
StatusCode RegionManager::InsertLogicalDisk(UINT16 ld, LogicalDiskMap& map)
{
    if (ld >= kMaxLogicalDisks) {
        return StatusCode::DiskNotPresent;
    }
    LogicalDiskMap& entry = ldMap[ld];
    if (entry.valid) {
        TRACE(RMTraceVrbmFlow) << "<<<< RM::InsertLogicalDisk: " << ld << " already exists" << std::endl;
        return StatusCode::RM_DiskExists;
    }
    entry.logicalDisk = map.logicalDisk;
    entry.header = std::move(map.header);
    entry.mdLBA0 = map.mdLBA0;
    entry.mdLBA1 = map.mdLBA1;
    entry.valid = true;
    ++mLogicalDiskCount;
    TRACE(RMTraceVrbmFlow) << "<<<< RM::InsertLogicalDisk: " << ld << " inserted" << std::endl;
    return StatusCode::Success;
}

// The pointer leads into ldMap itself, so it is good only while the caller keeps the map lock;
// RemoveDisk empties the entry under an exclusive hold. A miss is a normal answer, which
// CreateDisk even hopes for, and is therefore traced at a low level only.
LogicalDiskMap* RegionManager::FindLogicalDisk(UINT16 ld)
{
    // The range test has to stand before the array access, since callers pass disk numbers
    // unchecked.
    if (mLogicalDiskCount != 0 && ld < kMaxLogicalDisks && ldMap[ld].valid) {
        return &ldMap[ld];
    }
    TRACE(RMTraceVrbmFlow) << "RM::FindLogicalDisk: " << ld << " not found!" << std::endl;
    return nullptr;
}

// Returns the loaded disk with the lowest number, which serves as the reference for comparing
// region size and padding. The caller holds the map lock.
LogicalDiskMap* RegionManager::FindFirstLogicalDisk()
{
    if (mLogicalDiskCount == 0) {
        return nullptr;
    }
    for (LogicalDiskMap& entry : ldMap) {
        if (entry.valid) {
            return &entry;
        }
    }
    return nullptr;
}

// Reads a disk's metadata into a temporary map, so it also works for a disk that is not loaded and
// leaves ldMap alone. padding is written only on success. It takes the map lock itself and must be
// called without an exclusive hold.
StatusCode RegionManager::CheckRMMetaData(UINT16 ld, UINT32& padding, bool& allGood)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
    LogicalDiskMap map;
    const StatusCode status = ReadRMMD(ld, map, allGood);
    if (status.ok()) {
        padding = map.header->regionPadding;
    }
    return status;
}

// Forgets the disk in memory; the metadata on the disk itself is not touched here. The exclusive
// hold waits until the transactions that hold the map shared are finished.
StatusCode RegionManager::RemoveDisk(UINT16 ld)
{
    if (ld >= kMaxLogicalDisks) {
        TRACE(RMTraceErrorFlow) << "RM::RemoveDisk: " << ld << " does not exist" << std::endl;
        return StatusCode::DiskNotPresent;
    }
    ExtendingLockObject::ExclusiveLockInstance hold(&mLdMapLock);
    if (FindLogicalDisk(ld) == nullptr) {
        TRACE(RMTraceErrorFlow) << "RM::RemoveDisk: " << ld << " does not exist!" << std::endl;
        return StatusCode::DiskNotPresent;
    }
    // Assigning an empty entry releases the header image and clears the valid flag in one step;
    // the count has to follow.
    ldMap[ld] = LogicalDiskMap{};
    --mLogicalDiskCount;
    TRACE(RMTraceInfoFlow) << "RM::RemoveDisk: " << ld << " succeeded" << std::endl;
    return StatusCode::Success;
}

// Empties all entries, loaded or not, so a partly loaded pack can be cleaned up the same way. The
// caller holds the map lock exclusively.
void RegionManager::UnloadAll()
{
    for (LogicalDiskMap& entry : ldMap) {
        entry = LogicalDiskMap{};
    }
    mLogicalDiskCount = 0;
}

// Clears the pack's region size as well, so that the next pack sets its own.
StatusCode RegionManager::UnloadDiskPack()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mLdMapLock);
    UnloadAll();
    SystemDrivePackInfo.ClearRegionSize();
    return StatusCode::Success;
}

// Raises the pack's generation and stores it on each loaded disk. The exclusive hold lasts for the
// caller's transaction, so no transfer or allocation runs between the change and its commit. A
// disk whose write fails is traced and skipped: FinishPackLoad takes the highest number found, so
// one disk that has the new value is enough to carry it over a reload.
void RegionManager::IncrementRecoveryGeneration(IOTracker& iot)
{
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mLdMapLock, iot);
    ++mRecoveryGeneration;
    for (LogicalDiskMap& entry : ldMap) {
        if (!entry.valid) {
            continue;
        }
        entry.header->recoveryGeneration.Set(mRecoveryGeneration);
        if (WriteRMMD(&entry, 0, 0, iot).failed()) {
            TRACE(RMTraceErrorFlow) << "<<<< RM::IncrementRecoveryGeneration: " << entry.logicalDisk
                                    << " - error setting RecoveryGeneration number" << std::endl;
        }
    }
}

// Unlike the counts below, this one leaves count untouched when the disk is not loaded.
StatusCode RegionManager::GetUnavailRegionCount(UINT16 ld, UINT32& count, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    const LogicalDiskMap* entry = FindLogicalDisk(ld);
    if (entry == nullptr) {
        TRACE(RMTraceErrorFlow) << "RM::GetUnavailRegionCount: LD=" << ld << " is not present" << std::endl;
        return StatusCode::DiskNotPresent;
    }
    count = entry->header->unavailRegions.Get();
    return StatusCode::Success;
}

// The counts below share one shape: a shared hold for the transaction and
// 0 for a disk that is not loaded.
StatusCode RegionManager::CountOf(UINT16 ld, UINT32& count, IOTracker& iot, UINT32 (*counted)(const LogicalDiskMap&))
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    count = 0;
    const LogicalDiskMap* entry = FindLogicalDisk(ld);
    if (entry == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    // A plain function pointer, so the callers can pass only lambdas that capture nothing.
    count = counted(*entry);
    return StatusCode::Success;
}

StatusCode RegionManager::GetFreeRegionCount(UINT16 ld, UINT32& count, IOTracker& iot)
{
    return CountOf(ld, count, iot, [](const LogicalDiskMap& entry) { return entry.header->freeRegions; });
}

// Counts each region the bitmap describes, including a partial last one and those taken by
// metadata areas.
StatusCode RegionManager::GetRegionCount(UINT16 ld, UINT32& count, IOTracker& iot)
{
    return CountOf(ld, count, iot,
                   [](const LogicalDiskMap& entry) { return entry.header->bitmap->physicalRegions.Get(); });
}

// What could at most hold data, whether in use or not: 5 regions with 2 unavailable and one zone
// table copy on this disk give 2.
StatusCode RegionManager::GetAvailableRegionCount(UINT16 ld, UINT32& count, IOTracker& iot)
{
    StatusCode status = CountOf(ld, count, iot, [](const LogicalDiskMap& entry) {
        return entry.header->bitmap->physicalRegions.Get() - entry.header->unavailRegions.Get();
    });
    if (status.failed()) {
        return status;
    }
    // The zone table's copies on this disk are not available either.
    for (UINT32 location = 0; location < kZisCopies; ++location) {
        UINT16 disk = 0;
        UINT32 region = 0;
        // A location that cannot be read, is empty or lies on another disk costs nothing. The test
        // of count keeps the unsigned value from wrapping below 0.
        if (mDiskPackManager->getZMInfo(location, disk, region, iot).ok() && region != 0 && disk == ld && count > 0) {
            --count;
        }
    }
    return StatusCode::Success;
}

// Goes from the logical disk to its slot, then to the drive's model string, and looks for the
// letters anywhere in it, in upper case only. Any step that yields nothing answers false, so an
// unknown drive is treated as an ordinary one.
bool RegionManager::isDiskEar(UINT16 ld)
{
    IOTracker lookup(IOTracker::READ);
    UINT16 slot = 0;
    if (mDiskPackManager->getSlotNum(ld, slot, lookup, false).failed()) {
        return false;
    }
    const DiskIdentifier* identity = DiskManager::GetInstance()->GetDiskWWN(slot);
    const char* model = identity != nullptr ? identity->GetModelString() : nullptr;
    return model != nullptr && std::string(model).find("EAR") != std::string::npos;
}

// Needs nothing from the region map, so no map lock is taken.
StatusCode RegionManager::Flush(UINT16 ld, IOTracker& iot) { return mDiskPackManager->flush(ld, iot); }

StatusCode RegionManager::internalConsistencyCheck(std::ostream&)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
    return StatusCode::Success;
}

// Reads both copies from the disk afresh and compares them with each other; the loaded entry only
// supplies their addresses. Each copy must first be good by itself. takeLock is false when the
// caller already holds the map lock, as externalConsistencyCheck does.
StatusCode RegionManager::externalConsistencyCheckOne(UINT16 ld, std::ostream& os, bool takeLock)
{
    // Held through a pointer so that the lock, if taken, lasts to the end of the function and not
    // just of the branch.
    std::unique_ptr<ExtendingLockObject::SharedLockInstance> hold;
    if (takeLock) {
        hold = std::make_unique<ExtendingLockObject::SharedLockInstance>(&mLdMapLock);
    }
    const LogicalDiskMap* entry = FindLogicalDisk(ld);
    if (entry == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    LogicalDiskMap copies[2];
    const UINT32 lbas[2] = {entry->mdLBA0, entry->mdLBA1};
    const char* failures[2] = {">>>> RM::externalConsistencyCheck for logical disk: ",
                               ">>>> RM::externalConsistency for logical disk: "};
    const char* which[2] = {". Primary metadata bad! Status: ", ". Secondary metadata bad! Status: "};
    for (int k = 0; k < 2; ++k) {
        const StatusCode status = ReadRMMDn(ld, lbas[k], copies[k]);
        // A disk that vanished between the lookup and the read says nothing about its metadata, so
        // it is traced but not reported as an inconsistency.
        if (status.value == StatusCode::DiskNotPresent) {
            TRACE(RMTraceErrorFlow) << ">>>> RM::externalConsistencyCheck for logical disk: " << ld
                                    << ". DiskNotPresent." << std::endl;
            return StatusCode::Success;
        }
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << failures[k] << ld << which[k] << status << std::endl;
            return status;
        }
    }
    const StatusCode result = ConsistencyCheckMD(ld, copies[0], copies[1]);
    if (result.failed()) {
        os << std::endl << "First RM Metadata block" << std::endl << "=======================" << std::endl;
        (void)DumpRMMetaData(&copies[0], true, os); // a printer of a map it was handed
        os << std::endl << "Second RM Metadata block" << std::endl << "========================" << std::endl;
        (void)DumpRMMetaData(&copies[1], true, os);
    }
    return result;
}

// Checks each loaded disk under one shared hold and goes on after a failure, so that all problems
// get printed. The result is the last failure found; a padding mismatch found afterwards replaces
// it.
StatusCode RegionManager::externalConsistencyCheck(std::ostream& os)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
    StatusCode result = StatusCode::Success;
    for (UINT16 ld = 0; ld < kMaxLogicalDisks; ++ld) {
        if (ldMap[ld].valid) {
            const StatusCode status = externalConsistencyCheckOne(ld, os, false);
            if (status.failed()) {
                result = status;
            }
        }
    }
    const LogicalDiskMap* first = FindFirstLogicalDisk();
    // A pack without a loaded disk is reported as bad metadata, not as a success.
    if (first == nullptr) {
        TRACE(RMTraceErrorFlow) << "RM::externalConsistency Check: Could not find first logical disk!" << std::endl;
        return StatusCode::RM_MetaDataBad;
    }
    // Only padded against unpadded is compared: paddings of 8 and 16 agree, 8 and 0 do not. The
    // recovery space is switched for the whole pack, so the disks must not be mixed in this
    // respect.
    const bool firstPadded = first->header->regionPadding != 0;
    for (const LogicalDiskMap& entry : ldMap) {
        if (entry.valid && (entry.header->regionPadding != 0) != firstPadded) {
            TRACE(RMTraceErrorFlow) << "RM::externalConsistency Check: region padding"
                                    << " on first logical disk: " << first->logicalDisk
                                    << " does not agree with padding (" << unsigned(entry.header->regionPadding)
                                    << ") on logical disk: " << entry.logicalDisk << "!" << std::endl;
            result = StatusCode::RM_MetaDataBad;
        }
    }
    return result;
}

// Prints the loaded disks if there are any. Without them it reads the metadata straight from the
// drives, except while diagnostics are running, when it prints a note and does no disk reads.
void RegionManager::Dump(std::ostream& os, bool verbose)
{
    os << std::endl << "RegionManager : " << std::endl << "=============" << std::endl << std::endl;
    os << "RegionAllocates       : " << mRegionAllocates << std::endl;
    os << "    RegionFrees       : " << mRegionFrees << std::endl;
    os << "Recovery Regions      : " << (mRecoveryRegions ? "ENABLED" : "DISABLED") << std::endl;
    if (mLogicalDiskCount != 0) {
        ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
        os << "Logical disks present : " << mLogicalDiskCount << std::endl << std::endl;
        for (UINT32 i = 0; i < kMaxLogicalDisks; ++i) {
            if (ldMap[i].valid) {
                os << "logicalDiskMap[" << i << "] is VALID" << std::endl << "-----------------" << std::endl;
                (void)DumpRMMetaData(&ldMap[i], verbose, os); // a loaded entry always prints
            }
        }
    } else if (DiagnosticsManager::GetInstance()->DiagsInProgress()) {
        os << "No LD's loaded, but can't read raw RM data from disk in diag handler" << std::endl;
    } else {
        DumpRawSlots(os);
    }
    os << std::endl;
}

// Goes by physical slot, because no logical disk is loaded to go by. An empty slot is skipped, but
// any other failure ends the dump, leaving later slots unprinted.
void RegionManager::DumpRawSlots(std::ostream& os)
{
    for (int slot = 0; slot < kDumpedSlots; ++slot) {
        UINT32 lbas[2] = {};
        IXODiskPackInfoStruct info;
        const StatusCode status = mDiskPackManager->getRawDisInfo(UINT16(slot), info, lbas[0], lbas[1], false);
        if (status.value == StatusCode::DiskNotPresent) {
            continue;
        }
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << "Error getting DiskPackInfo for slot " << slot << ": " << status << std::endl;
            return;
        }
        os << "Region Manager MetaData for disk in slot: " << slot << std::endl;
        os << "  RM MD 0 LBA: " << lbas[0] << std::endl << "  RM MD 1 LBA: " << lbas[1] << std::endl;
        // Both copies are read before either is printed, so if one read fails only the two
        // addresses appear for that slot.
        LogicalDiskMap copies[2];
        for (int k = 0; k < 2; ++k) {
            const StatusCode read = ReadRMMDnPhys(lbas[k], UINT16(slot), copies[k]);
            if (read.failed()) {
                TRACE(RMTraceErrorFlow) << "Error reading " << (k == 0 ? "first" : "second")
                                        << " RM metadata copy of disk in slot " << slot << ": " << read << std::endl;
                return;
            }
            // Filled in by hand so that the printer shows both addresses with each copy; the read
            // was given only the address of its own.
            copies[k].mdLBA0 = lbas[0];
            copies[k].mdLBA1 = lbas[1];
        }
        for (LogicalDiskMap& copy : copies) {
            (void)DumpRMMetaData(&copy, true, os); // the map was just read
        }
    }
}

// Prints a map handed to it, whether from ldMap or just read from a disk, and takes no lock, so
// for a loaded entry the caller must hold it. Without a header it prints nothing and returns
// DiskNotPresent.
StatusCode RegionManager::DumpRMMetaData(LogicalDiskMap* map, bool verbose, std::ostream& os)
{
    if (map == nullptr || map->header == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    const rMMDHeader& header = *map->header;
    const std::ios_base::fmtflags flags = os.flags();
    os << "    Logical Disk #: " << map->logicalDisk << std::endl << header;
    os << "    Logical Disk #: " << map->logicalDisk << std::endl;
    // The switch to hex stays in force for the second address and is undone at the end of that
    // line.
    os << "       RM MD 0 LBA: 0x" << std::hex << map->mdLBA0 << std::endl;
    os << "       RM MD 1 LBA: 0x" << map->mdLBA1 << std::dec << std::endl;
    // Headers up to version 6 list the zone table locations themselves; for later ones the disk
    // pack manager keeps them. Empty records are left out.
    if (header.version.Get() <= rMMDHeader::kLastLocationVersion) {
        for (UINT32 i = 0; i < rMMDHeader::kLocationRecords; ++i) {
            const rMMDLocation& record = header.locations[i];
            if (record.region.Get() != 0) {
                os << "ZIS " << i << " Logical Disk: " << record.logicalDisk.Get() << std::endl;
                os << "    ZIS " << i << " Region #: " << record.region.Get() << std::endl;
            }
        }
    } else {
        os << "     ZIS locations: managed by DPM" << std::endl;
    }
    if (verbose && header.bitmap != nullptr) {
        TRACE(RMTraceVrbmFlow) << "RM::ReadRMMDn: RABIT from mem addr = 0x" << std::hex
                               << reinterpret_cast<uintptr_t>(header.bitmap) << std::dec
                               << ", regionCount = " << header.bitmap->physicalRegions.Get()
                               << ", CRC = " << header.bitmap->crc.Get() << std::endl;
        // Dumps the stored size, so the 12-byte head and the unused bits at the end appear too.
        hexDump(header.bitmap, header.bitmapSize.Get(), os);
    }
    os << std::endl;
    os.flags(flags);
    return StatusCode::Success;
}

// A static function, as the handler registered above takes no object; it reaches the manager
// through GetInstance. The bitmaps are left out of this output.
void RegionManager::RegionManagerDiags(std::ostream& os)
{
    os << "These are the diags for the RegionManager" << std::endl << std::endl;
    GetInstance()->Dump(os, false);
    os << std::endl;
}

// Prints the verbose form, in which the bitmaps of loaded disks are dumped as well.
std::ostream& operator<<(std::ostream& os, RegionManager& manager)
{
    manager.Dump(os, true);
    return os;
}

namespace {

// Base 0 lets the prefix choose the notation: 0x10 is 16, 010 is 8 and 10 is ten. The whole text
// must be a number, so 12k and an empty argument are both refused.
bool parseNumber(const char* text, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text, &end, 0);
    return end != text && *end == '\0';
}

// Reads sectors of one allocated region and dumps them. Offset and count are given in sectors from
// the start of the region, not of the disk. Returns -1 if no pack is loaded or the arguments are
// wrong, 1 if the request cannot be served, and 0 on success.
int dumpldCommand(int argc, char** argv, std::ostream& out)
{
    if (!systemDiskPackLoaded()) {
        out << "No disk pack loaded." << std::endl;
        return -1;
    }
    // The last number is the sector count, which stays 1 when the argument is left out.
    unsigned long numbers[4] = {0, 0, 0, 1};
    // argc includes the command's own name, so 4 means three numbers and 5 adds the count.
    bool parsed = argc >= 4 && argc <= 5;
    for (int i = 1; parsed && i < argc; ++i) {
        parsed = parseNumber(argv[i], numbers[i - 1]);
    }
    if (!parsed) {
        out << "You must specify the LogicalDisk, the RegionNumber, the start LBA & number of LBAs. " << std::endl;
        out << "dumpld <LogicalDisk> <regionNumber> <LBA> [<numLBAs>=1]" << std::endl;
        return -1;
    }
    const UINT16 ld = UINT16(numbers[0]);
    const UINT32 region = UINT32(numbers[1]);
    const UINT32 offset = UINT32(numbers[2]);
    const UINT32 count = UINT32(numbers[3]);
    RegionManager* manager = RegionManager::GetInstance();
    IOTracker iot(IOTracker::READ);
    bool allocated = false;
    // Asked beforehand to give a clear message; ReadData would refuse a free region too, but only
    // with a general status.
    StatusCode status = manager->IsAllocated(ld, region, allocated, iot);
    if (status.failed()) {
        out << "Unable to get allocation status of region " << region << " on ld " << ld << ": " << status << std::endl;
        return 1;
    }
    if (!allocated) {
        out << "Region " << region << " on logical disk " << ld << " not allocated!" << std::endl;
        return 1;
    }
    // One region's data area at most.
    const UINT64 bytes = UINT64{count} * kSectorSize;
    // With regions of 2048 sectors, LBA 2040 with a count of 8 passes and with 9 is refused. The
    // sum is formed in 64 bits so that huge arguments cannot wrap. The limit also bounds the
    // buffer allocated below and keeps the byte offset passed to ReadData within 32 bits.
    if (count == 0 || UINT64{offset} + count > SystemDrivePackInfo.mRegionSize / kSectorSize) {
        out << "Error reading from logical disk " << ld << " at region " << region << " LBA " << offset << ": "
            << StatusCode(StatusCode::RM_BadOffset) << std::endl;
        return 1;
    }
    std::vector<UINT8> buffer(bytes);
    DataWindow window(bytes, 0, bytes);
    // ReadData expects a byte offset, so the sector number is converted here.
    status = manager->ReadData(ld, region, offset * kSectorSize, window, iot);
    if (status.failed()) {
        out << "Error reading from logical disk " << ld << " at region " << region << " LBA " << offset << ": "
            << status << std::endl;
        return 1;
    }
    DataBuffer target{static_cast<UINT32>(bytes), buffer.data()};
    (void)window.Read(target); // the window is the read's own
    // The bytes go to the error trace stream, while messages about failures go to out.
    hexDump(buffer.data(), buffer.size(), RMTraceErrorFlow);
    return 0;
}

} // namespace

namespace {

// The console's error injection and consistency battery reach the manager as "rm".
ErrorInjectionModule errorInjectionModule("rm", apiInterpreter<RegionManager::GetInstance>,
                                          ioInterpreter<RegionManager::GetInstance>);
ConsistencyCheck consistencyCheck("rm", managerCheck<RegionManager::GetInstance>);

} // namespace
