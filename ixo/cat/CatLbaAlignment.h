// The host LBA alignment as the CAT's console reaches it from below: the
// adjusted LBA of a host LBA. The system registers the alignment manager's
// answer when the process image loads (Registered<CatLbaAlignment>); the
// default is a unit without alignment, where the two are the same.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class CatLbaAlignment {
public:
    virtual ~CatLbaAlignment() = default;

    virtual UINT64 AdjustedLba(UINT32, UINT64 hlba) { return hlba; }
};

inline CatLbaAlignment& catLbaAlignment() { return Registered<CatLbaAlignment>::Get(); }
