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

    // Whether an overwrite may reuse its own clusters outside a
    // transactional-tier write, and across pools; both off at start.
    // TODO(cat): the "enable", "disable" and "show" console commands.
    bool mayOverwriteOutsidePT = false;
    bool mayOverwriteAcrossPools = false;

private:
    CATManager();

    CATLookupTable mLookupTable;
};
