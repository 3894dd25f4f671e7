#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <ios>
#include <optional>
#include <vector>

#include "ixo/diskmanager/DiskBatch.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/regionmanager/StorageSystem.h"

namespace {

Trace DLBATraceEntry("dlbamdtracker", "vrbh", "entry", false);
Trace DLBATraceExit("dlbamdtracker", "vrbh", "entry", false);
Trace DLBATraceRead("dlbamdtracker", "vrbl", "read", false);
Trace DLBATraceWrite("dlbamdtracker", "vrbl", "write", false);
Trace DLBATraceError("dlbamdtracker", "error", "flow", true);

// A whole chunk copied in by a write is traced with the read's words.
const MetaDataTracker::Traces kTraces{DLBATraceRead, DLBATraceWrite, DLBATraceError,
                                      "Copying data chunk from cache: remaining "};

constexpr unsigned int kDiagnosticsRating = 55;
constexpr UINT64 kDumpDefaultSectors = MetaDataTracker::kUnitSectors;

// Counts a write from its start to its end.
class WriteCount {
public:
    WriteCount(std::atomic<UINT64>& started, std::atomic<UINT64>& finished) : mFinished(finished)
    {
        started.fetch_add(1);
    }
    ~WriteCount() { mFinished.fetch_add(1); }
    WriteCount(const WriteCount&) = delete;
    WriteCount& operator=(const WriteCount&) = delete;

private:
    std::atomic<UINT64>& mFinished;
};

void traceReadRequest(unsigned short slot, UINT64 startSector, unsigned long sectorCount)
{
    TRACE(DLBATraceRead) << "Reading data through cache from PhysicalDisk " << slot << " startSector " << startSector
                         << " sectorCount " << sectorCount << std::endl;
}

void DLBATrackerDiags(std::ostream& os)
{
    os << "These are the diags for the DLBAT Cache" << std::endl;
    DiskLBAMetaDataTracker* tracker = storageSystem().DiskLBAMetaDataCache();
    if (tracker != nullptr) {
        tracker->Dump(os, false, ~0ul);
    }
}

DiagnosticHandler DLBATrackerDiagnosticsHandler(DLBATrackerDiags, "DLBATracker", kDiagnosticsRating);

int dmdumpUsage(std::ostream& out)
{
    out << "You must specify the physical disk, LBA & number of sectors. "
        << "Number of sectors and LBA must be a multiple of " << MetaDataTracker::kUnitSectors << std::endl
        << "Specify 'fromdisk' to skip the cache. "
        << "dmdump <PD> LBA [<numSectors>=" << kDumpDefaultSectors << "] [fromdisk]" << std::endl;
    return -1;
}

bool asksForHelp(const char* word) { return std::strncmp(word, "help", 4) == 0 || word[0] == '?'; }

int dmdumpCommand(int argc, char** argv, std::ostream& out)
{
    const int words = argc - 1;
    if (words < 2 || words > 4 || asksForHelp(argv[1])) {
        return dmdumpUsage(out);
    }
    UINT64 slot = 0;
    UINT64 lba = 0;
    if (!MetaDataTracker::ParseNumber(argv[1], slot) || slot > 0xFFFF || !MetaDataTracker::ParseNumber(argv[2], lba)) {
        return dmdumpUsage(out);
    }
    if (lba % MetaDataTracker::kUnitSectors != 0) {
        out << "LBA must be a multiple of " << MetaDataTracker::kUnitSectors << std::endl;
        return -1;
    }
    UINT64 count = kDumpDefaultSectors;
    if (words >= 3 && !MetaDataTracker::ParseNumber(argv[3], count)) {
        return dmdumpUsage(out);
    }
    const UINT64 rounded = MetaDataTracker::Align(0, count).count;
    if (rounded != count) {
        count = rounded;
        out << "Rounding request length up to " << count << " blocks" << std::endl;
    }
    DiskLBAMetaDataTracker* tracker = storageSystem().DiskLBAMetaDataCache();
    if (tracker == nullptr || !tracker->CheckDumpCount(count, out)) {
        return -1;
    }
    const bool fromDisk = words == 4 && MetaDataTracker::IsFromDisk(argv[4]);
    out << "Reading Physical Disk " << slot << " LBA " << std::hex << lba << "-" << lba + count - 1 << std::dec << " ("
        << count << " sectors) " << (fromDisk ? "via cache (and invalidate) " : "via cache ") << std::endl;
    return tracker->DumpSectors(static_cast<unsigned long>(slot), lba, count, fromDisk, out);
}

ConsoleCommand dmdumpConsoleCommand("dmdump", "read designated Disk, LBA, and numSectors", dmdumpCommand, "", false);

} // namespace

DiskLBAMetaDataTracker::DiskLBAMetaDataTracker() : MetaDataTracker("lDLBATLock", kBlocks, kBlockSize)
{
    TRACE(DLBATraceEntry) << "<<DiskLBAMetaDataTracker " << std::endl;
}

DiskLBAMetaDataTracker::~DiskLBAMetaDataTracker()
{
    TRACE(DLBATraceEntry) << "<<~DiskLBAMetaDataTracker " << std::endl;
}

StatusCode DiskLBAMetaDataTracker::WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned short slot,
                                                     UINT64 startSector, bool wholeBlock, IOTracker& iot)
{
    TRACE(DLBATraceWrite) << "Writing data through cache to PhysicalDisk " << slot << " startSector " << startSector
                          << " sectorCount " << sectorCount << std::endl;
    const WriteCount counted(mWritesStarted, mWritesFinished);
    return WriteAligned(buffer, sectorCount, slot, startSector, wholeBlock, iot, kTraces);
}

StatusCode DiskLBAMetaDataTracker::ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned short slot,
                                                    UINT64 startSector, IOTracker& iot)
{
    traceReadRequest(slot, startSector, sectorCount);
    return ReadAligned(buffer, sectorCount, slot, startSector, iot, kTraces);
}

StatusCode DiskLBAMetaDataTracker::VisitThroughCache(unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                                     IOTracker& iot, const std::function<void(SectorRuns runs)>& visit)
{
    traceReadRequest(slot, startSector, sectorCount);
    if (sectorCount == 0) {
        return StatusCode::Success;
    }
    const AlignedRange aligned = Align(startSector, sectorCount);
    CacheTrackerObject* cto = nullptr;
    const StatusCode status = LockAndFill(slot, aligned.sector, aligned.count, cto, iot);
    if (status.failed()) {
        DLBATraceError << "Error during cache lookup" << std::endl;
        return status;
    }
    std::vector<std::span<const UINT8>> runs;
    UINT64 skip = (startSector - aligned.sector) * kSectorSize;
    // The rest of the last unit is held too.
    UINT64 wanted = (aligned.sector + aligned.count - startSector) * kSectorSize;
    UINT8* chunk = nullptr;
    unsigned long length = 0;
    const DataWindow::iterator end = cto->mWindow.end();
    for (DataWindow::iterator it = cto->mWindow.begin(chunk, length); it != end && wanted != 0;
         it.GetNext(chunk, length, __FILE__, __LINE__)) {
        if (skip >= length) {
            skip -= length;
            continue;
        }
        const auto n = static_cast<size_t>(std::min<UINT64>(wanted, length - skip));
        const UINT8* data = chunk + skip;
        // Blocks that lie end to end make one run.
        if (!runs.empty() && runs.back().data() + runs.back().size() == data) {
            runs.back() = std::span<const UINT8>(runs.back().data(), runs.back().size() + n);
        } else {
            runs.emplace_back(data, n);
        }
        skip = 0;
        wanted -= n;
    }
    visit(runs);
    TRACE(DLBATraceRead) << "Unlocking data chunk in cache" << std::endl;
    UnlockRange(cto, false);
    return StatusCode::Success;
}

void DiskLBAMetaDataTracker::PreloadCache(unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                          IOTracker& iot)
{
    traceReadRequest(slot, startSector, sectorCount);
    PreloadAligned(sectorCount, slot, startSector, iot);
}

// Sectors of one disk read ahead of their fill into blocks of the cache's
// own pool, which the fill takes over when no write through the cache began
// since they were read. Seen only by the thread that preloads, on whose
// stack the fill runs.
struct DiskLBAMetaDataTracker::StagedRead {
    const DiskLBAMetaDataTracker* tracker;
    unsigned short slot;
    UINT64 writesStarted;
    UINT64 sector;
    DataStore* store;
    DataWindow* window; // over the whole store

    static thread_local const StagedRead* current;

    // The staged read that holds the fill of [base, base + sectors), at
    // byte `offset` of its window, or null.
    static const StagedRead* covering(const DiskLBAMetaDataTracker& tracker, unsigned short slot, UINT64 base,
                                      UINT64 sectors, const IOTracker& io, unsigned long& offset)
    {
        const StagedRead* staged = current;
        // An error injected for the transaction fails the disk read it makes.
        if (staged == nullptr || (io.mFlags & IOTracker::kInjectedError) != 0 || staged->tracker != &tracker ||
            staged->slot != slot || base < staged->sector ||
            (base - staged->sector + sectors) * kSectorSize > staged->window->GetLength() ||
            tracker.mWritesStarted.load() != staged->writesStarted) {
            return nullptr;
        }
        offset = static_cast<unsigned long>((base - staged->sector) * kSectorSize);
        return staged;
    }
};

thread_local const DiskLBAMetaDataTracker::StagedRead* DiskLBAMetaDataTracker::StagedRead::current = nullptr;

// One range's read ahead: the units it covers, read into blocks of the pool
// when staging is allowed and the pool has them to spare.
struct DiskLBAMetaDataTracker::ReadAhead {
    AlignedRange aligned{};
    DataStore* store = nullptr;       // a reference of its own; only when queued
    std::optional<DataWindow> window; // over the whole store
    size_t read = 0;                  // its index in its run's batch

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead()
    {
        window.reset();
        if (store != nullptr) {
            store->DecRef();
        }
    }
};

void DiskLBAMetaDataTracker::PreloadCache(std::span<const DiskLbaRange> ranges, IOTracker& iot, const RunFilled& filled)
{
    const UINT64 writesStarted = mWritesStarted.load();
    // A write under way may land after the reads ahead: each range is then
    // only filled in turn.
    const bool stage = mWritesFinished.load() == writesStarted;
    std::vector<ReadAhead> reads(ranges.size());
    UINT64 blocks = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        reads[i].aligned = Align(ranges[i].range.start, ranges[i].range.numBlocks);
        blocks += BlocksFor(reads[i].aligned.count);
    }
    // The blocks of all the reads taken at once; without them to spare each
    // range is read when it is filled.
    DataStore* staging = stage && blocks != 0 && blocks <= GetMemoryPool()->GetNumEntries()
                             ? GetMemoryPool()->GetBlocks(static_cast<UINT32>(blocks), false, 0, 0, 0)
                             : nullptr;
    // A batch a run: a run's fill waits for its own reads only.
    std::deque<DiskBatch> batches;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const DiskLbaRange& disk = ranges[i];
        if (i == 0 || disk.slot != ranges[i - 1].slot) {
            batches.emplace_back();
        }
        ReadAhead& ahead = reads[i];
        if (staging != nullptr && ahead.aligned.count != 0) {
            ahead.store = new DataStore;
            ahead.store->move(*staging, static_cast<unsigned long>(BlocksFor(ahead.aligned.count)),
                              ahead.store->BlocksEnd());
        }
        if (ahead.store != nullptr) {
            const auto bytes = static_cast<unsigned long>(ahead.aligned.count * kSectorSize);
            ahead.read =
                batches.back().Read(disk.slot, ahead.window.emplace(*ahead.store, 0, bytes), ahead.aligned.sector);
        }
    }
    if (staging != nullptr) {
        staging->DecRef();
    }
    for (size_t i = 0, run = 0; i < ranges.size(); ++run) {
        const std::vector<StatusCode>& outcomes = batches[run].Wait();
        const unsigned short slot = ranges[i].slot;
        for (; i < ranges.size() && ranges[i].slot == slot; ++i) {
            ReadAhead& ahead = reads[i];
            if (ahead.store != nullptr && outcomes[ahead.read].failed()) {
                continue; // read, and reported, when asked for
            }
            const DiskLbaRange& disk = ranges[i];
            const StagedRead staging{
                this, slot, writesStarted, ahead.aligned.sector, ahead.store, ahead.window ? &*ahead.window : nullptr};
            StagedRead::current = ahead.store != nullptr ? &staging : nullptr;
            PreloadCache(static_cast<unsigned long>(disk.range.numBlocks), slot, disk.range.start, iot);
            StagedRead::current = nullptr;
        }
        if (filled) {
            filled(slot);
        }
    }
}

StatusCode DiskLBAMetaDataTracker::ReadRangeNotPresent(unsigned long disk, CacheRangeObject& cro, IOTracker& io, bool)
{
    TRACE(DLBATraceEntry) << "DiskLBAMetaDataTracker::ReadRangeNotPresent" << std::endl;
    const UINT64 base = cro.mCoveredBase;
    TRACE(DLBATraceRead) << "ReadRangeNotPresent: range [" << base << ", " << base + cro.mCoveredLength
                         << ") not present ";
    CROContext context("ReadRangeNotPresent(DiskLBAMetaData)", &cro);
    const auto slot = static_cast<unsigned short>(disk);
    unsigned long offset = 0;
    const StagedRead* staged = StagedRead::covering(*this, slot, base, cro.mCoveredLength, io, offset);
    // A hole the read ahead covered exactly takes its blocks as they are.
    if (staged != nullptr && offset == 0 && staged->window->GetLength() == UINT64{cro.mCoveredLength} * kSectorSize) {
        TRACE(DLBATraceRead) << "ReadRangeNotPresent: PhysicalDisk=" << slot << ", DLBA=" << base << std::endl;
        FillRangeFrom(cro, io, false, *staged->store);
        TRACE(DLBATraceExit) << "DiskLBAMetaDataTracker::ReadRangeNotPresent" << std::endl;
        return StatusCode::Success;
    }
    const StatusCode status = FillRange(cro, io, false, [&](DataWindow& window) {
        TRACE(DLBATraceRead) << "ReadRangeNotPresent: PhysicalDisk=" << slot << ", DLBA=" << base << std::endl;
        if (staged != nullptr) {
            window.Write(*staged->window, 0, offset, window.GetLength());
            return StatusCode(StatusCode::Success);
        }
        return DiskManager::GetInstance()->ReadData(slot, window, base, io);
    });
    TRACE(DLBATraceExit) << "DiskLBAMetaDataTracker::ReadRangeNotPresent" << std::endl;
    return status;
}

StatusCode DiskLBAMetaDataTracker::WriteBackRange(unsigned long disk, UINT64 base, unsigned long length,
                                                  CacheTrackerObject& cto, IOTracker& io)
{
    TRACE(DLBATraceEntry) << "DiskLBAMetaDataTracker::WriteBackRange" << std::endl;
    TRACE(DLBATraceWrite) << "Write back range [" << base << "," << base + length - 1 << ")" << std::endl;
    CTOContext context("WriteBackRange(DiskLBAMetaData)", &cto);
    const auto slot = static_cast<unsigned short>(disk);
    TRACE(DLBATraceWrite) << "WriteBackRange: PhysicalDisk=" << slot << ", PhysicalSectorAdress=" << base << std::endl
                          << "Forking metaIOT for transaction id 0x" << std::hex << io.getID() << std::dec << std::endl;
    const StatusCode status = WriteBackAsMetaData(cto, io, [&](DataWindow& window, IOTracker& child) {
        return DiskManager::GetInstance()->WriteData(slot, window, base, child, 0);
    });
    TRACE(DLBATraceExit) << "DiskLBAMetaDataTracker::WriteBackRange" << std::endl;
    return status;
}
