/*
 * Prints the journal's state as text, for the diagnostic handler and for code that streams a set,
 * a write or a disk header. J2ManagerDiags leads into J2Manager::Dump, which stops early without a
 * soft journal and otherwise holds lJ2Soft while it prints headers, buffers, fill positions and
 * counters; publish changes the fill positions under the same lock. The chains of committed sets
 * are walked under a second hold of that lock, and only on request. Small wrapper types carry the
 * number formats, so the printers need not track the stream's base. PerfInfo stands apart: it
 * prints or resets the timings.
 */
#include "ixo/metajournal/J2Dump.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <utility>
#include <vector>

#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Records.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "platform/vx/tickLib.h"

namespace {

const char* const kDashes = "------------------------------------------------------------";

// A number in hexadecimal, the stream left in decimal.
struct Hex {
    UINT64 value;
};
// The stream ends in decimal whatever base it had before, so each hexadecimal number needs its own
// wrapper.
std::ostream& operator<<(std::ostream& os, Hex h) { return os << std::hex << h.value << std::dec; }
Hex hexOf(const void* address) { return {reinterpret_cast<uintptr_t>(address)}; }

struct Size {
    UINT64 bytes;
};
std::ostream& operator<<(std::ostream& os, Size s) { return SizeDumper(s.bytes).dump(os, 2); }

// Whatever differs from J2signature reads as legacy, a damaged value included.
const char* version(UINT32 magic) { return magic == J2signature ? " (CURRENT)" : " (LEGACY)"; }
const char* trueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// The time since `tick`, in whole seconds; a tick from a later wrap reads
// as recent rather than as a huge age.
TimeDumper ageOf(UINT32 tick)
{
    const UINT32 now = static_cast<UINT32>(vx::tickGet());
    // A clock rate of 0 or below would break the division that follows, so it counts as 1.
    const UINT32 rate = static_cast<UINT32>(std::max(vx::sysClkRateGet(), 1));
    // The division drops the fraction: 250 ticks at a rate of 100 give 2 seconds, handed on as
    // 2000000. The result is 64 bits wide so that this multiplication cannot overflow.
    const UINT64 seconds = now >= tick ? (now - tick) / rate : 0;
    return TimeDumper(seconds * 1000000, 4);
}

void printTick(std::ostream& os, const char* label, UINT32 tick)
{
    os << label << tick << " (" << ageOf(tick) << " ago)" << std::endl;
}

// The labels of one staged write's lines: the set printer's and the
// region printer's differ only in them.
struct WriteLabels {
    const char* prefix;
    const char* subtran;
    const char* next;
    const char* window;
    const char* clid;
    const char* sectors;
    const char* lba;
    const char* drive;
};

// The strings fill WriteLabels by position, and since they share one type the compiler would not
// notice two that are swapped. Labels of hexadecimal values end in 0x because printWrite adds no
// prefix itself.
const WriteLabels kSetLabels{"      ==> : ",    "subtran    : 0x", "next       : 0x", "DataWindow : 0x",
                             "clid       : 0x", "num secs   : ",   "LBA        : 0x", "Drive      : "};
const WriteLabels kRegionLabels{"   ==> : ",   "subtran  : 0x", "next   : 0x", "DataWindow  : 0x",
                                "clid   : 0x", "num secs  : ",  "LBA   : 0x",  "Drive   : "};

void printWrite(std::ostream& os, const J2subTran& w, const WriteLabels& l)
{
    os << l.prefix << l.subtran << hexOf(&w) << std::endl;
    os << l.prefix << l.next << hexOf(w.next) << std::endl;
    os << l.prefix << l.window << hexOf(&w.window) << std::endl;
    os << l.prefix << l.clid << hexOf(w.clid) << std::endl;
    // Whole sectors only: a remainder shorter than a sector does not show.
    os << l.prefix << l.sectors << w.window.GetLength() / kSectorSize << std::endl;
    os << l.prefix << l.lba << Hex{w.lba} << std::endl;
    os << l.prefix << l.drive << w.drive << std::endl;
}

// The extra CLIDs from a copy of the list: the set keeps its own.
std::vector<void*> extraClids(const J2set& set)
{
    // Reading the list means emptying it, as remove() takes each handle out. Done on the set
    // itself, it would leave layHeaders no extra handles to hand over to the journal.
    clidTracker copy(set.clids);
    std::vector<void*> clids;
    while (!copy.empty()) {
        clids.push_back(copy.remove());
    }
    return clids;
}

void printDiskLine(std::ostream& os, const J2SoftJournal& j2, unsigned k, UINT32 critical)
{
    const J2diskHeader& dh = j2.header(k);
    // Without the signature the other fields mean nothing here, so the slot gets this one line.
    // Dump still prints its raw header further down.
    if (dh.magic != J2signature) {
        os << "Disk " << k << " is not in soft journal" << std::endl;
        return;
    }
    // The cast only satisfies the atomic getter's parameter type; nothing is written to the
    // header.
    const UINT32 active = qvAtomicGet32(const_cast<QV_ATOMIC32*>(&dh.active));
    os << "Disk " << k << (dh.valid == 1 ? " PRESENT " : " MISSING ");
    for (unsigned b = 0; b < maxBufs; ++b) {
        // The star marks the active buffer: with buffer 0 clean and buffer 1 dirty and active, the
        // line reads CLEAN [0] DIRTY [1]*.
        os << (isClean(dh, b) ? "CLEAN [" : "DIRTY [") << b << "]" << (active == b ? "* " : " ");
    }
    // Bit k stands for slot k, so slot 3 is critical when the mask has 0x8 set.
    if ((critical & (1U << k)) != 0) {
        os << "CRITICAL ";
    }
    os << std::endl;
    // Space is what is still free, not what is used: layHeaders subtracts a set's need from it,
    // and spillIfShort compares the next set's need with it.
    os << "    ctrl space = " << j2.space[k].ctrl << " [" << Size{j2.space[k].ctrl} << "]"
       << ", payload space = " << j2.space[k].payload << " [" << Size{j2.space[k].payload} << "]"
       << ", journalette sig = 0x" << Hex{dh.magic} << version(dh.magic) << std::endl;
    // ABS is the pointer this process works with, REL the position recorded in the disk header.
    // Both buffers are listed, not just the active one.
    for (unsigned b = 0; b < maxBufs; ++b) {
        os << "    [" << b << "] payload ABS = 0x" << hexOf(j2.buffers[b][k].payload) << ", REL = 0x"
           << Hex{dh.location[b].payload} << ", ctrl ABS = 0x" << hexOf(j2.buffers[b][k].journalette) << ", REL = 0x"
           << Hex{dh.location[b].journalette} << std::endl;
    }
}

void printArrays(std::ostream& os, const J2SoftJournal& j2)
{
    // Location holds the start of the areas now being filled, load the place where the next commit
    // writes. The distance from location's journalette to load's ctrl is therefore the control
    // space already taken.
    os << "Location array:" << std::endl;
    for (unsigned k = 0; k < maxDisks; ++k) {
        os << "location [" << k << "].journalette = 0x" << hexOf(j2.location[k].journalette) << std::endl;
        os << "location [" << k << "].payload = 0x" << hexOf(j2.location[k].payload) << std::endl;
    }
    os << "Load array:" << std::endl;
    for (unsigned k = 0; k < maxDisks; ++k) {
        os << "load [" << k << "].ctrl = 0x" << hexOf(j2.load[k].ctrl) << std::endl;
        os << "load [" << k << "].payload = 0x" << hexOf(j2.load[k].payload) << std::endl;
    }
    os << "Space array:" << std::endl;
    for (unsigned k = 0; k < maxDisks; ++k) {
        os << "space [" << k << "].ctrl = " << j2.space[k].ctrl << std::endl;
        os << "space [" << k << "].payload = " << j2.space[k].payload << std::endl;
    }
}

// One set's entry on disk k. The extra-CLID word names a list in the
// memory of the process that committed the set, perhaps one gone since:
// it is shown, never followed.
void printNvramSet(std::ostream& os, const AtomicSet& set, unsigned k, const UINT8* journalette)
{
    // The cast keeps the low 32 bits, so a larger transaction ID shows without its upper part.
    os << "Atomic set ID = 0x" << Hex{static_cast<UINT32>(set.setID.get())} << ", for disk " << k
       << ", numTran = " << set.numTran << ", trans = 0x" << hexOf(set.trans());
    // layHeaders gives the whole list to the lowest slot the set writes to, and 0 to the others. A
    // set with extra handles and writes on slots 1 and 4 has its list on slot 1 and shows 0 CLIDs
    // on slot 4.
    const UINT32 clids = set.extraClids.get();
    if (clids == 0) {
        os << ", 0 CLIDs" << std::endl;
    } else {
        os << std::endl << " set->extraClids=0x" << Hex{clids} << std::endl;
    }
    for (unsigned i = 0; i < set.numTran; ++i) {
        const J2Transaction& t = set.trans()[i];
        // The payload field counts sectors from the start of the journalette, not of its payload
        // area, hence the base used here. numSecs is the raw word, so an injected error shows as
        // the kErrorInject bit on top of the count. A clid of 0 means that the journal keeps no
        // pin for the record.
        os << " " << i << " => lba = 0x" << Hex{t.lba.get()} << " : numSecs = 0x" << Hex{t.numSecs} << " : payload = 0x"
           << hexOf(journalette + UINT64{t.payload} * kSectorSize) << " : clid = 0x" << Hex{t.clid.get()} << std::endl;
    }
}

// The chain of disk k's active journalette, up to the first position
// without a record and never past what commits have written there or out
// of the control area: whatever the memory holds, the walk stays inside.
void printNvramSets(std::ostream& os, const J2SoftJournal& j2, unsigned k)
{
    os << "Checking for disk " << k << " of " << maxDisks << std::endl;
    const UINT8* const start = j2.location[k].journalette;
    // A slot with no journalette, or with a fill position before its start, has no range to walk.
    if (start == nullptr || j2.load[k].ctrl < start) {
        return;
    }
    // Bytes past load's ctrl may belong to an older chain, so the fill position bounds the walk
    // even when the control area goes on.
    const UINT8* const limit = std::min<const UINT8*>(j2.load[k].ctrl, start + j2CtrlSize);
    // The header must fit below the limit before its magic and record count may be read.
    for (const UINT8* at = start; at + sizeof(AtomicSet) <= limit;) {
        const auto& set = *reinterpret_cast<const AtomicSet*>(at);
        const auto* end = reinterpret_cast<const UINT8*>(set.next());
        // The end follows from the record count found in memory. A count too large for the room
        // left puts it past the limit, and the walk stops before a single record of that entry is
        // read.
        if (!set.valid() || end > limit) {
            return;
        }
        printNvramSet(os, set, k, start);
        at = end;
    }
}

void printSaved(std::ostream& os, const char* label, UINT64 done, UINT64 nonOptimised)
{
    // The subtraction is unsigned and wraps when more was done than the unoptimised count; the
    // cast turns that into a negative number. 30 done of 120 prints 90 (75%), 130 of 120 prints
    // -10 (-8%).
    os << label << static_cast<INT64>(nonOptimised - done);
    // Counters bumped apart may meet a dump between them: no divide by 0.
    if (nonOptimised != 0) {
        os << " (" << 100 - static_cast<INT64>(done * 100 / nonOptimised) << "%)";
    }
    os << std::endl;
}

void J2ManagerDiags(std::ostream& os)
{
    os << "These are the diags for the J2Manager" << std::endl << std::endl;
    // With false, the committed sets in the journalettes stay out of this listing.
    J2Manager::GetInstance()->Dump(os, false);
}

// The manager is looked up when the callback runs, not when this static object is constructed, so
// the order of static initialisation does not matter to it.
DiagnosticHandler J2ManagerDiagnosticsHandler(J2ManagerDiags, "J2Manager", 5);

} // namespace

std::ostream& operator<<(std::ostream& os, const J2diskHeader& dh)
{
    FormatSaver saver(os);
    const UINT32 active = qvAtomicGet32(const_cast<QV_ATOMIC32*>(&dh.active));
    os << "magic           = 0x" << Hex{dh.magic} << std::endl;
    os << "diskId          = [" << dh.diskId << "]" << std::endl;
    os << "diskNum         = " << dh.diskNum << std::endl;
    os << "valid           = " << trueFalse(dh.valid == 1) << std::endl;
    for (unsigned b = 0; b < maxBufs; ++b) {
        os << "clean [" << b << "]       = " << trueFalse(isClean(dh, b)) << (active == b ? " <= ACTIVE" : "")
           << std::endl;
    }
    for (unsigned b = 0; b < maxBufs; ++b) {
        os << "journalette [" << b << "] = 0x" << Hex{dh.location[b].journalette} << std::endl;
    }
    for (unsigned b = 0; b < maxBufs; ++b) {
        os << "payload [" << b << "]     = 0x" << Hex{dh.location[b].payload} << std::endl;
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const J2subTran& write)
{
    printWrite(os, write, kSetLabels);
    return os;
}

// Takes no lock, so the set's writes and handle list must stay unchanged while it prints.
std::ostream& operator<<(std::ostream& os, const J2set& set)
{
    os << "    set = 0x" << hexOf(&set) << ", trans ID = 0x" << Hex{set.transID} << std::endl;
    if ((set.flags & J2set::kFlushFlag) != 0) {
        os << "      FLUSH FLAG" << std::endl;
    }
    if ((set.flags & J2set::kSyncFlag) != 0) {
        os << "      SYNC FLAG" << std::endl;
    }
    const std::vector<void*> clids = extraClids(set);
    if (clids.empty()) {
        os << "      NO EXTRA CLIDS" << std::endl;
    } else {
        os << "      " << clids.size() << " extra CLIDs";
        for (void* clid : clids) {
            os << " 0x" << hexOf(clid);
        }
        os << std::endl;
    }
    // The lines carry no slot number: they follow slot order from 0, and slots the set does not
    // touch are listed too.
    for (const J2need& need : set.need) {
        os << "    need->ctrl = " << need.ctrl << "    need->payload = " << need.payload << std::endl;
    }
    for (const J2subTran* write = set.first; write != nullptr; write = write->next) {
        os << *write;
    }
    return os;
}

void printSetRegions(std::ostream& os, const J2set& set)
{
    const J2RegionLookup& lookup = j2RegionLookup();
    for (const J2subTran* write = set.first; write != nullptr; write = write->next) {
        printWrite(os, *write, kRegionLabels);
        UINT16 ld = 0;
        // A failed lookup ends the lines of this write only; the loop goes on with the next one.
        if (lookup.logicalDisk(write->drive, ld).failed()) {
            continue;
        }
        os << kRegionLabels.prefix << "LD   : " << ld << std::endl;
        UINT32 region = 0;
        UINT32 offset = 0;
        if (lookup.regionOf(ld, write->lba, region, offset).failed()) {
            continue;
        }
        os << kRegionLabels.prefix << "region   : 0x" << Hex{region} << ", offset = 0x" << Hex{offset} << std::endl;
        lookup.decodeRegion(ld, region, offset);
    }
}

void J2Manager::Dump(std::ostream& os, bool sets)
{
    FormatSaver saver(os);
    // Comes before the test for a soft journal, so the warning appears even when there is nothing
    // else to print.
    if (psramSuspect()) {
        os << "*** J2 THINKS PSRAM MIGHT BE BAD, CHECK WITH SM TO BE SURE ***" << std::endl;
    }
    const j2soft* soft = mSoftJournal.soft();
    // The printers below read headers through the soft journal, so none of them may run without
    // it.
    if (soft == nullptr) {
        os << "J2Manager not init - NVRAM NOT INITIALISED!" << std::endl;
        return;
    }
    {
        // Commits wait in publish for as long as this block prints. Without the lock, load and
        // space could change between two lines and contradict each other.
        LockObject::ExclusiveLockInstance hold(&lJ2Soft);
        os << "journal version = 0x" << Hex{soft->magic} << version(soft->magic) << ", J2PARTITIONSZ = 0x"
           << Hex{J2PARTITIONSZ} << " [" << Size{J2PARTITIONSZ} << "], disk pack => "
           << (isLoaded() ? "LOADED" : "NOT LOADED") << std::endl;
        os << "Current tick     : " << vx::tickGet() << std::endl;
        printTick(os, "Last spill time  : ", mLastSpillTick.load());
        printTick(os, "Last write time  : ", mLastWriteTick.load());
        printTick(os, "Last commit time : ", mLastCommitTick.load());
        os << std::endl;
        os << "Active buffer = " << qvAtomicGet32(const_cast<QV_ATOMIC32*>(&soft->bufferInUse))
           << ", max buffers = " << maxBufs << std::endl;
        os << std::endl;
        for (unsigned k = 0; k < maxDisks; ++k) {
            printDiskLine(os, mSoftJournal, k, criticalSlots());
        }
        os << kDashes << std::endl << "Disk Headers (including invalid ones):" << std::endl;
        // Includes the headers that printDiskLine passed over, with whatever their memory holds.
        for (const J2diskHeader& dh : soft->diskHeaders) {
            os << dh;
        }
        os << kDashes << std::endl;
        printArrays(os, mSoftJournal);
        os << kDashes << std::endl;
        dumpStats(os, false);
    }
    // The soft lock is released by now, so these values are read one after another and may not
    // belong to the same moment.
    os << "Global transaction ID = 0x" << Hex{qvAtomicGet64(&IOTracker::iotGlobalId)} << std::endl;
    os << "syncCount      = " << mOpenSets.syncCount() << std::endl;
    // closeCommitted compares IDs with this while syncCount is not 0: with a sync point of 9, a
    // set with ID 7 counts as sync I/O and one with ID 10 does not, unless J2_AS_NO_SYNC is set.
    os << "syncPoint      = 0x" << Hex{mOpenSets.syncPoint()} << std::endl;
    os << "sets in flight = " << openSetCount() << std::endl;
    if (sets) {
        // A fresh hold, since the first ended with its block. Commits may have come in between, so
        // the chains can be longer than the space figures above suggest.
        LockObject::ExclusiveLockInstance hold(&lJ2Soft);
        os << "Sets in NVRAM:" << std::endl << kDashes << std::endl;
        for (unsigned k = 0; k < maxDisks; ++k) {
            printNvramSets(os, mSoftJournal, k);
        }
    }
}

void J2Manager::dumpStats(std::ostream& os, bool)
{
    const Stats& s = stats;
    os << "Stats                    :" << std::endl << kDashes << std::endl;
    // spillIfShort raises this and the next figure when a set does not fit, from the space taken
    // at that moment.
    os << "Max control usage        : " << s.maxControlUsage << std::endl;
    os << "Max payload usage        : " << s.maxPayloadUsage << std::endl;
    // The largest need on a single slot, not the sum over a set's slots.
    os << "Max atomic set control   : " << s.maxSetControl << std::endl;
    os << "Max atomic set payload   : " << s.maxSetPayload << std::endl;
    os << "Spills on demand         : " << s.spillsOnDemand << std::endl;
    // A set short of both kinds of space counts here, because spillIfShort tests control space
    // first.
    os << "Spills on demand ctrl    : " << s.spillsOnDemandCtrl << std::endl;
    os << "Spills on demand payload : " << s.spillsOnDemandPayload << std::endl;
    os << "Spills through timeout   : " << s.spillsThroughTimeout << std::endl;
    os << "Re-executed spills       : " << s.reExecutedSpills << std::endl;
    os << "Num I/O                  : " << s.numIo << std::endl;
    os << "Num blocks               : " << s.numBlocks << std::endl;
    os << "Num non-opt I/O          : " << s.numNonOptIo << std::endl;
    os << "Num non-opt blocks       : " << s.numNonOptBlocks << std::endl;
    os << "Num merged I/O           : " << s.numMergedIo << std::endl;
    os << "Num merged blocks        : " << s.numMergedBlocks << std::endl;
    if (s.numIo != 0) {
        printSaved(os, "Saved I/O                : ", s.numIo, s.numNonOptIo);
        printSaved(os, "Saved blocks             : ", s.numBlocks, s.numNonOptBlocks);
    }
    os << "Max I/O list len         : " << s.maxIoListLen << std::endl;
    os << "Aborted merges           : " << s.abortedMerges << std::endl;
    os << std::endl;
}

void J2Manager::PerfInfo(std::ostream& os, bool brief, bool reset)
{
    // Pointers, so that Reset reaches the manager's own accumulators and not copies.
    const std::pair<const char*, PerfAccumulator*> accumulators[] = {
        {"J2Manager playout timings:", &timings.playout},
        {"J2Manager::doSpill() wall clock timings:", &timings.spillWall},
        {"J2Manager::doSpill() OnProc timings:", &timings.spillOnProc},
        {"J2Manager buffer swap timings:", &timings.bufferSwap},
        {"J2Manager disk flushes:", &timings.diskFlushes},
        {"J2Manager write timings:", &timings.write},
        {"J2Manager commit timings:", &timings.commit},
        {"J2Manager copy to NVRAM timings:", &timings.copyToNvram},
        {"J2Manager journal parse timings:", &timings.journalParse},
    };
    for (const auto& [title, accumulator] : accumulators) {
        // A call either resets or prints. With reset set, nothing goes to the stream and the
        // figures are lost unless an earlier call printed them.
        if (reset) {
            accumulator->Reset();
        } else {
            os << title << std::endl;
            accumulator->Dump(os, !brief, 2);
        }
    }
}
