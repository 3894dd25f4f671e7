/*
 * Turns a zone entry (redundancy type, block size, and parallel arrays of disk and region numbers)
 * into answers about where data lies and how much redundancy is left. A type number selects a row
 * of one constant table. Placement combines that row with the entry's block size and the global
 * region and zone sizes to turn a zone offset into a data slot and redundancy slots. The disk
 * usage checks step through the zone with that placement, while the degraded, critical, freeing
 * and printing code mostly scans the used slots directly and compares them with the current list
 * of missing disks. Region number 0 marks an unusable slot throughout.
 */
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registration.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/ZoneRecordText.h"
#include "ixo/zonetable/ZoneData.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTraces.h"

using Entry = ZoneTable::ZoneTableEntry;

// Maps a type number to its rank, so it is indexed exactly like kTypes and the two must stay in
// step. Ranks do not follow type numbers: type 12 (Mirrored3) has rank 7, while type 7 (HStripe3)
// has rank 15.
const UINT8 ZoneTable::RedundancyOrder[kNumRedundancyTypes] = {
    0, 1, 2, 11, 12, 13, 14, 15, 16, 17, 18, 19, 7, 25, 26, 27, 28, 29, 3, 4, 5, 6, 8, 9, 10, 20, 21, 22, 23, 24};

namespace {

using Family = Entry::Family;

// One row of layout facts per type. For the striped families, width counts all members of a stripe
// and dataWidth only those holding data, so HStripe5 has 5 and 4.
struct TypeInfo {
    const char* name;
    Family family;
    UINT32 width;
    UINT32 dataWidth;
    UINT32 blockSize;
    // Stripe rows in one super stripe line (DRStripe only).
    UINT32 lineRows;
};

constexpr UINT32 k12K = 12 * 1024;
constexpr UINT32 k16K = 16 * 1024;
constexpr UINT32 k32K = 32 * 1024;

// The position in this table is the redundancy type number, so rows may not be moved or dropped.
// Numbers 3 to 6 keep unsupported rows for that reason; their null name makes DecodeRedundancyType
// print an error text.
constexpr TypeInfo kTypes[ZoneTable::kNumRedundancyTypes] = {
    {"None", Family::None, 0, 1, k16K, 0},
    {"SelfMirrored", Family::SelfMirrored, 1, 1, k16K, 0},
    {"Mirrored", Family::Mirrored, 2, 1, k16K, 0},
    {nullptr, Family::Unsupported, 0, 0, k16K, 0},
    {nullptr, Family::Unsupported, 0, 0, k16K, 0},
    {nullptr, Family::Unsupported, 0, 0, k16K, 0},
    {nullptr, Family::Unsupported, 0, 0, k16K, 0},
    {"HStripe3", Family::HStripe, 3, 2, k16K, 0},
    {"HStripe4", Family::HStripe, 4, 3, k16K, 0},
    {"HStripe5", Family::HStripe, 5, 4, k16K, 0},
    {"HStripe7", Family::HStripe, 7, 6, k16K, 0},
    {"HStripe9", Family::HStripe, 9, 8, k16K, 0},
    {"Mirrored3", Family::Mirrored3, 3, 1, k16K, 0},
    {"DRStripe4", Family::DRStripe, 4, 2, k16K, 2},
    {"DRStripe5", Family::DRStripe, 5, 3, k12K, 4},
    {"DRStripe6", Family::DRStripe, 6, 4, k12K, 4},
    {"DRStripe8", Family::DRStripe, 8, 6, k16K, 6},
    {"DRStripe10", Family::DRStripe, 10, 8, k16K, 10},
    {"MStripe4", Family::MStripe, 4, 2, k16K, 0},
    {"MStripe6", Family::MStripe, 6, 3, k16K, 0},
    {"MStripe8", Family::MStripe, 8, 4, k16K, 0},
    {"MStripe12", Family::MStripe, 12, 6, k16K, 0},
    {"M3Stripe6", Family::M3Stripe, 6, 2, k16K, 0},
    {"M3Stripe9", Family::M3Stripe, 9, 3, k16K, 0},
    {"M3Stripe12", Family::M3Stripe, 12, 4, k16K, 0},
    {"PQStripe4", Family::PQStripe, 4, 2, k32K, 0},
    {"PQStripe5", Family::PQStripe, 5, 3, k32K, 0},
    {"PQStripe6", Family::PQStripe, 6, 4, k32K, 0},
    {"PQStripe8", Family::PQStripe, 8, 6, k32K, 0},
    {"PQStripe10", Family::PQStripe, 10, 8, k32K, 0},
};

constexpr TypeInfo kUnsupported = {nullptr, Family::Unsupported, 0, 0, k16K, 0};

// Out-of-range numbers get the unsupported row, so callers never index past the table. That row
// has dataWidth 0, so code that divides by dataWidth has to turn away Family::Unsupported first.
const TypeInfo& Info(UINT32 type) { return type < ZoneTable::kNumRedundancyTypes ? kTypes[type] : kUnsupported; }

UINT32 RegionSize() { return SystemDrivePackInfo.mRegionSize; }
UINT32 ZoneSize() { return SystemDrivePackInfo.mZoneSize; }

// Regions' worth of data in one zone.
UINT32 RegionsPerZone()
{
    // A region size of 0 yields 0 instead of a division by zero, and callers that divide by a
    // result derived from this have to allow for it.
    const UINT32 r = RegionSize();
    return r == 0 ? 0 : ZoneSize() / r;
}

void TraceUnsupported(const char* text) { tracef(zoneTraceErrorFlow, "%s:%u %s\n", __FILE__, __LINE__, text); }

} // namespace

Entry::ZoneTableEntry()
    : mZoneNumber(0), mRedundancyType(NotSet), mLogicalDisk{}, mRegionNumber{}, mFlags(0), LastWrittenTimestamp(0),
      mSmallIOCount(0), mStripeBlockSize(0)
{
}

// Every copy goes through the assignment operator, so a new field has to be added there or copies
// will not carry it.
Entry::ZoneTableEntry(const ZoneTableEntry& other) { *this = other; }

// Only the small I/O counter is read and stored atomically. The other fields are copied plainly
// one after another, so a writer running at the same time as a copy has to be kept out by the
// caller.
Entry& Entry::operator=(const ZoneTableEntry& other)
{
    if (this == &other) {
        return *this;
    }
    mZoneNumber = other.mZoneNumber;
    mRedundancyType = other.mRedundancyType;
    std::memcpy(mLogicalDisk, other.mLogicalDisk, sizeof(mLogicalDisk));
    std::memcpy(mRegionNumber, other.mRegionNumber, sizeof(mRegionNumber));
    mFlags = other.mFlags;
    LastWrittenTimestamp = other.LastWrittenTimestamp;
    SetSmallIOCount(other.GetSmallIOCount());
    mStripeBlockSize = other.mStripeBlockSize;
    return *this;
}

// The cast only removes const so that a const entry can pass its counter to the atomic read.
UINT32 Entry::GetSmallIOCount() const { return qvAtomicGet32(const_cast<QV_ATOMIC32*>(&mSmallIOCount)); }

void Entry::SetSmallIOCount(UINT32 count) { qvAtomicSet32(&mSmallIOCount, count); }

// Gives the table's default for a type. Placement and stepping use the entry's own
// mStripeBlockSize instead, which may differ or still be 0.
UINT32 Entry::GetDefaultStripeBlockSize(RedundancyType type) { return Info(type).blockSize; }

UINT32 Entry::GetStripeWidth(RedundancyType type) { return Info(type).width; }

// The bound check comes first because shifting by the full width of a value or more is undefined.
// The mask has to agree with Place: a type marked dual here must also get a second redundancy slot
// there, or walks over the zone will see BadMetadata.
bool Entry::IsDualRedundancy(RedundancyType type) { return type < 32 && ((kDualRedundancyMask >> type) & 1) != 0; }

UINT32 Entry::GetStripeWidth() const { return Info(mRedundancyType).width; }

UINT32 Entry::GetStripeDataWidth() const { return Info(mRedundancyType).dataWidth; }

bool Entry::DualRedundancy() const { return IsDualRedundancy(GetRedundancyType()); }

Family Entry::FamilyOf(RedundancyType type) { return Info(type).family; }

bool Entry::IsParityStripe(Family family)
{
    return family == Family::HStripe || family == Family::DRStripe || family == Family::PQStripe;
}

bool Entry::IsMirroredStripe(Family family) { return family == Family::MStripe || family == Family::M3Stripe; }

bool Entry::UsesSuperStripe() const { return Info(mRedundancyType).family == Family::DRStripe; }

// Counts the slots a zone occupies, redundancy included. If a zone holds 24 regions of data,
// Mirrored needs 48, HStripe5 needs 24 / 4 * 5 = 30 and DRStripe10 needs 24 / 8 * 10 = 30. An
// unsupported type gives 0, which makes loops over the used slots do nothing.
UINT32 Entry::GetRegionCount() const
{
    const TypeInfo& info = Info(mRedundancyType);
    const UINT32 perZone = RegionsPerZone();
    switch (info.family) {
    case Family::None:
        return perZone;
    case Family::SelfMirrored:
    case Family::Mirrored:
    case Family::MStripe:
        return 2 * perZone;
    case Family::Mirrored3:
    case Family::M3Stripe:
        return 3 * perZone;
    case Family::HStripe:
        // Dividing before multiplying yields whole rows: the quotient is the number of regions per
        // column, and each column, parity included, has that many.
        return perZone / (info.width - 1) * info.width;
    case Family::DRStripe:
    case Family::PQStripe:
        return perZone / (info.width - 2) * info.width;
    case Family::Unsupported:
        break;
    }
    TraceUnsupported("Unsupported redundancy type");
    return 0;
}

// The result is 0 for types other than DRStripe because their lineRows is 0. DRStripe5 with 12K
// blocks gives 3 * 4 * 12K = 144K.
UINT32 Entry::GetSuperStripeLineSize() const
{
    const TypeInfo& info = Info(mRedundancyType);
    return info.dataWidth * info.lineRows * mStripeBlockSize;
}

UINT32 Entry::GetRegionBoundary() const
{
    const TypeInfo& info = Info(mRedundancyType);
    const UINT32 row = info.dataWidth * RegionSize();
    switch (info.family) {
    case Family::None:
    case Family::SelfMirrored:
    case Family::Mirrored:
    case Family::Mirrored3:
        return RegionSize();
    case Family::HStripe:
    case Family::MStripe:
    case Family::M3Stripe:
    case Family::PQStripe:
        return row;
    case Family::DRStripe: {
        const UINT32 line = GetSuperStripeLineSize();
        return line == 0 ? 0 : row - row % line;
    }
    case Family::Unsupported:
        break;
    }
    TraceUnsupported("Unsupported redundancy type");
    return 0;
}

namespace {

// Where the members of a zone offset lie: the slots of its data, first and
// second redundancy (kNoSlot where the type has none).
constexpr unsigned int kNoSlot = ~0u;

struct Placement {
    unsigned int data = kNoSlot;
    unsigned int first = kNoSlot;
    unsigned int second = kNoSlot;
};

// Does the slot arithmetic for all three members at once; the three Calculate methods each pick
// one field. A field left at kNoSlot means the type has no such member, or a size needed for the
// arithmetic is 0. It looks at neither the region numbers nor the array bounds, which StoreSlot
// checks.
Placement Place(const Entry& entry, unsigned long offset)
{
    const TypeInfo& info = Info(entry.mRedundancyType);
    const UINT64 r = RegionSize();
    const UINT64 z = ZoneSize();
    const UINT64 o = offset;
    Placement p;
    if (r == 0) {
        return p;
    }
    switch (info.family) {
    case Family::None:
        // Without redundancy the first redundancy slot is the data slot itself, so asking for the
        // primary redundancy region still succeeds and walks need no special case.
        p.data = p.first = static_cast<unsigned int>(o / r);
        return p;
    case Family::SelfMirrored:
        p.data = static_cast<unsigned int>(o / r);
        p.first = static_cast<unsigned int>((o + z) / r);
        return p;
    case Family::Mirrored: {
        const unsigned int low = static_cast<unsigned int>(o / r);
        const unsigned int high = static_cast<unsigned int>((o + z) / r);
        // Odd zones swap the roles of the two copies. With 24 regions per zone, offset 0 of zone 4
        // has its data in slot 0 and its copy in slot 24; zone 5 has them the other way round.
        const bool odd = (entry.mZoneNumber & 1) != 0;
        p.data = odd ? high : low;
        p.first = odd ? low : high;
        return p;
    }
    case Family::Mirrored3: {
        // The three copies trade roles by zone number modulo 3. With 24 regions per zone, zone 4
        // gives 4 % 3 = 1, so offset 0 has data in slot 24, first redundancy in slot 48 and second
        // in slot 0.
        const UINT64 zone = entry.mZoneNumber;
        p.data = static_cast<unsigned int>((z * (zone % 3) + o) / r);
        p.first = static_cast<unsigned int>((z * ((zone + 1) % 3) + o) / r);
        p.second = static_cast<unsigned int>((z * ((zone + 2) % 3) + o) / r);
        return p;
    }
    case Family::Unsupported:
        return p;
    default:
        break;
    }
    const UINT32 d = info.dataWidth;
    // Striped types store their slots column by column, and k is the number of slots in one
    // column.
    const UINT32 k = ZoneTable::kRegionsPerZoneData / d;
    const UINT32 b = entry.mStripeBlockSize;
    if (b == 0) {
        return p;
    }
    // The row advances once per d regions of data, the column once per block. Taking 24 data
    // regions per zone, HStripe5 has d = 4 and k = 6; with 16K blocks, offset 40K lies in block 2,
    // so row 0 and column 2 give data slot 12, and the parity slot is 24.
    const unsigned int row = static_cast<unsigned int>(o / (d * r));
    const unsigned int column = static_cast<unsigned int>((o / b) % d);
    p.data = column * k + row;
    switch (info.family) {
    case Family::HStripe:
        // The parity column follows directly after the data columns, so its slot depends on the
        // row alone and is shared by all data columns of that row.
        p.first = ZoneTable::kRegionsPerZoneData + row;
        break;
    case Family::DRStripe:
    case Family::PQStripe:
        p.first = ZoneTable::kRegionsPerZoneData + row;
        // The second parity column is the last of the width columns, right behind the first one.
        p.second = (info.width - 1) * k + row;
        break;
    case Family::MStripe:
        // Each data column has its own mirror column d columns further on, and M3Stripe adds
        // another one 2 * d further on.
        p.first = (column + d) * k + row;
        break;
    case Family::M3Stripe:
        p.first = (column + d) * k + row;
        p.second = (column + 2 * d) * k + row;
        break;
    default:
        break;
    }
    return p;
}

// Leaves slot untouched on BadMetadata but sets it on ZM_UnusableRegion, so a caller can still
// learn which disk an unusable region is on. Callers therefore have to tell these two outcomes
// apart before using slot.
StatusCode StoreSlot(const Entry& entry, unsigned int found, unsigned int& slot, const char* unsupported)
{
    if (found == kNoSlot || found >= ZoneTable::kMaxRegionSlots) {
        TraceUnsupported(unsupported);
        return StatusCode::BadMetadata;
    }
    slot = found;
    return entry.mRegionNumber[found] == 0 ? StatusCode::ZM_UnusableRegion : StatusCode::Success;
}

} // namespace

StatusCode Entry::CalculateDataRegion(unsigned long offset, unsigned int& slot) const
{
    return StoreSlot(*this, Place(*this, offset).data, slot, "Unsupported redundancy type");
}

StatusCode Entry::CalculatePrimaryRedundancyRegion(unsigned long offset, unsigned int& slot) const
{
    return StoreSlot(*this, Place(*this, offset).first, slot, "Unsupported redundancy type");
}

// Types without a second redundancy member give BadMetadata and write a trace, so test
// DualRedundancy() first where that is an expected case.
StatusCode Entry::CalculateSecondaryRedundancyRegion(unsigned long offset, unsigned int& slot) const
{
    return StoreSlot(*this, Place(*this, offset).second, slot,
                     "CalculateSecondaryRedundancyRegion: Unsupported redundancy type");
}

// Gives the distance to the next offset worth visiting, so that a walk sees a different region at
// each step. Unstriped types move on by a whole region; striped ones go block by block across the
// columns and then jump to the next row.
unsigned long Entry::NextRegionDelta(unsigned long offset) const
{
    const TypeInfo& info = Info(mRedundancyType);
    const UINT32 r = RegionSize();
    if (info.family == Family::Unsupported) {
        TraceUnsupported("NextRegionDelta: Unsupported redundancy type");
        return r;
    }
    if (!IsStriped(info.family) || mStripeBlockSize == 0) {
        return r;
    }
    const UINT32 d = info.dataWidth;
    const UINT32 b = mStripeBlockSize;
    const UINT32 column = (offset / b) % d;
    // With d = 2, 16K blocks and 1024K regions, offset 0 steps 16K to column 1, and from there
    // 2048K - 16K = 2032K leads to offset 2048K, the start of the next row.
    return column < d - 1 ? b : d * r - (d - 1) * b;
}

namespace {

std::vector<UINT16> MissingDisks(IOTracker& iot)
{
    std::vector<UINT16> missing;
    // An unanswered list counts as no disk missing.
    static_cast<void>(DiskPackManager::GetInstance()->getMissingDiskList(missing, iot));
    return missing;
}

std::vector<UINT16> MissingDisks()
{
    IOTracker iot(IOTracker::READ);
    return MissingDisks(iot);
}

bool Contains(const std::vector<UINT16>& disks, UINT16 ld)
{
    return std::find(disks.begin(), disks.end(), ld) != disks.end();
}

// Limits the count to the size of the entry's arrays, so loops over it cannot run past them. For
// an unsupported type it is 0, and each call then writes a trace.
UINT32 UsedSlots(const Entry& entry) { return std::min(entry.GetRegionCount(), ZoneTable::kMaxRegionSlots); }

// A region that no longer serves: unusable, or on a missing disk.
bool SlotLost(const Entry& entry, unsigned int slot, const std::vector<UINT16>& missing)
{
    return entry.mRegionNumber[slot] == 0 || Contains(missing, entry.mLogicalDisk[slot]);
}

bool AnyUsedSlotLost(const Entry& entry, const std::vector<UINT16>& missing)
{
    for (unsigned int slot = 0; slot < UsedSlots(entry); ++slot) {
        if (SlotLost(entry, slot, missing)) {
            return true;
        }
    }
    return false;
}

// The members of one offset of a region walk.
struct Members {
    StatusCode dataStatus = StatusCode::Success;
    StatusCode firstStatus = StatusCode::Success;
    // Stays Success when the type has no second redundancy, so a check for failed members does not
    // trip over a member that was never asked for.
    StatusCode secondStatus = StatusCode::Success;
    unsigned int data = 0;
    unsigned int first = 0;
    unsigned int second = 0;
    // The second slot means something only when this is set. Otherwise it is still 0, which would
    // name a real slot, so visitors have to test this flag first.
    bool dual = false;
};

// Calls `visit` with the members of each offset of the walk over the zone's
// regions until it returns true; true when it did.
template <class Visit>
bool WalkZone(const Entry& entry, Visit visit)
{
    const UINT64 zoneSize = ZoneSize();
    const bool dual = entry.DualRedundancy();
    for (UINT64 offset = 0; offset < zoneSize;) {
        const unsigned long o = static_cast<unsigned long>(offset);
        Members m;
        m.dual = dual;
        m.dataStatus = entry.CalculateDataRegion(o, m.data);
        m.firstStatus = entry.CalculatePrimaryRedundancyRegion(o, m.first);
        if (dual) {
            m.secondStatus = entry.CalculateSecondaryRedundancyRegion(o, m.second);
        }
        if (visit(m)) {
            return true;
        }
        const unsigned long step = entry.NextRegionDelta(o);
        // A region size of 0 makes the step 0, and without this exit the loop would never end.
        if (step == 0) {
            return false;
        }
        offset += step;
    }
    return false;
}

bool DualRedundancyWanted(IOTracker& iot) { return zoneData().DualRedundancyEnabled(iot); }

bool DiagnosticsBeingGenerated() { return DiagnosticsManager::GetInstance()->DiagsInProgress(); }

// A slot that placement could name (BadMetadata leaves none).
bool Named(StatusCode status) { return status.value != StatusCode::BadMetadata; }

} // namespace

// Looks at the first two slots only. Either a disk number or a region number other than 0 is
// enough, since disk 0 can hold regions too.
bool Entry::HasRegions() const
{
    return mLogicalDisk[0] != 0 || mRegionNumber[0] != 0 || mLogicalDisk[1] != 0 || mRegionNumber[1] != 0;
}

bool Entry::HasUnusableRegions() const
{
    for (unsigned int slot = 0; slot < UsedSlots(*this); ++slot) {
        if (mRegionNumber[slot] == 0) {
            return true;
        }
    }
    return false;
}

// Slots with an unusable region still count, because the disk number is compared whenever
// placement could name the slot.
bool Entry::UsesDisk(UINT16 ld) const
{
    return WalkZone(*this, [&](const Members& m) {
        return (Named(m.dataStatus) && mLogicalDisk[m.data] == ld) ||
               (Named(m.firstStatus) && mLogicalDisk[m.first] == ld) ||
               (m.dual && Named(m.secondStatus) && mLogicalDisk[m.second] == ld);
    });
}

bool Entry::UsesMissingDisk() const
{
    bool uses = false;
    WalkZone(*this, [&](const Members& m) {
        // Returning true here only ends the walk; uses stays false. That is why the method returns
        // uses and ignores the result of WalkZone.
        if (m.dataStatus.failed() || m.firstStatus.failed() || m.secondStatus.failed()) {
            return true;
        }
        const std::vector<UINT16> missing = MissingDisks();
        uses = Contains(missing, mLogicalDisk[m.data]) || Contains(missing, mLogicalDisk[m.first]) ||
               (m.dual && Contains(missing, mLogicalDisk[m.second]));
        return uses;
    });
    return uses;
}

// Counts the lost members in the stripe row of this offset, leaving out the member chosen by which
// (0 data, 1 first redundancy, 2 second). The value 100 means no answer, as for an unprotected
// type or an unknown member, so callers must not read it as a count.
unsigned int Entry::IsDegradedRegion(unsigned long offset, UINT32 which) const
{
    constexpr unsigned int kNotApplicable = 100;
    const TypeInfo& info = Info(mRedundancyType);
    if (info.family == Family::None || info.family == Family::Unsupported) {
        if (info.family == Family::Unsupported) {
            TraceUnsupported("Unsupported redundancy type");
        }
        return kNotApplicable;
    }
    const UINT32 rowsPerGroup = RegionsPerZone() / info.dataWidth;
    unsigned int first = 0;
    if (!Named(CalculatePrimaryRedundancyRegion(offset, first)) || rowsPerGroup == 0) {
        return kNotApplicable;
    }
    // Slots of one row differ by multiples of rowsPerGroup, so the remainder of any member gives
    // the row. With 6 rows per group, a parity slot of 26 gives row 2, and HStripe5 then checks
    // slots 2, 8, 14, 20 and 26 except its own. For striped types this relies on RegionsPerZone()
    // matching kRegionsPerZoneData.
    const unsigned int row = first % rowsPerGroup;
    unsigned int own = 0;
    StatusCode status = StatusCode::BadMetadata;
    switch (which) {
    case 0:
        status = CalculateDataRegion(offset, own);
        break;
    case 1:
        status = CalculatePrimaryRedundancyRegion(offset, own);
        break;
    case 2:
        status = CalculateSecondaryRedundancyRegion(offset, own);
        break;
    default:
        tracef(zoneTraceErrorFlow, "%s:%u IsDegradedRegion: unknown member %u\n", __FILE__, __LINE__, which);
        return kNotApplicable;
    }
    if (!Named(status)) {
        return kNotApplicable;
    }
    unsigned int lost = 0;
    for (UINT32 i = 0; i < info.width; ++i) {
        const unsigned int slot = row + i * rowsPerGroup;
        if (slot == own || slot >= ZoneTable::kMaxRegionSlots) {
            continue;
        }
        if (mRegionNumber[slot] == 0 || Contains(MissingDisks(), mLogicalDisk[slot])) {
            ++lost;
        }
    }
    return lost;
}

bool Entry::IsDegraded() const
{
    if (!InUse()) {
        return false;
    }
    IOTracker iot(IOTracker::READ);
    // When dual redundancy is wanted, an entry of a single-redundancy type counts as degraded even
    // with all its disks present.
    if (DualRedundancyWanted(iot) && !DualRedundancy()) {
        return true;
    }
    return AnyUsedSlotLost(*this, MissingDisks(iot));
}

// Can be true only while dual redundancy is wanted. A type with single redundancy is then already
// one step short, so one lost slot is enough.
bool Entry::IsDoubleDegraded() const
{
    IOTracker iot(IOTracker::READ);
    if (!InUse() || !DualRedundancyWanted(iot)) {
        return false;
    }
    const std::vector<UINT16> missing = MissingDisks(iot);
    if (!DualRedundancy()) {
        return AnyUsedSlotLost(*this, missing);
    }
    unsigned int missingUsed = 0;
    for (const UINT16 ld : missing) {
        for (unsigned int slot = 0; slot < UsedSlots(*this); ++slot) {
            if (mLogicalDisk[slot] == ld) {
                ++missingUsed;
                // Stops at the first hit, so a missing disk that holds many slots of this zone is
                // counted once.
                break;
            }
        }
    }
    // One missing disk needs an unusable region as well to count as double. Unusable regions with
    // no missing disk do not make this true.
    return missingUsed >= 2 || (missingUsed == 1 && HasUnusableRegions());
}

// Tells whether the zone uses ld while its other disks have already used up the redundancy. Slots
// on ld itself are never counted as bad, so the answer is the same whether or not ld is already
// missing. For an unprotected type every disk it uses is critical.
bool Entry::DiskIsCritical(const UINT16& ld, IOTracker& iot) const
{
    const std::vector<UINT16> missing = MissingDisks(iot);
    const TypeInfo& info = Info(mRedundancyType);
    if (info.family == Family::None || info.family == Family::Unsupported) {
        if (info.family == Family::Unsupported) {
            TraceUnsupported("Unsupported redundancy type");
        }
        return UsesDisk(ld);
    }
    const UINT32 rowsPerGroup = RegionsPerZone() / info.dataWidth;
    const unsigned int tolerance = DualRedundancy() ? 2 : 1;
    bool bad[ZoneTable::kMaxLogicalDisks] = {};
    bool usesDisk = false;
    auto markBad = [&](UINT16 disk) {
        if (disk < ZoneTable::kMaxLogicalDisks) {
            bad[disk] = true;
        }
    };
    for (unsigned int slot = 0; slot < UsedSlots(*this); ++slot) {
        if (mLogicalDisk[slot] == ld) {
            usesDisk = true;
            continue;
        }
        if (mRegionNumber[slot] == 0 && rowsPerGroup != 0) {
            // The unusable slot counts as the first loss in its row. With tolerance 1 that alone
            // marks its disk; with tolerance 2 another member of the same row, not on ld, must be
            // lost too. If that member is on a missing disk, both disks end up marked and the zone
            // reaches the tolerance.
            unsigned int count = 1;
            for (UINT32 j = 0; j < info.width; ++j) {
                const unsigned int other = slot % rowsPerGroup + j * rowsPerGroup;
                if (other == slot || other >= ZoneTable::kMaxRegionSlots || mLogicalDisk[other] == ld) {
                    continue;
                }
                if (SlotLost(*this, other, missing)) {
                    ++count;
                }
            }
            if (count >= tolerance) {
                markBad(mLogicalDisk[slot]);
            }
        }
        // Spares a search of the missing list when neighbouring slots share a disk; the earlier
        // slot has already marked it if it is missing.
        const bool sameAsPrevious = slot > 0 && mLogicalDisk[slot - 1] == mLogicalDisk[slot];
        if (!sameAsPrevious && Contains(missing, mLogicalDisk[slot])) {
            markBad(mLogicalDisk[slot]);
        }
    }
    // Flags per disk rather than a running count keep a disk with several bad slots from counting
    // more than once.
    const unsigned int badDisks = static_cast<unsigned int>(std::count(std::begin(bad), std::end(bad), true));
    return usesDisk && badDisks >= tolerance;
}

// Compares ranks, not type numbers, so MStripe4 (type 18, rank 3) sits directly above type 2. A
// type outside the table gets the lowest rank, and zone number 0 never qualifies.
bool Entry::CanPatch() const
{
    const UINT8 rank =
        mRedundancyType < ZoneTable::kNumRedundancyTypes ? ZoneTable::RedundancyOrder[mRedundancyType] : 0;
    return rank >= ZoneTable::RedundancyOrder[Mirrored] && mZoneNumber != 0;
}

// Leaves out the last written timestamp and the small I/O count, so entries that differ only in
// those still match. The arrays are compared in full, so a difference in slots the type does not
// use also makes the entries differ.
bool Entry::Matches(const ZoneTableEntry& other) const
{
    return mZoneNumber == other.mZoneNumber && mRedundancyType == other.mRedundancyType &&
           std::memcmp(mLogicalDisk, other.mLogicalDisk, sizeof(mLogicalDisk)) == 0 &&
           std::memcmp(mRegionNumber, other.mRegionNumber, sizeof(mRegionNumber)) == 0 && mFlags == other.mFlags &&
           mStripeBlockSize == other.mStripeBlockSize;
}

// Clears the caller's counts first. Unusable slots are counted under their disk number as well, so
// the totals may exceed the number of usable regions.
void Entry::GetRegionsPerLogicalDisk(UINT32 (&counts)[ZoneTable::kMaxLogicalDisks]) const
{
    std::fill(std::begin(counts), std::end(counts), 0);
    for (unsigned int slot = 0; slot < UsedSlots(*this); ++slot) {
        if (mLogicalDisk[slot] < ZoneTable::kMaxLogicalDisks) {
            ++counts[mLogicalDisk[slot]];
        }
    }
}

// Groups the regions so that each disk gets one FreeRegions call. The entry is const and keeps its
// region numbers, so the caller has to clear or discard it; a second call would hand the same
// regions back again.
StatusCode Entry::FreeAllRegions(IOTracker& iot) const
{
    RegionManager* regions = RegionManager::GetInstance();
    const bool recovery = regions->RecoveryRegionsEnabled();
    std::vector<UINT32> perDisk[ZoneTable::kMaxLogicalDisks];
    for (unsigned int slot = 0; slot < UsedSlots(*this); ++slot) {
        const UINT16 ld = mLogicalDisk[slot];
        const UINT32 region = mRegionNumber[slot];
        if (region == 0 || ld >= ZoneTable::kMaxLogicalDisks) {
            continue;
        }
        if (recovery) {
            // A stale recovery block only misleads a scan; the region is freed either way.
            static_cast<void>(regions->InvalidateRecoveryBlock(ld, region, iot));
        }
        perDisk[ld].push_back(region);
    }
    StatusCode result = StatusCode::Success;
    for (UINT16 ld = 0; ld < ZoneTable::kMaxLogicalDisks; ++ld) {
        if (perDisk[ld].empty()) {
            continue;
        }
        const StatusCode status =
            regions->FreeRegions(ld, static_cast<UINT16>(perDisk[ld].size()), perDisk[ld].data(), iot);
        if (status.failed()) {
            // A failure on one disk does not stop the others from being freed; the last failure is
            // the one returned.
            result = status;
        }
    }
    return result;
}

std::ostream& Entry::DecodeRedundancyType(std::ostream& os, RedundancyType type)
{
    const char* name = Info(type).name;
    if (name == nullptr) {
        return os << "*** ERROR - UNKNOWN REDUNDANCYTYPE (" << std::dec << static_cast<UINT32>(type) << ") ***";
    }
    return os << name;
}

std::ostream& operator<<(std::ostream& os, const ZoneTable::ZoneTableEntry& entry)
{
    // Flags and fill are changed several times below, and the error path of DecodeRedundancyType
    // also sets decimal, so the caller's settings are put back at the end.
    const std::ios_base::fmtflags saved = os.flags();
    const char savedFill = os.fill();
    os << "TableEntry: Zone=" << std::dec << std::setw(3) << std::setfill(' ') << entry.mZoneNumber << " Redundancy:";
    Entry::DecodeRedundancyType(os, entry.GetRedundancyType());
    os << " flags = 0x" << std::hex << std::setw(8) << std::setfill('0') << entry.mFlags << std::dec
       << std::setfill(' ');
    if (!entry.InUse()) {
        os << " NotInUse";
    }
    if (entry.Preinitialized()) {
        os << " Preinitialized";
    }
    if (entry.Initializing()) {
        os << " Initializing";
    }
    if (!entry.InitComplete()) {
        os << " InitializationIncomplete";
    }
    if (entry.MirrorOnly()) {
        os << " MirrorOnly";
    }
    if (entry.Metadata()) {
        os << " Metadata";
    }
    if (entry.Transactional()) {
        os << " Transactional";
    }
    if (entry.RelayoutNeeded()) {
        os << " RelayoutNeeded";
    }
    // While diagnostics are in progress neither degraded check runs, so printing does not ask for
    // missing disks. The double check has to come first: a double degraded zone also counts as
    // degraded and would otherwise get the weaker label.
    if (DiagnosticsBeingGenerated()) {
        os << " (Unable to calc degraded state)";
    } else if (entry.IsDoubleDegraded()) {
        os << " DoubleDegraded";
    } else if (entry.IsDegraded()) {
        os << " Degraded";
    }
    os << "\n  LastWrittenTimestamp = " << entry.LastWrittenTimestamp << ", Small IOCount = " << entry.GetSmallIOCount()
       << ", block size = " << entry.mStripeBlockSize;
    if (!entry.HasRegions()) {
        os << "\n     Has no Regions allocated";
    } else {
        for (unsigned int slot = 0; slot < UsedSlots(entry); ++slot) {
            if (slot % 12 == 0) {
                os << "\n    ";
            }
            os << std::setw(3) << std::setfill(' ') << entry.mLogicalDisk[slot] << ":" << std::setw(3)
               << std::setfill('0') << entry.mRegionNumber[slot];
        }
    }
    os << "\n";
    os.flags(saved);
    os.fill(savedFill);
    return os;
}

namespace {

// The recovery-block scans' texts in the zone table's words.
class ZoneTableRecordText : public Registration<ZoneRecordText> {
public:
    std::ostream& RedundancyType(std::ostream& os, UINT32 type) override
    {
        return Entry::DecodeRedundancyType(os, static_cast<Entry::RedundancyType>(type));
    }

    std::ostream& Zone(std::ostream& os, const RecoveredZone& zone) override
    {
        // Fills a temporary entry so that recovered zones print just like table entries. Timestamp
        // and small I/O count are not set and show as 0, and the degraded label reflects the disks
        // missing at the time of printing.
        Entry entry;
        entry.mZoneNumber = zone.zone;
        entry.mRedundancyType = zone.redundancyType;
        entry.mFlags = zone.flags;
        entry.mStripeBlockSize = zone.stripeBlockSize;
        // Copies the whole source arrays without a check on the target, so the arrays of
        // RecoveredZone must not be longer than those of the entry.
        std::copy(std::begin(zone.logicalDisk), std::end(zone.logicalDisk), entry.mLogicalDisk);
        std::copy(std::begin(zone.region), std::end(zone.region), entry.mRegionNumber);
        return os << entry;
    }
};

// Never destroyed: the layers below may still ask while the process exits.
ZoneTableRecordText* const recordText = new ZoneTableRecordText;

} // namespace
