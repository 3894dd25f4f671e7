#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "abi/objectNames.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskStartup.h"
#include "kernel/disk/diskVx2.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/Eventually.h"

namespace {

using testwait::eventually;
using zelko::abi::RtpEventMessage;

constexpr unsigned kSlots = 4;
constexpr UINT64 kSectors = 1 << 20;
constexpr UINT8 kScsiTestUnitReady = 0x00;

// A drive interface over the test adapter, with the storage process's end of
// the event queue opened as the process opens it.
class DiskNewDiskBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rtpEventInit(); }

    void SetUp() override
    {
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            mAdapter.insertDisk(slot, "rotating", kSectors);
            (void)rtpEventNotifyDiskRemove(0, slot); // an earlier test's insert
        }
        mEvents = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
        ASSERT_NE(mEvents, nullptr);
        (void)events();
    }

    void TearDown() override
    {
        EXPECT_TRUE(eventually([] { return vx::msgQHandled(diskConfigNew.msgQ) == TRUE; }));
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            (void)rtpEventNotifyDiskRemove(0, slot); // each test inserts afresh
        }
        (void)events();
        vx::clockScaleSet(1);
    }

    std::vector<RtpEventMessage> events()
    {
        std::vector<RtpEventMessage> messages;
        RtpEventMessage m{};
        while (vx::msgQReceive(mEvents, reinterpret_cast<char*>(&m), sizeof(m), NO_WAIT) == ssize_t(sizeof(m))) {
            messages.push_back(m);
        }
        return messages;
    }

    static bool enumerated(UINT32 slot)
    {
        return diskCheckAllDiskFlags(slot, DISK_FLAG_ENUMERATED | DISK_FLAG_DRIVE_READY);
    }

    disktest::DiskTestAdapter mAdapter{kSlots};
    MSG_Q_ID mEvents = nullptr;
};

class DiskNewDisk : public DiskNewDiskBase {
protected:
    void SetUp() override
    {
        DiskNewDiskBase::SetUp();
        ASSERT_EQ(mAdapter.start(), 1);
    }
};

// --- Insertion numbers ---

TEST_F(DiskNewDisk, AcknowledgementsStayBetweenTheLastOneAndTheSequenceNumber)
{
    nextDiskInsertionSequenceNumber = 4;
    diskSetInsertionSequenceNumber(1);
    ASSERT_EQ(diskGetInsertionSequenceNumber(1), 4u);
    EXPECT_EQ(nextDiskInsertionSequenceNumber.load(), 5u);

    struct Case {
        UINT32 response;
        DiskInterfaceReturnCode expected;
        UINT32 responseAfter;
    };
    const Case cases[] = {
        {5, DISK_ERROR_COMMAND_BAD_PARAMS, 0}, // beyond the sequence number
        {4, DISK_OK, 4},
        {3, DISK_ERROR_COMMAND_BAD_PARAMS, 4}, // below the last acknowledgement
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diskSetInsertionResponse(1, c.response), c.expected) << c.response;
        EXPECT_EQ(diskGetInsertionResponseNumber(1), c.responseAfter) << c.response;
    }
    EXPECT_EQ(diskCheckLastInsertionAcknowledged(1), 1);
}

TEST_F(DiskNewDisk, NumbersOutOfOrderRefuseEveryInsertionOperation)
{
    nextDiskInsertionSequenceNumber = 7;
    diskSetInsertionSequenceNumber(2);
    ASSERT_EQ(diskGetInsertionSequenceNumber(2), 7u);
    nextDiskInsertionSequenceNumber = 7; // the slot's number was never handed out

    std::string console = testconsole::consoleOf([] {
        EXPECT_EQ(diskSetInsertionResponse(2, 7), DISK_ERROR_COMMAND_BAD_PARAMS);
        EXPECT_EQ(diskCheckLastInsertionAcknowledged(2), 0);
        diskSetInsertionSequenceNumber(2);
    });
    EXPECT_EQ(diskGetInsertionSequenceNumber(2), 7u);
    EXPECT_EQ(nextDiskInsertionSequenceNumber.load(), 7u);
    EXPECT_NE(console.find("diskSetInsertionResponse: invalid last insertion sequence number 7 on slot 2: global next "
                           "insertion sequence number 7"),
              std::string::npos)
        << console;
    nextDiskInsertionSequenceNumber = 8;
}

// --- Configuration ---

TEST_F(DiskNewDisk, AnInsertionPostsAnInsertEventWithItsSequenceNumber)
{
    UINT32 before = nextDiskInsertionSequenceNumber.load();
    mAdapter.attach(0);
    ASSERT_TRUE(eventually([] { return enumerated(0); }));
    EXPECT_FALSE(diskCheckAnyDiskFlags(0, DISK_FLAG_INIT_ERROR));
    EXPECT_EQ(diskGetDiskAttributes(0) & DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0u);

    std::vector<RtpEventMessage> posted;
    ASSERT_TRUE(eventually([&] {
        for (const RtpEventMessage& m : events()) {
            posted.push_back(m);
        }
        return !posted.empty();
    }));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].eventID, UINT32(zelko::abi::RTP_EVENT_DRIVE_INSERT));
    EXPECT_EQ(posted[0].driveID, 0u);
    EXPECT_EQ(UINT32(posted[0].seqno), before);
    EXPECT_EQ(diskGetInsertionSequenceNumber(0), before);
    EXPECT_EQ(diskCheckLastInsertionAcknowledged(0), 0) << "not acknowledged yet";
    EXPECT_EQ(diskSetInsertionResponse(0, before), DISK_OK);
    EXPECT_EQ(diskCheckLastInsertionAcknowledged(0), 1);
}

TEST_F(DiskNewDisk, ADriveAttachedWithAnInsertionIssueKeepsIt)
{
    (void)diskChangeDiskFlags(1, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SATA_DRIVE, 0);
    ASSERT_EQ(diskConfigureNewDisk(1, 0, 1), 0);
    ASSERT_TRUE(eventually([] { return enumerated(1); }));
    EXPECT_TRUE(eventually([] { return diskCheckAnyDiskFlags(1, DISK_FLAG_INIT_ERROR); }));
    EXPECT_NE(diskGetDiskAttributes(1) & DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0u);
}

// Each configuration step of a drive that answers TEST UNIT READY, failed
// in turn: the configuration answers that step's error, and the drive is
// reported with INIT_ERROR and its insertion issue.
TEST_F(DiskNewDisk, AFailedConfigurationStepIsTheDrivesResult)
{
    using disktest::Answer;
    auto failing = [](UINT8 command, UINT16 feature, DiskInterfaceReturnCode code) {
        return [=](const DiskIoTransferPacket& p) -> std::optional<Answer> {
            if (p.cdbLength != 0 || p.command != command || (command == ATA_CMD_SMART && p.feature != feature)) {
                return std::nullopt;
            }
            return Answer{code, {}, {}};
        };
    };
    struct Step {
        const char* name;
        const char* profile;
        disktest::AnswerFunction answer;
        DiskInterfaceReturnCode sectorSizeCode;
        DiskInterfaceReturnCode expected;
    };
    const Step steps[] = {
        {"identify", "rotating", failing(ATA_CMD_IDENTIFY_DEVICE, 0, DISK_ERROR_CHANNEL_MEDIA), DISK_OK,
         DISK_ERROR_CHANNEL_MEDIA},
        {"configuration: no FLUSH CACHE", "noflush", nullptr, DISK_OK, DISK_ERROR},
        {"sector size", "rotating", nullptr, DISK_ERROR_ADAPTER, DISK_ERROR_ADAPTER},
        {"SMART enable", "rotating", failing(ATA_CMD_SMART, SATA_FEATURE_SMART_ENABLE_OPS, DISK_ERROR_CHANNEL_MEDIA),
         DISK_OK, DISK_ERROR_CHANNEL_MEDIA},
        {"SMART data", "rotating", failing(ATA_CMD_SMART, SATA_FEATURE_SMART_READ_DATA, DISK_ERROR_CHANNEL_MEDIA),
         DISK_OK, DISK_ERROR_CHANNEL_MEDIA},
    };
    constexpr unsigned kSlot = 2;
    for (const Step& step : steps) {
        (void)rtpEventNotifyDiskRemove(0, kSlot);
        (void)events();
        mAdapter.insertDisk(kSlot, step.profile, kSectors);
        vx::sataDisksReset(); // the bay's drive is the new image's
        mAdapter.answer(kSlot, step.answer);
        mAdapter.sectorSizeAnswer(kSlot, step.sectorSizeCode);
        std::vector<RtpEventMessage> posted;
        std::string console = testconsole::consoleOf([&] {
            ASSERT_EQ(mAdapter.attach(kSlot), 0);
            ASSERT_TRUE(eventually([&] {
                for (const RtpEventMessage& m : events()) {
                    posted.push_back(m);
                }
                return !posted.empty();
            }));
        });
        EXPECT_EQ(posted[0].eventID, UINT32(zelko::abi::RTP_EVENT_DRIVE_INSERT)) << step.name;
        EXPECT_NE(
            console.find("diskConfigureNewDiskReally() for slot 2 returned " + std::to_string(step.expected) + "\n"),
            std::string::npos)
            << step.name << "\n"
            << console;
        EXPECT_TRUE(diskCheckAllDiskFlags(kSlot, DISK_FLAG_INIT_ERROR | DISK_FLAG_ENUMERATED | DISK_FLAG_DRIVE_READY))
            << step.name;
        EXPECT_NE(diskGetDiskAttributes(kSlot) & DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0u) << step.name;
        mAdapter.answer(kSlot, nullptr);
        mAdapter.sectorSizeAnswer(kSlot, DISK_OK);
    }
}

TEST_F(DiskNewDisk, ASlotWithoutADriveIsNotQueued)
{
    std::string console = testconsole::consoleOf([] { EXPECT_EQ(diskConfigureNewDisk(2, 0, 0), 1); });
    EXPECT_NE(
        console.find("diskConfigureNewDisk: Failed to start disk in slot 2.  ErrorCode = DISK_ERROR_DISK_NOT_PRESENT"),
        std::string::npos)
        << console;
    EXPECT_EQ(vx::msgQNumMsgs(diskConfigNew.msgQ), 0);
    EXPECT_EQ(diskGetInsertionSequenceNumber(2), 0u);
}

// The first TEST UNIT READY of a SAS drive holds the New Disk Thread until
// the test has filled the thread's queue; every later one fails. The thread
// must re-queue the drive onto its full queue without waiting for room (it
// is the queue's only reader), work through the queue, and after the 40
// seconds give up on the drive and still tell the process.
TEST_F(DiskNewDisk, ADriveThatNeverGetsReadyIsRetriedWithoutBlockingOnAFullQueue)
{
    vx::clockScaleSet(200);
    std::mutex lock;
    std::condition_variable wake;
    bool held = false;
    bool released = false;
    std::atomic<int> testUnitReadies{0};
    mAdapter.answer(3, [&](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        if (packet.cdbLength == 0 || packet.cdb[0] != kScsiTestUnitReady) {
            return disktest::Answer{}; // START STOP UNIT and the like succeed
        }
        if (testUnitReadies.fetch_add(1) == 0) {
            std::unique_lock<std::mutex> guard(lock);
            held = true;
            wake.notify_all();
            wake.wait(guard, [&] { return released; });
        }
        disktest::Answer notReady;
        notReady.code = DISK_ERROR_CHANNEL_TIMEOUT;
        return notReady;
    });
    (void)diskChangeDiskFlags(3, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SAS_DRIVE, DISK_FLAG_DRIVE_SATA_DRIVE);
    UINT32 sequence = nextDiskInsertionSequenceNumber.load();
    ASSERT_EQ(diskConfigureNewDisk(3, 0, 0), 0);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(wake.wait_for(guard, std::chrono::seconds(20), [&] { return held; }));
    }

    // Configure messages for a slot beyond the table fill the queue.
    DiskConfigNewMessage outOfRange = {
        DISK_EVENT_CONFIGURE_DRIVE, deviceSlotTotalCount, 0, UINT32(vx::tickGet()), 40, 0};
    int queued = 0;
    while (vx::msgQSend(diskConfigNew.msgQ, reinterpret_cast<const char*>(&outOfRange), sizeof(outOfRange), NO_WAIT,
                        vx::MSG_PRI_NORMAL) == OK) {
        ++queued;
    }
    EXPECT_EQ(errno, vx::S_objLib_OBJ_UNAVAILABLE) << "the queue is full";
    EXPECT_GT(queued, 0);
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    wake.notify_all();

    ASSERT_TRUE(eventually([] { return enumerated(3); })) << testUnitReadies.load() << " TEST UNIT READY";
    EXPECT_TRUE(diskCheckAnyDiskFlags(3, DISK_FLAG_INIT_ERROR));
    EXPECT_NE(diskGetDiskAttributes(3) & DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0u);
    EXPECT_GT(testUnitReadies.load(), 2);
    EXPECT_EQ(vx::msgQNumMsgs(diskConfigNew.msgQ), 0);

    std::vector<RtpEventMessage> posted;
    ASSERT_TRUE(eventually([&] {
        for (const RtpEventMessage& m : events()) {
            posted.push_back(m);
        }
        return !posted.empty();
    }));
    EXPECT_EQ(posted[0].eventID, UINT32(zelko::abi::RTP_EVENT_DRIVE_INSERT));
    EXPECT_EQ(posted[0].driveID, 3u);
    EXPECT_GE(UINT32(posted[0].seqno), sequence) << "each retry numbers the insertion afresh";
    EXPECT_EQ(UINT32(posted[0].seqno), diskGetInsertionSequenceNumber(3));
    for (unsigned slot = 0; slot < kSlots - 1; ++slot) {
        EXPECT_EQ(diskGetDiskFlags(slot) & (DISK_FLAG_ENUMERATED | DISK_FLAG_DRIVE_READY), 0u)
            << "the out-of-range messages touch no slot";
    }
}

// --- Start-up enumeration ---

// What a controller does when the firmware powers a bay: the slots of
// `arriving` see their drive attach; the others never do.
class DiskNewDiskStartUp : public DiskNewDiskBase {
protected:
    void SetUp() override
    {
        DiskNewDiskBase::SetUp();
        static std::atomic<DiskNewDiskStartUp*> current{nullptr};
        static const bool watching = [] {
            vx::driveBayPowerWatch([](int slot, bool powered) {
                DiskNewDiskStartUp* test = current.load();
                if (test == nullptr || !powered) {
                    return;
                }
                test->mPoweredAt = UINT32(vx::tickGet());
                if ((test->mArriving & (1u << slot)) != 0) {
                    test->mAdapter.attach(unsigned(slot));
                }
            });
            return true;
        }();
        (void)watching;
        current = this;
        mCurrent = &current;
        // The board's pins and expanders as at start-up: every bay off.
        bspInitGpp();
        ASSERT_EQ(bspInitIO(), 0);
    }

    void TearDown() override
    {
        mCurrent->store(nullptr);
        DiskNewDiskBase::TearDown();
    }

    // Starts the interface afresh over the adapter's tables and enumerates,
    // waiting for each missing drive a host second of the fast clock: a
    // drive's configuration runs on a task of its own, which a loaded host
    // may hold back far longer than the board's three seconds.
    std::string postInit(UINT32 arriving)
    {
        constexpr double kClockScale = 200;
        constexpr int kPerDiskSeconds = 200;
        mArriving = arriving;
        vx::clockScaleSet(kClockScale);
        return testconsole::consoleOf(
            [] { diskInterfacePostInitWithTables(disktest::DiskTestAdapter::fillTables, 2000, kPerDiskSeconds); });
    }

    std::atomic<UINT32> mArriving{0};
    std::atomic<UINT32> mPoweredAt{0}; // tick of the last bay power-up
    std::atomic<DiskNewDiskStartUp*>* mCurrent = nullptr;
};

TEST_F(DiskNewDiskStartUp, APowerOnRequestWaitsItsTimeOnTheThread)
{
    ASSERT_EQ(mAdapter.start(), 1);
    vx::clockScaleSet(200);
    UINT32 asked = UINT32(vx::tickGet());
    ASSERT_EQ(diskPowerOnInSeconds(3, 2, 0), 0);
    ASSERT_TRUE(eventually([this] { return mPoweredAt.load() != 0; }));
    EXPECT_TRUE(vx::driveBayPowered(3));
    EXPECT_GE(mPoweredAt.load() - asked, UINT32(2 * vx::sysClkRateGet())) << "not before its time";
    EXPECT_FALSE(diskCheckAnyDiskFlags(3, DISK_FLAG_DRIVE_PRESENT)) << "its drive never attached";
}

TEST_F(DiskNewDiskStartUp, EnumerationNamesTheBayWhoseDriveNeverArrives)
{
    std::string console = postInit(0x7);
    EXPECT_NE(console.find("diskEnumerateDrives: Enumeration Complete with Errors after"), std::string::npos)
        << console;
    EXPECT_NE(console.find("Found 4 drives, enumerated 3 drives."), std::string::npos) << console;
    EXPECT_NE(console.find("diskEnumerateDrives: Possible connection problem with slot 3\n"), std::string::npos)
        << console;
    for (unsigned slot = 0; slot < kSlots - 1; ++slot) {
        EXPECT_TRUE(enumerated(slot)) << slot;
        EXPECT_EQ(console.find("connection problem with slot " + std::to_string(slot)), std::string::npos) << console;
    }

    std::vector<RtpEventMessage> posted = events();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().eventID, UINT32(zelko::abi::RTP_EVENT_DRIVE_ENUMERATE_DONE)) << "after the inserts";
    EXPECT_EQ(std::count_if(posted.begin(), posted.end(),
                            [](const RtpEventMessage& m) { return m.eventID == zelko::abi::RTP_EVENT_DRIVE_INSERT; }),
              3);
}

TEST_F(DiskNewDiskStartUp, EnumerationCompletesOnceEveryPoweredDriveIsEnumerated)
{
    std::string console = postInit(0xF);
    EXPECT_NE(console.find("diskEnumerateDrives: Enumeration Complete after"), std::string::npos) << console;
    EXPECT_NE(console.find("Found and enumerated 4 drives."), std::string::npos) << console;
    EXPECT_EQ(console.find("Possible connection problem"), std::string::npos) << console;
    std::vector<RtpEventMessage> posted = events();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().eventID, UINT32(zelko::abi::RTP_EVENT_DRIVE_ENUMERATE_DONE));
}

// A controller whose registration fails: the disk interface cannot start.
int refuseRegistration(DiskAdapterInstance*, DiskSlotData*) { return 0; }

void fillWithFailingController()
{
    static DiskFunctionMethods failing = disktest::DiskTestAdapter::methods();
    failing.diskControllerRegister = refuseRegistration;
    disktest::DiskTestAdapter::fillTables();
    diskAdapterTable[0].functions = &failing;
}

TEST_F(DiskNewDiskStartUp, AFailedControllerHoldsStartUpAndAsksForShutdownWithoutEnumerating)
{
    vx::clockScaleSet(200);
    UINT32 before = UINT32(vx::tickGet());
    std::string console =
        testconsole::consoleOf([] { diskInterfacePostInitWithTables(fillWithFailingController, 2000, 3); });
    EXPECT_GE(UINT32(vx::tickGet()) - before, UINT32(100 * vx::sysClkRateGet())) << "held 100 seconds";
    EXPECT_NE(console.find("diskInterfacePostInit: Disk Controller Failed to initialise: Forcing system shutdown...\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("Patiently Waiting"), std::string::npos) << console;
    EXPECT_EQ(console.find("diskVx2InterfaceInitialise"), std::string::npos) << console;
    EXPECT_TRUE(events().empty()) << "no enumeration event";
}

} // namespace
