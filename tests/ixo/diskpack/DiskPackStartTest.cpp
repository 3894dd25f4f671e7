// The disk pack's start on real disks (the region stack), each unit a test's
// stages of its own and disks carried between units as images: a new pack
// of blank disks, the same pack found again, generations of one pack,
// another pack's disk, layout words and two disks that claim one logical
// disk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/PackStartForward.h"
#include "tests/support/RegionStack.h"

namespace {

using regionstack::RegionStack;
using regionstack::Stages;

constexpr UINT64 kSmallDisk = 1ull << 24;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

std::vector<regionstack::Disk> smallDisks(unsigned count)
{
    std::vector<regionstack::Disk> disks;
    for (unsigned slot = 0; slot < count; ++slot) {
        disks.push_back({slot, kSmallDisk, false});
    }
    return disks;
}

size_t countOf(const std::string& output, const std::string& text)
{
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// A value a stage leaves for the test, beside its disks.
void keepNumber(const Stages& stages, const char* name, UINT64 value)
{
    std::ofstream(stages.folder() + "/" + name) << value;
}

UINT64 keptNumber(const Stages& stages, const char* name)
{
    UINT64 value = 0;
    std::ifstream(stages.folder() + "/" + name) >> value;
    return value;
}

// The pack's id and generation as one unit's stages kept them, for the
// stages of a unit the disks go to next. (A stage's child sees its own
// stages' folder only: the numbers are there for it too.)
void carryNumbers(const Stages& from, const Stages& to)
{
    for (const char* name : {"id", "generation"}) {
        keepNumber(to, name, keptNumber(from, name));
    }
}

// In a stage: a new pack of `count` blank disks, kept with its id and
// generation.
void formPack(const Stages& stages, unsigned count)
{
    ASSERT_NO_FATAL_FAILURE(regionstack::keepNewPack(stages, smallDisks(count)));
    keepNumber(stages, "id", pack().GetDis().packId.Value());
    keepNumber(stages, "generation", pack().GetDis().generation);
}

UINT16 slotOfLd(UINT16 ld)
{
    IOTracker iot(IOTracker::READ);
    UINT16 slot = 99;
    EXPECT_EQ(pack().getSlotNum(ld, slot, iot, true).value, StatusCode::Success) << "LD " << ld;
    return slot;
}

TEST(DiskPackStart, BlankDisksFormAPackThatTheNextStartFindsAgain)
{
    Stages stages;
    stages.run(1, [&] {
        formPack(stages, 3);
        for (UINT16 ld = 0; ld < 3; ++ld) {
            EXPECT_EQ(slotOfLd(ld), ld);
        }
        // Made at generation 0, raised by the rewrite after the disks joined.
        EXPECT_GE(pack().GetDis().generation, 1u);
        EXPECT_TRUE(pack().availableDisks().empty());
        EXPECT_TRUE(pack().candidatePacks().empty());
    });
    const std::string formed = stages.output();
    const UINT64 id = keptNumber(stages, "id");
    const UINT64 generation = keptNumber(stages, "generation");
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        EXPECT_EQ(pack().GetDis().packId.Value(), id);
        EXPECT_EQ(pack().GetDis().generation, generation) << "nothing to rewrite";
        for (UINT16 ld = 0; ld < 3; ++ld) {
            EXPECT_EQ(slotOfLd(ld), ld);
        }
    });
    // Checked after the last stage: each stage's child plays the test from the top.
    EXPECT_EQ(countOf(formed, "DPM::chooseCandidatePack: CREATING A NEW DISK PACK, cleardisk is false"), 1u);
    EXPECT_EQ(countOf(formed, "DPM::doColdStart: ABSORBING the disk in slot "), 3u);
    EXPECT_EQ(countOf(formed, "DPM::addLogicalDisk: Assigning LD #"), 3u);
    EXPECT_NE(formed.find("DPM::addLogicalDisk: Assigning LD #2 to (size: 8.00GiB) slot 2 WWN=>"), std::string::npos)
        << formed;
    EXPECT_EQ(countOf(formed, "READ-ONLY load complete"), 0u) << "a new pack has nothing to check";
    const std::string found = stages.output();
    EXPECT_EQ(countOf(found, "ABSORBING"), 0u) << found;
    EXPECT_EQ(countOf(found, "CREATING A NEW DISK PACK"), 0u) << found;
    std::ostringstream committed;
    committed << std::hex << "DPM::doColdStart: COMMITTING TO LOAD disk pack 0x" << UINT32(id >> 32) << UINT32(id)
              << "/0x" << generation;
    EXPECT_NE(found.find(committed.str()), std::string::npos) << committed.str() << "\n" << found;
    for (const char* checkpoint : {"DIS discovery complete", "Candidate pack chosen for load",
                                   "READ-ONLY load complete", "LD critical check complete"}) {
        EXPECT_NE(found.find(checkpoint), std::string::npos) << checkpoint;
    }
}

// A start while the pack is loaded is refused before any discovery; a
// start that finds no disk loads nothing, for no specific reason.
TEST(DiskPackStart, AStartOnALoadedPackOrOnNoDisksLoadsNothing)
{
    Stages loaded;
    loaded.run(1, [&] {
        RegionStack stack(smallDisks(2));
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const UINT64 id = pack().GetDis().packId.Value();
        pack().doWarmStart(false, false);
        EXPECT_TRUE(pack().diskPackLoaded());
        EXPECT_EQ(pack().GetDis().packId.Value(), id);
    });
    const std::string again = loaded.output();
    Stages none;
    none.run(2, [&] {
        RegionStack stack(std::vector<regionstack::Disk>{});
        ASSERT_NO_FATAL_FAILURE(stack.start(false));
        EXPECT_FALSE(pack().diskPackLoadedOrLoading());
        EXPECT_EQ(pack().loadFailureReason(), DiskPackManager::NO_SPECIFIC_ERROR);
    });
    // Checked after the last stage: each stage's child plays the test from the top.
    EXPECT_EQ(countOf(again, "DPM::doWarmStart: CALLED ON LOADED, OR LOADING, PACK!"), 1u) << again;
    EXPECT_EQ(countOf(again, "DIS discovery complete"), 1u) << "the cold start's only\n" << again;
    const std::string& output = none.output();
    EXPECT_EQ(countOf(output, "DPM::doColdStart: NO DISKS FOUND DURING PACK DISCOVERY"), 1u) << output;
    EXPECT_EQ(countOf(output, "COMMITTING TO LOAD"), 0u) << output;
}

// A disk away while the pack was rewritten keeps the older generation: it
// comes back as a disk for re-use, and its logical disk stays missing.
TEST(DiskPackStart, TheHigherGenerationLoadsAndTheOlderDiskIsTakenInAgain)
{
    Stages first;
    first.run(1, [&] { formPack(first, 3); });
    Stages without;
    carryNumbers(first, without);
    const UINT64 generation = keptNumber(without, "generation");
    without.takeDisk(first, 0, 0);
    without.takeDisk(first, 1, 1);
    without.run(2, [&] {
        RegionStack stack(without);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(pack().getNumberOfMissingDisks(iot), 1u);
        EXPECT_EQ(pack().GetDis().generation, generation + 1) << "the missing disk is written out";
        ASSERT_NO_FATAL_FAILURE(stack.keep(without));
    });
    const std::string missing = without.output();
    Stages back;
    carryNumbers(without, back);
    back.takeDisk(without, 0, 0);
    back.takeDisk(without, 1, 1);
    back.takeDisk(first, 2, 2);
    back.run(3, [&] {
        RegionStack stack(back);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        EXPECT_EQ(pack().GetDis().generation, generation + 2);
        EXPECT_EQ(slotOfLd(3), 2u) << "the old disk is a new logical disk";
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(pack().getNumberOfMissingDisks(iot), 1u);
    });
    EXPECT_NE(missing.find("DPM::packViable: LD #2 is missing"), std::string::npos) << missing;
    const UINT64 id = keptNumber(back, "id");
    std::ostringstream marked;
    marked << "DPM::chooseCandidatePack: Marking LD #2 from pack 0x" << std::hex << UINT32(id >> 32) << UINT32(id)
           << "/0x" << generation << " for re-use";
    EXPECT_NE(back.output().find(marked.str()), std::string::npos) << marked.str() << "\n" << back.output();
    EXPECT_EQ(countOf(back.output(), "ABSORBING the disk in slot 2 LD #3"), 1u) << back.output();
}

TEST(DiskPackStart, AnotherPacksDiskInAnOrdinarySlotPreventsTheLoad)
{
    Stages packA;
    packA.run(1, [&] { formPack(packA, 2); });
    Stages packB;
    packB.run(2, [&] { formPack(packB, 2); });
    Stages mixed;
    mixed.takeDisk(packA, 0, 0);
    mixed.takeDisk(packA, 1, 1);
    mixed.takeDisk(packB, 0, 2);
    mixed.run(3, [&] {
        RegionStack stack(mixed);
        ASSERT_NO_FATAL_FAILURE(stack.start(false));
        EXPECT_FALSE(pack().diskPackLoadedOrLoading());
        EXPECT_EQ(pack().loadFailureReason(), DiskPackManager::CONFLICTING_PACKS);
        EXPECT_EQ(pack().GetDis().logicalDiskBm(), 0u) << "the record is emptied";
    });
    const std::string& output = mixed.output();
    EXPECT_EQ(countOf(output, "Conflicting packs prevent load"), 1u) << output;
    EXPECT_EQ(countOf(output, "221:"), 1u) << output;
    EXPECT_EQ(countOf(output, "NO LOADABLE DISK PACK FOUND"), 1u) << output;
    EXPECT_EQ(countOf(output, "DPM::updateDis: writing"), 0u) << "nothing is written:\n" << output;
}

// No logical disk of the loaded pack sits in the slot.
void expectOutOfThePack(UINT16 slot)
{
    IOTracker iot(IOTracker::READ);
    UINT16 ld = DIS::maxLogicalDisks;
    EXPECT_EQ(pack().getLdNum(slot, ld, iot).value, StatusCode::DiskNotPresent) << "slot " << slot << ": LD " << ld;
}

// A member that rotates is refused in a slot kept for cache disks: its
// logical disk stays missing.
TEST(DiskPackStart, ARotatingMemberInTheCacheSlotIsRefused)
{
    Stages formed;
    formed.run(1, [&] { formPack(formed, 3); });
    Stages moved;
    moved.takeDisk(formed, 0, 0);
    moved.takeDisk(formed, 1, 1);
    moved.takeDisk(formed, 2, 5);
    moved.run(2, [&] {
        kernelstandin::state().slotTypes[5] = 2; // a hard-cache slot
        RegionStack stack(moved);
        ASSERT_NO_FATAL_FAILURE(stack.start(false));
        expectOutOfThePack(5);
    });
    const std::string& output = moved.output();
    EXPECT_EQ(countOf(output, "DPM::discoverAllDisRecords: Refusing HDD in hard cache slot 5"), 1u) << output;
    EXPECT_EQ(countOf(output, "ABSORBING the disk in slot 5"), 0u) << output;
}

// An expunged member stays out of the pack at the next start, with the
// reason its records carry.
TEST(DiskPackStart, AnExpungedMemberIsRefusedAtTheNextStart)
{
    Stages stages;
    stages.run(1, [&] { formPack(stages, 3); });
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        EventManager::GetInstance()->EnableEventHandling();
        ASSERT_EQ(pack().expungePhysicalDisk(2, "COMMAND LINE EXPUNGE").value, StatusCode::Success);
        bool expunged = false;
        regionstack::onProcessThread([&] {
            // Marked on its disk, then taken out of the pack.
            expunged = testwait::eventually([] {
                DisReadHold hold(pack().GetDis().globalDISLock);
                return pack().GetDis().container(2) == nullptr;
            });
        });
        ASSERT_TRUE(expunged);
        stack.flush();
        ASSERT_NO_FATAL_FAILURE(stack.keep(stages));
    });
    stages.run(3, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start(false));
        expectOutOfThePack(2);
    });
    const std::string& output = stages.output();
    EXPECT_EQ(countOf(output, "DPM: Refusing EXPUNGED slot 2 [COMMAND LINE EXPUNGE]"), 1u) << output;
    EXPECT_EQ(countOf(output, "229:"), 1u) << output;
}

// A blank disk the pack cannot use is not taken in: one whose write cache
// cannot be flushed (its bring-up's flush check already marks its insertion
// failed) and one of a model the firmware does not take.
struct BlankDiskCase {
    const char* profile;
    const char* serial;
    const char* refusal;
};

class BlankDiskRefused : public ::testing::TestWithParam<BlankDiskCase> {};

TEST_P(BlankDiskRefused, ItStaysOutOfThePack)
{
    const BlankDiskCase& c = GetParam();
    Stages stages;
    stages.run(1, [&] { formPack(stages, 2); });
    stages.run(2, [&] {
        RegionStack stack(stages);
        stack.disks().insert(2, c.profile, kSmallDisk, c.serial);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        expectOutOfThePack(2);
    });
    const std::string& output = stages.output();
    EXPECT_EQ(countOf(output, c.refusal), 1u) << output;
    EXPECT_EQ(countOf(output, "ABSORBING the disk in slot 2"), 0u) << output;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlankDiskRefused,
                         ::testing::Values(BlankDiskCase{"noflush", "NOFLUSH2", "ERROR: slot #2 DISK INSERT ISSUE"},
                                           BlankDiskCase{"prohibited", "BARRED2",
                                                         "DPM: ERROR: slot #2 is black listed"}));

// The layout word of the records, against what this firmware loads.
TEST(DiskPackStart, LayoutsOutsideTheKnownOnesAreRefused)
{
    const struct {
        UINT32 layout;
        bool loads;
    } cases[] = {{33, false}, {35, false}, {0x10025, false}, {36, true}};
    int stage = 0;
    std::vector<std::string> outputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        Stages stages;
        stages.run(++stage, [&] {
            RegionStack stack(smallDisks(2));
            ASSERT_NO_FATAL_FAILURE(stack.start());
            pack().GetDis().layout = c.layout;
            ASSERT_EQ(pack().updateDis(nullptr, false).value, StatusCode::Success);
            keepNumber(stages, "generation", pack().GetDis().generation);
            stack.flush();
            ASSERT_NO_FATAL_FAILURE(stack.keep(stages));
        });
        stages.run(++stage, [&] {
            RegionStack stack(stages);
            ASSERT_NO_FATAL_FAILURE(stack.start(c.loads));
            EXPECT_EQ(pack().diskPackLoaded(), c.loads);
            if (!c.loads) {
                EXPECT_EQ(pack().loadFailureReason(), DiskPackManager::UNKNOWN_METADATA_VERSION);
                return;
            }
            // An older layout is migrated: the records are written with the current one.
            EXPECT_EQ(pack().GetDis().layout, DIS::kNewPackLayout);
            EXPECT_EQ(pack().GetDis().generation, keptNumber(stages, "generation") + 1);
        });
        outputs.push_back(stages.output());
    }
    // Checked after the last stage: each stage's child plays the test from the top.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const UINT32 layout = cases[i].layout;
        const std::string refused = "DPM::understandLayout: layout " + std::to_string(layout >> 16) + "/" +
                                    std::to_string(layout & 0xFFFF) + " is NOT UNDERSTOOD";
        EXPECT_EQ(outputs[i].find(refused) != std::string::npos, !cases[i].loads) << outputs[i];
        EXPECT_EQ(countOf(outputs[i], "227:"), cases[i].loads ? 0u : 1u) << outputs[i];
        const std::string migrated =
            "DiskPackManager::diskPackLoadStatus: updating pack layout from " + std::to_string(layout) + " to 37";
        EXPECT_EQ(countOf(outputs[i], migrated), cases[i].loads ? 1u : 0u) << outputs[i];
    }
}

// The copies of a member disk as a firmware of a newer record format
// leaves them: the version raised, the global checksum sealed again.
void rewriteAsNewerFormat(RegionStack& stack, unsigned slot)
{
    stack.flush();
    const DIS::LogicalDiskContainer* container = pack().GetDis().containerInSlot(static_cast<UINT16>(slot));
    ASSERT_NE(container, nullptr);
    for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
        const UINT64 offset = UINT64{container->disLba[range]} * 512;
        std::vector<UINT8> block = stack.disks().imageBytes(slot, offset, DIS::kDisBlockBytes);
        const UINT32 version = 20;
        memcpy(block.data() + 0x070, &version, 4);
        UINT32 length = 0;
        memcpy(&length, block.data() + 0x068, 4);
        const UINT32 checksum = GetGPTCRC(block.data() + 0x068, length - 4);
        memcpy(block.data() + 0x064, &checksum, 4);
        stack.disks().writeImage(slot, offset, block);
    }
    stack.flush(); // the next reads come from the images
}

// A disk of the pack whose records are of a newer format stops the load,
// whether discovery (from the highest slot down) meets it before the pack's
// other disk or after it.
TEST(DiskPackStart, ADiskOfANewerRecordFormatPreventsTheLoad)
{
    int stage = 0;
    std::vector<std::string> outputs;
    for (const unsigned slot : {1u, 0u}) {
        SCOPED_TRACE(slot);
        Stages stages;
        stages.run(++stage, [&] {
            RegionStack stack(smallDisks(2));
            ASSERT_NO_FATAL_FAILURE(stack.start());
            ASSERT_NO_FATAL_FAILURE(rewriteAsNewerFormat(stack, slot));
            ASSERT_EQ(static_cast<ManagerBase*>(RegionManager::GetInstance())->UnloadDiskPack().value,
                      StatusCode::Success);
            ASSERT_EQ(pack().UnloadDiskPack().value, StatusCode::Success);
            pack().doWarmStart(false, false);
            EXPECT_FALSE(pack().diskPackLoaded());
            EXPECT_EQ(pack().loadFailureReason(), DiskPackManager::CONFLICTING_PACKS);
        });
        outputs.push_back(stages.output());
    }
    // Checked after the last stage: each stage's child plays the test from the top.
    for (const std::string& output : outputs) {
        EXPECT_NE(output.find("DPM::chooseCandidatePack: UNKNOWN DIS prevent load"), std::string::npos) << output;
    }
}

// A copy of a member disk beside it: the disk written last stays the
// logical disk's, the other is failed and leaves no container behind.
TEST(DiskPackStart, OfTwoDisksClaimingOneLogicalDiskOneIsFailed)
{
    Stages first;
    first.run(1, [&] { formPack(first, 2); });
    Stages twice;
    twice.takeDisk(first, 0, 0);
    twice.takeDisk(first, 1, 1);
    twice.copyDisk(first, 1, 2);
    twice.run(2, [&] {
        RegionStack stack(twice);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        // Discovery meets slot 2 first; the tie goes to the disk found first.
        EXPECT_EQ(slotOfLd(1), 2u);
        EXPECT_EQ(pack().GetDis().containerInSlot(1), nullptr);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(pack().getNumberOfLogicalDisks(iot), 2u);
    });
    EXPECT_NE(twice.output().find("both claim LD #1, failing the disk in slot 1"), std::string::npos) << twice.output();
}

} // namespace

namespace {

// On resume: the same disks are the loaded pack; a disk gone is a change.
TEST(DiskPackChange, OnlyTheLoadedPacksOwnDisksInTheirSlotsAreNoChange)
{
    Stages stages;
    stages.run(1, [&] { regionstack::keepNewPack(stages, smallDisks(3)); });
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        EXPECT_FALSE(pack().diskPackChanged());
        EXPECT_TRUE(pack().availableDisks().empty()) << "the check's lists are emptied again";
        stack.disks().pull(2);
        EXPECT_TRUE(pack().diskPackChanged());
    });
    EXPECT_NE(stages.output().find("DPM::diskPackChanged: found loaded pack with ID 0x"), std::string::npos)
        << stages.output();
    EXPECT_NE(stages.output().find("DPM::diskPackChanged: LD #2 wasn't found in on-disk DIS => PACK CHANGED."),
              std::string::npos)
        << stages.output();
}

// The three record copies of the disk in `slot`, as its image holds them
// (the caches flushed first, so that the next reads come from the images).
std::vector<std::vector<UINT8>> recordCopies(RegionStack& stack, unsigned slot)
{
    stack.flush();
    const DIS::LogicalDiskContainer* container = pack().GetDis().containerInSlot(static_cast<UINT16>(slot));
    EXPECT_NE(container, nullptr) << "slot " << slot;
    std::vector<std::vector<UINT8>> copies;
    for (UINT32 range = 0; container != nullptr && range < DIS::kDisRangeCount; ++range) {
        copies.push_back(stack.disks().imageBytes(slot, UINT64{container->disLba[range]} * 512, DIS::kDisBlockBytes));
    }
    return copies;
}

// The disk in `slot` made to hold `copies` in its ranges (same-sized disks
// place their ranges alike).
void writeRecordCopies(RegionStack& stack, unsigned slot, const std::vector<std::vector<UINT8>>& copies)
{
    const DIS::LogicalDiskContainer* container = pack().GetDis().containerInSlot(static_cast<UINT16>(slot));
    ASSERT_NE(container, nullptr) << "slot " << slot;
    for (UINT32 range = 0; range < copies.size(); ++range) {
        stack.disks().writeImage(slot, UINT64{container->disLba[range]} * 512, copies[range]);
    }
}

// On resume, disks that changed during standby as the records show them:
// two disks swapped between their bays, one replaced by a blank disk of
// the same model; and a disk whose first copy went bad, which is still the
// pack and has that copy marked for repair.
TEST(DiskPackChange, DisksSwappedOrReplacedAreAChangeAndABadCopyIsRepaired)
{
    Stages stages;
    stages.run(1, [&] { regionstack::keepNewPack(stages, smallDisks(3)); });
    std::vector<std::string> outputs;
    int stage = 1;
    const struct {
        const char* what;
        bool changed;
        const char* trace;
    } cases[] = {
        {"swapped", true, "DPM::diskPackChanged: LD #1 has moved from slot 1 to slot 2 NOT ALLOWING THIS CHANGE!"},
        {"blank", true, "DPM::diskPackChanged: PHYSICAL CONFIGURATION HAS CHANGED"},
        {"bad copy", false, "<<<< DPM::diskPackChanged: PACK NOT CHANGED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stages.run(++stage, [&] {
            RegionStack stack(stages);
            ASSERT_NO_FATAL_FAILURE(stack.start());
            std::vector<std::vector<UINT8>> inSlot1 = recordCopies(stack, 1);
            ASSERT_EQ(inSlot1.size(), DIS::kDisRangeCount);
            if (std::string(c.what) == "swapped") {
                const std::vector<std::vector<UINT8>> inSlot2 = recordCopies(stack, 2);
                ASSERT_NO_FATAL_FAILURE(writeRecordCopies(stack, 1, inSlot2));
                ASSERT_NO_FATAL_FAILURE(writeRecordCopies(stack, 2, inSlot1));
            } else if (std::string(c.what) == "blank") {
                const std::vector<std::vector<UINT8>> zeros(DIS::kDisRangeCount,
                                                            std::vector<UINT8>(DIS::kDisBlockBytes, 0));
                ASSERT_NO_FATAL_FAILURE(writeRecordCopies(stack, 2, zeros));
            } else {
                inSlot1[0][0x070] ^= 0xFF; // the version: the global checksum no longer holds
                ASSERT_NO_FATAL_FAILURE(writeRecordCopies(stack, 1, {inSlot1[0]}));
            }
            stack.flush();
            EXPECT_EQ(pack().diskPackChanged(), c.changed);
            if (!c.changed) {
                DisReadHold hold(pack().GetDis().globalDISLock);
                const DIS::LogicalDiskContainer* member = pack().GetDis().containerInSlot(1);
                ASSERT_NE(member, nullptr);
                EXPECT_EQ(member->flags & (DIS::DIS_BAD_COPY_MASK | DIS::DIS_NEEDS_REPAIR),
                          DIS::DIS0_BAD | DIS::DIS_NEEDS_REPAIR);
                EXPECT_NE(pack().GetDis().flags & DIS::DIS_NEEDS_REPAIR, 0u);
            }
            EXPECT_TRUE(pack().candidatePacks().empty() && pack().availableDisks().empty());
        });
        outputs.push_back(stages.output());
    }
    // Checked after the last stage: each stage's child plays the test from the top.
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_NE(outputs[i].find(cases[i].trace), std::string::npos) << cases[i].what << "\n" << outputs[i];
    }
}

} // namespace

namespace {

// A clear-disk start makes a new pack of every disk, whatever it holds,
// numbered from logical disk 0.
TEST(DiskPackStart, AClearDiskStartMakesANewPackOfTheDisksItFinds)
{
    Stages stages;
    stages.run(1, [&] { formPack(stages, 3); });
    const UINT64 id = keptNumber(stages, "id");
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        ASSERT_EQ(static_cast<ManagerBase*>(RegionManager::GetInstance())->UnloadDiskPack().value, StatusCode::Success);
        ASSERT_EQ(pack().UnloadDiskPack().value, StatusCode::Success);
        pack().doWarmStart(true, false);
        ASSERT_TRUE(pack().diskPackLoaded());
        EXPECT_NE(pack().GetDis().packId.Value(), id);
        for (UINT16 ld = 0; ld < 3; ++ld) {
            EXPECT_EQ(slotOfLd(ld), ld);
        }
    });
    const std::string& output = stages.output();
    EXPECT_EQ(countOf(output, "DPM::chooseCandidatePack: CREATING A NEW DISK PACK, cleardisk is true"), 1u) << output;
    EXPECT_EQ(countOf(output, "650:"), 1u) << output;
}

// A load that has chosen its pack but not committed to it may still be
// abandoned: a zone-table location set then is refused, and nothing of the
// pack's records is rewritten.
class LocationBeforeCommit : public PackStartForward {
public:
    void bootCheckpoint(const char* what) override
    {
        if (std::string(what) == "Candidate pack chosen for load") {
            IOTracker iot(IOTracker::WRITE);
            status = pack().setZMInfo(0, 0, 17, iot).value;
            generation = pack().GetDis().generation;
        }
        PackStartForward::bootCheckpoint(what);
    }
    UINT32 status = StatusCode::Success;
    UINT32 generation = 0;
};

TEST(DiskPackStart, AZoneTableLocationBeforeTheCommitPointIsRefused)
{
    Stages stages;
    stages.run(1, [&] { formPack(stages, 2); });
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const UINT32 generation = pack().GetDis().generation;
        ASSERT_EQ(static_cast<ManagerBase*>(RegionManager::GetInstance())->UnloadDiskPack().value, StatusCode::Success);
        ASSERT_EQ(pack().UnloadDiskPack().value, StatusCode::Success);
        static LocationBeforeCommit* const hook = new LocationBeforeCommit;
        hook->install();
        pack().doWarmStart(false, false);
        ASSERT_TRUE(pack().diskPackLoaded());
        EXPECT_EQ(hook->status, StatusCode::InternalError);
        EXPECT_EQ(hook->generation, generation) << "no records written before the commit";
    });
}

} // namespace
