#include "ixo/hostrequest/HRManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskCompletionQueues.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "tests/support/KernelStandIn.h"

// The board queries go to the transport registered with the manager; the
// stand-in kernel answers the USB transport's system calls.
class HRManagerQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        mSavedSerial = kernelstandin::state().serialNumber;
        mSavedFlags = kernelstandin::state().battBootState;
        kernelstandin::state().serialNumber = "OX000000019";
        kernelstandin::state().battBootState = 0x2;
    }
    void TearDown() override
    {
        HRManager::GetInstance()->setTransport(USBTransport::GetInstance());
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        kernelstandin::state().serialNumber = mSavedSerial;
        kernelstandin::state().battBootState = mSavedFlags;
    }

private:
    std::string mSavedSerial;
    UINT32 mSavedFlags = 0;
};

TEST_F(HRManagerQueries, BoardQueriesAnswerAsTheRegisteredTransportDoes)
{
    HRManager& hrm = *HRManager::GetInstance();
    hrm.setTransport(USBTransport::GetInstance());
    char serial[256];
    ASSERT_EQ(hrm.getSerialNumber(serial, sizeof serial).value, StatusCode::Success);
    EXPECT_EQ(std::string(serial), "OX000000019");
    int flags = 0;
    ASSERT_EQ(hrm.getPMUFlagsState(flags).value, StatusCode::Success);
    EXPECT_EQ(flags, 0x2);
    bool onBattery = false;
    ASSERT_EQ(hrm.getBattBootState(onBattery).value, StatusCode::Success);
    EXPECT_TRUE(onBattery);
    EXPECT_FALSE(hrm.isEsataUp());
}

TEST_F(HRManagerQueries, WithoutATransportEachQueryFailsAsWhenTheKernelCannotBeAsked)
{
    HRManager& hrm = *HRManager::GetInstance();
    hrm.setTransport(nullptr);
    char serial[16] = "untouched";
    EXPECT_EQ(hrm.getSerialNumber(serial, sizeof serial).value, StatusCode::InternalError);
    EXPECT_EQ(std::string(serial), "untouched");
    int flags = 0x7;
    EXPECT_EQ(hrm.getPMUFlagsState(flags).value, StatusCode::InternalError);
    EXPECT_EQ(flags, 0);
    bool onBattery = true;
    EXPECT_EQ(hrm.getBattBootState(onBattery).value, StatusCode::InternalError);
    EXPECT_TRUE(onBattery);
    EXPECT_FALSE(hrm.isEsataUp());
}

// Each state change is counted and then passed to the listener; without a
// listener it is only counted.
TEST(HRManager, TransportChangesAreCountedAndPassedToTheListener)
{
    static std::vector<int> heard;
    HRManager& hrm = *HRManager::GetInstance();
    hrm.setTransportStateListener([](int state) { heard.push_back(state); });
    const UINT32 before = hrm.numTransportsUp();
    hrm.transportChange(0, 4);
    EXPECT_EQ(hrm.numTransportsUp(), before + 1);
    hrm.transportChange(2, 4);
    EXPECT_EQ(hrm.numTransportsUp(), before + 1);
    hrm.transportChange(1, 4);
    EXPECT_EQ(hrm.numTransportsUp(), before);
    EXPECT_EQ(heard, (std::vector<int>{0, 2, 1}));

    hrm.setTransportStateListener(nullptr);
    hrm.transportChange(0, 5);
    EXPECT_EQ(hrm.numTransportsUp(), before + 1);
    hrm.transportChange(1, 5);
    EXPECT_EQ(hrm.numTransportsUp(), before);
    EXPECT_EQ(heard.size(), 3u);
}

// The kernel makes the fast path's objects first; the process finds the
// same ones by name, and each completion queue is the one the kernel's
// disk driver posts to.
TEST(HRManager, InitializeOpensTheFastPathAndTheSixCompletionQueues)
{
    // Once a process: another test of this program may have run it.
    if (!HRManager::GetInstance()->hasInitialised()) {
        ASSERT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
    }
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
