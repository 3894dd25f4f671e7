/*
 * Checks when a host write is also populated into the page cache in whole large pages, and what
 * then happens to the part of a page that is left over. DecidePopulation takes the write, a clock
 * value and a callback for the page cache's figures; it either refuses or records the population
 * in the stream and marks it in flight. Populate then carries it out, drops the previous leftover
 * from the host-data cache and clears the mark, so a decision that is not followed by Populate
 * blocks the next one. The tests pass in their own clock values and read the outcome from the
 * stream's fields and from the console traces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

using testconsole::consoleOf;
using Population = BFCStreamTracker::Population;
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

constexpr UINT32 kLun = 1;
constexpr UINT64 kFirstTransId = 7;
// Success, no large pages allocated and a capacity of 100000, far above the 1024 free pages that a
// population must find.
const BfcLargePages kRoom{StatusCode::Success, 0, 100000};

// Time-base ticks in a second; the clock is read first, which sets them.
UINT64 seconds(UINT64 count)
{
    (void)getTimebase();
    return count * kMicrosecondsPerSecond * timebase_us();
}

// A host-data cache with its stream tracker, and its traces on.
class BfcStreamTrackerTest : public databuffertest::PoolsFixture {
protected:
    void SetUp() override
    {
        // The trace switch is shared beyond this fixture, so its state is saved here and put back
        // in TearDown.
        wasTracing = HLBATraceVRBHBFCStream.IsTracing();
        HLBATraceVRBHBFCStream.SetTracing(true);
    }
    void TearDown() override { HLBATraceVRBHBFCStream.SetTracing(wasTracing); }

    static void withStream(const std::function<void(HostLbaTracker&, BFCStreamTracker&)>& body)
    {
        // The stream is a member of the tracker, so both references are good only while the body
        // runs.
        hlbattest::onTrackerOfLuns([&](HostLbaTracker& tracker) { body(tracker, tracker.bfcStreamTracker); });
    }

    bool wasTracing = false;
};

struct Decision {
    std::optional<Population> population;
    std::string console;
    // Tells a refusal by the stream itself, where the page cache is not consulted, from one based
    // on the cache's figures.
    bool figuresAsked = false;
};

Decision decide(BFCStreamTracker& stream, UINT32 lun, UINT64 start, UINT32 length, UINT64 transId, UINT64 now,
                BfcLargePages figures = kRoom)
{
    Decision made;
    // The decision is made inside the capture, so console holds just the traces of deciding; those
    // of populating have to be captured separately.
    made.console = consoleOf([&] {
        made.population = stream.DecidePopulation(lun, start, length, transId, now, [&] {
            made.figuresAsked = true;
            return figures;
        });
    });
    return made;
}

std::string statusText(StatusCode status)
{
    // Takes the text from the status's own stream operator, so the expected trace follows however
    // that prints it.
    std::ostringstream text;
    text << status;
    return text.str();
}

// One write from a tracker that has populated nothing, with the page
// cache's figures.
TEST_F(BfcStreamTrackerTest, AFirstWriteIsPopulatedInWholeLargePagesWhenThePageCacheHasRoom)
{
    // A large page is 4096 sectors. The example covers [10000, 16000): the start rounds down to
    // 8192 and the end down to 12288, which gives one page. 12288 - 10000 = 2288 sectors of the
    // write are then populated, and 16000 - 12288 = 3712 are retained. A write one sector past
    // alignment, [4097, 8193), populates 4095 and retains 1. With 9000 pages allocated, a capacity
    // of 10024 leaves the required 1024 free and 10023 does not.
    struct Case {
        const char* name;
        bool aggressive;
        UINT64 start;
        UINT32 length;
        BfcLargePages figures;
        std::optional<Population> population;
        UINT32 retained;
        bool figuresAsked;
        std::string trace; // "" for no output at all
    } cases[] = {
        {"switched off", false, 10000, 6000, kRoom, std::nullopt, 0, false, ""},
        {"the example", true, 10000, 6000, kRoom, Population{{kLun, 8192, 4096}, {}, 0, 2288}, 3712, true,
         "Populating BFC, LUN 1 start sector 8192 sector length 4096 on behalf of write with start sector 10000 "
         "sector length 6000"},
        {"one page less a sector", true, 0, 4095, kRoom, std::nullopt, 0, false,
         "Write too small for foreground BFC population (4095 sectors)"},
        {"one aligned page", true, 4096, 4096, kRoom, Population{{kLun, 4096, 4096}, {}, 0, 4096}, 0, true, ""},
        {"unaligned, one page long", true, 4097, 4096, kRoom, Population{{kLun, 4096, 4096}, {}, 0, 4095}, 1, true, ""},
        {"three pages and some", true, 2 * 4096, 3 * 4096 + 100, kRoom,
         Population{{kLun, 8192, 3 * 4096}, {}, 0, 3 * 4096}, 100, true, ""},
        {"page cache not created",
         true,
         10000,
         6000,
         {StatusCode::BFC_NotCreated, 0, 0},
         std::nullopt,
         0,
         true,
         "Couldn't get BFC capacity: " + statusText(StatusCode::BFC_NotCreated)},
        {"1024 pages left free",
         true,
         10000,
         6000,
         {StatusCode::Success, 9000, 10024},
         Population{{kLun, 8192, 4096}, {}, 0, 2288},
         3712,
         true,
         ""},
        {"1023 pages left free",
         true,
         10000,
         6000,
         {StatusCode::Success, 9000, 10023},
         std::nullopt,
         0,
         true,
         "BFC too full (9000/10023 large pages) for aggressive population"},
        {"more allocated than the capacity",
         true,
         10000,
         6000,
         {StatusCode::Success, ~0ull, 10},
         std::nullopt,
         0,
         true,
         "BFC too full ("},
    };
    withStream([&](HostLbaTracker&, BFCStreamTracker& stream) {
        // Has to come before the loop, which sets the switch for each case.
        EXPECT_FALSE(stream.aggressive) << "off after construction";
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            // All cases share one stream, so what the previous one recorded is wiped to make each
            // write a first one.
            stream.lastState = BFCStreamTracker::kNoPopulation;
            stream.retained = 0;
            stream.inFlight = false;
            stream.aggressive = test.aggressive;
            const UINT64 now = seconds(100);
            Decision made = decide(stream, kLun, test.start, test.length, kFirstTransId, now, test.figures);
            EXPECT_EQ(made.population, test.population);
            EXPECT_EQ(made.figuresAsked, test.figuresAsked);
            // An empty trace demands silence only from a refused write; for a populated one it
            // just means that no text is checked.
            if (test.trace.empty() && !test.population) {
                EXPECT_EQ(made.console, "");
            }
            // A refusal is traced while deciding, a population only while it is carried out, so
            // the latter's text is looked for after Populate.
            if (!test.trace.empty() && !test.population) {
                EXPECT_NE(made.console.find(test.trace), std::string::npos) << made.console;
            }
            if (!test.population) {
                // A refusal records nothing, so it cannot hold back a later write.
                EXPECT_EQ(stream.lastState, BFCStreamTracker::kNoPopulation);
                EXPECT_FALSE(stream.inFlight);
                continue;
            }
            // Set by the decision alone, before any data has moved; it is Populate that clears it.
            EXPECT_TRUE(stream.inFlight);
            EXPECT_EQ(stream.lastState, BFCStreamTracker::kPopulationRecorded);
            EXPECT_EQ(stream.lastLun, kLun);
            EXPECT_EQ(stream.lastStart, test.population->pages.start);
            EXPECT_EQ(stream.lastLength, test.population->pages.length);
            EXPECT_EQ(stream.retained, test.retained);
            EXPECT_EQ(stream.lastTime, now);
            EXPECT_EQ(stream.lastTransId, kFirstTransId);
            // The write's own start and length go along with the pages because the trace names the
            // write it acts for.
            const std::string populated =
                consoleOf([&] { stream.Populate(*test.population, test.start, test.length); });
            EXPECT_FALSE(stream.inFlight);
            if (!test.trace.empty()) {
                EXPECT_NE(populated.find(test.trace), std::string::npos) << populated;
            }
            testconsole::expectInOrder(populated, {"Populating BFC, ", "Done populating BFC, "});
            // The stream was reset to retain nothing, so the population carries an empty previous
            // tail and there is nothing to drop.
            EXPECT_EQ(populated.find("Invalidating"), std::string::npos) << "no previous tail";
        }
    });
}

// A second write after the example's population (6000 sectors at 10,000,
// which left 3712 sectors from 12,288 cached).
TEST_F(BfcStreamTrackerTest, ALaterWriteWaitsOutTheQuietTimeUnlessItContinuesTheStream)
{
    // The stream continues where the last pages end plus what was retained: 12288 + 3712 = 16000.
    // Such a write takes in the old tail, so [12288, 22000) gives the pages up to 20480, of which
    // 20480 - 16000 = 4480 sectors are its own. Any other start, even 16001, or another LUN has to
    // wait: 1 and 2 seconds are refused, 3 are enough. While a population is in flight even the
    // continuation is refused.
    struct Case {
        const char* name;
        UINT32 lun;
        UINT64 start;
        UINT64 after; // seconds after the first population
        bool firstStillInFlight;
        std::optional<Population> population;
        std::string trace;
    } cases[] = {
        {"continuation at once", kLun, 16000, 0, false,
         Population{{kLun, 12288, 8192}, {kLun, 12288, 3712}, kFirstTransId, 4480}, ""},
        {"elsewhere 1 s later", kLun, 40000, 1, false, std::nullopt,
         "Potential BFC populate of LUN 1 start sector 36864 sector offset (into BFC page) 3136 didn't occur because "
         "one was recently in flight for LUN 1 start sector 8192 sector length 4096 retained sectors 3712"},
        {"elsewhere 2 s later", kLun, 40000, 2, false, std::nullopt, "recently in flight"},
        {"elsewhere 3 s later", kLun, 40000, 3, false,
         Population{{kLun, 36864, 8192}, {kLun, 12288, 3712}, kFirstTransId, 5056}, ""},
        {"same start on another LUN", 2, 16000, 1, false, std::nullopt, "recently in flight"},
        {"another offset into the page", kLun, 16001, 1, false, std::nullopt, "recently in flight"},
        {"continuation while the first runs", kLun, 16000, 0, true, std::nullopt,
         "didn't occur because one was already in flight for LUN 1"},
    };
    withStream([&](HostLbaTracker&, BFCStreamTracker& stream) {
        // Once is enough, since the loop resets only what a population records and not the switch.
        stream.SetAggressivePopulation(true);
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            stream.lastState = BFCStreamTracker::kNoPopulation;
            stream.retained = 0;
            const UINT64 then = seconds(100);
            // Puts the stream into the same state for every case: page 8192 populated and 3712
            // sectors retained from 12288.
            std::optional<Population> first = decide(stream, kLun, 10000, 6000, kFirstTransId, then).population;
            ASSERT_TRUE(first);
            // Left out for the in-flight case, since Populate would clear the mark that this case
            // needs.
            if (!test.firstStillInFlight) {
                (void)consoleOf([&] { stream.Populate(*first, 10000, 6000); });
            }
            // The time passes only in the argument, so the test does not sleep. The new
            // transaction id shows whether this write or the first one was recorded last.
            Decision made = decide(stream, test.lun, test.start, 6000, kFirstTransId + 1, then + seconds(test.after));
            EXPECT_EQ(made.population, test.population);
            if (!test.trace.empty()) {
                EXPECT_NE(made.console.find(test.trace), std::string::npos) << made.console;
            }
            if (!test.population) {
                // Quiet time and the in-flight mark are checked first, so a refused write does not
                // cost a query of the page cache.
                EXPECT_FALSE(made.figuresAsked) << "the stream refused before the page cache was asked";
                EXPECT_EQ(stream.lastStart, 8192u) << "the first population stays the last";
                EXPECT_EQ(stream.inFlight, test.firstStillInFlight);
            } else {
                EXPECT_EQ(stream.lastTransId, kFirstTransId + 1);
                (void)consoleOf([&] { stream.Populate(*made.population, test.start, 6000); });
            }
            // In the in-flight case nothing has cleared the mark, and the next case's first write
            // would be refused because of it.
            stream.inFlight = false;
        }
    });
}

// Caches [base, base + count) of the LUN as a write would; its transaction.
UINT64 cacheWrite(HostLbaTracker& tracker, UINT64 base, UINT32 count)
{
    IOTracker io(IOTracker::WRITE);
    // Rounds the byte count up to whole cache blocks. The product is widened first, since a large
    // sector count times 512 would not fit in 32 bits.
    const auto blocks =
        static_cast<UINT32>((UINT64{count} * 512 + HostLbaTracker::kBlockSize - 1) / HostLbaTracker::kBlockSize);
    DataStore* store = tracker.GetMemoryPool()->GetBlocks(blocks, true, 10, 3600, 1);
    EXPECT_EQ(tracker.AddRange(kLun, base, count, *store, io).value, StatusCode::Success);
    // The id leaves this function although the tracker ends here: the stream needs it later to
    // name the write whose tail is dropped.
    return io.getID();
}

// The LUN's cached sectors as [base, end) pieces, neighbours joined.
Ranges cachedSectors(HostLbaTracker& tracker)
{
    Ranges pieces = rangecachetest::cachedRanges(tracker, kLun);
    // Joining compares each piece only with the one before it, so neighbours have to be adjacent
    // in the list.
    std::sort(pieces.begin(), pieces.end());
    Ranges joined;
    for (const auto& range : pieces) {
        // Ends are exclusive, so [10000, 12288) and [12288, 16000) touch and become [10000,
        // 16000). A gap keeps pieces apart, which is how a dropped tail shows.
        if (!joined.empty() && joined.back().second == range.first) {
            joined.back().second = range.second;
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

// The journal drops what the call hands back of each write; the tail the
// stream kept goes only once the next write's population is done.
TEST_F(BfcStreamTrackerTest, APopulationDropsThePreviousTailFromTheHostDataCache)
{
    withStream([&](HostLbaTracker& tracker, BFCStreamTracker& stream) {
        stream.SetAggressivePopulation(true);
        const UINT64 now = seconds(100);
        const UINT64 firstId = cacheWrite(tracker, 10000, 6000);
        std::optional<Population> first = decide(stream, kLun, 10000, 6000, firstId, now).population;
        ASSERT_TRUE(first);
        (void)consoleOf([&] { stream.Populate(*first, 10000, 6000); });
        EXPECT_EQ(cachedSectors(tracker), (Ranges{{10000, 16000}})) << "population drops nothing of its own write";

        const UINT64 secondId = cacheWrite(tracker, 16000, 6000);
        // Starts at the first write's end, so it continues the stream at once, and the first
        // write's id goes along with the tail to be dropped.
        std::optional<Population> second = decide(stream, kLun, 16000, 6000, secondId, now).population;
        ASSERT_TRUE(second);
        const std::string console = consoleOf([&] { stream.Populate(*second, 16000, 6000); });
        // The second population took in [12288, 16000), so that tail is gone. The first write's
        // front stays because nothing in this test plays the journal's part, and the second write
        // is still whole.
        EXPECT_EQ(cachedSectors(tracker), (Ranges{{10000, 12288}, {16000, 22000}}));
        // The order matters: the tail may leave the host-data cache only when the pages that
        // contain it are done.
        testconsole::expectInOrder(
            console, {"Done populating BFC, LUN 1 start sector 12288 sector length 8192",
                      "Invalidating HLBAT range after aggressive BFC population: LUN 1 start sector 12288 sector "
                      "length 3712 on behalf of write with LUN 1 start sector 16000 sector length 6000",
                      "Done invalidating HLBAT range after aggressive BFC population: LUN 1 start sector 12288"});
        tracker.Flush(false);
    });
}

// The default unit has no cache disk: the journal's call only traces.
TEST_F(BfcStreamTrackerTest, WithoutACacheDiskTheWriteIsLeftWhole)
{
    withStream([&](HostLbaTracker&, BFCStreamTracker& stream) {
        // A variable and not a constant, because the call takes it and the checks read it again: a
        // value still at 6000 means that the write was not shortened.
        UINT32 length = 6000;
        EXPECT_EQ(consoleOf([&] { stream.MaybePopulateBFCInForeground(kLun, 10000, length, kFirstTransId); }), "")
            << "switched off: not a trace";
        EXPECT_EQ(length, 6000u);

        const std::string on = consoleOf([&] { stream.SetAggressivePopulation(true); });
        EXPECT_NE(on.find("ENABLING aggressive HLBAT BFC population"), std::string::npos) << on;
        const std::string tried =
            consoleOf([&] { stream.MaybePopulateBFCInForeground(kLun, 10000, length, kFirstTransId); });
        // 6000 sectors are enough to get past the size check, so the attempt stops at the page
        // cache's figures.
        EXPECT_NE(tried.find("Couldn't get BFC capacity: "), std::string::npos) << tried;
        EXPECT_EQ(length, 6000u);
        // The failed attempt left no record, so the next write would not have to wait out a quiet
        // time.
        EXPECT_EQ(stream.lastState, BFCStreamTracker::kNoPopulation);
        EXPECT_FALSE(stream.inFlight);

        const std::string off = consoleOf([&] { stream.SetAggressivePopulation(false); });
        EXPECT_NE(off.find("disabling aggressive HLBAT BFC population"), std::string::npos) << off;
        EXPECT_FALSE(stream.aggressive);
    });
}

} // namespace
