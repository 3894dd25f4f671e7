/*
 * Exercises the event handler list: the order in which handlers run, the counts returned by adds,
 * removal by handle, and changes made while a dispatch is under way. Most tests go through a
 * fixture that adds a recording handler, dispatches one event on the list and compares the names
 * in call order. A recorder may carry a hook that changes the list from inside its own call. The
 * last two tests hold dispatches inside a handler with semaphores, so that another thread can
 * remove that handler at a known moment.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ixo/foundation/EventHandlerList.h"
#include "platform/vx/semLib.h"
#include "tests/support/ThreadRunner.h"

namespace {

using threadtest::Runner;

// What each handler saw, in call order; a handler's context is its Recorder.
struct Call {
    std::string name;
    EVENT_TYPE type;
    unsigned long argument;
    void* pointerArgument;
};

struct Fixture;

// The hook runs inside the handler's call, after the call is recorded. The handle is still 0 while
// the add is running and is filled in once it returns, so hooks read it when they are called.
struct Recorder {
    Fixture* fixture;
    std::string name;
    void (*then)(Recorder&) = nullptr;
    unsigned long handle = 0;
};

// Owns its recorders until it is destroyed, even those whose handler was removed, so a hook can go
// on using its recorder after removing itself. The calls are not locked: two dispatches through
// one fixture must not overlap.
struct Fixture {
    EventHandlerList list{CAPACITY_STATUS_EVENT};
    std::vector<Call> calls;
    std::vector<Recorder*> recorders;

    ~Fixture()
    {
        for (Recorder* r : recorders) {
            delete r;
        }
    }

    // Static, because the list takes a plain function with a context pointer; the recorder leads
    // back to the fixture.
    static void Record(EVENT_TYPE type, void* context, unsigned long argument, void* pointerArgument)
    {
        Recorder& r = *static_cast<Recorder*>(context);
        r.fixture->calls.push_back({r.name, type, argument, pointerArgument});
        if (r.then != nullptr) {
            r.then(r);
        }
    }

    Recorder* NewRecorder(const std::string& name, void (*then)(Recorder&))
    {
        recorders.push_back(new Recorder{this, name, then});
        return recorders.back();
    }

    // An add returns the number of handlers now in the list, not the handle. The fixture therefore
    // counts along: handles start at 1 and go up by one with each add at either end, so every add
    // must go through AtEnd or AtStart for the count to stay right.
    UINT16 AtEnd(const std::string& name, void (*then)(Recorder&) = nullptr)
    {
        Recorder* r = NewRecorder(name, then);
        UINT16 count = list.AddHandlerEnd(r, &Record);
        r->handle = ++lastHandle;
        return count;
    }

    UINT16 AtStart(const std::string& name, void (*then)(Recorder&) = nullptr)
    {
        Recorder* r = NewRecorder(name, then);
        UINT16 count = list.AddHandlerStart(r, &Record);
        r->handle = ++lastHandle;
        return count;
    }

    // Forgets the calls of the previous dispatch first, so the names returned belong to this one
    // alone.
    std::vector<std::string> Dispatch()
    {
        calls.clear();
        EXPECT_EQ(list.HandleEvent(7, this).value, StatusCode::Success);
        std::vector<std::string> names;
        for (const Call& c : calls) {
            names.push_back(c.name);
        }
        return names;
    }

    unsigned long lastHandle = 0;
};

using Names = std::vector<std::string>;

TEST(EventHandlerList, HandlersRunInListOrderWithTheirContextAndTheEventsArguments)
{
    Fixture f;
    EXPECT_EQ(f.AtEnd("A"), 1u);
    EXPECT_EQ(f.AtStart("B"), 2u);
    EXPECT_EQ(f.AtEnd("C"), 3u);
    EXPECT_EQ(f.AtStart("D"), 4u);
    // The list grows as A, then B A, then B A C, then D B A C.
    EXPECT_EQ(f.Dispatch(), (Names{"D", "B", "A", "C"}));
    for (const Call& c : f.calls) {
        EXPECT_EQ(c.type, CAPACITY_STATUS_EVENT);
        EXPECT_EQ(c.argument, 7u);
        EXPECT_EQ(c.pointerArgument, &f);
    }
    EXPECT_EQ(f.recorders[0]->handle, 1u);
    EXPECT_EQ(f.recorders[1]->handle, 2u);
}

TEST(EventHandlerList, AnEmptyListCallsNothing)
{
    Fixture f;
    EXPECT_EQ(f.Dispatch(), Names{});
}

TEST(EventHandlerList, RemovalFindsAHandleOnceAndHandlesAreNeverReused)
{
    Fixture f;
    f.AtEnd("A");
    f.AtEnd("B");
    f.AtEnd("C");
    EXPECT_TRUE(f.list.RemoveHandler(2));
    EXPECT_FALSE(f.list.RemoveHandler(2));
    EXPECT_FALSE(f.list.RemoveHandler(99));
    EXPECT_EQ(f.Dispatch(), (Names{"A", "C"}));
    EXPECT_TRUE(f.list.RemoveHandler(1));
    EXPECT_TRUE(f.list.RemoveHandler(3));
    EXPECT_EQ(f.Dispatch(), Names{});
    // The count after each add tells the handlers that are left; the handle goes on from 3.
    EXPECT_EQ(f.AtStart("D"), 1u);
    EXPECT_EQ(f.AtEnd("E"), 2u);
    // Handle 3 belonged to C and stays dead. D holds 4 and E holds 5, so removing 4 leaves E.
    EXPECT_FALSE(f.list.RemoveHandler(3));
    EXPECT_TRUE(f.list.RemoveHandler(4));
    EXPECT_EQ(f.Dispatch(), Names{"E"});
}

TEST(EventHandlerList, HandlersAddedDuringADispatchAtTheTailAreReachedAtTheHeadAreNot)
{
    Fixture f;
    f.AtEnd("A", [](Recorder& r) {
        // True only in the first dispatch, when A is the sole recorder. Without this check each
        // dispatch would add two more handlers.
        if (r.fixture->recorders.size() == 1) {
            r.fixture->AtStart("head");
            r.fixture->AtEnd("tail");
        }
    });
    // The new head lies behind the dispatch, which is already at A, so it waits for the next one;
    // the new tail lies ahead and is reached.
    EXPECT_EQ(f.Dispatch(), (Names{"A", "tail"}));
    EXPECT_EQ(f.Dispatch(), (Names{"head", "A", "tail"}));
}

// The removed entries are freed as the dispatch leaves them: the sanitizer
// build reports any use after that.
TEST(EventHandlerList, AHandlerMayRemoveItselfOrItsNeighboursDuringADispatch)
{
    Fixture f;
    f.AtEnd("A");
    f.AtEnd("self", [](Recorder& r) { EXPECT_TRUE(r.fixture->list.RemoveHandler(r.handle)); });
    f.AtEnd("next", [](Recorder& r) {
        // This handler has handle 3: it removes 4, which is still to come, and 1, which has
        // already run.
        EXPECT_TRUE(r.fixture->list.RemoveHandler(r.handle + 1));
        EXPECT_TRUE(r.fixture->list.RemoveHandler(1));
        // Clears the hook, since in the second dispatch both handles are gone and the removals
        // would return false.
        r.then = nullptr;
    });
    f.AtEnd("skipped");
    f.AtEnd("last");
    EXPECT_EQ(f.Dispatch(), (Names{"A", "self", "next", "last"}));
    EXPECT_EQ(f.Dispatch(), (Names{"next", "last"}));
    EXPECT_EQ(f.AtEnd("F"), 3u);
}

TEST(EventHandlerList, AnotherThreadMayRemoveTheHandlerThatADispatchIsCalling)
{
    // Static, so that the handler's lambda can use them without a capture and still convert to a
    // plain function pointer.
    static SEM_ID entered;
    static SEM_ID proceed;
    entered = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    proceed = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    Fixture f;
    f.AtEnd("blocking", [](Recorder&) {
        vx::semGive(entered);
        EXPECT_EQ(vx::semTake(proceed, WAIT_FOREVER), OK);
    });
    f.AtEnd("after");
    Names seen;
    {
        Runner dispatcher("tDispatch", 100, [&] { seen = f.Dispatch(); });
        // From here the dispatcher stands inside the first handler, so the removals below hit an
        // entry in use.
        ASSERT_EQ(vx::semTake(entered, threadtest::kFinishTicks), OK);
        EXPECT_TRUE(f.list.RemoveHandler(1));
        // The entry can no longer be found by its handle, although a dispatch is still inside it.
        EXPECT_FALSE(f.list.RemoveHandler(1));
        EXPECT_TRUE(f.list.RemoveHandler(2));
        // Both earlier handlers are out of the count already. The dispatch must still find its way
        // from the removed entry to this new one.
        EXPECT_EQ(f.AtEnd("added"), 1u);
        vx::semGive(proceed);
    }
    EXPECT_EQ(seen, (Names{"blocking", "added"}));
    EXPECT_EQ(f.Dispatch(), Names{"added"});
    vx::semDelete(entered);
    vx::semDelete(proceed);
}

// Two dispatches wait inside one handler while it is removed; the entry is
// freed only when both have left it.
TEST(EventHandlerList, ConcurrentDispatchesLeaveARemovedHandlerOneAfterTheOther)
{
    // Counting semaphores, because both dispatches may give before the test takes; a binary one
    // would merge the two gives into one.
    struct Shared {
        SEM_ID entered = vx::semCCreate(vx::SEM_Q_FIFO, 0);
        SEM_ID proceed = vx::semCCreate(vx::SEM_Q_FIFO, 0);
        std::atomic<int> after{0};
        ~Shared()
        {
            vx::semDelete(entered);
            vx::semDelete(proceed);
        }
    } shared;
    EventHandlerList list(CAPACITY_STATUS_EVENT);
    list.AddHandlerEnd(&shared, [](EVENT_TYPE, void* context, unsigned long, void*) {
        Shared& s = *static_cast<Shared*>(context);
        vx::semGive(s.entered);
        EXPECT_EQ(vx::semTake(s.proceed, WAIT_FOREVER), OK);
    });
    list.AddHandlerEnd(&shared,
                       [](EVENT_TYPE, void* context, unsigned long, void*) { ++static_cast<Shared*>(context)->after; });
    {
        Runner first("tDispatch1", 100, [&] { EXPECT_EQ(list.HandleEvent(0, nullptr).value, StatusCode::Success); });
        Runner second("tDispatch2", 100, [&] { EXPECT_EQ(list.HandleEvent(0, nullptr).value, StatusCode::Success); });
        ASSERT_EQ(vx::semTake(shared.entered, threadtest::kFinishTicks), OK);
        // The second take proves that both dispatches are inside the handler before it is removed.
        ASSERT_EQ(vx::semTake(shared.entered, threadtest::kFinishTicks), OK);
        EXPECT_TRUE(list.RemoveHandler(1));
        vx::semGive(shared.proceed);
        // One give releases one dispatch. Its arrival at the second handler shows that it has left
        // the removed entry while the other still waits there.
        EXPECT_TRUE(threadtest::eventually([&] { return shared.after == 1; }));
        vx::semGive(shared.proceed);
    }
    EXPECT_EQ(shared.after, 2);
    EXPECT_EQ(list.HandleEvent(0, nullptr).value, StatusCode::Success);
    EXPECT_EQ(shared.after, 3) << "only the remaining handler runs";
    // Two handlers: the one that remained and this new one.
    EXPECT_EQ(list.AddHandlerEnd(nullptr, [](EVENT_TYPE, void*, unsigned long, void*) {}), 2u);
}

} // namespace
