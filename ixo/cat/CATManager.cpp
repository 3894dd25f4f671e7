#include "ixo/cat/CATManager.h"

#include "ixo/debug/DebugConsistencyCheck.h"

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"ClusterRangeAllocate.OOR", "ClusterRangeAllocate returns LBA out-of-range"},
    {"ClusterRangeCheck.OOR", "ClusterRangeCheck returns LBA out-of-range"},
    {"CATM.Test", "CATM test point"},
};

} // namespace

CATManager* CATManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static CATManager* instance = new CATManager;
    return instance;
}

CATManager::CATManager() { mErrorInjection.declareAPIInjectionPoints(kApiPoints); }

namespace {

CATLookupTable* lookupTable() { return &CATManager::GetInstance()->GetCATLookupTable(); }

// The console's error injection reaches the API points of the manager as
// "catm" and of its lookup table as "clt"; the consistency battery reaches
// the manager as "catm".
ErrorInjectionModule errorInjectionModule("catm", apiInterpreter<CATManager::GetInstance>, nullptr);
ErrorInjectionModule lookupInjectionModule("clt", apiInterpreter<lookupTable>, nullptr);
ConsistencyCheck consistencyCheck("catm", managerCheck<CATManager::GetInstance>);

} // namespace
