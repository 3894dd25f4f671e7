// The disk power manager: puts the unit's disks into power idle after a
// minute without requests and spins them down after the time to standby,
// dims the front-panel LEDs meanwhile, and brings the disks back when the
// next request arrives (staggered spin-up, or a staggered power-up after the
// slots' power was removed). Its monitor thread also switches single slots
// back on after a power cycle asked for by the disk error handling.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/vxTypes.h"

class ReentrantLockObject;

// Sets the front-panel LED brightness through the PMU; negative on failure.
[[nodiscard]] int pmuSetLedLevel(UINT32 level);

class DiskPowerManager {
public:
    // The unit's disk power state.
    enum DiskPMStateType : UINT32 {
        kNotStarted = 0,
        kFullPower = 1,
        kPowerIdle = 2,
        kStandby = 3,
        kWaking = 4,
        kPoweredOff = 5,
    };

    static constexpr UINT32 kSlotCount = 6;
    // A raw tick count: the idle threshold does not follow the clock rate.
    static constexpr UINT64 kIdleTicks = 3600;
    static constexpr UINT32 kDefaultStandbySeconds = 840;
    // The time-out in seconds a woken disk request carries.
    static constexpr int kRequestTimeoutSeconds = 20;
    static constexpr int kMonitorPriority = 101;
    static constexpr int kPowerCycleQueueDepth = 50;
    static constexpr int kPowerCycleMessageBytes = 100;

    static DiskPowerManager* GetInstance();

    // Sets up the state, the time to standby, the power-cycle queue and the
    // monitor thread, which stays suspended until ResumeMonitor.
    bool Initialize();
    void ResumeMonitor();

    void SetTimeToStandby(unsigned long seconds);
    // In ticks; 0 when spin-down is disabled.
    UINT32 GetTimeToStandby() const { return mTimeToStandby; }

    // Lock-free read of the power state.
    DiskPMStateType GetSystemState() const;
    // Enters a power state and commands the drives accordingly.
    void SetSystemState(DiskPMStateType state);

    // The monitor's idle and standby decision.
    StatusCode CheckForIOActivity();

    // Brings the disks back to full power if needed; -1 from system resume.
    // Answers the time-out in seconds for the caller's request (0 while the
    // unit is over temperature). At full power: one atomic read.
    int WakeupSystem(int slot);

    void SpinUpDrives(int slot);
    void PowerupDrives();

    // Switches the slot off now; the monitor switches it on again. A slot
    // above 5 is refused with a trace; there is no callback.
    void SlotPowerCycleAsync(unsigned long slot);

    [[noreturn]] void MainLoop();
    static int diskPowerManagerThread(void* arg);

    DiskPowerManager(const DiskPowerManager&) = delete;
    DiskPowerManager& operator=(const DiskPowerManager&) = delete;

private:
    DiskPowerManager();

    // State change bodies, called with rDiskPwrMLock held.
    void EnterPowerIdle();
    void EnterStandby();
    void PowerOffAllSlots();
    // Sends the idle or standby command to every usable slot.
    void CommandUsableDrives(int command);
    UINT32 PresentMask() const;
    bool SlotUsable(unsigned slot) const;
    // Around a spin-up or power-up: the time the disks were down, then the
    // time the wake-up took.
    void BeginWake(const char* downTime);
    void EndWake(const char* wakeTime);
    // Reboots when a powered-up slot's disk went, came or changed.
    void CheckPoweredUpSlot(unsigned slot, bool found);
    [[noreturn]] void RebootForSlot(unsigned slot, const char* what);
    void RestoreLeds();
    // The monitor's power cycles: a slot goes on again once its time off
    // is over, however many messages arrive meanwhile.
    void ArmPowerCycle(int slot);
    void CountDownPowerCycles();
    int TicksToNextEvent(UINT64 nextCheck) const;

    UINT32 mTimeToStandby = 0;
    TASK_ID mMonitorTask = TASK_ID_ERROR;
    QV_ATOMIC32 mSystemState = kNotStarted;
    UINT64 mIdleStart = 0;
    UINT64 mStandbyStart = 0;
    MSG_Q_ID mPowerCycleQueue = nullptr;
    // Per slot, the tick at which a power-cycled slot goes on again; 0
    // while none waits.
    UINT32 mPowerCycleCountdown[kSlotCount] = {};
    UINT64 mWakeStart = 0;
    ReentrantLockObject* rDiskPwrMLock;
};
