// The LED manager: the process's driver of the front-panel LEDs over the
// kernel's register device. Here it holds the device and forwards pattern
// requests to the kernel's LED sequencer.
// TODO(system): the slot and power colours, their blinking thread, the
// other requests and the console commands.
#pragma once

#include "ixo/debug/StatusCode.h"
#include "platform/vx/vxTypes.h"

class LEDMan {
public:
    static LEDMan* GetInstance();

    // Opens the register device; DDM_OpenLEDPortFailed when it cannot.
    // Once it has succeeded, later calls do nothing.
    StatusCode Initialize();

    // Plays the steps on the LEDs of `id` (a mask of sequencer LED ids) for
    // `loops` loops (-1 for ever, 0 stops the sequence); steps are taken in
    // order up to the first whose duration is not positive.
    void SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2);
    void SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2,
                   INT32 state3, INT32 duration3);
    void SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2,
                   INT32 state3, INT32 duration3, INT32 state4, INT32 duration4);

private:
    LEDMan() = default;

    // Missing steps have duration 0.
    void sendSequence(UINT32 id, INT32 loops, const INT32 (&steps)[8]);

    int mFd = -1;
    bool mInitialized = false;
};
