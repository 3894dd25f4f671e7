#include "ixo/hostrequest/HRManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ixo/diskmanager/DiskCompletionQueues.h"
#include "ixo/system/SystemHooks.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/support/CachedEventLog.h"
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

// LUNs made and found through the CAT of a loaded pack whose lookup table
// starts empty.
namespace {

using cltload::kTiB;
using cltload::table;

void onEmptyTable(const std::function<void(HRManager&)>& body)
{
    // The posts find the system's event logs through its hooks.
    installSystemHooks();
    clusterpack::onLoadedPack([&] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        HRManager::GetInstance()->maxLun = 0;
        body(*HRManager::GetInstance());
    });
}

} // namespace

TEST(HRManagerLuns, CreatedLunsAreCommittedRaiseMaxLunAndArePosted)
{
    onEmptyTable([](HRManager& hrm) {
        ASSERT_EQ(hrm.createLun(0, true, 0, false).value, StatusCode::Success);
        EXPECT_EQ(table().GetMaxLbaSupported(0), SystemDrivePackInfo.mMaxDefaultLBA);
        EXPECT_EQ(table().Header().identifier[0], CATLookupTable::kFirstIdentifier);
        EXPECT_EQ(hrm.maxLun, 0u);

        ASSERT_EQ(hrm.createLun(3 * kTiB - 1, true, 1234, true).value, StatusCode::Success);
        EXPECT_EQ(hrm.maxLun, 1u);
        EXPECT_TRUE(cachedlog::eventPosted("HRM:createLun: created LUN #1 at 3.00TiB"));
        ASSERT_EQ(hrm.createLun(3, true, 0, false).value, StatusCode::Success);

        // A LUN below the highest in use leaves it.
        hrm.maxLun = 5;
        ASSERT_EQ(hrm.createLun(3, true, 0, false).value, StatusCode::Success);
        EXPECT_TRUE(table().HasLunBeenUsed(3, true));
        EXPECT_EQ(hrm.maxLun, 5u);

        // The records were committed: the table read again holds them.
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
        EXPECT_EQ(table().GetMaxLbaSupported(1), 3 * kTiB - 1);
        EXPECT_EQ(table().Header().identifier[1], 1234u);
        EXPECT_NE(table().Header().lunInfo[1].flags & CATLunInfo::CAT_LUNINFO_FLAG_BACKUP_LUN, 0);
        for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
            EXPECT_EQ(table().HasLunBeenUsed(lun, true), lun <= 3) << lun;
        }
    });
}

// Sizes just short of 2^31 and 2^32 blocks are taken 136 blocks lower.
TEST(HRManagerLuns, MaximumLbasJustBelowTheTwoLimitsAreLowered)
{
    onEmptyTable([](HRManager& hrm) {
        const std::vector<std::pair<UINT64, UINT64>> cases = {
            {0x7FFFFF78, 0x7FFFFF78}, {0x7FFFFF79, 0x7FFFFEF1}, {0x7FFFFFFF, 0x7FFFFF77}, {0x80000000, 0x80000000},
            {0xFFFFFF78, 0xFFFFFF78}, {0xFFFFFF79, 0xFFFFFEF1}, {0xFFFFFFFF, 0xFFFFFF77}, {0x100000000, 0x100000000}};
        for (UINT32 lun = 0; lun < cases.size(); ++lun) {
            ASSERT_EQ(hrm.createLun(cases[lun].first, true, 0, false).value, StatusCode::Success) << lun;
            EXPECT_EQ(table().GetMaxLbaSupported(lun), cases[lun].second) << std::hex << cases[lun].first;
        }
    });
}

TEST(HRManagerLuns, ALunTheCatRefusesIsPostedAndLeavesMaxLun)
{
    onEmptyTable([](HRManager& hrm) {
        // More CAT zones than a LUN's zone list holds.
        EXPECT_EQ(hrm.createLun(1ull << 40, true, 0, false).value, StatusCode::CATM_LBAOutOfRange);
        EXPECT_EQ(hrm.maxLun, 0u);
        EXPECT_FALSE(table().HasLunBeenUsed(0, true));
        EXPECT_TRUE(cachedlog::eventPosted("HRM::createLun: failed by CAT with status StatusCode::CATM_LBAOutOfRange"));
    });
}

// The load takes the highest LUN in use, whatever maxLun held, and makes
// the CAT zones of every LUN up to it.
TEST(HRManagerLuns, LoadTakesTheHighestLunInUseAndMakesTheirCatZones)
{
    onEmptyTable([](HRManager& hrm) {
        hrm.maxLun = 9;
        ASSERT_EQ(hrm.LoadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(hrm.maxLun, 0u);

        for (UINT32 lun = 0; lun < 3; ++lun) {
            ASSERT_EQ(cltload::createLun(kTiB + 7), lun);
        }
        table().Header().lunInfo[2].numberOfZones = 0; // its record free again
        ASSERT_EQ(hrm.LoadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(hrm.maxLun, 1u);
        for (UINT32 lun = 0; lun <= 1; ++lun) {
            ASSERT_GT(table().NumberOfZones(lun), 0u) << lun;
            for (UINT32 index = 0; index < table().NumberOfZones(lun); ++index) {
                EXPECT_NE(table().zoneLists[lun][index], 0u) << lun << " " << index;
            }
        }
        EXPECT_EQ(table().zoneLists[2][0], 0u);
    });
}
