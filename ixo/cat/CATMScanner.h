// The CAT scanner: background process 13 ("CATMScanner"), which walks the
// LUNs' CAT entries. Here it keeps what those that pause it need: its
// halt, and the scan position and policy an abort clears.
// TODO(cat): the scanner thread, which makes its background process and
// registers it here, its policies and its console commands.
#pragma once

#include <mutex>

#include "ixo/scheduler/BgSched.h"
#include "platform/vx/vxTypes.h"

class CATMScanner {
public:
    static constexpr UINT32 PolicyNone = 0;

    static CATMScanner* GetInstance();
    CATMScanner(const CATMScanner&) = delete;
    CATMScanner& operator=(const CATMScanner&) = delete;

    // Each halts the scanner's background process once its running chunk
    // has ended and returns it (null while there is none); the caller
    // lifts the halt with BgSched::resume. The abort also imposes
    // PolicyNone and clears the scan position.
    BgSched::BackgroundProcess* PauseCATMScanner();
    BgSched::BackgroundProcess* AbortAndPauseCATMScanner();

private:
    CATMScanner() = default;

    std::mutex mLock;
    BgSched::BackgroundProcess* mProcess = nullptr;
    bool policyImposed = false;
    UINT32 imposedPolicy = PolicyNone;
    UINT64 allocatedClustersFound = 0;
    UINT32 currentLUN = 0;
    UINT64 currentHLBA = 0;
};
