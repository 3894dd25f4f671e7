// The stand-in's words on the kernel console, under the topic "standin":
// seeded writes and their check over a run of neighbouring commands, one
// command of any shape, the last write acknowledged and the J1 pools.
// `path` 0 is the command ring, 1 the multi-issue queue.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "platform/host/SeededPattern.h"
#include "tests/support/transportstandin/TransportStandIn.h"

namespace standin {
namespace {

using host::patternFill;
using host::patternFirstDiffering;
using host::Piece;
using host::seededPieces;

constexpr int kMultiIssue = 1;
// Commands whose data is held at once on the multi-issue path.
constexpr size_t kBatch = 256;

struct Outcome {
    unsigned failed = 0;
    unsigned differing = 0;
};

UINT32 mostBlocks() { return j1GetMaxBufferSize() / kBlockBytes; }

// Counts the commands of the batch that were not answered with success.
void runBatch(int path, std::vector<Command>& batch, Outcome* outcome, int inFlight)
{
    std::vector<INT32> status(batch.size(), kNoAnswer);
    if (path == kMultiIssue) {
        multiIssueRun(batch.data(), batch.size(), status.data(), inFlight < 1 ? 1 : inFlight);
    } else {
        for (size_t i = 0; i < batch.size(); ++i) {
            status[i] = ringCommand(batch[i]);
        }
    }
    for (INT32 s : status) {
        outcome->failed += s != 0;
    }
}

Outcome seededRun(bool write, int path, int lun, UINT32 startBlk, int commands, int seed, int inFlight)
{
    const std::vector<Piece> pieces = seededPieces(UINT32(seed), startBlk, UINT32(commands), mostBlocks());
    Outcome outcome;
    for (size_t first = 0; first < pieces.size(); first += kBatch) {
        const size_t count = std::min(kBatch, pieces.size() - first);
        std::vector<std::vector<UINT8>> data(count);
        std::vector<Command> batch(count);
        for (size_t i = 0; i < count; ++i) {
            const Piece& piece = pieces[first + i];
            data[i].resize(size_t(piece.numBlks) * kBlockBytes);
            if (write) {
                patternFill(UINT32(seed), piece.startBlk, piece.numBlks, data[i].data());
            }
            batch[i] = {write ? QV_CMD_WRITE : QV_CMD_READ, UINT8(lun), piece.startBlk, piece.numBlks, data[i].data()};
        }
        runBatch(path, batch, &outcome, inFlight);
        for (size_t i = 0; i < count && !write; ++i) {
            const Piece& piece = pieces[first + i];
            outcome.differing +=
                patternFirstDiffering(UINT32(seed), piece.startBlk, piece.numBlks, data[i].data()) != piece.numBlks;
        }
    }
    return outcome;
}

void countersShow()
{
    const Counters c = counters();
    printf("standin: %u stale, %u for others, %u answered twice, %u releases\n", c.staleResponses, c.otherResponses,
           c.doubleAnswers, c.releasesSent);
}

int tsWrite(int path, int lun, int startBlk, int commands, int seed, int inFlight)
{
    const Outcome outcome = seededRun(true, path, lun, UINT32(startBlk), commands, seed, inFlight);
    printf("standin: wrote %d commands, %u failed\n", commands, outcome.failed);
    countersShow();
    return int(outcome.failed);
}

int tsVerify(int path, int lun, int startBlk, int commands, int seed, int inFlight)
{
    const Outcome outcome = seededRun(false, path, lun, UINT32(startBlk), commands, seed, inFlight);
    printf("standin: verified %d commands, %u failed, %u differ\n", commands, outcome.failed, outcome.differing);
    countersShow();
    return int(outcome.failed + outcome.differing);
}

INT32 oneCommand(int path, const Command& command)
{
    INT32 status = kNoAnswer;
    if (path == kMultiIssue) {
        multiIssueRun(&command, 1, &status, 1);
    } else {
        status = ringCommand(command);
    }
    printf("standin: command status %d\n", status);
    return status;
}

int tsCommand(int path, int read, int lun, int startBlk, int numBlks)
{
    std::vector<UINT8> data(size_t(UINT32(numBlks)) * kBlockBytes);
    return oneCommand(
        path, {read != 0 ? QV_CMD_READ : QV_CMD_WRITE, UINT8(lun), UINT32(startBlk), UINT32(numBlks), data.data()});
}

// Two blocks from the LUN's last published block on: past its end.
int tsPastEnd(int path, int lun)
{
    std::vector<UINT8> data(2 * kBlockBytes);
    return oneCommand(path, {QV_CMD_READ, UINT8(lun), msGetMaxLBA(UINT32(lun)), 2, data.data()});
}

int tsLast()
{
    qvCmdBlock command{};
    if (!lastAcknowledged(&command)) {
        printf("standin: no write acknowledged\n");
        return -1;
    }
    printf("standin: last acknowledged reqID=0x%x lun=%u startBlk=%llu numBlks=%u\n", command.reqID, command.lun,
           (unsigned long long)command.startBlk, command.numBlks);
    return 0;
}

int tsJ1()
{
    printf("standin: J1 free trans=%u bulk=%u\n", j1FreeBuffers(false), j1FreeBuffers(true));
    return 0;
}

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"tsWrite", shellRoutine(tsWrite), "iiiiii", "Write seeded commands",
         "Write `commands` neighbouring commands of 1 to 1024 blocks from `startBlk`, their data and sizes from "
         "`seed`; path 0 the ring, 1 the multi-issue queue with `inFlight` at once.",
         "%s path lun startBlk commands seed inFlight"},
        {"tsVerify", shellRoutine(tsVerify), "iiiiii", "Check seeded commands",
         "Read back what tsWrite wrote with the same arguments and compare (seed 0: zeros).",
         "%s path lun startBlk commands seed inFlight"},
        {"tsCommand", shellRoutine(tsCommand), "iiiii", "One command", "One read (read 1) or write of zeros.",
         "%s path read lun startBlk numBlks"},
        {"tsPastEnd", shellRoutine(tsPastEnd), "ii", "A read past a LUN's end",
         "Read two blocks from the LUN's last published block.", "%s path lun"},
        {"tsLast", shellRoutine(tsLast), nullptr, "The last write acknowledged", "Show the last acknowledged write.",
         "%s"},
        {"tsJ1", shellRoutine(tsJ1), nullptr, "Free J1 buffers", "Rescan the J1 pools and show their free buffers.",
         "%s"},
    };
    shellCommandsAdd("standin", "The host transport stand-in.", commands);
    return true;
}();

} // namespace
} // namespace standin
