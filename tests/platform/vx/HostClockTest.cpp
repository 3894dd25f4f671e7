#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vx/HostClock.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;
using test::StoppableTask;
using vx::detail::CounterClock;

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// On every thread, each reading is at least the last one any thread made
// before it, and lies between the monotonic clock read just before it and
// a millisecond past the one read just after, over several periods.
TEST(HostClock, FollowsTheMonotonicClockOnEveryThreadWithoutGoingBack)
{
    std::mutex order;
    int64_t last = 0;
    std::atomic<int> failures{0};
    const int64_t end = monotonicNs() + 5 * CounterClock::kPeriodNs;
    auto reader = [&] {
        while (monotonicNs() < end) {
            std::lock_guard<std::mutex> lock(order);
            const int64_t before = monotonicNs();
            const int64_t now = vx::hostClockNs();
            const int64_t after = monotonicNs();
            if (now < last || now < before || now > after + 1000000) {
                failures.fetch_add(1);
            }
            last = now;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(reader);
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

uint64_t monotonicCount() { return static_cast<uint64_t>(monotonicNs()); }

// A clock whose line serves a microsecond, so that its readers rewrite it
// nearly all the time.
CounterClock& shortLinedClock()
{
    static auto* clock = new CounterClock(monotonicCount, monotonicNs, 1000);
    return *clock;
}

std::atomic<long> gOtherReadings{0};
std::atomic<bool> gOtherDone{false};
std::atomic<bool> gOtherEnded{false};

// Reads the clock on a thread of its own; one held off for good is left to
// spin when the test ends.
class OtherReader {
public:
    OtherReader()
        : mThread([] {
              while (!gOtherDone.load()) {
                  (void)shortLinedClock().now();
                  gOtherReadings.fetch_add(1);
              }
              gOtherEnded = true;
          })
    {
    }
    ~OtherReader()
    {
        gOtherDone = true;
        if (eventually([] { return gOtherEnded.load(); })) {
            mThread.join();
        } else {
            mThread.detach();
        }
    }

private:
    std::thread mThread;
};

// A task that does nothing but read that clock is stopped and resumed again
// and again: however often it is stopped while rewriting the line, another
// thread's readings go on every time.
TEST(HostClock, AStoppedReaderNeverHoldsTheOthersOff)
{
    static std::atomic<long> loopReadings{0};
    StoppableTask looping([] {
        for (;;) {
            (void)shortLinedClock().now();
            loopReadings.fetch_add(1);
        }
    });
    OtherReader other;
    ASSERT_TRUE(eventually([] { return gOtherReadings.load() > 0; }));
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(vx::taskSuspend(looping.id()), OK);
        ASSERT_TRUE(looping.waitStopped()) << "round " << round;
        const long before = gOtherReadings.load();
        ASSERT_TRUE(eventually([before] { return gOtherReadings.load() > before + 10; }))
            << "held off in round " << round;
        const long looped = loopReadings.load();
        ASSERT_EQ(vx::taskResume(looping.id()), OK);
        ASSERT_TRUE(eventually([looped] { return loopReadings.load() > looped + 1000; })) << "round " << round;
    }
}

// A simulated host whose reference reads take 100 ns each and whose counter
// runs at 3 counts a nanosecond, or off that by a drift set after the
// clock has measured it.
struct Host {
    int64_t trueNs = 1000000000;
    double countsPerNs = 3.0;
    uint64_t countAtRebase = 5000;
    int64_t nsAtRebase = 1000000000;

    uint64_t count() const
    {
        return countAtRebase +
               static_cast<uint64_t>(std::floor(static_cast<double>(trueNs - nsAtRebase) * countsPerNs));
    }
    void drift(double ppm)
    {
        countAtRebase = count();
        nsAtRebase = trueNs;
        countsPerNs *= 1 + ppm * 1e-6;
    }
};
Host gHost;

std::atomic<bool> readingSlowly{false};

uint64_t hostCounter() { return gHost.count(); }
int64_t hostReference()
{
    const int64_t now = gHost.trueNs;
    gHost.trueNs += readingSlowly ? 2 * CounterClock::kPeriodNs : 100;
    return now;
}

struct Drift {
    const char* name;
    double ppm;      // of the counter against what was measured
    int64_t stepNs;  // between readings
    int64_t pauseNs; // now and then, without readings
};

// Whatever the counter's drift within what the line steers, the pace of
// readings and the pauses between them, no reading is below the last one,
// or below the reference at its moment (beyond the nanosecond a conversion
// rounds down); and once a few periods have
// passed, none is further ahead than the lead and the drift of a period.
TEST(HostClock, KeepsJustAheadOfTheReferenceWhateverTheDriftAndThePace)
{
    constexpr int64_t kReadingNs = 30 * CounterClock::kPeriodNs;
    constexpr int64_t kPauseEveryNs = 7 * CounterClock::kPeriodNs;
    const Drift drifts[] = {
        {"none", 0, 20000, 0},
        {"fast counter, readings closer than the lead", 150, 200, 0},
        {"slow counter, readings closer than the lead", -150, 200, 0},
        {"slow counter, readings 3 ms apart", -150, 3000000, 0},
        {"fast counter, pauses of 10 s", 150, 500, 10000000000},
        {"slow counter, pauses of 10 s", -150, 500, 10000000000},
    };
    for (const Drift& d : drifts) {
        SCOPED_TRACE(d.name);
        gHost = Host{};
        CounterClock clock(hostCounter, hostReference);
        gHost.drift(d.ppm);
        const int64_t bound =
            CounterClock::kLeadNs + static_cast<int64_t>(std::abs(d.ppm) * 1e-6 * CounterClock::kPeriodNs) + 1000;
        int64_t last = 0, worstBehind = INT64_MIN, worstAhead = 0;
        for (int64_t reading = 0; reading < kReadingNs; reading += d.stepNs) {
            gHost.trueNs += d.stepNs;
            if (d.pauseNs != 0 && reading % kPauseEveryNs < d.stepNs) {
                gHost.trueNs += d.pauseNs;
            }
            const int64_t reference = gHost.trueNs;
            const int64_t now = clock.now();
            ASSERT_GE(now, last);
            last = now;
            worstBehind = std::max(worstBehind, reference - now);
            if (reading >= 5 * CounterClock::kPeriodNs) {
                worstAhead = std::max(worstAhead, now - reference);
            }
        }
        EXPECT_LE(worstBehind, 1);
        EXPECT_LE(worstAhead, bound);
    }
}

// A host so slow that each reference read takes two periods: every new
// line is a period old before its reader can use it. The reader gets the
// reference instead, at or above its last reading and the reference before
// the call, rather than anchoring for ever.
TEST(HostClock, AReaderThatCannotUseALineWithinAPeriodReadsTheReference)
{
    gHost = Host{};
    CounterClock clock(hostCounter, hostReference);
    const int64_t last = clock.now();
    static std::atomic<int64_t> reading{0};
    static std::atomic<bool> read{false};
    read = false;
    std::thread reader([&clock] {
        gHost.trueNs += 2 * CounterClock::kPeriodNs;
        readingSlowly = true;
        reading = clock.now();
        read = true;
    });
    const bool finished = eventually([] { return read.load(); });
    finished ? reader.join() : reader.detach();
    ASSERT_TRUE(finished) << "the reader anchors for ever";
    readingSlowly = false;
    EXPECT_GE(reading.load(), last + 2 * CounterClock::kPeriodNs);
}

} // namespace
