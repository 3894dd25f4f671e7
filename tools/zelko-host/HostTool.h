// zelko-host's work: plugs the host computer into the unit's USB cable,
// enumerates the unit and runs one command over the bulk-only transport,
// in SCSI commands no longer than the unit's block limits allow. Written
// blocks follow the seeded pattern of their LUN and address, so a later run
// (after a reboot or a power cycle) verifies them with the seed alone.
#pragma once

#include <cstdio>

#include "tools/zelko-host/HostArguments.h"

namespace zelko::hosttool {

// The exit status: 0 when every command passed and every block matched;
// 1 otherwise, after a line on `err` (a mismatch names its LUN and LBA).
int runHostTool(const HostArguments& arguments, FILE* out, FILE* err);

} // namespace zelko::hosttool
