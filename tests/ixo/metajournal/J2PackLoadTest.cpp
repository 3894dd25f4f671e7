// The replay of dirty journalettes to the pack's disks at startSoft, the
// pack load's binding of the disk headers and ident blocks, and the
// unload, on real image disks.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "tests/ixo/metajournal/J2JournaletteWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using j2test::filled;
using j2test::JournaletteWriter;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

// At 512 bytes a sector this makes each image disk 8 GiB.
constexpr UINT64 kSectors = 1ull << 24;
constexpr UINT64 kLba = 5000;

J2Manager& j2() { return *J2Manager::GetInstance(); }
// Hands out a reference into the live journal, so a test can both check a header after startSoft
// and plant a diskId before it.
J2diskHeader& header(unsigned k) { return j2().softJournal().header(k); }

// Identities made here differ in their serial alone. The log prints the serial first and drops the
// spaces of the first argument, as in "GONE-DISK ZELKOTESTDISK 1.0".
DiskIdentifier identity(const char* serial)
{
    DiskIdentifier id;
    id.Initialise("ZELKO TEST DISK", "1.0", serial);
    return id;
}

// Takes sectors and reads bytes: kLba 5000 becomes byte offset 2,560,000, and 8 sectors become
// 4096 bytes.
std::vector<UINT8> onImage(RegionStack& stack, unsigned slot, UINT64 lba, size_t sectors)
{
    return stack.disks().imageBytes(slot, lba * 512, sectors * 512);
}

// Plays `body` on the started stack's process thread, then has everything
// reach the images; the child's output.
std::string played(
    RegionStack& stack, const std::function<void()>& body, const std::function<void()>& afterwards = [] {})
{
    // The order matters: the stack must be up before the body touches the journal, and the flush
    // must come before `afterwards`, which reads the images. All of it runs in the child, so
    // captured variables changed there do not change in the parent.
    return childtest::passesInChild([&] {
        startOnProcessThread(stack);
        regionstack::onProcessThread(body);
        stack.flush();
        afterwards();
    });
}

// Both journalettes write the 8 sectors at kLba, so the order of replay decides what stays: 0xAA
// from the standby, then 0xBB from the active one over it. The sector at kLba + 16 is only in the
// standby, so its 0xAB shows that the standby was replayed too and not skipped.
TEST(J2Replay, BothDirtyJournalettesReachTheDiskTheStandbyOneFirst)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}});
    const std::string out = played(
        stack,
        [] {
            // The last two arguments are the disk and the journalette, which the log prints as
            // 1/1; the active one below is 1/0.
            JournaletteWriter standby(j2().softJournal(), 1, 1);
            standby.addSet(3, {{kLba, filled(8, 0xAA)}, {kLba + 16, filled(1, 0xAB)}});
            standby.markDirty();
            JournaletteWriter active(j2().softJournal(), 1, 0);
            active.addSet(4, {{kLba, filled(8, 0xBB)}});
            active.markDirty();
            j2().startSoft();
            EXPECT_TRUE(isClean(header(1)));
            EXPECT_FALSE(j2().psramSuspect());
        },
        [&] {
            EXPECT_EQ(onImage(stack, 1, kLba, 8), filled(8, 0xBB)) << "the active journalette's data last";
            EXPECT_EQ(onImage(stack, 1, kLba + 16, 1), filled(1, 0xAB));
            EXPECT_EQ(onImage(stack, 0, kLba, 8), filled(8, 0)) << "another disk's journal";
        });
    testconsole::expectInOrder(out, {"J2::startSoft: journalette [1] DIRTY, replaying to disk 1 from journalette 1/1",
                                     "J2::startSoft: journalette [1] DIRTY, replaying to disk 1 from journalette 1/0"});
}

TEST(J2Replay, AJournaletteWithAWritePastItsPayloadIsNotWrittenEvenInPart)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}});
    const std::string out = played(
        stack,
        [] {
            JournaletteWriter writer(j2().softJournal(), 1, 0);
            writer.addSet(3, {{kLba, filled(8, 0xAA)}});
            // Only the second set is spoiled. The first stays well formed, so zeros at its sectors
            // show that the whole journalette is checked before any of it is written.
            writer.addSet(4, {{kLba + 8, filled(8, 0xAC)}}).trans()[0].payload = 0x42A4;
            writer.markDirty();
            j2().startSoft();
            EXPECT_FALSE(isClean(header(1), 0)) << "left for the pack load to drop";
            EXPECT_EQ(header(1).valid, 0) << "no spill writes it meanwhile";
            EXPECT_TRUE(j2().psramSuspect());
        },
        [&] { EXPECT_EQ(onImage(stack, 1, kLba, 8), filled(8, 0)); });
    EXPECT_NE(out.find("journalette 1/0 holds records outside its bounds, NOT replaying to disk 1"), std::string::npos)
        << out;
}

// Read-only, the journal a restart found stays for the next read-write
// start: startSoft replays nothing, the pack load keeps the journalette and
// a flush spills nothing, so nothing reaches the disk.
TEST(J2Replay, ReadOnlyTheJournalStaysDirtyAndNothingReachesTheDisk)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}});
    const std::string out = played(
        stack,
        [] {
            // Starting the stack has already loaded the pack, so it is unloaded before the queries
            // below report read-only mode. The later LoadDiskPack then is a real load and not a
            // repeat.
            ASSERT_EQ(j2().UnloadDiskPack().value, StatusCode::Success);
            SetSystemStateQueries({.diskPackLoaded = [] { return false; },
                                   .readOnlyMode = [] { return true; },
                                   .hostReadOnlyMode = [] { return false; }});
            JournaletteWriter writer(j2().softJournal(), 1, 0);
            writer.addSet(3, {{kLba, filled(8, 0xAA)}});
            writer.markDirty();
            j2().startSoft();
            EXPECT_EQ(j2().LoadDiskPack().value, StatusCode::Success);
            EXPECT_TRUE(j2().isLoaded());
            EXPECT_EQ(j2().forceFlush(false).value, StatusCode::Success);
            // Journalette 0 is still dirty and still the active one, so neither the load nor the
            // successful flush dropped it or switched away from it.
            EXPECT_FALSE(isClean(header(1), 0));
            EXPECT_EQ(header(1).active, 0u);
        },
        [&] { EXPECT_EQ(onImage(stack, 1, kLba, 8), filled(8, 0)); });
    EXPECT_NE(out.find("J2::startSoft: READ-ONLY mode; journal kept, nothing replayed"), std::string::npos) << out;
    EXPECT_EQ(out.find("DIRTY, replaying to disk"), std::string::npos) << out;
}

// A disk whose ident block names another disk, and what the replay takes
// it for.
struct CloneCase {
    const char* what;
    // The ident block and the dirty journal name slot 0's disk, which
    // takes that journal itself.
    bool namedPresent;
    bool replayed; // onto slot 1's disk
    // Part of the log line that tells which of the two cases the replay saw.
    const char* text;
};

// In both rows the disk in slot 1 carries a foreign ident block. What differs is whether the named
// disk is present: if it is, that disk owns the journal and slot 1 must stay untouched.
const CloneCase kCloneCases[] = {
    {"a copy of an absent disk with a dirty journal", false, true,
     "J2::startSoft: disk in slot 1 was CLONED from [GONE-DISK ZELKOTESTDISK 1.0]"},
    {"a block naming a disk still present", true, false, "J2::startSoft: disk in slot 1 names present disk ["},
};

// The parameter is an index into kCloneCases.
class J2Clone : public ::testing::TestWithParam<size_t> {};

TEST_P(J2Clone, OnlyTheCopyOfAnAbsentDiskTakesOverItsJournal)
{
    const CloneCase& c = kCloneCases[GetParam()];
    RegionStack stack({{0, kSectors}, {1, kSectors}});
    // The stack has no disk in slot 5, so a journal kept there can reach an image only if some
    // disk is matched to it by identity.
    constexpr unsigned kAbsent = 5;
    const std::string out = played(
        stack,
        [&] {
            const DiskIdentifier named =
                c.namedPresent ? *DiskManager::GetInstance()->GetDiskWWN(0) : identity("GONE-DISK");
            // The block on slot 1 and the header of slot 5 must carry the same identity before
            // startSoft runs, since that match is what links the disk to the journal.
            ASSERT_EQ(j2().writeIdentBlock(1, named).value, StatusCode::Success);
            header(kAbsent).diskId = named;
            JournaletteWriter writer(j2().softJournal(), kAbsent, 0);
            writer.addSet(3, {{kLba, filled(8, 0xCD)}});
            writer.markDirty();
            j2().startSoft();
        },
        [&] { EXPECT_EQ(onImage(stack, 1, kLba, 8) == filled(8, 0xCD), c.replayed) << c.what; });
    EXPECT_NE(out.find(c.text), std::string::npos) << c.what << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(J2Replay, J2Clone, ::testing::Range(size_t(0), std::size(kCloneCases)));

// Three loads are told apart here: the one made by the start, which binds slots 0 to 2; a second
// without an unload, which keeps a dirty journal; and one after an unload, which drops it and
// renames a cloned disk's ident block.
TEST(J2PackLoad, TheLoadBindsEveryDiskWithItsIdentBlockAndDropsWhatNoDiskTook)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    const std::string out = played(stack, [] {
        DiskManager* dm = DiskManager::GetInstance();
        for (unsigned short slot = 0; slot < 3; ++slot) {
            // Declared inside the loop so that an identity read from one slot cannot pass for the
            // next one.
            DiskIdentifier read;
            EXPECT_EQ(j2().readIdentBlock(slot, read).value, StatusCode::Success)
                << "slot " << slot << ": unmapped by the new pack";
            EXPECT_EQ(read, *dm->GetDiskWWN(slot)) << slot;
            EXPECT_EQ(header(slot).valid, 1) << slot;
            EXPECT_EQ(header(slot).diskId, *dm->GetDiskWWN(slot)) << slot;
        }
        EXPECT_EQ(header(4).valid, 0);

        // Slot 4 has no disk, so nothing can ever replay this journal. It stands for what the load
        // after the unload must discard.
        JournaletteWriter committed(j2().softJournal(), 4, 0);
        committed.addSet(3, {{kLba, filled(1, 0xEE)}});
        committed.markDirty();
        EXPECT_EQ(j2().LoadDiskPack().value, StatusCode::Success);
        EXPECT_FALSE(isClean(header(4))) << "a second load in one pack load keeps the journal";

        // Written while the pack is still loaded, so that the next load finds slot 2 naming an
        // absent disk and treats it as a clone.
        ASSERT_EQ(j2().writeIdentBlock(2, identity("SOURCE-DISK")).value, StatusCode::Success);
        EXPECT_EQ(j2().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_FALSE(j2().isLoaded());
        EXPECT_EQ(j2().LoadDiskPack().value, StatusCode::Success);
        EXPECT_TRUE(j2().isLoaded());
        // Runs over every possible slot and not just the three with disks, because the discarded
        // journal sits in slot 4.
        for (unsigned k = 0; k < maxDisks; ++k) {
            EXPECT_TRUE(isClean(header(k))) << k;
            EXPECT_EQ(header(k).active, 0u) << k;
        }
        DiskIdentifier read;
        EXPECT_EQ(j2().readIdentBlock(2, read).value, StatusCode::Success);
        EXPECT_EQ(read, *dm->GetDiskWWN(2)) << "the clone's block names itself again";
    });
    EXPECT_NE(out.find("J2Manager::LDP: INFO:discarding DIRTY journalette for disk 4"), std::string::npos) << out;
    EXPECT_NE(out.find("J2::LDP: disk 2 was CLONED from [SOURCE-DISK ZELKOTESTDISK 1.0]"), std::string::npos) << out;
}

} // namespace

namespace {

using regionstack::Stages;

// Each disk's identity as a stage found it, for the next stage's journal.
std::string identityFile(const Stages& stages, unsigned slot)
{
    // The folder belongs to the stages and not to one process, so what stage 1 writes here is
    // still there for stage 2.
    return stages.folder() + "/identity" + std::to_string(slot);
}

// Reads the raw bytes of the object, which fits only because stage 1 wrote them from the same
// type. If the file is missing or short, the test records a failure and carries on with whatever
// id holds.
DiskIdentifier savedIdentity(const Stages& stages, unsigned slot)
{
    DiskIdentifier id;
    std::FILE* file = std::fopen(identityFile(stages, slot).c_str(), "rb");
    EXPECT_NE(file, nullptr) << slot;
    if (file != nullptr) {
        EXPECT_EQ(std::fread(&id, sizeof id, 1, file), 1u) << slot;
        std::fclose(file);
    }
    return id;
}

// Sector 8,392,704, a little past the middle of the disk.
constexpr UINT64 kTornLba = kSectors / 2 + 4096;

// A set published on slot 1 and cut before its magic on slot 4 when the
// process stopped: the next start completes it, and the replay writes it
// to both disks before anything reads metadata.
TEST(J2Replay, ASetCutBetweenTwoSlotsReachesBothDisksAtTheNextStart)
{
    // Stage 1 only learns the disks' identities. Stage 2 needs them because it builds the journal
    // before its stack has started, when the disk manager cannot yet be asked.
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack({{1, kSectors}, {4, kSectors}});
        startOnProcessThread(stack);
        for (unsigned slot : {1u, 4u}) {
            std::FILE* file = std::fopen(identityFile(stages, slot).c_str(), "wb");
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(
                std::fwrite(DiskManager::GetInstance()->GetDiskWWN(UINT16(slot)), sizeof(DiskIdentifier), 1, file), 1u);
            std::fclose(file);
        }
    });
    stages.run(2, [&] {
        RegionStack stack({{1, kSectors}, {4, kSectors}});
        // Brings up the nvram regions alone, so the journal can be laid down in the J2 partition
        // before the stack starts and finds it.
        ASSERT_EQ(nvramregions::start().value, StatusCode::Success);
        J2SoftJournal found;
        found.attach(nvram::GetInstance()->GetBuffer(nvram::J2PARTITIONID));
        found.buildFresh();
        for (unsigned slot : {1u, 4u}) {
            // Without the right identity in the header, the start could not tell that this journal
            // belongs to the disk in the slot.
            found.header(slot).diskId = savedIdentity(stages, slot);
        }
        JournaletteWriter slot1(found, 1, 0);
        // Both slots carry number 9, which marks them as two halves of one set. Their data differ,
        // 0x5A and 0x5B, so each disk must receive its own half and not a copy of the other.
        slot1.addSet(9, {{kTornLba, filled(8, 0x5A)}});
        slot1.markDirty();
        JournaletteWriter slot4(found, 4, 0);
        // Clearing the magic after the set is written leaves its data in place but the set
        // unpublished on this slot. It is the one broken sub-transaction the log counts.
        slot4.addSet(9, {{kTornLba, filled(8, 0x5B)}}).magic = 0;
        slot4.markDirty();
        // No startSoft call is needed here: the start of the stack itself must repair the set and
        // replay both journals.
        startOnProcessThread(stack);
        stack.flush();
        EXPECT_EQ(onImage(stack, 1, kTornLba, 8), filled(8, 0x5A));
        EXPECT_EQ(onImage(stack, 4, kTornLba, 8), filled(8, 0x5B));
    });
    EXPECT_NE(stages.output().find("J2: Repaired 1 broken sub-transactions in the journal"), std::string::npos)
        << stages.output();
    for (const char* replayed : {"journalette [1] DIRTY, replaying to disk 1 from journalette 1/0",
                                 "journalette [4] DIRTY, replaying to disk 4 from journalette 4/0"}) {
        EXPECT_NE(stages.output().find(replayed), std::string::npos) << replayed; // in the disk map's order
    }
}

} // namespace
