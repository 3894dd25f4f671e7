// The background scheduler: runs the registered background processes of the
// storage process in chunks and arbitrates between them. For now it only
// answers how much processor time background work has used; the processes,
// their chunks and their queue join it later.
#pragma once

#include "platform/vx/vxTypes.h"

class BgSched {
public:
    static BgSched* GetInstance();

    // Total on-processor time of all background chunks so far, in microseconds.
    UINT64 getTotalBackgroundRunTime() const;

private:
    BgSched() = default;
};
