// Hibernation of the journal memory across boots: each boot runs in a
// child process on the test's own state folder, as the board runs again
// after a reset or a power cut.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "abi/sharedMemoryIds.h"
#include "kernel/base/crc32.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/pmuInit.h"
#include "kernel/kernelStartup.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationBringDown.h"
#include "kernel/services/hibernationRegions.h"
#include "kernel/services/hibernationStartup.h"
#include "kernel/services/hibernationTask.h"
#include "kernel/services/memPattern.h"
#include "kernel/services/memoryIntegrityCheck.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/pmuModel.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/ttyLib.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace {

constexpr const char* kStateVar = "ZELKO_HIB_STATE";
constexpr const char* kBootVar = "ZELKO_HIB_BOOT";
constexpr UINT32 kJ2Start = 0x0A000000, kJ2Step = 0x01010101;
constexpr UINT32 kJ1Start = 0x0B000000, kJ1Step = 0x00000003;
constexpr UINT32 kTagsStart = 0x0C000000, kTagsStep = 0x00010001;
constexpr UINT32 kWiped = 0x55555555;

struct Pattern {
    int id;
    UINT32 start;
    UINT32 step;
};
constexpr Pattern kPatterns[] = {
    {SM_ID_J2, kJ2Start, kJ2Step}, {SM_ID_J1, kJ1Start, kJ1Step}, {SM_ID_NV_DRAM_SIM, kTagsStart, kTagsStep}};

void* regionOf(int id) { return reinterpret_cast<void*>(uintptr_t(smGetVirtAddr(id))); }

void fillJournals()
{
    for (const Pattern& p : kPatterns) {
        memPatternWrite(regionOf(p.id), smGetSize(p.id), p.start, p.step);
    }
}

int journalMismatches()
{
    int mismatches = 0;
    for (const Pattern& p : kPatterns) {
        mismatches += memPatternCompare(regionOf(p.id), smGetSize(p.id), p.start, p.step);
    }
    return mismatches;
}

bool regionHoldsWord(int id, UINT32 word) { return memPatternCompare(regionOf(id), smGetSize(id), word, 0) == 0; }

// The CRC of a host file, read in pieces: region files are hundreds of MiB.
UINT32 fileCrc(const std::string& path, UINT64* size)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(kHibChunkSize);
    UINT32 crc = 0;
    *size = 0;
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
        crc = kernelCrc::getRunningCRC32(piece.data(), UINT32(in.gcount()), crc);
        *size += UINT64(in.gcount());
    }
    return crc;
}

// The kernel's start-up as far as hibernation goes: the PMU's line, the
// boot's battery decision, the shared regions, then the analysis, the
// restore, the memory test and the task.
void kernelStart()
{
    pmutest::pmuLineReady();
    usrAppInit2();
    (void)smInitSharedMemoryRegions();
    hibernateTaskLaunch();
}

// The task has done its housekeeping (the boot count among it) once it
// runs at its bring-down priority.
bool housekeepingDone()
{
    return testwait::eventually([] {
        int priority = -1;
        return vx::taskPriorityGet(vx::taskNameToId(kHibTaskName), &priority) == OK && priority == 1;
    });
}

// A bring-down request as the power-fail interrupt posts it; the
// bring-down ends the process.
[[noreturn]] int powerFails()
{
    fflush(stdout);
    hibTaskMsgQSend(1, kHibRequestRunTime);
    for (;;) {
        vx::taskDelay(1);
    }
}

// A save of every region writes 600 MiB of patterns. The PMU's shutdown
// timer runs on board time: at a quarter of host time a loaded host
// finishes the save before the timer, as the board does.
void boardClockForAFullSave() { vx::clockScaleSet(0.25); }

// Each test's boots run in children on one state folder: the parent makes
// it, every boot is a child started with the boot's number.
class Hibernation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (childtest::isChild()) {
            mState = getenv(kStateVar);
            return;
        }
        mState = teststate::makeTempFolder("hibernation");
        ASSERT_FALSE(mState.empty());
        setenv(kStateVar, mState.c_str(), 1);
    }
    void TearDown() override
    {
        if (!childtest::isChild()) {
            std::filesystem::remove_all(mState);
        }
    }

    // Runs `scenario` as boot number `boot` (after a power cut when
    // `powerCycled`); in the parent, the child's outcome.
    childtest::Outcome boot(int number, bool powerCycled, const std::function<int()>& scenario)
    {
        if (childtest::isChild()) {
            const char* running = getenv(kBootVar);
            if (running == nullptr || atoi(running) != number) {
                return {};
            }
            vx::platformConfigSet({mState, mState + "/romfs", powerCycled});
            int status = scenario();
            fflush(stdout);
            _exit(status);
        }
        setenv(kBootVar, std::to_string(number).c_str(), 1);
        return childtest::spawnChild(std::chrono::seconds(240));
    }

    // What the test checks between boots: in the parent only (a child
    // passes over the boots before its own).
    static void inParent(const std::function<void()>& checks)
    {
        if (!childtest::isChild()) {
            checks();
        }
    }

    std::string bd0(const std::string& name) const { return mState + "/bd0/" + name; }

    hibHeader headerOnFlash() const
    {
        hibHeader h{};
        std::ifstream(bd0("hibHdr"), std::ios::binary).read(reinterpret_cast<char*>(&h), sizeof(h));
        return h;
    }

    std::string mState;
};

TEST_F(Hibernation, PowerLossSavesEveryRegionAndTheNextBootRestoresThem)
{
    childtest::Outcome save = boot(1, false, [] {
        boardClockForAFullSave();
        kernelStart();
        fillJournals();
        return powerFails();
    });
    inParent([&] {
        ASSERT_TRUE(save.exited) << save.output;
        EXPECT_EQ(save.exitCode, vx::kBootExitBoardReset) << save.output;
        EXPECT_NE(save.output.find("Stache Success --> Turning Battery OFF"), std::string::npos) << save.output;
        const hibHeader h = headerOnFlash();
        EXPECT_EQ(h.version, kHibHeaderVersion);
        EXPECT_EQ(h.clean, 0);
        for (const RegionInfo& r : h.regionInfo) {
            UINT64 size = 0;
            const UINT32 crc = fileCrc(bd0(std::string(r.filename).substr(strlen("/bd0/"))), &size);
            EXPECT_EQ(size, r.regionSize) << r.name;
            EXPECT_EQ(r.isDirty, 1) << r.name;
            EXPECT_EQ(r.isComplete, 1) << r.name;
            EXPECT_EQ(r.crc, crc) << r.name;
        }
    });

    childtest::Outcome restore = boot(2, true, [] {
        kernelStart();
        if (!housekeepingDone()) {
            return 1;
        }
        printf("restored: done %d, AMIT '%c', mismatches %d\n", getHibernationDone(), amitResult, journalMismatches());
        return 0;
    });
    ASSERT_TRUE(restore.exited) << restore.output;
    EXPECT_EQ(childtest::occurrences(restore.output, "HIB: Copy Back - DONE"), 4u) << restore.output;
    EXPECT_NE(restore.output.find("restored: done 1, AMIT '.', mismatches 0"), std::string::npos) << restore.output;
    EXPECT_EQ(teststate::hostRead(bd0("amitLog")), "o.") << restore.output;
    EXPECT_EQ(teststate::hostRead(bd0("bootCount")), std::string("\x02\0\0\0", 4));
}

// A power failure before the task's queue exists is carried out as soon as
// the task is there, and the start-up goes no further.
TEST_F(Hibernation, ARequestBeforeTheQueueExistsIsCarriedOutOnceTheTaskRuns)
{
    childtest::Outcome early = boot(1, false, [] {
        hibTaskMsgQSend(1, kHibRequestRunTime);
        HibFailByFiat = 0xF; // no copies needed: the order of events is what counts
        kernelStart();
        printf("start-up went on\n");
        return 0;
    });
    inParent([&] {
        ASSERT_TRUE(early.exited) << early.output;
        EXPECT_EQ(early.exitCode, vx::kBootExitBoardReset) << early.output;
        const size_t detected = early.output.find("Early hibernation event detected - bringDownReason = 0\n");
        const size_t stopped = early.output.find("Hibernation requested, not continuing with startup.\n");
        const size_t bringDown = early.output.find("AClossHib: TRUE, Flag: 0x01");
        EXPECT_NE(detected, std::string::npos) << early.output;
        EXPECT_NE(stopped, std::string::npos) << early.output;
        EXPECT_NE(bringDown, std::string::npos) << early.output;
        EXPECT_LT(detected, bringDown);
        EXPECT_EQ(early.output.find("start-up went on"), std::string::npos) << early.output;
    });
}

// Counts the complete regions in the header in memory and in the one on the
// flash disk at every clock check of a save.
struct CompleteCount {
    int memory;
    int flash;
};
std::vector<CompleteCount>& completeCounts()
{
    static auto* counts = new std::vector<CompleteCount>;
    return *counts;
}

int countComplete(const hibHeader& h)
{
    int complete = 0;
    for (const RegionInfo& r : h.regionInfo) {
        complete += r.isComplete;
    }
    return complete;
}

int recordingClockCheck()
{
    hibHeader onFlash{};
    int fd = vx::open(kHibHeaderFile, O_RDONLY, 0);
    if (fd >= 0) {
        (void)vx::read(fd, &onFlash, sizeof(onFlash));
        vx::close(fd);
    }
    completeCounts().push_back({countComplete(hibHdr), countComplete(onFlash)});
    return bspHibCheckClock();
}

// A power cut during a later region's save keeps the copies made before it.
TEST_F(Hibernation, EachSavedRegionIsRecordedOnFlashBeforeTheNextIsSaved)
{
    childtest::Outcome save = boot(1, false, [] {
        kernelStart();
        fillJournals();
        hibHdr.regionInfo[kHibRegionJ1].isDirty = 0; // 512 MiB that adds nothing here
        if (bspHibernateRecordUpdate(recordingClockCheck) != 0) {
            return 1;
        }
        bool recordedBeforeNext = false;
        for (const CompleteCount& c : completeCounts()) {
            if (c.flash < c.memory - 1) {
                return 2;
            }
            recordedBeforeNext = recordedBeforeNext || (c.memory == 2 && c.flash == 2);
        }
        return recordedBeforeNext ? 0 : 3;
    });
    inParent([&] {
        ASSERT_TRUE(save.exited) << save.output;
        EXPECT_EQ(save.exitCode, 0) << save.output;
    });
}

// A PMU that does not answer leaves the battery's voltage unknown: the
// save says so instead of printing the failed query as a number.
TEST_F(Hibernation, TheSaveShowsAnUnansweredBatteryVoltageAsUnknown)
{
    childtest::Outcome save = boot(1, false, [] {
        kernelStart();
        for (int i = kHibRegionJ1; i < int(kHibSavedRegionCount); ++i) {
            hibHdr.regionInfo[i].isDirty = 0;
        }
        SIO_CHAN* line = vx::sysSerialChanGet(vx::kPmuSerialChannel);
        if (vx::sioIoctl(line, SIO_BAUD_SET, reinterpret_cast<void*>(intptr_t{9600})) != OK) {
            return 2;
        }
        return bspHibernateRecordUpdate(bspHibCheckClock) == 0 ? 0 : 1;
    });
    inParent([&] {
        ASSERT_TRUE(save.exited) << save.output;
        EXPECT_EQ(save.exitCode, 0) << save.output;
        EXPECT_NE(save.output.find("Copy to eUSB - 0 (CPU temp: "), std::string::npos) << save.output;
        const size_t lines = childtest::occurrences(save.output, "(CPU temp: ");
        EXPECT_GE(lines, 2u) << save.output;
        EXPECT_EQ(childtest::occurrences(save.output, "; battery: unknown)"), lines) << save.output;
        EXPECT_EQ(save.output.find(".-"), std::string::npos) << save.output;
    });
}

// Start-up never made the PMU's mutex: the bring-down waits for it a
// second, says so once, and reaches its reset without the PMU; so does a
// save on its own.
TEST_F(Hibernation, WithoutThePmuMutexTheBringDownAndTheSaveGoOnWithoutThePmu)
{
    auto startWithoutPmu = [] {
        (void)smInitSharedMemoryRegions();
        (void)hibHdrSemCreate();
        (void)hibHdrInitialize();
    };
    childtest::Outcome down = boot(1, false, [&] {
        startWithoutPmu();
        (void)hibForceAllClean();
        fflush(stdout);
        AClossHib = 1;
        bspHibernate(kHibRequestRunTime);
        return 1;
    });
    inParent([&] {
        ASSERT_TRUE(down.exited) << down.output;
        EXPECT_EQ(down.exitCode, vx::kBootExitBoardReset) << down.output;
        EXPECT_EQ(childtest::occurrences(down.output, "Proceeding without the PMU"), 1u) << down.output;
        EXPECT_NE(down.output.find("System Hibernation: bringDownReason = other, via reboot()"), std::string::npos)
            << down.output;
    });

    childtest::Outcome save = boot(2, false, [&] {
        startWithoutPmu();
        for (int i = kHibRegionJ1; i < int(kHibSavedRegionCount); ++i) {
            hibHdr.regionInfo[i].isDirty = 0;
        }
        hibHdr.regionInfo[kHibRegionJ2].regionSize = kHibChunkSize;
        return bspHibernateRecordUpdate(bspHibCheckClock) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(save.exited) << save.output;
    EXPECT_EQ(save.exitCode, 0) << save.output;
    EXPECT_EQ(childtest::occurrences(save.output, "Proceeding without the PMU"), 1u) << save.output;
    EXPECT_NE(save.output.find("Copy to eUSB - Done (CPU temp: "), std::string::npos) << save.output;
}

// One bring-down on power loss, then a boot after the power came back.
struct BringDownCase {
    const char* name;
    void (*before)(); // just before the power fails
    bool savesFiles;
    const char* bringDownPrints;
    const char* bootPrints;
    bool journalsKept;
};

void failEveryRegion() { HibFailByFiat = 0xF; }
void markClean() { (void)hibForceAllClean(); }

class HibernationBringDown : public Hibernation, public testing::WithParamInterface<BringDownCase> {};

TEST_P(HibernationBringDown, DecidesTheBatteryAndWhatTheNextBootFinds)
{
    const BringDownCase& c = GetParam();
    childtest::Outcome down = boot(1, false, [&c] {
        kernelStart();
        fillJournals();
        c.before();
        return powerFails();
    });
    inParent([&] {
        ASSERT_TRUE(down.exited) << down.output;
        EXPECT_NE(down.output.find(c.bringDownPrints), std::string::npos) << down.output;
        std::error_code missing;
        EXPECT_EQ(std::filesystem::file_size(bd0("J1"), missing) > 0 && !missing, c.savesFiles);
    });

    childtest::Outcome next = boot(2, true, [] {
        kernelStart();
        printf("next boot: done %d, mismatches %d\n", getHibernationDone(), journalMismatches());
        return 0;
    });
    ASSERT_TRUE(next.exited) << next.output;
    EXPECT_NE(next.output.find(c.bootPrints), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("HIB: Copy Back"), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("next boot: done 0, mismatches 0") != std::string::npos, c.journalsKept) << next.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HibernationBringDown,
    testing::Values(BringDownCase{"FailedByFiat", failEveryRegion, false, "Stache Failure --> Turning Battery ON",
                                  "HIB: Battery stayed ON - no hibernation.", true},
                    BringDownCase{"CleanHeader", markClean, false, "hibernate header is marked CLEAN",
                                  "HIB: Flags for J1 are isComplete: 0, isDirty: 0", false}),
    [](const testing::TestParamInfo<BringDownCase>& info) { return std::string(info.param.name); });

// A start-up on battery power whose memory the battery kept saves the
// journals at once, switches the battery off and reboots; the boot after
// the mains came back restores them.
TEST_F(Hibernation, AStartUpOnBatterySavesAtOnceAndTheNextBootRestores)
{
    childtest::Outcome down = boot(1, false, [] {
        kernelStart();
        fillJournals();
        failEveryRegion(); // the battery stays on and keeps the journals
        return powerFails();
    });
    inParent([&] {
        ASSERT_TRUE(down.exited) << down.output;
        ASSERT_NE(down.output.find("Stache Failure --> Turning Battery ON"), std::string::npos) << down.output;
    });

    childtest::Outcome retry = boot(2, true, [] {
        boardClockForAFullSave();
        vx::pmuModelMainsSet(false);
        pmutest::pmuLineReady();
        pmuPowerTypeCheck();
        kernelStart();
        printf("start-up went on\n");
        return 0;
    });
    inParent([&] {
        ASSERT_TRUE(retry.exited) << retry.output;
        const std::string& out = retry.output;
        size_t at = 0;
        for (const char* step :
             {"HIB: Battery stayed ON - no hibernation.\n", "HIB: Running on Battery, Must Re-Try Hibernation...\n",
              "AClossHib: FALSE, Flag: 0x02", "HIB: hibernate header is marked DIRTY",
              "Stache Success --> Turning Battery OFF",
              "System Hibernation: Asking the PMU to Pay Attention to Battery State\n",
              "System Hibernation: bringDownReason = other, via reboot()\n"}) {
            at = out.find(step, at);
            ASSERT_NE(at, std::string::npos) << step << "\n" << out;
        }
        EXPECT_EQ(out.find("Bringing down RTP"), std::string::npos) << out;
        EXPECT_EQ(out.find("WeShouldNeverGetHere"), std::string::npos) << out;
        EXPECT_EQ(out.find("start-up went on"), std::string::npos) << out;
        EXPECT_EQ(countComplete(headerOnFlash()), int(kHibSavedRegionCount));
    });

    childtest::Outcome next = boot(3, true, [] {
        vx::pmuModelMainsSet(true);
        kernelStart();
        printf("next boot: done %d, mismatches %d\n", getHibernationDone(), journalMismatches());
        return 0;
    });
    ASSERT_TRUE(next.exited) << next.output;
    EXPECT_EQ(childtest::occurrences(next.output, "HIB: Copy Back - DONE"), 4u) << next.output;
    EXPECT_NE(next.output.find("next boot: done 1, mismatches 0"), std::string::npos) << next.output;
}

// A header saved for J2 alone, changed as the case says before the power
// is cut with the battery off.
struct RestoreCase {
    const char* name;
    void (*change)();
    const char* logged; // in /bd0/hibLog, or null
    bool restored;      // J2 holds its pattern again; else it is wiped
};

void saveJ2Only()
{
    for (int i = kHibRegionJ1; i < int(kHibSavedRegionCount); ++i) {
        hibHdr.regionInfo[i].isDirty = 0;
    }
    memPatternWrite(regionOf(SM_ID_J2), smGetSize(SM_ID_J2), kJ2Start, kJ2Step);
    EXPECT_EQ(bspHibernateRecordUpdate(bspHibCheckClock), 0u);
}

void keepCopy() {}
void deleteCopy() { (void)vx::remove("/bd0/J2"); }
void spoilCrc() { hibHdr.regionInfo[kHibRegionJ2].crc ^= 1; }
void dropCrc() { hibHdr.regionInfo[kHibRegionJ2].crc = 0; }
void leaveIncomplete() { hibHdr.regionInfo[kHibRegionJ2].isComplete = 0; }

class HibernationRestore : public Hibernation, public testing::WithParamInterface<RestoreCase> {};

TEST_P(HibernationRestore, RestoresOnlyACompleteMatchingCopy)
{
    const RestoreCase& c = GetParam();
    childtest::Outcome save = boot(1, false, [&c] {
        kernelStart();
        saveJ2Only();
        c.change();
        (void)hibHdrWrite();
        bspPsramBattery(0);
        return 0;
    });
    inParent([&] { ASSERT_TRUE(save.exited) << save.output; });

    childtest::Outcome next = boot(2, true, [] {
        kernelStart();
        printf("J2 restored %d, wiped %d\n",
               int(memPatternCompare(regionOf(SM_ID_J2), smGetSize(SM_ID_J2), kJ2Start, kJ2Step) == 0),
               int(regionHoldsWord(SM_ID_J2, kWiped)));
        return 0;
    });
    ASSERT_TRUE(next.exited) << next.output;
    EXPECT_NE(next.output.find(c.restored ? "J2 restored 1, wiped 0" : "J2 restored 0, wiped 1"), std::string::npos)
        << next.output;
    if (c.logged != nullptr) {
        EXPECT_NE(teststate::hostRead(bd0("hibLog")).find(c.logged), std::string::npos);
    }
}

// A record naming another region is dropped: its stored address is not
// trusted, and its region counts as not saved.
TEST_F(Hibernation, ARecordOfAnUnknownRegionIsDroppedAndItsRegionWiped)
{
    boot(1, false, [] {
        kernelStart();
        saveJ2Only();
        strcpy(hibHdr.regionInfo[kHibRegionJ2].name, "J9");
        (void)hibHdrWrite();
        bspPsramBattery(0);
        return 0;
    });
    childtest::Outcome next = boot(2, true, [] {
        kernelStart();
        printf("J2 wiped %d\n", int(regionHoldsWord(SM_ID_J2, kWiped)));
        return 0;
    });
    inParent([&] {
        ASSERT_TRUE(next.exited) << next.output;
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_NE(teststate::hostRead(bd0("hibLog"))
                      .find("HIB: ERROR: Record 0 (J9, /bd0/J2) is not region J2 "
                            "(/bd0/J2). Dropped."),
                  std::string::npos)
            << next.output;
        EXPECT_EQ(next.output.find("HIB: Copy Back - DONE"), std::string::npos) << next.output;
        EXPECT_NE(next.output.find("J2 wiped 1"), std::string::npos) << next.output;
    });
}

// A header on the flash disk that would steer the next save: its J2
// record, dirty and not saved, changed as the case says.
struct CraftedCase {
    const char* name;
    void (*craft)(RegionInfo& record);
};

void unknownNameAtAddress0x10(RegionInfo& r)
{
    strcpy(r.name, "J9");
    r.regionStartPointer = 0x10;
}

void anotherFilesName(RegionInfo& r) { strcpy(r.filename, "/bd0/rtphdr"); }

std::set<std::string> bd0Names(const std::string& state)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state + "/bd0")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

constexpr const char* kOtherFile = "the process image's header";

class HibernationCraftedHeader : public Hibernation, public testing::WithParamInterface<CraftedCase> {};

TEST_P(HibernationCraftedHeader, SavesTheBoardsOwnRegionAndTouchesNoOtherFile)
{
    const CraftedCase& c = GetParam();
    boot(1, false, [&c] {
        kernelStart();
        for (int i = kHibRegionJ1; i < int(kHibSavedRegionCount); ++i) {
            hibHdr.regionInfo[i].isDirty = 0; // J2 alone: the others add nothing here
        }
        c.craft(hibHdr.regionInfo[kHibRegionJ2]);
        (void)hibHdrWrite();
        bspPsramBattery(0);
        return housekeepingDone() ? 0 : 1;
    });
    std::set<std::string> before;
    inParent([&] {
        teststate::hostWrite(bd0("rtphdr"), kOtherFile);
        before = bd0Names(mState);
    });

    childtest::Outcome down = boot(2, true, [] {
        kernelStart();
        return powerFails();
    });
    inParent([&] {
        ASSERT_TRUE(down.exited) << down.output;
        EXPECT_EQ(down.exitCode, vx::kBootExitBoardReset) << down.output;
        EXPECT_NE(teststate::hostRead(bd0("hibLog")).find("HIB: ERROR: Record 0 ("), std::string::npos);
        EXPECT_NE(down.output.find("Stache Success --> Turning Battery OFF"), std::string::npos) << down.output;
        EXPECT_EQ(teststate::hostReadHead(bd0("rtphdr"), strlen(kOtherFile) + 1), kOtherFile);
        // Beside the region's file, the mains loss's own reboot reason.
        before.insert({"J2", "RebootReason"});
        EXPECT_EQ(bd0Names(mState), before);
        const RegionInfo r = headerOnFlash().regionInfo[kHibRegionJ2];
        EXPECT_STREQ(r.name, "J2");
        EXPECT_STREQ(r.filename, "/bd0/J2");
        UINT64 size = 0;
        EXPECT_EQ(r.crc, fileCrc(bd0("J2"), &size));
        EXPECT_EQ(size, r.regionSize);
        EXPECT_EQ(r.isComplete, 1);
    });

    childtest::Outcome next = boot(3, true, [] {
        kernelStart();
        printf("J2 wiped %d\n", int(regionHoldsWord(SM_ID_J2, kWiped)));
        return 0;
    });
    ASSERT_TRUE(next.exited) << next.output;
    EXPECT_EQ(childtest::occurrences(next.output, "HIB: Copy Back - DONE"), 1u) << next.output;
    EXPECT_EQ(next.output.find("MISMATCH"), std::string::npos) << next.output;
    // The save copied the region as the dropped record left it.
    EXPECT_NE(next.output.find("J2 wiped 1"), std::string::npos) << next.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, HibernationCraftedHeader,
                         testing::Values(CraftedCase{"UnknownNameAtAddress0x10", unknownNameAtAddress0x10},
                                         CraftedCase{"AnotherFilesName", anotherFilesName}),
                         [](const testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cases, HibernationRestore,
    testing::Values(RestoreCase{"CompleteCopy", keepCopy, nullptr, true},
                    RestoreCase{"CopyWithoutCrc", dropCrc, nullptr, true},
                    RestoreCase{"MissingFile", deleteCopy, "HIB: ERROR! Could not open /bd0/J2. Journals lost!", false},
                    RestoreCase{"CrcMismatch", spoilCrc, "HIB: ERROR Checksum MISMATCH for /bd0/J2.", false},
                    RestoreCase{"Incomplete", leaveIncomplete, "HIB: ERROR: J2 is DIRTY but not COMPLETE.", false}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

} // namespace
