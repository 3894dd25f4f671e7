// The hot-zone snapshot table: building it from a tracker's sets, sorting and
// searching it, heat accumulation, and the ranking into temperatures.
#include "ixo/rangecache/HotZoneTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "ixo/foundation/Assert.h"

namespace {

using Row = CacheRangeTracker::ZmdtSnapZoneTableEntry;

constexpr unsigned long kZmdtSnapLockLevel = 29;
constexpr size_t kRowAlignment = 32;
constexpr UINT32 kNoZone = 0xFFFFFFFF;
constexpr UINT32 kNoTemperature = 0xFFFFFFFF;
constexpr UINT64 kTemperatureScale = 100;
// Zones the hot-zone answer never names.
constexpr UINT32 kUnrankedZones[] = {1, 2};

// The table and its row count are shared by all trackers in the process, and they change together:
// with no table, the pointer is null and the count 0, so a sort or search then works on an empty
// range.
Row* table = nullptr;
UINT32 rows = 0;
// The order of the rows, which a binary search must follow.
CacheRangeTracker::ZmdtSnapSortField order = CacheRangeTracker::ZmdtSnapSortCrtSet;

// Uses only the less-than operator and never subtracts, so one template serves set addresses,
// unsigned zones and 64-bit heats without a difference that could wrap.
template <class T>
int compareValues(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

using Comparator = int (*)(const Row&, const Row&);

// Null for a field that is none of the three.
Comparator comparatorOf(CacheRangeTracker::ZmdtSnapSortField field)
{
    switch (field) {
    case CacheRangeTracker::ZmdtSnapSortCrtSet:
        return CompareZmdtSnapCrtSets;
    case CacheRangeTracker::ZmdtSnapSortZone:
        return CompareZmdtSnapZones;
    case CacheRangeTracker::ZmdtSnapSortHeat:
        return CompareZmdtSnapHeats;
    }
    return nullptr;
}

// A row carrying the key in the searched field.
Row keyRow(CacheRangeTracker::ZmdtSnapSortField field, const void* key)
{
    // The fields that are not searched stay zero. This is harmless because each comparator looks
    // at a single field.
    Row row{nullptr, 0, 0};
    switch (field) {
    case CacheRangeTracker::ZmdtSnapSortCrtSet:
        row.set = *static_cast<const CacheRangeTracker::CRTSet* const*>(key);
        break;
    case CacheRangeTracker::ZmdtSnapSortZone:
        row.zone = *static_cast<const UINT32*>(key);
        break;
    case CacheRangeTracker::ZmdtSnapSortHeat:
        row.heat = *static_cast<const INT64*>(key);
        break;
    }
    return row;
}

void releaseRows()
{
    free(table);
    table = nullptr;
    rows = 0;
}

// Replaces each heat by the row's rank in heat order, scaled below 100.
void rankByHeat(const CacheRangeTracker& tracker)
{
    // The sort is ascending, so a row's index is its rank and the rows never looked up, with heat
    // 0, come first.
    tracker.SortZmdtSnapZoneTableByField(CacheRangeTracker::ZmdtSnapSortHeat);
    for (UINT32 i = 0; i < rows; ++i) {
        if (table[i].heat != 0) {
            // Dividing by one more than the row count keeps the result below 100: with 4 rows,
            // index 3 gives 100 * 3 / 5 = 60. The scaled values rise with the index, so the rows
            // are still in heat order afterwards. The accumulated sums are overwritten.
            table[i].heat = static_cast<INT64>(kTemperatureScale * i / (UINT64{rows} + 1));
        }
    }
}

// Called after rankByHeat, so the heat tested here is already the temperature.
bool isRanked(const Row& row)
{
    return row.heat != 0 &&
           std::find(std::begin(kUnrankedZones), std::end(kUnrankedZones), row.zone) == std::end(kUnrankedZones);
}

// The hottest min(capacity, rows) rows, coolest first, less the unranked
// ones; the count becomes the number of records written.
void answerHot(CacheRangeTracker::ZmdtSnapHotZonesType* hot, UINT32* hotCount)
{
    // Clears the caller's whole array, sized by the count passed in, so records beyond those
    // written read as zero. It must come before the count is overwritten with the result.
    memset(hot, 0, size_t(*hotCount) * sizeof(*hot));
    const UINT32 considered = std::min(*hotCount, rows);
    UINT32 written = 0;
    // With 10 rows and room for 3 records this visits indexes 7, 8 and 9. An unranked row among
    // them is dropped and no cooler row takes its place, so the answer can be shorter than the
    // room given.
    for (UINT32 i = rows - considered; i < rows; ++i) {
        if (isRanked(table[i])) {
            hot[written++] = {table[i].zone, static_cast<UINT32>(table[i].heat)};
        }
    }
    *hotCount = written;
}

void answerLookups(const CacheRangeTracker& tracker, CacheRangeTracker::ZmdtSnapHotZonesType* lookup,
                   UINT32 lookupCount)
{
    // This ends the heat order that answerHot depends on, so the hot zones must be answered first.
    tracker.SortZmdtSnapZoneTableByField(CacheRangeTracker::ZmdtSnapSortZone);
    for (UINT32 i = 0; i < lookupCount; ++i) {
        // Searches by field and not through LookupZmdtSnapZoneTableByZone, which would add heat to
        // the row and so change the temperature being reported.
        const Row* row = tracker.LookupZmdtSnapZoneTableByField(CacheRangeTracker::ZmdtSnapSortZone, &lookup[i].zone);
        lookup[i].temperature = row == nullptr ? kNoTemperature : static_cast<UINT32>(row->heat);
    }
}

// A null pointer or a count of zero means that the caller does not want this half of the answer.
bool usable(const CacheRangeTracker::ZmdtSnapHotZonesType* records, const UINT32* count)
{
    return records != nullptr && count != nullptr && *count != 0;
}

} // namespace

ReentrantLockObject& zmdtSnapLock()
{
    static ReentrantLockObject* lock = new ReentrantLockObject("rZmdtSnapLock", kZmdtSnapLockLevel);
    return *lock;
}

CacheRangeTracker::ZmdtSnapZoneTableEntry* zmdtSnapZoneTable() { return table; }

UINT32 zmdtSnapZoneTableRows() { return rows; }

int CompareZmdtSnapCrtSets(const Row& a, const Row& b) { return compareValues(a.set, b.set); }

int CompareZmdtSnapZones(const Row& a, const Row& b) { return compareValues(a.zone, b.zone); }

int CompareZmdtSnapHeats(const Row& a, const Row& b) { return compareValues(a.heat, b.heat); }

// Rebuilds the table for this tracker with all heats at 0, sorted by set address, ready for
// LookupZmdtSnapZoneTableByCrtSet. The rows keep the addresses of sets inside the map; the code
// here only compares them and never follows them.
StatusCode CacheRangeTracker::InitZmdtSnapZoneTable() const
{
    // The set map is only read; the lock is the tracker's shared hold.
    LockObject::SharedLockInstance hold(const_cast<LockObject*>(&mTrackerLock));
    const UINT32 sets = static_cast<UINT32>(mSetMap.size());
    // A tracker without sets succeeds without touching the table, so rows from an earlier call
    // remain.
    if (sets == 0) {
        return StatusCode::Success;
    }
    // An allocation of the right size is reused. Otherwise the old one goes first, and since the
    // row count is set only after memalign succeeds, a failure leaves an empty table and not a
    // stale count.
    if (sets != rows) {
        releaseRows();
        table = static_cast<Row*>(memalign(kRowAlignment, size_t(sets) * sizeof(Row)));
        if (table == nullptr) {
            return StatusCode::OutOfSpace;
        }
        rows = sets;
    }
    // One row per set, whatever keys the sets have: the zone is the key.
    Row* row = table;
    for (const SetMapEntry& entry : mSetMap) {
        *row++ = {&entry.second, entry.first, 0};
    }
    order = ZmdtSnapSortCrtSet;
    // The loop filled the rows in the map's order, which says nothing about the addresses of the
    // sets.
    std::sort(table, table + rows, [](const Row& a, const Row& b) { return CompareZmdtSnapCrtSets(a, b) < 0; });
    return StatusCode::Success;
}

// Records the new order only after sorting, and leaves both rows and order alone for an unknown
// field. It can be const because the table is not part of the tracker.
void CacheRangeTracker::SortZmdtSnapZoneTableByField(ZmdtSnapSortField field) const
{
    const Comparator compare = comparatorOf(field);
    if (compare == nullptr) {
        IXO_ASSERT("false", false);
        return;
    }
    std::sort(table, table + rows, [compare](const Row& a, const Row& b) { return compare(a, b) < 0; });
    order = field;
}

// The key is the address of a value of the field's own type, so a search by set passes the address
// of a set pointer, not the set itself. When several rows are equal, as heats can be, the first
// one is returned.
CacheRangeTracker::ZmdtSnapZoneTableEntry* CacheRangeTracker::LookupZmdtSnapZoneTableByField(ZmdtSnapSortField field,
                                                                                             const void* key) const
{
    const Comparator compare = comparatorOf(field);
    if (compare == nullptr) {
        IXO_ASSERT("false", false);
        return nullptr;
    }
    // A search in another order than the rows' would miss rows that are there.
    IXO_ASSERT_CMP("field", static_cast<int>(field), ==, "sorted field", static_cast<int>(order));
    const Row wanted = keyRow(field, key);
    Row* found = std::lower_bound(table, table + rows, wanted,
                                  [compare](const Row& a, const Row& b) { return compare(a, b) < 0; });
    // The end test must come first: lower_bound returns the end when every row is below the key,
    // and there is no row there to compare.
    return found != table + rows && compare(*found, wanted) == 0 ? found : nullptr;
}

// The rows must be in set order. Changing the heat during a run of such lookups is harmless,
// because heat plays no part in that order.
UINT32 CacheRangeTracker::LookupZmdtSnapZoneTableByCrtSet(const CRTSet* set, unsigned long weight) const
{
    Row* row = LookupZmdtSnapZoneTableByField(ZmdtSnapSortCrtSet, &set);
    if (row == nullptr) {
        return kNoZone;
    }
    // The extra 1 makes a hit of weight 0 count too: hits of weight 0 and 7 add up to 9.
    row->heat += static_cast<INT64>(weight) + 1;
    return row->zone;
}

// The counterpart for rows in zone order. It adds heat in the same way but returns the row itself,
// or null for an unknown zone.
CacheRangeTracker::ZmdtSnapZoneTableEntry* CacheRangeTracker::LookupZmdtSnapZoneTableByZone(UINT32 zone,
                                                                                            unsigned long weight) const
{
    Row* row = LookupZmdtSnapZoneTableByField(ZmdtSnapSortZone, &zone);
    if (row != nullptr) {
        row->heat += static_cast<INT64>(weight) + 1;
    }
    return row;
}

// Answers either or both questions from one ranking. Without a usable request it returns
// NotExecuted before taking the lock, and without a table NotFound; both leave the caller's arrays
// and counts untouched.
StatusCode CacheRangeTracker::GetZmdtSnapHotZones(ZmdtSnapHotZonesType* hot, UINT32* hotCount,
                                                  ZmdtSnapHotZonesType* lookup, UINT32* lookupCount)
{
    const bool hotWanted = usable(hot, hotCount);
    const bool lookupWanted = usable(lookup, lookupCount);
    if (!hotWanted && !lookupWanted) {
        return StatusCode::NotExecuted;
    }
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    if (table == nullptr || rows == 0) {
        return StatusCode::NotFound;
    }
    // Needed for the lookups as well, since they report the temperature that this leaves in the
    // heat field.
    rankByHeat(*this);
    if (hotWanted) {
        answerHot(hot, hotCount);
    }
    if (lookupWanted) {
        answerLookups(*this, lookup, *lookupCount);
    }
    return StatusCode::Success;
}

void CacheRangeTracker::ReleaseZmdtSnapZoneTable() { releaseRows(); }
