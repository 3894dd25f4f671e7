/*
 * Runs jobs as real threads and checks which of them holds the scheduler's one slot, at what
 * priority its thread runs and when its class is made to sleep. A job registers its control block
 * inside a step thread's frame; the test posts steps that the job's own thread carries out, and
 * waits on the count of finished steps before it reads the outcome. The scheduler and the host
 * request manager are singletons whose counters outlive a test, so a test that counts works with
 * differences or clears the totals first. Every job must be off the list before the fixture is
 * torn down.
 */
#include "ixo/scheduler/Sched.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/scheduler/SchedTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/LockTestThreads.h"

namespace {

using locktest::osPriority;
using schedtest::eventually;
using schedtest::StepThread;
using Priority = JobControlBlock::Priority;
using testconsole::linesOf;

// Uses up `us` microseconds of the calling thread's processor time.
void burn(UINT64 us)
{
    // The limit is set in the thread's own processor time, so time spent preempted does not count
    // towards it.
    const UINT64 until = getOnProcTime(0) + us * timebase_us();
    while (getOnProcTime(0) < until) {}
}

// The job's own state, made before its thread starts.
struct JobState {
    // Stays null while the job waits for the slot, because the assignment follows the control
    // block's constructor. After finish() it points to a deleted block.
    JobControlBlock* mJcb = nullptr;
    // Set once and not cleared when the slot is lost. Storing it after mJcb also makes the pointer
    // visible to the test's thread.
    std::atomic<bool> mHolding{false};
};

// A thread registered as a job for the whole of its life; it holds the
// slot once its constructor has returned.
class Job : private JobState, public StepThread {
public:
    // JobState is the first base, so both fields exist before StepThread's constructor starts the
    // thread that writes them, and they go away after its destructor has joined that thread.
    Job(const char* name, Priority priority)
        : StepThread(name, [this, name, priority](const std::function<void()>& runSteps) {
              mJcb = new JobControlBlock(priority, name);
              mHolding = true;
              runSteps();
              // Reached when finish() posts the empty step and runSteps returns; the block leaves
              // the list on the job's own thread.
              delete mJcb;
          })
    {
    }
    bool holds()
    {
        return eventually([this] { return mHolding.load(); });
    }
    // Call this after holds() has returned true and before finish(); for a job still waiting in
    // its constructor, use waitingJob instead.
    JobControlBlock& jcb() const { return *mJcb; }
    void yield()
    {
        // Posted without waiting, since schedule() may block until another job gives the slot
        // back. The caller detects its return with reaches().
        post([this] { mJcb->schedule(); });
    }
};

Sched& sched() { return *Sched::GetInstance(); }

// Lock waiters need a recorded priority: the reports run on process threads.
void onThread(std::function<void()> body) { schedtest::runOnThread("tSchedTest", 100, std::move(body)); }

// The job of that name on the list, found under the list lock (on a
// process thread, as lock waiters need a recorded priority).
JobControlBlock* listedJob(const std::string& name)
{
    JobControlBlock* found = nullptr;
    schedtest::runOnThread("tLookup", 100, [&] {
        LockObject::SharedLockInstance hold(&sched().listLock);
        for (JobControlBlock* job : sched().anchor) {
            if (job->name == name) {
                // The loop runs on, so the last match would win; jobs alive together therefore
                // need different names. The pointer is used after the lock is gone and is good
                // while that job lives.
                found = job;
            }
        }
    });
    return found;
}

// A job that waits in its constructor, once it is on the list.
JobControlBlock* waitingJob(const std::string& name)
{
    // The owner's mJcb is still null at this point, so the list is the way to reach the block.
    // Null comes back if the job does not appear in time.
    JobControlBlock* found = nullptr;
    eventually([&] { return (found = listedJob(name)) != nullptr; });
    return found;
}

class SchedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemManager::GetInstance();
        enableOnProcTime();
        // The host request manager's answer, as its start-up registers it.
        Registered<HostActivity>::Set(HRManager::GetInstance());
    }
    void TearDown() override
    {
        // Restored here so that a test left early by a failed assertion does not pass a fast clock
        // or pending host I/O on to the next.
        vx::clockScaleSet(1);
        qvAtomicSet32(&HRManager::GetInstance()->inFlightIOs, 0);
        // Jobs are locals of the test body, so their destructors have joined the threads by now.
        EXPECT_TRUE(sched().anchor.empty());
    }
};

// The order of the class values is not the order of the base priorities: RELAYOUT is 3, above
// NORMAL's 2, yet has 511 against 1011.
TEST(JobControlBlock, ClassesMapToNamesAndBasePriorities)
{
    struct Case {
        UINT32 value;
        const char* name;
        UINT32 base;
    };
    const Case cases[] = {{0, "MINIMAL ", 1},   {1, "REDUCED ", 511},  {2, "NORMAL  ", 1011},
                          {3, "RELAYOUT", 511}, {4, "ELEVATED", 1511}, {5, "CRITICAL", 2011}};
    for (const Case& c : cases) {
        EXPECT_EQ(JobControlBlock::stringFromPri(static_cast<Priority>(c.value)), c.name);
        EXPECT_EQ(Sched::mapExternalPri(static_cast<Priority>(c.value)), c.base) << c.name;
    }
    // Seven lies outside the classes 0 to 5 and gets the fallback text.
    EXPECT_EQ(JobControlBlock::stringFromPri(static_cast<Priority>(7)), "UNKNOWN EXTERNAL PRIORITY ON THREAD!");
}

TEST_F(SchedTest, ASingleJobHoldsTheSlotAtOnceAndEveryYieldChoosesItAgain)
{
    Job job("tSolo", JobControlBlock::NORMAL);
    ASSERT_TRUE(job.holds());
    JobControlBlock* holder = nullptr;
    onThread([&] { holder = sched().whoOnProc(); });
    EXPECT_EQ(holder, &job.jcb());
    EXPECT_EQ(job.jcb().curPri, 10000u);
    EXPECT_EQ(job.jcb().basePri, 1011u);
    EXPECT_EQ(osPriority(job.tid()), 195) << "NORMAL runs at 195";
    ASSERT_TRUE(job.perform([&] { job.jcb().schedule(); }));
    // A yielding holder falls back from 10000 to 1 and then gains its base priority in the round:
    // 1 + 1011 = 1012.
    EXPECT_EQ(job.jcb().curPri, 1u + 1011u);
    EXPECT_EQ(sched().onProc, &job.jcb());
    job.finish();
    EXPECT_EQ(sched().onProc, nullptr);
}

TEST_F(SchedTest, ANewJobWaitsAndWinsTheNextRoundByItsStartingPriority)
{
    Job a("tJobA", JobControlBlock::NORMAL);
    ASSERT_TRUE(a.holds());
    Job b("tJobB", JobControlBlock::NORMAL);
    // Without this wait the yield below could run its round before tJobB is listed, and tJobA
    // would choose itself again.
    ASSERT_NE(waitingJob("tJobB"), nullptr);
    EXPECT_EQ(sched().anchor.front()->name, "tJobB") << "newest first";
    EXPECT_EQ(sched().onProc, &a.jcb()) << "the new job waits for a round";

    a.yield();
    ASSERT_TRUE(b.holds()) << "10000 + 1011 beats 1 + 1011";
    EXPECT_EQ(sched().onProc, &b.jcb());
    EXPECT_EQ(a.finished(), 0) << "the yielding job waits for the slot";
    EXPECT_EQ(a.jcb().curPri, 1u + 1011u);

    b.finish();
    ASSERT_TRUE(a.reaches(1)) << "the leaving job hands the slot on";
    EXPECT_EQ(sched().onProc, &a.jcb());
}

TEST_F(SchedTest, ALowClassIsBoostedWhileAHigherClassCompetesAndDroppedAfter)
{
    Job normal("tNormal", JobControlBlock::NORMAL);
    ASSERT_TRUE(normal.holds());
    Job critical("tCritical", JobControlBlock::CRITICAL);
    ASSERT_NE(waitingJob("tCritical"), nullptr);
    ASSERT_TRUE(eventually([&] { return normal.jcb().boosted != 0; }));
    // Lower numbers are more urgent, so the boost from 195 to 120 still leaves the job behind
    // CRITICAL's 117.
    EXPECT_EQ(osPriority(normal.tid()), 120);
    EXPECT_EQ(normal.jcb().osPri, 120);
    EXPECT_EQ(osPriority(critical.tid()), 117);

    std::ostringstream dump;
    onThread([&] { sched().Dump(dump, false, false); });
    // Seven letters and 15 blanks make 1011 end in column 26, under the end of the "base pri"
    // heading. The current priority is still the starting 10000, as no round has run since.
    const std::string row =
        "tNormal" + std::string(15, ' ') + "1011" + std::string(5, ' ') + "10000 (BOOSTED) NORMAL   (120) ";
    EXPECT_NE(dump.str().find(row), std::string::npos) << dump.str();

    // The waiting job wins this round with 10000 + 2011 = 12011 against 1 + 1011 = 1012.
    normal.yield();
    ASSERT_TRUE(critical.holds());
    critical.finish();
    ASSERT_TRUE(normal.reaches(1));
    EXPECT_EQ(normal.jcb().boosted, 0);
    EXPECT_EQ(osPriority(normal.tid()), 195) << "alone again at its own class's priority";
}

TEST_F(SchedTest, APausedJobIsNeitherChosenNorBoostedUntilItResumes)
{
    Job relayout("tRelayout", JobControlBlock::RELAYOUT);
    ASSERT_TRUE(relayout.holds());
    Job normal("tNormal", JobControlBlock::NORMAL);
    JobControlBlock* waiting = waitingJob("tNormal");
    ASSERT_NE(waiting, nullptr);
    // NORMAL (2) counts as the lower class beside RELAYOUT (3), although its base priority is the
    // higher one. The block comes from the list because this job has not got past its constructor.
    ASSERT_TRUE(eventually([&] { return waiting->boosted != 0; })) << "both active: the lower class is boosted";
    relayout.yield();
    ASSERT_TRUE(normal.holds());
    ASSERT_TRUE(normal.perform([&] { normal.jcb().pause(); }));
    EXPECT_EQ(normal.jcb().curPri, 0u);
    ASSERT_TRUE(relayout.reaches(1)) << "the pause hands the slot on";
    // The class change makes the scheduler look at its jobs again, which is when the flag of the
    // paused one could be disturbed.
    ASSERT_TRUE(relayout.perform([&] { relayout.jcb().setPri(JobControlBlock::ELEVATED); }));
    EXPECT_EQ(normal.jcb().boosted, 1) << "a paused job is skipped, its flag left alone";
    const UINT32 pausedPri = normal.jcb().curPri;
    ASSERT_TRUE(relayout.perform([&] { relayout.jcb().schedule(); }));
    EXPECT_EQ(normal.jcb().curPri, pausedPri) << "a paused job does not age";
    EXPECT_EQ(sched().onProc, &relayout.jcb());

    // Posted, not performed: resume() blocks while tRelayout holds the slot, and waiting for it
    // here would hold up the test.
    normal.post([&] { normal.jcb().resume(); });
    ASSERT_TRUE(eventually([&] { return osPriority(normal.tid()) == 120 && normal.jcb().curPri == 1; }))
        << "resuming, it counts as active and is boosted while it waits";
    // The finished step is the pause; the resume is still waiting, and becomes the second once
    // tRelayout leaves.
    EXPECT_EQ(normal.finished(), 1);
    relayout.finish();
    ASSERT_TRUE(normal.reaches(2));
    EXPECT_EQ(normal.jcb().resuming, 0);
}

TEST_F(SchedTest, WhenEveryJobIsPausedNoJobHoldsTheSlot)
{
    Job job("tPauser", JobControlBlock::CRITICAL);
    ASSERT_TRUE(job.holds());
    ASSERT_TRUE(job.perform([&] { job.jcb().pause(); }));
    EXPECT_EQ(sched().onProc, nullptr);
    EXPECT_EQ(sched().criticalRunTime, 0u);
    EXPECT_EQ(sched().criticalSchedules, 0u);
    EXPECT_EQ(osPriority(job.tid()), 120) << "a paused job runs at 120";
    // With nobody holding the slot resume() returns without waiting, so perform() can be used
    // here.
    ASSERT_TRUE(job.perform([&] { job.jcb().resume(); })) << "the free slot is taken at once";
    EXPECT_EQ(sched().onProc, &job.jcb());
    EXPECT_EQ(osPriority(job.tid()), 117);
}

TEST_F(SchedTest, SetPriChangesTheClassAtOnceAndIgnoresTheSameClass)
{
    Job job("tSetPri", JobControlBlock::NORMAL);
    ASSERT_TRUE(job.holds());
    // MINIMAL is neither of the answers expected below, so a result that was not stored would
    // show.
    Priority old = JobControlBlock::MINIMAL;
    ASSERT_TRUE(job.perform([&] { old = job.jcb().setPri(JobControlBlock::CRITICAL); }));
    EXPECT_EQ(old, JobControlBlock::NORMAL);
    EXPECT_EQ(osPriority(job.tid()), 117);
    EXPECT_EQ(job.jcb().basePri, 2011u);
    ASSERT_TRUE(job.perform([&] { old = job.jcb().setPri(JobControlBlock::CRITICAL); }));
    EXPECT_EQ(old, JobControlBlock::CRITICAL);
    EXPECT_EQ(job.jcb().extPri, JobControlBlock::CRITICAL);
}

// A job of `priority` that yields after every 20 ms of processor time.
struct ThrottleRun {
    UINT32 delaysAfterTwo;
    UINT32 delaysAfterThree;
    UINT32 runTimeAfterThree;
    UINT32 schedulesAfterThree;
};

ThrottleRun yieldEvery20ms(Priority priority, UINT32& delays)
{
    ThrottleRun run{};
    Job job("tThrottle", priority);
    EXPECT_TRUE(job.holds());
    // The counter is passed by reference and read again later; the difference leaves out the
    // sleeps of earlier tests.
    const UINT32 before = delays;
    const bool isCritical = priority == JobControlBlock::CRITICAL;
    // Earlier tests' rounds may have left a class total behind.
    EXPECT_TRUE(job.perform([] {
        sched().criticalRunTime = 0;
        sched().nonCriticalRunTime = 0;
    }));
    // The class total grows to about 20, 40 and 60 ms, so the third round is the first to pass 50
    // ms.
    for (int round = 1; round <= 3; ++round) {
        EXPECT_TRUE(job.perform([&] {
            burn(20000);
            job.jcb().schedule();
        }));
        if (round == 2) {
            run.delaysAfterTwo = delays - before;
        }
    }
    run.delaysAfterThree = delays - before;
    run.runTimeAfterThree = isCritical ? sched().criticalRunTime : sched().nonCriticalRunTime;
    run.schedulesAfterThree = isCritical ? sched().criticalSchedules : sched().nonCriticalSchedules;
    return run;
}

TEST_F(SchedTest, ACriticalClassSleepsAThirdOfItsRunOnceItPasses50ms)
{
    const ThrottleRun run = yieldEvery20ms(JobControlBlock::CRITICAL, sched().criticalDelays);
    EXPECT_EQ(run.delaysAfterTwo, 0u) << "40 ms is not above 50 ms";
    // A third of 60 ms is 20 ms, a little over one tick at 60 ticks a second.
    EXPECT_EQ(run.delaysAfterThree, 1u);
    EXPECT_EQ(run.runTimeAfterThree, 0u);
    EXPECT_EQ(run.schedulesAfterThree, 0u);
    EXPECT_GE(sched().maxCriticalRunTime, 60000u);
}

TEST_F(SchedTest, OtherClassesSleepOnlyWhileHostIoIsInFlight)
{
    const ThrottleRun idle = yieldEvery20ms(JobControlBlock::NORMAL, sched().nonCriticalDelays);
    EXPECT_EQ(idle.delaysAfterThree, 0u) << "no host I/O: no sleep";
    EXPECT_EQ(idle.runTimeAfterThree, 0u) << "but the total restarts";
    EXPECT_EQ(idle.schedulesAfterThree, 0u);

    // The scheduler learns of this count through the HostActivity answer registered in SetUp.
    qvAtomicSet32(&HRManager::GetInstance()->inFlightIOs, 1);
    const ThrottleRun busy = yieldEvery20ms(JobControlBlock::NORMAL, sched().nonCriticalDelays);
    EXPECT_EQ(busy.delaysAfterTwo, 0u);
    EXPECT_EQ(busy.delaysAfterThree, 1u);
    EXPECT_EQ(busy.runTimeAfterThree, 0u);
}

TEST_F(SchedTest, ALongCriticalRunSleepsItsFullThirdWithoutWrapping)
{
    Job job("tLongRun", JobControlBlock::CRITICAL);
    ASSERT_TRUE(job.holds());
    // 100 s of accumulated run: 60 ticks/s x 100,000,000 us overflows 32 bits.
    constexpr UINT32 kRunUs = 100000000;
    const int expectedTicks = static_cast<int>(60ull * kRunUs / Sched::kCriticalSleepDivisor);
    ASSERT_EQ(expectedTicks, 2000);
    // 2000 ticks are about 33 s of board time, which pass in a third of a second at this scale.
    vx::clockScaleSet(100);
    UINT64 slept = 0;
    ASSERT_TRUE(job.perform([&] {
        sched().criticalRunTime = kRunUs;
        const UINT64 before = vx::tick64Get();
        job.jcb().schedule();
        slept = vx::tick64Get() - before;
    }));
    vx::clockScaleSet(1);
    // A product wrapped at 32 bits would be 1,705,032,704 instead of 6,000,000,000 and give about
    // 568 ticks, well short of 2000.
    EXPECT_GE(slept, static_cast<UINT64>(expectedTicks));
    EXPECT_EQ(sched().criticalRunTime, 0u);
}

TEST_F(SchedTest, ReportsOfAnEmptyListShowTheHeadingsAndResetTheMaxima)
{
    // The first report, with both flags set, clears the maxima left by earlier tests; its text is
    // not looked at. The second can then show zeros.
    std::ostringstream first;
    onThread([&] { sched().Dump(first, true, true); });
    std::ostringstream second;
    onThread([&] { sched().Dump(second, false, false); });
    const std::vector<std::string> lines = linesOf(second.str());
    ASSERT_EQ(lines.size(), 6u) << second.str();
    EXPECT_EQ(lines[0].rfind("Non-CRITICAL delays = ", 0), 0u);
    std::ostringstream zero;
    zero << TimeDumper(0, 2);
    EXPECT_EQ(lines[2],
              "    Max non-CRITICAL run time = 0 (" + zero.str() + "), Max CRITICAL run time = 0 (" + zero.str() + ")");
    EXPECT_EQ(lines[3], "Thread name       base pri  current pri        external pri     run time      delta time");
    EXPECT_EQ(lines[4], std::string(88, '-'));
    EXPECT_EQ(lines[5], "NO BACKGROUND THREADS");

    std::ostringstream diags;
    onThread([&] { SchedDiags(diags); });
    EXPECT_EQ(diags.str().rfind("These are the diags for the background scheduler\n\n\nNon-CRITICAL delays = ", 0), 0u);

    for (bool reset : {false, true}) {
        std::ostringstream perf;
        onThread([&] { sched().PerfInfo(perf, true, reset); });
        EXPECT_EQ(perf.str(), "NO BACKGROUND THREADS\n");
    }
}

TEST_F(SchedTest, PerfInfoListsEachJobsRunsAndItsResetClearsThem)
{
    Job job("tPerf", JobControlBlock::NORMAL);
    ASSERT_TRUE(job.holds());
    ASSERT_TRUE(job.perform([&] { job.jcb().schedule(); }));
    // One yield closes one run, hence one sample.
    EXPECT_EQ(job.jcb().runTimes.mSamples, 1u);
    std::ostringstream summary;
    onThread([&] { sched().PerfInfo(summary, true, false); });
    EXPECT_EQ(
        summary.str().rfind("\nThread name\t performance counter info \n" + std::string(60, '-') + " \ntPerf\t", 0), 0u)
        << summary.str();

    std::ostringstream reset;
    onThread([&] { sched().PerfInfo(reset, true, true); });
    EXPECT_EQ(reset.str(), "\nThread name\t performance counter info \n" + std::string(60, '-') + " \n");
    EXPECT_EQ(job.jcb().runTimes.mSamples, 0u);
    // The largest 32-bit value, so that the first sample after a reset becomes the minimum.
    EXPECT_EQ(job.jcb().runTimes.mMin, 0xFFFFFFFFu);
}

} // namespace
