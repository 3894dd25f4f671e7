// The replay-tag cache explaining itself: the state dump (also a
// diagnostic handler), the timings for "perf", the tag printers and
// "j1info".
#include <iomanip>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/nvram.h"
#include "platform/vx/tickLib.h"

namespace {

const char* dirtyClean(bool clean) { return clean ? "CLEAN" : "DIRTY"; }

// The cast is there because qvAtomicGet32 takes a pointer to non-const; the word is only read.
UINT32 counter(const QV_ATOMIC32& word) { return qvAtomicGet32(const_cast<QV_ATOMIC32*>(&word)); }

// A process address in hexadecimal, after a "0x" of the caller's text.
struct Hex {
    // Holds the low 32 bits of an address; where pointers are wider, the upper half is cut off.
    UINT32 word;
};
Hex hexOf(const void* address) { return {static_cast<UINT32>(reinterpret_cast<uintptr_t>(address))}; }
// Ends in std::dec whatever base the stream had before, so a count printed next comes out decimal.
// A caller that wants to go on in hexadecimal must set std::hex again.
std::ostream& operator<<(std::ostream& os, Hex value) { return os << std::hex << value.word << std::dec; }

// The labels come from the caller because the two pools pad theirs differently. The four counts
// are read one after the other without a lock, so buffers that change state meanwhile can show up
// in two of them or in none.
void printPool(std::ostream& out, const char* threshName, const char* executedName, const char* pendingName,
               const char* flushedName, const J1Replay::BufferPool& pool)
{
    out << threshName << counter(pool.flushThreshold) << std::endl
        << executedName << counter(pool.executed) << std::endl
        << pendingName << counter(pool.pending) << std::endl
        << flushedName << counter(pool.flushed) << std::endl;
}

void printBufferTotals(std::ostream& out)
{
    out << "TOTAL_BULK_BUFFERS    = " << TOTAL_BULK_BUFFERS << std::endl
        << "TOTAL_TRANS_BUFFERS   = " << TOTAL_TRANS_BUFFERS << std::endl
        << "CALC_J1REPLAY_SIZE    = " << CALC_J1REPLAY_SIZE << std::endl;
}

void J1ReplayDiags(std::ostream& out)
{
    out << "Diags for J1Replay tag engine" << std::endl << std::endl;
    J1Replay::GetInstance()->Dump(out, true);
}

DiagnosticHandler J1ReplayDiagnosticsHandler(J1ReplayDiags, "J1Replay", 100);

void printPartition(std::ostream& out, const char* name, const char* sizeLabel, unsigned long id)
{
    out << "GetBuffer(" << name << ")" << std::endl;
    (void)nvram::GetInstance()->GetBuffer(id); // prints its own look-up
    // Leaves the stream in hexadecimal; j1InfoCommand sets std::dec before it prints the totals.
    out << sizeLabel << std::hex << nvram::GetInstance()->GetBufferSize(id) << std::endl;
}

// A partition's size as the journal memory's layout gives it: the size the
// start-up formats, whether or not a region holds the partition now.
UINT32 laidOutSize(UINT32 id)
{
    // The first entry with the id wins. An id the layout does not hold falls through both loops
    // and gives 0.
    for (const auto& row : npi) {
        for (const NvramLayoutPair& partition : row) {
            if (partition.id == id) {
                return partition.size;
            }
        }
    }
    return 0;
}

int j1InfoCommand(int, char**, std::ostream& out)
{
    FormatSaver saved(out);
    printPartition(out, "J1PARTITIONID", "GetBufferSize(J1PARTITIONID)    = ", nvram::J1PARTITIONID);
    out << std::endl;
    printPartition(out, "J1TAGPARTITIONID", "GetBufferSize(J1TAGPARTITIONID) = ", nvram::J1TAGPARTITIONID);
    out << std::endl;
    printPartition(out, "J2PARTITIONID", "GetBufferSize(J2PARTITIONID)    = ", nvram::J2PARTITIONID);
    // Without this std::dec the buffer totals and partition sizes below would follow the last
    // partition size in hexadecimal.
    out << std::dec << std::endl;
    printBufferTotals(out);
    out << "J1replayPartitionSize = " << J1replayPartitionSize << std::endl
        << "CALC_J1TAG_SIZE    = " << kJ1TagAreaBytes << std::endl
        << "J1tagPartitionSize = " << laidOutSize(nvram::J1TAGPARTITIONID) << std::endl;
    return 0;
}

ConsoleCommand j1InfoConsoleCommand("j1info", "misc J1 information", j1InfoCommand, "", false);

} // namespace

void J1Replay::Dump(std::ostream& out, bool)
{
    FormatSaver saved(out);
    // Until endReplay the tags may still be read and rewritten by the replay, so nothing is
    // printed here but what was found at boot.
    if (!replayDone.load()) {
        out << "Replay in progress OR pack not loaded, NO VALID STATE" << std::endl
            << "dirtyAtBoot       = " << dirtyClean(!dirtyAtBoot);
        return;
    }
    // Null until the replay has been given the J1 region's base. Without it the addresses, counts
    // and tag numbers are left out, and the dump goes straight on to the list's head.
    if (j1Start != nullptr) {
        const UINT32 now = static_cast<UINT32>(vx::tickGet());
        // The unsigned 32-bit difference stays right when the tick counter wraps: now = 5 and
        // lastFlushTime = 0xFFFFFFFB give 10 ticks. The product is taken in 64 bits, as 4295 ticks
        // times 1000000 would already overflow 32. At 100 ticks a second, 10 ticks become 100000
        // microseconds.
        const UINT64 sinceUs = UINT64{now - lastFlushTime} * 1000000 / static_cast<UINT64>(vx::sysClkRateGet());
        // isClean takes tagCacheLock by itself and the pool counts use no lock, so on a busy
        // system the lines are not one snapshot: a tag can move on between two of them.
        out << "j1Start            = 0x" << hexOf(j1Start) << std::endl
            << "tagCache           = 0x" << hexOf(tagCache) << std::endl
            << "tags               = 0x" << hexOf(tagAt(0)) << std::endl
            << "dirtyAtBoot        = " << dirtyClean(!dirtyAtBoot) << std::endl
            << "isClean ()         = " << dirtyClean(isClean(false)) << std::endl
            << "Allocated list len = " << allocatedListLength() << " tags" << std::endl
            << "maxFlushFrequency  = " << 0 << " ticks" << std::endl;
        printPool(out, "bulkBufsThresh     = ", "bulkBufsExecuted   = ", "bulkBufsPending    = ",
                  "bulkBufsFlushed    = ", bulk);
        printPool(out, "transBufsThresh    = ", "transBufsExecuted  = ", "transBufsPending   = ",
                  "transBufsFlushed   = ", trans);
        out << "lastFlushTime      = " << lastFlushTime << " (" << TimeDumper(sinceUs, 2) << " ago, tick now = " << now
            << ")" << std::endl
            << "numTags            = " << validNumTags() << std::endl
            << "numFree            = " << getNumFree() << std::endl
            << "tagNum             = " << tagNum << std::endl
            << "Total executed IO  = " << getTotalExecutedIo() << std::endl;
        printBufferTotals(out);
        out << "J1replayPartitionSize = " << J1replayPartitionSize << " (max of CALC_J1REPLAY_SIZE) " << std::endl;
    }
    if (const J1ReplayTag* head = allocatedListHead()) {
        out << std::endl << "Head of allocated list is: " << std::endl << *head;
    }
    out << std::endl;
}

void J1Replay::J1PerfInfo(std::ostream& out, bool summary, bool reset)
{
    // A reset prints nothing: it clears both accumulators and returns, whatever summary says.
    if (reset) {
        flushTimings.Reset();
        allocationTimings.Reset();
        return;
    }
    out << "J1 Replay Tag Flush timings:" << std::endl;
    flushTimings.Dump(out, !summary, 2);
    out << "J1 Replay Tag Allocation  timings:" << std::endl;
    allocationTimings.Dump(out, !summary, 2);
}

std::ostream& operator<<(std::ostream& os, const J1ReplayTag::ReplayTagState& state)
{
    // Indexed by the state's value, so the names must stay in the order of the enum, and a new
    // state needs its name here. The size test keeps a value from damaged journal memory from
    // reading past the array.
    static const char* const names[] = {"FREE", "ALLOCATED", "PENDING", "EXECUTED", "FLUSHED"};
    return os << (state < std::size(names) ? names[state] : "UNKNOWN");
}

std::ostream& operator<<(std::ostream& os, const J1ReplayTag& tag)
{
    FormatSaver saved(os);
    const J1ReplayTag::ReplayTagState state = tag.getTagState();
    // std::hex holds for LBA, len and startOffset until the std::dec before order: a tag of 128
    // sectors prints len 0x80. LUN comes before it and takes the base the stream had on entry.
    // Each Hex goes back to decimal after itself.
    os << "tag         = " << static_cast<const void*>(&tag) << std::endl
       << "state       = " << state << std::endl
       << "LUN         = " << tag.LUN << std::endl
       << "LBA         = 0x" << std::hex << tag.getLba() << std::endl
       << "len         = 0x" << tag.len << std::endl
       << "startOffset = 0x" << tag.startOffset << std::endl
       << std::dec << "order       = " << tag.order << std::endl
       << "executeTick = " << tag.executeTick << std::endl
       << "store       = 0x" << Hex{tag.store} << std::endl
       << "next        = 0x" << Hex{tag.next} << std::endl;
    return os;
}
