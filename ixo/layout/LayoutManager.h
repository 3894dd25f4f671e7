// The layout manager: repair, relayout, patching and tier migration of the
// pack's data when disks come and go. Here it holds the relayout-in-progress
// flag, which the disk power manager and the snapshot code read.
// TODO(layout): relayout, repair, patching and the copy threads.
#pragma once

#include "platform/vx/vxTypes.h"

class LayoutManager {
public:
    static LayoutManager* GetInstance();

    // Non-zero while relayout work runs; read without a lock.
    volatile UINT8 mRelayoutInProgress = 0;

private:
    LayoutManager() = default;
};
