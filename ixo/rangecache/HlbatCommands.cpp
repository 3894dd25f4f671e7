// The host LBA cache's console commands: the read-ahead window report and
// its switches, the purge of a set, the pinned ranges of a set, the crop
// point, and the switches of foreground page-cache population and of the
// trimming of large write ranges. Each reaches the system's tracker.
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"

namespace {

constexpr const char* kReadaheadUsage =
    "Usage:\n"
    "readaheadwindow [clearstats | invalidate | enableretry | disableretry | summary]\n"
    "Use 'clearstats' to clear the count of why new read ahead windows were created\n"
    "Use 'invalidate' to invalidate all the current read ahead windows\n"
    "Use 'enableretry' to enable readahead retry waiting for dis\n"
    "Use 'disableretry' to enable readahead retry waiting for disk\n"
    "Use 'summary' to print header only of stats\n";

// A keyword matches every word that begins with it.
bool matches(const char* word, const char* keyword) { return std::strncmp(word, keyword, std::strlen(keyword)) == 0; }

// Decimal, 0x hexadecimal or 0 octal; the leading digits count, none is 0.
UINT32 number(const char* word) { return static_cast<UINT32>(std::strtoul(word, nullptr, 0)); }

// The system's tracker; null, after saying so, before there is one.
HostLbaTracker* tracker(std::ostream& out)
{
    // Looked up afresh for each command, and null is passed on, so every caller has to test the
    // result before using it.
    HostLbaTracker* cache = hostLbaNeighbours().Tracker();
    if (cache == nullptr) {
        out << "No disk pack loaded." << std::endl;
    }
    return cache;
}

// The tracker, for the commands that touch cached data.
HostLbaTracker* trackerWithPack(std::ostream& out)
{
    // Asked before the tracker is looked up, so one message covers both a missing pack and a
    // missing tracker, and the caller sees null either way.
    if (!systemDiskPackLoaded()) {
        out << "No disk pack loaded." << std::endl;
        return nullptr;
    }
    return tracker(out);
}

// Both counters restart at zero whichever way the switch goes, so they count only what happened
// since the last enableretry or disableretry.
void retry(HostLbaTracker& cache, bool disabled)
{
    cache.readaheadStats.retryWaitForReadahead = 0;
    cache.readaheadStats.failedRetries = 0;
    cache.readaheadRetryDisabled = disabled;
}

// Every keyword the word begins with runs, in this order.
bool readaheadKeyword(HostLbaTracker& cache, const char* word, std::ostream& out)
{
    // Stays false when no keyword fits, which the handler turns into -1. The match needs the whole
    // keyword: "summary2" runs summary, but "sum" runs nothing. None of the five keywords begins
    // another, so a single word can start only one of the branches.
    bool matched = false;
    if (matches(word, "clearstats")) {
        // The same call serves clearstats and summary; the flag alone tells them apart.
        cache.DumpReadAheadWindowInfo(out, true);
        matched = true;
    }
    if (matches(word, "summary")) {
        cache.DumpReadAheadWindowInfo(out, false);
        matched = true;
    }
    if (matches(word, "invalidate")) {
        cache.InvalidateReadAheadWindows();
        matched = true;
    }
    if (matches(word, "disableretry")) {
        retry(cache, true);
        out << "Readahead retry disabled" << std::endl;
        matched = true;
    }
    if (matches(word, "enableretry")) {
        retry(cache, false);
        out << "Readahead retry enabled" << std::endl;
        matched = true;
    }
    return matched;
}

int ReadAheadWindowCommandHandler(int argc, char** argv, std::ostream& out)
{
    HostLbaTracker* cache = tracker(out);
    // argc counts the command's own name, so a value above 2 means more than one argument. A
    // missing tracker has already been reported by tracker(); surplus arguments give -1 without a
    // message from here.
    if (cache == nullptr || argc > 2) {
        return -1;
    }
    if (argc == 1) {
        hostLbaNeighbours().TopEndDiags(out);
        cache->DumpReadAheadWindowStats(out, false, HostLbaTracker::kAllLuns);
        return 0;
    }
    return readaheadKeyword(*cache, argv[1], out) ? 0 : -1;
}

int PurgeHLBATCommandHandler(int argc, char** argv, std::ostream& out)
{
    // The pack is checked before the arguments, so without one even a wrongly typed command
    // answers that no pack is loaded, not with the usage text.
    HostLbaTracker* cache = trackerWithPack(out);
    if (cache == nullptr) {
        return -1;
    }
    if (argc != 2) {
        out << "Usage:\n"
            << "purgeHLBAT [set]\n"
            << "Purge all CROS from an HLBAT set" << std::endl;
        return -1;
    }
    // "0x10" selects set 16 and "010" selects set 8. A word without leading digits selects set 0.
    const UINT32 set = number(argv[1]);
    out << "Purging all CROs from HLBAT set " << set << "..." << std::endl;
    // The whole set, to its last whole cluster: no write worker, reclaim
    // or LUN deletion is inside it while its ranges go. A host write not
    // yet written back stays: its write-back takes the data from here.
    const UINT64 cluster = UINT64{1} << SystemDrivePackInfo.mClusterSectorBits;
    // The subtraction wraps in unsigned 64-bit arithmetic to 2^64 minus one cluster, the largest
    // multiple of the cluster size that fits. With 3 cluster bits the cluster is 8 sectors and the
    // length is 0xFFFFFFFFFFFFFFF8. A full 2^64 would not fit and would become 0.
    RangeInterlockRange whole{set, 0, 0 - cluster};
    // The same range object is handed to the lock and the unlock, so it has to stay alive across
    // the purge. An early return added between the two calls would leave the set's interlock held.
    cache->LockWriteWorkerInterlock(whole);
    cache->ClearEvictable(set);
    cache->UnlockWriteWorkerInterlock(whole);
    out << "... done purging all CROs from HLBAT set " << set << "." << std::endl;
    return 0;
}

int showPinnedCROsCommandHandler(int argc, char** argv, std::ostream& out)
{
    HostLbaTracker* cache = trackerWithPack(out);
    // The argument count is checked by the tracker's own showPinnedCROs, which also prints the
    // usage.
    return cache == nullptr ? -1 : cache->showPinnedCROs(argc, argv, out);
}

int setCropPoint(int argc, char** argv, std::ostream& out)
{
    HostLbaTracker* cache = tracker(out);
    if (cache == nullptr || argc > 2) {
        return -1;
    }
    if (argc == 1) {
        out << "Current cropPoint = " << cache->cropPoint << std::endl;
    } else {
        // Always decimal, unlike number(): "0x10" is read as 0 and "010" as 10. Nothing is printed
        // after a change; running the command without an argument shows the value in force.
        cache->cropPoint = static_cast<UINT32>(std::strtoul(argv[1], nullptr, 10));
    }
    return 0;
}

// A switch with the words enable, disable and show (the default).
struct Switch {
    // Printed before " ENABLED" or " disabled" after a change, so it carries no trailing blank.
    const char* named;
    // Printed directly before the state by show, so it must end in a blank of its own.
    const char* shown;
    // Plain function pointers, so the lambdas that fill them must not capture; the tracker is
    // passed in at each call.
    void (*set)(HostLbaTracker&, bool);
    bool (*get)(HostLbaTracker&);
};

int switchCommand(const Switch& what, int argc, char** argv, std::ostream& out)
{
    HostLbaTracker* cache = tracker(out);
    if (cache == nullptr || argc > 2) {
        return -1;
    }
    // A missing argument is treated as the word "show", so the bare command reports the state and
    // changes nothing.
    const char* word = argc == 2 ? argv[1] : "show";
    // Words are matched by their beginning, so "enabled" also switches on. An unknown word ends in
    // -1 with the switch untouched.
    if (matches(word, "enable")) {
        what.set(*cache, true);
        out << what.named << " ENABLED" << std::endl;
    } else if (matches(word, "disable")) {
        what.set(*cache, false);
        out << what.named << " disabled" << std::endl;
    } else if (matches(word, "show")) {
        out << what.shown << (what.get(*cache) ? "ENABLED" : "disabled") << std::endl;
    } else {
        return -1;
    }
    return 0;
}

// Setting goes through the stream tracker's SetAggressivePopulation, while show reads the
// aggressive member directly. A change to how the setter stores the state has to keep that member
// in step.
const Switch kAggressivePopulation{
    "Aggressive HLBAT BFC population", "Aggressive HLBAT BFC population is ",
    [](HostLbaTracker& cache, bool on) { cache.bfcStreamTracker.SetAggressivePopulation(on); },
    [](HostLbaTracker& cache) { return cache.bfcStreamTracker.aggressive.load(); }};

// Both directions use the tracker's own trimLargeWriteRanges member.
const Switch kTrimLargeWriteRanges{"Trim large write ranges", "Trim large write ranges ",
                                   [](HostLbaTracker& cache, bool on) { cache.trimLargeWriteRanges = on; },
                                   [](HostLbaTracker& cache) { return cache.trimLargeWriteRanges; }};

int aggressiveBfcPopulateCommandHandler(int argc, char** argv, std::ostream& out)
{
    return switchCommand(kAggressivePopulation, argc, argv, out);
}

int trimLargeWriteRangesCommandHandler(int argc, char** argv, std::ostream& out)
{
    return switchCommand(kTrimLargeWriteRanges, argc, argv, out);
}

// These objects are built during static initialisation, so they hold only the handler and texts;
// the handler finds the tracker when the command runs. This one and "readahead" are two names for
// one handler and one usage text.
ConsoleCommand readaheadwindowCommand("readaheadwindow", "Read Ahead Window Stats", ReadAheadWindowCommandHandler,
                                      kReadaheadUsage, false);
ConsoleCommand readaheadCommand("readahead", "Read Ahead Window Stats", ReadAheadWindowCommandHandler, kReadaheadUsage,
                                false);
ConsoleCommand purgeHLBATCommand("purgeHLBAT", "Purge all CROS from an HLBAT set", PurgeHLBATCommandHandler, "", false);
ConsoleCommand showPinnedCROsCommand("showPinnedCROs", "Show pinned (non-LRU) CROs in an HLBAT set",
                                     showPinnedCROsCommandHandler, "", false);
ConsoleCommand
    cropPointCommand("cropPoint",
                     "debug command to set number of readahead misses before we crop the front of a readahead window",
                     setCropPoint, "cropPoint [nun]", false);
ConsoleCommand aggressiveBfcPopulateCommand("aggressiveBfcPopulate", "Aggressive HLBAT BFC population",
                                            aggressiveBfcPopulateCommandHandler,
                                            "Usage:\naggressiveBfcPopulate [enable | disable | show]\n", true);
ConsoleCommand trimLargeWriteRangesCommand("trimLargeWriteRanges", "Trimming of large HLBAT write ranges",
                                           trimLargeWriteRangesCommandHandler,
                                           "Usage:\ntrimLargeWriteRanges [enable | disable | show]\n", true);

} // namespace

int HostLbaTracker::showPinnedCROs(int argc, char** argv, std::ostream& os)
{
    // The count includes the command name, so exactly two arguments are needed. Both go through
    // number(): "showPinnedCROs 0x10 8" asks for up to 8 CROs of set 16.
    if (argc != 3) {
        os << "Usage:\n"
           << "showPinnedCROs <set> <num>\n"
           << "Show up to <num> pinned (non-LRU) CROs in set <set>" << std::endl;
        return -1;
    }
    return showPinnedCROsSet(number(argv[1]), number(argv[2]), os);
}
