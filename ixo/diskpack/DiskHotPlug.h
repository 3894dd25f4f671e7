// The hot-plug service: the thread tHotPlug reads the kernel's hot-plug
// queue "/PNPMQ0" and turns its messages into disk add and remove events
// for the disk manager, which starts and stops it as its DiskHotPlugService
// (the system manager's start-up registers it). An insertion is debounced
// for 5 seconds before its add event; a drive the presence pins show
// unpowered is powered up, power-ups spaced 8 seconds apart; the kernel's
// hardware messages go to the system manager (HotPlugSystem) or the error
// policy. One record per slot, touched only on tHotPlug: the queue reader
// runs the timer callback on that thread.
#pragma once

#include <atomic>

#include "abi/rtpEventRecords.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

class DiskHotPlug : public DiskHotPlugService {
public:
    static constexpr UINT16 kSlots = 6;
    static constexpr int kThreadPriority = 118;
    // Operations of DISK_HOTPLUG_EVENT's high 16 bits.
    static constexpr UINT32 kAdd = 1;
    static constexpr UINT32 kRemove = 2;

    class DebounceState {
    public:
        enum State : INT32 { Debouncing = 0, PowerDelay = 1, Idle = 2 };

        explicit DebounceState(UINT16 slot) : driveNumber(slot) {}
        // Posts the add event once a debounce has lasted 5 s, powers the
        // slot once its power-up is due.
        void CheckDebounceTimer();

        INT32 state = Idle;
        const UINT16 driveNumber;
        // Debouncing: its start; PowerDelay: when to power the slot; Idle: 0.
        UINT32 tick = 0;
    };

    // When a slot found unpowered is to be powered: not before `now` plus
    // 1 s, and 8 s after the power-up scheduled before it. `next` is the
    // earliest tick for the following one, advanced here.
    static UINT32 SchedulePowerUp(UINT32 now, UINT32 ticksPerSecond, UINT32& next);

    static DiskHotPlug* GetInstance();

    // Makes the records, opens the queue and starts tHotPlug; a thread that
    // cannot be made is an assertion.
    bool Initialize() override;
    // Stops the thread: the records are freed once it has parked.
    void Shutdown() override;
    void MainLoop(void* argument);

    StatusCode InsertDisk(unsigned short slot, int insertionNumber);
    StatusCode RemoveDisk(unsigned short slot);
    static void CheckDebounceTimers();

private:
    DiskHotPlug() = default;

    void handleMessage(const zelko::abi::RtpEventMessage& message);
    // The disk-change message: the presence pins against the slots' power.
    void scanPresence();
    void startPowerDelay(DebounceState& record);
    // The thread parks for good: Shutdown may free the records then.
    void park();

    DebounceState* debounceStates[kSlots] = {};
    std::atomic<bool> shutdownRequested{false};
    int hotPlugThread = 0;
    UINT32 nextPowerUpTick = 0;
    // Bit n: slot n's remove event went out and no add since. The kernel
    // reports one pull twice (the remove message and the presence pins):
    // the second is dropped.
    UINT32 removePosted = 0;
    SEM_ID parked = nullptr;
};
