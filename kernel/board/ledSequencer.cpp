#include "kernel/board/ledSequencer.h"

#include <cstdio>
#include <cstring>

#include "kernel/board/boardLeds.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

ledseq LEDSeqList[kLedControls] = {};
ledctl LEDCtlList[kLedControls] = {
    {kLedIdPower, 2, 0, &LEDSeqList[0], bspSetPowerLED},
    {kLedIdCapacity, 0, 0, &LEDSeqList[1], bspSetCapLED},
    {kLedIdDimming, 0x1019, 0, &LEDSeqList[2], bspSetDim},
};
ledseqctl LEDSeq = {0, 0, nullptr, nullptr, LEDCtlList};

namespace {

struct BspMood {
    const char* name;
    int loops;
    int mult;
    ledstep steps[kLedSteps];
};

constexpr BspMood BspMoodList[] = {
    {"purr", 10, 25, {{0x1014, 1}, {0x1005, 2}, {0, 0}, {0, 0}}},
    {"glitch", -1, 1, {{0x1014, 637}, {0x101F, 35}, {1, 1}, {0, 0}}},
    {"glow", 10, 25, {{0x1001, 4}, {0x101E, 3}, {0, 0}, {0, 0}}},
    {"pulse", -1, 1, {{20, 400}, {31, 1}, {18, 1}, {31, 1}}},
    {"jazz", 10, 10, {{5, 2}, {30, 2}, {18, 5}, {25, 1}}},
    {"warp", 4, 5, {{0x101E, 30}, {0x100F, 9}, {0x1000, 9}, {0, 0}}},
    {"spiral", 10, 10, {{0x1001, 48}, {15, 3}, {25, 2}, {30, 1}}},
};

bool active(const ledseq& seq) { return seq.numloops == -1 || seq.numloops > 0; }

// The step the pattern is at, or null when it has none there.
const ledstep* currentStep(const ledseq& seq)
{
    if (seq.currstep < 0 || seq.currstep >= seq.numsteps) {
        return nullptr;
    }
    return &seq.step[seq.currstep];
}

void advance(ledseq& seq, int elapsed)
{
    if (!active(seq) || seq.nextstepdelta < 0) {
        return;
    }
    seq.nextstepdelta -= elapsed;
    if (seq.nextstepdelta >= 1) {
        return;
    }
    seq.nextstepdelta = -1;
    // Past the last step, or a pattern without steps: back to the first.
    if (++seq.currstep >= seq.numsteps) {
        seq.currstep = 0;
        if (seq.numloops > 0) {
            --seq.numloops;
        }
    }
}

void actuate(ledctl& control)
{
    const ledseq& seq = *control.pSeq;
    const ledstep* step = currentStep(seq);
    int state = control.def_state;
    if (active(seq) && step != nullptr && step->state != -1) {
        state = step->state;
    }
    control.cur_state = state;
    control.pSet(state);
}

void semTakeWaiting(SEM_ID sem)
{
    if (vx::semTake(sem, vx::sysClkRateGet()) == OK) {
        return;
    }
    printf("Still WAITing for LED Seq Sem\n");
    vx::taskDelay(1);
    (void)vx::semTake(sem, WAIT_FOREVER); // a mutex waited for without end is had
    printf("DONE  WAITing for LED Seq Sem\n");
}

void ledSeqSemTake()
{
    if (LEDSeq.Mutex == nullptr) {
        printf("Trying to Take LED Seq Sem ... which has not been created (PROCEED-AT-RISK)\n");
        return;
    }
    semTakeWaiting(LEDSeq.Mutex);
}

void ledSeqSemGive()
{
    if (LEDSeq.Mutex != nullptr) {
        vx::semGive(LEDSeq.Mutex);
    }
}

void ledSeqSemCreate()
{
    LEDSeq.Mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE);
    if (LEDSeq.Mutex == nullptr) {
        printf("CANNOT Create LED Seq Mutex ... Proceeding at Risk\n");
    }
    LEDSeq.WakeUp = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    if (LEDSeq.WakeUp == nullptr) {
        printf("CANNOT Create LED Seq Signal Sem ... Proceeding at Risk\n");
    }
}

// The first control whose identifier shares a bit with the mask.
ledctl* controlOf(int idMask)
{
    for (ledctl& control : LEDCtlList) {
        if ((control.ledId & idMask) != 0) {
            return &control;
        }
    }
    return nullptr;
}

template <typename Action>
void forEachNamed(int idMask, Action&& act)
{
    for (ledctl* control = controlOf(idMask); control != nullptr; control = controlOf(idMask)) {
        act(*control);
        idMask &= ~control->ledId;
    }
}

int leadingSteps(const ledseq& seq)
{
    int steps = 0;
    while (steps < kLedSteps && seq.step[steps].delta >= 1) {
        ++steps;
    }
    return steps;
}

int ledSeqTask()
{
    ledSeqSemTake();
    for (;;) {
        int elapsed = static_cast<int>(LEDSeq.tikNow - LEDSeq.tikPrev);
        int wait = ledSeqPass(LEDSeq.pCtl, kLedControls, elapsed);
        LEDSeq.tikPrev = vx::tickGet();
        ledSeqSemGive();
        if (LEDSeq.WakeUp != nullptr) {
            (void)vx::semTake(LEDSeq.WakeUp, wait); // a time-out is the next step being due
        }
        ledSeqSemTake();
        LEDSeq.tikNow = vx::tickGet();
    }
}

} // namespace

int ledSeqPass(ledctl* controls, int count, int elapsed)
{
    int wait = -1;
    for (int i = 0; i < count; ++i) {
        ledctl& control = controls[i];
        ledseq& seq = *control.pSeq;
        advance(seq, elapsed);
        if (seq.nextstepdelta < 0) {
            actuate(control);
            const ledstep* step = currentStep(seq);
            seq.nextstepdelta = step != nullptr ? step->delta : 0;
        }
        int next = active(seq) && seq.nextstepdelta >= 0 ? seq.nextstepdelta : -1;
        if (next > 0 && (wait < 0 || next < wait)) {
            wait = next;
        }
    }
    return wait;
}

TASK_ID ledSeqLaunch()
{
    for (ledseq& seq : LEDSeqList) {
        seq = ledseq{0, 0, 0, -1, {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    }
    ledSeqSemCreate();
    LEDSeq.tikPrev = LEDSeq.tikNow = vx::tickGet();
    return vx::taskSpawn("tLedSeq", kLedSeqPriority, 0, kLedSeqStackSize, reinterpret_cast<FUNCPTR>(ledSeqTask));
}

int ledSeqDefaultSet(int idMask, int state)
{
    ledSeqSemTake();
    forEachNamed(idMask, [&](ledctl& control) {
        control.def_state = state;
        actuate(control);
    });
    ledSeqSemGive();
    return 0;
}

int ledSeqDefaultGet(int idMask)
{
    ledSeqSemTake();
    const ledctl* control = controlOf(idMask);
    int state = control != nullptr ? control->def_state : 0;
    ledSeqSemGive();
    return state;
}

int sendPmuDimming(int level)
{
    if (level < 0) {
        level = 0;
    }
    if (level == 2) {
        level = 3;
    }
    int state = level > 0 ? (level + 1) / 2 : 0;
    return ledSeqDefaultSet(kLedIdDimming, state);
}

int ledSeqSet(int idMask, const ledseq* sequence)
{
    ledSeqSemTake();
    forEachNamed(idMask, [&](ledctl& control) {
        ledseq& seq = *control.pSeq;
        memcpy(&seq, sequence, sizeof(seq));
        seq.numsteps = leadingSteps(seq);
        seq.numloops = seq.numloops < 0 ? -1 : seq.numloops;
        seq.currstep = 0;
        seq.nextstepdelta = -1;
    });
    ledSeqSemGive();
    ledSeqNudge();
    return 0;
}

int ledSeqTest(int idMask, int loops, int s0, int d0, int s1, int d1, int s2, int d2, int s3, int d3)
{
    const ledstep given[kLedSteps] = {{s0, d0}, {s1, d1}, {s2, d2}, {s3, d3}};
    ledseq seq{loops, 0, 0, 0, {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    for (int i = 0; i < kLedSteps && given[i].delta >= 1; ++i) {
        seq.step[i] = given[i];
    }
    return ledSeqSet(idMask, &seq);
}

void ledSeqNudge()
{
    if (LEDSeq.WakeUp != nullptr) {
        vx::semGive(LEDSeq.WakeUp);
    }
}

void ledCapMask(int mask, int bits)
{
    int old = ledSeqDefaultGet(kLedIdCapacity);
    ledSeqDefaultSet(kLedIdCapacity, (old & ~mask) | (bits & mask));
}

int bspDimSeq(int idMask, int loops, int mult, int s0, int d0, int s1, int d1, int s2, int d2, int s3, int d3)
{
    return ledSeqTest(idMask, loops, s0, d0 * mult, s1, d1 * mult, s2, d2 * mult, s3, d3 * mult);
}

int bspMood(const char* name, int loops, int mult)
{
    ledSeqTest(kLedIdDimming, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    for (const BspMood& mood : BspMoodList) {
        if (strcmp(mood.name, name) != 0) {
            continue;
        }
        int playLoops = loops != 0 ? loops : mood.loops;
        int playMult = mult != 0 ? mult : mood.mult;
        printf("Mood: \"%s\" == %d loops, mult==%d\n", mood.name, playLoops, playMult);
        const ledstep* s = mood.steps;
        return bspDimSeq(kLedIdDimming, playLoops, playMult, s[0].state, s[0].delta, s[1].state, s[1].delta, s[2].state,
                         s[2].delta, s[3].state, s[3].delta);
    }
    return 0;
}
