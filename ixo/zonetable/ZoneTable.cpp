#include "ixo/zonetable/ZoneTable.h"

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"ZoneTable0.WriteFail", "Writes to Zone Table (ZIS) 0 fail"},
    {"ZoneTable1.WriteFail", "Writes to Zone Table (ZIS) 1 fail"},
    {"ZoneTable0.Bad", "Forces the primary ZIS to be relocated"},
    {"ZoneTable1.Bad", "Forces the secondary ZIS to be relocated"},
    {"ZoneTable0.WriteRangeFail", "Calls to WriteRange on the Primary ZIS fail"},
    {"ZoneTable1.WriteRangeFail", "Calls to WriteRange on the Secondary ZIS fail"},
    {"ZoneTable2.WriteFail", "Writes to Zone Table (ZIS) 2 fail"},
};

} // namespace

ZoneTable::ZoneTable() { mErrorInjection.declareAPIInjectionPoints(kApiPoints); }

ZoneTable::~ZoneTable() = default;

StatusCode ZoneTable::UpdateZoneTempSnapshotOnDisk(bool) { return StatusCode::Success; }
