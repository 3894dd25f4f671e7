// The host request path's timings: the per-LUN accumulators the requests'
// timers feed, the timing report and its reset, and the host request
// manager's statistics in the performance log.
#include "ixo/hostrequest/HRMStatistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "ixo/foundation/PerLunPerfSampler.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/TestHostRequest.h"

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
    HRManager::GetInstance()->PerfInfo(out, verbose, false);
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
        HRManager::GetInstance()->PerfInfo(out, false, true);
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
    HRManager::GetInstance()->PerfInfo(cleared, false, true);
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

// What the manager's statistics gathered since the previous reading.
struct IoCounts {
    UINT64 operations;
    UINT64 bytes;
    UINT64 totalUs;
    UINT64 maxUs;
};

IoCounts take(PerfLog::IOStat& stat)
{
    return {stat.mOperations.tick(0), stat.mBytes.tick(0), stat.mTotalLatency.tick(0), stat.mMaxLatency.tick(0)};
}

// A host request of `blocks` on `lun` whose timers started `us` ago.
class TimedRequest : public TestHostRequest {
public:
    TimedRequest(testrequest::Log& log, UINT32 kind, UINT32 lun, UINT32 blocks) : TestHostRequest(log)
    {
        fill(kind, lun, 0, blocks);
        setSamplerLun(lun);
    }
};

UINT64 agoUs(UINT64 us) { return getTimebase() - ticksOf(us); }

TEST_F(HRMStatisticsTest, AHostReadCountsInItsLunTheManagerAndTheLatencyHistory)
{
    HRMStatistics& stats = HRManager::GetInstance()->statistics();
    (void)take(stats.hrmRead);
    SystemManager::GetInstance()->mCurrentMaxLatency = 0;
    testrequest::Log log;
    TimedRequest read(log, ClientRequest::READER, 2, 8);
    read.readSampler.startAt(agoUs(1500));
    read.stopHostReadSample();

    const PerfAccumulator& lun = readClientReqPerfAccumulator[2];
    EXPECT_EQ(lun.mSamples, 1u);
    EXPECT_EQ(lun.mBuckets[10], 1u);
    EXPECT_EQ(samplesOfAllLuns(readClientReqPerfAccumulator), 1u);
    const IoCounts counted = take(stats.hrmRead);
    EXPECT_EQ(counted.operations, 1u);
    EXPECT_EQ(counted.bytes, 4096u);
    EXPECT_EQ(counted.totalUs, lun.mTotal) << "the same duration in both";
    EXPECT_EQ(counted.maxUs, lun.mTotal);
    EXPECT_EQ(SystemManager::GetInstance()->mCurrentMaxLatency, 1u) << "1.5 ms is reported as 1 ms";
    SystemManager::GetInstance()->mCurrentMaxLatency = 0;
}

TEST_F(HRMStatisticsTest, WritesReleasesAndBackEndWritesCountWhereTheyBelong)
{
    HRMStatistics& stats = HRManager::GetInstance()->statistics();
    (void)take(stats.hrmWrite);
    (void)take(stats.hrmResRel);
    testrequest::Log log;
    TimedRequest write(log, ClientRequest::WRITER, 5, 16);
    write.writeSampler1.startAt(agoUs(200));
    write.writeSampler2.startAt(agoUs(900));
    write.resRelSampler.startAt(agoUs(50));
    write.stopHostWriteSample();
    write.stopBackendWriteSample();
    write.stopResRelSample();

    EXPECT_EQ(writeClientReqPerfAccumulator1[5].mSamples, 1u);
    EXPECT_EQ(writeClientReqPerfAccumulator2.mSamples, 1u);
    EXPECT_GE(writeClientReqPerfAccumulator2.mTotal, 900u);
    EXPECT_EQ(resRelPerfAccumulator.mSamples, 1u);
    const IoCounts writes = take(stats.hrmWrite);
    EXPECT_EQ(writes.operations, 1u);
    EXPECT_EQ(writes.bytes, 16u * 512);
    EXPECT_EQ(writes.totalUs, writeClientReqPerfAccumulator1[5].mTotal);
    const IoCounts releases = take(stats.hrmResRel);
    EXPECT_EQ(releases.operations, 1u);
    EXPECT_EQ(releases.bytes, 16u * 512);
    EXPECT_EQ(releases.totalUs, resRelPerfAccumulator.mTotal);
}

TEST_F(HRMStatisticsTest, AStartInTheFutureAddsASampleOfZero)
{
    testrequest::Log log;
    TimedRequest write(log, ClientRequest::WRITER, 1, 8);
    write.writeSampler1.startAt(getTimebase() + ticksOf(1000000));
    write.stopHostWriteSample();
    EXPECT_EQ(writeClientReqPerfAccumulator1[1].mSamples, 1u);
    EXPECT_EQ(writeClientReqPerfAccumulator1[1].mMax, 0u);
}

TEST_F(HRMStatisticsTest, OnlyAWriteLongerThanThreeSecondsIsReported)
{
    testrequest::Log log;
    TimedRequest write(log, ClientRequest::WRITER, 0, 8);
    const std::string exact = testconsole::consoleOf([&] {
        EXPECT_FALSE(write.writeSampler1.stopElapsed(ticksOf(3000000)));
        std::cout.flush();
    });
    EXPECT_EQ(exact.find("Long HRM Write detected"), std::string::npos) << exact;
    const std::string longer = testconsole::consoleOf([&] {
        // Board time runs fast for a moment: seconds pass within milliseconds.
        write.writeSampler1.start();
        vx::clockScaleSet(2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        vx::clockScaleSet(1);
        write.stopHostWriteSample();
        std::cout.flush();
    });
    const std::regex warning(R"(\(tHost\d+ @p\d+\) Long HRM Write detected, duration = )");
    EXPECT_EQ(std::distance(std::sregex_iterator(longer.begin(), longer.end(), warning), std::sregex_iterator()), 1)
        << longer;
    EXPECT_NE(longer.find("controlWVLogging 0"), std::string::npos) << "the kernel's event trace is stopped";
}

TEST_F(HRMStatisticsTest, TheStateDumpShowsTheManagerAndResetsTheDeepestQueue)
{
    HRManager& hrm = *HRManager::GetInstance();
    hrm.mMaxQueueDepth = 7;
    hrm.nonCMThrottleTicks = 3;
    hrm.cmThrottleTicks = 9;
    hrm.maxLun = 2;
    std::ostringstream first;
    hrm.stateShow(first, false);
    std::ostringstream second;
    hrm.Dump(second, true);
    hrm.nonCMThrottleTicks = 0;
    hrm.cmThrottleTicks = 0;
    hrm.maxLun = 0;

    const std::string pack = hrm.mPackReady ? "READY" : "NOT READY";
    const std::string initialised = hrm.hasInitialised() ? "TRUE" : "FALSE";
    const std::regex dump("HRM Status\n==========\n"
                          "Drive pack is " +
                          pack +
                          "\n"
                          "HRM initialised " +
                          initialised +
                          "\n"
                          "HRM noSpace is TRUE\n\n"
                          "max messages          = (\\d+)\n"
                          "up queue              = 0x0\n"
                          "mgmt queue            = 0x[0-9a-f]+\n"
                          "HRM-up ID             = 0x0\n"
                          "Task pri              = 104\n"
                          "Task stack            = 65536\n"
                          "HRM paused = [01]\n"
                          "HRM media ready = [01]\n"
                          "MSG Q depth           = 1024\n"
                          "MGMT Q depth          = 10\n"
                          "MSG Q timeout         = -1\n"
                          "Registered Transports = \\d+\n"
                          "Transports up         = \\d+\n"
                          "Non-CM ThrottleTicks  = 3\n"
                          "CM ThrottleTicks      = 9\n"
                          "Overall ThrottleTicks = 9\n"
                          "Max LUN               = 2\n"
                          "Num I/O in-flight     = \\d+\n"
                          "Num resRel in-flight  = \\d+\n"
                          "IOPS                  = \\d+\n"
                          "Max IOPS              = \\d+\n"
                          "Max multi I/O req ID  = 0\n\n");
    std::smatch match;
    const std::string firstText = first.str();
    const std::string secondText = second.str();
    ASSERT_TRUE(std::regex_match(firstText, match, dump)) << firstText;
    EXPECT_EQ(match[1], "7");
    ASSERT_TRUE(std::regex_match(secondText, match, dump)) << secondText;
    EXPECT_EQ(match[1], "0") << "printing resets the deepest queue";
}

TEST_F(HRMStatisticsTest, TheDiagnosticsAreTheVerboseStateDump)
{
    const DiagnosticHandler* handler = diagtest::registered("HRM");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->SafetyRating(), 100u);
    const std::string out = diagtest::dump("HRM");
    EXPECT_EQ(out.rfind("These are the diags for the HRM\n\nHRM Status\n==========\n", 0), 0u) << out;
    EXPECT_NE(out.find("Max multi I/O req ID  = 0\n\n"), std::string::npos) << out;
}

} // namespace
