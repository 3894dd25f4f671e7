// The host request path's timings: the per-LUN accumulators the requests'
// timers feed, the timing report and its reset, and the host request
// manager's statistics in the performance log.
#include "ixo/hostrequest/HRMStatistics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/foundation/PerLunPerfSampler.h"
#include "ixo/foundation/TimeBase.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

UINT64 ticksOf(UINT64 us)
{
    getTimebase();
    return us * timebase_us();
}

UINT32 samplesOfAllLuns(const PerLunPerfAccumulator& accumulators)
{
    UINT32 samples = 0;
    for (const PerfAccumulator& lun : accumulators.mLuns) {
        samples += lun.mSamples;
    }
    return samples;
}

std::string report(bool verbose)
{
    std::ostringstream out;
    HRMTimingReport(out, verbose, false);
    return out.str();
}

// The report's process-wide accumulators start and end each test empty.
class HRMStatisticsTest : public databuffertest::PoolsFixture {
protected:
    void SetUp() override
    {
        PoolsFixture::SetUp();
        clear();
    }
    void TearDown() override
    {
        clear();
        PoolsFixture::TearDown();
    }
    static void clear()
    {
        std::ostringstream out;
        HRMTimingReport(out, false, true);
    }
};

TEST_F(HRMStatisticsTest, PerLunSamplersFeedTheirLunAndIgnoreOneWithoutASlot)
{
    const struct {
        UINT32 lun;
        UINT32 counted;
    } cases[] = {{2, 1}, {15, 1}, {16, 0}, {255, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        clear();
        PerLunManualPerfSamplerForced plain(&atsClientReqPerfAccumulator1, 0);
        PerLunManualPerfSamplerLimitForced limited(&readClientReqPerfAccumulator, 0, kLongReadMessage,
                                                   kHostRequestLimitUs, 0);
        plain.setLun(c.lun);
        limited.setLun(c.lun);
        plain.Add(ticksOf(1500));
        limited.Add(ticksOf(1500));
        EXPECT_EQ(samplesOfAllLuns(atsClientReqPerfAccumulator1), c.counted) << c.lun;
        EXPECT_EQ(samplesOfAllLuns(readClientReqPerfAccumulator), c.counted) << c.lun;
        if (c.counted != 0) {
            const PerfAccumulator& lun = readClientReqPerfAccumulator[c.lun];
            EXPECT_EQ(lun.mTotal, 1500u);
            EXPECT_EQ(lun.mBuckets[10], 1u) << "1500 us is in the bucket of 1024 to 2047";
        }
    }
}

TEST_F(HRMStatisticsTest, AClearedReportShowsNoSamplesUnderThePerLunTitles)
{
    readClientReqPerfAccumulator[3].Add(700);
    stageReqAccumulator.Add(9);
    std::ostringstream cleared;
    HRMTimingReport(cleared, false, true);
    EXPECT_EQ(cleared.str(), "") << "a reset prints nothing";
    EXPECT_EQ(readClientReqPerfAccumulator[3].mSamples, 0u);
    EXPECT_EQ(readClientReqPerfAccumulator[3].mMin, 0xFFFFFFFFu);
    EXPECT_EQ(stageReqAccumulator.mSamples, 0u);

    const std::string out = report(false);
    EXPECT_NE(out.find("HRM Write (->hostResponse) ClientRequest timings:\n(no samples)\n"
                       "HRM Write (->disk) ClientRequest timings:\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("HRM Read ClientRequest timings:\n(no samples)\nHRM Read ClientRequest times to HRH pickup:\n"),
              std::string::npos)
        << out;
}

TEST_F(HRMStatisticsTest, TheReportShowsEachLunWithSamplesUnderItsHeading)
{
    writeClientReqPerfAccumulator1[1].Add(100);
    writeClientReqPerfAccumulator1[12].Add(200);
    unmapClientReqPerfAccumulator1[4].Add(5);
    for (bool verbose : {false, true}) {
        const std::string out = report(verbose);
        testconsole::expectInOrder(out, {
                                            "HRM Write (->hostResponse) ClientRequest timings:\nLUN 1\n========\n",
                                            "LUN 12\n========\n",
                                            "HRM Write (->disk) ClientRequest timings:\n",
                                            "HRM Read ClientRequest timings:\n",
                                            "HRM Read ClientRequest times to HRH pickup:\n",
                                            "HRM Read resRel (resource release) timings\n",
                                            "HRM Read ClientRequest times to reader thread pickup:\n",
                                            "HRM Mgmt ClientRequest timings:\n",
                                            "Contiguous read window use timings:\n",
                                            "Intercore-requested (J1) FLUSH_DISKS timings:\n",
                                            "J1 Flush timings:\n",
                                            "stageReg timings::\n",
                                            "Write AddRange timings:\n",
                                            "PostWriteComplete OnProc timings:\n",
                                            "Read LockRange timings:\n",
                                            "ProcessHostRead OnProc timings:\n",
                                            "ProcessHostRead timings:\n",
                                            "HRH wait for work timings:\n",
                                            "J1 DrainTag timings:\n",
                                            "J1 SetupTransTag OnProc timings:\n",
                                            "Tags in J1 after TagInsert (how full is J1):\n",
                                        });
        EXPECT_EQ(out.find("LUN 4"), std::string::npos) << "the unmaps are cleared but not shown";
        EXPECT_EQ(out.find("LUN 0\n"), std::string::npos);
        // The charts come with the short report only.
        EXPECT_EQ(out.find("1us 16u 256u") != std::string::npos, !verbose) << out;
    }
    clear();
    EXPECT_EQ(unmapClientReqPerfAccumulator1[4].mSamples, 0u);
}

TEST_F(HRMStatisticsTest, TheGroupRegistersTheManagersStatisticsInTheLog)
{
    PerfLog log{"test", PerfLog::kGlobalSamplePeriod, PerfLog::kGlobalMinSpacingUs};
    {
        HRMStatistics statistics(log);
        std::ostringstream out;
        log.showAll(out, false);
        testconsole::expectInOrder(out.str(), {"hrmJ1FlushIOs", "hrmReadIOs", "hrmResRelIOs", "hrmWriteIOs", "hrmQMax",
                                               "hrmQSample", "inFlightIOSample", "inFlightResRelSample", "CPUPctUsed"});
        EXPECT_EQ(statistics.CPUPctUsed.tick(0), 0u) << "the first sample only starts the measure";
        EXPECT_LE(statistics.CPUPctUsed.tick(0), 100u);
    }
    std::ostringstream after;
    log.showAll(after, false);
    EXPECT_EQ(after.str().find("hrmRead"), std::string::npos) << "gone with the group";
}

} // namespace
