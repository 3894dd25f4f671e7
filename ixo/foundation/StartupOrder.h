// Priorities of the process's own start-up constructors (lower runs first).
// The heap and its partitions must come before these; every file-scope
// object of default priority comes after them.
#pragma once

// The console streams (the standard streams and `coutTrace`) exist before any
// file-scope registration, so that registrations may already write to them.
constexpr int kConsoleStreamsInitPriority = 1000;
