// The cluster manager's console commands: developers watch and drive the
// allocator with them. Those that allocate, free or move clusters and zones
// change the live pack.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTests.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"

namespace {

using CM_POOL = ClusterManager::CM_POOL;

// Console words become calls on the cluster manager here. A typical handler checks the argument
// count, parses the words, refuses bad values with a message, and only then calls the manager, one
// of its pools or a test routine. The ConsoleCommand objects at the end tie command names to
// handlers. The handlers keep no state of their own between calls, so any lasting effect is in
// what they call. A refused command mostly returns -1, but several handlers print a failure and
// still return 0, so the printed text tells more than the return value.
constexpr UINT32 kMaxTransferZones = 20;
constexpr UINT32 kDefaultTestOperations = 800;
constexpr UINT64 kBytesPerGiB = 1073741824;

// Looks the manager up on every call instead of keeping a pointer, so the static command objects
// below can be built before the manager is. The manager must exist by the time a handler runs,
// since the result is dereferenced at once.
ClusterManager& cm() { return *ClusterManager::GetInstance(); }
CmNeighbours& neighbours() { return Registered<CmNeighbours>::Get(); }

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10. A
// word that does not start with a number gives 0, which several callers treat as missing or
// refused.
UINT32 number(const char* word) { return static_cast<UINT32>(std::strtoul(word, nullptr, 0)); }
// Base 10 whatever the prefix: "010" gives 10, and "0x10" gives 0 because parsing stops at the x.
// Commands that use this helper therefore do not take hexadecimal, unlike those using number().
UINT32 decimal(const char* word) { return static_cast<UINT32>(std::strtoul(word, nullptr, 10)); }

// The pool a command-line word names: exactly "bulk" or "trans".
bool poolOfWord(const char* word, CM_POOL& pool)
{
    // The match is case-sensitive and on the whole word. When neither word matches, pool is left
    // as the caller set it, so callers must test the result before relying on it.
    if (std::strcmp(word, "bulk") == 0) {
        pool = ClusterManager::CM_BULK_POOL;
        return true;
    }
    if (std::strcmp(word, "trans") == 0) {
        pool = ClusterManager::CM_TRANS_POOL;
        return true;
    }
    return false;
}

std::ostream& unrecognisedPool(std::ostream& out)
{
    return out << "Unrecognised pool name - please specify \"bulk\" or \"trans\"" << std::endl;
}

UINT32 clustersPerZone()
{
    // Whole clusters only, as the integer division drops any remainder. Valid cluster numbers in a
    // zone run from 0 to this value minus 1.
    return static_cast<UINT32>(SystemDrivePackInfo.GetZoneSize() / SystemDrivePackInfo.mClusterSize);
}

bool ownedByAPool(UINT32 zone)
{
    for (const CM_POOL pool : {ClusterManager::CM_BULK_POOL, ClusterManager::CM_TRANS_POOL}) {
        // The binary search needs OwnedZones() to be in ascending order; an unsorted list could
        // hide a zone that is owned. Holding the list in a local also makes begin() and end()
        // refer to the same vector. The answer describes the moment of the call, as cmTransferZone
        // can move zones between pools.
        const std::vector<UINT32> zones = cm().GetPool(pool).OwnedZones();
        if (std::binary_search(zones.begin(), zones.end(), zone)) {
            return true;
        }
    }
    return false;
}

// A cluster the state commands may name: of a zone some pool owns.
bool validCluster(UINT32 zone, UINT32 cluster) { return cluster < clustersPerZone() && ownedByAPool(zone); }

int AllocZonesAndClustersCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2 && argc != 3) {
        return -1;
    }
    const UINT32 zones = number(argv[1]);
    // Leaving out the percentage means 0, which the command's help describes as allocating empty
    // zones.
    const UINT32 percent = argc == 3 ? number(argv[2]) : 0;
    // Also catches a first word that is not a number, since number() turns it into 0.
    if (zones == 0) {
        out << "You must specify more than 0 Zones to allocate" << std::endl;
        return -1;
    }
    if (percent > 100) {
        out << "The full percentage must be 0 to 100" << std::endl;
        return -1;
    }
    return cm().TestAllocZonesAndClusters(zones, percent, out);
}

int AllocClustersCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2 && argc != 3) {
        out << "allocclusters <amount> [GiB]" << std::endl;
        return -1;
    }
    // Parsed as 64 bits, unlike the other commands' numbers, because the amount may be a count of
    // clusters or of GiB. Hexadecimal is accepted here too.
    const UINT64 amount = std::strtoull(argv[1], nullptr, 0);
    if (amount == 0) {
        out << "You must specify more than zero clusters to allocate" << std::endl;
        return -1;
    }
    const bool gib = argc == 3;
    // A third word must be exactly "GiB". Anything else is refused rather than ignored, so a
    // mistyped unit is not taken as a plain cluster count.
    if (gib && std::strcmp(argv[2], "GiB") != 0) {
        out << "Invalid last parameter - must be blank or 'GiB'" << std::endl;
        return -1;
    }
    if (gib) {
        out << "Request to allocate " << amount << "GiB of clusters" << std::endl;
    } else {
        out << "Request to allocate " << amount << " clusters from BULK_POOL" << std::endl;
    }
    // Clusters per GiB are worked out first and then multiplied. With a cluster size of 1048576
    // bytes, one GiB is 1024 clusters, so "3 GiB" asks for 3072. The division rounds down, so the
    // figure is exact only when the cluster size divides a GiB evenly.
    const UINT64 wanted = gib ? amount * (kBytesPerGiB / SystemDrivePackInfo.mClusterSize) : amount;
    return AllocateBulkClusters(wanted, out);
}

int CMParseCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc > 2) {
        out << "Too many arguments" << std::endl;
        return -1;
    }
    // This initial value is the default used when no pool is named; poolOfWord replaces it only on
    // a match.
    CM_POOL pool = ClusterManager::CM_BULK_POOL;
    if (argc == 1) {
        out << "Pool not specified - defaulting to bulk pool" << std::endl;
    } else if (!poolOfWord(argv[1], pool)) {
        unrecognisedPool(out);
        // An unknown pool name returns 0 here, while cmTransferZone returns -1 for the same
        // mistake. No scan is started in this case.
        return 0;
    }
    out << "Forcing immediate ClusterManager parse run of " << (pool == ClusterManager::CM_BULK_POOL ? "bulk" : "trans")
        << " pool" << std::endl;
    cm().GetPool(pool).InitiateBackgroundScan(false, true);
    return 0;
}

int CMTransferZoneCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 3 && argc != 4) {
        out << "Invalid args: usage: cmTransferZone zoneNum <bulk|trans> [count]" << std::endl
            << "e.g. cmTransferZone 96 trans" << std::endl
            << "     will transfer zone 96 from the bulk pool to the trans pool" << std::endl
            << std::endl
            << "e.g. cmTransferZone 103 trans 17" << std::endl
            << "     will transfer 17 zones starting from 103 from the bulk pool to the trans pool" << std::endl;
        return -1;
    }
    const UINT32 zone = decimal(argv[1]);
    CM_POOL destination = ClusterManager::CM_BULK_POOL;
    if (!poolOfWord(argv[2], destination)) {
        unrecognisedPool(out);
        return -1;
    }
    // The user names only the destination. With two pools, the source must be the other one, so
    // "trans" always moves zones out of bulk.
    const CM_POOL source =
        destination == ClusterManager::CM_BULK_POOL ? ClusterManager::CM_TRANS_POOL : ClusterManager::CM_BULK_POOL;
    const UINT32 count = argc == 4 ? decimal(argv[3]) : 1;
    // Checked before the first transfer, so a count above the limit moves no zones at all instead
    // of stopping part way.
    if (count > kMaxTransferZones) {
        out << "Count too high, max = " << kMaxTransferZones << ", you asked for " << count << std::endl;
        return -1;
    }
    if (count == 1) {
        out << "Transferring zone " << zone;
    } else {
        out << "Transferring " << count << " zones starting at zone " << zone;
    }
    out << " from " << source << " to " << destination << " pool" << std::endl;
    // "cmTransferZone 103 trans 17" tries zones 103 to 119. Each zone is a separate transfer: a
    // failure is reported and the loop goes on, so a run can end partly moved, and zones already
    // moved are not put back. The handler returns 0 even then.
    for (UINT32 next = zone; next < zone + count; ++next) {
        const StatusCode status = cm().GetPool(source).TransferZoneToPool(next, destination, true);
        if (status.failed()) {
            out << "Transfer of zone " << next << " failed, status = " << status << std::endl;
        }
    }
    return 0;
}

int CMFragmentCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Missing run length" << std::endl;
        return -1;
    }
    const UINT32 length = decimal(argv[1]);
    // A zero-length run would satisfy nothing and be taken for ever.
    const UINT32 longest = static_cast<UINT32>(cm().GetClustersPerZone());
    // The upper bound is a whole zone's clusters, as the manager counts them. A word that is not a
    // number parses as 0 and is refused here as well.
    if (length == 0 || length > longest) {
        out << "Run length must be 1 to " << longest << std::endl;
        return -1;
    }
    out << "Setting max ClusterRun length to " << length << std::endl;
    // Changes a setting of the whole manager, not of one pool or one command. It outlasts this
    // call; to undo it, run the command again with the former length.
    cm().SetMaxClustersPerRun(length);
    return 0;
}

int CmBitmapInfoCommandHandler(int argc, char** argv, std::ostream& out)
{
    // The arguments go through unparsed, so checking them and choosing the return value are both
    // left to the manager's own handler.
    return cm().BitmapInfoCommandHandler(argc, argv, out);
}

int getBitmapLocationCommand(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << "getBitmapLocationCommand called with invalid parameters ..." << std::endl
            << "valid syntax: ixo getBitmapLocation zone" << std::endl;
        return -1;
    }
    cm().ClusterBitmaps().GetBitmapLocation(decimal(argv[1]), out);
    return 0;
}

int getClusterStateCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 3 && argc != 4) {
        out << "getClusterStateCommand called with invalid parameters ..." << std::endl
            << "valid syntax: ixo getClusterState zone cluster [count]" << std::endl;
        return -1;
    }
    const UINT32 zone = number(argv[1]);
    const UINT32 cluster = number(argv[2]);
    // Only the first cluster is checked here. The later ones are in the same zone and are bounded
    // by the end computed below.
    if (!validCluster(zone, cluster)) {
        out << "Invalid zone or cluster number value entered" << std::endl;
        return -1;
    }
    // Read as a signed number so that a negative count can be recognised and treated as 1. A count
    // of 0 is kept, and the loop then prints nothing.
    const long asked = argc == 4 ? std::strtol(argv[3], nullptr, 0) : 1;
    const UINT32 count = asked < 0 ? 1 : static_cast<UINT32>(asked);
    // The count stops at the zone's end.
    const UINT32 end = static_cast<UINT32>(std::min<UINT64>(UINT64{cluster} + count, clustersPerZone()));
    // The sum behind end is taken in 64 bits, so a huge count cannot wrap round to a small end. If
    // a zone held 1000 clusters, starting at 990 with a count of 50 would print clusters 990 to
    // 999.
    for (UINT32 c = cluster; c < end; ++c) {
        bool allocated = false;
        // A new read tracker for each cluster, gone at the end of the iteration. The lines are
        // therefore separate reads, not one snapshot of the zone, and the state may change between
        // them on a live pack.
        IOTracker iot(IOTracker::READ);
        const StatusCode status = cm().GetClusterState(zone, c, allocated, iot);
        if (status.failed()) {
            out << "Unable to read the state of zone " << zone << " cluster " << c << ": " << status << std::endl;
            // The first failed read ends the listing; clusters after it are not tried.
            return 0;
        }
        out << "Zone " << zone << " cluster " << c << "(0x" << std::hex << c << std::dec << ") "
            << " is " << (allocated ? "allocated" : "not allocated") << "." << std::endl;
    }
    return 0;
}

int clearClusterStateCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 3) {
        out << "clearClusterStateCommand called with invalid parameters ..." << std::endl
            << "valid syntax: ixo setClusterState <zone> <cluster>" << std::endl;
        return -1;
    }
    const UINT32 zone = number(argv[1]);
    const UINT32 cluster = number(argv[2]);
    if (!validCluster(zone, cluster)) {
        out << "Invalid zone or cluster number value ignored: " << argv[1] << std::endl;
        return 0;
    }
    IOTracker iot(IOTracker::WRITE);
    // A run of length 1 starting at the named cluster, with false meaning not allocated. The
    // change is made under the write tracker and is finished by the commit that follows.
    const StatusCode status = cm().SetClusterState(ClusterRun{{zone, cluster}, 1}, false, iot);
    // Setting the state and committing it can fail separately, so both results are kept. Success
    // is printed only when both succeed; if both fail, the error from setting the state is the one
    // shown.
    const StatusCode committed = iot.commit();
    if (status.failed() || committed.failed()) {
        out << "Unable to clear zone " << zone << " cluster " << cluster << ": "
            << (status.failed() ? status : committed) << std::endl;
        return 0;
    }
    out << "Zone " << zone << " cluster " << std::hex << cluster << std::dec << " set "
        << "no longer allocated (if it ever was, we didn't check)"
        << "." << std::endl;
    return 0;
}

int testWvControlHandler(int, char**, std::ostream&)
{
    // Passes 0, where cmTest passes 1 once its work has returned. The command takes no notice of
    // its arguments.
    neighbours().ControlWvLogging(0);
    return 0;
}

int printCmLogCommandHandler(int, char**, std::ostream& out)
{
    cm().GetPool(ClusterManager::CM_TRANS_POOL).DumpCmLog(out, true);
    cm().GetPool(ClusterManager::CM_BULK_POOL).DumpCmLog(out, true);
    return 0;
}

std::ostream& cmTestUsage(std::ostream& out)
{
    return out << "Usage: " << std::endl
               << "   ixo  cmTest  trans   [num] --> single-thread transactional test" << std::endl
               << "   ixo  cmTest  transMT [num] --> multi-thread transactional test" << std::endl
               << "   ixo  cmTest  bulk    [num] --> single-thread bulk test" << std::endl
               << "   ixo  cmTest  bulkMT  [num] --> multi-thread bulk test" << std::endl
               << "   ixo  cmTest  all     [num] --> run all above tests" << std::endl
               << "   ixo  cmTest  empty  [zone] --> empty zone from Trans PreparseDB" << std::endl
               << "   ixo  cmTest  db            --> dump Trans PreparseDB" << std::endl
               << std::endl
               << "   ixo  cmTest  transAllocOnly   [num] --> single-thread trans test with no dealloc" << std::endl
               << "   ixo  cmTest  transAllocOnlyMT [num] --> multi-thread trans test with no dealloc" << std::endl
               << "   ixo  cmTest  check     --> run consistency check on zones in TRANS preparseDB and parser list"
               << std::endl
               << "NOTE: AllocOnly tests have no way to recover space except CLEARDISK" << std::endl
               << std::endl;
}

// The allocation tests a cmTest word runs, in the order "all" runs the
// first four.
struct AllocationTest {
    // Compared with the typed word as a whole, so "trans" does not also select "transMT".
    const char* word;
    // A prefix for the trace line only; the operation count is printed straight after it.
    const char* name;
    bool multiThread;
    CM_POOL pool;
    // The shortest and longest values go to the test routine unchanged. The bulk rows use 65 to
    // 4700 and the trans rows 1 to 8.
    UINT32 shortest;
    UINT32 longest;
    // 1 in the two rows that never deallocate, 0 in the others. Those two are kept out of "all",
    // since the space they take comes back only with CLEARDISK.
    UINT32 allocOnly;
};
constexpr AllocationTest kAllocationTests[] = {
    {"bulk", "CM Bulk Realloc Test - ", false, ClusterManager::CM_BULK_POOL, 65, 4700, 0},
    {"bulkMT", "CM Bulk Realloc Test - ", true, ClusterManager::CM_BULK_POOL, 65, 4700, 0},
    {"trans", "CM Trans Realloc Test - ", false, ClusterManager::CM_TRANS_POOL, 1, 8, 0},
    {"transMT", "CM Trans Realloc Test - ", true, ClusterManager::CM_TRANS_POOL, 1, 8, 0},
    {"transAllocOnly", "CM replacement Test - ", false, ClusterManager::CM_TRANS_POOL, 1, 8, 1},
    {"transAllocOnlyMT", "CM replacement Test - ", true, ClusterManager::CM_TRANS_POOL, 1, 8, 1},
};
// "all" picks its tests by position, so this count and the order of the table belong together. A
// row inserted among the first four would push "transMT" out of "all".
constexpr size_t kAllTests = 4;

void runAllocationTest(const AllocationTest& test, UINT32 num)
{
    // Goes to the trace stream, not to the stream the command was given. The 4 is only text: no
    // thread count is passed to DoMultiThreadCmTest.
    coutTrace << test.name << num << " allocs over " << (test.multiThread ? "4 MultiCore" : "Single Thread")
              << std::endl;
    if (test.multiThread) {
        DoMultiThreadCmTest(test.pool, num, test.shortest, test.longest, test.allocOnly);
    } else {
        DoSingleCmTest(test.pool, num, test.shortest, test.longest, test.allocOnly);
    }
}

void runCmTestWord(const char* word, const char* argument, std::ostream& out)
{
    // A missing argument, a zero or a word that is not a number all give the default of 800;
    // "0x20" gives 32. For "empty" the same argument is a zone number, so that branch parses it
    // again and leaves num unused.
    const UINT32 num = argument != nullptr && number(argument) != 0 ? number(argument) : kDefaultTestOperations;
    // Tested before the table because "all" has no row there. The tests run one after another in
    // table order: bulk, bulkMT, trans, transMT.
    if (std::strcmp(word, "all") == 0) {
        for (size_t test = 0; test < kAllTests; ++test) {
            runAllocationTest(kAllocationTests[test], num);
        }
        return;
    }
    for (const AllocationTest& test : kAllocationTests) {
        if (std::strcmp(word, test.word) == 0) {
            runAllocationTest(test, num);
            return;
        }
    }
    if (std::strcmp(word, "db") == 0) {
        cm().DumpTransZoneStore(out);
    } else if (std::strcmp(word, "empty") == 0) {
        const UINT32 zone = argument != nullptr ? number(argument) : 0;
        // 0 stands for no zone given, so "empty" without a usable number does nothing and prints
        // nothing.
        if (zone != 0) {
            cm().EmptyTransZone(zone);
            out << "Emptied zone " << zone << " from TransPool" << std::endl;
        }
    } else if (std::strcmp(word, "check") == 0) {
        cm().CheckTransZoneStore(out);
    }
}

int cmTestConsole(int argc, char** argv, std::ostream& out)
{
    if (argc < 2 || argc > 3) {
        cmTestUsage(out);
        return -1;
    }
    runCmTestWord(argv[1], argc == 3 ? argv[2] : nullptr, out);
    // Runs after any word, including "db" and "check", but not when the argument count was wrong,
    // as that path has already returned.
    neighbours().ControlWvLogging(1);
    return 0;
}

// These objects are built during static initialisation, so their constructors must not depend on
// the cluster manager. Each handler has to match the signature used above: argc, argv with the
// command name first, and the output stream.
ConsoleCommand allocZonesAndClustersCommand(
    "allocZonesAndClusters", "Allocate the specified number of Zones and clusters to use space",
    AllocZonesAndClustersCommandHandler,
    "allocZoneAndClusters <num zones> [<full percentage>]\n\nIf <full> is not specified, empty zones will be allocated",
    true);
ConsoleCommand allocClustersCommand("allocclusters",
                                    "Allocate the specified number of clusters to pad out the system.\n\tAppend 'GiB' "
                                    "to specify number of GiB to allocate rather than number of Clusters",
                                    AllocClustersCommandHandler, "", false);
ConsoleCommand cmParseCommand("cmparse", "Initiate a background ClusterManager parse run", CMParseCommandHandler, "",
                              false);
ConsoleCommand cmTransferZoneCommand("cmTransferZone", "Transfer a zone from one cluster pool to another",
                                     CMTransferZoneCommandHandler, "", false);
ConsoleCommand cmFragmentCommand("cmFragment", "Set the max ClusterRun length to be used", CMFragmentCommandHandler, "",
                                 false);
ConsoleCommand cmBitmapInfoCommand("cmbitmapinfo", "Locate CM bitmaps for cluster/zone", CmBitmapInfoCommandHandler,
                                   "Display the zone and sector(s) containing the CM bitmap bits which track\nthe "
                                   "allocation state of a given range of zone and clusters.  Usage is:\n\tixo "
                                   "cmbitmapinfo <zone> <cluster> [num-clusters]",
                                   true);
ConsoleCommand getBitmapLocationCmd("getBitmapLocation", "Command to get the offset of a zone bitmap in Z0",
                                    getBitmapLocationCommand, "", false);
ConsoleCommand getClusterStateCmd("getClusterState", "Command to get the state of a cluster in a zone",
                                  getClusterStateCommand, "", false);
ConsoleCommand clearClusterStateCmd("clearClusterState", "Clears the allocated state of a cluster",
                                    clearClusterStateCommand, "", false);
ConsoleCommand testWvCommand("testwv", "test the programmatic halt of Windview logging", testWvControlHandler, "",
                             false);
ConsoleCommand cmLogCommand("cmlog", "Prints alloc/dealloc cm run log list", printCmLogCommandHandler, "", false);
ConsoleCommand cmTestCommand("cmTest", "run a CM allocation test", cmTestConsole, "", false);

} // namespace
