/*
 * Exercises the event manager from post to handler: order, full queues, disabled handling,
 * deferred events and an invalid kind. The tests share one manager; an event posted to it is run
 * by the thread of its kind, while the test thread waits on a recorder that the handlers fill. A
 * gate can block such a thread inside a handler, which lets a test fill the queue behind it to an
 * exact depth. Tests with delays speed up the board clock and measure in its ticks.
 */
#include "ixo/foundation/EventManager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/timerLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/KernelStandIn.h"

namespace {

using namespace std::chrono_literals;

// Handlers are never removed, so each test has kinds of its own and every
// handler context lives as long as the program.
EventManager& bus()
{
    // Built on first use and never deleted. The static's initialization runs once even when
    // several threads get here together, and it enables handling only after Initialize.
    static EventManager* manager = [] {
        EventManager* m = EventManager::GetInstance();
        m->Initialize();
        m->EnableEventHandling();
        return m;
    }();
    return *manager;
}

struct Call {
    int tag;
    EVENT_TYPE kind;
    unsigned long word;
    void* pointer;
    std::string thread;
    _Vx_ticks_t tick;
};

// Filled on the event threads and read on the test's thread, hence the lock. Readers get a copy,
// which later events cannot change under them.
class Recorder {
public:
    void add(const Call& call)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mCalls.push_back(call);
        mChanged.notify_all();
    }

    // Generous: only a bus that makes no progress fails it.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(mLock);
        // Counts the calls since the recorder was made, not since this wait began, so calls that
        // came earlier satisfy it at once. It returns false when the time runs out.
        return mChanged.wait_for(hold, 20s, [&] { return mCalls.size() >= count; });
    }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mCalls;
    }

    std::vector<unsigned long> words()
    {
        // Takes no lock here: calls() does that, and the mutex is not recursive.
        std::vector<unsigned long> out;
        for (const Call& call : calls()) {
            out.push_back(call.word);
        }
        return out;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Call> mCalls;
};

// A handler's context: where it records, under which tag.
struct Tagged {
    Recorder* recorder;
    int tag;
};

void record(EVENT_TYPE kind, void* context, unsigned long word, void* pointer)
{
    auto* tagged = static_cast<Tagged*>(context);
    // Thread name and tick are read inside the handler, so they tell where and when the event was
    // handled rather than posted.
    tagged->recorder->add({tagged->tag, kind, word, pointer, vx::taskName(vx::taskIdSelf()), vx::tickGet()});
}

// Holds its kind's thread inside the first event's handler until opened.
class Gate {
public:
    explicit Gate(Recorder& recorder) : mRecorder(recorder) {}

    // Records before it blocks, so the held event is the first in the recorder. The wait gives up
    // the lock, which lets open() in; once open, the gate stays open and later events pass
    // straight through.
    static void handler(EVENT_TYPE kind, void* context, unsigned long word, void* pointer)
    {
        auto* gate = static_cast<Gate*>(context);
        record(kind, &gate->mTagged, word, pointer);
        std::unique_lock<std::mutex> hold(gate->mLock);
        gate->mEntered = true;
        gate->mChanged.notify_all();
        gate->mChanged.wait(hold, [&] { return gate->mOpen; });
    }

    bool waitEntered()
    {
        std::unique_lock<std::mutex> hold(mLock);
        return mChanged.wait_for(hold, 20s, [&] { return mEntered; });
    }

    void open()
    {
        std::lock_guard<std::mutex> hold(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    Recorder& mRecorder;
    // Must stay below mRecorder: members are initialized in the order of declaration, and this one
    // takes the recorder's address through that reference.
    Tagged mTagged{&mRecorder, 0};
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mOpen = false;
};

// The kind's thread holds event 1000 in its handler and the queue holds 1 to 16.
void holdThreadAndFillQueue(EVENT_TYPE kind, Gate& gate)
{
    ASSERT_TRUE(bus().NewEvent(kind, true, 1000ul));
    // Event 1000 has left the queue once its handler is entered. Without this wait it might still
    // fill a slot, and the last of the posts below would find no room.
    ASSERT_TRUE(gate.waitEntered());
    for (unsigned long word = 1; word <= EventManager::kQueueDepth; ++word) {
        ASSERT_TRUE(bus().NewEvent(kind, true, word)) << word;
    }
}

// The order expected after the gate opens: 1000, then 1 to 16, 17 words in all.
std::vector<unsigned long> heldThenQueued()
{
    std::vector<unsigned long> words{1000};
    for (unsigned long word = 1; word <= EventManager::kQueueDepth; ++word) {
        words.push_back(word);
    }
    return words;
}

// Board time runs faster for the test's lifetime.
class ClockScale {
public:
    explicit ClockScale(double scale) { vx::clockScaleSet(scale); }
    // Done in the destructor so that a test left early by a failed ASSERT also restores the normal
    // clock for the tests after it.
    ~ClockScale() { vx::clockScaleSet(1); }
};

// The id the next timer of this program will get (ids are handed out in turn).
int nextTimerId()
{
    // The probe uses up one id, so the next is one higher. This holds only while no other timer is
    // created in between, so call it right before the post under test.
    int probe = 0;
    EXPECT_EQ(vx::timer_create(CLOCK_REALTIME, nullptr, &probe), 0);
    vx::timer_delete(probe);
    return probe + 1;
}

// Adding third, second, fourth and first at alternating ends gives the list first to fourth, so
// the tags must come out as 0, 1, 2, 3.
TEST(EventManager, HandlersRunInListOrderOnTheKindsThread)
{
    static Recorder recorder;
    static Tagged first{&recorder, 0}, second{&recorder, 1}, third{&recorder, 2}, fourth{&recorder, 3};
    const EVENT_TYPE kind = LAYOUT_LEDS_FLASHING_EVENT;
    EXPECT_EQ(bus().AddHandlerEnd(kind, &third, record), 1);
    EXPECT_EQ(bus().AddHandlerStart(kind, &second, record), 2);
    EXPECT_EQ(bus().AddHandlerEnd(kind, &fourth, record), 3);
    EXPECT_EQ(bus().AddHandlerStart(kind, &first, record), 4);

    // Together they never post more than a queue holds: posters do not wait.
    constexpr unsigned long kPosters = 3;
    // 3 posters with 5 events each make 15, below the queue's depth of 16.
    constexpr unsigned long kEach = 5;
    std::vector<std::thread> posters;
    for (unsigned long p = 0; p < kPosters; ++p) {
        posters.emplace_back([=] {
            for (unsigned long i = 0; i < kEach; ++i) {
                EXPECT_TRUE(bus().NewEvent(kind, true, p * 100 + i));
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(recorder.waitFor(kPosters * kEach * 4));

    std::vector<Call> calls = recorder.calls();
    ASSERT_EQ(calls.size(), kPosters * kEach * 4);
    // Per poster, the index of its last event plus one; 0 means none yet. Word 203 is event 3 of
    // poster 2 and stores 4.
    std::vector<unsigned long> lastOfPoster(kPosters, 0);
    // One thread runs the whole list for an event before it takes the next, so each event fills
    // four neighbouring calls.
    for (size_t at = 0; at < calls.size(); at += 4) {
        const unsigned long word = calls[at].word;
        for (int tag = 0; tag < 4; ++tag) {
            const Call& call = calls[at + tag];
            EXPECT_EQ(call.tag, tag) << "event " << word;
            EXPECT_EQ(call.word, word);
            // Posted with a word alone, the event hands its handlers the same value as a pointer.
            EXPECT_EQ(call.pointer, reinterpret_cast<void*>(static_cast<uintptr_t>(word)));
            EXPECT_EQ(call.kind, kind);
            EXPECT_EQ(call.thread, "eRebuild");
        }
        // Each poster's events arrive in the order it posted them.
        const unsigned long poster = word / 100;
        ASSERT_LT(poster, kPosters);
        EXPECT_GT(word % 100 + 1, lastOfPoster[poster]);
        lastOfPoster[poster] = word % 100 + 1;
    }
}

TEST(EventManager, PostToAFullQueueFailsAndIsCounted)
{
    struct Case {
        EVENT_TYPE kind;
        bool traced;
    };
    // The event log's full queue is an expected overload: dropped quietly.
    for (Case c : {Case{CAPACITY_STATUS_EVENT, true}, Case{ELM_POST_EVENT, false}}) {
        SCOPED_TRACE(c.kind);
        // Created once, on the first pass, for both cases, so each pass picks its own by index.
        static Recorder recorders[2];
        static Gate gates[2] = {Gate(recorders[0]), Gate(recorders[1])};
        const int at = c.traced ? 0 : 1;
        bus().AddHandlerEnd(c.kind, &gates[at], Gate::handler);
        holdThreadAndFillQueue(c.kind, gates[at]);
        const UINT32 droppedBefore = bus().GetDroppedEvents(c.kind);

        std::string traced = testconsole::consoleOf([&] { EXPECT_FALSE(bus().NewEvent(c.kind, true, 17ul)); });
        EXPECT_EQ(bus().GetDroppedEvents(c.kind), droppedBefore + 1);
        char expected[128];
        snprintf(expected, sizeof expected, "NewEvent: rc 0xffffffff on msgQSend() for event_type %u; errno = 0x%08x\n",
                 static_cast<unsigned>(c.kind), static_cast<unsigned>(vx::S_objLib_OBJ_UNAVAILABLE));
        // Compares presence with expectation: the message must appear for the first kind and be
        // absent for the second.
        EXPECT_EQ(traced.find(expected) != std::string::npos, c.traced) << traced;

        gates[at].open();
        ASSERT_TRUE(recorders[at].waitFor(EventManager::kQueueDepth + 1));
        // Word 17 is missing from the list: the refused post left the queue as it was.
        EXPECT_EQ(recorders[at].words(), heldThenQueued());
    }
}

TEST(EventManager, DisabledHandlingHoldsEveryKindButHotPlug)
{
    static Recorder held;
    static Recorder hotPlug;
    static Tagged heldTag{&held, 0}, hotPlugTag{&hotPlug, 0};
    bus().AddHandlerStart(PHYS_DISK_EXPUNGE_EVENT, &heldTag, record);
    bus().AddHandlerEnd(DISK_HOTPLUG_EVENT, &hotPlugTag, record);

    bus().DisableEventHandling();
    // Five events fit in the queue, so the posts succeed although nothing takes them out.
    for (unsigned long word = 1; word <= 5; ++word) {
        EXPECT_TRUE(bus().NewEvent(PHYS_DISK_EXPUNGE_EVENT, true, word));
    }
    EXPECT_TRUE(bus().NewEvent(DISK_HOTPLUG_EVENT, true, 0x00020003ul));
    EXPECT_TRUE(hotPlug.waitFor(1));
    EXPECT_EQ(hotPlug.words(), std::vector<unsigned long>{0x00020003ul});
    // Gives a wrongly released event time to show up before the check that none did.
    vx::taskDelay(10);
    EXPECT_TRUE(held.calls().empty());

    bus().EnableEventHandling();
    ASSERT_TRUE(held.waitFor(5));
    EXPECT_EQ(held.words(), (std::vector<unsigned long>{1, 2, 3, 4, 5}));
}

TEST(EventManager, DeferredEventComesOnceAfterItsDelay)
{
    static Recorder recorder;
    static Tagged tag{&recorder, 0};
    bus().AddHandlerEnd(HAM_OPERATION, &tag, record);
    // At this rate the delay of 5 board seconds takes a quarter of a real second.
    ClockScale faster(20);
    static int operation;

    const int timerId = nextTimerId();
    // Read before the post, so the measured span cannot come out shorter than the real delay.
    const _Vx_ticks_t posted = vx::tickGet();
    ASSERT_TRUE(bus().NewDeferredEvent(HAM_OPERATION, &operation, 5));
    ASSERT_TRUE(recorder.waitFor(1));
    const Call call = recorder.calls()[0];
    EXPECT_GE(call.tick - posted, 5u * vx::sysClkRateGet());
    // The upper bound is wide to allow for a loaded host: 100 board seconds are 5 real ones.
    EXPECT_LT(call.tick - posted, 100u * vx::sysClkRateGet());
    EXPECT_EQ(call.pointer, &operation);
    EXPECT_EQ(call.word, reinterpret_cast<uintptr_t>(&operation));

    // Exactly once, and its timer is gone.
    vx::taskDelay(2 * vx::sysClkRateGet());
    EXPECT_EQ(recorder.calls().size(), 1u);
    itimerspec left{};
    // The call fails with EINVAL because the id no longer names a timer.
    EXPECT_EQ(vx::timer_gettime(timerId, &left), -1);
    EXPECT_EQ(errno, EINVAL);

    // No delay: posted at once.
    ASSERT_TRUE(bus().NewDeferredEvent(HAM_OPERATION, &operation, 0));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.calls()[1].pointer, &operation);
}

TEST(EventManager, DeferredEventWaitsOutAFullQueue)
{
    static Recorder recorder;
    static Gate gate(recorder);
    bus().AddHandlerEnd(SPMM_OPERATION, &gate, Gate::handler);
    ClockScale faster(20);
    holdThreadAndFillQueue(SPMM_OPERATION, gate);

    // The pointer is just a number here; it comes back as word 99.
    ASSERT_TRUE(bus().NewDeferredEvent(SPMM_OPERATION, reinterpret_cast<void*>(99), 1));
    // Three board seconds outlast the delay of one, so the event falls due while the queue is
    // still full.
    vx::taskDelay(3 * vx::sysClkRateGet());
    EXPECT_EQ(bus().GetDroppedEvents(SPMM_OPERATION), 0u);

    gate.open();
    std::vector<unsigned long> expected = heldThenQueued();
    // It comes behind the 16 queued events, having waited for room instead of being dropped.
    expected.push_back(99);
    ASSERT_TRUE(recorder.waitFor(expected.size()));
    EXPECT_EQ(recorder.words(), expected);
}

TEST(EventManager, KindBeyondTheLastIsABrokenInvariant)
{
    // Runs in a child because the failed assertion ends the process.
    childtest::Outcome child = childtest::inChild([] {
        (void)bus().NewEvent(static_cast<EVENT_TYPE>(MAX_EVENT_TYPES), true, 0ul); // asserts
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << child.output;
    EXPECT_NE(child.output.find("____EventManager: Invalid Event Types\n"), std::string::npos) << child.output;
    // Kinds run from 0 to 14, so 15 is the first value refused.
    EXPECT_NE(child.output.find("event_type (15) asserted to be  < MAX_EVENT_TYPES (15)"), std::string::npos)
        << child.output;
}

} // namespace
