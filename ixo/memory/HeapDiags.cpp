// The heap's console command and diagnostic handler. The reports read the
// statistics without a lock: a snapshot that may be a few counts off.
#include "ixo/memory/HeapDiags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/memory/MemHeap.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/wvLib.h"

namespace {

// Turns the heap's counters and partition figures into text, and runs two allocation tests against
// the live heap. HeapTest picks one report or test by its argument, while heapDiagsHandler writes
// the three reports one after another. Partition figures come through memHeapCoreInfoGet, which
// counts freed blocks waiting in the caches as free; the call counts and histograms come straight
// from gHeapStats. The tests use the ordinary heap functions, so their calls show up in the same
// counters.
constexpr int kTestAllocations = 100;
constexpr UINT32 kTestEventId = 131;
constexpr UINT32 kExhaustionBlockSize = 51200;
constexpr int kExhaustionDelayTicks = 4;
constexpr UINT32 kExhaustionReportEvery = 100;

// Sizes in KiB, each rounded down on its own: 1536 bytes allocated and 1536 free show as 1K and
// 1K, a total of 2K.
struct PartitionKiB {
    UINT32 alloc;
    UINT32 free;
    UINT32 peak;
    // Never 0, so that it can divide.
    UINT32 Total() const { return std::max<UINT32>(alloc + free, 1); }
};

PartitionKiB partitionKiB(unsigned core)
{
    // Zeroed first, because memHeapCoreInfoGet can return an error before it has filled anything
    // in. The peak is the partition's own and still includes blocks waiting in caches, which the
    // allocated figure leaves out.
    MEM_PART_STATS stats{};
    (void)memHeapCoreInfoGet(core, &stats); // a partition not made yet shows zeros
    return {stats.numBytesAlloc >> 10, stats.numBytesFree >> 10, stats.maxBytesAlloc >> 10};
}

// As a plain number an address follows the stream's std::hex, and the callers write the 0x
// themselves.
unsigned long word(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

void writeCoreLine(unsigned core, std::ostream& os)
{
    const PartitionKiB kib = partitionKiB(core);
    const UINT32 total = kib.Total();
    const MemPartition& part = heapPartition[core];
    const HeapCoreStats& stats = gHeapStats.core[core];
    // The percentages fit in 32 bits: a partition's size is a 32-bit byte count, so at most
    // 4194304 KiB, and 100 times that is 419430400. The padding relies on the blank fill character
    // that dumpHeapInfo sets.
    os << std::setw(1) << core << ":"
       << " alloc=" << std::setw(5) << kib.alloc << "K"
       << "(" << std::setw(2) << kib.alloc * 100 / total << "%)"
       << " free=" << std::setw(5) << kib.free << "K"
       << " total=" << std::setw(5) << total << "K"
       << " max=" << std::setw(5) << kib.peak << "K"
       << "(" << std::setw(2) << kib.peak * 100 / total << "%)"
       << " semH=0x" << std::hex << word(&part.lock) << " sem=0x" << word(&part.lock) << " partId=0x"
       << word(heapPartIdByCore[core]) << std::dec << " grow=" << stats.calls[kHeapCallHeapGrow]
       << " grow fail=" << stats.calls[kHeapCallFailedGrow] << "\n";
}

void writeTotalLine(std::ostream& os)
{
    UINT32 alloc = 0;
    UINT32 free = 0;
    UINT32 total = 0;
    UINT32 peak = 0;
    for (unsigned core = 0; core < kNumCores; ++core) {
        const PartitionKiB kib = partitionKiB(core);
        alloc += kib.alloc;
        free += kib.free;
        // Adds the plain sum, not Total(), whose minimum of 1 would add a KiB for each empty
        // partition.
        total += kib.alloc + kib.free;
        // The cores may have reached their peaks at different times, so this sum can exceed what
        // was allocated at any one moment.
        peak += kib.peak;
    }
    alloc = std::max<UINT32>(alloc, 1);
    total = std::max<UINT32>(total, 1);
    os << "Total:"
       << " alloc=" << std::setw(5) << alloc << "K"
       << " (" << std::setw(2) << alloc * 100 / total << "%)"
       << " free=" << std::setw(5) << free << "K"
       << " total=" << std::setw(5) << total << "K"
       << " max=" << std::setw(5) << peak << "K"
       << " (" << std::setw(2) << peak * 100 / total << "%)"
       << "\n";
}

void usage(std::ostream& os)
{
    os << "Usage: HeapTests"
       << "\n";
    os << "   ixo  heap stats  --> show heap stats"
       << "\n";
    os << "   ixo  heap reset  --> reset heap stats"
       << "\n";
    os << "   ixo  heap info  --> show info on all heap partitions"
       << "\n";
    os << "   ixo  heap calls  --> show counts on APIs"
       << "\n";
    os << "\n";
}

void logTestEvent(UINT32 alignment, UINT32 size)
{
    char text[1024];
    snprintf(text, sizeof text, "TestNewHeapST: memalign(align=%d, size=%d)", static_cast<int>(alignment),
             static_cast<int>(size));
    size_t length = strlen(text);
    // Rounds an odd length up to an even one; the extra byte is the terminating zero that snprintf
    // wrote.
    length += length % 2;
    vx::wvEvent(kTestEventId, text, length);
}

// Runs until the heap's failure report stops the process.
[[noreturn]] void mallocAssertionTest(std::ostream& os)
{
    for (UINT32 i = 0;; ++i) {
        // The block is kept on purpose, so that the heap runs dry. An allocation falls back to the
        // other cores' partitions, so all of them must be unable to serve it before one fails.
        void* p = heapMalloc(kExhaustionBlockSize);
        os << i << ": malloc(" << kExhaustionBlockSize << ") returns 0x" << std::hex << word(p) << std::dec << "\n";
        vx::taskDelay(kExhaustionDelayTicks);
        // Adds a full report after blocks 100, 200 and so on, that is, after every 5120000 bytes
        // requested.
        if ((i + 1) % kExhaustionReportEvery == 0) {
            dumpHeapInfo(os);
        }
    }
}

} // namespace

void dumpHeapInfo(std::ostream& os)
{
    // The line writers pad with setw, so the caller's fill character is replaced for the report
    // and put back at the end.
    const char savedFill = os.fill(' ');
    os << "\n"
       << "Heaps:"
       << "\n";
    for (unsigned core = 0; core < kNumCores; ++core) {
        writeCoreLine(core, os);
    }
    writeTotalLine(os);
    os << "Use " << '"' << "C objHandleTblShow rtpH" << '"' << " to get semId from semH "
       << "\n"
       << "\n";
    // ExpectedHeap counts allocations served from the calling core's own share, CrossHeap those
    // another core's partition had to serve, and Failures those that none could.
    os << "Number of Alloc() by heap: "
       << " ExpectedHeap=" << memHeapExpectedCount() << " CrossHeap=" << gHeapStats.crossHeap
       << " Failures=" << gHeapStats.failures << "\n"
       << "\n";
    // Shows the settings as heap creation read them. The partitions are sized from the larger of
    // init and min, rounded up to whole pages.
    os << "HeapENV: init=0x" << std::hex << gEnvInitHeapSize << " min=0x" << gEnvMinHeapSize << "(" << std::dec
       << (gEnvMinHeapSize >> 10) << "K)" << std::hex << " max=0x" << gEnvMaxHeapSize << " incr=0x" << gEnvIncrHeapSize
       << " options=0x" << gEnvHeapOptions << " VM_PAGE_SIZE_GET()=0x" << heapPageSize << "\n"
       << std::dec << "\n";
    os.fill(savedFill);
}

void dumpHeapCalls(std::ostream& os)
{
    os.fill(' ');
    for (unsigned call = 0; call < kHeapCallCount; ++call) {
        // Labels and counters share one index, so their orders must agree. A heapRealloc that
        // moves a block goes through heapMalloc and heapFree and so adds to three rows.
        os << kHeapCallLabels[call];
        UINT32 sum = 0;
        for (const HeapCoreStats& core : gHeapStats.core) {
            os << " - " << std::setw(8) << core.calls[call];
            sum += core.calls[call];
        }
        os << " = " << static_cast<INT32>(sum) << "\n";
    }
}

// Bucket b counts values from 2^b up to just below 2^(b+1), and the last bucket also takes
// everything larger. A request of 100 bytes is in bucket 6, printed with its lower bound 64. Zero
// values are not recorded, and empty buckets are not printed.
void dumpHeapHistogram(const UINT32* histogram, const char* label, std::ostream& os)
{
    os << "Histogram: " << label << "\n";
    for (unsigned bucket = 0; bucket < kHeapHistogramBuckets; ++bucket) {
        if (histogram[bucket] != 0) {
            os << "hist[" << bucket << "]-" << static_cast<INT32>(1u << bucket) << " = " << histogram[bucket] << "\n";
        }
    }
    os << "\n";
}

void dumpHeapStats(std::ostream& os)
{
    for (unsigned core = 0; core < kNumCores; ++core) {
        // Requests are filed under the core that made the call, even if another core's partition
        // supplied the block. Sizes are as asked for, without the header, and heapCalloc requests
        // are not in these histograms.
        const HeapCoreStats& stats = gHeapStats.core[core];
        os << "CORE " << core << "\n";
        dumpHeapHistogram(stats.mallocSize, "malloc(size)", os);
        dumpHeapHistogram(stats.memalignSize, "memalign(size)", os);
        dumpHeapHistogram(stats.memalignAlign, "memalign(align)", os);
        os << "\n";
    }
}

// Holds all the blocks of a pass at once, so the first report shows the heap under load and the
// second shows it after the frees.
void TestNewHeapST(int passes, std::ostream& os)
{
    for (int pass = 0; pass < passes; ++pass) {
        void* blocks[kTestAllocations];
        UINT32 bytes = 0;
        for (void*& block : blocks) {
            // Sizes run from 1 to 65536 bytes and alignments are powers of two from 1 to 512.
            const UINT32 size = static_cast<UINT32>(rand() % 65536) + 1;
            const UINT32 alignment = 1u << (rand() % 10);
            // Logged before the call, so a request whose failure stops the process is already in
            // the event log.
            logTestEvent(alignment, size);
            block = heapMemalign(alignment, size);
            if (reinterpret_cast<uintptr_t>(block) % alignment != 0) {
                os << "WARNING: Unaligned memalign(), ptr = 0x" << std::hex << word(block) << " align=0x" << alignment
                   << std::dec << "\n";
            } else {
                os << "memalign(), ptr=0x" << std::hex << word(block) << " align=0x" << alignment << std::dec
                   << " len=" << size << "\n";
            }
            bytes += size;
            auto* fill = static_cast<unsigned char*>(block);
            // Writes each byte up to the requested size; a null block is skipped here, and
            // heapFree ignores it later.
            for (UINT32 i = 0; fill != nullptr && i < size; ++i) {
                fill[i] = static_cast<unsigned char>(rand());
            }
        }
        os << "After " << kTestAllocations << " malloc(), byesAlloc=" << (bytes >> 10) << "K "
           << "\n";
        dumpHeapInfo(os);
        for (void* block : blocks) {
            heapFree(block);
        }
        os << "After " << kTestAllocations << " free() "
           << "\n";
        dumpHeapInfo(os);
    }
}

int HeapTest(int argc, char** argv, std::ostream& os)
{
    // Exactly one word must follow the command name. A word that matches no branch prints nothing
    // and still returns 0.
    if (argc != 2) {
        usage(os);
        return -1;
    }
    const char* what = argv[1];
    if (strcmp(what, "reset") == 0) {
        // Clears the counters and histograms only; the partitions keep their peak figures.
        memHeapStatsReset();
    } else if (strcmp(what, "info") == 0) {
        dumpHeapInfo(os);
    } else if (strcmp(what, "stats") == 0) {
        dumpHeapStats(os);
    } else if (strcmp(what, "calls") == 0) {
        dumpHeapCalls(os);
    } else if (strcmp(what, "test") == 0) {
        TestNewHeapST(1, os);
    } else if (strcmp(what, "mallocAssertionTest") == 0) {
        mallocAssertionTest(os);
    }
    return 0;
}

void heapDiagsHandler(std::ostream& os)
{
    // The other threads are halted: a partition lock may be held by one of them.
    const bool bypass = LockObjectBase::bypass;
    // Locks must be off before the first report asks a partition for its figures. The flag was
    // copied once, so the locks are switched back on exactly when they were switched off here.
    if (bypass) {
        memPartDisableLocks();
    }
    dumpHeapInfo(os);
    dumpHeapStats(os);
    dumpHeapCalls(os);
    if (bypass) {
        memPartEnableLocks();
    }
}

// The file-scope objects here and below tie the functions to the names "heap" and "MultiCoreHeap";
// no other code in this file refers to them.
ConsoleCommand HeapTestCommand("heap", "Dumps info on Zelko-specific heap", HeapTest, "", false);

DiagnosticHandler heapDiagnosticHandler(heapDiagsHandler, "MultiCoreHeap", 52);
