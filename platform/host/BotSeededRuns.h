// Runs of seeded writes and their checks through a bulk-only initiator: a
// run is `commands` neighbouring transfers of 1 to `mostBlocks` blocks from
// `lba`, their sizes and data drawn from the seed (SeededPattern), by
// READ/WRITE(10) or (16). A command counts as done only with status 0 and
// residue 0; a check also compares every block (seed 0: zeros).
#pragma once

#include <functional>

#include "platform/host/BotInitiator.h"
#include "platform/host/SeededPattern.h"

namespace host {

struct SeededRun {
    UINT32 seed;
    UINT8 lun;
    UINT64 lba;
    UINT32 commands;
    UINT32 mostBlocks;
    bool sixteen; // READ/WRITE(16), else (10)
};

struct SeededRunOutcome {
    UINT32 failed = 0;    // commands not done
    UINT32 differing = 0; // checks: commands whose data read back otherwise
};

// Called after each write the device acknowledged, with the CBW's tag.
using SeededAcknowledged = std::function<void(UINT32 tag, const Piece& piece)>;

SeededRunOutcome botSeededWrite(BotInitiator& bot, const SeededRun& run, const SeededAcknowledged& acknowledged = {});
SeededRunOutcome botSeededVerify(BotInitiator& bot, const SeededRun& run);

} // namespace host
