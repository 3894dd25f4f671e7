// The stand-in's words on the kernel console, under the topic "standin":
// seeded writes and their check over a run of neighbouring commands on the
// multi-issue queue, one command of any shape, the LUNs the process
// published and the J1 pools.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "platform/host/SeededPattern.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/transportstandin/StandInJ1Line.h"
#include "tests/support/transportstandin/TransportStandIn.h"

namespace standin {
namespace {

using host::patternFill;
using host::patternFirstDiffering;
using host::Piece;
using host::seededPieces;

// Commands whose data is held at once on the multi-issue path.
constexpr size_t kBatch = 256;

struct Outcome {
    unsigned failed = 0;
    unsigned differing = 0;
};

UINT32 mostBlocks() { return j1GetMaxBufferSize() / kBlockBytes; }

// Counts the commands of the batch that were not answered with success.
void runBatch(std::vector<Command>& batch, Outcome* outcome, int inFlight)
{
    std::vector<INT32> status(batch.size(), kNoAnswer);
    multiIssueRun(batch.data(), batch.size(), status.data(), inFlight < 1 ? 1 : inFlight);
    for (INT32 s : status) {
        outcome->failed += s != 0;
    }
}

Outcome seededRun(bool write, int lun, UINT32 startBlk, int commands, int seed, int inFlight)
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
        runBatch(batch, &outcome, inFlight);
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

int tsWrite(int lun, int startBlk, int commands, int seed, int inFlight)
{
    const Outcome outcome = seededRun(true, lun, UINT32(startBlk), commands, seed, inFlight);
    printf("standin: wrote %d commands, %u failed\n", commands, outcome.failed);
    countersShow();
    return int(outcome.failed);
}

int tsVerify(int lun, int startBlk, int commands, int seed, int inFlight)
{
    const Outcome outcome = seededRun(false, lun, UINT32(startBlk), commands, seed, inFlight);
    printf("standin: verified %d commands, %u failed, %u differ\n", commands, outcome.failed, outcome.differing);
    countersShow();
    return int(outcome.failed + outcome.differing);
}

INT32 oneCommand(const Command& command)
{
    INT32 status = kNoAnswer;
    multiIssueRun(&command, 1, &status, 1);
    printf("standin: command status %d\n", status);
    return status;
}

int tsCommand(int read, int lun, int startBlk, int numBlks)
{
    std::vector<UINT8> data(size_t(UINT32(numBlks)) * kBlockBytes);
    return oneCommand(
        {read != 0 ? QV_CMD_READ : QV_CMD_WRITE, UINT8(lun), UINT32(startBlk), UINT32(numBlks), data.data()});
}

// Two blocks from the LUN's last published block on: past its end.
int tsPastEnd(int lun)
{
    std::vector<UINT8> data(2 * kBlockBytes);
    return oneCommand({QV_CMD_READ, UINT8(lun), msGetMaxLBA(UINT32(lun)), 2, data.data()});
}

// What the process published to the kernel: its highest LUN, each LUN's
// last block.
int tsLuns()
{
    for (UINT32 lun = 0; lun <= msGetMaxLUN(); ++lun) {
        printf("standin: LUN %u published, last block %llu\n", lun, (unsigned long long)msGetMaxLBA(lun));
    }
    return 0;
}

int tsJ1()
{
    printf(kJ1FreeFormat, j1FreeBuffers(false), j1FreeBuffers(true));
    return 0;
}

// Waits, a tick at a time for at most `seconds`, until the journal has given
// back to the pools at least `trans` and `bulk` free buffers, then shows them.
int tsJ1Back(int trans, int bulk, int seconds)
{
    for (int ticks = seconds * vx::sysClkRateGet();
         ticks > 0 && (j1FreeBuffers(false) < UINT32(trans) || j1FreeBuffers(true) < UINT32(bulk)); --ticks) {
        (void)vx::taskDelay(1);
    }
    return tsJ1();
}

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"tsWrite", shellRoutine(tsWrite), "iiiii", "Write seeded commands",
         "Write `commands` neighbouring commands of 1 to 1024 blocks from `startBlk`, their data and sizes from "
         "`seed`, on the multi-issue queue with `inFlight` at once.",
         "%s lun startBlk commands seed inFlight"},
        {"tsVerify", shellRoutine(tsVerify), "iiiii", "Check seeded commands",
         "Read back what tsWrite wrote with the same arguments and compare (seed 0: zeros).",
         "%s lun startBlk commands seed inFlight"},
        {"tsCommand", shellRoutine(tsCommand), "iiii", "One command", "One read (read 1) or write of zeros.",
         "%s read lun startBlk numBlks"},
        {"tsPastEnd", shellRoutine(tsPastEnd), "i", "A read past a LUN's end",
         "Read two blocks from the LUN's last published block.", "%s lun"},
        {"tsLuns", shellRoutine(tsLuns), nullptr, "The published LUNs",
         "Show the highest LUN the process published and each LUN's last block.", "%s"},
        {"tsJ1", shellRoutine(tsJ1), nullptr, "Free J1 buffers", "Rescan the J1 pools and show their free buffers.",
         "%s"},
        {"tsJ1Back", shellRoutine(tsJ1Back), "iii", "Wait for free J1 buffers",
         "Wait up to `seconds` for at least `trans` and `bulk` free buffers in the J1 pools, then show them.",
         "%s trans bulk seconds"},
    };
    shellCommandsAdd("standin", "The host transport stand-in.", commands);
    return true;
}();

} // namespace
} // namespace standin
