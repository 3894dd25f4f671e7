// The LED manager: the process's driver of the front-panel LEDs over the
// kernel's register device. The system policy tells it the colours of the
// slot LEDs and the power LED, as pairs (a pair of different colours
// blinks); its thread, tLEDMan, writes them and does the blinking, since
// the kernel offers none for these LEDs. Pattern requests for the kernel's
// LED sequencer, the capacity meter's switch-off and single-LED commands
// go straight to the device in the caller's thread.
#pragma once

#include <atomic>
#include <ostream>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

class LEDMan {
public:
    // Slot colour codes (2 bits per slot, slot n in bits 2n and 2n+1); the
    // device lights the elements whose bits are clear.
    static constexpr UINT8 kSlotAmber = 0;
    static constexpr UINT8 kSlotRed = 1;
    static constexpr UINT8 kSlotGreen = 2;
    static constexpr UINT8 kSlotOff = 3;
    static constexpr UINT32 kSlotCount = 6;
    static constexpr UINT32 kAllSlotsOff = 0xFFF;
    // A power colour not set yet.
    static constexpr UINT8 kPowerColorNotSet = 0xFF;
    // Clock ticks per blink phase.
    static constexpr int kFlashingPeriod = 54;
    static constexpr int kThreadPriority = 100;

    // LED ids of the kernel's LED sequencer (a mask).
    static constexpr UINT32 kSeqPower = 0x1;
    static constexpr UINT32 kSeqPowerWait = 0x2;
    static constexpr UINT32 kSeqSysFault = 0x4;
    static constexpr UINT32 kSeqBladeFault = 0x8;
    static constexpr UINT32 kSeqCapacity = 0x10;
    static constexpr UINT32 kSeqFanFault = 0x20;
    static constexpr UINT32 kSeqExpFault = 0x40;
    static constexpr UINT32 kSeqDimming = 0x1000;

    // Never destroyed: the shutdown paths show patterns while the process exits.
    static LEDMan* GetInstance();
    LEDMan(const LEDMan&) = delete;
    LEDMan& operator=(const LEDMan&) = delete;

    // Sets the colours up (every slot off, no power colour), creates the
    // wake-up semaphore and tLEDMan, and opens the register device;
    // DDM_OpenLEDPortFailed when it cannot, and the next call repeats the
    // set-up. Once it has succeeded, later calls do nothing.
    StatusCode Initialize();

    // Stores the slot's colours for the two blink phases (slot colour
    // codes) and wakes the thread when either changed; never blocks.
    void SetSlotLed(UINT8 slotNum, UINT8 color1, UINT8 color2);
    // Stores the power LED's colours for the two phases (low two bits:
    // 0 off, 1 red, 2 green, 3 amber; higher bits only make colours
    // differ) and wakes the thread when they changed; never blocks.
    void SetPowerLed(UINT8 color1, UINT8 color2);
    void capMeterOff();
    // The state the sequencer shows on the LEDs of `id` outside a sequence.
    void SetLEDSeqDefault(UINT32 id, INT32 state);
    // Plays the steps on the LEDs of `id` (a mask of sequencer LED ids) for
    // `loops` loops (-1 for ever, 0 stops the sequence); steps are taken in
    // order up to the first whose duration is not positive.
    void SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2);
    void SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2, INT32 state3,
                   INT32 duration3);
    void SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2, INT32 state3,
                   INT32 duration3, INT32 state4, INT32 duration4);
    // Sends a single-LED command with the value as one byte.
    void SetLED(int command, int value);

    // tLEDMan's entry: runs LEDLoop on the singleton for ever.
    static int LEDThread(...);
    void Dump(std::ostream& os, bool verbose);

private:
    LEDMan() = default;

    [[noreturn]] void LEDLoop();
    void UpdatePowerLED();
    // Missing steps have duration 0.
    void sendSequence(UINT32 id, INT32 loops, const INT32 (&steps)[8]);

    TASK_ID mThreadId = 0;
    SEM_ID mWakeSem = nullptr;
    int mFd = -1;
    // Written by the policy's callers, read by tLEDMan without a lock.
    std::atomic<UINT32> slotsColor1{0};
    std::atomic<UINT32> slotsColor2{0};
    std::atomic<UINT8> powerColor1{kPowerColorNotSet};
    std::atomic<UINT8> powerColor2{kPowerColorNotSet};
    // Kept by tLEDMan; the dump reads them too.
    std::atomic<int> mFlashingPeriod{-1};
    std::atomic<bool> ledBlinkState{true};
    UINT8 mLastPowerColor = kPowerColorNotSet;
    bool mInitialized = false;
};
