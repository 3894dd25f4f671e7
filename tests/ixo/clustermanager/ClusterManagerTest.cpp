// The cluster manager's frame: its trace switches, how pools and runs
// print, a pool's request queue and thread, and its life cycle on a pack.
#include "ixo/clustermanager/ClusterManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

// The tests' hands on a pool's queue, thread and scan flags.
class ClusterFrameProbe {
public:
    using Pool = ClusterManager::ClusterPool;

    // Handed out by reference, unlike the three readers below it, because tests also write it:
    // PoolQueueTest installs a queue here, and one case swaps in a null handle to make a send
    // fail.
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

// Each call uses a fresh stream, so the text shows the operator's default formatting and no flag
// left over from an earlier print.
template <class T>
std::string printed(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Holds a reference to the live switch, so the checks read the switch's state at the time of the
// test and not a copy taken when the table was built.
struct TraceCase {
    Trace& trace;
    const char* name; // group:name:type
    bool on;
};

// Checks the current state as well as the default, so a test in the same process that turns a
// switch on must turn it off again, as PoolQueueTest does with CMTraceVRBVLFlow.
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
    // The expected number is that of the statement directly below. Keep the two lines adjacent and
    // the traced statement on one line, or the number no longer matches.
    const unsigned line = __LINE__ + 1;
    const std::string out = consoleOf([] { CM_TRACE_ERROR << "broken" << std::endl; });
    EXPECT_NE(out.find("ClusterManagerTest.cpp:" + std::to_string(line) + " broken\n"), std::string::npos) << out;
    // The search at the line above would also accept a full path, since the file name is its tail.
    // Looking for the name with a slash before it is what rules out folders.
    EXPECT_EQ(out.find("/ClusterManagerTest.cpp"), std::string::npos) << "no folders: " << out;
}

TEST(ClusterManagerPrinting, PoolsByNameAndRunsInDecimal)
{
    // Values 0 and 1 are the two real pools. 2 is the first value past them and 7 lies further
    // out, and both must fall to the same text instead of indexing past a name table.
    const struct {
        UINT32 pool;
        const char* text;
    } pools[] = {{0, "BULK"}, {1, "TRANS"}, {2, "UNKNOWN"}, {7, "UNKNOWN"}};
    for (const auto& c : pools) {
        EXPECT_EQ(printed(static_cast<ClusterManager::CM_POOL>(c.pool)), c.text) << c.pool;
    }
    std::ostringstream out;
    // The stream is put in hex first on purpose. If the operator relied on the stream's base, zone
    // 17 would come out as 11, cluster 4096 as 1000 and the count 20 as 14.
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
        // Created after Reset, because Reset leaves the pool with a null queue handle. Each
        // message is one whole Request, which is the size take() expects back.
        Probe::Queue(pool()) = vx::msgQCreate(16, sizeof(Request), vx::MSG_Q_PRIORITY);
        ASSERT_NE(Probe::Queue(pool()), nullptr);
        // This switch starts off. It is on only for the length of a case, so that the pool's flow
        // lines reach the console captures.
        CMTraceVRBVLFlow.SetTracing(true);
    }
    void TearDown() override
    {
        CMTraceVRBVLFlow.SetTracing(false);
        // With no thread to end, Reset only has to bring the pool back to its empty state, the
        // queue included, before the pool object is destroyed with the fixture.
        ASSERT_EQ(pool().Reset(ClusterManager::CM_TRANS_POOL).value, StatusCode::Success);
    }
    int queued() { return vx::msgQNumMsgs(Probe::Queue(pool())); }
    // Takes the oldest request without blocking. On an empty queue the expectation fails and an
    // all-zero request comes back, so a missing message shows as a failure and not as a hang.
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

// With no thread to take the first request, the second call finds it still pending and adds
// nothing. The flags tell which one survived: the first call's true, false and not the second's
// false, true.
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
    // Nothing has started scanning, so the skip is due to the pending flag alone: currently
    // scanning is 0 and pending is 1.
    EXPECT_NE(out.find("ClusterManager scan already in progress, skipping. m_currently_scanning = 0, "
                       "m_scan_pending = 1"),
              std::string::npos)
        << out;
}

TEST_F(PoolQueueTest, AScanRequestThatCannotBeQueuedLeavesNoScanPending)
{
    // The real handle is kept aside while a null one makes the send fail, then put back so that
    // the second call has somewhere to send.
    const MSG_Q_ID queue = Probe::Queue(pool());
    Probe::Queue(pool()) = nullptr;
    pool().InitiateBackgroundScan(false, false);
    Probe::Queue(pool()) = queue;
    const std::string out = consoleOf([&] { pool().InitiateBackgroundScan(false, true); });
    // One queued message proves that the failed call took back its pending mark. Had the mark
    // stayed set, this second call would have been skipped and the queue would be empty.
    EXPECT_EQ(queued(), 1) << out;
    EXPECT_EQ(out.find("scan already in progress"), std::string::npos) << out;
}

TEST_F(PoolQueueTest, ATrimRequestCarriesTheTransactionalTierSize)
{
    pool().TrimClusterPool();
    ASSERT_EQ(queued(), 1);
    const Request request = take();
    EXPECT_EQ(request.kind, Request::kTrim);
    // The size is compared with both the neighbour interface the pool asks and the system
    // manager's own field, so a hook that answers with some other number is caught as well.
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
            // An ASSERT here returns from this body only, not from SetUp. If either step fails no
            // thread comes up, and the wait after it is what stops the test.
            ASSERT_EQ(pool().Reset(ClusterManager::CM_BULK_POOL).value, StatusCode::Success);
            ASSERT_EQ(pool().CreateCMThread().value, StatusCode::Success);
        });
        // The pool's background process appears some time after CreateCMThread returns, so the
        // cases may use the process pointer only once this wait has seen it.
        ASSERT_TRUE(eventually([&] { return Probe::Process(pool()) != nullptr; }));
    }
    void TearDown() override
    {
        // The thread works on the pool object, so Reset must end it before the fixture's members,
        // and the pool with them, are destroyed.
        onThread([&] { ASSERT_EQ(pool().Reset(ClusterManager::CM_BULK_POOL).value, StatusCode::Success); });
    }
    // Returns once the body has run: callers capture locals by reference and read the results
    // straight afterwards.
    static void onThread(std::function<void()> body) { threadtest::runOnThread("tCmFrameTest", 100, std::move(body)); }
    // Puts a request on the queue directly, past InitiateBackgroundScan and its pending check, so
    // a case can send kinds that the pool itself would not. NO_WAIT turns a full queue into false.
    bool send(UINT32 kind, UINT8 initialScan)
    {
        const Request request{kind, initialScan, 0, 0, 1};
        return vx::msgQSend(Probe::Queue(pool()), reinterpret_cast<const char*>(&request), sizeof(request), NO_WAIT,
                            vx::MSG_PRI_NORMAL) == OK;
    }
    // The scheduler's registry, read under its lock.
    static BgSched::BackgroundProcess* registered(const char* name)
    {
        // The lookup runs on a thread made by onThread because it takes the scheduler's lock. The
        // pointer is used after the lock is released, so it stays good only while the pool's
        // thread keeps its process registered.
        BgSched& scheduler = *BgSched::GetInstance();
        BgSched::BackgroundProcess* process = nullptr;
        onThread([&] {
            LockObject::ExclusiveLockInstance hold(&scheduler.lock);
            process = scheduler.bgpByNameThenId(name);
        });
        return process;
    }
    // True once a thread is blocked waiting for the scheduler to grant this process its turn.
    // Polled by the reset test to know that a request is really in progress.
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
    // The name ends in the pool's number, 0 for BULK. Comparing the id found by name with the
    // pool's own shows that both mean the same task.
    const int tid = vx::taskNameToId("tClusterM0");
    ASSERT_EQ(tid, Probe::Thread(pool()));
    // Its own priority: its parser's code paths run it at the process's.
    EXPECT_EQ(ThreadPriority::GetInstance()->GetThreadPriority(tid), 120);
    BgSched::BackgroundProcess* process = registered("CMParser0");
    ASSERT_EQ(process, Probe::Process(pool()));
    EXPECT_EQ(process->id, BgSched::BGP_ID_CM_PARSER_BULK);
}

TEST_F(PoolThreadTest, AnUnknownMessageIsTracedAndTheThreadServesTheNext)
{
    // The capture starts before the first send, since the thread prints in its own time and could
    // otherwise write the line before anyone listens.
    testconsole::StdoutCapture capture;
    ASSERT_TRUE(send(7, 0));
    ASSERT_TRUE(send(Request::kScan, 1));
    // Both messages have the same priority and are served in order, so a finished initial scan
    // means the unknown message was already handled. Only then is the captured text complete
    // enough to search.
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
    // Without this wait Reset could start before the thread has taken the message, and the case
    // would test an idle thread.
    ASSERT_TRUE(eventually([&] { return waitsForItsChunk(process); }));
    // Set only after Reset has returned, and read from the ticking thread, hence atomic.
    std::atomic<bool> reset{false};
    // Reset blocks until the request in progress is done, and that needs the ticks given further
    // down, so it must run on a thread of its own.
    std::thread resetter([&] {
        onThread([&] { EXPECT_EQ(pool().Reset(ClusterManager::CM_BULK_POOL).value, StatusCode::Success); });
        reset = true;
    });
    // No scheduler tick runs here: the test gives them, as the disk
    // utilisation loop does, until one picks the resumed process. Once the
    // scheduler knows the time base, that is three seconds after the last
    // decision, which found the process halted.
    onThread([&] {
        scheduler.resume(process);
        // Each poll gives one more tick before it looks at the flag, so the waiting itself drives
        // the scheduler until the scan is granted, finishes and lets Reset return.
        EXPECT_TRUE(eventually([&] {
            scheduler.tick();
            return reset.load();
        }));
    });
    // Joined before the pool is inspected, so that the checks read its fields after Reset's last
    // write to them.
    resetter.join();
    EXPECT_TRUE(reset);
    EXPECT_EQ(Probe::Queue(pool()), nullptr);
    EXPECT_EQ(Probe::Process(pool()), nullptr);
    EXPECT_EQ(registered("CMParser0"), nullptr) << "the thread ended its background process itself";
    EXPECT_EQ(vx::taskNameToId("tClusterM0"), ERROR);
}

} // namespace

namespace {

using clusterpack::onLoadedPack;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }
Pool& bulkPool() { return manager().GetPool(ClusterManager::CM_BULK_POOL); }
bool threadExists(const char* name) { return vx::taskNameToId(name) != ERROR; }

// The first zone the pool's bitmap does not reach.
UINT32 bitmapEnd(const Pool& pool)
{
    bool owns = false;
    UINT32 zone = 0;
    // OwnsZone fails only for a zone past the bitmap, not for one without an owner, so its first
    // failure marks the end. The result is exact as long as the bitmap's length is a multiple of
    // the step.
    while (pool.OwnsZone(zone, owns).ok()) {
        zone += 4096; // whole bytes of a 512-byte sector
    }
    return zone;
}

// The pack's load leaves each pool's parser process halted (the load's
// wait for the first refill ends with a halt that no resume takes back):
// resumed here, so that the unload's threads can end their processes.
void resumeParsers()
{
    for (Pool* pool : {&bulkPool(), &manager().GetPool(ClusterManager::CM_TRANS_POOL)}) {
        BgSched::BackgroundProcess* process = Probe::Process(*pool);
        ASSERT_NE(process, nullptr);
        // Halts are counted, so one resume may not be enough: a process halted twice needs two
        // before the scheduler will pick it.
        while (process->GetHaltCount() > 0) {
            BgSched::GetInstance()->resume(process);
        }
    }
}

// The parsers are resumed first, since the unload has to end their threads. A failed unload is
// recorded but the load still runs, and its code is what the caller gets.
StatusCode::Code reload()
{
    resumeParsers();
    const StatusCode unloaded = manager().UnloadDiskPack();
    EXPECT_EQ(unloaded.value, StatusCode::Success);
    return manager().LoadDiskPack().value;
}

TEST(ClusterManagerPack, ANewPackLoadsBothPoolsAndStartsTheirThreads)
{
    onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        ClusterPoolShaper trans(ClusterManager::CM_TRANS_POOL);
        bulk.addZone();
        trans.addZone();
        EXPECT_TRUE(manager().IsDiskPackLoaded());
        EXPECT_FALSE(manager().IsInInitialScan());
        EXPECT_FALSE(ClusterManager::m_minimal_load);
        EXPECT_TRUE(threadExists("tClusterM0"));
        EXPECT_TRUE(threadExists("tClusterM1"));
        EXPECT_EQ(manager().GetClustersPerZone(), SystemDrivePackInfo.mZoneSize / 4096u);
        // Pool numbers 0 and 1 name one pool each, while 2 asks for the total of both, which the
        // sums after the loop check.
        for (UINT32 pool : {0u, 1u}) {
            EXPECT_EQ(manager().GetZonesInUse(pool),
                      manager().GetPool(ClusterManager::CM_POOL(pool)).OwnedZones().size());
        }
        EXPECT_EQ(manager().GetZonesInUse(2), manager().GetZonesInUse(0) + manager().GetZonesInUse(1));
        EXPECT_EQ(manager().GetUnallocatedClusterCount(2),
                  manager().GetUnallocatedClusterCount(0) + manager().GetUnallocatedClusterCount(1));
        EXPECT_EQ(manager().GetAllocatedClusterCount(2),
                  manager().GetAllocatedClusterCount(0) + manager().GetAllocatedClusterCount(1));
        EXPECT_GT(manager().GetUnallocatedClusterCount(1), 0u);
    });
}

TEST(ClusterManagerPack, OwnershipIsAnsweredUpToTheZoneBitmapsEnd)
{
    onLoadedPack([] {
        ClusterPoolShaper trans(ClusterManager::CM_TRANS_POOL);
        // The load's zones of the TRANS store, then the test's.
        std::vector<UINT32> transZones = trans.pool().OwnedZones();
        const UINT32 zone = trans.addZone();
        // The lists are compared in order later, so this expects the newly added zone to come last
        // among the owned ones.
        transZones.push_back(zone);
        const UINT32 end = bitmapEnd(bulkPool());
        // 8 x 32768 is 262144 zones, which bitmapEnd reaches in 64 steps of 4096. Zone 262143 is
        // then the last one with a bit and 262144 the first without.
        EXPECT_EQ(end, 8u * 32768u);
        const struct {
            UINT32 zone;
            StatusCode::Code status;
        } cases[] = {{end - 1, StatusCode::Success}, {end, StatusCode::CM_InvalidZoneNumber}};
        for (const auto& c : cases) {
            // Starts as true, so the false expected for the last zone can only come from the call
            // writing its answer.
            bool owns = true;
            const std::string out = consoleOf([&] { EXPECT_EQ(bulkPool().OwnsZone(c.zone, owns).value, c.status); });
            if (c.status == StatusCode::Success) {
                EXPECT_FALSE(owns) << c.zone;
            } else {
                EXPECT_NE(out.find("OwnsZone: Zone " + std::to_string(c.zone) + " is beyond end of Zone bitmap"),
                          std::string::npos)
                    << out;
            }
        }
        // Starts as the wrong pool for the same reason: the lookup has to write TRANS for the
        // check to pass.
        ClusterManager::CM_POOL pool = ClusterManager::CM_BULK_POOL;
        EXPECT_EQ(manager().LookupClusterPool(zone, pool).value, StatusCode::Success);
        EXPECT_EQ(pool, ClusterManager::CM_TRANS_POOL);
        EXPECT_EQ(manager().GetPool(ClusterManager::CM_TRANS_POOL).OwnedZones(), transZones);
        // The zone lies inside the bitmap but belongs to no pool. The lookup reports it with the
        // same status that OwnsZone gives for a zone past the end.
        const std::string out = consoleOf(
            [&] { EXPECT_EQ(manager().LookupClusterPool(end - 1, pool).value, StatusCode::CM_InvalidZoneNumber); });
        EXPECT_NE(out.find("Couldn't find a pool owning ZoneNumber " + std::to_string(end - 1)), std::string::npos)
            << out;
    });
}

TEST(ClusterManagerPack, TheNthZoneInUseCountsFromOneAndIsAllOnesPastTheLast)
{
    onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        bulk.addZone();
        bulk.addZone();
        const std::vector<UINT32> owned = bulkPool().OwnedZones();
        // Guards the use of owned[1] in the table: with fewer than two zones that element would
        // not exist.
        ASSERT_GE(owned.size(), 2u);
        const UINT32 count = static_cast<UINT32>(owned.size());
        // The order of the cases matters. Asking twice for the same n, and going back to 2 after
        // running past the end, shows that an answer does not depend on the call before it.
        const struct {
            UINT32 n;
            UINT32 zone;
        } cases[] = {{1, owned.front()},      {1, owned.front()},      {count, owned.back()},
                     {count + 1, 0xFFFFFFFF}, {count + 1, 0xFFFFFFFF}, {2, owned[1]}};
        for (const auto& c : cases) {
            EXPECT_EQ(bulkPool().GetNthZoneInUse(c.n), c.zone) << "n = " << c.n;
        }
    });
}

TEST(ClusterManagerPack, AnUnloadForgetsTheHeaderSoTheNextLoadReadsItsOwn)
{
    onLoadedPack([] {
        // The fixture set this request for the first load. Left on, the missing header would not
        // be refused, because the failure checked here applies only when no clear was requested.
        SystemManager::GetInstance()->setClearDiskRequested(false);
        resumeParsers();
        ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_FALSE(manager().IsDiskPackLoaded());
        EXPECT_FALSE(threadExists("tClusterM0"));
        EXPECT_FALSE(threadExists("tClusterM1"));
        // Another pack in the bays: this one has no cluster-manager header.
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(Zone0InfoTable::GetInstance().EraseEntry(CMMetaData::kZone0Entry, iot).value, StatusCode::Success);
        // The erase takes effect with the commit, so it has to be committed before the load looks
        // the entry up.
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        const std::string out = consoleOf([] { EXPECT_EQ(manager().LoadDiskPack().value, StatusCode::BadMetadata); });
        EXPECT_NE(out.find("ClusterManager metadata not found, but cleardisk not requested - failing load"),
                  std::string::npos)
            << out;
        EXPECT_FALSE(manager().IsDiskPackLoaded());
        EXPECT_FALSE(threadExists("tClusterM0"));
    });
}

TEST(ClusterManagerPack, UnloadAndLoadOfTheSamePackEndsWithTheSameThresholdsAndZones)
{
    onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        bulk.addZone();
        SystemManager::GetInstance()->setClearDiskRequested(false);
        // Zones and thresholds are copied out before the reload, because the unload and load
        // replace the pool's state.
        const std::vector<UINT32> zones = bulkPool().OwnedZones();
        const UINT32 low = bulkPool().GetLowThreshold();
        const UINT32 elevated = bulkPool().GetElevatedThreshold();
        const UINT32 critical = bulkPool().GetCriticalThreshold();
        const std::string out = consoleOf([] { EXPECT_EQ(reload(), StatusCode::Success); });
        // Shows that the load found the header on the pack. Equal zones and thresholds alone would
        // not tell which path the load took.
        EXPECT_NE(out.find(" CM metadata is available "), std::string::npos) << out;
        EXPECT_EQ(bulkPool().OwnedZones(), zones);
        EXPECT_EQ(manager().GetZonesInUse(0), zones.size());
        EXPECT_EQ(bulkPool().GetLowThreshold(), low);
        EXPECT_EQ(bulkPool().GetElevatedThreshold(), elevated);
        EXPECT_EQ(bulkPool().GetCriticalThreshold(), critical);
        EXPECT_TRUE(threadExists("tClusterM0"));
        EXPECT_TRUE(threadExists("tClusterM1"));
    });
}

TEST(ClusterManagerPack, AHeaderThatFailsItsCheckLoadsMinimallyAndTheUnloadForgetsIt)
{
    onLoadedPack([] {
        SystemManager::GetInstance()->setClearDiskRequested(false);
        const Zone0UserInfo& entry = *Zone0InfoTable::GetInstance().GetEntry(CMMetaData::kZone0Entry);
        resumeParsers();
        ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        // The whole 512-byte sector is read and written back with one byte changed, so the header
        // version is the only difference the load can trip over.
        std::vector<UINT8> sector = zonezero::readZone(entry.zone, entry.startOffset, 512);
        sector[16] = 9; // a header version nothing reads
        zonezero::writeZone(entry.zone, entry.startOffset, sector);
        // Set just around this one load. With it on, a header that cannot be read leads to a
        // successful load without pools; the refused-header case below leaves it off and gets
        // BadMetadata.
        SystemManager::GetInstance()->mMinimalLoad = true;
        const std::string out = consoleOf([] { EXPECT_EQ(manager().LoadDiskPack().value, StatusCode::Success); });
        SystemManager::GetInstance()->mMinimalLoad = false;
        EXPECT_NE(out.find("Attempting minimal load, initialized = 0"), std::string::npos) << out;
        EXPECT_TRUE(ClusterManager::m_minimal_load);
        EXPECT_TRUE(manager().IsDiskPackLoaded());
        EXPECT_FALSE(threadExists("tClusterM0"));
        EXPECT_FALSE(threadExists("tClusterM1"));
        EXPECT_EQ(manager().GetZonesInUse(2), 0u);
        EXPECT_EQ(manager().GetUnallocatedClusterCount(2), 0u);
        EXPECT_EQ(manager().GetAllocatedClusterCount(2), 0u);
        // No parsers are resumed first this time: a minimal load started no threads, so the unload
        // has none to end.
        ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_FALSE(ClusterManager::m_minimal_load);
        EXPECT_FALSE(manager().IsDiskPackLoaded());
    });
}

// The cluster bits of every zone are written into the zones the header
// names as segments: a header naming zone 0, a pool's zone or one segment
// zone twice is refused, and the same pack loads again once it is mended.
TEST(ClusterManagerPack, AHeaderWhoseSegmentsAreNoMetadataZonesOfTheirOwnIsRefused)
{
    onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 poolZone = bulk.addZone();
        SystemManager::GetInstance()->setClearDiskRequested(false);
        // A copy of the entry, and below it the untouched sector, are kept for the whole test,
        // since each case and the final repair write to the same place.
        const Zone0UserInfo entry = *Zone0InfoTable::GetInstance().GetEntry(CMMetaData::kZone0Entry);
        const std::vector<UINT8> header = zonezero::readZone(entry.zone, entry.startOffset, 512);
        // The segment records start at byte 36 and lie 12 bytes apart, each beginning with its
        // zone. Segment 0's zone is therefore at 36 and segment 1's at 48.
        const UINT32 firstSegment = cmpack::wordAt(header, 36);
        const struct {
            const char* what;
            UINT32 segment;
            UINT32 zone;
        } cases[] = {
            {"zone 0", 0, 0},
            {"a pool's zone", 0, poolZone},
            {"the first segment's zone again", 1, firstSegment},
        };
        resumeParsers();
        ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        for (const auto& c : cases) {
            // Every case starts from the good header, so only one segment is wrong at a time and
            // the message must name exactly that one.
            std::vector<UINT8> sector = header;
            cmpack::setWord(sector, 36 + 12 * c.segment, c.zone);
            zonezero::writeZone(entry.zone, entry.startOffset, sector);
            const std::string out =
                consoleOf([&] { EXPECT_EQ(manager().LoadDiskPack().value, StatusCode::BadMetadata) << c.what; });
            EXPECT_NE(out.find("Cluster bitmap segment " + std::to_string(c.segment) + " names zone " +
                               std::to_string(c.zone)),
                      std::string::npos)
                << c.what << out;
            EXPECT_FALSE(manager().IsDiskPackLoaded()) << c.what;
            EXPECT_FALSE(threadExists("tClusterM0")) << c.what;
            // A refused load is unloaded too, and this must succeed, so that the next case starts
            // from the same unloaded state as the first.
            ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        }
        zonezero::writeZone(entry.zone, entry.startOffset, header);
        EXPECT_EQ(manager().LoadDiskPack().value, StatusCode::Success);
        // Exactly one: after the refused loads the mended pack must give the pool its zone back,
        // neither lost nor listed twice.
        EXPECT_EQ(std::ranges::count(bulkPool().OwnedZones(), poolZone), 1);
    });
}

} // namespace

namespace {

// The report depends on no pack being loaded in this process. That holds beside the pack tests
// because their bodies run in child processes.
TEST(ClusterManagerDiags, TheHandlerIsRegisteredAndFirstSaysWhetherAPackIsLoaded)
{
    SystemManager::GetInstance(); // the lock pools, before the manager is made
    const DiagnosticHandler* handler = diagtest::registered("ClusterManager");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->SafetyRating(), 50u);
    const std::string report = diagtest::dump("ClusterManager");
    EXPECT_NE(report.find("These are the diags for the ClusterManager\n\n"
                          "ClusterManager state unavailable - DiskPack not loaded\n"),
              std::string::npos)
        << report;
}

TEST(ClusterManagerPack, TheTransactionalTiersTemperatureIsTheMeanOfItsZones)
{
    onLoadedPack([] {
        LayoutManager& layout = *LayoutManager::GetInstance();
        // The load's zones of the TRANS store, fresh and cold.
        std::vector<UINT32> zones = manager().GetPool(ClusterManager::CM_TRANS_POOL).OwnedZones();
        // The mean worked out at the end counts on exactly eight zones from the load, so a
        // different number stops the test here instead of showing up as a puzzling average.
        ASSERT_EQ(zones.size(), 8u);
        EXPECT_EQ(layout.GetTransTierAvgTemp(), 0u);
        std::vector<unsigned long> counts(zones.size(), 15);
        ClusterPoolShaper trans(ClusterManager::CM_TRANS_POOL);
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        // Zones and counts are parallel lists. Braced elements are evaluated from left to right,
        // so 10 and 21 go to the two TRANS zones and 1000 to the BULK one.
        zones.insert(zones.end(), {trans.addZone(), trans.addZone(), bulk.addZone()});
        counts.insert(counts.end(), {10, 21, 1000});
        for (size_t i = 0; i < zones.size(); ++i) {
            // Each count is committed in a transaction of its own before the average is read. Had
            // the BULK zone been included, the result would be (151 + 1000) / 11, or 104, far from
            // the expected 15.
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(ZoneManager::GetInstance()->setIOCount(zones[i], counts[i], iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        // (8 x 15 + 10 + 21) / 10 = 15.1
        EXPECT_EQ(layout.GetTransTierAvgTemp(), 15u) << "the BULK zone takes no part; the mean is truncated";
    });
}

} // namespace
