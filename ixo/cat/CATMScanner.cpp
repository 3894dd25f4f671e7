#include "ixo/cat/CATMScanner.h"

#include "ixo/foundation/Trace.h"

Trace CATMScanTraceVRBHFlow("catmscan", "vrbh", "flow", false);

CATMScanner* CATMScanner::GetInstance()
{
    // Never destroyed: a deletion may still resume it while the process exits.
    static CATMScanner* instance = new CATMScanner;
    return instance;
}

BgSched::BackgroundProcess* CATMScanner::PauseCATMScanner()
{
    TRACE(CATMScanTraceVRBHFlow) << "CATMScan: Pausing CATMScanner" << std::endl;
    BgSched::BackgroundProcess* process = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLock);
        process = mProcess;
    }
    if (process != nullptr) {
        BgSched::GetInstance()->halt(process);
    }
    TRACE(CATMScanTraceVRBHFlow) << "CATMScan: Resuming CATMScanner" << std::endl;
    return process;
}

BgSched::BackgroundProcess* CATMScanner::AbortAndPauseCATMScanner()
{
    BgSched::BackgroundProcess* process = PauseCATMScanner();
    std::lock_guard<std::mutex> guard(mLock);
    policyImposed = true;
    imposedPolicy = PolicyNone;
    TRACE(CATMScanTraceVRBHFlow) << "CATMScan: Clearing scan resume point" << std::endl;
    allocatedClustersFound = 0;
    currentLUN = 0;
    currentHLBA = 0;
    return process;
}
