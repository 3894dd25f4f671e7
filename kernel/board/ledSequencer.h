// The LED sequencer: the task tLedSeq plays short timed patterns on three
// LED groups (the power LED, the capacity meter and the brightness) and
// shows each group's default state when no pattern plays. Patterns and
// defaults come from start-up, the register device and the console.
#pragma once

#include "abi/ixoRegisterRecords.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

using zelko::abi::ledseq;
using zelko::abi::ledstep;

// The groups' identifier bits.
constexpr int kLedIdPower = 0x1;
constexpr int kLedIdCapacity = 0x10;
constexpr int kLedIdDimming = 0x1000;
constexpr int kLedControls = 3;
constexpr int kLedSteps = 4;

constexpr int kLedSeqPriority = 100;
constexpr size_t kLedSeqStackSize = 16384;

// One group: its identifier bit, its default and shown states, its pattern
// and the routine that shows a state.
struct ledctl {
    INT32 ledId;
    INT32 def_state;
    INT32 cur_state;
    ledseq* pSeq;
    int (*pSet)(int state);
};

struct ledseqctl {
    _Vx_ticks_t tikPrev; // when the task went to sleep
    _Vx_ticks_t tikNow;  // when it woke
    SEM_ID Mutex;
    SEM_ID WakeUp;
    ledctl* pCtl;
};

extern ledseq LEDSeqList[kLedControls];
extern ledctl LEDCtlList[kLedControls];
extern ledseqctl LEDSeq;

// Resets the patterns, makes the semaphores and starts tLedSeq; its id.
TASK_ID ledSeqLaunch();

// Each acts on every group the mask names.
int ledSeqDefaultSet(int idMask, int state);
// The first named group's default, or 0.
int ledSeqDefaultGet(int idMask);
// The host's dimming level as the dimming group's default state.
int sendPmuDimming(int level);
int ledSeqSet(int idMask, const ledseq* sequence);
// Plays (s0, d0) ... (s3, d3), up to the first duration below 1, `loops`
// times (-1 for ever).
int ledSeqTest(int idMask, int loops, int s0, int d0, int s1, int d1, int s2, int d2, int s3, int d3);
// Wakes the task.
void ledSeqNudge();
// The capacity group's default takes the bits of the mask from `bits`.
void ledCapMask(int mask, int bits);

// ledSeqTest with every duration multiplied by `mult`.
int bspDimSeq(int idMask, int loops, int mult, int s0, int d0, int s1, int d1, int s2, int d2, int s3, int d3);
// Plays a named brightness pattern; arguments of 0 take the pattern's own
// loops and multiplier. An unknown name only stops the current pattern.
int bspMood(const char* name, int loops, int mult);

// One pass of the task over `count` controls, `elapsed` ticks after the
// last: moves the patterns on and shows what is due. The ticks until the
// next step is due, or -1 when none is.
int ledSeqPass(ledctl* controls, int count, int elapsed);
