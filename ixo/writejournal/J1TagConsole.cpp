// The tag streams explaining themselves: the console commands that show
// and set the drains' set limits, dump the streams, measure the drain rate
// and force a flush; the "J1Manager" diagnostics; the state dump of J1Tag
// with its coalescing statistics, and the set-up timings.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagList.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// Fetches the singleton anew at each call, so the commands and the diagnostics handler, built as
// static objects, keep no pointer to it from before it exists.
J1Tag& tags() { return *J1Tag::GetInstance(); }

// The commands that read list state need a pack; false after saying so.
bool packLoadedOrSay(std::ostream& out)
{
    // A caller returns -1 on false and prints nothing more, since the reason has already been
    // written here.
    if (systemDiskPackLoaded()) {
        return true;
    }
    out << "No disk pack loaded." << std::endl;
    return false;
}

// A decimal number that fits 32 bits; anything else (a sign, letters, an
// overflow) is no number, so that a typing slip never changes a setting.
bool decimalSetCount(const char* word, UINT32& value)
{
    // strtoul itself would skip leading spaces and accept a sign, turning "-1" into a huge number,
    // so the first character must be a digit. This also refuses an empty word, whose first
    // character is the terminator.
    if (word[0] < '0' || word[0] > '9') {
        return false;
    }
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so without this reset an
    // older ERANGE would make a good number fail.
    errno = 0;
    const unsigned long parsed = std::strtoul(word, &end, 10);
    // Three refusals: trailing characters ("12x" stops at the x), a value too big for unsigned
    // long, and, where that type is wider than 32 bits, one too big for UINT32. 4294967295 passes
    // and 4294967296 does not. `value` is written only after all three, so the caller's variable
    // keeps its content on failure.
    if (*end != '\0' || errno == ERANGE || parsed > UINT32(~0u)) {
        return false;
    }
    value = static_cast<UINT32>(parsed);
    return true;
}

// maxBulkSets and maxTransSets: show, or set at most MAX_SETS.
int setsCommand(int argc, char** argv, std::ostream& out, const char* name, UINT32& setting, UINT32 shown)
{
    // `setting` is what a new value is written to and `shown` is what the command prints, because
    // the two can differ: maxTransSets stores one figure and shows the effective one. The pack is
    // checked before the arguments, so without a pack even a wrong call gets the pack message.
    if (!packLoadedOrSay(out)) {
        return -1;
    }
    UINT32 value = 0;
    // The number is parsed inside this test, so past it either there was no argument or `value`
    // holds a valid number.
    if (argc > 2 || (argc == 2 && !decimalSetCount(argv[1], value))) {
        out << "usage: " << name << " <numSets>" << std::endl;
        return -1;
    }
    if (argc == 1) {
        out << "current " << name << " = " << shown << " MAX_SETS=" << J1Tag::MAX_SETS << std::endl;
        return 0;
    }
    // MAX_SETS itself is accepted. A larger value leaves the setting as it was, and the command
    // still returns 0, unlike a usage mistake, which returns -1.
    if (value > J1Tag::MAX_SETS) {
        out << "set size too large" << std::endl;
        return 0;
    }
    setting = value;
    out << name << " set to " << value << std::endl;
    return 0;
}

int maxBulkSetsCommand(int argc, char** argv, std::ostream& out)
{
    return setsCommand(argc, argv, out, "maxBulkSets", tags().maxBulkSets, tags().maxBulkSets);
}

// Shows EffectiveMaxTransSets() but sets maxTransSets, so the figure printed without an argument
// need not be the number last typed.
int maxTransSetsCommand(int argc, char** argv, std::ostream& out)
{
    return setsCommand(argc, argv, out, "maxTransSets", tags().maxTransSets, tags().EffectiveMaxTransSets());
}

int dumpStreamsCommand(int argc, char**, std::ostream& out)
{
    if (!packLoadedOrSay(out)) {
        return -1;
    }
    // Exactly one argument, whatever its text, turns the detail on; none, or two and more, gives
    // the short form. The last argument makes each list take its own lock while it is printed.
    tags().DumpTagLists(out, argc == 2, true);
    return 0;
}

// Takes the difference of two running totals across a delay of one second's worth of ticks, so the
// calling task is blocked for about that long. The totals grow when a drain has filled an element,
// not when the element has been written back.
int j1DrainRateCommand(int, char**, std::ostream& out)
{
    const UINT32 rate = static_cast<UINT32>(vx::sysClkRateGet());
    const ULONG startTick = vx::tickGet();
    const UINT32 transStart = tags().GetTransTagsDrained();
    const UINT32 bulkStart = tags().GetBulkTagsDrained();
    (void)vx::taskDelay(static_cast<int>(rate));
    // Unsigned subtraction keeps the difference right even if the 32-bit total wraps between the
    // two readings.
    const UINT32 trans = tags().GetTransTagsDrained() - transStart;
    const UINT32 bulk = tags().GetBulkTagsDrained() - bulkStart;
    // A clock that did not move leaves the rate of the counts themselves.
    const UINT64 elapsed = std::max<UINT64>(1, vx::tickGet() - startTick);
    // Scales by the ticks that really passed, as the delay may run over: 500 tags at 60 ticks per
    // second over 61 ticks print as 491. The count is widened to 64 bits before the multiplication
    // so that the product cannot overflow.
    out << "Trans drain rate measured over last second = " << UINT64{trans} * rate / elapsed << " tags per second"
        << std::endl
        << "Bulk drain rate measured over last second  = " << UINT64{bulk} * rate / elapsed << " tags per second"
        << std::endl;
    return 0;
}

int j1FlushCommand(int, char**, std::ostream& out)
{
    out << "Flush J1" << std::endl;
    // The sample spans the whole FlushDisks call and is added to the journal's own flush
    // accumulator, so a flush forced here shows up in those timings. The SyncCache reason is one
    // of those whose counts J1Tag::Dump prints.
    const UINT64 start = getTimebase();
    (void)tags().FlushDisks(SyncCache);
    WriteJournal::GetInstance()->j1FlushPerfAccumulator.Add(static_cast<UINT32>(ticksToUs(getTimebase() - start)));
    out << "Flush J1 completed" << std::endl;
    return 0;
}

ConsoleCommand maxBulkSetsConsoleCommand("maxBulkSets", "set maximum sets J1 DrainBulkTagList will operate on",
                                         maxBulkSetsCommand, "", false);
ConsoleCommand maxTransSetsConsoleCommand("maxTransSets", "set maximum sets J1 DrainTransTagList will operate on",
                                          maxTransSetsCommand, "", false);
ConsoleCommand dumpStreamsConsoleCommand("dumpStreams", "Dump the coalesced J1 streams", dumpStreamsCommand, "", false);
ConsoleCommand j1DrainRateConsoleCommand("j1DrainRate", "Dumps the number of tags drained over the next second",
                                         j1DrainRateCommand, "", false);
ConsoleCommand j1FlushConsoleCommand("j1Flush", "Force flush the J1", j1FlushCommand, "", false);

void J1ManagerDiags(std::ostream& out)
{
    out << "These are the diags for the J1Manager" << std::endl;
    tags().Dump(out, false);
    out << std::endl;
}

DiagnosticHandler J1ManagerDiagnosticsHandler(J1ManagerDiags, "J1Manager", 1);

void printIoMode(std::ostream& out)
{
    J1Neighbours& host = j1Neighbours();
    // The two modes are asked separately: the first decides when the host gets its answer, the
    // second whether writes are joined.
    out << "Current I/O Mode: "
        << (host.SynchronousModeSet() ? "Synchronous (host write response waits for writeback); "
                                      : "Asynchronous (host write response immediately after J1 tag); ")
        << (host.OneAtATimeModeSet() ? "one-at-a-time mode (synchronous, no coalescing)" : "coalescing") << std::endl;
}

// Per 100 trans elements; none yet counts as one.
UINT64 per100Elements(UINT64 total, UINT64 elements) { return total * 100 / std::max<UINT64>(elements, 1); }

void dumpCoalescingStats(std::ostream& out, J1Tag::Statistics& stats)
{
    // Printing changes state: the counters read with exchange(0) restart, so each dump shows what
    // happened since the one before, and a J1Manager diagnostics run resets them too. The dup
    // counters are read with load and keep running.
    out << "Coalescing stats" << std::endl
        << "Early coalesced: " << stats.earlyCoalesced.exchange(0)
        << " Not enough sets: " << stats.notEnoughSets.exchange(0)
        << " Short bulk PWEs: " << stats.shortBulkPwes.exchange(0)
        << " Total bulk tags set up: " << stats.totalBulkTagsSetUp.exchange(0)
        << " Total trans tags set up: " << stats.totalTransTagsSetUp.exchange(0)
        << " Bulk tags reordered by size: " << stats.bulkTagsReorderedBySize.exchange(0)
        << " Trans tags close to latest bulk: " << stats.transTagsCloseToLatestBulk.exchange(0) << std::endl
        << "Trans1 dups: " << stats.trans1Dups.load() << std::endl
        << "Trans2 dups: " << stats.trans2Dups.load() << std::endl
        << "Trans3 dups: " << stats.trans3Dups.load() << std::endl
        << "  Bulk dups: " << stats.bulkDups.load() << std::endl
        << "Trans dup capacity: " << stats.transDupCapacity.load() << std::endl
        << " Bulk dup capacity: " << stats.bulkDupCapacity.load() << std::endl
        << std::endl;
}

} // namespace

void J1Tag::Dump(std::ostream& out, bool detail)
{
    FormatSaver saved(out);
    if (!systemDiskPackLoaded()) {
        out << "J1 state unavailable - DiskPack not loaded" << std::endl;
        return;
    }
    out << "J1 MANAGER'S STATE" << std::endl;
    printIoMode(out);
    // The tag header may still be absent here, in which case both figures print as 0.
    const UINT32 highWatermark = pAllTagHeader != nullptr ? pAllTagHeader->highWatermark : 0;
    const UINT32 maxTags = pAllTagHeader != nullptr ? pAllTagHeader->maxTags : 0;
    // Allocated tags can exceed mNumTags: a drain subtracts a stream's tags from mNumTags when it
    // takes the stream, while their records stay allocated until Destroy releases them. The queue
    // depths count elements waiting for a worker, without those on the rewrite lists, which bypass
    // the queues.
    out << "Allocated tags = " << numTagsAllocated() << " Max tags = " << maxTags
        << " High watermark = " << highWatermark << std::endl
        << "mNumTags = " << mNumTags.load() << " mNumBulkStreams = " << mNumBulkStreams.load()
        << " UnprocessedCapacity = " << mUnprocessedCapacity.load() << " sectors"
        << " UsedCapacity = " << mUsedCapacity.load() << " sectors" << std::endl
        << "J1 -> bulk worker msgQ depth: " << vx::msgQNumMsgs(drainMsgQBulk) << std::endl
        << "J1 -> trans worker msgQ depth: " << vx::msgQNumMsgs(drainMsgQTrans) << std::endl;
    (void)zelko::abi::ixoSyscall(zelko::abi::kPrintWJInfoSlot);
    dumpCoalescingStats(out, stats);
    out << "Disk flush reasons: J1Empty : " << GetFlushReasonCount(J1Empty) << " LxRequest "
        << GetFlushReasonCount(LxRequest) << " Standby " << GetFlushReasonCount(Standby) << " SyncCache "
        << GetFlushReasonCount(SyncCache) << " LunDelete " << GetFlushReasonCount(LunDelete) << " SyncIO "
        << GetFlushReasonCount(SyncIO) << std::endl
        << std::endl
        << "J1 Replay tagging info" << std::endl
        << "----------------------" << std::endl;
    J1Replay::GetInstance()->Dump(out, detail);
    if (WJMemoryPool* pool = WriteJournal::GetInstance()->pJ1MemoryPool; pool != nullptr) {
        out << *pool;
    }
    out << std::endl;
    // Takes and drops the map lock by itself before DumpTagLists takes it again, so the LUNs
    // listed by the two can differ if the map changes in between.
    DumpWorkerAssignment(out);
    DumpTagLists(out, detail, true);
    out << "----------------------" << std::endl
        << "Average trans PWE size: " << per100Elements(stats.transPweEntries, stats.transPwes)
        << " entries for every 100 PWES." << std::endl
        << "Average trans PWE tags: " << per100Elements(stats.transPweTags, stats.transPwes)
        << " tags for every 100 PWES." << std::endl;
}

void J1Tag::DumpWorkerAssignment(std::ostream& out)
{
    out << "J1 LUN grouping:" << std::endl;
    LockObject::SharedLockInstance hold(&lLunToTaglistMapLock);
    for (const auto& entry : mTagLists) {
        out << "  lun " << entry.first << std::endl;
    }
}

void J1Tag::DumpTagLists(std::ostream& out, bool detail, bool takeLock)
{
    // The map lock stays held while the list locks are taken: the one place
    // where both are held at once, in the map-then-list order.
    LockObject::SharedLockInstance hold(&lLunToTaglistMapLock);
    for (const auto& [lun, list] : mTagLists) {
        out << "--------------------------------" << std::endl << "Tag lists for lun " << lun << ":" << std::endl;
        list->DumpTagList(out, detail, takeLock);
    }
}

// With `clear` set it only resets the accumulator and prints nothing, so a caller who wants the
// figures as well must ask for them first.
void J1Tag::J1TagPerfInfo(std::ostream& out, bool detail, bool clear)
{
    if (clear) {
        mSetupTagPerfAccumulator.Reset();
        return;
    }
    out << "J1 SetupTag  timings:" << std::endl;
    mSetupTagPerfAccumulator.Dump(out, detail, 2);
}
