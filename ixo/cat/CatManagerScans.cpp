// The CAT manager's state report and its developer tools over the lookup
// table: dumps of CAT entries, runs of initialised entries, the LBAs mapped
// to a cluster, disk-contiguous host ranges and the redundancy of every
// mapped cluster. They look at the table through read lookups of one batch
// at a time, holding a batch's CAT-sector locks only while they look at it,
// and never write an entry back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

// Entries of one lookup of a walk, and the sectors they cover.
constexpr UINT32 kBatchEntries = 128;
// Host sectors behind one CAT entry. All LBA arithmetic in this file goes through it: cluster
// index is LBA / 8, and the entry i places on in a batch starts at base + 8 * i.
constexpr UINT32 kSectorsPerCluster = 8;
// 128 entries of 8 sectors make 1024 sectors. kProgressSectors must stay a multiple of this, or
// the progress test in ScanCLTVerifyRedundancy would hit fewer batch ends.
constexpr UINT64 kBatchSectors = kBatchEntries * kSectorsPerCluster;
// A progress mark for every this many sectors of a run verified.
constexpr UINT64 kProgressSectors = 65536;
// The most clusters one "dumpclt" shows.
constexpr UINT32 kMaxDumpClusters = 1156;
// MAX_LUNS is a count and LUNs are numbered from 0, so the highest one accepted is one less.
constexpr UINT32 kLastDumpLun = CATLookupTable::MAX_LUNS - 1;
constexpr UINT64 kNoLimit = std::numeric_limits<UINT64>::max();
constexpr unsigned kDiagnosticSafety = 55;

CATLookupTable& table() { return CATManager::GetInstance()->GetCATLookupTable(); }

HexPrint hex64(UINT64 value) { return HexPrint{value, 4}; }
HexPrint hex32(UINT64 value) { return HexPrint{value, 2}; }

// One read lookup of up to `count` entries, completed unwritten when the
// batch goes; its transaction is never committed.
class Batch {
public:
    // The entries only point at the buffer, which this object owns; it has to outlive every use of
    // operator[].
    Batch() { mEntries.pWriteCATEntries = mBuffer.get(); }
    ~Batch()
    {
        // Only a successful lookup is completed. The destructor body runs before the members go,
        // so the buffer and the tracker are still alive for this call.
        if (mHeld) {
            (void)table().Complete(mEntries, mIot, false); // nothing is written back
        }
    }
    // A copy would complete the same lookup a second time.
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Meant for one call per object: the destructor completes once, so a second lookup would take
    // over the entries of the first without completing them. The walks therefore build a new Batch
    // for each step.
    StatusCode lookUp(UINT32 lun, UINT64 lba, UINT32 count)
    {
        const StatusCode status = table().GetCATEntry(mEntries, lun, lba, count, CATLookupTable::CLT_READ, mIot);
        mHeld = status.ok();
        return status;
    }
    const CATEntry& operator[](UINT32 i) { return mEntries.Entry(i); }
    IOTracker& tracker() { return mIot; }

private:
    std::unique_ptr<WriteCATEntries> mBuffer{new WriteCATEntries};
    CATEntries mEntries;
    IOTracker mIot{IOTracker::READ};
    bool mHeld = false;
};

// The next run of initialised entries after the cursor, in a read
// transaction of its own.
bool nextRun(ActiveCATEntries& cursor)
{
    IOTracker iot(IOTracker::READ);
    // The cursor is input and output: the search starts from it and the run found replaces it.
    // Passing it back unchanged moves on to the following run, so callers must leave it alone
    // between calls when they loop over the runs.
    return table().FindCATEntryRuns(cursor, kNoLimit, iot);
}

void printRun(std::ostream& os, const ActiveCATEntries& run)
{
    // std::hex stays set on a stream until something changes it, and the callers go on to print
    // decimal zone numbers to the same stream.
    FormatSaver saver(os);
    os << "Initialized run: LUN: " << std::dec << run.lun << ", startLba: 0x" << std::hex << run.startLba
       << ", length: 0x" << run.length << std::endl;
}

// Calls `visit` (batch, entry index, its LBA) for every entry of the run,
// batch by batch, and `afterBatch` (sectors walked) after each; false
// (reported) when a lookup fails.
template <typename Visit, typename AfterBatch>
bool walkRun(std::ostream& os, const ActiveCATEntries& run, Visit visit, AfterBatch afterBatch)
{
    // Comparing the distance walked with the length avoids computing startLba + length, which
    // could wrap. A run of 2056 sectors takes three steps, at distances 0, 1024 and 2048, with
    // 128, 128 and 1 entries.
    for (UINT64 base = run.startLba; base - run.startLba < run.length; base += kBatchSectors) {
        // The run's own entries only: a batch may reach into the next run.
        const UINT64 left = (run.length - (base - run.startLba) + kSectorsPerCluster - 1) / kSectorsPerCluster;
        const auto count = static_cast<UINT32>(std::min<UINT64>(left, kBatchEntries));
        // Scoped to one step, so each batch is completed before the next lookup. The visitor and
        // afterBatch both run while it is still held.
        Batch batch;
        const StatusCode status = batch.lookUp(run.lun, base, count);
        if (status.failed()) {
            os << "Error getting CATEntries: " << status << std::endl;
            return false;
        }
        for (UINT32 i = 0; i < count; ++i) {
            visit(batch, i, base + kSectorsPerCluster * i);
        }
        // Counts a whole batch even when the last one is short: the 2056-sector run reports 1024,
        // 2048 and 3072. This keeps the value a multiple of kBatchSectors.
        afterBatch(base - run.startLba + kBatchSectors);
    }
    return true;
}

void noProgress(UINT64) {}

} // namespace

std::ostream& CATManager::Dump(std::ostream& os, bool verbose) const
{
    // Without a mapped table only the header line is left out; the counts and the lookup table's
    // own dump still follow.
    if (mTable) {
        const catm::Header& header = mTable->header;
        // The header keeps the LBA in two halves. The high one is widened before the shift, as
        // shifting a 32-bit value by 32 is undefined: high 1 and low 0x10 give 0x100000010.
        const UINT64 maxLba = static_cast<UINT64>(header.maxLbaHigh.Get()) << 32 | header.maxLbaLow.Get();
        os << std::endl
           << "CATManager: size = " << header.headerLength.Get() << " CRC = " << hex32(header.crc.Get())
           << " version = " << header.version.Get() << " maxLba = " << hex64(maxLba) << std::endl;
    }
    os << "CatManager: Alloc/Realloc counts:" << std::endl
       << "   AllocBulk           = " << mStats.AllocBulk << std::endl
       << "   AllocTrans          = " << mStats.AllocTrans << std::endl
       << "   AllocBulkOnTransReq = " << mStats.AllocBulkOnTransReq << std::endl
       << "   AllocTransOnBulkReq = " << mStats.AllocTransOnBulkReq << std::endl
       << "   RetryAlloc          = " << mStats.RetryAlloc << std::endl
       << "   RetryReAlloc        = " << mStats.RetryReAlloc << std::endl
       << std::endl;
    mLookupTable.Dump(os, verbose);
    return os << std::endl;
}

std::ostream& operator<<(std::ostream& os, const CATManager& manager) { return manager.Dump(os, true); }

void CATManager::DumpCLTCommand(UINT32 lun, UINT64 lba, UINT32 count, bool fromdisk, std::ostream& os)
{
    // One batch serves the whole command, so it is held until the last entry is printed. The
    // handler passes an LBA on a cluster boundary and a count from 1 to kMaxDumpClusters.
    Batch batch;
    const StatusCode status = batch.lookUp(lun, lba, count);
    if (status.failed()) {
        os << "CLT Lookup failed : status code " << status << std::endl;
        return;
    }
    os << "Reading CLT entries for LUN " << lun << " LBA " << hex64(lba) << " - "
       << hex64(lba + kSectorsPerCluster * count - 1) << " (" << count << " clusters) "
       << (fromdisk ? "via cache (and invalidate) " : "via cache ") << std::endl;
    const UINT32 sectorsPerChunk = CATLookupTable::numberOfSectorsPerChunk;
    for (UINT32 i = 0; i < count; ++i) {
        const UINT64 at = lba + kSectorsPerCluster * i;
        // Splits the cluster index into a place within its CLT sector and that sector's place
        // within its chunk. With 100 entries a sector, say, LBA 808 is cluster 101: place 1 of
        // sector 1.
        const UINT64 cluster = at / kSectorsPerCluster;
        const UINT64 place = cluster % CATLookupTable::kCatEntriesPerSector;
        const UINT64 inChunk = cluster / CATLookupTable::kCatEntriesPerSector % sectorsPerChunk;
        const CATEntry& entry = batch[i];
        // The hash column joins two fields, the scavenger tick above the low eight bits and the
        // hash key below: tick 0x12 with key 0x34 shows as 0x1234.
        os << "LBA: " << hex64(at) << " using cluster at zone " << entry.GetZoneNumber() << " clusterNum "
           << hex32(entry.GetClusterNumber()) << " hash "
           << hex32(static_cast<UINT32>(entry.GetScavengerTick()) << 8 | entry.GetHashKey()) << " timestamp "
           << hex32(entry.GetTimestamp());
        if (place == 0) {
            os << " CLT SECTOR START" << (inChunk == 0 ? " CHUNK START" : "");
        }
        if (place == CATLookupTable::kCatEntriesPerSector - 1) {
            os << " CLT SECTOR END" << (inChunk == sectorsPerChunk - 1 ? " CHUNK END" : "");
        }
        os << std::endl;
    }
}

void CATManager::ScanCLTVerifyRedundancy(std::ostream& os)
{
    ZoneManager& zones = *ZoneManager::GetInstance();
    const UINT64 clusterBytes = SystemDrivePackInfo.mClusterSize;
    ActiveCATEntries cursor;
    while (nextRun(cursor)) {
        os << std::endl;
        printRun(os, cursor);
        os.flush();
        // Runs inside walkRun while the batch is held, and verifies under the batch's own tracker.
        // A cluster that fails is reported and the walk goes on; only a failed lookup ends the
        // scan, without the closing message.
        const auto verify = [&](Batch& batch, UINT32 i, UINT64) {
            const CATEntry& entry = batch[i];
            // An unmapped entry names no cluster, so there is nothing to verify.
            if (entry.IsUnmapped()) {
                return;
            }
            // Byte range within the zone, end exclusive. With 4096-byte clusters, cluster 3 is
            // 12288 to 16384. The 64-bit clusterBytes makes the product 64 bits wide.
            const UINT64 start = entry.GetClusterNumber() * clusterBytes;
            if (zones
                    .LockAndVerifyRedundancy(entry.GetZoneNumber(), start, start + clusterBytes, nullptr,
                                             batch.tracker())
                    .failed()) {
                os << "Verify Redundancy failed for Zone " << entry.GetZoneNumber() << " cluster "
                   << hex32(entry.GetClusterNumber()) << std::endl;
            }
        };
        // Marks go to the console, not into the report. At 1024 sectors a batch, one appears after
        // every 64 batches of a run, and the count starts again with each run.
        const auto progress = [](UINT64 walked) {
            if (walked % kProgressSectors == 0) {
                std::cout << "." << std::flush;
            }
        };
        if (!walkRun(os, cursor, verify, progress)) {
            return;
        }
    }
    os << "CLT Verify Redundancy complete" << std::endl;
}

void CATManager::ScanCLT(UINT32 lun, std::ostream& os, UINT32 zone, UINT32 cluster)
{
    ActiveCATEntries cursor;
    // For a single LUN the search starts there, which spares the runs of the LUNs before it.
    cursor.lun = lun == kAllLuns ? 0 : lun;
    while (nextRun(cursor)) {
        // Runs of other LUNs are passed over, not taken as the end, so the search still continues
        // to the last run of the table.
        if (lun != kAllLuns && cursor.lun != lun) {
            continue;
        }
        // Zone 0 selects the plain listing of runs, which needs no lookup of entries. Any other
        // zone searches for the given cluster.
        if (zone == 0) {
            printRun(os, cursor);
            continue;
        }
        // Does not stop at a match, since several LBAs can map to the same cluster and each is
        // wanted.
        const auto match = [&](Batch& batch, UINT32 i, UINT64 at) {
            const CATEntry& entry = batch[i];
            if (entry.GetZoneNumber() == zone && entry.GetClusterNumber() == cluster) {
                os << "LBA " << hex64(at) << " maps to Zone: " << zone << " and Cluster: " << cluster << std::endl;
            }
        };
        if (!walkRun(os, cursor, match, noProgress)) {
            return;
        }
    }
}

namespace {

// The walk of ScanContigLBAs: the range being extended (length 0: none)
// and what is left to look at.
class ContigWalk {
public:
    // The start is rounded down to its cluster, so LBA 21 starts at 16. The sector count is
    // widened before 7 is added, because a count near 2^32 would wrap in 32 bits.
    ContigWalk(std::ostream& os, UINT32 lun, UINT64 lba, UINT32 sectors, bool firstOnly)
        : mOs(os), mLun(lun), mEnd(lba + sectors), mCursor(lba / kSectorsPerCluster * kSectorsPerCluster),
          mRemaining((static_cast<UINT64>(sectors) + kSectorsPerCluster - 1) / kSectorsPerCluster),
          mFirstOnly(firstOnly)
    {
    }

    void run()
    {
        while (mRemaining > 0 && !mDone) {
            // A fresh cursor each time, built from the walk's own position, since the search
            // overwrites it.
            ActiveCATEntries found{mLun, mCursor, 0};
            const bool any = nextRun(found);
            mOs << "findCatEntryRuns " << found.lun << " " << hex64(found.startLba) << " " << found.length << std::endl;
            // The search is not bounded by the request, so it may return a run of another LUN or
            // one past the end. Either way nothing more of the request is initialised.
            if (!any || found.lun != mLun || found.startLba >= mEnd) {
                break;
            }
            // A gap uses up the request like entries looked at: from cursor 1024 to a run at 1088
            // are 8 clusters. If fewer than that remain, the request ends inside the gap.
            const UINT64 skipped = (found.startLba - mCursor) / kSectorsPerCluster;
            if (skipped > mRemaining) {
                break;
            }
            if (skipped > 0) {
                // Uninitialised entries between the runs map nothing.
                endRange();
            }
            mRemaining -= skipped;
            mCursor = found.startLba;
            // With mFirstOnly the gap may just have closed the wanted range; mDone is then set,
            // and walk returns without a lookup.
            walk(found);
        }
        // After a failed lookup the open range is not printed, as where it really ends is unknown.
        if (!mError) {
            finish();
        }
    }

private:
    struct Range {
        // firstLba counts sectors while length counts clusters; zone and cluster are the place of
        // the first cluster.
        UINT64 firstLba = 0;
        UINT32 zone = 0;
        UINT32 cluster = 0;
        UINT64 length = 0;
    };

    // The run's entries from the cursor on; the stretch up to the next run
    // holds no entry, so the search goes on from there.
    void walk(const ActiveCATEntries& run)
    {
        const UINT64 runEnd = run.startLba + run.length;
        while (mRemaining > 0 && !mDone && mCursor < runEnd) {
            const UINT64 left = (runEnd - mCursor + kSectorsPerCluster - 1) / kSectorsPerCluster;
            const auto count = static_cast<UINT32>(std::min<UINT64>(left, kBatchEntries));
            Batch batch;
            const StatusCode status = batch.lookUp(mLun, mCursor, count);
            if (status.failed()) {
                mOs << "Error getting CATEntries: " << status << std::endl;
                mError = mDone = true;
                return;
            }
            // The batch may hold more entries than the request has left, so mRemaining is checked
            // for each one.
            for (UINT32 i = 0; i < count && mRemaining > 0 && !mDone; ++i, --mRemaining) {
                look(batch[i], mCursor + kSectorsPerCluster * i);
            }
            mCursor += kSectorsPerCluster * count;
        }
    }

    void look(const CATEntry& entry, UINT64 at)
    {
        mLookedAt = true;
        // An entry extends the range only if its cluster directly follows in the same zone: zone
        // 5, cluster 10, length 3 needs zone 5, cluster 13 next. The sum is 64 bits wide and
        // cannot wrap round to a low cluster number.
        if (mRange.length > 0 && !entry.IsUnmapped() && entry.GetZoneNumber() == mRange.zone &&
            entry.GetClusterNumber() == mRange.cluster + mRange.length) {
            ++mRange.length;
            return;
        }
        // Must come before mRange is overwritten, or the open range would be lost unprinted. It
        // may also set mDone, in which case no new range is started.
        endRange();
        if (!entry.IsUnmapped() && !mDone) {
            mRange = Range{at, entry.GetZoneNumber(), entry.GetClusterNumber(), 1};
        }
    }

    void endRange()
    {
        if (mRange.length == 0) {
            return;
        }
        // The end shown is the first LBA after the range: 3 clusters from 0x100 print as 0x100 -
        // 0x118.
        mOs << "Found LBA run : LBA " << hex64(mRange.firstLba) << " - "
            << hex64(mRange.firstLba + kSectorsPerCluster * mRange.length) << " (" << mRange.length << " clusters)"
            << std::endl;
        mRange.length = 0;
        mFound = true;
        mDone = mFirstOnly;
    }

    void finish()
    {
        // A range reaching the end of the request is still open here, as only a break in it closes
        // it earlier.
        endRange();
        if (!mFound && mLookedAt) {
            mOs << "No clusters allocated in requested range" << std::endl;
        }
    }

    std::ostream& mOs;
    UINT32 mLun;
    // First sector past the request; a run starting here or later ends the search.
    UINT64 mEnd;
    UINT64 mCursor;
    // Clusters of the request not yet looked at or skipped as a gap.
    UINT64 mRemaining;
    bool mFirstOnly;
    Range mRange;
    bool mFound = false;
    bool mLookedAt = false;
    bool mDone = false;
    bool mError = false;
};

} // namespace

void CATManager::ScanContigLBAs(std::ostream& os, UINT32 lun, UINT64 lba, UINT32 sectors, bool firstOnly)
{
    ContigWalk(os, lun, lba, sectors, firstOnly).run();
}

namespace {

// Text that is no number reads as 0. Base 0 takes the base from the prefix: 0x for hexadecimal, a
// leading 0 for octal.
UINT64 number(const char* text, int base) { return std::strtoull(text, nullptr, base); }
UINT32 number32(const char* text, int base)
{
    // Clamped rather than cut off: 0x100000001 becomes 0xFFFFFFFF, not LUN or count 1.
    return static_cast<UINT32>(std::min<UINT64>(number(text, base), 0xFFFFFFFF));
}

int DumpCLTCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (!systemDiskPackLoaded()) {
        out << "No disk pack loaded." << std::endl;
        return -1;
    }
    if (argc < 3 || argc > 5) {
        out << "You must specify the LUN, LBA & number of clusters. Specify 'fromdisk' to skip the cache" << std::endl
            << "dumpclt <LUN> <LBA> [<numClusters>=1] [<fromdisk>]" << std::endl;
        return -1;
    }
    const UINT32 lun = number32(argv[1], 0);
    const UINT64 lba = number(argv[2], 0);
    UINT32 count = argc > 3 ? number32(argv[3], 0) : 1;
    if (lun > kLastDumpLun) {
        out << "Invalid LUN -- maximum " << CATLookupTable::MAX_LUNS << std::endl;
        return 0;
    }
    // The range DumpCLTCommand prints ends at lba + 8 * count - 1, which needs at least one
    // cluster.
    if (count == 0) {
        out << "No clusters requested" << std::endl;
        return 0;
    }
    if (count > kMaxDumpClusters) {
        out << "Too many clusters requested; limiting request to " << kMaxDumpClusters << " clusters" << std::endl;
        count = kMaxDumpClusters;
    }
    // Compares only the length of the word itself, so longer text that begins with it is accepted
    // too.
    const bool fromdisk = argc > 4 && std::strncmp(argv[4], "fromdisk", std::strlen("fromdisk")) == 0;
    // Rounded down to the cluster holding the LBA: 1003 is looked up as 1000.
    CATManager::GetInstance()->DumpCLTCommand(lun, lba / kSectorsPerCluster * kSectorsPerCluster, count, fromdisk, out);
    return 0;
}

int cltVerifyRedundancyCommand(int argc, char**, std::ostream& out)
{
    if (argc != 1) {
        out << "cltVerifyRedundancyCommand called with invalid parameters ..." << std::endl
            << "valid syntax: ixo cltVerifyRedundancy" << std::endl;
        return -1;
    }
    // The report goes to coutTrace; the command's own stream gets only the usage text.
    CATManager::GetInstance()->ScanCLTVerifyRedundancy(coutTrace);
    return 0;
}

int listCLTRangesCommand(int argc, char** argv, std::ostream& out)
{
    // Three arguments would be a zone without its cluster, so that form is refused.
    if (argc != 1 && argc != 2 && argc != 4) {
        out << "listCLTRanges called with invalid parameters ..." << std::endl
            << "valid syntax: ixo listCLTRanges [<LUN> [<Zone> <Cluster>]]" << std::endl;
        return -1;
    }
    // Read in base 10, unlike the zone and cluster: "0x10" would give LUN 0.
    const UINT32 lun = argc > 1 ? number32(argv[1], 10) : CATManager::kAllLuns;
    const UINT32 zone = argc > 3 ? number32(argv[2], 0) : 0;
    const UINT32 cluster = argc > 3 ? number32(argv[3], 0) : 0;
    CATManager::GetInstance()->ScanCLT(lun, out, zone, cluster);
    return 0;
}

int listContigLBAsCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 3 && argc != 4) {
        out << "listContigLBAs called with invalid parameters ..." << std::endl
            << "valid syntax: ixo listContigLBAs <LUN> <LBA> [<Num Sectors>]" << std::endl
            << "If <Num Sectors> is not specified, the length of the run from <LBA> will be shown" << std::endl;
        return -1;
    }
    const UINT32 lun = number32(argv[1], 10);
    const UINT64 lba = number(argv[2], 0);
    CATManager& manager = *CATManager::GetInstance();
    // Without a sector count the scan stops after the first range, and its reach is the largest
    // 32-bit multiple of 8: 4294967288 sectors, or 536870911 clusters.
    if (argc == 4) {
        manager.ScanContigLBAs(out, lun, lba, number32(argv[3], 0));
    } else {
        // The range from lba on, as long as it goes: at most the lookups' reach.
        manager.ScanContigLBAs(out, lun, lba, std::numeric_limits<UINT32>::max() / 8 * 8, true);
    }
    out << "listContigLBAs complete" << std::endl;
    return 0;
}

void CATManagerDiags(std::ostream& os)
{
    os << "These are the diags for the CATManager" << std::endl;
    CATManager::GetInstance()->Dump(os, true);
}

} // namespace

// The host paths register their contexts with it.
DiagnosticHandler CATManagerDiagnosticsHandler(CATManagerDiags, "CATManager", kDiagnosticSafety);

namespace {

// These objects are built during static initialisation, when those of other source files may not
// exist yet. The handlers fetch the manager only when they run.
ConsoleCommand dumpCltCommand("dumpclt", "read designated CLT entries from LUN, LBA and numClusters",
                              DumpCLTCommandHandler, "", false);
// The handler's usage text spells this name out again, so the two have to change together.
ConsoleCommand listCltRangesCommand("listCLTRanges", "Command to list the CLT Ranges for each LUN",
                                    listCLTRangesCommand, "", false);
ConsoleCommand listContigLbasCommand("listContigLBAs", "Command to list host LBA ranges that are contiguous on disk",
                                     listContigLBAsCommand, "", false);
ConsoleCommand verifyRedundancyCommand("cltVerifyRedundancy", "Command to scan the CLT and verify redundancy",
                                       cltVerifyRedundancyCommand, "", false);

} // namespace
