// The process's lock family. Its process-wide bypass switch is set by the
// failure reports: from then on every lock operation returns at once, so
// that locks held by halted threads cannot block the report. Its
// protection mutex guards the registries of the family and the debug
// service's task list.
#pragma once

class Mutex;

class LockObjectBase {
public:
    // Writers follow the store with a full barrier (qvMemoryBarrier).
    static bool bypass;
};

// The mutex "lLockProtection", made on first use and never destroyed.
// Taken with a plain blocking lock, not at infrastructure level.
Mutex& GetProtectionLock();
