// The in-memory zone table of the loaded disk pack. Here it holds the
// error-injection points of the table's writers.
// TODO(zonetable): the entries and their on-disk copies.
#pragma once

#include <atomic>

#include "ixo/debug/ErrorInjection.h"
#include "ixo/debug/StatusCode.h"
#include "platform/vx/vxTypes.h"

class ZoneTable {
public:
    ZoneTable();
    ZoneTable(const ZoneTable&) = delete;
    ZoneTable& operator=(const ZoneTable&) = delete;

    ErrorInjection& GetErrorInjection() { return mErrorInjection; }

    // Bit of the table's flags set while dual-redundant zones are allowed.
    static constexpr UINT32 kDualRedundantZones = 0x4000;
    UINT32 GetFlags() const { return mFlags.load(); }
    bool dualRedundancyAllowed() const { return (GetFlags() & kDualRedundantZones) != 0; }

    // Writes the zones' temperature snapshot to the pack (with `all`, every zone's).
    // TODO(zonetable): the snapshot; without zones there is nothing to write.
    StatusCode UpdateZoneTempSnapshotOnDisk(bool all);

private:
    ErrorInjection mErrorInjection;
    // TODO(zonetable): read from and written to the zone table.
    std::atomic<UINT32> mFlags{0};
};
