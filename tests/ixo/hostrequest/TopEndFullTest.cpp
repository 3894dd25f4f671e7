// "full" on a loaded pack: the near-full figures in their order, the
// cluster shares computed from the daemon's own counts.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"

namespace {

// "<label><n> = <n/1024>K  (<n*100/total with two decimals>%)".
void expectShare(const std::string& out, const char* label, UINT64 total)
{
    // The label goes into the pattern unescaped, so it must hold no regex metacharacters; both
    // labels passed in this test are plain words, spaces and an equals sign. The groups are the
    // count, its K figure, the whole percent and the two decimals.
    const std::regex line(std::string(label) + R"((\d+) = (\d+)K  \((\d+)\.(\d\d)%\))");
    std::smatch match;
    // A failed assertion here returns from this helper alone: the calling test goes on with its
    // next check.
    ASSERT_TRUE(std::regex_search(out, match, line)) << label << "\n" << out;
    const UINT64 count = std::stoull(match[1]);
    EXPECT_EQ(std::stoull(match[2]), count / 1024) << label;
    // The share is worked out in hundredths of a percent with integer division, so decimals are
    // truncated, not rounded. A count of 2048 in a total of 3000 gives 20480000 / 3000 = 6826,
    // printed as 68.26%, and 2K. The total must not be zero.
    const UINT64 hundredths = count * 10000 / total;
    EXPECT_EQ(std::stoull(match[3]), hundredths / 100) << label;
    // Parsing drops a leading zero, so a printed "05" compares equal to a remainder of 5.
    EXPECT_EQ(std::stoull(match[4]), hundredths % 100) << label;
}

TEST(TopEndFull, NowRecalculatesAndReportsTheNearFullFigures)
{
    clusterpack::onLoadedPack([] {
        const consoletest::Run run = consoletest::run({"full", "now"});
        EXPECT_EQ(run.result, 0);
        const std::string out = consoletest::body(run.output);
        // Most fragments stop before a figure that depends on the pack's state, so the test fixes
        // the layout and the order of the report. The ioDelay line is compared with its values,
        // which pins all three delays at 0.
        testconsole::expectInOrder(out, {"Calculating capacity now\n\nNear Full disk parameters, tiering=",
                                         "\nThrottle:\n   sync=",
                                         " OneAtTime=",
                                         "  ioDelay: dud=0 cm=0 inUse=0\n",
                                         "CatManager: Alloc/Realloc counts\n",
                                         "   AllocBulk          =",
                                         "   AllocTrans         =",
                                         "   AllocBulkOnTransReq=",
                                         "   AllocTransOnBulkReq=",
                                         "   RetryAlloc         =",
                                         "   RetryReAlloc       =",
                                         "DUD:\n",
                                         "   freeClusters   = ",
                                         "   usedClusters   = ",
                                         "   total Clusters = ",
                                         "   unprotClusters = ",
                                         "CM:\n  TRANS: ZonesInUse=",
                                         " ClusterInPool=",
                                         "  BULK : ZonesInUse=",
                                         "ZM:\n   BULK Zones : alloc=",
                                         " potential=",
                                         " free=",
                                         "   TRANS Zones: alloc=",
                                         "   Total Zones: alloc=",
                                         "Defrag:\n",
                                         "Threads:\n"});
        // The daemon is read after the command has run, so the total compared is the one the
        // recalculation left behind.
        const DiskUtilizationDaemon& dud = *DiskUtilizationDaemon::GetInstance();
        // Guards the division in expectShare; on a zero total the lambda ends here.
        ASSERT_GT(dud.mTotalClusters, 0u);
        expectShare(out, "   freeClusters   = ", dud.mTotalClusters);
        expectShare(out, "   usedClusters   = ", dud.mTotalClusters);
        EXPECT_NE(out.find("   total Clusters = " + std::to_string(dud.mTotalClusters) + "\n"), std::string::npos);

        const std::string again = consoletest::body(consoletest::run({"full"}).output);
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test: any line printed before the heading, such as "Calculating capacity now",
        // fails it.
        EXPECT_EQ(again.rfind("\nNear Full disk parameters, tiering=", 0), 0u) << "no recalculation without now";
    });
}

TEST(TopEndFull, AnArgumentOtherThanNowShowsTheUsage)
{
    // No pack is loaded for this case, so the argument has to be turned down before any cluster
    // figure is needed. The result is still 0.
    const consoletest::Run run = consoletest::run({"full", "later"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(consoletest::body(run.output),
              "Usage: ixo full [now]\n     now will rerun DUD calcs that use cached values\n");
}

} // namespace
