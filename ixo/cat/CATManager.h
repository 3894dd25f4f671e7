// The CAT manager: cluster address translation for the whole pack, with the
// CAT lookup table embedded. Here it holds its error-injection points and
// the table's.
// TODO(cat): the translation.
#pragma once

#include "ixo/cat/CATLookupTable.h"
#include "ixo/debug/ManagerBase.h"

class CATManager : public ManagerBase {
public:
    static CATManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    CATLookupTable& GetCATLookupTable() { return mLookupTable; }

private:
    CATManager();

    CATLookupTable mLookupTable;
};
