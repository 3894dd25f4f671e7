/*
 * Checks the objects the kernel publishes for the storage process: shared regions, doorbell
 * semaphores and message queues. The tests open them by name, as the process would, and expect the
 * handle or address that the kernel already holds in its globals. The last test also passes
 * records through the native queues, since a name that opens says nothing about the contents.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "abi/kernelRtpObjects.h"
#include "abi/rtpKernelNativeQueue.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/sdLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"

namespace {

using namespace zelko::abi;
using kstest::StoppableTask;

class KernelRtpInterface : public ::testing::Test {
protected:
    void SetUp() override { kstest::bootKernelChannel(); }

    static char* regionNamed(const char* name)
    {
        void* virt = nullptr;
        // Size 0 and no create flag open an existing region only, so a wrong name gives null
        // instead of a new region.
        return vx::sdOpen(name, 0, 0, 0, 0, vx::SD_ATTR_RW, &virt) != nullptr ? static_cast<char*>(virt) : nullptr;
    }
    static bool full(SEM_ID sem)
    {
        // Probes without blocking: a successful take is undone at once, so the semaphore keeps the
        // state it had.
        if (vx::semTake(sem, NO_WAIT) != OK) {
            return false;
        }
        vx::semGive(sem);
        return true;
    }
};

TEST_F(KernelRtpInterface, TheProcessFindsTheRingsAndTheScatterListByName)
{
    char* cmdResp = regionNamed(kUsbCmdRespName);
    ASSERT_NE(cmdResp, nullptr);
    EXPECT_EQ(static_cast<void*>(cmdResp + kUsbRequestQueueOffset), static_cast<void*>(gUsbRequestQ));
    EXPECT_EQ(static_cast<void*>(cmdResp + kUsbResponseQueueOffset), static_cast<void*>(gUsbResponseQ));
    EXPECT_EQ(static_cast<void*>(cmdResp + kMultiResponseQueueOffset), static_cast<void*>(gMultiResponseQ));
    EXPECT_EQ(static_cast<void*>(regionNamed(kUsbSgListName)), static_cast<void*>(gSGL));
    EXPECT_EQ(static_cast<void*>(regionNamed(kResRelName) + kResRelResponseQueueOffset),
              static_cast<void*>(gMultiResRelRespQ));
    EXPECT_TRUE(full(gUsbRequestQ->queueSem)) << "the producers' lock starts free";
}

TEST_F(KernelRtpInterface, DoorbellsStartAsTheProcessExpects)
{
    SEM_ID command = vx::semOpen(kCommandSemName, vx::SEM_TYPE_BINARY, 0, 0, 0, nullptr);
    SEM_ID response = vx::semOpen(kResponseSemName, vx::SEM_TYPE_BINARY, 0, 0, 0, nullptr);
    SEM_ID multi = vx::semOpen(kMultiResponseSemName, vx::SEM_TYPE_BINARY, 0, 0, 0, nullptr);
    ASSERT_EQ(command, SharedCommandSem);
    ASSERT_EQ(response, SharedResponseSem);
    ASSERT_EQ(multi, SharedMultiResponseSem);
    // Boot has already taken the command semaphore, so a first wait on it blocks until it is
    // given; the response semaphore starts available.
    EXPECT_FALSE(full(command));
    EXPECT_TRUE(full(response));
    EXPECT_FALSE(full(multi));
    for (SEM_ID sem : {command, response, multi}) {
        vx::semClose(sem);
    }
}

TEST_F(KernelRtpInterface, EachSlotHasItsCompletionQueue)
{
    for (unsigned slot = 0; slot < kDiskIOCompleteQueues; ++slot) {
        char name[32];
        snprintf(name, sizeof(name), kDiskIOCompleteQFormat, kDiskIOCompleteQName, slot);
        MSG_Q_ID queue = vx::msgQOpen(name, 0, 0, 0, 0, nullptr);
        EXPECT_EQ(queue, DiskIOCompleteQ[slot]) << name;
        vx::msgQClose(queue);
    }
    // The loop builds its names from the shared constants and would follow a change in them; this
    // literal pins the spelling, with slot 7 padded to two digits.
    MSG_Q_ID seventh = vx::msgQOpen("/diskIOCompleteQ-07", 0, 0, 0, 0, nullptr);
    EXPECT_EQ(seventh, DiskIOCompleteQ[7]);
    vx::msgQClose(seventh);
}

TEST_F(KernelRtpInterface, NativeQueuesCarryWholeRecordsAndAForeignSizeStopsTheReceiver)
{
    RtpKernelNativeRequestQueue opened = nullptr;
    RtpKernelNativeRequestQueueInit(kMultiCommandNativeQName, &opened);
    EXPECT_EQ(opened, SharedMultiCommandNativeQ) << "the process opens the kernel's queue";

    qvCmdBlock sent{};
    sent.flags = QV_CMD_READ;
    // Needs more than 32 bits, so a cut to 32 bits on the way would show.
    sent.startBlk = 0x123456789ull;
    sent.reqID = 77;
    sent.bufId = kNoInterCoreBuffer;
    RtpKernelNativeRequestQueueSend(SharedMultiCommandNativeQ, &sent);
    qvCmdBlock got{};
    RtpKernelNativeRequestQueueReceive(opened, &got);
    EXPECT_EQ(got.startBlk, sent.startBlk);
    EXPECT_EQ(got.reqID, 77u);
    EXPECT_EQ(got.bufId.bufSrc, INTER_CORE_CMD_PARTITION_ID_INVALID);

    // Five bytes cannot be a whole qvCmdBlock. The raw send bypasses the typed send function, and
    // the receiver must stop rather than hand on a partly filled block.
    ASSERT_EQ(vx::msgQSend(SharedMultiResourceReleaseNativeQ, "short", 5, NO_WAIT, vx::MSG_PRI_NORMAL), OK);
    StoppableTask receiver([] {
        qvCmdBlock cmd{};
        RtpKernelNativeRequestQueueReceive(SharedMultiResourceReleaseNativeQ, &cmd);
    });
    EXPECT_TRUE(receiver.waitStopped());
}

} // namespace
