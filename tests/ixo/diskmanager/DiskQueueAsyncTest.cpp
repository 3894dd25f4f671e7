// The asynchronous side of a disk queue and its classification of kernel
// disk codes, over the kernel's real disk interface on simulated disks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "abi/diskRawPacket.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/Assert.h"
#include "kernel/disk/diskAtaCommands.h"
#include "tests/ixo/diskmanager/SlotUnderTest.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zelko::abi;
using slottest::SlotUnderTest;
using testwait::eventually;

struct CodeCase {
    INT32 code;
    UINT16 retries;
    StatusCode::Code before;
    StatusCode::Code expected;
};

// Every code that does not stop the system, with what the record ends as.
const CodeCase kCodes[] = {
    {DISK_OK, 0, StatusCode::Success, StatusCode::Success},
    {DISK_OK, 2, StatusCode::Success, StatusCode::DM_RecoveredError},
    {DISK_ERROR_CHANNEL_MEDIA, 0, StatusCode::Success, StatusCode::DM_MediaError},
    {DISK_ERROR_CHANNEL_RECOVERED, 0, StatusCode::Success, StatusCode::DM_RecoveredChannel},
    {DISK_ERROR_CHANNEL_TIMEOUT, 0, StatusCode::Success, StatusCode::DM_DeviceTimeout},
    {DISK_ERROR_ACCESS_TIMEOUT, 0, StatusCode::Success, StatusCode::DM_DeviceTimeout},
    {DISK_ERROR_DISK_NOT_PRESENT, 0, StatusCode::Success, StatusCode::DiskNotPresent},
    {DISK_ERROR_DISK_RECOVERED, 0, StatusCode::Success, StatusCode::DM_RecoveredError},
    {DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS, 0, StatusCode::Success, StatusCode::DM_BadVirtAddress},
    {DISK_ERROR_DISK_START_FAILED, 0, StatusCode::Success, StatusCode::DM_DriveStartFailure},
    // Codes the queue does not know: a media error unless the record
    // failed already.
    {DISK_ERROR, 0, StatusCode::Success, StatusCode::MediaError},
    {DISK_ERROR, 0, StatusCode::DM_SGLTooLong, StatusCode::DM_SGLTooLong},
    {DISK_ERROR_BUSY, 0, StatusCode::Success, StatusCode::MediaError},
    {DISK_ERROR_UNSUPPORTED_COMMAND, 0, StatusCode::Success, StatusCode::MediaError},
    {-1, 0, StatusCode::Success, StatusCode::MediaError},
    {DISK_RETURN_CODE_INVALID, 0, StatusCode::Success, StatusCode::MediaError},
};

TEST(DiskQueueErrors, EachKernelCodeBecomesItsStatus)
{
    DiskQueue queue(2);
    for (const CodeCase& c : kCodes) {
        __DiskQReqStruct record;
        record.retries = c.retries;
        record.flags = c.before;
        queue.DiskErrHandler(&record, c.code);
        EXPECT_EQ(record.flags.value, c.expected) << "code " << c.code << " retries " << c.retries;
    }
}

using DiskQueueErrorsDeathTest = DeathTestFixture;

// Codes that mean a programming or adapter fault stop the system.
TEST_F(DiskQueueErrorsDeathTest, FaultCodesAreFatal)
{
    const INT32 fatal[] = {DISK_ERROR_ADAPTER,
                           DISK_ERROR_COMMAND_BAD_PARAMS,
                           DISK_ERROR_COMMAND_BAD_LBA_ADDRESS,
                           DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT,
                           DISK_IO_PENDING,
                           DISK_IO_TIMEOUT_NOTIFY};
    for (INT32 code : fatal) {
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                DiskQueue queue(1);
                __DiskQReqStruct record;
                queue.DiskErrHandler(&record, code);
            },
            "Assertion failed")
            << "code " << code;
    }
}

// --- Over a running slot ---

std::atomic<int> gCompleted{0};

void countCompletion(__DiskQReqStruct*) { ++gCompleted; }

// Holds the slot's writes at the drive until released; the drive then
// carries them out. The drive's thread shares the state: it may still be
// waking in the answer when the holder goes.
class HeldWrites {
public:
    explicit HeldWrites(diskstack::DiskStack& disks, unsigned slot)
    {
        disks.adapter().answer(slot, [state = mState](const DiskIoTransferPacket& p) {
            if (p.command == ATA_CMD_WRITE_DMA_EXT || p.command == ATA_CMD_WRITE_DMA) {
                ++state->held;
                while (!state->released) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            return std::optional<disktest::Answer>{};
        });
    }
    ~HeldWrites() { release(); }
    bool held()
    {
        return eventually([this] { return mState->held.load() > 0; });
    }
    void release() { mState->released = true; }

private:
    struct State {
        std::atomic<int> held{0};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

class DiskQueueAsyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(slottest::processReady());
        gCompleted = 0;
        disks.insert(0);
        ASSERT_NO_FATAL_FAILURE(disks.start());
        slot = std::make_unique<SlotUnderTest>(0);
        ASSERT_EQ(slot->bringUp(disks.insertionNumber(0)), 1);
        sgl->AddElement(8, data);
    }
    void TearDown() override
    {
        held.reset();
        slot.reset();
        delete sgl;
    }

    DiskQueue& queue() { return *slot->disk().GetQueue(); }

    // A no-wait write of the test's buffer whose completion is counted.
    void startWrite(__DiskQReqStruct& record)
    {
        record.dqrs_callback = countCompletion;
        ASSERT_EQ(slot->disk().WriteDataNoWait(sgl, 4096, 8, &record).value, StatusCode::Success);
    }

    // The sequence numbers of the data commands the drive was sent.
    std::vector<UINT64> seqnos()
    {
        std::vector<UINT64> numbers;
        for (const disktest::SentPacket& sent : disks.adapter().sent(0)) {
            if (sent.packet.txPacket_seqNo != 0) {
                numbers.push_back(sent.packet.txPacket_seqNo);
            }
        }
        return numbers;
    }

    // Slot power commands the slot's request log shows, cumulated.
    size_t powerCommands()
    {
        log += disks.requestLog(0);
        size_t n = 0;
        for (size_t at = log.find("DISK_SLOT_POWER_CONTROL_CMD"); at != std::string::npos;
             at = log.find("DISK_SLOT_POWER_CONTROL_CMD", at + 1)) {
            ++n;
        }
        return n;
    }

    diskstack::DiskStack disks;
    std::unique_ptr<SlotUnderTest> slot;
    std::unique_ptr<HeldWrites> held;
    alignas(32) UINT8 data[4096] = {};
    DiskSGL* sgl = new DiskSGL;
    std::string log;
};

TEST_F(DiskQueueAsyncTest, SequenceNumbersStartAtOneAndGrowAcrossPackReloads)
{
    disks.adapter().clearSent(0);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(slot->disk().ReadSGLData(sgl, 100 + n * 8, 8).value, StatusCode::Success);
    }
    EXPECT_EQ(seqnos(), (std::vector<UINT64>{1, 2, 3}));
    queue().UnloadDiskPack();
    queue().LoadDiskPack();
    EXPECT_EQ(slot->disk().ReadSGLData(sgl, 100, 8).value, StatusCode::Success) << "a working completion thread";
    EXPECT_EQ(seqnos(), (std::vector<UINT64>{1, 2, 3, 4}));
}

// The kernel's word that an I/O runs late: the slot is power-cycled each
// time, and the I/O stays pending until the kernel answers it.
TEST_F(DiskQueueAsyncTest, ATimeoutNotificationPowerCyclesTheSlotAndLeavesTheIOPending)
{
    held = std::make_unique<HeldWrites>(disks, 0);
    __DiskQReqStruct write;
    ASSERT_NO_FATAL_FAILURE(startWrite(write));
    ASSERT_TRUE(held->held());
    ASSERT_EQ(write.seqno, 1u);
    const size_t before = powerCommands();
    for (size_t n = 1; n <= 2; ++n) {
        disks.postCompletion(0, write.queueId, write.seqno, DISK_IO_TIMEOUT_NOTIFY);
        EXPECT_TRUE(eventually([&] { return powerCommands() == before + n; })) << log;
        EXPECT_EQ(gCompleted.load(), 0);
        EXPECT_EQ(queue().GetDiskQueueDepth(), 1) << "still in flight";
    }
    held->release();
    EXPECT_TRUE(eventually([] { return gCompleted.load() == 1; }));
    EXPECT_TRUE(eventually([&] { return queue().GetDiskQueueDepth() == 0; }));
}

// A removed disk's submitted I/O completes at once with DiskNotPresent; the
// kernel's later answer for it is dropped.
TEST_F(DiskQueueAsyncTest, ARemovedDisksIOCompletesAsNotPresentAndItsLateAnswerIsDropped)
{
    held = std::make_unique<HeldWrites>(disks, 0);
    __DiskQReqStruct write;
    ASSERT_NO_FATAL_FAILURE(startWrite(write));
    ASSERT_TRUE(held->held());
    queue().RemoveAsyncIOs();
    EXPECT_EQ(gCompleted.load(), 1);
    EXPECT_EQ(write.flags.value, StatusCode::DiskNotPresent);
    EXPECT_EQ(queue().GetDiskQueueDepth(), 0);
    held->release();
    // Answered after the late one, in the completion queue's order.
    EXPECT_EQ(slot->disk().ReadSGLData(sgl, 100, 8).value, StatusCode::Success);
    EXPECT_EQ(gCompleted.load(), 1);
    EXPECT_EQ(write.flags.value, StatusCode::DiskNotPresent);
}

// The kernel's answer that the channel failed, on the completion thread
// with the queue mutex held: the request ends DiskNotPresent, the error
// policy hears of the power cycle, and the slot is power-cycled once the
// mutex is let go.
TEST_F(DiskQueueAsyncTest, AChannelFailureEndsTheRequestNotPresentAndPowerCyclesTheSlot)
{
    held = std::make_unique<HeldWrites>(disks, 0);
    __DiskQReqStruct write;
    ASSERT_NO_FATAL_FAILURE(startWrite(write));
    ASSERT_TRUE(held->held());
    const size_t before = powerCommands();
    const UINT32 errors = ErrorPolicy::GetInstance()->blockErrorCount();
    disks.postCompletion(0, write.queueId, write.seqno, DISK_ERROR_CHANNEL_FAILED);
    ASSERT_TRUE(eventually([] { return gCompleted.load() == 1; }));
    EXPECT_EQ(write.flags.value, StatusCode::DiskNotPresent);
    EXPECT_TRUE(eventually([&] { return powerCommands() > before; })) << log;
    ASSERT_EQ(ErrorPolicy::GetInstance()->blockErrorCount(), errors + 1);
    const ErrorPolicy::BlockErrorReport report = ErrorPolicy::GetInstance()->lastBlockError();
    EXPECT_EQ(report.kind, ErrorPolicy::SLOT_POWER_CYCLED);
    EXPECT_EQ(report.status.value, StatusCode::DM_DeviceTimeout);
    EXPECT_EQ(report.lba, 4096u);
    EXPECT_EQ(report.sectors, 8u);
    held->release();
}

} // namespace
