// The disk manager over the kernel's real disk interface on simulated
// disks: pack load and unload, the single-disk data path, the error
// classifier, metadata writes through the journal, hot plug and the
// injected errors. The manager is a process-wide singleton with threads of
// its own, so every case runs in a child process of its own.
#include "ixo/diskmanager/DiskManager.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/SystemManager.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskTypes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/ThreadRunner.h"

namespace {

using testwait::eventually;

constexpr unsigned kFirst = 0;
constexpr unsigned kSecond = 2;
constexpr unsigned kEmpty = 1;
constexpr UINT64 kSectors = 1ull << 18;

// A window of `count` one-sector panes over one store, a sector apart so
// that no two panes are contiguous.
struct PaneWindow {
    explicit PaneWindow(UINT32 count, UINT8 fill = 0)
        : bytes(size_t(count) * 1024 + 512, fill), store(new DataStore(aligned(), count * 1024, DataStore::Normal))
    {
        for (UINT32 i = 0; i < count; ++i) {
            window.add(*store, i * 1024, 512);
        }
        store->DecRef();
    }
    UINT8* aligned()
    {
        return reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(bytes.data()) + 511) & ~uintptr_t(511));
    }
    UINT8* pane(UINT32 i) { return aligned() + size_t(i) * 1024; }

    std::vector<UINT8> bytes;
    DataStore* store;
    DataWindow window;
};

std::vector<UINT8> sectorOf(UINT8 value) { return std::vector<UINT8>(512, value); }

class DiskManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disks.insert(kFirst, "rotating", kSectors, "SER-FIRST");
        disks.insert(kSecond, "rotating", kSectors, "SER-SECOND");
    }

    // In the child: the disks up, the manager initialised and the pack loaded.
    static DiskManager* loaded()
    {
        EXPECT_TRUE(EventManager::GetInstance()->Initialize());
        // The logs that the disk manager and the power manager post to.
        SystemManager::GetInstance()->mEventLog = new EventLogManager;
        SystemManager::GetInstance()->mUserEventLog = new UserEventLogManager;
        // The completion queues, as the host request manager opens them at start-up.
        EXPECT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
        // The journal and the error policy, which take the metadata writes and the errors.
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        EXPECT_EQ(J2Manager::GetInstance()->Initialize().value, StatusCode::Success);
        EXPECT_EQ(static_cast<ManagerBase*>(ErrorPolicy::GetInstance())->Initialize().value, StatusCode::Success);
        DiskManager* dm = DiskManager::GetInstance();
        EXPECT_EQ(dm->Initialize().value, StatusCode::Success);
        EXPECT_EQ(dm->LoadDiskPack(false).value, StatusCode::Success);
        return dm;
    }

    // An unload waits for each slot's completion thread to notice its end
    // at its next receive time-out, so the bodies take a while.
    void runInChild(const std::function<void()>& body)
    {
        output = childtest::passesInChild([&] {
            EXPECT_NO_FATAL_FAILURE(disks.start());
            body();
        });
    }

    diskstack::DiskStack disks;
    std::string output;
};

TEST_F(DiskManagerTest, PackLoadBringsThePresentDisksUpAndUnloadTakesThemDown)
{
    runInChild([&] {
        DiskManager* dm = loaded();
        EXPECT_EQ(dm->GetNumberOfPhysicalDrives(), 2u);
        EXPECT_EQ(dm->GetNumberOfReadyDrives(), 2);
        for (unsigned short slot = 0; slot < DiskManager::kSlotCount; ++slot) {
            const bool disk = slot == kFirst || slot == kSecond;
            EXPECT_EQ(dm->DriveIsPresent(slot), disk) << slot;
            EXPECT_EQ(dm->DriveIsReady(slot), disk) << slot;
        }
        EXPECT_EQ(dm->GetDiskObject(kFirst)->GetDiskState(), DiskManager::kDiskStateQualified);
        EXPECT_EQ(dm->GetDriveCapacity(kSecond), kSectors);
        EXPECT_EQ(dm->GetDiskWWNMap().size(), 2u);
        std::ostringstream dump;
        dm->Dump(dump, true);
        EXPECT_NE(dump.str().find(" Drives present : 2\n"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find(" Drives BAD     : 0\n"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find(" Drives Ready   : 2\n"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find(" Serial SER-FIRST"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find(" Serial SER-SECOND"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find(" Disk Size (in LBAs)        = 262144 in GB 0\n"), std::string::npos);

        EXPECT_EQ(dm->LoadDiskPack(true).value, StatusCode::InitFailed) << "loaded already";
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::InitFailed) << "unloaded already";
        EXPECT_EQ(dm->GetNumberOfPhysicalDrives(), 0u);
        EXPECT_EQ(dm->GetNumberOfReadyDrives(), 0);
        EXPECT_FALSE(dm->DriveIsReady(kFirst));

        EXPECT_EQ(dm->LoadDiskPack(true).value, StatusCode::Success) << "a pack loads again after the unload";
        EXPECT_EQ(dm->GetNumberOfReadyDrives(), 2);
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
    });
    EXPECT_NE(output.find("DQ 0 to CPU 1 "), std::string::npos) << output;
}

TEST_F(DiskManagerTest, ADiskThatFailedToStartIsMarkedBadAndStaysNotReady)
{
    runInChild([&] {
        // As the kernel marks a drive that had trouble on insertion.
        diskChangeDiskAttributes(kSecond, DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0);
        DiskManager* dm = loaded();
        EXPECT_EQ(dm->GetNumberOfPhysicalDrives(), 2u);
        EXPECT_EQ(dm->GetNumberOfBadDrives(), 1u);
        EXPECT_EQ(dm->GetNumberOfReadyDrives(), 1);
        EXPECT_TRUE(dm->DriveIsReady(kFirst));
        EXPECT_FALSE(dm->DriveIsReady(kSecond));
        EXPECT_EQ(dm->GetDiskObject(kSecond)->GetDiskState(), DiskManager::kDiskStateBad);
        EXPECT_FALSE(dm->GetDiskObject(kSecond)->IsInitialized()) << "a badly inserted disk is not started";
        EXPECT_EQ(dm->RemoveDisk(kSecond).value, StatusCode::DiskNotPresent) << "the short path";
        EXPECT_EQ(dm->GetDiskObject(kSecond)->GetDiskState(), DiskManager::kDiskStateReset);
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
    });
    EXPECT_NE(output.find("isDiskInsertedOK: slot 0 inserted successfully"), std::string::npos) << output;
    EXPECT_EQ(output.find("isDiskInsertedOK: slot 2 inserted successfully"), std::string::npos) << output;
    EXPECT_NE(output.find("210:SLOT_NUMBER=\"2\""), std::string::npos) << output;
}

TEST_F(DiskManagerTest, AWindowOfMoreThan510PanesIsSentIn510SectorLists)
{
    runInChild([&] {
        DiskManager* dm = loaded();
        PaneWindow written(1021);
        for (UINT32 i = 0; i < 1021; ++i) {
            std::fill_n(written.pane(i), 512, UINT8(i));
        }
        EXPECT_EQ(dm->WriteData(kFirst, written.window, 1000, 0).value, StatusCode::Success);
        PaneWindow read(1021, 0xFF);
        IOTracker iot(IOTracker::READ);
        disks.requestLog(kFirst);
        EXPECT_EQ(dm->ReadData(kFirst, read.window, 1000, iot).value, StatusCode::Success);
        for (UINT32 i = 0; i < 1021; ++i) {
            ASSERT_EQ(std::vector<UINT8>(read.pane(i), read.pane(i) + 512), sectorOf(UINT8(i))) << i;
        }
        const std::string log = disks.requestLog(kFirst);
        size_t at = 0;
        // LBA 1000 for 510, 1510 for 510, 2020 for 1.
        for (const char* entry : {"DISK_SG_READ_CMD    ; StartLBA = 0x00000000000003E8; LBA Count = 0x000001FE",
                                  "DISK_SG_READ_CMD    ; StartLBA = 0x00000000000005E6; LBA Count = 0x000001FE",
                                  "DISK_SG_READ_CMD    ; StartLBA = 0x00000000000007E4; LBA Count = 0x00000001"}) {
            at = log.find(entry, at);
            EXPECT_NE(at, std::string::npos) << entry << " in\n" << log;
        }

        __DiskQReqStruct record;
        PaneWindow tooLong(511);
        DiskSGL sgl;
        record.buffer = &sgl;
        EXPECT_EQ(dm->ReadDataNoWait(kFirst, tooLong.window, 0, &record).value, StatusCode::DM_SGLTooLong);
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
    });
    EXPECT_NE(output.find("DM::ReadDataNoWait: SGL limits (510) exceed by 1 elements and no breakup code"),
              std::string::npos)
        << output;
}

TEST_F(DiskManagerTest, SlotsAboveFiveAndSlotsNotReadyAreRefusedBeforeAnyDiskWork)
{
    runInChild([&] {
        DiskManager* dm = loaded();
        PaneWindow one(1);
        IOTracker iot(IOTracker::READ);
        __DiskQReqStruct record;
        for (unsigned short slot : {6, 31, 32, 200}) {
            EXPECT_EQ(dm->ReadData(slot, one.window, 0, iot).value, StatusCode::InternalError) << slot;
            EXPECT_EQ(dm->WriteData(slot, one.window, 0, 0).value, StatusCode::InternalError) << slot;
            EXPECT_EQ(dm->ReadDataNoWait(slot, one.window, 0, &record).value, StatusCode::InternalError) << slot;
            EXPECT_FALSE(dm->DriveIsReady(slot)) << slot;
            EXPECT_FALSE(dm->DriveIsPresent(slot)) << slot;
        }
        EXPECT_EQ(dm->ReadData(kEmpty, one.window, 0, iot).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(dm->WriteData(kEmpty, one.window, 0, 0).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(dm->ReadData(kEmpty, one.pane(0), 0, 1).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(dm->ReadData(kFirst, one.pane(0), 0, 0).value, StatusCode::BadIOLength);
        DataWindow empty;
        EXPECT_EQ(dm->ReadData(kFirst, empty, 0, iot).value, StatusCode::BadIOLength);
        EXPECT_EQ(dm->ReadDataNoWait(kFirst, one.window, 0, &record).value, StatusCode::InternalError)
            << "a record without a list";
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
    });
}

// Every status a queue can hand back, and what the caller and the policy
// see of it.
TEST_F(DiskManagerTest, TheClassifierMapsEachStatusAndTellsThePolicy)
{
    runInChild([&] {
        DiskManager* dm = loaded();
        ErrorPolicy* policy = ErrorPolicy::GetInstance();
        struct Case {
            StatusCode::Code in;
            int op;
            StatusCode::Code out;
            bool reported;
            ErrorPolicy::errorType kind;
            bool clearsReady;
        } cases[] = {
            {StatusCode::Success, DiskManager::kOpRead, StatusCode::Success, false, ErrorPolicy::HARD_READ, false},
            {StatusCode::DM_MediaError, DiskManager::kOpRead, StatusCode::DM_MediaError, true, ErrorPolicy::HARD_READ,
             false},
            {StatusCode::DM_MediaError, DiskManager::kOpWriteOther, StatusCode::DM_MediaError, true,
             ErrorPolicy::HARD_WRITE, false},
            {StatusCode::DM_MediaError, DiskManager::kOpFlush, StatusCode::DM_MediaError, false, ErrorPolicy::HARD_READ,
             false},
            {StatusCode::DM_RecoveredError, DiskManager::kOpReadOther, StatusCode::Success, true,
             ErrorPolicy::SOFT_READ, false},
            {StatusCode::DM_RecoveredChannel, DiskManager::kOpWrite, StatusCode::Success, true, ErrorPolicy::SOFT_WRITE,
             false},
            {StatusCode::DM_RecoveredTimeout, DiskManager::kOpRead, StatusCode::DM_RecoveredTimeout, true,
             ErrorPolicy::RECOVERED_TIMEOUT, false},
            {StatusCode::DM_QueueTimeout, DiskManager::kOpRead, StatusCode::DM_DeviceTimeoutFlush, false,
             ErrorPolicy::HARD_READ, false},
            {StatusCode::DM_ChannelFailure, DiskManager::kOpWrite, StatusCode::DM_ChannelFailure, false,
             ErrorPolicy::HARD_READ, false},
            {StatusCode::DM_DriveStartFailure, DiskManager::kOpRead, StatusCode::DiskNotPresent, true,
             ErrorPolicy::DISK_START_FAILURE, true},
            {StatusCode::DiskNotPresent, DiskManager::kOpWrite, StatusCode::DiskNotPresent, false,
             ErrorPolicy::HARD_READ, true},
            {StatusCode::DM_DeviceTimeout, DiskManager::kOpRead, StatusCode::DM_DeviceTimeout, true,
             ErrorPolicy::SLOT_POWER_CYCLED, true},
        };
        for (const Case& c : cases) {
            {
                ReentrantLockObject::LockInstance hold(&dm->GetLock());
                dm->setDriveReadyFlag(kFirst, true);
            }
            const UINT32 before = policy->blockErrorCount();
            const StatusCode out = dm->DiskErrorHandler(kFirst, c.op, 77, 8, c.in);
            EXPECT_EQ(out.value, c.out) << StatusCode(c.in) << " op " << c.op;
            EXPECT_EQ(policy->blockErrorCount() - before, c.reported ? 1u : 0u) << StatusCode(c.in);
            if (c.reported) {
                const ErrorPolicy::BlockErrorReport report = policy->lastBlockError();
                EXPECT_EQ(report.kind, c.kind) << StatusCode(c.in);
                EXPECT_EQ(report.status.value, c.in);
                EXPECT_EQ(report.slot, kFirst);
                EXPECT_EQ(report.lba, 77u);
                EXPECT_EQ(report.sectors, 8u);
            }
            EXPECT_EQ(dm->DriveIsReady(kFirst), !c.clearsReady) << StatusCode(c.in);
        }
    });
}

TEST_F(DiskManagerTest, AMetadataWriteReachesNoDiskBeforeTheCommit)
{
    runInChild([&] {
        DiskManager* dm = loaded();
        J2Manager* journal = J2Manager::GetInstance();
        EXPECT_EQ(journal->LoadDiskPack().value, StatusCode::Success);
        PaneWindow data(2, 0xA5);
        PaneWindow check(2, 0);
        // A commit runs on a thread of the process, at its code-path priority.
        threadtest::runOnThread("tDmCommit", 100, [&] {
            IOTracker iot(IOTracker::WRITE);
            iot.mFlags |= IOTracker::kMeta;
            EXPECT_EQ(dm->WriteData(kFirst, data.window, 300, iot, 0).value, StatusCode::Success);
            EXPECT_EQ(dm->WriteData(kEmpty, data.window, 300, iot, 0).value, StatusCode::DiskNotPresent)
                << "no spill would ever empty the journal of a slot without its disk";
            IOTracker reader(IOTracker::READ);
            EXPECT_EQ(dm->ReadData(kFirst, check.window, 300, reader).value, StatusCode::Success);
            EXPECT_EQ(std::vector<UINT8>(check.pane(0), check.pane(0) + 512), sectorOf(0)) << "not written yet";
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
            EXPECT_EQ(journal->forceFlush(false).value, StatusCode::Success) << "the commit's data reaches the disk";
            EXPECT_EQ(dm->ReadData(kFirst, check.window, 300, reader).value, StatusCode::Success);
            EXPECT_EQ(std::vector<UINT8>(check.pane(0), check.pane(0) + 512), sectorOf(0xA5));
            EXPECT_EQ(std::vector<UINT8>(check.pane(1), check.pane(1) + 512), sectorOf(0xA5));
        });
        EXPECT_EQ(journal->UnloadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
    });
}

TEST_F(DiskManagerTest, AnArmedErrorFailsTheSlotsNextReadOrWriteOnce)
{
    runInChild([&] {
        DiskManager* dm = loaded();
        PaneWindow one(1);
        IOTracker iot(IOTracker::READ);
        dm->InjectReadError(kSecond);
        EXPECT_EQ(dm->ReadData(kFirst, one.window, 0, iot).value, StatusCode::Success) << "another slot";
        EXPECT_EQ(dm->ReadData(kSecond, one.window, 0, iot).value, StatusCode::DM_MediaError);
        EXPECT_EQ(dm->ReadData(kSecond, one.window, 0, iot).value, StatusCode::Success) << "once";
        dm->InjectWriteError(kFirst);
        EXPECT_EQ(dm->WriteData(kFirst, one.window, 0, 0).value, StatusCode::DM_MediaError);
        EXPECT_EQ(dm->WriteData(kFirst, one.window, 0, 0).value, StatusCode::Success);
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
    });
}

TEST_F(DiskManagerTest, APulledDiskLeavesAndComesBackReadyAfterQualification)
{
    runInChild([&] {
        DiskManager* dm = loaded();
        EventManager* events = EventManager::GetInstance();
        events->EnableEventHandling();
        disks.pull(kSecond);
        EXPECT_TRUE(events->NewEvent(DISK_HOTPLUG_EVENT, false, (2ul << 16) | kSecond));
        EXPECT_TRUE(eventually([&] { return !dm->DriveIsReady(kSecond) && !dm->DriveIsPresent(kSecond); }));
        EXPECT_TRUE(eventually([&] { return !dm->GetDiskObject(kSecond)->IsInitialized(); }));
        EXPECT_EQ(dm->GetNumberOfReadyDrives(), 1);

        disks.reinsert(kSecond);
        dm->SetLastInsertSeqno(kSecond, static_cast<int>(disks.insertionNumber(kSecond)));
        EXPECT_TRUE(events->NewEvent(DISK_HOTPLUG_EVENT, false, (1ul << 16) | kSecond));
        EXPECT_TRUE(eventually([&] { return dm->GetNumberOfReadyDrives() == 2; }));
        EXPECT_TRUE(dm->DriveIsReady(kSecond));
        EXPECT_EQ(dm->GetDiskObject(kSecond)->GetDiskState(), DiskManager::kDiskStateQualified);
        PaneWindow one(1);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(dm->ReadData(kSecond, one.window, 0, iot).value, StatusCode::Success);
        EXPECT_EQ(dm->AddDisk(kSecond).value, StatusCode::DiskError) << "initialised already";
        EXPECT_EQ(dm->AddDisk(kEmpty).value, StatusCode::DiskError) << "no disk there";
        EXPECT_EQ(dm->UnloadDiskPack().value, StatusCode::Success);
    });
    EXPECT_NE(output.find("DM::DoHotPlugDisk (REMOVE)"), std::string::npos) << output;
    EXPECT_NE(output.find("DM::DoHotPlugDisk (ADD)"), std::string::npos) << output;
}

TEST(DiskManagerModels, ProhibitedModelsAreThoseOfTheTwoSeagatePatterns)
{
    const struct {
        const char* model;
        bool prohibited;
    } cases[] = {
        {"  ST1234AS5678", true},                      // ST, four digits, AS and a digit at 8
        {"ST12345AS1234", true},                       // ST, five digits, AS and a digit at 9
        {"ST1234DM003", false},   {"ST1234AS", false}, // no digit after AS
        {"WD1234AS5678", false},  {"STX234AS5678", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiskManager::IsProhibitedModel(c.model), c.prohibited) << '"' << c.model << '"';
    }
}

TEST(DiskManagerCommand, DmPrintsItsUsageForAWrongCountAndNothingForAnUnknownWord)
{
    char dm[] = "dm";
    char other[] = "other";
    char* unknown[] = {dm, other};
    std::ostringstream quiet;
    EXPECT_EQ(ConsoleCommand::ExecuteCommand(2, unknown, quiet), 0);
    EXPECT_EQ(quiet.str().find('\n'), quiet.str().size() - 1) << "only the registry's own line: " << quiet.str();
    char* bare[] = {dm};
    std::ostringstream usage;
    EXPECT_EQ(ConsoleCommand::ExecuteCommand(1, bare, usage), 0);
    EXPECT_NE(usage.str().find("Usage:  dm  flush        - does parallel disk flush on ready disks\n"
                               "Usage:  dm  flushbypass  - does sequential disk flush on all disks\n"),
              std::string::npos)
        << usage.str();
}

} // namespace
