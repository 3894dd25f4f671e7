// The benchmarks' word under "standin": host transfers timed through the
// storage process's channel, or through a private channel of the same
// rings and queues whose consumer answers each command at once (the
// channel's own cost: the same records, the same copies of the data in and
// out, no storage behind it). Times are the host's nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <latch>
#include <vector>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/transportstandin/TransportStandIn.h"

namespace standin {
namespace {

constexpr int kMultiIssue = 1;
constexpr int kMostSubmitters = 4;
// Each submitter goes round its own 128 MiB of its LUN.
constexpr UINT64 kWindowBlocks = 1ull << 18;
constexpr UINT32 kMostReadBytes = 2048 * kBlockBytes;
constexpr int kTaskPriority = 60;
constexpr size_t kTaskStack = 64 * 1024;
// A list is read as its answer arrives; with at most four commands out at
// once, one is never handed out again before then.
constexpr size_t kPlainLists = 64;
constexpr UINT32 kPlainReadPartition = INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE;

// ---- the private channel and its consumer ----

// Where the private consumer's read data lies: on the ring, the kernel's
// own memory; on the multi-issue queue, the host-data cache's pool, where
// the process's reads lie.
alignas(4096) UINT8 ringReadSource[kMostReadBytes];
qvSgList plainSgl;
InterCoreSGL plainLists[kPlainLists];

// The write's journal buffer goes back as the process gives a written one
// back: marked at once, the kernel's pool rescanned once in so many.
constexpr unsigned kReturnsPerScan = 100;

void takeWrite(const qvCmdBlock& command)
{
    if ((command.flags & QV_CMD_WRITE) == 0) {
        return;
    }
    static unsigned returns[2];
    j1MarkReleased(command.buf, command.dataLen);
    unsigned& poolReturns = returns[command.dataLen > kJ1TransMaxBytes];
    if (++poolReturns >= kReturnsPerScan) {
        poolReturns = 0;
        freeScanJ1(command.dataLen);
    }
}

void publish(_UsbRtpKernelResponseQueue* ring, SEM_ID doorbell, const _qvCmdResp& response)
{
    _qvCmdResp* slot = nullptr;
    if (UsbQueueGetNextResponseInsertPoint(ring, &slot)) {
        *slot = response;
        (void)UsbQueueFinishResponseInsert(ring, sizeof *slot);
    }
    vx::semGive(doorbell);
}

int answerRing(Channel* channel)
{
    for (;;) {
        (void)vx::semTake(channel->commandSem, WAIT_FOREVER);
        qvCmdBlock* command = nullptr;
        while (UsbQueueGetNextRequest(channel->requests, &command)) {
            takeWrite(*command);
            if ((command->flags & QV_CMD_READ) != 0) {
                plainSgl.numElem = 1;
                plainSgl.sgElem[0] = {command->dataLen, ringReadSource};
            }
            _qvCmdResp response{};
            response.reqID = command->reqID;
            publish(channel->responses, channel->responseSem, response);
        }
    }
}

// A read's place in the host-data cache's pool: each LUN's window and
// each block of it a place of its own, as the process's cache gives each
// block read a buffer, so that a batch copies from as much memory as it
// does there, not one cache-hot piece again and again.
UINT32 cachedReadOffset(const qvCmdBlock& command)
{
    const UINT32 pool = smGetSize(smGetSharedMemoryBufferIdFromIntercorePartitionId(kPlainReadPartition));
    const UINT64 at = (UINT64(command.lun) * kWindowBlocks + command.startBlk) * kBlockBytes;
    return pool > command.dataLen ? UINT32(at % (pool - command.dataLen)) : 0;
}

int answerMultiIssue(Channel* channel)
{
    for (size_t next = 0;; next = (next + 1) % kPlainLists) {
        qvCmdBlock command{};
        RtpKernelNativeRequestQueueReceive(channel->multiCommands, &command);
        takeWrite(command);
        _qvCmdResp response{};
        response.reqID = command.reqID;
        if ((command.flags & QV_CMD_READ) != 0) {
            InterCoreSGL& list = plainLists[next];
            list.numElements = 1;
            list.totalLength = command.dataLen;
            list.elements[0] = {cachedReadOffset(command), command.dataLen, kPlainReadPartition};
            response.sgl = &list;
            response.resourceTag = command.reqID; // the read's list comes back
        }
        publish(channel->multiResponses, channel->multiResponseSem, response);
    }
}

int dropReleases(Channel* channel)
{
    for (;;) {
        qvCmdBlock release{};
        RtpKernelNativeRequestQueueReceive(channel->releases, &release);
    }
}

void spawn(const char* name, int (*entry)(Channel*), Channel* channel)
{
    (void)vx::taskSpawn(name, kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(entry),
                        reinterpret_cast<_Vx_usr_arg_t>(channel));
}

_UsbRtpKernelResponseQueue* responseRing()
{
    auto* ring = new _UsbRtpKernelResponseQueue;
    UsbQueueInitResponseQueue(ring);
    ring->queueSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL); // the consumer's, as the process's
    return ring;
}

Channel& plainChannel()
{
    static Channel& channel = [&]() -> Channel& {
        auto* made = new Channel{};
        made->requests = new _UsbRtpKernelRequestQueue;
        UsbQueueInitRequestQueue(made->requests);
        made->responses = responseRing();
        made->commandSem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
        made->responseSem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_FULL);
        made->sgl = &plainSgl;
        RtpKernelNativeRequestQueueInit("/plainMultiCommandQ", &made->multiCommands);
        made->multiResponses = responseRing();
        made->multiResponseSem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
        RtpKernelNativeRequestQueueInit("/plainMultiResRelQ", &made->releases);
        spawn("tPlainRing", answerRing, made);
        spawn("tPlainMulti", answerMultiIssue, made);
        spawn("tPlainResRel", dropReleases, made);
        return *made;
    }();
    return channel;
}

// ---- the timed transfers ----

struct Submitter {
    Channel* channel;
    std::vector<UINT8> data; // every transfer's, in and out
    std::vector<Command> commands;
    std::vector<INT32> status;
    std::latch* go;
    std::latch* done;
};

// `transfers` of `blocks` blocks one after the other from block 0 of `lun`;
// a write longer than a journal buffer is as many commands as it takes.
void lay(Submitter& submitter, bool write, UINT8 lun, UINT32 blocks, int transfers)
{
    submitter.data.resize(size_t(blocks) * kBlockBytes);
    const UINT32 most = write ? j1GetMaxBufferSize() / kBlockBytes : blocks;
    UINT64 at = 0;
    for (int i = 0; i < transfers; ++i, at = (at + blocks) % kWindowBlocks) {
        for (UINT32 done = 0; done < blocks; done += most) {
            submitter.commands.push_back({write ? QV_CMD_WRITE : QV_CMD_READ, lun, at + done,
                                          std::min(most, blocks - done), submitter.data.data() + done * kBlockBytes});
        }
    }
    submitter.status.assign(submitter.commands.size(), kNoAnswer);
}

int submit(Submitter* submitter)
{
    submitter->go->wait();
    multiIssueRun(*submitter->channel, submitter->commands.data(), submitter->commands.size(), submitter->status.data(),
                  1);
    submitter->done->count_down();
    return 0;
}

// The ring's transfers on the calling task, the multi-issue queue's on one
// task a submitter, each with one command out at a time.
void runTimed(int path, std::vector<Submitter>& submitters)
{
    if (path != kMultiIssue) {
        for (size_t i = 0; i < submitters[0].commands.size(); ++i) {
            submitters[0].status[i] = ringCommand(*submitters[0].channel, submitters[0].commands[i]);
        }
        return;
    }
    std::latch done(ptrdiff_t(submitters.size()));
    for (Submitter& submitter : submitters) {
        submitter.done = &done;
        (void)vx::taskSpawn("tTimedSubmit", kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(submit),
                            reinterpret_cast<_Vx_usr_arg_t>(&submitter));
    }
    submitters[0].go->count_down();
    done.wait();
}

int tsTimed(int plain, int path, int write, int blocks, int transfers, int submitters)
{
    const bool multi = path == kMultiIssue;
    // The process's ring is the USB function's (usbTimed).
    if (blocks < 1 || UINT32(blocks) * kBlockBytes > kMostReadBytes || transfers < 1 || submitters < 1 ||
        submitters > (multi ? kMostSubmitters : 1) || (!multi && plain == 0)) {
        printf("standin: timed: no such run\n");
        return -1;
    }
    std::latch go(1);
    std::vector<Submitter> laid(static_cast<size_t>(submitters));
    for (int s = 0; s < submitters; ++s) {
        laid[s].channel = plain != 0 ? &plainChannel() : &processChannel();
        laid[s].go = &go;
        lay(laid[s], write != 0, UINT8(s), UINT32(blocks), transfers);
    }
    const auto start = std::chrono::steady_clock::now();
    runTimed(path, laid);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    unsigned failed = 0;
    for (const Submitter& submitter : laid) {
        for (INT32 status : submitter.status) {
            failed += status != 0;
        }
    }
    printf("standin: timed %d transfers in %lld ns, %u failed\n", transfers * submitters, (long long)ns.count(),
           failed);
    return int(failed);
}

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"tsTimed", shellRoutine(tsTimed), "iiiiii", "Timed transfers",
         "Time `transfers` reads (write 0) or writes of `blocks` blocks from each of `submitters` (LUNs 0 up), "
         "one command out at a time each; path 0 the ring (plain only, one submitter), 1 the multi-issue queue; "
         "plain 1 through a private channel whose consumer answers at once.",
         "%s plain path write blocks transfers submitters"},
    };
    shellCommandsAdd("standin", "The host transport stand-in.", commands);
    return true;
}();

} // namespace
} // namespace standin
