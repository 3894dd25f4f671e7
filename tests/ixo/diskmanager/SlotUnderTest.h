// One slot's disk object over the test's disk stack, with a request thread
// and a completion thread of its own, as the disk manager gives a slot.
#pragma once

#include <memory>

#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "tests/support/TestTask.h"

namespace slottest {

// What the start-up has done before any disk object exists: the slab pools
// (the system manager's construction), the user event log, the error
// policy that takes the disk errors, the slots' completion queues and the
// power manager (its monitor held back).
inline bool processReady()
{
    static const bool ready = [] {
        SystemManager::GetInstance()->mUserEventLog = new UserEventLogManager;
        return static_cast<ManagerBase*>(ErrorPolicy::GetInstance())->Initialize().ok() &&
               writebuffer::CreateDataFastPathSemaphoresAndNativeQueues() == 1 &&
               DiskPowerManager::GetInstance()->Initialize();
    }();
    return ready;
}

constexpr int kStartEvent = 1;

// The queue's loop runs once the disk is brought up; the completion thread
// from the first bring-up to the end.
class SlotUnderTest {
public:
    explicit SlotUnderTest(unsigned short slot)
        : mSlot(slot), mDisk(std::make_unique<DiskObject>(slot)),
          mThread(std::make_unique<test::TestTask>("tDiskQTest", 102, [this] {
              (void)vxworks_event_receive(kStartEvent);
              if (mRun) {
                  mDisk->GetQueue()->DoRequestLoop();
              }
          }))
    {
    }
    ~SlotUnderTest()
    {
        if (mDisk->IsInitialized()) {
            mDisk->Shutdown(true);
        }
        if (mCompleting) {
            mDisk->GetQueue()->UnloadDiskPack();
        }
        if (!mRun) {
            (void)vxworks_event_send(mThread->id(), kStartEvent);
        }
        mThread.reset();
        (void)CloseDrive(mSlot);
    }

    // Initialize with the insertion number given, the loop started on success.
    int bringUp(UINT32 insertionNumber)
    {
        mDisk->SetInsertionNumber(insertionNumber);
        const int result = mDisk->Initialize(mThread->id());
        if (result == 1 && !mCompleting) {
            mDisk->GetQueue()->LoadDiskPack();
            mCompleting = true;
        }
        if (result == 1 && !mRun) {
            mRun = true;
            (void)vxworks_event_send(mThread->id(), kStartEvent);
        }
        return result;
    }

    DiskObject& disk() { return *mDisk; }

private:
    unsigned short mSlot;
    std::unique_ptr<DiskObject> mDisk;
    bool mRun = false;
    bool mCompleting = false;
    std::unique_ptr<test::TestTask> mThread;
};

} // namespace slottest
