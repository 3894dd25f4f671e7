// The process's lock family. Its process-wide bypass switch is set by the
// failure reports: from then on every lock operation returns at once, so
// that locks held by halted threads cannot block the report.
#pragma once

class LockObjectBase {
public:
    // Writers follow the store with a full barrier (qvMemoryBarrier).
    static bool bypass;
};
