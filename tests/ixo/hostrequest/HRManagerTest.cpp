#include "ixo/hostrequest/HRManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ixo/diskmanager/DiskCompletionQueues.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "tests/support/KernelStandIn.h"

TEST(HRManager, BoardQueriesAnswerAsTheTransportDoes)
{
    std::string savedSerial;
    UINT32 savedFlags = 0;
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        savedSerial = kernelstandin::state().serialNumber;
        savedFlags = kernelstandin::state().battBootState;
        kernelstandin::state().serialNumber = "OX000000019";
        kernelstandin::state().battBootState = 0x2;
    }
    char serial[256];
    ASSERT_EQ(HRManager::GetInstance()->getSerialNumber(serial, sizeof serial).value, StatusCode::Success);
    EXPECT_EQ(std::string(serial), "OX000000019");
    int flags = 0;
    ASSERT_EQ(HRManager::GetInstance()->getPMUFlagsState(flags).value, StatusCode::Success);
    EXPECT_EQ(flags, 0x2);
    std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
    kernelstandin::state().serialNumber = savedSerial;
    kernelstandin::state().battBootState = savedFlags;
}

// The kernel makes the fast path's objects first; the process finds the
// same ones by name, and each completion queue is the one the kernel's
// disk driver posts to.
TEST(HRManager, InitializeOpensTheFastPathAndTheSixCompletionQueues)
{
    ASSERT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
    EXPECT_NE(writebuffer::SharedCommandSem, nullptr);
    EXPECT_NE(writebuffer::SharedResponseSem, nullptr);
    EXPECT_NE(writebuffer::SharedMultiResponseSem, nullptr);
    for (unsigned slot = 0; slot < diskcompletion::kCompletionQueues; ++slot) {
        ASSERT_NE(diskcompletion::DiskIOCompleteQ[slot], nullptr) << slot;
        char name[64];
        snprintf(name, sizeof name, "/diskIOCompleteQ-%02u", slot);
        MSG_Q_ID same = vx::msgQOpen(name, 32, 16, vx::MSG_Q_FIFO, 0, nullptr);
        ASSERT_NE(same, nullptr) << name;
        const char message[16] = {char(slot)};
        ASSERT_EQ(vx::msgQSend(same, message, sizeof message, NO_WAIT, vx::MSG_PRI_NORMAL), OK);
        char received[16] = {};
        EXPECT_EQ(vx::msgQReceive(diskcompletion::DiskIOCompleteQ[slot], received, sizeof received, NO_WAIT), 16);
        EXPECT_EQ(received[0], char(slot));
        EXPECT_EQ(vx::msgQClose(same), OK);
    }
}
