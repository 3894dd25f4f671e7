// The hot-plug thread over the kernel's real hot-plug queue, its clock sped
// up: messages are posted on "/PNPMQ0" as the kernel posts them, and the
// disk add and remove events it sends are caught on the event bus.
#include "ixo/diskpack/DiskHotPlug.h"

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "abi/objectNames.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zelko::abi;
using testwait::eventually;

// Five board seconds pass in one host second: the debounce is a second long.
constexpr double kClockScale = 5;

struct Posted {
    UINT32 tick;
    UINT16 slot;
    UINT32 operation;
};

std::mutex postedLock;
std::vector<Posted> posted;

void catchHotPlug(EVENT_TYPE, void*, unsigned long data, void*)
{
    std::lock_guard<std::mutex> hold(postedLock);
    posted.push_back(
        {static_cast<UINT32>(vx::tickGet()), static_cast<UINT16>(data & 0xFFFF), static_cast<UINT32>(data >> 16)});
}

std::vector<Posted> postedEvents()
{
    std::lock_guard<std::mutex> hold(postedLock);
    return posted;
}

size_t countOf(UINT32 operation)
{
    size_t n = 0;
    for (const Posted& p : postedEvents()) {
        n += p.operation == operation ? 1 : 0;
    }
    return n;
}

UINT32 seconds(UINT32 n) { return n * static_cast<UINT32>(vx::sysClkRateGet()); }

class DiskHotPlugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disks.insert(0);
        disks.insert(1);
    }

    // In the child: the disks up, the bus catching the hot-plug events and
    // the disk manager's start-up starting tHotPlug.
    void startHotPlug()
    {
        ASSERT_NO_FATAL_FAILURE(disks.start());
        vx::clockScaleSet(kClockScale);
        EventManager* events = EventManager::GetInstance();
        ASSERT_TRUE(events->Initialize());
        events->AddHandlerStart(DISK_HOTPLUG_EVENT, nullptr, catchHotPlug);
        // The logs the disk manager posts to, the completion queues and the
        // error policy, as the system's start-up makes them.
        SystemManager::GetInstance()->mEventLog = new EventLogManager;
        SystemManager::GetInstance()->mUserEventLog = new UserEventLogManager;
        ASSERT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
        ASSERT_EQ(static_cast<ManagerBase*>(ErrorPolicy::GetInstance())->Initialize().value, StatusCode::Success);
        Registered<DiskHotPlugService>::Set(DiskHotPlug::GetInstance());
        ASSERT_EQ(DiskManager::GetInstance()->Initialize().value, StatusCode::Success);
        events->EnableEventHandling();
        queue = vx::msgQOpen(kPnpMsgQName, 0, 0, 0, 0, nullptr);
        ASSERT_NE(queue, nullptr);
        thread = vx::taskNameToId("tHotPlug");
        ASSERT_NE(thread, TASK_ID(0));
    }

    void send(UINT32 event, UINT32 slot, INT32 seqno = 0)
    {
        const RtpEventMessage message{event, 0, slot, seqno};
        ASSERT_EQ(vx::msgQSend(queue, reinterpret_cast<const char*>(&message), sizeof message, WAIT_FOREVER, 0), OK);
    }

    void runInChild(const std::function<void()>& body) { output = childtest::passesInChild(body); }

    diskstack::DiskStack disks;
    MSG_Q_ID queue = nullptr;
    TASK_ID thread = 0;
    std::string output;
};

TEST_F(DiskHotPlugTest, AnInsertionIsDebouncedFiveSecondsAndARepeatDoesNotExtendIt)
{
    runInChild([&] {
        ASSERT_NO_FATAL_FAILURE(startHotPlug());
        const UINT32 first = static_cast<UINT32>(vx::tickGet());
        send(RTP_EVENT_DRIVE_INSERT, 1, 7);
        // The second message 4 s into the debounce: the add still comes 5 s
        // after the first.
        ASSERT_TRUE(eventually([&] { return static_cast<UINT32>(vx::tickGet()) - first >= seconds(4); }));
        const UINT32 second = static_cast<UINT32>(vx::tickGet());
        send(RTP_EVENT_DRIVE_INSERT, 1, 7);
        // A removal during the debounce changes nothing.
        send(RTP_EVENT_DRIVE_REMOVE, 1);
        ASSERT_TRUE(eventually([&] { return countOf(DiskHotPlug::kAdd) == 1; }));
        const Posted add = postedEvents().front();
        EXPECT_EQ(add.slot, 1);
        EXPECT_GE(add.tick - first, seconds(5));
        EXPECT_LT(add.tick - second, seconds(5)) << "the repeat extended the debounce";
        // Nothing else follows: the next event is the remove of slot 0.
        send(RTP_EVENT_DRIVE_REMOVE, 0);
        ASSERT_TRUE(eventually([&] { return countOf(DiskHotPlug::kRemove) == 1; }));
        EXPECT_EQ(postedEvents().size(), 2u);
        EXPECT_EQ(postedEvents().back().slot, 0);
    });
    EXPECT_NE(output.find("StartDebounce DriveNumber: 1, OldState : 2, NewState : 0"), std::string::npos) << output;
    EXPECT_NE(output.find("StartDebounce DriveNumber: 1, OldState : 0, NewState : 0"), std::string::npos) << output;
    EXPECT_EQ(childtest::occurrences(output, "CALLING SYSTEM_ADD_DISK_EVENT for physical disk 1"), 1u) << output;
}

// The kernel reports one pull twice: the remove message and the presence
// pins. One remove event goes out until the slot has been added again.
TEST_F(DiskHotPlugTest, OnePullPostsOneRemoveUntilTheDiskIsAddedAgain)
{
    runInChild([&] {
        ASSERT_NO_FATAL_FAILURE(startHotPlug());
        send(RTP_EVENT_DRIVE_REMOVE, 1);
        send(RTP_EVENT_DRIVE_REMOVE, 1);
        send(RTP_EVENT_DRIVE_REMOVE, 0);
        ASSERT_TRUE(eventually([&] { return postedEvents().size() == 2; }));
        send(RTP_EVENT_DRIVE_INSERT, 1, 8);
        ASSERT_TRUE(eventually([&] { return countOf(DiskHotPlug::kAdd) == 1; }));
        send(RTP_EVENT_DRIVE_REMOVE, 1);
        ASSERT_TRUE(eventually([&] { return postedEvents().size() == 4; }));
        const std::vector<Posted> events = postedEvents();
        const UINT32 expected[][2] = {
            {1, DiskHotPlug::kRemove}, {0, DiskHotPlug::kRemove}, {1, DiskHotPlug::kAdd}, {1, DiskHotPlug::kRemove}};
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].slot, expected[i][0]) << i;
            EXPECT_EQ(events[i].operation, expected[i][1]) << i;
        }
    });
}

TEST_F(DiskHotPlugTest, AMessageNamingASlotOutsideTheBaysIsDropped)
{
    runInChild([&] {
        ASSERT_NO_FATAL_FAILURE(startHotPlug());
        for (UINT32 event : {RTP_EVENT_DRIVE_INSERT, RTP_EVENT_DRIVE_REMOVE, RTP_EVENT_DRIVE_START_FAILED}) {
            send(event, 6);
            send(event, 0x1FFFF); // the low 16 bits name the slot
        }
        // The thread goes on: the next message is handled.
        send(RTP_EVENT_DRIVE_REMOVE, 0);
        ASSERT_TRUE(eventually([&] { return !postedEvents().empty(); }));
        EXPECT_EQ(postedEvents().size(), 1u);
        EXPECT_EQ(postedEvents().front().slot, 0);
        EXPECT_EQ(ErrorPolicy::GetInstance()->blockErrorCount(), 0u);
    });
    for (const char* line : {"hotplug message 0 names slot 6, not 0 to 5: dropped",
                             "hotplug message 1 names slot 65535, not 0 to 5: dropped",
                             "hotplug message 5 names slot 6, not 0 to 5: dropped"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
}

// The records go only once the thread has parked: Shutdown returns with
// the thread suspended, a debounce it had running never completes.
TEST_F(DiskHotPlugTest, ShutdownWhileTheThreadRunsParksItBeforeTheRecordsGo)
{
    runInChild([&] {
        ASSERT_NO_FATAL_FAILURE(startHotPlug());
        send(RTP_EVENT_DRIVE_INSERT, 1, 9);
        ASSERT_TRUE(eventually([&] { return vx::taskIsSuspended(thread) == FALSE; }));
        DiskHotPlug::GetInstance()->Shutdown();
        std::cout << "Shutdown returned" << std::endl;
        EXPECT_TRUE(eventually([&] { return vx::taskIsSuspended(thread) == TRUE; }));
        const UINT32 after = static_cast<UINT32>(vx::tickGet());
        ASSERT_TRUE(eventually([&] { return static_cast<UINT32>(vx::tickGet()) - after >= seconds(6); }));
        EXPECT_EQ(countOf(DiskHotPlug::kAdd), 0u);
    });
    const size_t parked = output.find("DiskHotPlug: ****++++++Shutdown flag set - Suspending thread tHotPlug");
    ASSERT_NE(parked, std::string::npos) << output;
    EXPECT_LT(parked, output.find("Shutdown returned")) << output;
}

TEST(DiskHotPlugPowerUp, PowerUpsAreSpacedEightSecondsApart)
{
    constexpr UINT32 kRate = 60;
    const struct {
        const char* name;
        UINT32 now;
        UINT32 next;
        UINT32 at;
        UINT32 nextAfter;
    } cases[] = {
        {"nothing pending: 1 s from now", 1000, 1000 - 1, 1060, 1000 + 480},
        {"pending at now: the stored tick", 1000, 1000, 1000, 1480},
        {"the second of one scan: 8 s after the scan", 1000, 1480, 1480, 1960},
        {"3 s after the last was scheduled: its stored tick", 1180, 1480, 1480, 1960},
        {"long after: 1 s from now again", 5000, 1960, 5060, 5480},
    };
    for (const auto& c : cases) {
        UINT32 next = c.next;
        EXPECT_EQ(DiskHotPlug::SchedulePowerUp(c.now, kRate, next), c.at) << c.name;
        EXPECT_EQ(next, c.nextAfter) << c.name;
    }
}

} // namespace
