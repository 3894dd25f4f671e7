#include "ixo/cat/CATLookupTable.h"

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"ReadCATZoneInfoData.CZ0E", "ReadCATZoneInfoData returns corrupted zone 0 entry"},
    {"ClusterRangeGet.OOR", "ClusterRangeGet returns LBA out-of-range"},
};

} // namespace

CATLookupTable::CATLookupTable() { mErrorInjection.declareAPIInjectionPoints(kApiPoints); }
