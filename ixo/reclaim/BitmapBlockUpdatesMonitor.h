// The bitmap block updates monitor: the foreground half of freed-space
// reclaim, which follows host writes to partition tables and file-system
// allocation structures. Here it holds its serialising lock.
// TODO(reclaim): the write checks.
#pragma once

#include "ixo/foundation/LockObject.h"

class BitmapBlockUpdatesMonitor {
public:
    static BitmapBlockUpdatesMonitor* GetInstance();

    BitmapBlockUpdatesMonitor(const BitmapBlockUpdatesMonitor&) = delete;
    BitmapBlockUpdatesMonitor& operator=(const BitmapBlockUpdatesMonitor&) = delete;

    // Makes all parsing and flagging of host writes mutually exclusive.
    LockObject mLock{"lCSBBUMLock", 5};

private:
    BitmapBlockUpdatesMonitor() = default;
};
