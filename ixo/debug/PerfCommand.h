// The "perf" console command: the performance counters of one component,
// of all of them, or the list of the names it knows, optionally reset or
// summarised. The diagnostics report runs it to reset every counter.
#pragma once

#include <ostream>

// Words: "perf" name [option]; -1 without a loaded pack, after the usage
// text, or when no section matched.
int PerfCommandHandler(int argc, char** argv, std::ostream& out);
