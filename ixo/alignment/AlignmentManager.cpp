/*
 * Shifts block addresses per LUN so that, where possible, the start of each added range lands on a
 * multiple of kAlignmentBlocks, and shifts them back again. Each LUN's records are sorted by start
 * and cover the address space without gaps, so a conversion is a binary search followed by adding
 * or subtracting one adjustment. Adding a range splits the record before it, and removing one
 * merges it back. LoadDiskPack has to run first, since it sets the highest address and builds the
 * tables; LoadLbaRange then restores ranges from the store's cache or works them out afresh.
 * Conversions share the lock that range changes take exclusively.
 */
#include "ixo/alignment/AlignmentManager.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

#include "ixo/alignment/AlignmentNeighbours.h"
#include "ixo/alignment/AlignmentTraces.h"
#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"

// The last valid address, inclusive, so the space holds one block more than this. It stays 0 until
// LoadDiskPack sets it, and until then AcceptsRange refuses every range.
UINT64 AlignmentManager::MaxAddressableLba = 0;

namespace {

using Records = AlignmentManager::AdjustmentTable::Records;

constexpr UINT32 kWideHex = 4; // HexPrint: "0x" and 16 digits

// Taken from MaxAddressableLba at the first reset of a working table.
UINT64 defaultBlocks = 0;

// Compares with the record's last block, not the one past it: blocks 0 to 99 hold 99 but not 100.
// A record needs at least one block, since an empty one at start 0 would wrap to the largest
// number and seem to reach every address.
bool holdsOrFollows(const AlignmentManager::AdjustmentRecord& record, UINT64 lba)
{
    return record.lbaRange.start + record.lbaRange.numBlocks - 1 >= lba;
}

// The first record whose range reaches `lba`.
Records::const_iterator forwardSearch(const Records& records, UINT64 lba)
{
    // The binary search relies on the records being sorted and not overlapping: those ending
    // before lba must all come first. The result can be end(), or a record that starts past lba if
    // the table has a gap, so callers check both.
    return std::partition_point(records.begin(), records.end(),
                                [lba](const AlignmentManager::AdjustmentRecord& r) { return !holdsOrFollows(r, lba); });
}

// The first record whose adjusted range reaches adjusted `lba`.
Records::const_iterator reverseSearch(const Records& records, UINT64 lba)
{
    // Each record is tested with its own adjustment taken off lba, which works as long as the
    // adjusted ranges stay in order and do not overlap. For an address between two adjusted ranges
    // the result is the later record.
    return std::partition_point(records.begin(), records.end(), [lba](const AlignmentManager::AdjustmentRecord& r) {
        // An adjustment larger than lba would wrap the unsigned subtraction to a huge key and skip
        // the right record, so the key stops at 0.
        const UINT64 key = lba >= r.adjustment ? lba - r.adjustment : 0;
        return key > r.lbaRange.start + r.lbaRange.numBlocks - 1;
    });
}

// The smallest adjustment from `base` that puts `lba` on an aligned block.
UINT32 alignedAdjustment(UINT64 lba, UINT32 base)
{
    // If kAlignmentBlocks were 8, lba 100 with base 0 leaves 4, so the result is 0 + 8 - 4 = 4 and
    // the block moves to 104. Lba 200 with base 4 also leaves 4 and gives 8, moving it to 208. The
    // result is never below base, which keeps adjustments from falling along the table.
    const UINT32 r = static_cast<UINT32>((lba + base) % AlignmentManager::kAlignmentBlocks);
    return r == 0 ? base : base + AlignmentManager::kAlignmentBlocks - r;
}

// The header's count is used only when catZoneInfoData is set; otherwise the lookup table's own
// maxLuns answers.
UINT32 catLunCount()
{
    CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
    return table.catZoneInfoData != nullptr ? table.Header().maxLuns : table.maxLuns;
}

} // namespace

// A sparse table is left empty. Any other gets one record with adjustment 0 over the whole space,
// which gives every address a holder and every later range a predecessor.
void AlignmentManager::AdjustmentTable::Reset()
{
    records.clear();
    if (mSparse != 0) {
        return;
    }
    // The size is fixed at the first reset and does not follow later changes of MaxAddressableLba.
    // The maximum therefore has to be set before that: while it is still 0, the single record
    // would cover just one block.
    if (defaultBlocks == 0) {
        defaultBlocks = MaxAddressableLba + 1;
    }
    records.push_back({LbaRange(0, defaultBlocks), 0});
}

// Finds the first record starting at or after lba, which is both the insertion point for a new
// range and the only candidate for an exact match. The record before it starts below lba.
Records::iterator AlignmentManager::AdjustmentTable::ByStart(UINT64 lba)
{
    return std::partition_point(records.begin(), records.end(),
                                [lba](const AdjustmentRecord& r) { return r.lbaRange.start < lba; });
}

Records::const_iterator AlignmentManager::AdjustmentTable::ByStart(UINT64 lba) const
{
    // The cast only reuses the search above, which changes nothing in the table.
    return const_cast<AdjustmentTable*>(this)->ByStart(lba);
}

AlignmentManager* AlignmentManager::GetInstance()
{
    // Both live until the process ends: conversions run on every host thread.
    static ConsoleCommand* const command =
        new ConsoleCommand("alignment", "display the alignment table", ShowAlignmentTableCommandHandler, "", false);
    // A function-local static is built once even when several threads make the first call, and as
    // it is never deleted, no thread can outlive it.
    static AlignmentManager* const instance = new AlignmentManager;
    (void)command;
    return instance;
}

AlignmentManager::AlignmentManager() = default;

// Returns kNoAdjustedLba when the address is above the maximum or the LUN has no table, so callers
// must test for that value before using the result.
UINT64 AlignmentManager::GetAdjustedLba(UINT32 lun, const UINT64& lba) const
{
    if (lba > MaxAddressableLba) {
        return kNoAdjustedLba;
    }
    ExtendingLockObject::SharedLockInstance hold(&lock);
    if (lun >= adjustmentTableSet.size()) {
        return kNoAdjustedLba;
    }
    const Records& records = adjustmentTableSet[lun].records;
    const auto record = forwardSearch(records, lba);
    IXO_ASSERT("record != adjustmentTable.end()", record != records.end());
    IXO_ASSERT_CMP("GetHlbaAsUintX(lba)", lba, >=, "GetHlbaAsUintX(record->lbaRange.start)", record->lbaRange.start);
    IXO_ASSERT_CMP("GetHlbaAsUintX(lba)", lba, <, "GetHlbaAsUintX(record->lbaRange.start + record->lbaRange.numBlocks)",
                   record->lbaRange.start + record->lbaRange.numBlocks);
    const UINT64 adjustedLba = lba + static_cast<UINT64>(record->adjustment);
    IXO_ASSERT_CMP("GetHlbaAsUintX(adjustedLba)", adjustedLba, >=, "GetHlbaAsUintX(lba)", lba);
    return adjustedLba;
}

// Inverse of GetAdjustedLba, except that an address above the maximum or a LUN without a table
// gives lba back unchanged instead of a marker value.
UINT64 AlignmentManager::GetUnadjustedLba(UINT32 lun, const UINT64& lba) const
{
    if (lba > MaxAddressableLba) {
        return lba;
    }
    ExtendingLockObject::SharedLockInstance hold(&lock);
    if (lun >= adjustmentTableSet.size()) {
        return lba;
    }
    const Records& records = adjustmentTableSet[lun].records;
    const auto record = reverseSearch(records, lba);
    IXO_ASSERT("record != adjustmentTable.end()", record != records.end());
    // Compared without the wrap of lba - adjustment below the adjustment.
    IXO_ASSERT_CMP("GetHlbaAsUintX(lba - record->adjustment)", lba, <,
                   "GetHlbaAsUintX(record->lbaRange.start + record->lbaRange.numBlocks)",
                   record->lbaRange.start + record->lbaRange.numBlocks + record->adjustment);
    // Copied from the record because an address in a gap takes the previous record's adjustment
    // instead. With blocks 0 to 99 at adjustment 0 and those from 100 at 4, adjusted 105 gives
    // 101, while 101, which no block maps to, lies before 104 and gives 101 by the first record's
    // 0.
    UINT32 adjustment = record->adjustment;
    // An adjusted LBA in the gap before the record's adjusted range.
    if (lba < record->lbaRange.start + record->adjustment && record != records.begin()) {
        adjustment = std::prev(record)->adjustment;
    }
    return lba >= adjustment ? lba - adjustment : 0;
}

// Gate for every range change. Address 0 is refused because the record there is the base of the
// table: adding and removing both alter the record before the given one, and the base has none. A
// refusal is traced, and the caller sees only false.
bool AlignmentManager::AcceptsRange(const char* function, UINT32 lun, UINT64 lba) const
{
    if (lun < mNumLuns && lun < adjustmentTableSet.size() && lba != 0 && lba <= MaxAddressableLba) {
        return true;
    }
    TRACE(csTraceAllError) << "[" << selfThreadName() << "] " << function << ": ignoring LUN " << std::dec << lun
                           << " lba " << HexPrint{lba, kWideHex} << " (LUNs " << mNumLuns << ", max lba "
                           << HexPrint{MaxAddressableLba, kWideHex} << ")" << std::endl;
    return false;
}

UINT64 AlignmentManager::ClampedBlocks(UINT64 lba, UINT64 numBlocks)
{
    // Needs lba at or below MaxAddressableLba, or the subtraction wraps; AddLbaRange calls
    // AcceptsRange first. With a maximum of 999, 500 blocks at 900 become 100.
    return std::min(numBlocks, MaxAddressableLba + 1 - lba);
}

// Changes only the table in memory and takes no lock, so the caller must hold it exclusively and
// write the table out if the change is to last. Adding a range at a start already present replaces
// that record and works out its adjustment anew.
void AlignmentManager::AddLbaRange(UINT32 lun, const UINT64& lba, const UINT64& numBlocks, IOTracker& iot)
{
    if (!AcceptsRange("AddLbaRange", lun, lba)) {
        return;
    }
    // A host partition may claim more than the space: its end would wrap.
    const UINT64 blocks = ClampedBlocks(lba, numBlocks);
    __TraceOperation(__func__, __FILE__, __LINE__, "adding", lun, lba, blocks);
    IXO_ASSERT_CMP("GetHlbaAsUintX(lba)", lba, !=, "0", 0ULL);
    // Records starting inside the new range have to go before the insertion point is looked up,
    // both because the removal shifts the records and because the point must be the first one past
    // the range.
    RemoveSupersededRanges(lun, lba, blocks, iot);
    Records& records = adjustmentTableSet[lun].records;
    auto insertPoint = adjustmentTableSet[lun].ByStart(lba);
    IXO_ASSERT("insertPoint != adjustmentTable.begin()", insertPoint != records.begin());
    // The record runs to the next record's start or to the end of the space, not just for the
    // blocks asked for, because the table may have no gaps. Adding 50 blocks at 100 to a fresh
    // table gives one record for 0 to 99 and one for everything from 100 on.
    UINT64 length = MaxAddressableLba - lba + 1;
    if (insertPoint != records.end()) {
        if (insertPoint->lbaRange.start <= lba + blocks - 1) {
            TRACE(csTraceAllError) << "[" << selfThreadName() << "] "
                                   << "AddLbaRange"
                                   << ": trying to insert LUN " << std::dec << lun << " lba " << HexPrint{lba, kWideHex}
                                   << " numBlocks " << HexPrint{blocks, kWideHex}
                                   << " which overlaps following adjustment with range " << insertPoint->lbaRange
                                   << " adjustment " << std::dec << insertPoint->adjustment << std::endl;
            IXO_ASSERT_CMP("GetHlbaAsUintX(lba + numBlocks - 1)", lba + blocks - 1, <,
                           "GetHlbaAsUintX(insertPoint->lbaRange.start)", insertPoint->lbaRange.start);
        }
        length = insertPoint->lbaRange.start - lba;
    }
    // The insert below can invalidate this reference and insertPoint, so everything needed from
    // both is read or changed before it.
    AdjustmentRecord& prev = *std::prev(insertPoint);
    prev.lbaRange.numBlocks = lba - prev.lbaRange.start;
    // Starts from the previous adjustment, not from 0, so that this range's adjusted blocks begin
    // after the previous range's.
    UINT32 adjustment = alignedAdjustment(lba, prev.adjustment);
    // Past the following range's adjustment the adjusted ranges would meet.
    if (insertPoint != records.end() && adjustment > insertPoint->adjustment) {
        // Order wins over alignment here: with the previous adjustment the two ranges cannot
        // overlap once adjusted, but lba itself stays unaligned.
        adjustment = prev.adjustment;
    }
    records.insert(insertPoint, {LbaRange(lba, length), adjustment});
    __TraceOperation(__func__, __FILE__, __LINE__, "added", lun, lba, blocks);
    TRACE(csTraceVrbmFlow) << "AddLbaRange"
                           << " lun " << std::dec << lun << " "
                           << "lba " << lba << " num blocks " << blocks << std::endl;
}

// Removes every record that starts from lba up to, but not including, lba + numBlocks. Each one
// merges into the record before it, so the space stays covered. A record that starts before lba is
// kept, even if it reaches into the range.
void AlignmentManager::RemoveSupersededRanges(UINT32 lun, const UINT64& lba, const UINT64& numBlocks, IOTracker& iot)
{
    IXO_ASSERT_CMP("GetHlbaAsUintX(lba)", lba, !=, "0", 0ULL);
    AdjustmentTable& table = adjustmentTableSet[lun];
    UINT64 lastRemovedStart = 0;
    for (;;) {
        // Searched again on each pass, because erasing a record invalidates iterators into the
        // table.
        const auto firstFollowingRange = table.ByStart(lba);
        IXO_ASSERT("firstFollowingRange != adjustmentTable.begin()", firstFollowingRange != table.records.begin());
        if (firstFollowingRange == table.records.end()) {
            return;
        }
        const UINT64 start = firstFollowingRange->lbaRange.start;
        IXO_ASSERT_CMP("GetHlbaAsUintX(firstFollowingRange->lbaRange.start)", start, !=, "0", 0ULL);
        // Meeting the same start twice would mean the removal had changed nothing, and the loop
        // would never advance.
        IXO_ASSERT_CMP("GetHlbaAsUintX(firstFollowingRange->lbaRange.start)", start, !=,
                       "GetHlbaAsUintX(lastRemovedStart)", lastRemovedStart);
        if (lba + numBlocks <= start) {
            return;
        }
        lastRemovedStart = start;
        RemoveLbaRange(lun, start, iot);
    }
}

// Removes only a record that starts exactly at lba; an address inside a record, or past the last
// start, is traced and ignored. The caller holds the lock exclusively.
void AlignmentManager::RemoveLbaRange(UINT32 lun, UINT64 lba, IOTracker&)
{
    if (!AcceptsRange("RemoveLbaRange", lun, lba)) {
        return;
    }
    Records& records = adjustmentTableSet[lun].records;
    const auto removePoint = adjustmentTableSet[lun].ByStart(lba);
    if (removePoint == records.end()) {
        __TraceOperation(__func__, __FILE__, __LINE__, "ignoring removal of", lun, lba, 0);
        return;
    }
    if (removePoint->lbaRange.start != lba) {
        __TraceOperation(__func__, __FILE__, __LINE__, "ignoring removal of", lun, removePoint->lbaRange.start,
                         removePoint->lbaRange.numBlocks);
        return;
    }
    __TraceOperation(__func__, __FILE__, __LINE__, "removing", lun, lba, removePoint->lbaRange.numBlocks);
    IXO_ASSERT("removePoint != adjustmentTable.begin()", removePoint != records.begin());
    AdjustmentRecord& prev = *std::prev(removePoint);
    // The previous record takes over the removed blocks and with them its own adjustment applies
    // there. Removing 100 to 299 after a record for 0 to 99 leaves 300 - 0 = 300 blocks. This has
    // to come before the erase, which invalidates both prev and removePoint.
    prev.lbaRange.numBlocks = removePoint->lbaRange.End() - prev.lbaRange.start;
    records.erase(removePoint);
    __TraceOperation(__func__, __FILE__, __LINE__, "removed", lun, lba, 0);
    TRACE(csTraceVrbmFlow) << "AM::"
                           << "RemoveLbaRange"
                           << " lun " << std::dec << lun << " "
                           << "lba " << lba << std::endl;
}

// Writes one LUN's whole table through the store's reader. Without a reader the answer is
// DiskNotReady, traced like any other failure.
StatusCode AlignmentManager::WriteTable(const char* operation, const char* failure, UINT32 lun, IOTracker& iot)
{
    const StatusCode status = store.mReader != nullptr ? store.mReader->WriteToStore(lun, adjustmentTableSet[lun], iot)
                                                       : StatusCode(StatusCode::DiskNotReady);
    if (status.failed()) {
        TRACE(csTraceAllError) << "AM::" << operation << failure << std::dec << lun << "\n";
    }
    return status;
}

void AlignmentManager::LockAndAddLbaRange(UINT32 lun, const UINT64& lba, const UINT64& numBlocks)
{
    if (!AcceptsRange("LockAndAddLbaRange", lun, lba)) {
        return;
    }
    // Declared outside the inner scope, as the lock instance is given this tracker and the commit
    // comes after that instance is destroyed.
    IOTracker iot(IOTracker::WRITE);
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&lock, iot);
        AddLbaRange(lun, lba, numBlocks, iot);
        (void)WriteTable("LockAndAddLbaRange", " error writing AM table back to disk for lun ", lun, iot); // traced
    }
    (void)iot.commit(); // the table stays changed in memory whatever the disks say
}

void AlignmentManager::LockAndRemoveLbaRange(UINT32 lun, UINT64 lba)
{
    if (!AcceptsRange("LockAndRemoveLbaRange", lun, lba)) {
        return;
    }
    IOTracker iot(IOTracker::WRITE);
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&lock, iot);
        RemoveLbaRange(lun, lba, iot);
        (void)WriteTable("LockAndRemoveLbaRange", " error writing AM table back to disk for lun ", lun, iot); // traced
    }
    (void)iot.commit(); // the table stays changed in memory whatever the disks say
}

// Returns the table to its single unadjusted record and writes it out. The write goes into the
// caller's tracker and is not committed here, so the commit is left to the caller.
StatusCode AlignmentManager::LockAndRemoveAllRanges(UINT32 lun, IOTracker& iot)
{
    if (!AcceptsRange("LockAndRemoveAllRanges", lun, 1)) {
        return StatusCode::InvalidLun;
    }
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&lock, iot);
    adjustmentTableSet[lun].Reset();
    return WriteTable("LockAndRemoveAllRanges", " error writing AM table back to disk for lun ", lun, iot);
}

StatusCode AlignmentManager::SynchroniseStore(UINT32 lun)
{
    if (!AcceptsRange("SynchroniseStore", lun, 1)) {
        return StatusCode::InvalidLun;
    }
    IOTracker iot(IOTracker::WRITE);
    StatusCode status = StatusCode::Success;
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&lock, iot);
        status = WriteTable("SynchroniseStore", " error synchronising AM table back to disk for lun ", lun, iot);
        // Done whether or not the write succeeded, and under the same lock that LoadLbaRange holds
        // when it looks in this cache.
        store.cache[lun].Reset();
    }
    (void)iot.commit(); // the write's status is the answer
    return status;
}

// Puts a stored start and adjustment back without recomputing them, so addresses convert as they
// did when the record was stored. The stored length is ignored; the record runs to the end of the
// one it splits.
void AlignmentManager::RestoreRecord(UINT32 lun, const AdjustmentRecord& stored)
{
    // Pack load finds partitions in increasing order, so the holder is
    // normally the last record; any holder keeps the table contiguous.
    Records& records = adjustmentTableSet[lun].records;
    // The search returns a const iterator, so its distance from the start is used to get one that
    // allows changes.
    const auto holder = records.begin() + (forwardSearch(records, stored.lbaRange.start) - records.cbegin());
    const UINT64 start = stored.lbaRange.start;
    // A record already starting here needs only its adjustment replaced; splitting it would leave
    // an empty record in front.
    if (holder->lbaRange.start == start) {
        holder->adjustment = stored.adjustment;
        return;
    }
    // Built before the holder is shortened, since End() depends on the holder's length. Splitting
    // blocks 0 to 999 at 100 gives 1000 - 100 = 900 blocks here and leaves the holder 100.
    const AdjustmentRecord restored{LbaRange(start, holder->lbaRange.End() - start), stored.adjustment};
    holder->lbaRange.numBlocks = start - holder->lbaRange.start;
    records.insert(std::next(holder), restored);
}

// Takes the stored adjustment if the cache has one for this start. Otherwise a dynamic disk's
// range is left out of the table, and for any other disk a new adjustment is computed. Either way
// only memory changes; nothing is written to the store here.
void AlignmentManager::LoadLbaRange(UINT32 lun, const UINT64& lba, const UINT64& numBlocks)
{
    TRACE(csTraceVrbmFlow) << "AlignmentMgr:"
                           << "LoadLbaRange"
                           << " lun " << std::dec << lun << " lba " << lba << " num blocks " << numBlocks << "\n";
    if (!AcceptsRange("LoadLbaRange", lun, lba)) {
        return;
    }
    IOTracker iot(IOTracker::READ);
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&lock, iot);
    AdjustmentRecord stored;
    if (store.GetFromCache(lun, lba, stored)) {
        __TraceOperation(__func__, __FILE__, __LINE__, "adding", lun, lba, numBlocks);
        TRACE(csTraceVrbmFlow) << "LoadLbaRange"
                               << " loading exact match into the main table" << std::endl;
        RestoreRecord(lun, stored);
        __TraceOperation(__func__, __FILE__, __LINE__, "added", lun, lba, numBlocks);
    } else if (alignmentNeighbours().IsDynamicDisk(lun)) {
        TRACE(csTraceVrbmFlow) << "LoadLbaRange"
                               << " no match found, skip it since it's dynamic disk" << std::endl;
    } else {
        TRACE(csTraceVrbmFlow) << "LoadLbaRange"
                               << " no match found, creating new" << std::endl;
        AddLbaRange(lun, lba, numBlocks, iot);
    }
}

StatusCode AlignmentManager::LoadDiskPack()
{
    // Set before the tables are reset, because the first reset takes the size of the space from
    // it.
    MaxAddressableLba = kMaxAddressableLba;
    mNumLuns = catLunCount();
    // The 0 makes the tables non-sparse, so that the reset below gives each its covering record; a
    // sparse table would stay empty and conversions would find no holder.
    adjustmentTableSet.assign(mNumLuns, AdjustmentTable(0));
    for (AdjustmentTable& table : adjustmentTableSet) {
        table.Reset();
    }
    TRACE(csTraceAllInfo) << "[" << selfThreadName() << "] "
                          << "LoadDiskPack"
                          << ": initialized adjustmentTableSet" << std::endl;
    return store.LoadDiskPack();
}

// Prints the LUN's whole table after the message, so the caller must already hold the lock. The
// early return spares each range change that cost while the trace is off.
void AlignmentManager::__TraceOperation(const char* function, const char* file, int line, const std::string& operation,
                                        UINT32 lun, const UINT64& lba, UINT64 numBlocks) const
{
    if (!csTraceAllInfo.IsOn()) {
        return;
    }
    csTraceAllInfo << "[" << selfThreadName() << "] "
                   << "AlignmentManager::" << function << " (" << file << ":" << std::dec << line << "): " << operation
                   << " LUN " << lun << " HLBA " << HexPrint{lba, kWideHex} << " numBlocks "
                   << HexPrint{numBlocks, kWideHex} << "; new adjustmentTable for LUN:" << std::endl;
    csTraceAllInfo << "[" << selfThreadName() << "] ";
    DumpWithoutLock(csTraceAllInfo, lun);
}

void AlignmentManager::DumpWithoutLock(std::ostream& os, UINT32 lun) const
{
    const FormatSaver saved(os);
    constexpr int kColumn = 15;
    os << "contents of adjustment table for LUN " << std::dec << lun << std::endl;
    os << std::right << std::setfill(' ') << std::setw(kColumn) << "LBA"
       << " " << std::setw(kColumn) << "Num Blocks"
       << " " << std::setw(kColumn) << "Adjust\n";
    for (int column = 0; column < 3; ++column) {
        os << std::string(kColumn, '-') << " ";
    }
    os << std::endl;
    // An unknown LUN prints the headings and no rows. Rows are in hexadecimal, although the LUN
    // above them is decimal.
    if (lun < adjustmentTableSet.size()) {
        os << std::hex;
        for (const AdjustmentRecord& record : adjustmentTableSet[lun].records) {
            os << std::setw(kColumn) << record.lbaRange.start << std::setw(kColumn) << record.lbaRange.numBlocks
               << std::setw(kColumn) << record.adjustment << std::endl;
        }
    }
}

void AlignmentManager::Dump(std::ostream& os) const
{
    os << "AlignmentManager diags:" << std::endl
       << std::endl
       << "# LUNs supported in core " << std::dec << mNumLuns << std::endl
       << "Max LBA supported " << std::hex << MaxAddressableLba << std::dec << std::endl
       << std::endl;
    // Held to the end of the function, so the tables and the store's dump are printed under one
    // hold. This is why the per-LUN dump takes no lock itself.
    ExtendingLockObject::SharedLockInstance hold(&lock);
    CATLookupTable& cat = CATManager::GetInstance()->GetCATLookupTable();
    for (UINT32 lun = 0; lun < mNumLuns; ++lun) {
        // Skips LUNs that have not been used, whose tables would otherwise fill the listing.
        if (cat.HasLunBeenUsed(lun, true)) {
            DumpWithoutLock(os, lun);
        }
    }
    os << std::endl;
    store.Dump(os);
}

void DisplayAlignmentTable(std::ostream& os)
{
    if (!systemDiskPackLoaded()) {
        os << "Disk Pack is not loaded. Skip Alignment display." << std::endl;
        return;
    }
    AlignmentManager::GetInstance()->Dump(os);
}

// Takes no arguments and returns 0 even when no pack is loaded; the printed message is then the
// only sign.
int ShowAlignmentTableCommandHandler(int, char**, std::ostream& os)
{
    DisplayAlignmentTable(os);
    return 0;
}
