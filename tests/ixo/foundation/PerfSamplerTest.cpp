/*
 * Checks the samplers that time an operation and feed its length in microseconds to an
 * accumulator, and the limit variants that also warn when it ran too long. Lengths are either
 * injected as ticks through Add or made real by sleeping. Warnings are looked for in the console
 * text captured by consoleOfSlowOp, in the event ring copied by wvEvents, and in a running count
 * of event trace stops. The time base rate and the clock scale are shared by the whole process, so
 * a test that changes one sets it back.
 */
#include "ixo/foundation/ManualPerfSampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ixo/foundation/PerLunPerfSampler.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/PerfSamplerLimitForced.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/BasePools.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wvLib.h"
#include "tests/support/BaseHooksStandIn.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using PerLun = PerLunAccumulator<PerfAccumulator>;

constexpr UINT32 kAllOnes = 0xFFFFFFFFu;
constexpr UINT32 kEventId = 4242;
constexpr UINT32 kShortLimitUs = 1000;
constexpr UINT32 kLongLimitUs = 60000000;
const char* const kStamp = R"(\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}\.\d{2} : )";

// Takes a reading before asking for the rate, as the rate test does after each change of
// frequency. At 1000 ticks a microsecond, ticksOf(5) is 5000.
UINT64 ticksOf(UINT64 us)
{
    getTimebase();
    return us * timebase_us();
}

// Longer than the short limit on any host.
void slowOperation() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

std::vector<vx::WV_EVENT_RECORD> wvEvents()
{
    std::vector<vx::WV_EVENT_RECORD> events(vx::WV_EVENT_RING_SIZE);
    events.resize(static_cast<size_t>(vx::wvEventsGet(events.data(), vx::WV_EVENT_RING_SIZE)));
    return events;
}

std::string eventText(const vx::WV_EVENT_RECORD& event)
{
    // Bounded by the stored byte count, so a text without a null byte inside it is not read past
    // its end.
    const char* data = reinterpret_cast<const char*>(event.data);
    return std::string(data, strnlen(data, event.stored));
}

// The stops of the kernel's event trace that the samplers ask for.
std::atomic<size_t> eventTraceStops{0};

size_t wvStops() { return eventTraceStops; }

// What `action` writes to the console, run on a thread of the process's own at priority 100.
std::string consoleOfSlowOp(const std::function<void()>& action)
{
    // Made before the capture: its pool set-up reports itself on the console.
    InitializeBasePools();
    // Lives until the function returns, so stops asked for by the action are counted. The counter
    // is never reset, which is why tests compare it with a value read beforehand.
    basetest::HooksScope counted([](BaseHooks& hooks) { hooks.stopEventTrace = [] { ++eventTraceStops; }; });
    return testconsole::consoleOf([&] {
        threadtest::runOnThread("tSlowOp", 100, action);
        std::cout.flush();
    });
}

// The text is spliced in as a regular expression, so callers escape literal brackets, as in \[zone
// 7\]. The task name and priority must stay those of the thread consoleOfSlowOp starts.
std::string warningLine(const std::string& text) { return std::string(kStamp) + R"(\(tSlowOp @p100\) )" + text + "\n"; }

TEST(PerfSampler, ManualSamplerTimesFromStartToStop)
{
    PerfAccumulator acc;
    ManualPerfSamplerForcedGeneric<PerfAccumulator> sampler(&acc);
    sampler.start();
    slowOperation();
    sampler.stop();
    EXPECT_EQ(acc.mSamples, 1u);
    EXPECT_GE(acc.mMin, 5000u);
    EXPECT_LT(acc.mMax, kLongLimitUs);
}

TEST(PerfSampler, TicksBecomeWholeMicrosecondsAtTheTimeBaseRate)
{
    PerfAccumulator acc;
    ManualPerfSamplerForcedGeneric<PerfAccumulator> sampler(&acc);
    // One tick short of 6 microseconds: at 1000 ticks a microsecond this is 5999 ticks, which must
    // count as 5, cut and not rounded.
    sampler.Add(ticksOf(5) + timebase_us() - 1);
    EXPECT_EQ(acc.mTotal, 5u);
    // At 25 MHz, 250 ticks are 10 microseconds, which brings the total from 5 to 15. A reading
    // follows each change of frequency so that the new rate is in use before ticks are converted.
    kernelstandin::timebaseFrequency = 25000000;
    getTimebase();
    sampler.Add(250);
    kernelstandin::timebaseFrequency = vx::kTimeBaseFrequency;
    getTimebase();
    EXPECT_EQ(acc.mTotal, 15u) << "25 ticks a microsecond";
    EXPECT_EQ(perfElapsedTicks(getTimebase() + ticksOf(1000000)), 0u) << "a time base short of the start";
}

TEST(PerfSampler, DurationsOf2To32MicrosecondsOrMoreSaturate)
{
    struct Case {
        UINT64 us;
        UINT32 sample;
    };
    // The first value is the largest that fits in 32 bits. Cut to 32 bits, the others would become
    // 0, 5 and 0 and pass for very short operations.
    for (Case c : {Case{kAllOnes, kAllOnes},
                   {0x100000000ull, kAllOnes},
                   {0x100000005ull, kAllOnes},
                   {0x10000000000ull, kAllOnes}}) {
        PerfAccumulator acc;
        ManualPerfSamplerForcedGeneric<PerfAccumulator>(&acc).Add(ticksOf(c.us));
        EXPECT_EQ(acc.mMax, c.sample) << c.us;
        EXPECT_EQ(acc.mBuckets[31], 1u) << c.us;
    }
}

TEST(PerfSampler, AScopeLongerThan2To32MicrosecondsSaturates)
{
    PerfAccumulator acc;
    std::string out = consoleOfSlowOp([&] {
        // The 3 ms sleep is stretched to at least 6,000,000,000 microseconds, past the
        // 4,294,967,296 that 32 bits can count.
        vx::clockScaleSet(2000000);
        {
            PerfSamplerLimitForced sampler(&acc, "Long scope", kAllOnes, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        // Set back only after the inner block has ended, because the sampler takes its closing
        // reading when it is destroyed.
        vx::clockScaleSet(1);
    });
    EXPECT_EQ(acc.mMax, kAllOnes) << "not the duration modulo 2^32";
    EXPECT_TRUE(std::regex_search(out, std::regex(warningLine("Long scope: \\d+(Hrs|Days):\\d+\\w+")))) << out;
}

class PerfSamplerDeathTest : public DeathTestFixture {};

TEST_F(PerfSamplerDeathTest, TicksAddedBeforeAnyReadingUseTheKernelsRate)
{
    // The exit status carries the result out of the child process. The ticks are a plain 5000
    // because ticksOf would take a reading first and defeat the case.
    EXPECT_EXIT(
        {
            PerfAccumulator acc;
            ManualPerfSamplerForcedGeneric<PerfAccumulator>(&acc).Add(5000);
            exit(timebase_us() == 1000 && acc.mTotal == 5 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PerfSamplerDeathTest, APlainSamplerOnAPerLunAccumulatorIsAnAssertionFailure)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            PerLun acc;
            ManualPerfSamplerForcedGeneric<PerLun>(&acc).Add(ticksOf(1));
        },
        "Assertion failed: false\n.*Function   : Add\n");
}

TEST(PerfSampler, OverTheLimitAddLogsOneSystemViewerEvent)
{
    struct Case {
        const char* name;
        UINT32 eventId;
        UINT64 us;
        const char* text; // null: no event
        UINT32 size;
    };
    // The limit itself is still allowed and one microsecond more is not. An event id of 0 turns
    // the event off however long the operation took.
    const Case cases[] = {
        {"Long op", kEventId, 2000000, nullptr, 0},
        {"Long op", kEventId, 2000001, "Long op: greater than 2 seconds", 32},
        {"Slow", kEventId, 2999999, "Slow: greater than 2 seconds", 28},
        {"Long op", 0, 3000000, nullptr, 0},
    };
    for (const Case& c : cases) {
        vx::wvOn();
        PerfAccumulator acc;
        ManualPerfSamplerLimitForcedGeneric<PerfAccumulator>(&acc, c.name, 2000000, c.eventId).Add(ticksOf(c.us));
        EXPECT_EQ(acc.mTotal, c.us) << "added whether over the limit or not";
        const std::vector<vx::WV_EVENT_RECORD> events = wvEvents();
        if (c.text == nullptr) {
            EXPECT_TRUE(events.empty()) << c.us;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.us;
        EXPECT_EQ(events[0].eventId, c.eventId);
        // "Slow: greater than 2 seconds" has 28 characters, 29 with its end, hence 28; the "Long
        // op" text has 31, hence 32.
        EXPECT_EQ(events[0].size, c.size) << "the text's length with its end, rounded down to even";
        EXPECT_EQ(eventText(events[0]), c.text);
    }
    vx::wvOff();
}

TEST(PerfSampler, StopOverTheLimitWarnsOnceAndStopsTheEventTrace)
{
    PerfAccumulator acc;
    // In the console warning the duration follows the name directly, so the name brings its own
    // separator. The scoped sampler is given a bare name and puts a colon and a space after it.
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> sampler(
        &acc, "Long CATM read detected, duration = ", kShortLimitUs, 0);
    sampler.mDetail = " [zone 7]";
    const size_t stopsBefore = wvStops();
    bool warned = false;
    const std::string out = consoleOfSlowOp([&] {
        sampler.start();
        slowOperation();
        warned = sampler.stop();
    });
    EXPECT_TRUE(warned);
    EXPECT_EQ(acc.mSamples, 1u);
    EXPECT_EQ(wvStops(), stopsBefore + 1) << "even without an event id";
    EXPECT_TRUE(std::regex_match(
        out, std::regex(warningLine(R"(Long CATM read detected, duration = \d+ms(:\d+us)? \[zone 7\])"))))
        << out;
}

TEST(PerfSampler, StopWithinTheLimitIsSilent)
{
    PerfAccumulator acc;
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> sampler(&acc, "Long op ", kLongLimitUs, kEventId);
    const size_t stopsBefore = wvStops();
    bool warned = true;
    EXPECT_EQ(consoleOfSlowOp([&] {
                  sampler.start();
                  warned = sampler.stop();
              }),
              "");
    EXPECT_FALSE(warned);
    EXPECT_EQ(acc.mSamples, 1u);
    EXPECT_EQ(wvStops(), stopsBefore);
}

TEST(PerfSampler, AScopedSamplerTimesItsScope)
{
    vx::wvOn();
    PerfAccumulator acc;
    const size_t stopsBefore = wvStops();
    const std::string out = consoleOfSlowOp([&] {
        {
            PerfSamplerLimitForced quick(&acc, "Quick scope", kLongLimitUs, kEventId);
        }
        PerfSamplerLimitForced slow(&acc, "Slow scope", kShortLimitUs, kEventId);
        slowOperation();
    });
    EXPECT_EQ(acc.mSamples, 2u);
    EXPECT_GE(acc.mMax, 5000u);
    EXPECT_EQ(wvStops(), stopsBefore + 1);
    EXPECT_TRUE(std::regex_match(out, std::regex(warningLine(R"(Slow scope: \d+ms(:\d+us)?)")))) << out;
    const std::vector<vx::WV_EVENT_RECORD> events = wvEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(eventText(events[0]), "Slow scope: greater than 0 seconds");
    vx::wvOff();
}

TEST(PerfSampler, PerLunSamplersAddToTheirOwnLun)
{
    vx::wvOn();
    PerLun acc;
    PerLunManualPerfSamplerForced(&acc, 3).Add(ticksOf(7));
    PerLunManualPerfSamplerLimitForced limited(&acc, 15, "Long LUN op ", kShortLimitUs, kEventId);
    limited.Add(ticksOf(kShortLimitUs + 1));
    EXPECT_TRUE(wvEvents().empty()) << "the per-LUN limit sampler's Add logs no event";
    const std::string out = consoleOfSlowOp([&] {
        limited.start();
        slowOperation();
        EXPECT_TRUE(limited.stop());
    });
    vx::wvOff();
    EXPECT_TRUE(std::regex_search(out, std::regex(warningLine(R"(Long LUN op \d+ms(:\d+us)?)")))) << out;
    for (UINT32 lun = 0; lun < PerLun::kLuns; ++lun) {
        const UINT32 expected = lun == 3 ? 1 : lun == 15 ? 2 : 0;
        EXPECT_EQ(acc[lun].mSamples, expected) << lun;
    }
    EXPECT_EQ(acc[3].mTotal, 7u);
    // The injected 1001 microseconds stay the minimum because the timed run slept for at least
    // 5000.
    EXPECT_EQ(acc[15].mMin, kShortLimitUs + 1);
}

} // namespace
