// The drive access functions over the kernel's real slot devices and disk
// system call, on the simulated disks.
#include "ixo/diskmanager/targetDrives.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "abi/rtpEventRecords.h"
#include "abi/systemCallArgs.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/sdLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/LaunchTestSupport.h"

namespace {

using namespace zelko::abi;

// Slots 0 and 2 get disks in SetUp, so the drive bitmap checked further down is (1 << 0) | (1 <<
// 2) = 0x5. Moving a disk to another slot changes that value and the text printed with it.
constexpr unsigned short kDisk = 0;
constexpr unsigned short kOtherDisk = 2;
// The slot device exists here but no disk is inserted. Presence therefore answers 0, where a slot
// without a device answers -1.
constexpr unsigned short kEmptyBay = 1;
// A bay the board does not have: its slot device does not exist.
constexpr unsigned short kNoDevice = 4;
// At the 512-byte native sector size read back for kDisk, 1 << 20 sectors make 512 MiB.
constexpr UINT64 kSectors = 1ull << 20;

// Transfer buffers start on a 32-byte line, as the kernel requires.
template <typename T>
struct Aligned32 {
    using value_type = T;
    // The default and converting constructors have nothing to copy, as the allocator holds no
    // state. A container needs the converting one to turn this allocator into one for another
    // element type.
    Aligned32() = default;
    template <typename U>
    Aligned32(const Aligned32<U>&)
    {
    }
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to the next 32: 100 bytes become 128, while a 512-byte sector stays 512.
    T* allocate(size_t n) { return static_cast<T*>(aligned_alloc(32, (n * sizeof(T) + 31) & ~size_t(31))); }
    void deallocate(T* p, size_t) { free(p); }
    // Any two instances are equal because a block from one can be freed through another, which
    // lets a vector hand over its storage on a move instead of copying elements.
    bool operator==(const Aligned32&) const { return true; }
};

// Sector data with a repeatable pattern, aligned for transfers. Scatter-gather lists keep the raw
// pointer from data(), so the buffer has to outlive the command and must not be resized while one
// is using it.
struct SectorBuffer {
    explicit SectorBuffer(UINT32 sectors, UINT8 seed = 0) : bytes(sectors * 512)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The i / 512 term tells sectors apart: 512 * 7 = 3584 is a multiple of 256, so
            // without it each sector would repeat the first. With seed 1, sector 0 starts with 1
            // and sector 1 with 2. The pattern of a sector depends on seed plus sector index,
            // modulo 256.
            bytes[i] = UINT8(i * 7 + seed + i / 512);
        }
    }
    UINT8* data() { return bytes.data(); }
    // Copies into a vector with the default allocator. Vectors with different allocators are
    // different types and have no common ==, and the image bytes are compared as plain vectors.
    std::vector<UINT8> contents() const { return std::vector<UINT8>(bytes.begin(), bytes.end()); }
    std::vector<UINT8, Aligned32<UINT8>> bytes;
};

// Four bays, disks in two of them, the slot table as the disk manager's
// start leaves it.
class TargetDrives : public ::testing::Test {
protected:
    // The disks go in before the stack starts, and InitDrives runs last because it builds the slot
    // table from the ports the running stack offers. The slots are neither opened nor acknowledged
    // here; each test does that as it needs.
    void SetUp() override
    {
        disks.insert(kDisk, "rotating", kSectors, "SERIAL-A");
        disks.insert(kOtherDisk, "4kn", kSectors / 8, "SERIAL-B");
        ASSERT_NO_FATAL_FAILURE(disks.start());
        launchtest::StdoutCapture quiet;
        EXPECT_EQ(InitDrives(), 4u) << "one adapter with the board's four ports";
    }
    void TearDown() override
    {
        // The slot table is global and outlives the fixture, so a handle left open would make the
        // next test's OpenDrive report the slot as already opened. This runs before the disk stack
        // member is destroyed, while the devices still exist.
        for (unsigned short slot = 0; slot < kTargetDriveSlots; ++slot) {
            CloseDrive(slot);
        }
    }

    // Takes the slot through the handshake that data commands need: fetch the latest insertion
    // number, then hand it back. The assertions leave just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void acknowledge(unsigned short slot)
    {
        UINT32 seqno = 0;
        ASSERT_EQ(GetLastDriveInsertSeqno(slot, &seqno), 0);
        ASSERT_EQ(seqno, disks.insertionNumber(slot));
        ASSERT_EQ(AcknowledgeDriveInsertSeqno(slot, seqno), DISK_OK);
    }

    diskstack::DiskStack disks{4};
};

TEST_F(TargetDrives, TheControllerConfigurationNamesTheSlotsAndOpenKeepsOneHandle)
{
    EXPECT_EQ(targetNumberOfAdapters, 1u);
    EXPECT_EQ(targetNumberOfDrives, 4u);
    EXPECT_STREQ(sata_device_map[3].name, "/sata03");
    // InitDrives names the slots but opens none, so the handle is still negative.
    EXPECT_LT(CheckDriveValid(kDisk), 0);
    int handle = 0;
    int again = 0;
    int missing = 0;
    std::string text;
    {
        // The capture lives in its own block so that it ends before the expectations run; their
        // failure messages then reach the real output. The text has to be fetched before the block
        // closes.
        launchtest::StdoutCapture out;
        handle = OpenDrive(kDisk);
        again = OpenDrive(kDisk);
        missing = OpenDrive(kNoDevice);
        text = out.text();
    }
    EXPECT_GT(handle, 0);
    EXPECT_EQ(again, handle) << "a second open answers the handle it has";
    EXPECT_EQ(CheckDriveValid(kDisk), handle);
    EXPECT_LE(missing, 0);
    EXPECT_LT(CheckDriveValid(kNoDevice), 0);
    EXPECT_EQ(CloseDrive(kDisk), 0);
    EXPECT_LT(CheckDriveValid(kDisk), 0);
    EXPECT_NE(text.find("Error: drive 0 already opened"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to open drive 4, devname = '/sata04'"), std::string::npos) << text;
}

// Needs eight ports, so it builds its own stack instead of using the four-port fixture. The suite
// has its own name because googletest does not allow TEST and TEST_F in one suite.
TEST(TargetDrivesConfiguration, PortsPastTheSixthGetNoSlot)
{
    diskstack::DiskStack disks(8);
    ASSERT_NO_FATAL_FAILURE(disks.start());
    UINT32 drives = 0;
    std::string text;
    {
        launchtest::StdoutCapture out;
        drives = InitDrives();
        text = out.text();
    }
    // The return value counts all eight ports, although slot names are printed for channels 0 to 5
    // and none for channel 6.
    EXPECT_EQ(drives, 8u);
    EXPECT_EQ(targetNumberOfAdapters, 1u);
    EXPECT_NE(text.find("Adapter 0 has 8 channels\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Adapter 0 channel 5 = /sata05\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("channel 6"), std::string::npos) << text;
}

// With no handle open every command opens the slot's device for itself;
// a slot whose device cannot be opened gets nothing and answers the
// failure value of its function.
TEST_F(TargetDrives, CommandsOpenTheirDeviceOrFailWithoutSending)
{
    EXPECT_EQ(CheckDrivePresent(kDisk), 1);
    EXPECT_EQ(CheckDrivePresent(kEmptyBay), 0);
    EXPECT_LT(CheckDriveValid(kDisk), 0) << "the device was closed again";
    (void)disks.requestLog(kDisk); // read, and so emptied
    SectorBuffer buffer(1);
    // Starts nonzero so that the zero expected at the end shows that the failed call wrote it.
    UINT32 seqno = 7;
    DiskSGL sgl;
    ASSERT_TRUE(sgl.AddElement(1, buffer.data()));
    // Each call is widened to long long so that one table can hold functions with different return
    // types.
    struct Case {
        const char* what;
        std::function<long long()> call;
        // The failure value follows the function's type: the sector size fails with 65535, while
        // an all-ones 64-bit sector count turns into -1 through the cast.
        long long failure;
    };
    const Case cases[] = {
        {"CheckDrivePresent", [] { return CheckDrivePresent(kNoDevice); }, -1},
        {"ResetDrive", [] { return ResetDrive(kNoDevice); }, -1},
        {"ReadDrive", [&] { return ReadDrive(kNoDevice, buffer.data(), 0, 1, 0); }, -1},
        {"GetNativeSectorSize", [] { return GetNativeSectorSize(kNoDevice); }, 65535},
        {"GetNativeSectors", [] { return (long long)GetNativeSectors(kNoDevice); }, -1},
        {"SlotPowerSwitch", [] { return SlotPowerSwitch(kNoDevice, 1); }, -1},
        {"SetDrivePowerMode", [] { return SetDrivePowerMode(kNoDevice, DISK_SET_DRIVE_IDLE_CMD); }, -1},
        {"GetLastDriveInsertSeqno", [&] { return GetLastDriveInsertSeqno(kNoDevice, &seqno); }, -1},
        {"ReadSGLDrive", [&] { return ReadSGLDrive(DISK_QUEUE_ID_HOST, 3, kNoDevice, sgl.Packet(), 0, 1, 0); }, -1},
        {"FlushDriveWriteCache", [] { return FlushDriveWriteCache(kNoDevice, 0); }, -1},
        {"a slot past the table", [] { return CheckDrivePresent(kTargetDriveSlots); }, -1},
    };
    // Results are collected while output is captured and compared afterwards, so that a mismatch
    // is reported visibly with the name of its case.
    std::vector<long long> results;
    {
        launchtest::StdoutCapture quiet;
        for (const Case& c : cases) {
            results.push_back(c.call());
        }
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(results[i], cases[i].failure) << cases[i].what;
    }
    EXPECT_EQ(seqno, 0u) << "the output is cleared when the request failed";
    EXPECT_EQ(disks.takeCompletions(kNoDevice).size(), 0u);
    // The log was emptied after the presence checks above, so an entry found now would come from
    // one of the failing calls.
    EXPECT_NE(disks.requestLog(kDisk).find("Log Empty!"), std::string::npos) << "nothing reached a slot";
}

TEST_F(TargetDrives, ASlotAnswersOnlyOnceItsLatestInsertionIsAcknowledged)
{
    SectorBuffer buffer(1);
    // The disk is in the bay, but the read is refused until its insertion is acknowledged.
    EXPECT_EQ(ReadDrive(kDisk, buffer.data(), 0, 1, 0), DISK_ERROR_DISK_NOT_PRESENT);
    UINT32 seqno = 0;
    ASSERT_EQ(GetLastDriveInsertSeqno(kDisk, &seqno), 0);
    EXPECT_EQ(seqno, disks.insertionNumber(kDisk));
    EXPECT_EQ(AcknowledgeDriveInsertSeqno(kDisk, seqno + 1), DISK_ERROR_COMMAND_BAD_PARAMS) << "not inserted yet";
    EXPECT_EQ(AcknowledgeDriveInsertSeqno(kDisk, seqno), DISK_OK);
    EXPECT_EQ(ReadDrive(kDisk, buffer.data(), 0, 1, 0), DISK_OK);
    // Refused even though the slot is already in use: with n as the latest number, n + 1 and n - 1
    // are both bad parameters and n alone was accepted.
    EXPECT_EQ(AcknowledgeDriveInsertSeqno(kDisk, seqno - 1), DISK_ERROR_COMMAND_BAD_PARAMS) << "older than the last";
}

TEST_F(TargetDrives, IdentitySizesAndPresenceComeFromTheDrive)
{
    ASSERT_NO_FATAL_FAILURE(acknowledge(kDisk));
    ASSERT_NO_FATAL_FAILURE(acknowledge(kOtherDisk));
    // Each buffer has one byte more than its text field, 40, 8 and 20 characters, for the
    // terminator.
    char model[41] = {};
    char revision[9] = {};
    char serial[21] = {};
    ASSERT_EQ(GetIdentityOfDrive(kDisk, model, revision, serial, 0), 0);
    // rfind with position 0 is a prefix test, so padding after the serial number does not matter.
    EXPECT_EQ(std::string(serial).rfind("SERIAL-A", 0), 0u) << serial;
    EXPECT_GT(strlen(model), 0u);
    // Filled with ones so that the zeros expected below must have been written by the call.
    UINT16 words[7] = {1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(GetDriveFeatures(kDisk, &words[0], &words[1], &words[2], &words[3], &words[4], &words[5], &words[6], 0),
              0);
    for (UINT16 word : words) {
        EXPECT_EQ(word, 0u) << "the kernel's identify reply carries no feature words";
    }
    EXPECT_EQ(GetIdentityOfDrive(kEmptyBay, model, revision, serial, 0), -1);

    EXPECT_EQ(GetNativeSectorSize(kDisk), 512u);
    EXPECT_EQ(GetNativeSectorSize(kOtherDisk), 4096u);
    EXPECT_EQ(GetNativeSectors(kDisk), kSectors);
    UINT32 present = 0;
    std::string printed;
    {
        launchtest::StdoutCapture out;
        present = getDrivesPresentBitmap();
        printed = out.text();
    }
    EXPECT_EQ(present, (1u << kDisk) | (1u << kOtherDisk));
    EXPECT_EQ(ReadSMARTStatus(kDisk), 0);
    EXPECT_EQ(SetSMARTOps(kDisk, 0xD8), 0);
    EXPECT_EQ(SetDrivePowerMode(kDisk, DISK_SET_DRIVE_IDLE_CMD), DISK_OK);
    EXPECT_NE(printed.find("getDrivesPresentBitmap() drivemap = 0x5 number_of_drives = "), std::string::npos)
        << printed;
}

TEST_F(TargetDrives, DataCommandsRunSynchronouslyOrCompleteByMessage)
{
    ASSERT_NO_FATAL_FAILURE(acknowledge(kDisk));
    ASSERT_GT(OpenDrive(kDisk), 0);
    SectorBuffer head(3, 1);
    SectorBuffer tail(5, 2);
    DiskSGL write;
    // Two segments form one transfer of 3 + 5 = 8 sectors. Written at LBA 40, head covers 40 to 42
    // and tail 43 to 47, which is where the image is checked.
    ASSERT_TRUE(write.AddElement(3, head.data()));
    ASSERT_TRUE(write.AddElement(5, tail.data()));
    // With the unspecified queue and sequence number 0 the command finishes before it returns, so
    // the answer is the final status and not DISK_IO_PENDING.
    EXPECT_EQ(WriteSGLDrive(DISK_QUEUE_ID_UNSPECIFIED, 0, kDisk, write.Packet(), 40, 8, 0), DISK_OK);
    EXPECT_EQ(write.sataPkt.packet.command, DISK_SG_WRITE_CMD);
    // Flushed before the image is read, so that the comparison does not depend on data still held
    // in a write cache.
    EXPECT_EQ(FlushDriveWriteCache(kDisk, 0), DISK_OK);
    EXPECT_EQ(disks.imageBytes(kDisk, 40 * 512, 3 * 512), head.contents());
    EXPECT_EQ(disks.imageBytes(kDisk, 43 * 512, 5 * 512), tail.contents());

    SectorBuffer readBack(8, 0xFF);
    DiskSGL read;
    ASSERT_TRUE(read.AddElement(8, readBack.data()));
    // A real queue and a nonzero sequence number make the command asynchronous. The answer is just
    // "pending"; the result arrives as a message carrying 41, and the list and buffer must stay
    // alive until then.
    EXPECT_EQ(ReadSGLDrive(DISK_QUEUE_ID_HOST, 41, kDisk, read.Packet(), 40, 8, 0), DISK_IO_PENDING);
    EXPECT_EQ(FlushDriveWriteCacheAsync(DISK_QUEUE_ID_HOST, 42, kDisk, 0), DISK_IO_PENDING);
    const std::vector<DiskIOCompleteMessage> done = disks.takeCompletions(kDisk);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].dicm_seqno, 41u);
    EXPECT_EQ(done[1].dicm_seqno, 42u);
    for (const DiskIOCompleteMessage& message : done) {
        EXPECT_EQ(message.dicm_queueId, DISK_QUEUE_ID_HOST);
        EXPECT_EQ(message.dicm_status, DISK_OK);
    }
    // Head's 1536 bytes followed by tail's 2560 give the 4096 bytes of the eight sectors read.
    std::vector<UINT8> expected = head.contents();
    expected.insert(expected.end(), tail.bytes.begin(), tail.bytes.end());
    EXPECT_EQ(readBack.contents(), expected);

    SectorBuffer single(2, 0);
    // LBA 43 is where tail starts, so these two sectors equal its first 1024 bytes. The comparison
    // is bounded by the shorter buffer.
    EXPECT_EQ(ReadDrive(kDisk, single.data(), 43, 2, 0), DISK_OK);
    EXPECT_TRUE(std::equal(single.bytes.begin(), single.bytes.end(), tail.bytes.begin()));
}

TEST_F(TargetDrives, DiskErrorsAreReturnedUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(acknowledge(kDisk));
    disks.mediaError(kDisk, 100, 100);
    SectorBuffer buffer(4);
    DiskSGL read;
    ASSERT_TRUE(read.AddElement(4, buffer.data()));
    // The read covers LBAs 98 to 101 and so meets the bad sector at 100. Although it names a queue
    // and a sequence number, the error comes back directly and is also left in the packet's
    // status.
    EXPECT_EQ(ReadSGLDrive(DISK_QUEUE_ID_HOST, 9, kDisk, read.Packet(), 98, 4, 0), DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(read.sataPkt.packet.status, DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_TRUE(disks.takeCompletions(kDisk).empty()) << "a command that failed at once sends no message";
    disks.pull(kDisk);
    EXPECT_EQ(ReadDrive(kDisk, buffer.data(), 0, 4, 0), DISK_ERROR_DISK_NOT_PRESENT);
    // The answer is 0 and not -1: the disk is gone but the slot's device still opens.
    EXPECT_EQ(CheckDrivePresent(kDisk), 0);
}

// A request the I/O system refuses never reaches the driver, so the packet's
// status is still the zero it was built with: that must not read as success.
TEST_F(TargetDrives, AControlRequestRefusedBeforeTheDriverCountsAsAnError)
{
    ASSERT_NO_FATAL_FAILURE(acknowledge(kDisk));
    ASSERT_GT(OpenDrive(kDisk), 0);
    // Closes the descriptor behind the table's back. The table still holds the number, so the
    // functions use it and the I/O system turns the request down.
    ASSERT_EQ(vx::close(CheckDriveValid(kDisk)), OK); // the table's handle is stale now
    SectorBuffer buffer(1, 0x77);
    const std::vector<UINT8> untouched = buffer.contents();
    int reset = 0;
    std::string printed;
    {
        launchtest::StdoutCapture out;
        reset = ResetDrive(kDisk);
        printed = out.text();
    }
    EXPECT_EQ(reset, -1);
    EXPECT_EQ(SlotPowerSwitch(kDisk, 1), -1);
    // Data commands report this refusal as DISK_ERROR, while the control functions around it
    // answer -1.
    EXPECT_EQ(ReadDrive(kDisk, buffer.data(), 0, 1, 0), DISK_ERROR);
    EXPECT_EQ(buffer.contents(), untouched);
    UINT32 seqno = 5;
    EXPECT_EQ(GetLastDriveInsertSeqno(kDisk, &seqno), -1);
    EXPECT_EQ(seqno, 0u);
    // The 0x0 is the packet's untouched status. The expected text stops before the errno digits,
    // so their value is not fixed here.
    EXPECT_NE(printed.find("Warning: SCSI ioctl command 0x6 failed with error 0x0 (errno = 0x"), std::string::npos)
        << printed;
    // The descriptor is already closed, so the table must forget it before TearDown walks the
    // slots; the number could belong to another file by then.
    sata_device_map[kDisk].handle = -1;
}

// A kernel that breaks the data commands' contract stops the process: a
// stand-in routine answers in the kernel's place, as the real one never
// would.
struct ContractCase {
    // The name becomes the test's suffix, and report is the text of the condition that must appear
    // in the assertion output.
    const char* name;
    int (*kernel)(diskIOScArgs*);
    DiskIOSeqno seqno;
    const char* report;
};

// Claims the command is pending. Paired with sequence number 0 this breaks the rule, since no
// completion message could be matched to the request.
int pendingAnswer(diskIOScArgs*) { return DISK_IO_PENDING; }
// Return code and packet status disagree: success is returned while the packet holds a media
// error.
int okWithErrorStatus(diskIOScArgs* args)
{
    args->diskIOpkt->status = DISK_ERROR_CHANNEL_MEDIA;
    return DISK_OK;
}
// The reverse disagreement: an error is returned while the packet says success.
int errorWithOkStatus(diskIOScArgs* args)
{
    args->diskIOpkt->status = DISK_OK;
    return DISK_ERROR_CHANNEL_MEDIA;
}

class DataCommandContract : public TargetDrives, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(DataCommandContract, ABreachIsAnAssertion)
{
    const ContractCase& c = GetParam();
    // The assertion ends the process, so the breach runs in a child. The replaced kernel routine
    // is also confined to it and needs no restoring.
    childtest::Outcome child = childtest::inChild([this, &c] {
        acknowledge(kDisk);
        kernelstandin::diskIORoutine = c.kernel;
        (void)FlushDriveWriteCacheAsync(DISK_QUEUE_ID_HOST, c.seqno, kDisk, 0);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_NE(child.output.find(std::string("Assertion failed: ") + c.report), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("targetDrives.cpp"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("sata_ioctl_async"), std::string::npos) << child.output;
}

// Compared literally with the printed condition, so it has to change together with the assertion
// in targetDrives.cpp. For a return of DISK_OK with a media error in the packet, the pending arm,
// the both-OK arm and the both-failed arm are all false, and the assertion fires.
constexpr const char* kStatusRule =
    "(rc == DISK_IO_PENDING) || (((rc == DISK_OK) && (sata_pkt->status == DISK_OK)) || ((rc != DISK_OK) && "
    "(sata_pkt->status != DISK_OK) && (sata_pkt->status != DISK_IO_PENDING)))";

// Sequence number 5 in the last two cases keeps the first rule satisfied, so it is the status rule
// that fails.
INSTANTIATE_TEST_SUITE_P(Breaches, DataCommandContract,
                         ::testing::Values(ContractCase{"pendingWithoutSeqno", pendingAnswer, 0,
                                                        "(rc != DISK_IO_PENDING) || (seqno != 0)"},
                                           ContractCase{"okWithErrorStatus", okWithErrorStatus, 5, kStatusRule},
                                           ContractCase{"errorWithOkStatus", errorWithOkStatus, 5, kStatusRule}),
                         [](const auto& info) { return std::string(info.param.name); });

// Atomic because the callback runs on the waiting thread while the test thread polls the count.
std::atomic<int> hotPlugCallbacks{0};
void countCallback() { hotPlugCallbacks.fetch_add(1); }

// Run alone in a child: the end of the enumeration, once seen, holds for
// the life of the process.
TEST(TargetDrivesHotPlug, EventsBeforeTheEnumerationEndAreDroppedAndTheRestPassed)
{
    const std::string out = childtest::passesInChild([] {
        diskstack::DiskStack disks(4);
        disks.insert(0);
        disks.insert(1);
        // Started without the end of the enumeration, which the test posts itself later. The two
        // inserts and the removal therefore count as early events.
        disks.start(false);
        disks.pull(1);
        EXPECT_EQ(SetupHotPlug(countCallback), 0);
        RtpEventMessage message{};
        std::atomic<bool> returned{false};
        // mvCheckHotPlug blocks until it has an event to pass on, so the first call needs a thread
        // of its own.
        std::thread waiter([&] {
            mvCheckHotPlug(&message);
            returned = true;
        });
        // Both inserts and the removal are dropped; the waiter goes on
        // waiting, calling back at every quiet spell.
        EXPECT_TRUE(testwait::eventually([] { return hotPlugCallbacks.load() >= 1; }));
        // A callback has come, yet the call has not returned: the early events did not end the
        // wait.
        EXPECT_FALSE(returned.load());
        disks.postEnumerationDone();
        // The join comes before message is read, as the waiter writes to it until then.
        waiter.join();
        EXPECT_EQ(message.eventID, RTP_EVENT_DRIVE_ENUMERATE_DONE);
        disks.pull(0);
        // The enumeration's end has been seen, so the same kind of removal that was dropped before
        // is now returned to the caller.
        mvCheckHotPlug(&message);
        EXPECT_EQ(message.eventID, RTP_EVENT_DRIVE_REMOVE);
        EXPECT_EQ(message.driveID, 0u);
        // Called once the waiter has finished, so that no thread is still waiting on the queue
        // being removed.
        EXPECT_EQ(ShutdownHotPlug(), 0);
        EXPECT_EQ(HotPlugMsgQueue, nullptr);
    });
    EXPECT_NE(out.find("mvCheckHotPlug: Dropping pre-enumeration disk insert event for drive 0"), std::string::npos)
        << out;
    EXPECT_NE(out.find("mvCheckHotPlug: Dropping pre-enumeration disk remove event for drive 1"), std::string::npos)
        << out;
    EXPECT_NE(out.find("mvCheckHotPlug: Msg Rcvd; Adapter 0 Drive 0 Event 1"), std::string::npos) << out;
}

TEST(TargetDrivesNvram, TheTwoRegionsAreMappedWithTheirSizes)
{
    // The shared regions and the region table belong to the process, so a child keeps them away
    // from other tests.
    childtest::passesInChild([] {
        // Tried first with no region in place, which also shows that a failed attempt does not
        // prevent a later one from succeeding.
        EXPECT_EQ(NVRAMInitialize(), -1) << "neither region exists yet";
        void* dram = nullptr;
        void* psram = nullptr;
        EXPECT_NE(vx::sdCreate("/nvramDRAMSim", 0, 0x10000, 0, 0, &dram), nullptr);
        EXPECT_NE(vx::sdCreate("/nvramPSRAM", 0, 0x2000, 0, 0, &psram), nullptr);
        EXPECT_EQ(NVRAMInitialize(), 0);
        EXPECT_NE(GetNVRAMRegionStart(0), nullptr);
        EXPECT_NE(GetNVRAMRegionStart(1), nullptr);
        // Index 0 is the region created as /nvramDRAMSim with 0x10000 = 65536 bytes, index 1 is
        // /nvramPSRAM with 0x2000 = 8192.
        EXPECT_EQ(GetNVRAMRegionSize(0), 0x10000u);
        EXPECT_EQ(GetNVRAMRegionSize(1), 0x2000u);
        // The entry after the two regions has a null base.
        EXPECT_EQ(NVRamRegions[2].base, nullptr);
        NVRAMShutdown();
    });
}

} // namespace
