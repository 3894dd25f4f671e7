// The CAT lookup table: per LUN, which zones hold its CAT entries. Here it
// holds its error-injection points.
// TODO(cat): the table itself.
#pragma once

#include "ixo/system/ManagerBase.h"

class CATLookupTable : public ManagerBase {
public:
    CATLookupTable();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }
};
