#include "ixo/cat/CATManager.h"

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
