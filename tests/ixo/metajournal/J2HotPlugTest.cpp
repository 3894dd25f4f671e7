// Disks leaving and joining a loaded pack, as the journal sees them, over
// real image disks: the journal a removed disk leaves replayed onto the
// disk that comes back (or onto a clone of it, and only then), a disk the
// journal does not know given empty journalettes and an ident block, a
// removal keeping the journal, and a critical slot's removal rebooting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskIdentifier.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/metajournal/J2IdentBlock.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "ixo/metajournal/J2Records.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using childtest::passesInChild;
using regionstack::onProcessThread;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;
using testwait::eventually;

// Plays disk removals and insertions against a journal in a child process and checks the headers,
// the event logs and the sectors on the image disks afterwards. The helpers plant state by hand:
// ownedHeader names a journal's owner, journalSet fills one of its two buffers and marks it dirty,
// and hotPlug then drives the journal on the process thread. The insertion test walks a table of
// owner and ident block combinations. The later tests cover clean and dirty removals, operations
// that change no header, and a critical slot, where the removal runs on a thread that may not
// return.
constexpr UINT64 kSectors = 1ull << 24;
constexpr UINT64 kLba = 8192;
constexpr UINT16 kSetSectors = 8;
// The slot every insertion goes to; slot 0's disk stays bound throughout.
constexpr unsigned short kSlot = 2;

J2Manager& j2() { return *J2Manager::GetInstance(); }
J2diskHeader& header(unsigned k) { return j2().softJournal().header(k); }

// Tells the journal alone; the disk manager keeps the disk. After a REMOVE the tests can therefore
// still read the slot's sectors, write its ident block and ask for its identity.
void hotPlug(unsigned short slot, int op)
{
    onProcessThread([&] { j2().hotPlug(slot, op); });
}

DiskIdentifier presentDisk(unsigned short slot) { return *DiskManager::GetInstance()->GetDiskWWN(slot); }

// A disk no bay holds.
DiskIdentifier absentDisk()
{
    DiskIdentifier id;
    id.Initialise("GONE MODEL", "1.0", "SN-ABSENT");
    return id;
}

std::string text(const DiskIdentifier& id)
{
    std::ostringstream out;
    out << id;
    return out.str();
}

std::string logText(EventLogManager* log)
{
    std::ostringstream out;
    onProcessThread([&] { log->DumpLog(out, true); });
    return out.str();
}

// Dumped anew at each call, so a search covers whatever the log has gathered since the child
// started, not just the last operation.
std::string eventLog() { return logText(systemEventLogs().eventLog); }

// One committed set of one write in journalette `buf` of header k, as a
// commit leaves it there: the record, its sectors of `fill`, the
// journalette dirty.
void journalSet(unsigned k, unsigned buf, UINT8 fill)
{
    // Writes from the journalette's start, so a second call on the same buffer replaces the
    // earlier set instead of adding one.
    UINT8* journalette = j2().softJournal().buffers[buf][k].journalette;
    AtomicSet set{};
    // The ID follows the buffer number, not the age. With active 0 the newer buffer 0 gets 0x100
    // and the older buffer 1 gets 0x101, so the set IDs do not tell which one should land last.
    set.setID.set(0x100 + buf);
    set.numTran = 1;
    J2Transaction write{};
    write.lba.set(kLba);
    write.payload = j2FirstPayloadSector;
    write.numSecs = kSetSectors;
    memset(journalette + j2FirstPayloadSector * 512, fill, kSetSectors * 512);
    memcpy(journalette + sizeof set, &write, sizeof write);
    // A zero halfword where the next set's magic would stand ends the chain after this one set.
    const UINT16 end = 0;
    memcpy(journalette + sizeof set + sizeof write, &end, sizeof end);
    // The magic goes in with the header copy, after data, record and end mark are in place, so the
    // set becomes valid as a whole.
    set.magic = J2recordMagic;
    memcpy(journalette, &set, sizeof set);
    qvAtomicSet32(&header(k).clean[buf], 0);
}

// Header k holding the journal of `owner`, still bound to it or as a
// removal leaves it.
void ownedHeader(unsigned k, const DiskIdentifier& owner, bool bound)
{
    // Touches neither diskNum nor the clean flags; journalSet makes the buffers dirty afterwards.
    header(k).diskId = owner;
    header(k).valid = bound ? 1 : 0;
}

std::vector<UINT8> onDisk(unsigned short slot)
{
    constexpr size_t kBytes = kSetSectors * 512;
    // aligned_alloc is given a size that is a multiple of its alignment: 8 sectors of 512 bytes
    // make exactly one 4096-byte page. Another kSetSectors has to keep to whole pages.
    static_assert(kBytes % 4096 == 0);
    // The disks take whole pages only.
    UINT8* page = static_cast<UINT8*>(aligned_alloc(4096, kBytes));
    onProcessThread([&] {
        ASSERT_EQ(DiskManager::GetInstance()->ReadData(slot, page, kLba, kSetSectors).value, StatusCode::Success);
    });
    std::vector<UINT8> bytes(page, page + kBytes);
    free(page);
    return bytes;
}

StatusCode identOf(unsigned short slot, DiskIdentifier& id)
{
    StatusCode status = StatusCode::Success;
    onProcessThread([&] { status = j2().readIdentBlock(slot, id); });
    return status;
}

// A slot is freshly bound when nothing is left to replay: both buffers clean, the active one equal
// to the journal's bufferInUse, the slot's address pointing into that buffer and its payload room
// back at the full size.
void expectBoundFresh(unsigned short slot, const DiskIdentifier& disk)
{
    const J2diskHeader& dh = header(slot);
    EXPECT_EQ(dh.valid, 1);
    EXPECT_EQ(dh.diskNum, slot);
    EXPECT_TRUE(dh.diskId == disk);
    EXPECT_TRUE(isClean(dh));
    const UINT32 inUse = j2().softJournal().soft()->bufferInUse;
    EXPECT_EQ(dh.active, inUse);
    EXPECT_EQ(j2().softJournal().location[slot].journalette, j2().softJournal().buffers[inUse][slot].journalette);
    EXPECT_EQ(j2().softJournal().space[slot].payload, j2PayloadSize);
}

// Slots 0 to 2 bound by their insertion into the loaded pack.
void startBound(RegionStack& stack)
{
    startOnProcessThread(stack);
    for (unsigned short slot = 0; slot < 3; ++slot) {
        hotPlug(slot, J2Manager::ADD);
    }
}

// Own, Absent and SlotZero name a disk. None matters for the ident block, which is then zeroed; as
// an identity it yields the same disk as Own.
enum class Ident { Own, Absent, SlotZero, None };

// An event's text with "{slot n}" standing for the identity of slot n's disk.
std::string withIdentities(std::string event)
{
    // Covers the two marks used in kInsertions, and replaces the first occurrence of each. A row
    // that names another slot needs it added here. The marks are filled in while the stack runs,
    // since the identities come from the disk manager.
    for (unsigned short slot : {0, 2}) {
        const std::string mark = "{slot " + std::to_string(slot) + "}";
        if (const size_t at = event.find(mark); at != std::string::npos) {
            event.replace(at, mark.size(), text(presentDisk(slot)));
        }
    }
    return event;
}

// A disk inserted into kSlot after the journal of `owner` was left in
// header `journal` (bound to it still, or removed; buffers 0 and 1 dirty,
// the older one, 1 - active, holding 0x11, the newer 0x22), with the
// disk's ident block naming `ident`.
struct Insertion {
    const char* name;
    // The header index, or -1 for no planted journal; owner and ownerBound then have no effect on
    // the headers.
    int journal;
    Ident owner;
    bool ownerBound;
    Ident ident;
    bool replayed;
    // A part of the expected event log text, or null where the row expects no particular message.
    const char* event;
};

// The first three rows replay: the ident block names the owner of a header that is no longer
// bound. Each of the other four breaks that condition. Rows four and five leave the header bound,
// row six has an ident block naming a different disk from the journal's owner, and row seven
// plants no journal at all.
const Insertion kInsertions[] = {
    {"the same disk back in its slot", kSlot, Ident::Own, false, Ident::Own, true,
     "J2::hotPlug: added disk was DIRTY when removed, replaying from slot 2 to disk 2"},
    {"the disk moved from slot 1", 1, Ident::Own, false, Ident::Own, true,
     "J2::hotPlug: added disk was DIRTY when removed, replaying from slot 1 to disk 2"},
    {"a clone of an absent dirty disk", 1, Ident::Absent, false, Ident::Absent, true,
     "J2::hotPlug: added disk was DIRTY when removed, replaying from slot 1 to disk 2 [CLONED]"},
    {"a clone of a present disk", 0, Ident::SlotZero, true, Ident::SlotZero, false,
     "J2::hotPlug::ADD: disk 2 not a CLONE of [{slot 0}]: present or clean"},
    {"the disk's identity still bound in slot 1", 1, Ident::Own, true, Ident::Own, false,
     "J2::hotPlug::ADD: disk 2 [{slot 2}] bound in slot 1, no replay"},
    {"a new disk into a slot holding another disk's journal", kSlot, Ident::Absent, false, Ident::Own, false, nullptr},
    {"a new disk without an ident block", -1, Ident::Own, false, Ident::None, false, nullptr},
};

// GoogleTest finds this by argument lookup and prints the row's name in place of the raw bytes of
// the struct.
void PrintTo(const Insertion& c, std::ostream* os) { *os << c.name; }

DiskIdentifier identity(Ident which)
{
    switch (which) {
    case Ident::Own:
    case Ident::None:
        return presentDisk(kSlot);
    case Ident::Absent:
        return absentDisk();
    case Ident::SlotZero:
        break;
    }
    return presentDisk(0);
}

class J2HotPlugInsertion : public testing::TestWithParam<Insertion> {};

TEST_P(J2HotPlugInsertion, AnInsertedDiskGetsTheJournalItOwnsOrFreshJournalettes)
{
    const Insertion& c = GetParam();
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    passesInChild([&] {
        startBound(stack);
        // Identity and sectors are taken before the removal, as the reference for a disk that must
        // come back unchanged when nothing is replayed.
        const DiskIdentifier own = presentDisk(kSlot);
        const std::vector<UINT8> before = onDisk(kSlot);
        hotPlug(kSlot, J2Manager::REMOVE);
        // The ident block is changed between removal and insertion, so that the insertion finds
        // it. Ident::Own writes nothing, because the first insertion in startBound already left a
        // block naming this disk.
        if (c.ident == Ident::None) {
            std::vector<UINT8> zeros(kJ2IdentSectors * 512, 0);
            stack.disks().writeImage(kSlot, kJ2IdentLba * 512, zeros);
        } else if (c.ident != Ident::Own) {
            onProcessThread([&] { ASSERT_FALSE(j2().writeIdentBlock(kSlot, identity(c.ident)).failed()); });
        }
        const DiskIdentifier owner = identity(c.owner);
        if (c.journal >= 0) {
            const unsigned k = unsigned(c.journal);
            ownedHeader(k, owner, c.ownerBound);
            // The header's own active buffer decides the ages. With active 1, buffer 0 gets 0x11
            // as the older set and buffer 1 gets 0x22.
            const unsigned active = header(k).active;
            journalSet(k, active ^ 1, 0x11);
            journalSet(k, active, 0x22);
        }
        hotPlug(kSlot, J2Manager::ADD);

        const std::vector<UINT8> written = onDisk(kSlot);
        // Both sets write the same 8 sectors at kLba, so the surviving fill shows the replay
        // order: 0x22 if the active buffer went last, 0x11 if the order were reversed.
        EXPECT_EQ(written, c.replayed ? std::vector<UINT8>(kSetSectors * 512, 0x22) : before)
            << "the newer buffer lands last";
        if (c.event != nullptr) {
            EXPECT_NE(eventLog().find(withIdentities(c.event)), std::string::npos) << eventLog();
        }
        // True for the third row alone. Row six also has an absent owner, but its ident block
        // names the disk itself. The comparison below fails on a missing message as well as on an
        // unwanted one.
        const bool cloned = c.owner == Ident::Absent && c.ident == Ident::Absent;
        const std::string clonedEvent =
            "J2::hotPlug::ADD: disk 2 was CLONED from [" + text(absentDisk()) + "] to [" + text(own) + "]";
        EXPECT_EQ(eventLog().find(clonedEvent) != std::string::npos, cloned) << eventLog();
        expectBoundFresh(kSlot, own);
        // When the journal lay in kSlot itself, that header is bound again to the inserted disk
        // and valid, as checked above. A journal replayed from another slot leaves its header
        // unbound and without its owner.
        if (c.replayed && c.journal != kSlot) {
            EXPECT_EQ(header(unsigned(c.journal)).valid, 0);
            EXPECT_FALSE(header(unsigned(c.journal)).diskId == owner) << "the replayed journal is gone";
        }
        if (c.ownerBound) {
            const J2diskHeader& kept = header(unsigned(c.journal));
            EXPECT_EQ(kept.valid, 1) << "the bound header keeps its journal";
            EXPECT_TRUE(kept.diskId == owner);
            EXPECT_FALSE(isClean(kept));
        }
        // Also holds after a clone or a zeroed block: the insertion rewrites the block, so the
        // disk no longer answers to the identity it was copied from.
        DiskIdentifier named;
        ASSERT_EQ(identOf(kSlot, named).value, StatusCode::Success);
        EXPECT_TRUE(named == own) << "the ident block names the disk itself";
    });
}

INSTANTIATE_TEST_SUITE_P(J2HotPlug, J2HotPlugInsertion, testing::ValuesIn(kInsertions));

TEST(J2HotPlug, ACleanDiskBackInItsSlotIsBoundWithoutAReplay)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    passesInChild([&] {
        startBound(stack);
        hotPlug(kSlot, J2Manager::REMOVE);
        EXPECT_EQ(eventLog().find("J2::hotPlug: REMOVAL of disk from slot 2 with DIRTY journalette"),
                  std::string::npos);
        // This message is looked for on the console, so the insertion runs under a capture; the
        // event log is searched below for the absence of a replay.
        const std::string console = testconsole::consoleOf([] { hotPlug(kSlot, J2Manager::ADD); });
        EXPECT_NE(console.find("J2Manager::hotPlug: added disk was CLEAN when removed, no replay needed"),
                  std::string::npos)
            << console;
        expectBoundFresh(kSlot, presentDisk(kSlot));
        EXPECT_EQ(eventLog().find("replaying from slot"), std::string::npos);
    });
}

TEST(J2HotPlug, ARemovalKeepsTheDirtyJournalAndCleansesBothJournalettes)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    passesInChild([&] {
        startBound(stack);
        // Read before the removal, so that the later check looks at the very buffer that was made
        // dirty.
        const unsigned active = header(kSlot).active;
        journalSet(kSlot, active, 0x33);
        hotPlug(kSlot, J2Manager::REMOVE);
        const J2diskHeader& dh = header(kSlot);
        EXPECT_EQ(dh.valid, 0);
        EXPECT_TRUE(dh.diskId == presentDisk(kSlot)) << "kept for the disk's return";
        EXPECT_EQ(dh.diskNum, kSlot);
        EXPECT_FALSE(isClean(dh, active));
        // The cleansed marks are separate from the clean flags: both buffers are marked here
        // although the active one still counts as dirty.
        for (unsigned buf = 0; buf < maxBufs; ++buf) {
            EXPECT_EQ(j2().softJournal().journaletteCleansed[buf][kSlot], 1u) << "buffer " << buf;
        }
        EXPECT_NE(eventLog().find("J2::hotPlug: REMOVAL of disk from slot 2 with DIRTY journalette"),
                  std::string::npos);
        // The first removal cleared valid, so a second one finds no bound disk and reports it as
        // missing.
        const std::string again = testconsole::consoleOf([] { hotPlug(kSlot, J2Manager::REMOVE); });
        EXPECT_NE(again.find("J2Manager::hotPlug: REMOVE on ** MISSING ** disk, slot 2"), std::string::npos) << again;
    });
}

// What the journal does not take changes nothing but the event log.
struct Refused {
    const char* name;
    // A plain int, so that a row can carry a value such as 7 that is no known operation.
    int op;
    bool unloaded;
    const char* event;
};

const Refused kRefused[] = {
    {"an unknown operation", 7, false, "J2::hotPlug: Unknown hotplug op = 7"},
    {"a removal before the pack loads", J2Manager::REMOVE, true,
     "J2::hotPlug: ignoring remove on slot 2 because journals are in READ ONLY mode"},
    {"an insertion before the pack loads", J2Manager::ADD, true, nullptr},
};

TEST(J2HotPlug, AnOperationTheJournalDoesNotTakeChangesNoHeader)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    passesInChild([&] {
        startBound(stack);
        for (const Refused& c : kRefused) {
            SCOPED_TRACE(c.name);
            if (c.unloaded) {
                ASSERT_FALSE(j2().UnloadDiskPack().failed());
            }
            // Copied after any unloading, so changes made by UnloadDiskPack itself do not count as
            // changes made by hotPlug.
            const J2softHeader saved = *j2().softJournal().soft();
            hotPlug(kSlot, c.op);
            EXPECT_EQ(memcmp(&saved, j2().softJournal().soft(), sizeof saved), 0);
            if (c.event != nullptr) {
                EXPECT_NE(eventLog().find(c.event), std::string::npos) << eventLog();
            }
            // Runs after each row, whether it unloaded the pack or not, so that the next row
            // starts from a loaded one.
            ASSERT_FALSE(j2().LoadDiskPack().failed());
        }
    });
}

// The non-viable report, which on a unit reboots it; the reporting thread
// stops for good.
class NonViableReport : public J2Neighbours {
public:
    // Puts itself in place of the registered neighbours and remembers them for the destructor.
    // Nothing is forwarded to mNext, so while this object lives the report ends here.
    NonViableReport() : mNext(&j2Neighbours()) { Registered<J2Neighbours>::Set(this); }
    ~NonViableReport() override { Registered<J2Neighbours>::Set(mNext); }
    void NonViableDiskPack(const char* reporter) override { this->reporter = reporter; }

    // Written by the removing thread and polled by the test thread, hence atomic. Null means that
    // no report has come in.
    std::atomic<const char*> reporter{nullptr};

private:
    J2Neighbours* mNext;
};

// Has no reset; each parameter runs in a child process of its own and so starts from false.
std::atomic<bool> removalReturned{false};

int removeSlotOne(_Vx_usr_arg_t)
{
    // Where the removal ends in a reboot this call does not come back, and the flag below stays
    // false.
    j2().hotPlug(1, J2Manager::REMOVE);
    removalReturned = true;
    return 0;
}

struct Critical {
    // Bit n stands for slot n, so 1U << 2 | 1U is 5: slots 0 and 2 critical, slot 1 not.
    UINT32 bitmap;
    bool reboots;
};

void PrintTo(const Critical& c, std::ostream* os) { *os << "bitmap 0x" << std::hex << c.bitmap; }

class J2HotPlugCritical : public testing::TestWithParam<Critical> {};

TEST_P(J2HotPlugCritical, RemovingTheDiskOfACriticalSlotRebootsTheUnit)
{
    const Critical c = GetParam();
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    passesInChild([&] {
        startBound(stack);
        NonViableReport report;
        // Slot 1 is made critical first so that the second call has something to replace. If the
        // maps were merged, the rows with 0 and 5 would still carry bit 1 and reboot.
        j2().updateCriticalDiskMap(1U << 1);
        j2().updateCriticalDiskMap(c.bitmap);
        int thread = 0;
        // A thread of its own, because a removal that reboots never returns and would hold up the
        // test if called directly.
        ASSERT_EQ(vxworks_thread_create(&thread, "tJ2Removal", reinterpret_cast<FUNCPTR>(removeSlotOne), 0, 100), 0);
        // Either outcome ends the wait, so the checks below can tell a reboot from an ordinary
        // removal without waiting for a timeout.
        ASSERT_TRUE(eventually([&] { return report.reporter.load() != nullptr || removalReturned.load(); }));
        EXPECT_EQ(report.reporter.load() != nullptr, c.reboots);
        const std::string user = logText(systemEventLogs().userEventLog);
        const bool said =
            eventLog().find("J2::rebootIfCritical: slot #1 IS CRITICAL AND MISSING REBOOTING") != std::string::npos;
        EXPECT_EQ(said, c.reboots);
        if (c.reboots) {
            EXPECT_STREQ(report.reporter.load(), "J2");
            EXPECT_NE(user.find("Drive in bay 1 not detected and there are too many drives missing from the "
                                "Zelko."),
                      std::string::npos)
                << user;
            // The critical check comes before the header is unbound, so valid is still 1 when the
            // reboot is reported.
            EXPECT_EQ(header(1).valid, 1) << "the journal of the slot is left as it was";
            EXPECT_FALSE(removalReturned.load());
        } else {
            EXPECT_EQ(header(1).valid, 0);
        }
    });
}

// Slot 1 critical; no slot critical, the earlier bitmap replaced; other slots critical.
INSTANTIATE_TEST_SUITE_P(J2HotPlug, J2HotPlugCritical,
                         testing::Values(Critical{1U << 1, true}, Critical{0, false}, Critical{1U << 2 | 1U, false}));

} // namespace
