// The journal's atomicity test and its verifier. The test keeps rewriting
// 32 small units spread over several blocks of one region on each logical
// disk given, each rewrite of a unit in one atomic set; after a power cut
// (or the end of the run) and a restart, the verifier checks that every
// unit reads back alike in all its blocks on all disks, then frees the
// regions. Nothing but the regions survives a restart: the operator types
// the printed pairs in again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2TestRegions.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

Trace j2TraceAtomicityTest("J2Manager", "test", "atomicity", true);

constexpr size_t kMaxPairs = 8;
constexpr UINT32 kUnits = 32;
constexpr UINT32 kBlockBytes = 4096;
// A unit's blocks lie this far apart in its region, one per partition.
constexpr UINT32 kPartitionStride = 131072;
// The test yields to normal metadata traffic.
constexpr int kTestPriority = 202;

using Lds = std::vector<UINT16>;
using Regions = std::vector<UINT32>;

// Decimal, 0x hexadecimal or leading-0 octal.
UINT32 number(const char* word) { return static_cast<UINT32>(std::strtoul(word, nullptr, 0)); }

// Fewer pairs spread each unit over more blocks of every region.
UINT32 partitionsPerPair(size_t pairs) { return static_cast<UINT32>(kMaxPairs / pairs); }

UINT32 blockOffset(UINT32 unit, UINT32 partition) { return unit * kBlockBytes + partition * kPartitionStride; }

// "ld region " for each pair, as the verifier's command line takes them.
std::string pairsText(const Lds& lds, const Regions& regions)
{
    std::string text;
    for (size_t i = 0; i < lds.size(); ++i) {
        text += std::to_string(lds[i]) + " " + std::to_string(regions[i]) + " ";
    }
    return text;
}

// The unit's number, how often it was written before (low 8 bits), and how
// many units the run wrote before (low 16 bits).
UINT32 unitPattern(UINT32 unit, UINT32 unitWrites, UINT32 runWrites)
{
    return unit << 24 | (unitWrites & 0xFF) << 16 | (runWrites & 0xFFFF);
}

// The block of a unit whose transfer failed.
struct Place {
    size_t pair;
    UINT32 partition;
};

// Writes the buffer to every block of the unit on the pairs [first, end),
// pairs in order and partitions in order, into the tracker's set.
std::optional<Place> writeUnit(DataWindow& buffer, UINT32 unit, UINT32 partitions, const Lds& lds,
                               const Regions& regions, size_t first, size_t end, IOTracker& iot)
{
    for (size_t pair = first; pair < end; ++pair) {
        for (UINT32 p = 0; p < partitions; ++p) {
            if (j2TestRegions()
                    .WriteThroughCache(lds[pair], regions[pair], blockOffset(unit, p), buffer, iot)
                    .failed()) {
                return Place{pair, p};
            }
        }
    }
    return std::nullopt;
}

void checkLists(const Lds& lds, const Regions& regions)
{
    IXO_ASSERT_CMP("lds.size()", lds.size(), !=, "0", size_t{0});
    IXO_ASSERT_CMP("lds.size()", lds.size(), ==, "rns.size()", regions.size());
}

UINT32 ticksNow() { return static_cast<UINT32>(vx::tickGet()); }

int j2TestAtomicityThread(int seconds, int lds, int regions, int ignored)
{
    IXO_ASSERT_CMP("ignored", ignored, ==, "0", 0);
    // The command handed both lists over to this thread.
    std::unique_ptr<Lds> ownedLds(reinterpret_cast<Lds*>(static_cast<intptr_t>(lds)));
    std::unique_ptr<Regions> ownedRegions(reinterpret_cast<Regions*>(static_cast<intptr_t>(regions)));
    J2Manager::GetInstance()->testAtomicityThread(static_cast<UINT32>(seconds), *ownedLds, *ownedRegions);
    return 0;
}

int testJ2AtomicityCommandHandler(int argc, char** argv, std::ostream& out)
{
    return J2Manager::GetInstance()->testAtomicityCommand(argc, argv, out);
}

int verifyJ2AtomicityCommandHandler(int argc, char** argv, std::ostream& out)
{
    return J2Manager::GetInstance()->verifyAtomicityCommand(argc, argv, out);
}

ConsoleCommand testJ2AtomicityCommand("testJ2Atomicity", "Run a J2 atomicity test", testJ2AtomicityCommandHandler,
                                      "Run a J2 atomicity test on the given logical disk.\n"
                                      "Usage is 'testJ2Atomicity <seconds-to-run> <logical-disk-number> "
                                      "[<logical-disk-number>]...'.",
                                      true);
ConsoleCommand verifyJ2AtomicityCommand(
    "verifyJ2Atomicity", "Verify a previous J2 atomicity test", verifyJ2AtomicityCommandHandler,
    "Verify the outcome of a previous J2 atomicity test on the given logical disk and region  Frees the region "
    "afterwards.\n"
    "Usage is 'verifyJ2Atomicity <logical-disk-number> <region-number> [<logical-disk-number> <region-number>]...'.\n"
    "The same logical disk may be specified more than once.",
    true);

} // namespace

int J2Manager::testAtomicityCommand(int argc, char** argv, std::ostream& out)
{
    if (argc < 3 || argc > static_cast<int>(2 + kMaxPairs)) {
        out << "Incorrect number of arguments." << std::endl;
        return -1;
    }
    const UINT32 seconds = number(argv[1]);
    auto lds = std::make_unique<Lds>();
    auto regions = std::make_unique<Regions>();
    for (int word = 2; word < argc; ++word) {
        const auto ld = static_cast<UINT16>(number(argv[word]));
        UINT32 region = 0;
        IOTracker iot(IOTracker::WRITE);
        const StatusCode allocated = j2TestRegions().AllocateRegion(ld, region, iot);
        // Committed either way: a write tracker ends only with its commit.
        const StatusCode committed = iot.commit();
        if (allocated.failed()) {
            out << "Failed to allocate region on LD " << ld << ": " << allocated << std::endl;
            return 0;
        }
        if (committed.failed()) {
            out << "Failed to commit region allocation on LD " << ld << ": " << committed << std::endl;
            return 0;
        }
        out << "Allocated region " << region << " of logical disk " << ld << " for atomicity testing." << std::endl;
        lds->push_back(ld);
        regions->push_back(region);
    }
    (void)forceFlush(false); // a failed flush is the flusher's to report
    out << "Done allocating regions; about to zero them " << seconds << " ('ixo verifyJ2Atomicity "
        << pairsText(*lds, *regions)
        << "' after interruption or completion of test to check results and free the regions, but they haven't been "
           "zeroed yet, so wait to interrupt the test until after the zeroing completes)..."
        << std::endl;
    int priority = 0;
    (void)vxworks_task_priority_get(0, &priority); // the caller's own record always answers
    int tid = 0;
    if (vxworks_thread_create_4(&tid, "j2AtomT", reinterpret_cast<FUNCPTR>(j2TestAtomicityThread), priority, 0,
                                static_cast<int>(seconds), static_cast<int>(reinterpret_cast<intptr_t>(lds.get())),
                                static_cast<int>(reinterpret_cast<intptr_t>(regions.get())), 0) != 0) {
        out << "Failed to create J2 atomicity test thread; aborting." << std::endl;
        return 0;
    }
    (void)lds.release(); // the thread's now
    (void)regions.release();
    return 0;
}

void J2Manager::testAtomicityThread(UINT32 seconds, const std::vector<UINT16>& lds, const std::vector<UINT32>& regions)
{
    checkLists(lds, regions);
    const UINT32 partitions = partitionsPerPair(lds.size());
    TRACE(j2TraceAtomicityTest) << "[" << selfThreadName() << "] Using " << partitions << " partitions per LD/RN."
                                << std::endl;
    IXO_ASSERT("numPartitionsPerLD", partitions != 0);
    (void)vxworks_task_priority_set(vx::taskIdSelf(), kTestPriority); // its own task always answers
    DataWindow buffer(kBlockBytes, 0, kBlockBytes);
    buffer.ZeroInit();
    TRACE(j2TraceAtomicityTest) << "Zeroing out test area..." << std::endl;
    for (UINT32 unit = 0; unit < kUnits; ++unit) {
        for (size_t pair = 0; pair < lds.size(); ++pair) {
            IOTracker iot(IOTracker::WRITE);
            const std::optional<Place> failed = writeUnit(buffer, unit, partitions, lds, regions, pair, pair + 1, iot);
            (void)iot.commit(); // what failed is the write
            if (failed) {
                TRACE(j2TraceAtomicityTest)
                    << "Failed to zero unit " << unit << " in partition " << failed->partition << "in region "
                    << regions[pair] << " of LD " << lds[pair] << "." << std::endl;
                return;
            }
        }
    }
    (void)forceFlush(false);
    const std::string pairs = pairsText(lds, regions);
    TRACE(j2TraceAtomicityTest) << "...done zeroing out test area; running test for " << seconds
                                << " seconds ('ixo verifyJ2Atomicity " << pairs
                                << "' after interruption or completion to check results and free the region)..."
                                << std::endl;
    UINT32 unitWrites[kUnits] = {};
    UINT32 runWrites = 0;
    const UINT32 rate = static_cast<UINT32>(cached_sysclk_rate_get());
    const UINT32 start = ticksNow();
    UINT32 lastPause = start;
    for (;;) {
        const UINT32 now = ticksNow();
        if (now - start > seconds * rate) {
            UINT32 total = 0;
            for (const UINT32 writes : unitWrites) {
                total += writes;
            }
            IXO_ASSERT_CMP("totalPerUnitCount", total, ==, "count", runWrites);
            (void)forceFlush(false);
            TRACE(j2TraceAtomicityTest) << "Atomicity test complete; wrote " << runWrites << " units in " << seconds
                                        << " seconds ('ixo verifyJ2Atomicity " << pairs
                                        << "' to check results and free the region)." << std::endl;
            return;
        }
        if (now - lastPause >= 2 * rate) {
            (void)vx::taskDelay(1);
            lastPause = ticksNow();
        }
        const UINT32 unit = static_cast<UINT32>(std::rand()) & (kUnits - 1);
        (void)buffer.PatternFill(unitPattern(unit, unitWrites[unit], runWrites));
        IOTracker iot(IOTracker::WRITE);
        if (const std::optional<Place> failed = writeUnit(buffer, unit, partitions, lds, regions, 0, lds.size(), iot)) {
            (void)iot.commit(); // what failed is the write
            TRACE(j2TraceAtomicityTest) << "Failed to write unit " << unit << " in partition " << failed->partition
                                        << " in region number " << regions[failed->pair] << " of LD "
                                        << lds[failed->pair] << "." << std::endl;
            return;
        }
        ++unitWrites[unit];
        ++runWrites;
        // The whole rewrite of the unit becomes one atomic set.
        (void)iot.commit();
    }
}

int J2Manager::verifyAtomicityCommand(int argc, char** argv, std::ostream& out)
{
    if (argc < 3 || argc > static_cast<int>(1 + 2 * kMaxPairs) || argc % 2 == 0) {
        out << "Incorrect number of arguments." << std::endl;
        return -1;
    }
    (void)forceFlush(false);
    Lds lds;
    Regions regions;
    for (int word = 1; word + 1 < argc; word += 2) {
        lds.push_back(static_cast<UINT16>(number(argv[word])));
        regions.push_back(number(argv[word + 1]));
    }
    checkLists(lds, regions);
    const UINT32 partitions = partitionsPerPair(lds.size());
    out << "Using " << partitions << " partitions per LD/RN." << std::endl;
    IXO_ASSERT("numPartitionsPerLD", partitions != 0);
    for (size_t pair = 0; pair < lds.size(); ++pair) {
        IOTracker iot(IOTracker::READ);
        bool allocated = false;
        if (j2TestRegions().IsAllocated(lds[pair], regions[pair], allocated, iot).failed()) {
            out << "Failed to get allocation status for region " << regions[pair] << " of logical disk " << lds[pair]
                << "." << std::endl;
            return 0;
        }
        if (!allocated) {
            out << "Region " << regions[pair] << " of logical disk " << lds[pair] << " not allocated." << std::endl;
            return 0;
        }
    }
    DataWindow reference(kBlockBytes, 0, kBlockBytes);
    DataWindow current(kBlockBytes, 0, kBlockBytes);
    out << "Verifying atomicity test area for the following LD/RN pairs: " << pairsText(lds, regions) << "..."
        << std::endl;
    UINT32 errors = 0;
    for (UINT32 unit = 0; unit < kUnits; ++unit) {
        IOTracker iot(IOTracker::READ);
        for (UINT32 p = 0; p < partitions; ++p) {
            for (size_t pair = 0; pair < lds.size(); ++pair) {
                const bool first = p == 0 && pair == 0;
                DataWindow& block = first ? reference : current;
                if (j2TestRegions()
                        .ReadThroughCache(lds[pair], regions[pair], blockOffset(unit, p), block, iot)
                        .failed()) {
                    out << "Failed to read unit " << unit << " in partition " << p << " in region number "
                        << regions[pair] << " of LD " << lds[pair] << "." << std::endl;
                    return 0;
                }
                if (!first && current.CompareContents(reference).failed()) {
                    out << "Atomicity verification failure: unit " << unit << " has checksum "
                        << reference.GetChecksum() << " in partition 0 and checksum " << current.GetChecksum()
                        << " in partition " << p << " in region number " << regions[pair] << " of logical disk "
                        << lds[pair] << std::endl;
                    ++errors;
                }
            }
        }
    }
    out << "Atomicity verification complete: " << errors << " errors out of " << kUnits << " units." << std::endl;
    for (size_t pair = 0; pair < lds.size(); ++pair) {
        IOTracker iot(IOTracker::WRITE);
        const StatusCode freed = j2TestRegions().FreeRegion(lds[pair], regions[pair], iot);
        const StatusCode committed = iot.commit();
        if (freed.failed()) {
            out << "Failed to free region " << regions[pair] << " of LD " << lds[pair] << ": " << freed << std::endl;
        } else if (committed.failed()) {
            out << "Failed to commit region free for RN " << regions[pair] << " LD " << lds[pair] << ": " << committed
                << std::endl;
        } else {
            out << "Freed region " << regions[pair] << " of logical disk " << lds[pair] << "." << std::endl;
        }
    }
    (void)forceFlush(false);
    return 0;
}
