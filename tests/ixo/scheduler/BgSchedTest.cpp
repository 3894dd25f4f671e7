/*
 * Drives a background scheduler from named worker threads and checks which process owns the
 * current chunk, in what order processes get one, and what is logged, traced and printed. A
 * worker's step is either performed, which waits for it to finish, or posted when it is expected
 * to block; the test then watches for waiters and counts finished steps. Board time is moved on by
 * hand and ticks are called explicitly, so decisions that depend on time come when the test wants
 * them. The system manager and the on-processor time must be up before a scheduler is made, and
 * processes must be gone before their scheduler. Misuse runs in child processes, and the console
 * command works on the singleton.
 */
#include "ixo/scheduler/BgSched.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iomanip>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/scheduler/SchedTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DeathOutput.h"

namespace {

using schedtest::eventually;
using schedtest::passBoardTime;
using schedtest::runOnThread;
using schedtest::Worker;
using Process = BgSched::BackgroundProcess;
using testconsole::linesOf;

// Returns only after the body has run: callers capture locals by reference and read the results
// right afterwards. The thread's name shows up in the warnings a tick prints.
void onThread(std::function<void()> body) { runOnThread("tBgsTest", 100, std::move(body)); }

// The log is a ring, and the walk starts at the slot to be written next, which is the oldest once
// the ring is full. With three of the 32 slots used, the 29 unused ones come first and are
// skipped, so the names still come out oldest first. A decision for no process reads "(None)".
std::vector<std::string> loggedNames(const BgSched& sched)
{
    std::vector<std::string> names;
    for (UINT32 i = 0; i < BgSched::ChunkScheduleLog::kSlots; ++i) {
        const auto& slot = sched.chunkLog.slots[(sched.chunkLog.next + i) % BgSched::ChunkScheduleLog::kSlots];
        if (slot.used) {
            names.push_back(slot.entry.hasProcess ? slot.entry.processName : "(None)");
        }
    }
    return names;
}

// A scheduler of the test's own beside the singleton; its objects are made
// and destroyed on threads of the process's making.
class BgSchedTest : public ::testing::Test {
protected:
    // The scheduler is made last, on a thread of the process, once the system manager exists and
    // on-processor time is counted; the run-time totals checked below depend on that accounting.
    void SetUp() override
    {
        SystemManager::GetInstance();
        enableOnProcTime();
        onThread([this] { sched = std::make_unique<BgSched>("tbgs"); });
    }
    void TearDown() override
    {
        // Puts the clock back to its normal rate, so that no change of scale carries over into the
        // next test.
        vx::clockScaleSet(1);
        onThread([this] {
            // Processes hold a pointer to the scheduler and take themselves out of its list and
            // maps when destroyed, so they have to go while it still exists.
            processes.clear();
            sched.reset();
        });
    }

    // The returned reference stays good when more processes are added: the vector moves its
    // pointers, not the objects. The scheduler's list and maps rely on the same fixed addresses.
    Process& addProcess(BgSched::bgp_id id, const std::string& name)
    {
        onThread([&] { processes.push_back(std::make_unique<Process>(id, name, sched.get())); });
        return *processes.back();
    }
    // Waits for the operation to return, so it suits calls that don't block. Halting the process
    // that owns the chunk does block, and the tests run that on a separate thread.
    void onSched(void (BgSched::*operation)(Process*), Process* bgp)
    {
        onThread([&] { (sched.get()->*operation)(bgp); });
    }

    std::unique_ptr<BgSched> sched;
    // Declared after the scheduler, so the members' own destruction would keep the required order
    // too.
    std::vector<std::unique_ptr<Process>> processes;
};

TEST_F(BgSchedTest, ConstructionComputesTheDurationsAndRegistrationKeepsOrderAndRegistries)
{
    // Durations are held in timebase ticks: microseconds times timebase_us(). Five seconds is thus
    // 5000000 * timebase_us().
    EXPECT_EQ(sched->oneSecond, 1000000 * timebase_us());
    EXPECT_EQ(sched->threeSeconds, 3000000 * timebase_us());
    EXPECT_EQ(sched->chunkLength, 5000000 * timebase_us());
    EXPECT_EQ(sched->warningThreshold, 10000000 * timebase_us());
    EXPECT_EQ(sched->lock.GetName(), std::string("tbgs-l"));
    EXPECT_EQ(sched->queue.name, "tbgs-q");
    EXPECT_EQ(sched->queue.queues.size(), 24u);
    // The top priority is the smaller number. The 24 queues span priorities 117 to 202, which is
    // 86 values, so there isn't one queue per priority.
    EXPECT_EQ(sched->queue.topPriority, 117);
    EXPECT_EQ(sched->queue.bottomPriority, 202);

    Process& scav = addProcess(BgSched::BGP_ID_SCAVENGER, "Scavenger");
    Process& dud = addProcess(BgSched::BGP_ID_DUD, "DUDaemon");
    ASSERT_EQ(sched->bgps.size(), 2u);
    EXPECT_EQ(sched->bgps.front(), &scav) << "the first registered comes first";
    EXPECT_EQ(sched->bgps.back(), &dud);
    EXPECT_EQ(sched->bgps_by_name.at("DUDaemon"), &dud);
    EXPECT_EQ(sched->bgps_by_id.at(BgSched::BGP_ID_SCAVENGER), &scav);
    EXPECT_EQ(scav.group.name, "Scavenger");
    EXPECT_TRUE(scav.isParent(sched.get()));

    // Destroying the process must clear all three registries, or they would keep a dangling
    // pointer. The reference scav is dead from here on.
    onThread([&] { processes.erase(processes.begin()); });
    EXPECT_EQ(sched->bgps.size(), 1u);
    EXPECT_EQ(sched->bgps_by_name.count("Scavenger"), 0u);
    EXPECT_EQ(sched->bgps_by_id.count(BgSched::BGP_ID_SCAVENGER), 0u);
}

TEST_F(BgSchedTest, AStartedChunkBelongsToItsProcessUntilItsLastStopEndsIt)
{
    Process& a = addProcess(BgSched::BGP_ID_DEFRAGMENTER, "Defragmenter");
    Process& b = addProcess(BgSched::BGP_ID_SCAVENGER, "Scavenger");
    Worker a1("tA1", *sched, a);
    Worker a2("tA2", *sched, a);
    Worker b1("tB1", *sched, b);

    // No chunk is running, so this start makes a decision itself and doesn't have to wait for a
    // tick.
    ASSERT_TRUE(a1.perform(Worker::Start())) << "the first start decides at once";
    EXPECT_EQ(sched->curProc, &a);
    ASSERT_TRUE(a2.perform(Worker::Start())) << "a second thread of the current process joins the chunk";
    EXPECT_EQ(a.NumStartedThreads(), 2u);

    // Posted, not performed: b can't run while a owns the chunk, and waiting for the step here
    // would never end.
    b1.post(Worker::Start());
    ASSERT_TRUE(eventually([&] { return b.hasWaiters(); }));
    EXPECT_EQ(b1.finished(), 0);

    ASSERT_TRUE(a1.perform(Worker::Stop(true)));
    EXPECT_EQ(sched->curProc, &a) << "another thread of the chunk is still started";
    EXPECT_EQ(b1.finished(), 0);

    ASSERT_TRUE(a2.perform(Worker::Stop(true)));
    ASSERT_TRUE(b1.reaches(1)) << "the last stop hands the chunk on";
    EXPECT_EQ(sched->curProc, &b);
    // While b runs, the tail is a, whose chunk has just ended; b has not been moved back by being
    // chosen.
    EXPECT_EQ(sched->bgps.back(), &a) << "the process just scheduled goes last";
    // One sample per chunk, not per thread: two threads of a took part in this one.
    EXPECT_EQ(a.chunkTimes.mSamples, 1u);

    ASSERT_TRUE(b1.perform(Worker::Stop(true)));
    EXPECT_EQ(sched->curProc, nullptr) << "nobody waits: no process owns the chunk";
    // The decision that finds nobody waiting is logged as well, hence the third entry.
    EXPECT_EQ(loggedNames(*sched), (std::vector<std::string>{"Defragmenter", "Scavenger", "(None)"}));
    EXPECT_GT(sched->getTotalBackgroundRunTime(), 0u) << "every started thread was charged";
}

TEST_F(BgSchedTest, TheRotorChoosesTheLeastRecentlyScheduledProcessWithAWaitingThread)
{
    Process& a = addProcess(BgSched::BGP_ID_ZMDT_SNAP, "ZMDTSnap");
    Process& b = addProcess(BgSched::BGP_ID_LUN_DELETE, "LUNDelete");
    Process& c = addProcess(BgSched::BGP_ID_DUD, "DUDaemon");
    Worker wb("tB", *sched, b);
    Worker wc("tC", *sched, c);
    Worker wa("tA", *sched, a);

    ASSERT_TRUE(wb.perform(Worker::Start()));
    // c is made to wait before a to show that the order of arrival doesn't count. None of the two
    // has had a chunk, so the order of registration decides.
    wc.post(Worker::Start());
    wa.post(Worker::Start());
    // Both must be waiting before b stops. Otherwise the decision might see only one of them, and
    // the result would depend on timing.
    ASSERT_TRUE(eventually([&] { return a.hasWaiters() && c.hasWaiters(); }));
    // With b moved behind the others the order is a, c, b, so the rotor tries a first. After a's
    // chunk it is c's turn.
    ASSERT_TRUE(wb.perform(Worker::Stop(true)));
    ASSERT_TRUE(wa.reaches(1)) << "a was registered before c";
    EXPECT_EQ(sched->curProc, &a);
    ASSERT_TRUE(wa.perform(Worker::Stop(true)));
    ASSERT_TRUE(wc.reaches(1));
    ASSERT_TRUE(wc.perform(Worker::Stop(true)));
    EXPECT_EQ(loggedNames(*sched), (std::vector<std::string>{"LUNDelete", "ZMDTSnap", "DUDaemon", "(None)"}));
}

TEST_F(BgSchedTest, HaltingAllSchedulingReturnsOnlyAfterTheRunningChunksLastStop)
{
    Process& a = addProcess(BgSched::BGP_ID_META_SCRUBBER, "MetaScrubber");
    Worker a1("tA1", *sched, a);
    Worker a2("tA2", *sched, a);
    ASSERT_TRUE(a1.perform(Worker::Start()));
    ASSERT_TRUE(a2.perform(Worker::Start()));

    std::atomic<bool> halted{false};
    // The call blocks until the chunk has ended, so it needs a thread that can wait while the test
    // goes on stopping the workers.
    threadtest::Runner halter("tHalter", 100, [&] {
        sched->haltAllScheduling();
        halted = true;
    });
    // Both workers have already started, so the only thread that can be waiting in a's group is
    // the halter.
    ASSERT_TRUE(eventually([&] { return a.hasWaiters(); })) << "the halter waits on the chunk";
    ASSERT_TRUE(a1.perform(Worker::Stop(true)));
    EXPECT_FALSE(halted.load()) << "one thread of the chunk is still started";
    ASSERT_TRUE(a2.perform(Worker::Stop(true)));
    halter.Join();
    EXPECT_TRUE(halted.load());
    EXPECT_EQ(sched->curProc, nullptr);
    EXPECT_EQ(sched->haltCount, 1);

    // While the scheduler is halted a start may wait but gets no chunk, even though no process
    // owns one. The worker's count stays at 2, its first start and stop.
    a1.post(Worker::Start());
    ASSERT_TRUE(eventually([&] { return a.hasWaiters(); }));
    onThread([&] { sched->tick(); });
    EXPECT_EQ(a1.finished(), 2) << "nothing is scheduled while halted";
    onThread([&] { sched->resumeAllScheduling(); });
    EXPECT_EQ(a1.finished(), 2) << "a resume wakes nobody";
    // 3100 ms is past the scheduler's threeSeconds. The resume only lowers the halt count; it
    // takes this later tick to choose the waiting thread.
    passBoardTime(3100);
    onThread([&] { sched->tick(); });
    ASSERT_TRUE(a1.reaches(3)) << "the next decision after the resume chooses it";
    ASSERT_TRUE(a1.perform(Worker::Stop(true)));
}

TEST_F(BgSchedTest, AHaltedProcessGivesUpItsChunkAtItsNextHaltPoint)
{
    Process& a = addProcess(BgSched::BGP_ID_CATM_SCANNER, "CATMScanner");
    Process& b = addProcess(BgSched::BGP_ID_USER_SCRUBBER, "UserScrubber");
    Worker wa("tA", *sched, a);
    ASSERT_TRUE(wa.perform(Worker::Start()));

    // b doesn't own the chunk, so there is nothing to wait for and the blocking helper can be
    // used.
    onSched(&BgSched::halt, &b);
    EXPECT_EQ(b.GetHaltCount(), 1) << "a process that is not current is halted at once";
    onSched(&BgSched::resume, &b);

    std::atomic<bool> halted{false};
    // a owns the chunk, so this halt has to wait until a's thread gives it up. The separate thread
    // lets the test post that step in the meantime.
    threadtest::Runner halter("tHalter", 100, [&] {
        sched->halt(&a);
        halted = true;
    });
    // The halter must be waiting before the worker reaches its halt point. If the step ran first
    // it would find no halt, keep the chunk, and leave the halter waiting.
    ASSERT_TRUE(eventually([&] { return a.hasWaiters(); }));
    EXPECT_FALSE(halted.load());
    // This step can't finish yet: the thread gives up the chunk, which releases the halter, and
    // then waits inside the call because its process is halted. Only the start counts as finished.
    wa.post(Worker::Schedule());
    halter.Join();
    EXPECT_TRUE(halted.load());
    EXPECT_EQ(sched->curProc, nullptr) << "the halted process was not chosen again";
    ASSERT_TRUE(eventually([&] { return a.hasWaiters(); })) << "its thread waits in its halt point";
    EXPECT_EQ(wa.finished(), 1);

    onSched(&BgSched::resume, &a);
    EXPECT_EQ(wa.finished(), 1);
    // As with the full halt, the resume wakes nobody. Once more than three seconds have gone by,
    // the tick chooses a, and the posted step finishes as the second.
    passBoardTime(3100);
    onThread([&] { sched->tick(); });
    ASSERT_TRUE(wa.reaches(2));
    EXPECT_EQ(sched->curProc, &a);
    ASSERT_TRUE(wa.perform(Worker::Stop(true)));
}

TEST_F(BgSchedTest, AStopThatKeepsTheChunkLeavesItToATickAtLeastOneSecondLater)
{
    Process& a = addProcess(BgSched::BGP_ID_LM_REPAIR, "LMRepair");
    Worker wa("tA", *sched, a);
    ASSERT_TRUE(wa.perform(Worker::Start()));
    // The stop leaves no started thread, yet a stays the owner. That lets a process pause briefly
    // and carry on without a new decision.
    ASSERT_TRUE(wa.perform(Worker::Stop(false)));
    EXPECT_EQ(sched->curProc, &a);
    onThread([&] { sched->tick(); });
    EXPECT_EQ(sched->curProc, &a) << "less than a second into the chunk";

    ASSERT_TRUE(wa.perform(Worker::Start())) << "its own thread starts again in the same chunk";
    ASSERT_TRUE(wa.perform(Worker::Stop(false)));
    // 1100 ms is just over the one second after which a tick may take an idle chunk away. Nobody
    // waits, so no process owns the next one.
    passBoardTime(1100);
    onThread([&] { sched->tick(); });
    EXPECT_EQ(sched->curProc, nullptr);
    // One entry for LMRepair although its thread started twice: the second start joined the chunk
    // that was kept and made no decision.
    EXPECT_EQ(loggedNames(*sched), (std::vector<std::string>{"LMRepair", "(None)"}));
}

TEST_F(BgSchedTest, AUsedUpChunkIsGivenUpAtTheNextMaybeCompletePoint)
{
    Process& a = addProcess(BgSched::BGP_ID_BFC, "BFC");
    Worker wa("tA", *sched, a);
    ASSERT_TRUE(wa.perform(Worker::Start()));
    // The start tick identifies the chunk: it stays the same while the step only accounts for
    // time, and grows when a new chunk is given out.
    const UINT64 firstStart = sched->chunkStart;
    ASSERT_TRUE(wa.perform(Worker::ScheduleMaybeChunkComplete()));
    EXPECT_EQ(sched->chunkStart, firstStart) << "within five seconds it only accounts";
    auto usedUp = [&] {
        bool result = false;
        onThread([&] { result = sched->timeToCompleteChunk(&a); });
        return result;
    };
    EXPECT_FALSE(usedUp());

    // 5100 ms is past the chunk length of 5000 ms. From here the same step that only accounted
    // before gives the chunk up.
    passBoardTime(5100);
    EXPECT_TRUE(usedUp());
    ASSERT_TRUE(wa.perform(Worker::ScheduleMaybeChunkComplete()));
    EXPECT_GT(sched->chunkStart, firstStart) << "a new chunk, given to the only waiting process";
    EXPECT_EQ(sched->curProc, &a);
    EXPECT_EQ(a.chunkTimes.mSamples, 1u);
    // Samples are in microseconds, so the ended chunk must show at least 5000000.
    EXPECT_GE(a.chunkTimes.mMax, 5000000u);
    // The yield ends the chunk before its thread waits again, so the first
    // decision finds nobody waiting and the thread's own wait decides anew.
    EXPECT_EQ(loggedNames(*sched), (std::vector<std::string>{"BFC", "(None)", "BFC"}));
    ASSERT_TRUE(wa.perform(Worker::Stop(true)));
}

TEST_F(BgSchedTest, ALongChunkWarnsOnceWhileRunningAndOnceWhenItEnds)
{
    Process& a = addProcess(BgSched::BGP_ID_SCRUB_ZONE_CMD, "ScrubZoneCMD");
    Worker wa("tA", *sched, a);
    BgSchedTraceWarn.SetTracing(true);
    ASSERT_TRUE(wa.perform(Worker::Start()));
    // 10100 ms is past the warning threshold of ten seconds, while the chunk still runs.
    passBoardTime(10100);
    auto captured = [&](const std::function<void()>& body) { return testconsole::consoleOf([&] { body(); }); };
    const std::string running = captured([&] { onThread([&] { sched->tick(); }); });
    EXPECT_NE(running.find("[tBgsTest] Background process 'ScrubZoneCMD' has been running for "), std::string::npos)
        << running;
    // The expected text is built from the scheduler's own value because the number of ticks
    // depends on the timebase. TimeDumper takes microseconds, hence the division.
    std::ostringstream threshold;
    threshold << "(warning threshold " << sched->warningThreshold << " ticks ("
              << TimeDumper(sched->warningThreshold / timebase_us(), 2) << "))";
    EXPECT_NE(running.find(threshold.str()), std::string::npos) << running;
    // A tick comes again and again during a long chunk, so the warning must be remembered per
    // chunk or it would be repeated at each one.
    EXPECT_EQ(captured([&] { onThread([&] { sched->tick(); }); }), "") << "once per chunk while it runs";

    passBoardTime(100);
    const std::string ended = captured([&] { ASSERT_TRUE(wa.perform(Worker::Stop(true))); });
    // The thread that ends the chunk prints the second message, so it carries the worker's name,
    // not that of the ticking thread.
    EXPECT_NE(ended.find("[tA] Background process 'ScrubZoneCMD' ran for "), std::string::npos) << ended;
}

// Favours a process; the test decides whether a thread waits for it.
class FavouringSched : public BgSched {
public:
    explicit FavouringSched(bgp_id favoured) : BgSched("fbgs"), mFavoured(favoured) {}
    // Names a single process and adds no rotor. Once that process is filtered out the list is
    // empty, which the test needs to reach the fallback to the rotor.
    SwitchboardReturnList switchboard() override
    {
        SwitchboardReturnList list;
        list.add(5, SwitchboardReturnValue::Process(mFavoured));
        return list;
    }

private:
    bgp_id mFavoured;
};

TEST_F(BgSchedTest, AFavouredProcessWithoutAWaitingThreadIsFilteredOut)
{
    std::unique_ptr<FavouringSched> favouring;
    std::unique_ptr<Process> idle;
    std::unique_ptr<Process> busy;
    onThread([&] {
        favouring = std::make_unique<FavouringSched>(BgSched::BGP_ID_DEFRAGMENTER);
        idle = std::make_unique<Process>(BgSched::BGP_ID_DEFRAGMENTER, "Defragmenter", favouring.get());
        busy = std::make_unique<Process>(BgSched::BGP_ID_SCAVENGER, "Scavenger", favouring.get());
    });
    {
        // The workers refer to the scheduler and the processes, so the inner block ends their life
        // before those objects are destroyed.
        Worker wb("tB", *favouring, *busy);
        ASSERT_TRUE(wb.perform(Worker::Start())) << "the empty filtered list still yields the rotor";
        EXPECT_EQ(favouring->curProc, busy.get());
        // The unfiltered list is kept as well. It still has the favoured entry with its weight of
        // 5, while the filtered one is empty because no thread waits for that process.
        EXPECT_EQ(favouring->lastSwitchboardReturnList.totalWeight, 5u);
        EXPECT_TRUE(favouring->lastFilteredSwitchboardReturnList.map.empty());

        Worker wi("tI", *favouring, *idle);
        wi.post(Worker::Start());
        // The favoured process has to be waiting when the chunk ends; otherwise it would be
        // filtered out again.
        ASSERT_TRUE(eventually([&] { return idle->hasWaiters(); }));
        ASSERT_TRUE(wb.perform(Worker::Stop(true)));
        ASSERT_TRUE(wi.reaches(1)) << "with a waiting thread the favoured process is drawn";
        // The rotor would have picked the same process, since no other one waits. The weight at
        // key 0 of the filtered list is what shows that the favoured entry survived the filter.
        EXPECT_EQ(favouring->lastFilteredSwitchboardReturnList.getWeight(0), 5u);
        ASSERT_TRUE(wi.perform(Worker::Stop(true)));
    }
    onThread([&] {
        // The same order as in the fixture: both processes leave the registries before their
        // scheduler goes.
        idle.reset();
        busy.reset();
        favouring.reset();
    });
}

TEST(SwitchboardReturnList, KeysAreRunningTotalsAndDrawsFollowTheWeights)
{
    SystemManager::GetInstance();
    using Value = BgSched::SwitchboardReturnValue;
    BgSched::SwitchboardReturnList list;
    // The list starts with a total weight of 0, so there is nothing to draw from and the rotor is
    // the fallback.
    EXPECT_TRUE(list.generateValue().isRotor()) << "an empty list yields the rotor";
    list.add(1, Value::Rotor());
    list.add(3, Value::Process(BgSched::BGP_ID_LM_REPAIR));
    list.add(3, Value::Process(BgSched::BGP_ID_DEFRAGMENTER));
    list.add(2, Value::NoProcess());
    // The weights 1, 3, 3 and 2 give the keys 0, 1, 4 and 7 and a total of 9. A draw of 5, for
    // instance, falls between keys 4 and 7 and belongs to process 10.
    EXPECT_EQ(list.totalWeight, 9u);
    std::ostringstream printed;
    list.Print(printed);
    EXPECT_EQ(printed.str(), "(key: 0; weight: 1; val: 'rotor') (key: 1; weight: 3; val: 'process ID 11') "
                             "(key: 4; weight: 3; val: 'process ID 10') (key: 7; weight: 2; val: 'no process') ");

    std::set<std::string> drawn;
    // Checks that each value turns up, not in what proportion. The rarest has a share of 1 in 9,
    // so missing it in 2000 even draws is practically impossible.
    for (int i = 0; i < 2000; ++i) {
        std::ostringstream value;
        value << list.generateValue();
        drawn.insert(value.str());
    }
    EXPECT_EQ(drawn, (std::set<std::string>{"'rotor'", "'process ID 11'", "'process ID 10'", "'no process'"}));
}

class BgSchedDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. No scheduler is made here: each misuse gets its own
        // inside the child that is going to fail.
        DeathTestFixture::SetUp();
        SystemManager::GetInstance();
        enableOnProcTime();
    }
};

struct MisuseCase {
    const char* name;
    std::function<void(BgSched&)> misuse;
    // A regular expression, which is why parentheses in the expected messages are escaped.
    const char* expected;
};

TEST_F(BgSchedDeathTest, MisuseIsAnAssertionFailure)
{
    // Each misuse breaks one rule of the scheduler. BGP_ID_NUM_IDS is 14, the first id past the
    // valid range. A weight of 0 must be refused because keys are running totals: the entry after
    // it would get the same key.
    const MisuseCase cases[] = {
        {"a second process of a name",
         [](BgSched& s) {
             Process first(BgSched::BGP_ID_DUD, "DUDaemon", &s);
             // The id is a different one, so the clash of names is the only fault. The first
             // process is still in scope and registered.
             Process second(BgSched::BGP_ID_SCAVENGER, "DUDaemon", &s);
         },
         "Assertion failed: .*by_name.find\\(name\\) == "},
        {"a second process of an id",
         [](BgSched& s) {
             Process first(BgSched::BGP_ID_DUD, "DUDaemon", &s);
             // The other way round: a new name gets past the check of names, and the id that is
             // already taken trips the second check.
             Process second(BgSched::BGP_ID_DUD, "Other", &s);
         },
         "Assertion failed: scheduler.bgps_by_id.find\\(id\\) == scheduler.bgps_by_id.end\\(\\)"},
        {"a stop outside the current chunk",
         [](BgSched& s) {
             Process p(BgSched::BGP_ID_DUD, "DUDaemon", &s);
             // The thread joins the group and enters the queue by hand, without a start. No chunk
             // has been given out, so curProc is null when the stop compares it with p.
             p.Group().join();
             s.queue.start();
             s.stop(&p, true, true, nullptr);
         },
         "Assertion failed: bgp .* asserted to be  == curProc"},
        {"a start with a record but no lock",
         [](BgSched& s) {
             Process p(BgSched::BGP_ID_DUD, "DUDaemon", &s);
             int record = 0;
             // The record asks for the old priority to be stored, but the second argument says the
             // lock isn't held, and the two don't go together.
             s.start(&p, false, &record);
         },
         "Assertion failed: oldPriorityIfHeld"},
        {"a process destroyed while halted",
         [](BgSched& s) {
             Process p(BgSched::BGP_ID_DUD, "DUDaemon", &s);
             // p doesn't own a chunk, so the halt returns at once. The assertion comes from p's
             // destructor at the end of this body, where the halt count is still 1.
             s.halt(&p);
         },
         "Assertion failed: haltCount \\(1\\) asserted to be  == 0"},
        {"an id out of range", [](BgSched&) { BgSched::SwitchboardReturnValue::Process(BgSched::BGP_ID_NUM_IDS); },
         "Assertion failed: id \\(14\\) asserted to be  < BGP_ID_NUM_IDS"},
        {"a weight of 0", [](BgSched&) { BgSched::SwitchboardReturnList().add(0, {}); },
         "Assertion failed: weight != 0"},
    };
    for (const MisuseCase& c : cases) {
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                runOnThread("tMisuse", 100, [&] {
                    // Never deleted: the child is expected to exit inside the misuse.
                    BgSched* s = new BgSched("dbgs");
                    c.misuse(*s);
                });
            },
            ::testing::ExitedWithCode(kAssertExitStatus), c.expected)
            << c.name;
    }
}

// ---- Reports and the console command ----------------------------------------

std::string duration(UINT64 us)
{
    std::ostringstream out;
    // Padded to the width of the table's last column, so that a line can be compared by its
    // ending.
    TimeDumper(us, 2).dumpWidth(out, 17);
    return out.str();
}

TEST_F(BgSchedTest, TheChunkTableListsTheUsedSlotsOldestFirstAndTheNewestRunsUntilNow)
{
    Process& a = addProcess(BgSched::BGP_ID_DUD, "DUDaemon");
    const UINT64 ms = 1000 * timebase_us();
    // A log of its own, filled with made-up ticks, so that the run times are known exactly without
    // scheduling anything.
    BgSched::ChunkScheduleLog log;
    // The decisions at 10 ms and 12 ms give the first one a run of 2000 microseconds. A run isn't
    // stored: it's the distance to the next entry.
    log.log(&a, 10 * ms);
    log.log(nullptr, 12 * ms);
    std::ostringstream few;
    log.Dump(few, true);
    std::vector<std::string> lines = linesOf(few.str());
    ASSERT_EQ(lines.size(), 4u) << few.str();
    EXPECT_EQ(lines[0], "Process            Start Tick         Time Since Start   Run Time");
    EXPECT_EQ(lines[1], "=======            ==========         ================   ========");
    std::ostringstream start;
    start << std::left << std::setw(17) << 10 * ms;
    // 19 columns of name, 17 of start tick and two blanks make the 38 compared. The time since the
    // start comes next and changes with each run, so it's left out.
    EXPECT_EQ(lines[2].substr(0, 38), "DUDaemon           " + start.str() + "  ");
    EXPECT_TRUE(lines[2].ends_with(duration(2000))) << lines[2] << ": the run ends at the next decision";
    EXPECT_EQ(lines[3].substr(0, 17), "(None)           ");

    for (UINT64 i = 0; i < 40; ++i) {
        // 42 decisions have been logged in all and the ring keeps 32. The two early ones and i = 0
        // to 7 are overwritten, so the oldest left is i = 8, at 108 ms.
        log.log(i % 2 == 0 ? &a : nullptr, (100 + i) * ms);
    }
    std::ostringstream full;
    log.Dump(full, true);
    lines = linesOf(full.str());
    ASSERT_EQ(lines.size(), 2u + 32u);
    std::ostringstream oldest;
    oldest << std::left << std::setw(17) << 108 * ms;
    EXPECT_EQ(lines[2].substr(19, 17), oldest.str()) << "the 32 most recent, oldest first";
    EXPECT_TRUE(lines[2].ends_with(duration(1000)));
    // There is no later entry to end the last run, so its time is taken from the clock, far from
    // the 1 ms steps of the others.
    EXPECT_FALSE(lines[33].ends_with(duration(1000))) << "the newest decision runs until now";
}

TEST_F(BgSchedTest, TheStateDumpShowsTheChunkTheProcessesAndTheDecisions)
{
    Process& a = addProcess(BgSched::BGP_ID_SCAVENGER, "Scavenger");
    addProcess(BgSched::BGP_ID_DEFRAGMENTER, "Defragmenter");
    Worker wa("tA", *sched, a);
    // The chunk is left open during the dump, so that there is a current process and a thread to
    // count as runnable.
    ASSERT_TRUE(wa.perform(Worker::Start()));
    std::ostringstream dump;
    onThread([&] { sched->Dump(dump, true); });
    const std::string text = dump.str();
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Background scheduler 'tbgs':");
    EXPECT_EQ(lines[1], "Queue state:");
    // The pieces are looked up one by one because the text between them holds ticks and times that
    // vary. Defragmenter is listed first although Scavenger was registered first, so the table
    // doesn't follow registration.
    for (const char* expected :
         {"(End of queue state.)\n\nCurrent background process: 'Scavenger'\n",
          "Last switchboard return list: (key: 0; weight: 1; val: 'rotor') \n",
          "Last filtered switchboard return list: (key: 0; weight: 1; val: 'rotor') \n",
          "\nState of all background processes:\n"
          "Process name   ID   # of runnable threads   halt count   Group          "
          "Waiting threads\n"
          "============   ==   =====================   ==========   =====          "
          "===============\n"
          "   Defragmenter   10                       0            0   Defragmenter\n"
          "      Scavenger   12                       1            0      Scavenger\n",
          "\nLong-chunk warning issued: no\nSwitchboard running: no\n",
          "Full-scheduler halt count: 0\n\nMost recent chunks scheduled (least to most recent):\n",
          "(End of chunk schedule log.)\n(End of state for background scheduler 'tbgs')\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
    std::ostringstream chunkStart;
    chunkStart << "Fast ticks when last chunk was scheduled: " << sched->chunkStart << " (";
    EXPECT_NE(text.find(chunkStart.str()), std::string::npos);
    ASSERT_TRUE(wa.perform(Worker::Stop(true)));
}

TEST_F(BgSchedTest, ThePerformanceReportShowsEveryAccumulatorAndItsResetClearsThem)
{
    Process& a = addProcess(BgSched::BGP_ID_LM_REPAIR, "LMRepair");
    Worker wa("tA", *sched, a);
    ASSERT_TRUE(wa.perform(Worker::Start()));
    // Ending the chunk is what records a sample; without this stop the reset below would have
    // nothing to clear.
    ASSERT_TRUE(wa.perform(Worker::Stop(true)));
    ASSERT_EQ(a.chunkTimes.mSamples, 1u);
    std::ostringstream report;
    onThread([&] { sched->PerfInfo(report, false, false); });
    // Finding the text at position 0 means that the report begins with the idle timings, before
    // those of any process.
    EXPECT_EQ(report.str().rfind("Wall-clock timings of chunks with no background processes scheduled:\n", 0), 0u);
    EXPECT_NE(report.str().find("Background process 'LMRepair' perf info:\nWall-clock timings per chunk\n"),
              std::string::npos)
        << report.str();

    std::ostringstream reset;
    // With both flags true no timings are printed, but the samples of the processes and of the
    // idle chunks are cleared.
    onThread([&] { sched->PerfInfo(reset, true, true); });
    EXPECT_EQ(reset.str().find("Background process"), std::string::npos);
    EXPECT_EQ(reset.str().find("Wall-clock"), std::string::npos);
    EXPECT_EQ(a.chunkTimes.mSamples, 0u);
    EXPECT_EQ(sched->idleChunkTimes.mSamples, 0u);
}

TEST_F(BgSchedTest, EachSchedulersStateIsPartOfTheDiagnostics)
{
    std::ostringstream diags;
    // The test's scheduler appears under the shared key without any call here to register it. The
    // text is searched, not compared whole, since other schedulers may be listed too.
    onThread([&] { DiagnosticsManager::GetInstance()->GenerateSingleDiagnostic(diags, "bgsched"); });
    EXPECT_NE(diags.str().find("These are the diags for BgSched:\n"), std::string::npos) << diags.str();
    EXPECT_NE(diags.str().find("Background scheduler 'tbgs':\n"), std::string::npos);
}

// The console command works on the singleton, as the developer console does.
class BgSchedCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemManager::GetInstance();
        enableOnProcTime();
        onThread([this] {
            // Without a scheduler argument the processes belong to the singleton, which is the one
            // the command works on.
            scavenger = std::make_unique<Process>(BgSched::BGP_ID_SCAVENGER, "Scavenger");
            // The name is the digits of the scavenger's id, while this process's own id is 13.
            // That makes "12" ambiguous and lets the test see which lookup comes first.
            named12 = std::make_unique<Process>(BgSched::BGP_ID_CATM_SCANNER, "12");
        });
    }
    void TearDown() override
    {
        onThread([this] {
            // The singleton outlives the test. Processes left registered would make the next
            // set-up fail on a name or id already in use.
            scavenger.reset();
            named12.reset();
        });
    }
    // Runs the words as the console would and waits for the result.
    static consoletest::Run command(std::initializer_list<std::string> words)
    {
        consoletest::Run result{};
        onThread([&] { result = consoletest::run(words); });
        return result;
    }

    std::unique_ptr<Process> scavenger;
    std::unique_ptr<Process> named12;
};

TEST_F(BgSchedCommandTest, SubcommandsMatchByPrefixAndNameProcessesByNameThenId)
{
    BgSched& gbgs = *BgSched::GetInstance();
    EXPECT_EQ(gbgs.name, "gbgs");
    consoletest::Run state = command({"bgsched", "state"});
    EXPECT_EQ(state.result, 0);
    EXPECT_NE(state.output.find("Background scheduler 'gbgs':"), std::string::npos);

    consoletest::Run byName = command({"bgsched", "state", "12"});
    // The name is right-aligned to 15 columns, so "12" has 13 blanks before it, and the id 13 that
    // follows proves that the match was by name.
    EXPECT_NE(byName.output.find(std::string(13, ' ') + "12   13"), std::string::npos) << "the name wins over the id";
    // A longer word matches as long as it begins with the subcommand, so "stateful" is taken as
    // "state". The id is read from the leading digits, and 12 is the scavenger.
    consoletest::Run byId = command({"bgsched", "stateful", "12abc"});
    EXPECT_EQ(byId.result, 0);
    EXPECT_NE(byId.output.find("      Scavenger   12"), std::string::npos) << "12abc is no name: it reads as id 12";
    consoletest::Run unknown = command({"bgsched", "state", "x"});
    // An unknown process is reported in the text only; the result is still 0, unlike a usage
    // error.
    EXPECT_EQ(unknown.result, 0);
    EXPECT_NE(unknown.output.find("Unknown background process 'x'."), std::string::npos);

    EXPECT_EQ(command({"bgsched", "halt", "Scavenger"}).result, 0);
    EXPECT_EQ(scavenger->GetHaltCount(), 1);
    // Each halt is paired with a resume, as the counts live in the singleton and would otherwise
    // hold up later tests.
    EXPECT_EQ(command({"bgsched", "resume", "Scavenger"}).result, 0);
    EXPECT_EQ(scavenger->GetHaltCount(), 0);
    // Without a name the command acts on the whole scheduler, so its own count changes and not
    // that of a process.
    EXPECT_EQ(command({"bgsched", "halt"}).result, 0);
    EXPECT_EQ(gbgs.haltCount, 1) << "no chunk runs: the halt returns at once";
    EXPECT_EQ(command({"bgsched", "resume"}).result, 0);
    EXPECT_EQ(gbgs.haltCount, 0);

    EXPECT_EQ(command({"bgsched", "perf"}).result, 0);
    EXPECT_EQ(command({"bgsched", "perf", "resetting"}).result, 0);
    // No subcommand, a wrong word after perf, an unknown subcommand, and one word too many after
    // state.
    const std::vector<std::vector<std::string>> usageErrors = {
        {"bgsched"}, {"bgsched", "perf", "now"}, {"bgsched", "bogus"}, {"bgsched", "state", "a", "b"}};
    // Copied by value because the handler takes writable strings. The argument array points into
    // the copies, which stay in place until the call is over.
    for (std::vector<std::string> words : usageErrors) {
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        int result = 0;
        onThread([&] {
            std::ostringstream out;
            // Called directly on the singleton, so that the handler's own result is what is
            // checked.
            result = gbgs.commandHandler(static_cast<int>(argv.size()), argv.data(), out);
        });
        EXPECT_EQ(result, -1) << words.size();
    }
}

} // namespace
