// The cluster manager's frame: its trace switches, how pools and runs
// print, a pool's request queue and thread, and its life cycle on a pack.
#include "ixo/clustermanager/ClusterManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

// The tests' hands on a pool's queue, thread and scan flags.
class ClusterFrameProbe {
public:
    using Pool = ClusterManager::ClusterPool;

    static MSG_Q_ID& Queue(Pool& pool) { return pool.mqCM; }
    static BgSched::BackgroundProcess* Process(const Pool& pool) { return pool.m_bg_process; }
    static bool InitialScanComplete(const Pool& pool) { return pool.m_initial_scan_complete; }
    static int Thread(const Pool& pool) { return pool.m_thread_id; }
};

namespace {

using Pool = ClusterManager::ClusterPool;
using Probe = ClusterFrameProbe;
using Request = ClusterManager::CMREQUEST;
using testconsole::consoleOf;
using testwait::eventually;

template <class T>
std::string printed(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

struct TraceCase {
    Trace& trace;
    const char* name; // group:name:type
    bool on;
};

TEST(ClusterManagerTraces, EverySwitchHasItsNameAndOnlyErrorAndInfoFlowStartOn)
{
    const TraceCase cases[] = {
        {CMTraceBitmapParsing, "clustermanager:vrbh:parsing", false},
        {CMTraceParserInfo, "clustermanager:info:parsing", false},
        {CMTraceVRBHSpace, "clustermanager:vrbh:space", false},
        {CMTraceVRBHFlow, "clustermanager:vrbh:flow", false},
        {CMTraceVRBMFlow, "clustermanager:vrbm:flow", false},
        {CMTraceVRBMReplace, "clustermanager:vrbm:replace", false},
        {CMTraceVRBLFlow, "clustermanager:vrbl:flow", false},
        {CMTraceVRBHPool, "clustermanager:vrbh:pool", false},
        {CMTraceVRBMPool, "clustermanager:vrbm:pool", false},
        {CMTraceVRBLPool, "clustermanager:vrbl:pool", false},
        {CMTraceErrorFlow, "clustermanager:error:flow", true},
        {CMTraceAllInfo, "clustermanager:info:flow", true},
        {CMTraceAllocatedClusters, "clustermanager:info:clusters", false},
        {CMTraceVRBLBucket, "clustermanager:vrbl:bucket", false},
        {CMTraceVRBVLFlow, "clustermanager:vrbvl:flow", false},
        {CMTraceSpecFlow, "clustermanager:spec:flow", false},
        {CMTraceTestInfo, "clustermanager:test:flow", false},
        {CMTraceReclaim, "clustermanager:vrbm:reclaim", false},
        {CMTraceReallocClustersFlow, "clustermanager:realloc:flow", false},
        {CMTraceTestInfo2, "clustermanager:test2:flow", false},
        {CMTraceTestInfo3, "clustermanager:test3:flow", false},
        {CMTraceTestInfo4, "clustermanager:test4:flow", false},
    };
    for (const TraceCase& c : cases) {
        EXPECT_EQ(c.trace.GetGroup() + ":" + c.trace.GetName() + ":" + c.trace.GetType(), c.name);
        EXPECT_EQ(c.trace.IsTracing(), c.on) << c.name;
        EXPECT_EQ(c.trace.GetDefaultState(), c.on) << c.name;
    }
}

TEST(ClusterManagerTraces, ErrorLinesBeginWithTheSourceFileAndLine)
{
    const unsigned line = __LINE__ + 1;
    const std::string out = consoleOf([] { CM_TRACE_ERROR << "broken" << std::endl; });
    EXPECT_NE(out.find("ClusterManagerTest.cpp:" + std::to_string(line) + " broken\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("/ClusterManagerTest.cpp"), std::string::npos) << "no folders: " << out;
}

TEST(ClusterManagerPrinting, PoolsByNameAndRunsInDecimal)
{
    const struct {
        UINT32 pool;
        const char* text;
    } pools[] = {{0, "BULK"}, {1, "TRANS"}, {2, "UNKNOWN"}, {7, "UNKNOWN"}};
    for (const auto& c : pools) {
        EXPECT_EQ(printed(static_cast<ClusterManager::CM_POOL>(c.pool)), c.text) << c.pool;
    }
    std::ostringstream out;
    out << std::hex << ClusterRun{{17, 4096}, 20};
    EXPECT_EQ(out.str(), "zone 17, cluster 4096 for 20 clusters");
}

// A pool of its own with a request queue and no thread: what it sends
// stays on the queue for the test to read.
class PoolQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemManager::GetInstance(); // the pools for the locks; its hooks answer the pool
        made = std::make_unique<Pool>();
        ASSERT_EQ(pool().Reset(ClusterManager::CM_TRANS_POOL).value, StatusCode::Success);
        Probe::Queue(pool()) = vx::msgQCreate(16, sizeof(Request), vx::MSG_Q_PRIORITY);
        ASSERT_NE(Probe::Queue(pool()), nullptr);
        CMTraceVRBVLFlow.SetTracing(true);
    }
    void TearDown() override
    {
        CMTraceVRBVLFlow.SetTracing(false);
        ASSERT_EQ(pool().Reset(ClusterManager::CM_TRANS_POOL).value, StatusCode::Success);
    }
    int queued() { return vx::msgQNumMsgs(Probe::Queue(pool())); }
    Request take()
    {
        Request request{};
        EXPECT_EQ(vx::msgQReceive(Probe::Queue(pool()), reinterpret_cast<char*>(&request), sizeof(request), NO_WAIT),
                  static_cast<ssize_t>(sizeof(request)));
        return request;
    }

    Pool& pool() { return *made; }

    std::unique_ptr<Pool> made;
};

TEST_F(PoolQueueTest, TwoScanRequestsInARowQueueOne)
{
    const std::string out = consoleOf([&] {
        pool().InitiateBackgroundScan(true, false);
        pool().InitiateBackgroundScan(false, true);
    });
    ASSERT_EQ(queued(), 1);
    const Request request = take();
    EXPECT_EQ(request.kind, Request::kScan);
    EXPECT_EQ(request.initialScan, 1);
    EXPECT_EQ(request.forceScan, 0);
    EXPECT_EQ(request.argument, 0u);
    EXPECT_EQ(request.startLoopCount, 1u);
    EXPECT_NE(out.find("ClusterManager scan already in progress, skipping. m_currently_scanning = 0, "
                       "m_scan_pending = 1"),
              std::string::npos)
        << out;
}

TEST_F(PoolQueueTest, AScanRequestThatCannotBeQueuedLeavesNoScanPending)
{
    const MSG_Q_ID queue = Probe::Queue(pool());
    Probe::Queue(pool()) = nullptr;
    pool().InitiateBackgroundScan(false, false);
    Probe::Queue(pool()) = queue;
    const std::string out = consoleOf([&] { pool().InitiateBackgroundScan(false, true); });
    EXPECT_EQ(queued(), 1) << out;
    EXPECT_EQ(out.find("scan already in progress"), std::string::npos) << out;
}

TEST_F(PoolQueueTest, ATrimRequestCarriesTheTransactionalTierSize)
{
    pool().TrimClusterPool();
    ASSERT_EQ(queued(), 1);
    const Request request = take();
    EXPECT_EQ(request.kind, Request::kTrim);
    EXPECT_EQ(request.argument, Registered<CmNeighbours>::Get().TransTierZones());
    EXPECT_EQ(request.argument, SystemManager::GetInstance()->transTierSize);
}

// A pool of its own with its thread, made and reset on a thread of the
// process.
class PoolThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemManager::GetInstance();
        made = std::make_unique<Pool>();
        onThread([&] {
            ASSERT_EQ(pool().Reset(ClusterManager::CM_BULK_POOL).value, StatusCode::Success);
            ASSERT_EQ(pool().CreateCMThread().value, StatusCode::Success);
        });
        ASSERT_TRUE(eventually([&] { return Probe::Process(pool()) != nullptr; }));
    }
    void TearDown() override
    {
        onThread([&] { ASSERT_EQ(pool().Reset(ClusterManager::CM_BULK_POOL).value, StatusCode::Success); });
    }
    static void onThread(std::function<void()> body) { threadtest::runOnThread("tCmFrameTest", 100, std::move(body)); }
    bool send(UINT32 kind, UINT8 initialScan)
    {
        const Request request{kind, initialScan, 0, 0, 1};
        return vx::msgQSend(Probe::Queue(pool()), reinterpret_cast<const char*>(&request), sizeof(request), NO_WAIT,
                            vx::MSG_PRI_NORMAL) == OK;
    }
    // The scheduler's registry, read under its lock.
    static BgSched::BackgroundProcess* registered(const char* name)
    {
        BgSched& scheduler = *BgSched::GetInstance();
        BgSched::BackgroundProcess* process = nullptr;
        onThread([&] {
            LockObject::ExclusiveLockInstance hold(&scheduler.lock);
            process = scheduler.bgpByNameThenId(name);
        });
        return process;
    }
    static bool waitsForItsChunk(BgSched::BackgroundProcess* process)
    {
        bool waits = false;
        onThread([&] {
            LockObject::ExclusiveLockInstance hold(&BgSched::GetInstance()->lock);
            waits = process->hasWaiters();
        });
        return waits;
    }

    Pool& pool() { return *made; }

    std::unique_ptr<Pool> made;
};

TEST_F(PoolThreadTest, TheThreadRunsAt120AsItsPoolsParser)
{
    const int tid = vx::taskNameToId("tClusterM0");
    ASSERT_EQ(tid, Probe::Thread(pool()));
    int priority = 0;
    ASSERT_EQ(vx::taskPriorityGet(tid, &priority), OK);
    EXPECT_EQ(priority, 120);
    BgSched::BackgroundProcess* process = registered("CMParser0");
    ASSERT_EQ(process, Probe::Process(pool()));
    EXPECT_EQ(process->id, BgSched::BGP_ID_CM_PARSER_BULK);
}

TEST_F(PoolThreadTest, AnUnknownMessageIsTracedAndTheThreadServesTheNext)
{
    testconsole::StdoutCapture capture;
    ASSERT_TRUE(send(7, 0));
    ASSERT_TRUE(send(Request::kScan, 1));
    ASSERT_TRUE(eventually([&] { return Probe::InitialScanComplete(pool()); }));
    EXPECT_NE(capture.text().find("Unknown message (7) received in ClusterManager thread"), std::string::npos)
        << capture.text();
}

TEST_F(PoolThreadTest, ResetWaitsForTheRequestInProgressThenEndsTheThreadAndItsQueue)
{
    BgSched& scheduler = *BgSched::GetInstance();
    BgSched::BackgroundProcess* process = Probe::Process(pool());
    // Halted, the thread holds its next request inside its unit of work.
    onThread([&] { scheduler.halt(process); });
    ASSERT_TRUE(send(Request::kScan, 1));
    ASSERT_TRUE(eventually([&] { return waitsForItsChunk(process); }));
    std::atomic<bool> reset{false};
    std::thread resetter([&] {
        onThread([&] { EXPECT_EQ(pool().Reset(ClusterManager::CM_BULK_POOL).value, StatusCode::Success); });
        reset = true;
    });
    // No scheduler tick runs here: the test gives the one that picks the
    // resumed process.
    onThread([&] {
        scheduler.resume(process);
        scheduler.tick();
    });
    resetter.join();
    EXPECT_TRUE(reset);
    EXPECT_EQ(Probe::Queue(pool()), nullptr);
    EXPECT_EQ(Probe::Process(pool()), nullptr);
    EXPECT_EQ(registered("CMParser0"), nullptr) << "the thread ended its background process itself";
    EXPECT_EQ(vx::taskNameToId("tClusterM0"), ERROR);
}

} // namespace
