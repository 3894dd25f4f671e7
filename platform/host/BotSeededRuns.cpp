/*
 * Writes or verifies a seeded run piece by piece; both functions draw the same pieces from the
 * same SeededRun, so a verify repeats the write's ranges, and a failed command is counted without
 * ending the run.
 */
#include "platform/host/BotSeededRuns.h"

namespace host {
namespace {

bool done(const BotStatus& status) { return status.good() && status.residue == 0; }

} // namespace

SeededRunOutcome botSeededWrite(BotInitiator& bot, const SeededRun& run, const SeededAcknowledged& acknowledged)
{
    SeededRunOutcome outcome;
    for (const Piece& piece : seededPieces(run.seed, run.lba, run.commands, run.mostBlocks)) {
        if (!done(bot.writeSeeded(run.seed, run.lun, piece.startBlk, piece.numBlks, run.sixteen))) {
            ++outcome.failed;
        } else if (acknowledged) {
            // The tag is read before the next piece's write can replace it.
            acknowledged(bot.lastTag(), piece);
        }
    }
    return outcome;
}

SeededRunOutcome botSeededVerify(BotInitiator& bot, const SeededRun& run)
{
    SeededRunOutcome outcome;
    for (const Piece& piece : seededPieces(run.seed, run.lba, run.commands, run.mostBlocks)) {
        BotStatus status;
        const UINT32 first = bot.verifySeeded(run.seed, run.lun, piece.startBlk, piece.numBlks, run.sixteen, &status);
        // A read that failed counts as failed only, whatever its data compared as.
        if (!done(status)) {
            ++outcome.failed;
        } else if (first != piece.numBlks) {
            ++outcome.differing;
        }
    }
    return outcome;
}

} // namespace host
