/*
 * Drives the disk layer through its global slot and adapter tables, which the tests fill with rows
 * and counts before calling lookups, flag changes, firmware updates and start-up. The table tests
 * write the rows directly, while the start-up tests let an initialisation callback fill them and
 * then check the device records, device names and printed log. Adapter behaviour is replaced by
 * small functions placed in a method table, which record their calls or return a chosen answer.
 * Timeouts and transfer-packet checks need no tables. The misaligned-packet check stops the task
 * that calls it, so it has to run in a task of its own.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskShow.h"
#include "kernel/disk/diskStartup.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

using launchtest::StdoutCapture;

// Slot tables filled by the test itself: `slots` entries whose slot
// numbers and channels need not follow their index, each with a device
// record.
class DiskSlots : public ::testing::Test {
protected:
    // Takes the entries by value because each one is given its device record before it is copied
    // into the global table. A failed ASSERT returns from this helper only, before the counts are
    // set.
    void fill(std::vector<DiskSlotData> entries, UINT32 adapters = 1)
    {
        for (UINT32 i = 0; i < entries.size(); ++i) {
            // The record is made from the slot number, not the row index, so a row 1 that holds
            // slot 9 gets a record for slot 9.
            entries[i].device = diskInitDeviceHeader(entries[i].slot);
            ASSERT_NE(entries[i].device, nullptr);
            diskSlotTable[i] = entries[i];
        }
        // Both counts are equal here. The start-up test with an entry beyond the bays raises
        // deviceSlotTotalCount alone.
        diskSlotTotalCount = UINT32(entries.size());
        deviceSlotTotalCount = UINT32(entries.size());
        diskAdapterTotalCount = adapters;
    }
    // Row i describes slot i on channel i of adapter 0, so tests using it can treat slot number
    // and table index as the same thing.
    void fillIdentity(UINT32 slots)
    {
        std::vector<DiskSlotData> entries;
        for (UINT32 slot = 0; slot < slots; ++slot) {
            entries.push_back({0, slot, slot, 0, nullptr});
        }
        fill(entries);
    }

    disktest::DiskTablesGuard tables;
};

TEST_F(DiskSlots, ANewDeviceRecordIsZeroedAlignedAndUsable)
{
    DiskDeviceStructure* device = diskInitDeviceHeader(7);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(device) % 32, 0u);
    EXPECT_EQ(device->slot, 7u);
    EXPECT_EQ(device->forceFail, DISK_OK);
    EXPECT_EQ(device->flags.flags, 0u);
    EXPECT_EQ(device->lastInsertionSequenceNumber.load(), 0u);
    EXPECT_EQ(device->lastInsertionResponseNumber.load(), 0u);
    EXPECT_EQ(device->driveInfo.driveConfig.capacity, 0u);
    // NO_WAIT makes the take of an empty semaphore fail at once instead of hanging the test. Each
    // one is given back so it is left full, as it was found.
    for (SEM_ID sem : {device->devSem, device->flags.flagSem}) {
        ASSERT_NE(sem, nullptr);
        EXPECT_EQ(vx::semTake(sem, NO_WAIT), OK) << "created full";
        vx::semGive(sem);
    }
    ASSERT_NE(device->slotMutex, nullptr);
    EXPECT_EQ(vx::semTake(device->slotMutex, NO_WAIT), OK);
    vx::semGive(device->slotMutex);
    // This record never enters the slot table, so the test frees it itself.
    diskFreeDeviceHeader(device);
}

TEST_F(DiskSlots, FlagChangesSetThenClearInOneStep)
{
    fillIdentity(2);
    // The arguments are slot, bits to set and bits to clear, and the result is the new flag word.
    EXPECT_EQ(diskChangeDiskFlags(1, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY, 0),
              DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY);
    // The same bit in both masks ends clear.
    EXPECT_EQ(diskChangeDiskFlags(1, DISK_FLAG_DRIVE_READY | DISK_FLAG_ENUMERATED, DISK_FLAG_DRIVE_READY),
              DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_ENUMERATED);
    EXPECT_EQ(diskGetDiskFlags(1), DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_ENUMERATED);
    EXPECT_EQ(diskGetDiskFlags(0), 0u) << "other slots untouched";
    EXPECT_TRUE(diskCheckAllDiskFlags(1, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_ENUMERATED));
    // READY was cleared above, so the "all" check fails on this pair while the "any" check below
    // still passes on PRESENT alone.
    EXPECT_FALSE(diskCheckAllDiskFlags(1, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY));
    EXPECT_TRUE(diskCheckAnyDiskFlags(1, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY));
    EXPECT_FALSE(diskCheckAnyDiskFlags(1, DISK_FLAG_DRIVE_READY | DISK_FLAG_INIT_ERROR));
    EXPECT_TRUE(diskCheckDriveEnumeratedBySlot(1));
    EXPECT_EQ(diskClearDiskFlags(1), 0);
    EXPECT_EQ(diskGetDiskFlags(1), 0u);

    // Attributes follow the same rule as flags: INSERT_ISSUE is in both masks and ends clear,
    // which leaves only WORKING_FLUSH.
    EXPECT_EQ(diskChangeDiskAttributes(0, DISK_ATTRIB_CAPABLE_INSERT_ISSUE | DISK_ATTRIB_CAPABLE_WORKING_FLUSH,
                                       DISK_ATTRIB_CAPABLE_INSERT_ISSUE),
              DISK_ATTRIB_CAPABLE_WORKING_FLUSH);
    EXPECT_EQ(diskGetDiskAttributes(0), DISK_ATTRIB_CAPABLE_WORKING_FLUSH);
    EXPECT_EQ(diskGetDiskFlags(0), 0u) << "attributes are not flags";
}

TEST_F(DiskSlots, PresenceReadinessAndDriveTypeFollowTheFlags)
{
    fillIdentity(1);
    struct Case {
        DiskFlags flags;
        bool present;
        bool ready;
        const char* type;
    };
    // A pending removal hides a present drive but does not affect readiness. An initialisation
    // error counts as ready even without the READY bit. An STP drive is named SATA, and SAS wins
    // when both the SAS and SATA bits are set.
    const Case cases[] = {
        {0, false, false, "Unknown"},
        {DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SATA_DRIVE, true, false, "SATA"},
        {DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_REMOVAL_PENDING | DISK_FLAG_DRIVE_READY, false, true, "Unknown"},
        {DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_INIT_ERROR | DISK_FLAG_DRIVE_STP_DRIVE, true, true, "SATA"},
        {DISK_FLAG_DRIVE_SAS_DRIVE | DISK_FLAG_DRIVE_SATA_DRIVE, false, false, "SAS"},
        {DISK_FLAG_DRIVE_EXP_SES, false, false, "Expander SES"},
    };
    for (const Case& c : cases) {
        // Setting flags only adds bits, so without this clear the bits of one case would leak into
        // the next.
        diskClearDiskFlags(0);
        diskChangeDiskFlags(0, c.flags, 0);
        EXPECT_EQ(diskCheckDrivePresent(0), c.present) << std::hex << c.flags;
        EXPECT_EQ(diskCheckDriveReadyBySlot(0), c.ready) << std::hex << c.flags;
        EXPECT_STREQ(getDriveTypeAsString(0), c.type) << std::hex << c.flags;
    }
}

// Each task toggles a bit of its own in one shared word. If the read, change and write were not a
// single step, one task could write back an old word and undo another task's change.
TEST_F(DiskSlots, FlagChangesFromManyTasksAreNeverLost)
{
    fillIdentity(1);
    constexpr int kTasks = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> go{0};
    std::vector<std::unique_ptr<test::TestTask>> tasks;
    for (int t = 0; t < kTasks; ++t) {
        // Tasks 0 to 7 get bits 16 to 23, which together make the 0xFF << 16 expected at the end.
        // The bit is captured by value because the variable ends with each pass of the loop.
        DiskFlags bit = DiskFlags(1) << (t + 16);
        tasks.push_back(std::make_unique<test::TestTask>("tFlags", 100, [bit, &go] {
            // Tasks wait for the start signal so that their rounds overlap; otherwise early tasks
            // might finish before later ones exist. A delay of 0 ticks just yields the processor.
            while (go.load() == 0) {
                vx::taskDelay(0);
            }
            for (int r = 0; r < kRounds; ++r) {
                diskChangeDiskFlags(0, bit, 0);
                diskChangeDiskFlags(0, 0, bit);
            }
            // Each task leaves its bit set, so a bit missing from the final word means a lost
            // change.
            diskChangeDiskFlags(0, bit, 0);
        }));
    }
    go = 1;
    // The flag read below counts on these destructors waiting for the task bodies to end.
    tasks.clear();
    EXPECT_EQ(diskGetDiskFlags(0), 0xFFu << 16);
}

TEST_F(DiskSlots, FlagsAndAttributesReadAsTheirNames)
{
    EXPECT_STREQ(getDiskFlagsAsString(DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SATA_DRIVE | DISK_FLAG_INIT_ERROR),
                 "(DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SATA_DRIVE | DISK_FLAG_INIT_ERROR)");
    // A bit without a name is printed as eight hex digits after the named ones, so it still shows
    // in the text.
    EXPECT_STREQ(getDiskFlagsAsString(DISK_FLAG_LINK_RATE_6_0G | 0x8000), "(DISK_FLAG_LINK_RATE_6_0G | 0x00008000)");
    EXPECT_STREQ(getDiskAttribAsString(DISK_ATTRIB_CAPABLE_WORKING_FLUSH), "(DISK_ATTRIB_CAPABLE_WORKING_FLUSH)");
    EXPECT_STREQ(getDiskAttribAsString(0), "()");
}

TEST_F(DiskSlots, LookupsFindTheEntryBySlotNumber)
{
    int data0 = 0;
    int data1 = 0;
    diskAdapterTable[0] = {nullptr, &data0};
    diskAdapterTable[1] = {nullptr, &data1};
    // Rows 0, 1 and 2 hold slots 4, 9 and 3, so a lookup that confused slot number with index
    // would fail. Channel 2 is used on both adapters, so a channel alone does not identify a row.
    fill({{0, 4, 2, 0, nullptr}, {1, 9, 2, 0, nullptr}, {1, 3, 0, 0, nullptr}}, 2);

    UINT32 index = 99;
    ASSERT_EQ(diskGetSlotTableIndexFromSlot(9, &index), 0);
    EXPECT_EQ(index, 1u);
    void* data = nullptr;
    UINT32 adapter = 99;
    UINT32 channel = 99;
    // Slot 3 is in row 2, which names adapter 1 and channel 0. The outputs start at 99 to show
    // that they are really written.
    ASSERT_EQ(diskGetAdapterDataAdapterNumberAndChannelFromSlot(3, &data, &adapter, &channel), 0);
    EXPECT_EQ(data, &data1);
    EXPECT_EQ(adapter, 1u);
    EXPECT_EQ(channel, 0u);
    DiskAdapterInstance* instance = nullptr;
    ASSERT_EQ(diskGetAdapterAndChannelFromSlot(4, &instance, &channel), 0);
    EXPECT_EQ(instance, &diskAdapterTable[0]);
    EXPECT_EQ(channel, 2u);
    ASSERT_EQ(diskGetAdapterDataAndChannelFromSlot(9, &data, &channel), 0);
    EXPECT_EQ(data, &data1);
    EXPECT_EQ(channel, 2u);

    // The reverse lookup needs both the adapter data and the channel. Its result is the table
    // index: 1 and 0 here, not the slot numbers 9 and 4. A pair found in no row gives -1.
    EXPECT_EQ(getSlotFromAdapterDataAndChannel(&data1, 2), 1);
    EXPECT_EQ(getSlotFromAdapterDataAndChannel(&data0, 2), 0);
    EXPECT_EQ(getSlotFromAdapterDataAndChannel(&data0, 0), -1);
}

TEST_F(DiskSlots, AnUnknownSlotLeavesTheOutputsAlone)
{
    int data0 = 0;
    diskAdapterTable[0] = {nullptr, &data0};
    fillIdentity(2);
    UINT32 index = 77;
    // Starts as a non-null pointer so that a lookup which cleared its output on failure would be
    // noticed.
    void* data = &index;
    UINT32 adapter = 66;
    UINT32 channel = 55;
    DiskAdapterInstance* instance = nullptr;
    // Two rows hold slots 0 and 1, so slot 2 is the first number without an entry.
    EXPECT_EQ(diskGetSlotTableIndexFromSlot(2, &index), -1);
    EXPECT_EQ(diskGetAdapterDataAdapterNumberAndChannelFromSlot(2, &data, &adapter, &channel), -1);
    EXPECT_EQ(diskGetAdapterAndChannelFromSlot(12, &instance, &channel), -1);
    EXPECT_EQ(diskGetAdapterDataAndChannelFromSlot(100, &data, &channel), -1);
    EXPECT_EQ(index, 77u);
    EXPECT_EQ(data, &index);
    EXPECT_EQ(adapter, 66u);
    EXPECT_EQ(channel, 55u);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(diskGetDriveInfo(2, 0), nullptr);
    // An unknown slot reads as no flags, so a zero here does not prove that the slot exists.
    EXPECT_EQ(diskGetDiskFlags(2), 0u);
}

TEST_F(DiskSlots, ClearingTheDriveInfoKeepsFlushTestAndSmart)
{
    fillIdentity(1);
    DiskDriveInformationStructure* info = diskGetDriveInfo(0, 0);
    ASSERT_NE(info, nullptr);
    info->driveConfig.capacity = 1234;
    info->driveIdentity.ataIdentify[10] = 0x4142;
    info->flush.inProgress = 1;
    info->smart.data[3] = 0x55;
    // A non-zero second argument clears the information in place and returns the same address, so
    // pointers taken earlier stay valid. The flush state and SMART data survive.
    ASSERT_EQ(diskGetDriveInfo(0, 1), info);
    EXPECT_EQ(info->driveConfig.capacity, 0u);
    EXPECT_EQ(info->driveIdentity.ataIdentify[10], 0);
    EXPECT_EQ(info->flush.inProgress, 1);
    EXPECT_EQ(diskGetSmartInfoStruct(0)->data[3], 0x55);
}

TEST(DiskTimeout, DefaultsAre28SecondsPolledEvery250Milliseconds)
{
    DiskTimeout t{};
    // Zero for either argument selects its default. At 60 ticks a second, for example, 28 seconds
    // is 1680 ticks and 250 milliseconds is 15.
    EXPECT_EQ(diskStartTimeout(&t, 0, 0), 28u);
    EXPECT_EQ(t.diskTimeoutInSeconds, 28u);
    EXPECT_EQ(t.diskTimeoutInTicks, 28u * vx::sysClkRateGet());
    EXPECT_EQ(t.granularityInTicks, UINT32(vx::sysClkRateGet() / 4));
    EXPECT_EQ(t.expired, 0);
    EXPECT_EQ(diskStartTimeout(&t, 5, 1), 5u);
    // At a clock rate under 1000, one millisecond is less than a tick. The interval is raised to 1
    // so that a poll still waits.
    EXPECT_EQ(t.granularityInTicks, 1u) << "below one tick";
    EXPECT_EQ(diskStartTimeout(&t, 5, 2000), 5u);
    EXPECT_EQ(t.granularityInTicks, 2u * vx::sysClkRateGet());
}

TEST(DiskTimeout, ChecksCountDownToExpiryAndStayExpired)
{
    // The changed clock scale covers only the timed part and is set back to 1 before the final
    // checks.
    vx::clockScaleSet(50);
    DiskTimeout t{};
    diskStartTimeout(&t, 2, 250);
    UINT32 left = diskTestTimeout(&t);
    EXPECT_GE(left, 1u);
    EXPECT_LE(left, 3u);
    UINT32 last = left;
    int polls = 0;
    // A two-second timeout polled every 250 milliseconds has 2000 / 250 = 8 intervals, hence the
    // upper limit on polls. The seconds left may repeat between polls but must not grow.
    for (UINT32 s = diskCheckTimeout(&t); s != 0; s = diskCheckTimeout(&t)) {
        EXPECT_LE(s, last);
        last = s;
        ++polls;
    }
    vx::clockScaleSet(1);
    EXPECT_EQ(t.expired, 1);
    EXPECT_GE(polls, 1);
    EXPECT_LE(polls, 8) << "one interval slept per poll";
    EXPECT_EQ(diskCheckTimeout(&t), 0u);
    EXPECT_EQ(diskTestTimeout(&t), 0u);
}

// An adapter whose firmware method records its calls and asks for a reboot
// when told to.
struct FirmwareAdapter {
    int rebootAnswer = 0;
    // Holds the force argument of each firmware call, in order. The sector size method stores its
    // packed arguments here too.
    std::vector<int> forces;
};

int recordFirmware(void* data, int force)
{
    // The data pointer is the second member of the adapter's table row, which SetUp points at one
    // of the fixture's own adapters.
    auto* a = static_cast<FirmwareAdapter*>(data);
    a->forces.push_back(force);
    return a->rebootAnswer;
}

DiskInterfaceReturnCode recordSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace)
{
    auto* a = static_cast<FirmwareAdapter*>(data);
    // Packs the three arguments into one number: channel 5, size 4096 and trace 1 become 504097.
    // The BUSY result lets the test see that the method's own answer is passed back.
    a->forces.push_back(int(channel * 100000 + sectorSize + UINT32(trace)));
    return DISK_ERROR_BUSY;
}

// Registration and SCSI commands have no method here, so tests using this table must not run
// start-up or send commands.
const DiskFunctionMethods kFirmwareMethods{
    .diskControllerRegister = nullptr,
    .diskSendScsiCommand = nullptr,
    .diskSetSectorSize = recordSectorSize,
    .diskUpdateAdapterFirmware = recordFirmware,
};

class DiskAdapters : public DiskSlots {
protected:
    void SetUp() override
    {
        for (UINT32 i = 0; i < 3; ++i) {
            diskAdapterTable[i] = {&kFirmwareMethods, &adapters[i]};
        }
        // Slot 0 sits on adapter 0, channel 0, and slot 1 on adapter 2, channel 5. Adapter 1 has
        // no slots but still takes part in firmware updates, which go by adapter.
        fill({{0, 0, 0, 0, nullptr}, {2, 1, 5, 0, nullptr}}, 3);
    }
    FirmwareAdapter adapters[3];
};

TEST_F(DiskAdapters, FirmwareChecksStopAtTheFirstAdapterNeedingAReboot)
{
    adapters[1].rebootAnswer = 1;
    StdoutCapture capture;
    EXPECT_EQ(diskCheckAdapterFirmwareUpdates(0), 1);
    std::string out = capture.text();
    EXPECT_EQ(adapters[0].forces, std::vector<int>{0});
    EXPECT_EQ(adapters[1].forces, std::vector<int>{0});
    // Adapter 2 is announced in the log, yet its method is not called once adapter 1 has asked for
    // a reboot.
    EXPECT_TRUE(adapters[2].forces.empty()) << "only announced";
    for (const char* line : {"diskCheckAdapterFirmwareUpdates: Checking Adapter 0\n",
                             "diskCheckAdapterFirmwareUpdates: Checking Adapter 1\n",
                             "diskCheckAdapterFirmwareUpdates: Checking Adapter 2\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    // With no adapter asking for a reboot, the second pass reaches adapter 2 and returns 0.
    adapters[1].rebootAnswer = 0;
    EXPECT_EQ(diskCheckAdapterFirmwareUpdates(0), 0);
    EXPECT_EQ(adapters[2].forces, std::vector<int>{0});
}

TEST_F(DiskAdapters, FlashingForcesTheUpdateOfOneOrAllAdapters)
{
    // A flash passes force 1, where the routine check above passes 0.
    flashAdapter(2);
    EXPECT_EQ(adapters[2].forces, std::vector<int>{1});
    EXPECT_TRUE(adapters[0].forces.empty());
    flashAdapter(-1);
    EXPECT_EQ(adapters[0].forces, std::vector<int>{1});
    EXPECT_EQ(adapters[2].forces, (std::vector<int>{1, 1}));
    StdoutCapture capture;
    flashAdapter(3);
    EXPECT_NE(capture.text().find("flashAdapter: Adapter Number (3) out of range; AN < 0: update all adapters; 0 <= "
                                  "AN < 3: update adapter AN. \n"),
              std::string::npos)
        << capture.text();
    // The calls add up to one each for adapters 0 and 1 and two for adapter 2, so the out-of-range
    // number 3 reached none of them.
    EXPECT_EQ(adapters[0].forces.size() + adapters[1].forces.size() + adapters[2].forces.size(), 4u);
}

TEST_F(DiskAdapters, TheSectorSizeGoesToTheSlotsAdapterAndPort)
{
    EXPECT_EQ(diskSetSectorSizeBySlot(1, 4096, 1), DISK_ERROR_BUSY);
    EXPECT_EQ(adapters[2].forces, std::vector<int>{5 * 100000 + 4096 + 1});
    EXPECT_TRUE(adapters[0].forces.empty());
    // No row holds slot 4, so the result is a parameter error instead of the BUSY the recording
    // method returns.
    EXPECT_EQ(diskSetSectorSizeBySlot(4, 512, 0), DISK_ERROR_COMMAND_BAD_PARAMS);
}

// A packet whose second element's buffer is off the cache line.
struct MisalignedPacket {
    alignas(32) UINT8 data[1024];
    // The data starts on a 32-byte boundary. Offset 520 is 16 * 32 + 8, so the second buffer lies
    // 8 bytes past one.
    DiskSglElement sgl[2]{{1, data}, {1, data + 520}};
    DiskIoTransferPacket packet{};
    // The packet points at this object's own list, and the list at its own data, so a copy would
    // still refer to the original.
    MisalignedPacket()
    {
        packet.numSglElements = 2;
        packet.sglList = sgl;
    }
};

TEST(DiskIoTransferPacketCheck, AnAlignedListPasses)
{
    MisalignedPacket p;
    // Offset 512 is 16 * 32, which puts the second buffer back on a boundary.
    p.sgl[1].buffer = p.data + 512;
    // A failed check stops its caller, so it runs in a separate task and not in the one running
    // the tests.
    test::TestTask task("tAligned", 100, [&] { checkDiskIoTransferPacket(&p.packet); });
    task.join();
    EXPECT_TRUE(task.finished());
}

TEST(DiskIoTransferPacketCheck, AMisalignedBufferStopsTheCallingTask)
{
    BOOL labMode = vx::edrIsDebugMode();
    vx::edrSystemDebugModeSet(TRUE); // the stopped task is kept, the unit not brought down
    MisalignedPacket p;
    StdoutCapture capture;
    test::StoppableTask task([&] { checkDiskIoTransferPacket(&p.packet); });
    ASSERT_TRUE(task.waitStopped());
    char expected[256];
    snprintf(expected, sizeof expected,
             "checkDiskIoTransferPacket: ASSERTION FAILED (KESP-55):  non-cacheline-aligned buffer %p in SGL element "
             "1 of txPacket %p; please 'tt' the faulting thread\n",
             static_cast<void*>(p.data + 520), static_cast<void*>(&p.packet));
    std::string out = capture.text();
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find("has had a failure and has been stopped.\n"), std::string::npos) << out;
    // The stopped task never returned from the check, so its body did not complete.
    EXPECT_FALSE(task.finished());
    vx::edrSystemDebugModeSet(labMode);
}

// --- Start-up over the test adapter ---

// The device of that exact name, or null.
DEV_HDR* deviceNamed(const char* name)
{
    const char* tail = nullptr;
    DEV_HDR* dev = vx::iosDevFind(name, &tail);
    // In VxWorks the search accepts a device whose name is only a prefix and can fall back to a
    // default device. An empty tail is what proves that the whole name matched.
    return dev != nullptr && tail != nullptr && *tail == '\0' ? dev : nullptr;
}

TEST(DiskStartUp, ABoardWithoutSlotsStartsWithoutDevices)
{
    disktest::DiskTestAdapter adapter(0);
    StdoutCapture capture;
    // Having no slots is not an error: start-up returns 1, yet the interface does not count as
    // initialised.
    EXPECT_EQ(adapter.start(), 1);
    std::string out = capture.text();
    EXPECT_NE(out.find("diskInterfaceInitialise: System has 0 slots\n"), std::string::npos) << out;
    EXPECT_NE(out.find("diskInterfaceInitialise: This System, with 0 slots, is not a very good Storage Array\n"
                       "[tHost"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("diskInterfaceInitialise: ********Skipping Disk Initialization Altogether\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Calling init"), std::string::npos) << out;
    EXPECT_EQ(deviceNamed("/sata00"), nullptr);
    EXPECT_EQ(diskGetDevice(0), nullptr);
    EXPECT_EQ(diskInterfaceIsInitialised(), 0);
}

TEST(DiskStartUp, EverySlotGetsItsRecordAndItsSataDevice)
{
    disktest::DiskTestAdapter adapter(3);
    StdoutCapture capture;
    ASSERT_EQ(adapter.start(), 1);
    std::string out = capture.text();
    EXPECT_EQ(diskInterfaceIsInitialised(), 1);
    for (UINT32 slot = 0; slot < 3; ++slot) {
        DiskDeviceStructure* device = diskGetDevice(slot);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->slot, slot);
        char name[16];
        snprintf(name, sizeof name, "/sata%02u", slot);
        // The name must lead to the header inside this slot's own record, not merely to some
        // device of that name.
        EXPECT_EQ(deviceNamed(name), &device->devHdr) << name;
        char line[96];
        snprintf(line, sizeof line, "diskInterfaceInitialise: Calling init with adapter 0 (0x%08lX) and slot %u",
                 diskPrintAddress(&diskAdapterTable[0]), slot);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    EXPECT_EQ(deviceNamed("/sata03"), nullptr);
    EXPECT_EQ(childtest::occurrences(out, "showDiskTbs: Dumping Disk Driver Config Tables:\n"), 2u) << out;
    // The tables are dumped twice with one drive row for each of the three slots, which makes six.
    EXPECT_EQ(childtest::occurrences(out, "    DRIVE             "), 6u) << out;
    EXPECT_NE(out.find("diskInterfaceInitialise: Completed Disk Driver Initialisation: SUCCESS\n"), std::string::npos)
        << out;
}

// Returns 0, the failure answer, for slot 1 and 1 for the others.
int failSecondSlot(DiskAdapterInstance*, DiskSlotData* slot) { return slot->slot != 1 ? 1 : 0; }

TEST(DiskStartUp, AFailedRegistrationStopsTheStartUp)
{
    disktest::DiskTestAdapter adapter(3);
    // Static, so that the captureless lambda below can reach it and the adapter table's pointer to
    // it outlives the test body.
    static DiskFunctionMethods failing;
    failing = disktest::DiskTestAdapter::methods();
    failing.diskControllerRegister = failSecondSlot;
    StdoutCapture capture;
    EXPECT_EQ(diskInterfaceInitialise([] {
                  disktest::DiskTestAdapter::fillTables();
                  // The method table is replaced after fillTables has set up the adapter row; in
                  // the other order fillTables could overwrite it.
                  diskAdapterTable[0].functions = &failing;
              }),
              0);
    std::string out = capture.text();
    // Slot 0 was registered before the failure and keeps its device, so a failed start-up does not
    // undo earlier slots.
    EXPECT_NE(deviceNamed("/sata00"), nullptr);
    EXPECT_EQ(deviceNamed("/sata01"), nullptr);
    EXPECT_EQ(deviceNamed("/sata02"), nullptr) << "the loop stops";
    EXPECT_NE(out.find("diskInterfaceInitialise: Adapter 0 Init Failed.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("diskInterfaceInitialise: Completed Disk Driver Initialisation: FAILED\n"), std::string::npos)
        << out;
}

std::atomic<int> gRegistrations{0};
int countRegistration(DiskAdapterInstance*, DiskSlotData*)
{
    ++gRegistrations;
    return 1;
}

TEST(DiskStartUp, AnEntryBeyondTheBaysGetsARecordButNoRegistrationOrName)
{
    disktest::DiskTestAdapter adapter(2);
    static DiskFunctionMethods counting;
    counting = disktest::DiskTestAdapter::methods();
    counting.diskControllerRegister = countRegistration;
    // The counter is global because the method is a plain function, so it is reset in case the
    // test runs more than once in one process.
    gRegistrations = 0;
    StdoutCapture capture;
    EXPECT_EQ(diskInterfaceInitialise([] {
                  disktest::DiskTestAdapter::fillTables();
                  diskAdapterTable[0].functions = &counting;
                  // The third row has an adapter number above the SATA range, and only the device
                  // slot count grows to include it.
                  diskSlotTable[2] = {MAX_POSSIBLE_SATA_ADAPTERS + 2, 2, 0, 0, nullptr};
                  deviceSlotTotalCount = 3;
              }),
              1);
    std::string out = capture.text();
    EXPECT_EQ(gRegistrations, 2);
    ASSERT_NE(diskGetDevice(2), nullptr);
    EXPECT_EQ(diskGetDevice(2)->slot, 2u);
    EXPECT_EQ(deviceNamed("/sata02"), nullptr);
    // The counting method creates nothing, so the device name comes from start-up itself and not
    // from registration.
    EXPECT_NE(deviceNamed("/sata01"), nullptr);
    EXPECT_NE(out.find("EXPANDER"), std::string::npos) << out;
}

TEST(DiskStartUp, AnEntryTheAdapterSetUpIsSkipped)
{
    disktest::DiskTestAdapter adapter(2);
    StdoutCapture capture;
    EXPECT_EQ(diskInterfaceInitialise([] {
                  disktest::DiskTestAdapter::fillTables();
                  // Marks the row as done before start-up walks the table. It is then skipped
                  // without a device name, and the result is still success.
                  diskSlotTable[1].initialised = 1;
              }),
              1);
    std::string out = capture.text();
    EXPECT_NE(deviceNamed("/sata00"), nullptr);
    EXPECT_EQ(deviceNamed("/sata01"), nullptr);
    EXPECT_NE(out.find("and slot 1 (0x"), std::string::npos) << out;
    EXPECT_NE(out.find(") - previously initialised.\n"), std::string::npos) << out;
}

} // namespace
