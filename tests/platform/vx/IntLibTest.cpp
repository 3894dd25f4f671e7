/*
 * Drives interrupt connect, enable, raise, level and lock calls, mostly on two lines of its own,
 * and checks which thread ran the routines, how often and in what context. Connected routines
 * write to global atomics, in most tests the gSeen slot chosen by the routine's parameter, and the
 * test thread polls these with eventually. That something did not happen is shown by a fixed wait,
 * settle, before a count is read. The last fixture covers device work, which a thread gives and
 * which later runs on that same thread as it enters a wait that may block.
 */
#include <atomic>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/board/socIntConnect.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/IntControl.h"
#include "platform/vx/intLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/spinLockLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using boardtest::eventually;

// SoC lines no board model raises.
constexpr int kLineA = 200;
constexpr int kLineB = 201;

// The kernel's thread id fits an atomic and compares as a plain number, so a routine can store it
// for the test thread to compare with its own.
pid_t hostTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// What one handler call saw.
struct Seen {
    // Raised last in record, so a test that has seen the count can read the other fields of that
    // call.
    std::atomic<int> calls{0};
    std::atomic<int> parameter{0};
    // Stays -1 when the routine that ran was not given a cause.
    std::atomic<int> cause{-1};
    std::atomic<BOOL> inInterrupt{FALSE};
    std::atomic<pid_t> tid{0};
    // The thread of the first call: later calls may come before it is read.
    std::atomic<pid_t> firstTid{0};
};

// Indexed by the parameter a routine was connected with, so record may only be connected with 0 to
// 3.
Seen gSeen[4];

void record(_Vx_usr_arg_t which)
{
    Seen& s = gSeen[which];
    s.inInterrupt = vx::intContext();
    s.tid = hostTid();
    // A count of 0 marks the first call since the slot was reset; later calls overwrite tid but
    // leave firstTid alone.
    if (s.calls == 0) {
        s.firstTid = hostTid();
    }
    s.parameter = static_cast<int>(which);
    // Must stay the last write: tests wait on calls and then read tid, parameter and inInterrupt
    // without further waiting.
    ++s.calls;
}

void recordCause(_Vx_usr_arg_t which, int cause)
{
    // Stored before record raises the count, so a test woken by the count finds the cause in
    // place.
    gSeen[which].cause = cause;
    record(which);
}

// The cast changes the type and not the address, so asIsr(record) in a disconnect names the same
// routine as in the connect.
VOIDFUNCPTR asIsr(void (*routine)(_Vx_usr_arg_t)) { return reinterpret_cast<VOIDFUNCPTR>(routine); }
VOIDFUNCPTR asCauseIsr(void (*routine)(_Vx_usr_arg_t, int)) { return reinterpret_cast<VOIDFUNCPTR>(routine); }

// Gives each test cleared slots and takes record off both lines afterwards. A test that connects
// another routine has to disconnect it itself.
class IntLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the count, the cause and the first thread are cleared. The other fields may hold
        // values from an earlier test until calls is above 0.
        for (Seen& s : gSeen) {
            s.calls = 0;
            s.cause = -1;
            s.firstTid = 0;
        }
    }

    void TearDown() override
    {
        for (int line : {kLineA, kLineB}) {
            // The line is closed before its routines are removed. Most of the eight disconnects
            // find nothing connected, and their result is ignored for that reason.
            vx::intDisable(line);
            for (_Vx_usr_arg_t which = 0; which < 4; ++which) {
                vx::intDisconnect(INUM_TO_IVEC(line), asIsr(record), which);
            }
        }
    }

    // Returns void because the ASSERT macros return from the function they stand in; a failure
    // here ends this helper and not the calling test.
    static void connectAndEnable(int line, _Vx_usr_arg_t which)
    {
        ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(line), asIsr(record), which), OK);
        ASSERT_EQ(vx::intEnable(line), OK);
    }

    // Long enough for a handler that could run to have run.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};

TEST_F(IntLib, RaisedLinesRunTheirHandlersInInterruptContextOnOneInterruptThread)
{
    connectAndEnable(kLineA, 1);
    connectAndEnable(kLineB, 2);
    vx::intRaise(kLineA);
    vx::intRaise(kLineB);
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1 && gSeen[2].calls == 1; }));
    EXPECT_EQ(gSeen[1].parameter, 1);
    EXPECT_EQ(gSeen[2].parameter, 2);
    EXPECT_TRUE(gSeen[1].inInterrupt);
    EXPECT_TRUE(gSeen[2].inInterrupt);
    EXPECT_EQ(gSeen[1].tid, gSeen[2].tid);
    EXPECT_NE(gSeen[1].tid, hostTid());
    // Interrupt context belongs to the thread running the handler, so the raising thread does not
    // see itself in it.
    EXPECT_FALSE(vx::intContext());
}

TEST_F(IntLib, DisabledLineStaysPendingUntilEnabledAndIsDeliveredOnce)
{
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(record), 1), OK);
    // Two raises on a closed line merge into one pending interrupt: the count goes from 0 to 1
    // after the enable and stays there.
    vx::intRaise(kLineA);
    vx::intRaise(kLineA);
    settle();
    EXPECT_EQ(gSeen[1].calls, 0);
    ASSERT_EQ(vx::intEnable(kLineA), OK);
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1; }));
    // A second delivery would come after the wait above has already seen 1, so the count is read
    // again after a pause.
    settle();
    EXPECT_EQ(gSeen[1].calls, 1);
}

TEST_F(IntLib, LineWithoutRoutineStaysPendingUntilOneIsConnected)
{
    ASSERT_EQ(vx::intEnable(kLineA), OK);
    vx::intRaise(kLineA);
    settle();
    // Here the connect is what opens the line, so it has to start the delivery itself, with no new
    // raise.
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(record), 1), OK);
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1; }));
}

void recordAndFail(_Vx_usr_arg_t which)
{
    // Sets a value other than the ENOENT the raising thread holds, so the test can tell whether
    // that thread's errno was put back.
    errno = EIO;
    record(which);
}

TEST_F(IntLib, LineRaisedHereWhileTheInterruptThreadIdlesRunsAtOnceOnTheRaisingThread)
{
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(recordAndFail), 1), OK);
    ASSERT_EQ(vx::intEnable(kLineA), OK);
    // Lets the interrupt thread go idle after the enable, since the line is run on the raising
    // thread only in that state.
    settle();
    errno = ENOENT;
    vx::intRaiseHere(kLineA);
    EXPECT_EQ(errno, ENOENT) << "the interrupted thread keeps its errno";
    // Read with no waiting: the routine has to have finished by the time intRaiseHere returns.
    EXPECT_EQ(gSeen[1].calls, 1);
    EXPECT_EQ(gSeen[1].tid, hostTid());
    EXPECT_TRUE(gSeen[1].inInterrupt);
    EXPECT_FALSE(vx::intContext());
    settle();
    EXPECT_EQ(gSeen[1].calls, 1) << "delivered once";
    // TearDown removes only record, so this routine has to go here.
    vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(recordAndFail), 1);
}

// A thread that cannot take the interrupt now, or a line that cannot be
// delivered yet, leaves the line to the interrupt thread.
TEST_F(IntLib, LineRaisedHereInsideIntLockOrAHandlerOrWhileClosedWaitsForTheInterruptThread)
{
    connectAndEnable(kLineA, 1);
    // Connected but not enabled, which keeps line B closed until the last part of the test.
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineB), asIsr(record), 2), OK);
    settle();
    int key = vx::intLock();
    vx::intRaiseHere(kLineA);
    settle();
    EXPECT_EQ(gSeen[1].calls, 0);
    vx::intUnlock(key);
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1; }));
    // The unlock lets the interrupt thread deliver the line; it does not run the handler on the
    // unlocking thread.
    EXPECT_NE(gSeen[1].tid, hostTid());

    // With the interrupt thread idle again, only the interrupt context below can be what keeps the
    // line from running here.
    settle();
    {
        // Puts this thread in interrupt context for the block, as if it were inside a handler,
        // without raising a line.
        vx::detail::IntContextScope atInterrupt;
        vx::intRaiseHere(kLineA);
    }
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 2; }));
    EXPECT_NE(gSeen[1].tid, hostTid());

    vx::intRaiseHere(kLineB);
    settle();
    EXPECT_EQ(gSeen[2].calls, 0);
    ASSERT_EQ(vx::intEnable(kLineB), OK);
    ASSERT_TRUE(eventually([] { return gSeen[2].calls == 1; }));
    EXPECT_NE(gSeen[2].tid, hostTid());
}

// A raising thread never waits for another's intLock: a stopper holding it
// could be waiting for the raising thread.
TEST_F(IntLib, LineRaisedHereWhileAnotherThreadHoldsIntLockWaitsForTheUnlock)
{
    connectAndEnable(kLineA, 1);
    settle();
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        int key = vx::intLock();
        locked = true;
        while (!release) {
            std::this_thread::yield();
        }
        vx::intUnlock(key);
    });
    // The raiser starts only once the lock is held; earlier, it could take the interrupt itself.
    ASSERT_TRUE(eventually([&] { return locked.load(); }));
    std::atomic<bool> raised{false};
    std::thread raiser([&] {
        vx::intRaiseHere(kLineA);
        raised = true;
    });
    // An EXPECT, so that a failure still reaches the release and the joins; returning here would
    // destroy joinable threads and end the process.
    EXPECT_TRUE(eventually([&] { return raised.load(); }));
    EXPECT_EQ(gSeen[1].calls, 0);
    release = true;
    holder.join();
    raiser.join();
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1; }));
    EXPECT_NE(gSeen[1].tid, hostTid());
}

std::atomic<int> gLockedInHandler{0};

// Runs on the interrupt thread while handlers are being delivered, and would hang there if the
// lock could not be taken again by its holder.
void lockInside(_Vx_usr_arg_t)
{
    int key = vx::intLock();
    ++gLockedInHandler;
    vx::intUnlock(key);
}

TEST_F(IntLib, IntLockKeepsHandlersOutUntilTheOutermostUnlock)
{
    gLockedInHandler = 0;
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineB), asIsr(lockInside), 0), OK);
    ASSERT_EQ(vx::intEnable(kLineB), OK);
    int outer = vx::intLock();
    int inner = vx::intLock();
    vx::intRaise(kLineB);
    settle();
    // The inner key restores the state the inner lock found, which was locked, so the handler must
    // still wait after this.
    vx::intUnlock(inner);
    settle();
    EXPECT_EQ(gLockedInHandler, 0);
    vx::intUnlock(outer);
    EXPECT_TRUE(eventually([] { return gLockedInHandler == 1; })) << "a handler may take the lock it runs under";
    vx::intDisconnect(INUM_TO_IVEC(kLineB), asIsr(lockInside), 0);
}

std::atomic<int> gLevelCalls{0};

// Takes the line number as its parameter, not a gSeen index. Calls 1 and 2 leave the level
// asserted, so the line is delivered again; call 3 lowers it and the count stays at 3.
void deassertOnThirdCall(_Vx_usr_arg_t line)
{
    if (++gLevelCalls == 3) {
        vx::intLevelSet(static_cast<int>(line), FALSE);
    }
}

TEST_F(IntLib, AssertedLevelIsDeliveredUntilDeasserted)
{
    gLevelCalls = 0;
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(deassertOnThirdCall), kLineA), OK);
    ASSERT_EQ(vx::intEnable(kLineA), OK);
    vx::intLevelSet(kLineA, TRUE);
    ASSERT_TRUE(eventually([] { return gLevelCalls >= 3; }));
    settle();
    EXPECT_EQ(gLevelCalls, 3);
    vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(deassertOnThirdCall), kLineA);
}

// Records each call on line A's level and lowers the level at the call
// numbered gLowerOnCall.
std::atomic<int> gLowerOnCall{1};

void recordAndLower(_Vx_usr_arg_t which)
{
    record(which);
    // record has already counted this call, so calls is its number. With gLowerOnCall at 2, the
    // first call compares 1 with 2 and leaves the level up, and the second lowers it.
    if (gSeen[which].calls == gLowerOnCall) {
        vx::intLevelSet(kLineA, FALSE);
    }
}

// A level raised on a line that cannot take it yet (disabled, or with no
// routine) stays raised and is delivered once the line opens.
TEST_F(IntLib, LevelOnAClosedLineIsDeliveredOnceTheLineOpens)
{
    for (const bool connectFirst : {true, false}) {
        SCOPED_TRACE(connectFirst ? "disabled" : "no routine");
        // SetUp runs once for the whole test, so the slot is cleared by hand for each of the two
        // orders.
        gSeen[1].calls = 0;
        gLowerOnCall = 1;
        if (connectFirst) {
            ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(recordAndLower), 1), OK);
        } else {
            ASSERT_EQ(vx::intEnable(kLineA), OK);
        }
        vx::intLevelSet(kLineA, TRUE);
        settle();
        EXPECT_EQ(gSeen[1].calls, 0);
        if (connectFirst) {
            ASSERT_EQ(vx::intEnable(kLineA), OK);
        } else {
            ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(recordAndLower), 1), OK);
        }
        ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1; }));
        vx::intDisable(kLineA);
        // The wait above can end after record has counted but before the level is lowered. The
        // disconnect waits for a running routine to return, so the next round starts with the
        // level down.
        vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(recordAndLower), 1);
    }
}

// Connects recordAndLower to line A for the tests that set a level from the calling thread.
class IntLevelHere : public IntLib {
protected:
    void connect(int lowerOnCall)
    {
        gLowerOnCall = lowerOnCall;
        ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(recordAndLower), 1), OK);
        ASSERT_EQ(vx::intEnable(kLineA), OK);
        // The telling thread can run the routines itself only while the interrupt thread is idle.
        settle();
    }
    void TearDown() override
    {
        // Comes before the base TearDown, which knows only record.
        vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(recordAndLower), 1);
        IntLib::TearDown();
    }
};

TEST_F(IntLevelHere, AnAssertionRunsTheRoutinesOnTheTellingThreadUntilTheyLowerIt)
{
    connect(1);
    vx::intLevelSetHere(kLineA, TRUE);
    EXPECT_EQ(gSeen[1].calls, 1);
    EXPECT_EQ(gSeen[1].tid, hostTid());
    EXPECT_TRUE(gSeen[1].inInterrupt);
    EXPECT_FALSE(vx::intContext());
    settle();
    EXPECT_EQ(gSeen[1].calls, 1) << "a lowered level is not delivered again";
}

TEST_F(IntLevelHere, ALevelTheRoutinesLeaveAssertedGoesOnOnTheInterruptThread)
{
    connect(2);
    vx::intLevelSetHere(kLineA, TRUE);
    // The second call may already have overwritten tid, so the first thread is read from firstTid.
    EXPECT_EQ(gSeen[1].firstTid, hostTid()) << "first call on the telling thread";
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 2; }));
    EXPECT_NE(gSeen[1].tid, hostTid());
    settle();
    EXPECT_EQ(gSeen[1].calls, 2);
}

TEST_F(IntLevelHere, AnAssertionInsideIntLockIsLeftToTheInterruptThread)
{
    connect(1);
    int key = vx::intLock();
    vx::intLevelSetHere(kLineA, TRUE);
    EXPECT_EQ(gSeen[1].calls, 0);
    vx::intUnlock(key);
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1; }));
    EXPECT_NE(gSeen[1].tid, hostTid());
}

TEST_F(IntLib, RoutinesChainOnceEachAndDisconnectedOnesNoLongerRun)
{
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(record), 1), OK);
    // The same routine with the same parameter is accepted again but kept once; parameter 2 makes
    // a separate entry.
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(record), 1), OK);
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(record), 2), OK);
    ASSERT_EQ(vx::intEnable(kLineA), OK);
    vx::intRaise(kLineA);
    ASSERT_TRUE(eventually([] { return gSeen[2].calls == 1; }));
    // Needs no wait of its own: routine 1 was connected first and runs earlier in the chain than
    // routine 2, whose call was just seen.
    EXPECT_EQ(gSeen[1].calls, 1);

    ASSERT_EQ(vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(record), 1), OK);
    // Fails because the repeated connect above left a single entry, which the first disconnect
    // removed.
    EXPECT_EQ(vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(record), 1), ERROR);
    vx::intRaise(kLineA);
    ASSERT_TRUE(eventually([] { return gSeen[2].calls == 2; }));
    EXPECT_EQ(gSeen[1].calls, 1);
}

std::atomic<bool> gHandlerEntered{false};
std::atomic<bool> gHandlerRelease{false};
std::atomic<bool> gHandlerReturned{false};

// Keeps the interrupt thread inside a routine until the test lets go, so a disconnect can be made
// to overlap it.
void holdUntilReleased(_Vx_usr_arg_t)
{
    gHandlerEntered = true;
    while (!gHandlerRelease) {
        std::this_thread::yield();
    }
    gHandlerReturned = true;
}

// A driver frees what its routine uses once the disconnect returns.
TEST_F(IntLib, DisconnectReturnsOnlyOnceTheRoutineRunningMeanwhileHasReturned)
{
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(holdUntilReleased), 0), OK);
    ASSERT_EQ(vx::intEnable(kLineA), OK);
    vx::intRaise(kLineA);
    ASSERT_TRUE(eventually([] { return gHandlerEntered.load(); }));

    std::atomic<bool> disconnected{false};
    std::atomic<bool> routineReturnedFirst{false};
    // The disconnect blocks while the routine runs, so it needs its own thread; the test thread
    // has to stay free to set gHandlerRelease.
    std::thread remover([&] {
        EXPECT_EQ(vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(holdUntilReleased), 0), OK);
        // Sampled right after the disconnect returns: false here would mean it returned while the
        // routine was still running.
        routineReturnedFirst = gHandlerReturned.load();
        disconnected = true;
    });
    settle();
    EXPECT_FALSE(disconnected);
    gHandlerRelease = true;
    remover.join();
    EXPECT_TRUE(routineReturnedFirst);
}

std::atomic<int> gConnectFromHandler{0};
std::atomic<int> gConnectErrno{0};

void connectInside(_Vx_usr_arg_t)
{
    gConnectErrno = 0;
    if (vx::intConnect(INUM_TO_IVEC(kLineB), asIsr(record), 3) == ERROR) {
        gConnectErrno = errno;
    }
    // Counted last, so the test reads gConnectErrno only after the connect's outcome is stored. A
    // connect that succeeded would leave it at 0.
    ++gConnectFromHandler;
}

TEST_F(IntLib, RefusesBadVectorsRoutinesAndConnectingFromAHandler)
{
    errno = 0;
    // The refused vectors, -1 and kIntVectorCount, lie just outside the two ends of the range.
    EXPECT_EQ(vx::intConnect(INUM_TO_IVEC(-1), asIsr(record), 0), ERROR);
    EXPECT_EQ(errno, vx::S_intLib_INVALID_VECTOR);
    EXPECT_EQ(vx::intConnect(INUM_TO_IVEC(vx::kIntVectorCount), asIsr(record), 0), ERROR);
    EXPECT_EQ(vx::intEnable(vx::kIntVectorCount), ERROR);
    EXPECT_EQ(vx::intDisable(-1), ERROR);
    EXPECT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), nullptr, 0), ERROR);

    gConnectFromHandler = 0;
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLineA), asIsr(connectInside), 0), OK);
    ASSERT_EQ(vx::intEnable(kLineA), OK);
    vx::intRaise(kLineA);
    ASSERT_TRUE(eventually([] { return gConnectFromHandler == 1; }));
    EXPECT_EQ(gConnectErrno, vx::S_intLib_NOT_ISR_CALLABLE);
    vx::intDisconnect(INUM_TO_IVEC(kLineA), asIsr(connectInside), 0);
}

TEST_F(IntLib, CauseConnectorsPassTheCauseAndKeepOneRoutinePerCause)
{
    ASSERT_EQ(vx::vxGppIntConnect(65, asCauseIsr(recordCause), 0), OK);
    ASSERT_EQ(vx::vxGppIntConnect(65, asCauseIsr(recordCause), 1), OK); // replaces
    ASSERT_EQ(vx::vxGppIntEnable(65), OK);
    ASSERT_EQ(vx::vxIdmaIntConnect(1, 3, asCauseIsr(recordCause), 2), OK);
    ASSERT_EQ(vx::vxIdmaIntEnable(1, 3), OK);
    ASSERT_EQ(vx::vxXorIntConnect(3, 9, asCauseIsr(recordCause), 3), OK);
    vx::intRaise(vx::gppIntVector(65));
    vx::intRaise(vx::idmaIntVector(1, 3));
    vx::intRaise(vx::xorIntVector(3, 9));
    ASSERT_TRUE(eventually([] { return gSeen[1].calls == 1 && gSeen[2].calls == 1; }));
    // Parameter 0 was replaced by parameter 1 on the same cause, so slot 0 must stay untouched
    // although cause 65 was delivered.
    EXPECT_EQ(gSeen[0].calls, 0);
    EXPECT_EQ(gSeen[1].cause, 65);
    EXPECT_EQ(gSeen[2].cause, 3);
    EXPECT_TRUE(gSeen[2].inInterrupt);
    settle();
    EXPECT_EQ(gSeen[3].calls, 0) << "the XOR cause is not enabled yet";
    // The raise made while the cause was disabled is still pending, so the enable alone delivers
    // it.
    ASSERT_EQ(vx::vxXorIntEnable(3, 9), OK);
    ASSERT_TRUE(eventually([] { return gSeen[3].calls == 1; }));
    EXPECT_EQ(gSeen[3].cause, 9);

    // Distinct causes have distinct vectors, all above the SoC's lines.
    EXPECT_NE(vx::idmaIntVector(1, 3), vx::idmaIntVector(3, 1));
    EXPECT_GE(vx::gppIntVector(0), 256);
    // TearDown closes only lines A and B, so the causes enabled here are disabled by the test.
    for (int disable : {vx::vxGppIntDisable(65), vx::vxIdmaIntDisable(1, 3), vx::vxXorIntDisable(3, 9)}) {
        EXPECT_EQ(disable, OK);
    }
    EXPECT_EQ(vx::vxGppIntConnect(vx::kGppPins, asCauseIsr(recordCause), 0), ERROR);
    EXPECT_EQ(vx::vxIdmaIntEnable(vx::kIdmaChannels, 0), ERROR);
    EXPECT_EQ(vx::vxXorIntConnect(0, vx::kXorCauses, asCauseIsr(recordCause), 0), ERROR);
}

class DeviceWork : public IntLib {
protected:
    void SetUp() override
    {
        IntLib::SetUp();
        for (vx::spinlockIsr_t& l : mLocks) {
            vx::spinLockIsrInit(&l, 0);
        }
        // Starts full, so a semTake with WAIT_FOREVER returns at once yet still counts as a wait
        // that may block.
        mFull = vx::semBCreate(0, vx::SEM_FULL);
        mQueue = vx::msgQCreate(1, 4, 0);
        ASSERT_NE(mFull, nullptr);
        ASSERT_NE(mQueue, nullptr);
    }
    void TearDown() override
    {
        (void)vx::semDelete(mFull);
        (void)vx::msgQDelete(mQueue);
        IntLib::TearDown();
    }

    // Gives work that records where and how it ran.
    bool give()
    {
        // The work captures the fixture and runs later on the giving thread, so plain members are
        // enough for mTid and mHeldOff. The result is false when the work is refused.
        return vx::detail::deviceWorkAdd([this] {
            mTid = hostTid();
            mHeldOff = !vx::detail::interruptibleHere();
            ++mRuns;
        });
    }

    // Gives the work under an ISR spinlock, as a driver issues.
    void giveUnderASpinlock()
    {
        vx::spinLockIsrTake(&mLocks[0]);
        ASSERT_TRUE(give());
        vx::spinLockIsrGive(&mLocks[0]);
    }

    vx::spinlockIsr_t mLocks[2];
    SEM_ID mFull = nullptr;
    MSG_Q_ID mQueue = nullptr;
    std::atomic<int> mRuns{0};
    pid_t mTid = 0;
    // Starts true, so the check that interrupts were on fails if the work has not run.
    bool mHeldOff = true;
};

TEST_F(DeviceWork, WaitsForTheGiverToLeaveWhatHeldInterruptsOffAndThenToWait)
{
    using Step = std::function<void(vx::spinlockIsr_t*, int&)>;
    // One way of holding interrupts off: takes run in order before the work is given, gives after
    // it. The int passed to each step carries the intLock key from the lock to its unlock.
    struct Case {
        const char* how;
        std::vector<Step> takes;
        std::vector<Step> gives;
    };
    auto spinTake = [](int n) { return [n](vx::spinlockIsr_t* l, int&) { vx::spinLockIsrTake(&l[n]); }; };
    auto spinGive = [](int n) { return [n](vx::spinlockIsr_t* l, int&) { vx::spinLockIsrGive(&l[n]); }; };
    auto lock = [](vx::spinlockIsr_t*, int& key) { key = vx::intLock(); };
    auto unlock = [](vx::spinlockIsr_t*, int& key) { vx::intUnlock(key); };
    const Case cases[] = {
        {"nothing held", {}, {}},
        {"an ISR spinlock", {spinTake(0)}, {spinGive(0)}},
        {"two ISR spinlocks", {spinTake(0), spinTake(1)}, {spinGive(1), spinGive(0)}},
        {"intLock", {lock}, {unlock}},
        {"an ISR spinlock inside intLock", {lock, spinTake(0)}, {spinGive(0), unlock}},
        {"intLock inside an ISR spinlock", {spinTake(0), lock}, {unlock, spinGive(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        mRuns = 0;
        int key = 0;
        for (const auto& take : c.takes) {
            take(mLocks, key);
        }
        ASSERT_TRUE(give());
        for (const auto& release : c.gives) {
            release(mLocks, key);
        }
        // Even the last release does not run the work; it stays pending until the wait below.
        EXPECT_EQ(mRuns, 0) << "the giver has not waited yet";
        ASSERT_EQ(vx::semTake(mFull, WAIT_FOREVER), OK);
        // Fills the semaphore again so that the next case does not block.
        ASSERT_EQ(vx::semGive(mFull), OK);
        EXPECT_EQ(mRuns, 1);
        EXPECT_EQ(mTid, hostTid());
        EXPECT_FALSE(mHeldOff) << "it ran with interrupts on";
    }
}

TEST_F(DeviceWork, RunsAsTheGiverEntersAWaitThatMayBlock)
{
    struct Case {
        const char* wait;
        std::function<void()> enter;
        // Runs expected as soon as the wait returns: 1 if its timeout allows blocking, 0 with
        // NO_WAIT.
        int runs;
    };
    const char message[4] = {};
    char received[4];
    const Case cases[] = {
        {"semTake", [&] { (void)vx::semTake(mFull, 1); }, 1},
        {"msgQReceive", [&] { (void)vx::msgQReceive(mQueue, received, sizeof received, WAIT_FOREVER); }, 1},
        {"taskDelay", [] { (void)vx::taskDelay(0); }, 1},
        {"a semTake that may not block", [&] { (void)vx::semTake(mFull, NO_WAIT); }, 0},
        {"a msgQReceive that may not block", [&] { (void)vx::msgQReceive(mQueue, received, 4, NO_WAIT); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        mRuns = 0;
        (void)vx::semGive(mFull);
        // The queue holds one message, so this send succeeds because each round ends by emptying
        // it. With a message and a full semaphore ready, none of the waits has to block.
        ASSERT_EQ(vx::msgQSend(mQueue, message, sizeof message, NO_WAIT, vx::MSG_PRI_NORMAL), OK);
        giveUnderASpinlock();
        c.enter();
        EXPECT_EQ(mRuns, c.runs);
        (void)vx::taskDelay(0); // what was left runs here
        (void)vx::msgQReceive(mQueue, received, sizeof received, NO_WAIT);
        // The work runs once per round, whichever wait triggered it: a NO_WAIT case goes from 0 to
        // 1 at the taskDelay above.
        EXPECT_EQ(mRuns, 1);
    }
}

TEST_F(DeviceWork, IsRefusedInInterruptContext)
{
    {
        vx::detail::IntContextScope scope;
        EXPECT_FALSE(give());
    }
    // This wait would run any pending work, so a count of 0 after it shows that the refused work
    // was dropped.
    ASSERT_EQ(vx::semTake(mFull, WAIT_FOREVER), OK);
    EXPECT_EQ(mRuns, 0) << "nothing was kept for later";
}

} // namespace
