// The journal's developer output: the state dump through the diagnostics
// command, the walk of the sets held in journal memory, the statistics and
// timing blocks, and the printers of headers, sets and staged writes.
#include "ixo/metajournal/J2Dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Records.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/taskPendLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

// The tests here all reach the same manager through this. What a test changes outside a child
// therefore stays for the tests after it in the same process, which is why the statistics and
// timing tests reset what they touch.
J2Manager& j2() { return *J2Manager::GetInstance(); }

// Lower-case digits without a prefix, so callers put "0x" in front themselves. A null pointer
// gives "0".
std::string hexText(const void* address)
{
    std::ostringstream text;
    text << std::hex << reinterpret_cast<uintptr_t>(address);
    return text.str();
}

// The dump's text from its first line with `from` to the end.
std::string tailFrom(const std::string& dump, const std::string& from)
{
    // A missing marker gives an empty string, which then fails the caller's comparison with a
    // readable message. Passing npos to substr would throw instead.
    const size_t at = dump.find(from);
    return at == std::string::npos ? std::string() : dump.substr(at);
}

std::string dumpOf(bool sets)
{
    std::ostringstream os;
    j2().Dump(os, sets);
    return os.str();
}

// A journal over a fresh partition, as the first start builds it.
void startJournal()
{
    // The ASSERT macros return from the function they stand in, so it has to be void, and a
    // failure here ends this helper but not the test body that called it. The partition has to be
    // there before Initialize builds the journal on it.
    ASSERT_EQ(nvramregions::start().value, StatusCode::Success);
    ASSERT_EQ(j2().Initialize().value, StatusCode::Success);
}

using J2Dump = teststate::TempStateFolderTest;

TEST_F(J2Dump, BeforeThePartitionIsFoundTheDumpSaysSoAndNothingElse)
{
    // This body leaves out startJournal() on purpose: the message appears only while the manager
    // has no partition. Asking for the sets as well shows that the walk is skipped in that state
    // too.
    childtest::passesInChild([] { EXPECT_EQ(dumpOf(true), "J2Manager not init - NVRAM NOT INITIALISED!\n"); });
}

// Once every spill thread waits for its first request, none prints its
// start on the console any more.
bool spillThreadsWaiting()
{
    // The whole check is repeated until all six threads pass in the same round. A thread that has
    // no task yet, or one that waits on something other than a message queue, simply means another
    // try.
    return testwait::eventually([] {
        for (char letter = 'A'; letter <= 'F'; ++letter) {
            vx::TASK_PEND_INFO pend{};
            const std::string name = std::string("j2spill") + letter;
            if (vx::taskPendInfoGet(vx::taskNameToId(name.c_str()), &pend) != OK ||
                pend.kind != vx::TASK_PEND_MSGQ_RECEIVE) {
                return false;
            }
        }
        return true;
    });
}

TEST_F(J2Dump, TheDiagnosticsCommandShowsEachSlotAsItsHeaderAndTheJournalStand)
{
    childtest::passesInChild([] {
        startJournal();
        // A reference into the journal memory itself, not a copy: the header changes below are
        // what the command reads back.
        j2soft& soft = *j2().softJournal().soft();
        EXPECT_EQ(j2().LoadDiskPack().value, StatusCode::Success);
        // This has to come before the console is captured, or a late start message could land in
        // the middle of the captured dump.
        EXPECT_TRUE(spillThreadsWaiting()) << "a spill thread never reached its queue";
        // Held, the flush counts as inhibited: the flusher's timed spill
        // skips and cannot swap the buffers under the stand set below.
        LockObject::ExclusiveLockInstance inhibit(&j2().rJ2Flush);
        // What hot plug may leave after the load: slot 0 bound, slot 1 with
        // a journalette still to spill, slot 2 critical, slot 4 unknown.
        soft.diskHeaders[0].valid = 1;
        // Buffer 0 is the active one, so this dirties the buffer not in use, and slot 1 prints as
        // "CLEAN [0]* DIRTY [1]". Its valid flag stays clear, hence MISSING.
        soft.diskHeaders[1].clean[1] = 0;
        // Differs from the 0x4a323130 the dump calls CURRENT, so the slot is reported as not in
        // the soft journal and gets no state line.
        soft.diskHeaders[4].magic = 0x4A323020;
        // The map has one bit per slot: 1 << 2 marks slot 2 alone, and no other expected line
        // carries CRITICAL.
        j2().updateCriticalDiskMap(1U << 2);
        consoletest::Run run{};
        std::string dump;
        {
            // The dump goes to the console, while run.output receives the command's own text, such
            // as the run time checked at the end. The inner scope ends the capture before the
            // first expectation, so failure messages are not swallowed.
            testconsole::StdoutCapture console;
            run = consoletest::run({"lockeddiags", "J2Manager"});
            dump = console.text();
        }
        EXPECT_EQ(run.result, 0) << run.output;
        const UINT8* base = reinterpret_cast<const UINT8*>(&soft);
        // Pieces must follow one another, but text between them is free; disk 3 is not mentioned,
        // for example. Sizes are cut, not rounded, to two decimals: 8720512 bytes are 8.316 MiB
        // and print as 8.31. The offsets come from twelve equal blocks after the first 0x400
        // bytes, two per disk, each 0x4400 of control plus 0x851080 of payload, 0x855480 in all.
        // Disk 5's buffer 1 is block 11: 0x400 + 11 * 0x855480 = 0x5baa580, with its payload
        // 0x4400 further on.
        testconsole::expectInOrder(
            dump,
            {"These are the diags for the J2Manager\n\n",
             "journal version = 0x4a323130 (CURRENT), J2PARTITIONSZ = 0x63ffe00 [99.99MiB], disk pack => LOADED\n",
             "\nActive buffer = 0, max buffers = 2\n\n",
             "Disk 0 PRESENT CLEAN [0]* CLEAN [1] \n",
             "    ctrl space = 17398 [16.99KiB], payload space = 8720512 [8.31MiB], journalette sig = "
             "0x4a323130 (CURRENT)\n",
             "Disk 1 MISSING CLEAN [0]* DIRTY [1] \n",
             "Disk 2 MISSING CLEAN [0]* CLEAN [1] CRITICAL \n",
             "Disk 4 is not in soft journal\nDisk 5 MISSING",
             "    [1] payload ABS = 0x" + hexText(base + 0x5BAE980) + ", REL = 0x5bae980, ctrl ABS = 0x" +
                 hexText(base + 0x5BAA580) + ", REL = 0x5baa580\n",
             "Disk Headers (including invalid ones):\nmagic           = 0x4a323130\n",
             "diskNum         = 0\nvalid           = TRUE\nclean [0]       = TRUE <= ACTIVE\n"
             "clean [1]       = TRUE\njournalette [0] = 0x400\njournalette [1] = 0x855880\n"
             "payload [0]     = 0x4800\npayload [1]     = 0x859c80\n",
             "diskNum         = 1\nvalid           = FALSE\nclean [0]       = TRUE <= ACTIVE\n"
             "clean [1]       = FALSE\n",
             "Location array:\n",
             "location [5].payload = 0x" + hexText(base + j2PayloadOffset(5, 0)) + "\n",
             "Load array:\n",
             "Space array:\n",
             "space [5].payload = 8720512\n",
             "Stats                    :\n",
             "Aborted merges           : 0\n\n",
             "syncCount      = 0\n",
             "sets in flight = 0\n"});
        EXPECT_EQ(dump.find("Sets in NVRAM:"), std::string::npos) << "the handler lists no sets";
        EXPECT_NE(run.output.find("DiagnosticHandler function for J2Manager ran in"), std::string::npos) << run.output;
    });
}

// Disk 1's active journalette as commits fill it: two sets, the second
// with an extra-CLID list, then the end of the chain.
struct Journalette {
    // Start of the journalette. Offsets passed to the methods are bytes from here, and a set
    // record and a write record take 16 bytes each.
    UINT8* at;

    AtomicSet& set(size_t offset) { return *reinterpret_cast<AtomicSet*>(at + offset); }
    void putSet(size_t offset, UINT64 id, UINT16 numTran, UINT32 extraClids)
    {
        AtomicSet& s = set(offset);
        s.setID.set(id);
        s.numTran = numTran;
        s.extraClids.set(extraClids);
        // Marks the record as a set; the walk takes a magic of 0 as the end of the chain.
        s.magic = J2recordMagic;
    }
    void putWrite(size_t offset, UINT32 clid, UINT64 lba, UINT16 payload, UINT16 numSecs)
    {
        auto& t = *reinterpret_cast<J2Transaction*>(at + offset);
        t.clid.set(clid);
        t.lba.set(lba);
        // Counted in 512-byte sectors from the start of the journalette, not of the payload area.
        // The lowest value used, 34, is 34 * 512 = 0x4400, just where the payload area begins.
        t.payload = payload;
        t.numSecs = numSecs;
    }
    void fill()
    {
        // A filler that is neither the record magic nor 0, so bytes nobody wrote look like neither
        // a set nor the end of the chain.
        memset(at, 0xEE, 0x100);
        // The ID needs more than 32 bits, yet the dump is expected to show 0x5: it prints the low
        // half only.
        putSet(0, 0x100000005, 2, 0);
        putWrite(16, 0xC1, 0x800, 34, 8);
        // The LBA also exceeds 32 bits but must print in full. The sector count prints raw with
        // its top bit set, although the next payload, 43, lies just one sector on.
        putWrite(32, 0xC2, 0x123456789, 42, 0x8001);
        // Follows the first set directly: 16 bytes of header and two writes of 16 end at 48. The
        // non-zero extra CLIDs select the other form of the heading, with a line of its own.
        putSet(48, 7, 1, 0x1234);
        putWrite(64, 0, 0x10, 43, 1);
        set(80).magic = 0;
    }
};

struct WalkCase {
    const char* what;
    // Changes the filled journalette; the bytes from its start that
    // commits wrote.
    std::function<size_t(Journalette&)> prepare;
    // How many of the filled sets the dump must list, counted from the first.
    size_t sets;
};

// Each case moves one of the limits of the walk. With 48 bytes written, the first set fits exactly
// and the second, intact in memory, is not reached.
const WalkCase kWalkCases[] = {
    {"an empty journal",
     [](Journalette& j) {
         j.set(0).magic = 0;
         return size_t(0x100);
     },
     0},
    {"two sets up to the end of the chain", [](Journalette&) { return size_t(0x100); }, 2},
    {"a record left behind the written ones", [](Journalette&) { return size_t(48); }, 1},
    {"a record count past the written ones",
     [](Journalette& j) {
         // Three writes would end at 48 + 16 + 3 * 16 = 112, past the 80 bytes written, so the
         // whole set is left out rather than cut to the write that fits.
         j.set(48).numTran = 3;
         return size_t(80);
     },
     1},
    {"a record count past the control area",
     [](Journalette& j) {
         // The set would end at 16 + 1100 * 16 = 17616. That is within the 0x10000 bytes claimed
         // as written but past the 17408 bytes before the payload, so the size of the control area
         // has to stop the walk.
         j.set(0).numTran = 1100;
         return size_t(0x10000);
     },
     0},
};

TEST_F(J2Dump, TheSetsInJournalMemoryAreWalkedOnlyWhereCommitsWroteThem)
{
    childtest::passesInChild([] {
        startJournal();
        // The load entries belong to the commits, which fill the journalette.
        auto& mirror = const_cast<J2SoftJournal&>(j2().softJournal());
        // Slot 1's entry in the location array, which is the journalette the walk visits for disk
        // 1.
        Journalette j{mirror.location[1].journalette};
        const std::string js = hexText(j.at);
        const auto at = [&](size_t offset) { return hexText(j.at + offset); };
        for (const WalkCase& c : kWalkCases) {
            // Filled afresh for each case, because prepare alters records and the change must not
            // reach the next case.
            j.fill();
            // The load pointer is where the next commit would write, so it bounds what the walk
            // may read. Calling prepare here also makes its changes before the dump is taken.
            mirror.load[1].ctrl = j.at + c.prepare(j);
            const std::string sets = tailFrom(dumpOf(true), "Sets in NVRAM:");
            std::string expected = "Sets in NVRAM:\n"
                                   "------------------------------------------------------------\n"
                                   "Checking for disk 0 of 6\nChecking for disk 1 of 6\n";
            // Payload addresses are absolute: sector 34 prints as the journalette's address plus
            // 34 * 512.
            if (c.sets >= 1) {
                expected += "Atomic set ID = 0x5, for disk 1, numTran = 2, trans = 0x" + at(16) +
                            ", 0 CLIDs\n"
                            " 0 => lba = 0x800 : numSecs = 0x8 : payload = 0x" +
                            at(34 * 512) +
                            " : clid = 0xc1\n"
                            " 1 => lba = 0x123456789 : numSecs = 0x8001 : payload = 0x" +
                            at(42 * 512) + " : clid = 0xc2\n";
            }
            if (c.sets >= 2) {
                expected += "Atomic set ID = 0x7, for disk 1, numTran = 1, trans = 0x" + at(64) +
                            "\n set->extraClids=0x1234\n"
                            " 0 => lba = 0x10 : numSecs = 0x1 : payload = 0x" +
                            at(43 * 512) + " : clid = 0x0\n";
            }
            expected += "Checking for disk 2 of 6\nChecking for disk 3 of 6\nChecking for disk 4 of 6\n"
                        "Checking for disk 5 of 6\n";
            // Compared as a whole up to the end of the dump, so an extra set, or any text after
            // the last disk, fails too.
            EXPECT_EQ(sets, expected) << c.what << " (journalette at 0x" << js << ")";
        }
    });
}

// The first of each pair counts what was done, the second what would have been done without
// merging; the saving is the second minus the first.
struct StatsCase {
    const char* what;
    UINT32 io;
    UINT32 nonOptIo;
    UINT64 blocks;
    UINT64 nonOptBlocks;
    const char* saved; // the two lines, or none
};

// The percentage is 100 minus the done share rounded down: 2 of 3 is 66, so 34% is saved. With a
// zero total the percentage is dropped and the difference may be negative, as in 0 - 5 = -5. In
// the last case 0x7FFFFFFF * 100 needs more than 32 bits; its block line still appears with
// nothing counted, because there was I/O.
const StatsCase kStatsCases[] = {
    {"no I/O recorded", 0, 0, 0, 0, ""},
    {"merged writes", 30, 40, 300, 1200, "Saved I/O                : 10 (25%)\nSaved blocks             : 900 (75%)\n"},
    {"a share that rounds down", 2, 3, 1, 3,
     "Saved I/O                : 1 (34%)\nSaved blocks             : 2 (67%)\n"},
    {"counters met between their updates", 5, 0, 40, 0,
     "Saved I/O                : -5\nSaved blocks             : -40\n"},
    {"past 32 bits once multiplied", 0x7FFFFFFF, 0xFFFFFFFE, 0, 0,
     "Saved I/O                : 2147483647 (50%)\nSaved blocks             : 0\n"},
};

TEST(J2Stats, TheSavedLinesAppearWithIOAndNeverDivideByZero)
{
    for (const StatsCase& c : kStatsCases) {
        J2Manager::Stats& s = j2().stats;
        s = J2Manager::Stats{};
        // A value of its own for the line that follows the saved lines, used below to find where
        // they end.
        s.maxIoListLen = 9;
        s.numIo = c.io;
        s.numNonOptIo = c.nonOptIo;
        s.numBlocks = c.blocks;
        s.numNonOptBlocks = c.nonOptBlocks;
        std::ostringstream os;
        j2().dumpStats(os, false);
        const std::string text = os.str();
        const std::string merged = "Num merged blocks        : 0\n";
        const size_t from = text.find(merged) + merged.size();
        const size_t to = text.find("Max I/O list len         : 9\nAborted merges           : 0\n\n");
        ASSERT_NE(to, std::string::npos) << c.what << "\n" << text;
        // Exactly the text between the two neighbouring lines, so the case without I/O proves that
        // nothing is printed there.
        EXPECT_EQ(text.substr(from, to - from), c.saved) << c.what;
    }
    // The manager outlives this test, so the counters go back to their initial state.
    j2().stats = J2Manager::Stats{};
}

std::string perfInfo(bool brief)
{
    std::ostringstream os;
    j2().PerfInfo(os, brief, false);
    return os.str();
}

// Expected blocks are built with the accumulator's own printer. The timing test thus pins titles,
// order and contents, but not the layout of a block.
std::string dumpOf(const PerfAccumulator& accumulator, bool chart)
{
    std::ostringstream os;
    accumulator.Dump(os, chart, 2);
    return os.str();
}

TEST(J2Perf, NineAccumulatorsPrintInOrderAndAResetEmptiesThem)
{
    // Drops samples that earlier work in this process may have left; the blocks expected to be
    // empty depend on it.
    j2().PerfInfo(std::cout, false, true);
    // The second and the last of the nine get different samples, so a swapped title or accumulator
    // shows up.
    j2().timings.spillWall.Add(1500);
    j2().timings.journalParse.Add(70);
    const PerfAccumulator empty;
    PerfAccumulator one;
    one.Add(70);
    std::string expected = "J2Manager playout timings:\n" + dumpOf(empty, false) +
                           "J2Manager::doSpill() wall clock timings:\n" + dumpOf(j2().timings.spillWall, false);
    for (const char* title :
         {"J2Manager::doSpill() OnProc timings:", "J2Manager buffer swap timings:", "J2Manager disk flushes:",
          "J2Manager write timings:", "J2Manager commit timings:", "J2Manager copy to NVRAM timings:"}) {
        expected += std::string(title) + "\n" + dumpOf(empty, false);
    }
    // A separate accumulator given the same single sample must print the same block, which ties
    // the last title to journalParse.
    EXPECT_EQ(perfInfo(true), expected + "J2Manager journal parse timings:\n" + dumpOf(one, false));
    EXPECT_NE(perfInfo(false).find(dumpOf(one, true)), std::string::npos) << "not brief: with the charts";

    std::ostringstream reset;
    j2().PerfInfo(reset, false, true);
    // A reset prints nothing, not even the titles.
    EXPECT_EQ(reset.str(), "");
    const std::string after = perfInfo(true);
    EXPECT_EQ(after.find(dumpOf(one, false)), std::string::npos) << after;
    EXPECT_EQ(j2().timings.spillWall.mSamples, 0u);
    // An empty accumulator holds the largest 32-bit value as its minimum, so that the first sample
    // replaces it.
    EXPECT_EQ(j2().timings.spillWall.mMin, 0xFFFFFFFFu);
}

TEST(J2Printers, AHeaderPrintsItsFieldsAndLeavesTheStreamAsItWas)
{
    J2diskHeader dh{};
    dh.magic = J2signature;
    dh.diskNum = 3;
    dh.valid = 1;
    dh.clean[0] = 0;
    dh.clean[1] = 1;
    // The active buffer is the second, clean one, while the first is dirty. The ACTIVE mark
    // therefore has to follow this field and not the clean flags or index 0.
    dh.active = 1;
    dh.location[0] = {0x10, 0x20};
    dh.location[1] = {0x30, 0x40};
    std::ostringstream os;
    // Unusual settings on purpose. The printer needs both decimal and hex, and afterwards the 255
    // must still come out as "ff" and the fill must still be '*'.
    os << std::hex << std::setfill('*');
    os << dh << 255;
    const std::string text = os.str();
    EXPECT_EQ(text.substr(0, 20), "magic           = 0x");
    EXPECT_NE(text.find("diskNum         = 3\nvalid           = TRUE\nclean [0]       = FALSE\n"
                        "clean [1]       = TRUE <= ACTIVE\njournalette [0] = 0x10\njournalette [1] = 0x30\n"
                        "payload [0]     = 0x20\npayload [1]     = 0x40\nff"),
              std::string::npos)
        << text;
    EXPECT_EQ(os.fill(), '*');
}

DataWindow sectors(unsigned long count) { return DataWindow(count * 512, 0, count * 512); }

TEST(J2Printers, ASetPrintsItsFlagsCopiedClidsNeedsAndEveryWrite)
{
    SystemManager::GetInstance(); // the pools of sets, writes and windows
    J2set set(0x2A);
    set.flags = J2set::kFlushFlag | J2set::kSyncFlag;
    int clidA = 0;
    int clidB = 0;
    // Just two distinct addresses to recognise in the output.
    set.clids.add(&clidA);
    set.clids.add(&clidB);
    DataWindow data = sectors(8);
    auto* first = new J2subTran(nullptr, 0x100, 3, data);
    DataWindow more = sectors(1);
    auto* second = new J2subTran(nullptr, 0x200, 5, more);
    // Needs are kept per drive and start at 16 bytes of control. The first write, for drive 3,
    // adds 16 bytes of control and 8 * 512 = 4096 of payload, so the fourth line reads 32 and 4096
    // while drives 0 to 2 stay at 16 and 0. Appending does not stand in for this call: the two are
    // separate steps.
    set.addNeed(*first);
    set.append(first);
    set.append(second);

    std::ostringstream os;
    os << set;
    const std::string text = os.str();
    testconsole::expectInOrder(
        text, {"    set = 0x" + hexText(&set) + ", trans ID = 0x2a\n", "      FLUSH FLAG\n      SYNC FLAG\n",
               "      2 extra CLIDs", " 0x" + hexText(&clidA), "\n    need->ctrl = 16    need->payload = 0\n",
               "    need->ctrl = 16    need->payload = 0\n    need->ctrl = 16    need->payload = 0\n"
               "    need->ctrl = 32    need->payload = 4096\n",
               "      ==> : subtran    : 0x" + hexText(first) + "\n      ==> : next       : 0x" + hexText(second) +
                   "\n      ==> : DataWindow : 0x" + hexText(&first->window) +
                   "\n      ==> : clid       : 0x0\n      ==> : num secs   : 8\n      ==> : LBA        : 0x100\n"
                   "      ==> : Drive      : 3\n",
               "      ==> : num secs   : 1\n      ==> : LBA        : 0x200\n      ==> : Drive      : 5\n"});
    // Searched for on its own, so the order in which the two CLIDs print is left open.
    EXPECT_NE(text.find(" 0x" + hexText(&clidB)), std::string::npos) << text;
    ASSERT_FALSE(set.clids.empty()) << "the set keeps its own list";
    // Both entries must still be there after printing, and come back last added first.
    EXPECT_EQ(set.clids.remove(), &clidB);
    EXPECT_EQ(set.clids.remove(), &clidA);

    std::ostringstream regions;
    // This printer has its own spacing, and the whole text is compared. The last write's next
    // pointer prints as 0x0, which ends the list.
    printSetRegions(regions, set);
    // Without a loaded pack no slot has a logical disk: the writes alone.
    EXPECT_EQ(regions.str(), "   ==> : subtran  : 0x" + hexText(first) + "\n   ==> : next   : 0x" + hexText(second) +
                                 "\n   ==> : DataWindow  : 0x" + hexText(&first->window) +
                                 "\n   ==> : clid   : 0x0\n   ==> : num secs  : 8\n   ==> : LBA   : 0x100\n"
                                 "   ==> : Drive   : 3\n"
                                 "   ==> : subtran  : 0x" +
                                 hexText(second) + "\n   ==> : next   : 0x0\n   ==> : DataWindow  : 0x" +
                                 hexText(&second->window) +
                                 "\n   ==> : clid   : 0x0\n   ==> : num secs  : 1\n   ==> : LBA   : 0x200\n"
                                 "   ==> : Drive   : 5\n");
}

} // namespace
