// A module's internal metadata check, which the quick consistency battery
// (DebugClass::intConsistencyCheck) runs under the module's key ("dpm",
// "rm", ...), registered at file scope by the module's owner. The battery
// keeps its own order of keys and headings.
#pragma once

#include <ostream>

#include "ixo/debug/ManagerBase.h"
#include "ixo/foundation/StatusCode.h"

class ConsistencyCheck {
public:
    using Check = StatusCode (*)(std::ostream& os, bool verbose);

    // `key` is kept, not copied.
    ConsistencyCheck(const char* key, Check check);
    ~ConsistencyCheck();
    ConsistencyCheck(const ConsistencyCheck&) = delete;
    ConsistencyCheck& operator=(const ConsistencyCheck&) = delete;

    // Null when no check of that key is registered.
    static const ConsistencyCheck* Find(const char* key);

    const char* Word() const { return mKey; }
    StatusCode Run(std::ostream& os, bool verbose) const { return mCheck(os, verbose); }

    // The metadata journal's flush, which the battery runs before its checks
    // and between two of them, so that they read what reached the disks.
    // Without it the checks read what is there.
    static void SetJournalFlush(void (*flush)());
    // What holds the CAT scanner off the metadata while the battery runs,
    // and lets it go on afterwards. Without them nothing is paused.
    static void SetScannerPause(void (*pause)(), void (*resume)());

private:
    const char* mKey;
    Check mCheck;
};

// The manager base's check of the manager that `owner()` points to, for a
// registration.
template <auto owner>
StatusCode managerCheck(std::ostream& os, bool)
{
    ManagerBase& manager = *owner();
    return manager.internalConsistencyCheck(os);
}
