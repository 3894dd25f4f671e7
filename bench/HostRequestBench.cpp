// An empty host read admitted by the request manager, staged on its LUN
// group's handler thread and answered and released there, one at a time
// over 1 to 4 LUN groups; beside a message out to one of as many echo
// threads and its answer back on the platform's message queues.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/BenchPools.h"
#include "bench/KernelServices.h"
#include "bench/RatioTable.h"
#include "ixo/alignment/AlignmentManager.h"
#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kGroups = 4;
constexpr UINT32 kClusterBytesBits = 12;
constexpr UINT64 kLunMaxLba = (1ull << 21) - 1;

[[maybe_unused]] const bool kTarget = benchratio::setTarget(
    "BM_HostRequestEmptyRead", benchratio::withinTimes(3, "a two-thread message-queue round trip"));

// A read as a transport fills it; its release wakes the benchmark.
class BenchRead : public HostRequest {
public:
    explicit BenchRead(SEM_ID released) : mReleased(released) {}

    void fill(UINT32 group)
    {
        lun = group;
        lba = 0;
        length = totalLength = 0;
        view = 0;
        resid = 0;
        flags |= READER | DOLOCKS;
        setSamplerLun(group);
        flags |= VALID;
    }

    void protoResponse() override { flags |= ACKED; }
    void protoFastPathResponse(bool) override { flags |= ACKED | FASTRESPD; }
    void protoRelease() override
    {
        flags &= ~HOLD;
        (void)vx::semGive(mReleased);
    }

private:
    SEM_ID mReleased;
};

// LUNs 0 to 3 made in the CAT's header, their LBAs unadjusted, the handler
// threads running over a host LBA tracker, admission open: once per run.
void handlersReady()
{
    benchkernel::install();
    // A transport's thread, with the priority record that the set-up and
    // admission raise.
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
    static const bool ready = [] {
        benchpools::poolsReady();
        SystemManager::GetInstance();
        SystemDrivePackInfo.SetClusterSizeBits(kClusterBytesBits);
        CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
        table.catZoneInfoDataSize = CATLookupTable::kHeaderBytes;
        if (table.AllocateCATZoneInfoData().failed()) {
            return false;
        }
        table.Header().maxLuns = CATLookupTable::MAX_LUNS;
        for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
            table.Header().SetMaxLba(lun, lun < kGroups ? kLunMaxLba : 0);
            table.Header().lunInfo[lun].numberOfZones = lun < kGroups ? 1 : 0;
        }
        AlignmentManager::GetInstance()->InitialiseTables(kGroups);
        TopEnd& topEnd = *TopEnd::GetInstance();
        topEnd.mHostLbaCache = new HostLbaTracker; // the handlers' for the rest of the run
        topEnd.CreateReadQueue();
        if (topEnd.InitializeHandlers().failed()) {
            return false;
        }
        HRManager& hrm = *HRManager::GetInstance();
        hrm.maxLun = kGroups - 1;
        hrm.mPackReady = true;
        return true;
    }();
    if (!ready) {
        abort();
    }
}

void BM_HostRequestEmptyRead(benchmark::State& state)
{
    handlersReady();
    const auto groups = static_cast<UINT32>(state.range(0));
    SEM_ID released = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    UINT32 group = 0;
    for (auto _ : state) {
        BenchRead read(released);
        read.fill(group);
        if (!read.putRequest()) {
            state.SkipWithError("the read was refused");
            break;
        }
        (void)vx::semTake(released, WAIT_FOREVER);
        group = (group + 1) % groups;
    }
    vx::semDelete(released);
}
BENCHMARK(BM_HostRequestEmptyRead)->DenseRange(1, kGroups)->UseRealTime();

// ---- the baseline: a message to an echo thread and back ----

constexpr size_t kMessageBytes = sizeof(void*);

struct Echo {
    MSG_Q_ID in;
    MSG_Q_ID out;
};

int echo(_Vx_usr_arg_t arg)
{
    const Echo& queues = *reinterpret_cast<const Echo*>(arg);
    char message[kMessageBytes];
    for (;;) {
        const ssize_t n = vx::msgQReceive(queues.in, message, sizeof message, WAIT_FOREVER);
        if (n < 0) {
            return 0;
        }
        (void)vx::msgQSend(queues.out, message, static_cast<size_t>(n), WAIT_FOREVER, vx::MSG_PRI_NORMAL);
    }
}

void BM_HostRequestEmptyRead_Baseline(benchmark::State& state)
{
    benchkernel::install();
    const auto groups = static_cast<UINT32>(state.range(0));
    MSG_Q_ID replies = vx::msgQCreate(4, kMessageBytes, vx::MSG_Q_FIFO);
    // Never freed: an echo thread reads its queues until it finds its own
    // deleted, which may be after the run.
    std::vector<Echo*> echoes;
    for (UINT32 i = 0; i < groups; ++i) {
        echoes.push_back(new Echo{vx::msgQCreate(4, kMessageBytes, vx::MSG_Q_FIFO), replies});
        if (vx::taskSpawn("tQueueEcho", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&echo),
                          reinterpret_cast<_Vx_usr_arg_t>(echoes.back())) == TASK_ID_ERROR) {
            state.SkipWithError("no echo task");
        }
    }
    char message[kMessageBytes] = {};
    UINT32 group = 0;
    // The queues have room: the benchmark reads each reply before it asks again.
    for (auto _ : state) {
        (void)vx::msgQSend(echoes[group]->in, message, sizeof message, WAIT_FOREVER, vx::MSG_PRI_NORMAL);
        (void)vx::msgQReceive(replies, message, sizeof message, WAIT_FOREVER);
        group = (group + 1) % groups;
    }
    // Deleting a queue ends its echo thread's wait with an error.
    for (const Echo* queues : echoes) {
        vx::msgQDelete(queues->in);
    }
    vx::msgQDelete(replies);
}
BENCHMARK(BM_HostRequestEmptyRead_Baseline)->DenseRange(1, kGroups)->UseRealTime();

} // namespace
