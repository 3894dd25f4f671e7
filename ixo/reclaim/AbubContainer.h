// The container of the LUNs' allocation-block update bitmaps. Here it keeps
// how many host logins each LUN has open, which decides when a LUN's
// bitmaps are loaded and when they may be paged out.
// TODO(reclaim): the update bitmaps themselves, loaded at a LUN's first
// login and unloaded at its last logout.
#pragma once

#include <mutex>

#include "platform/vx/vxTypes.h"

class AbubContainer {
public:
    static constexpr UINT32 kLuns = 16;

    static AbubContainer* GetInstance();
    AbubContainer(const AbubContainer&) = delete;
    AbubContainer& operator=(const AbubContainer&) = delete;

    // One login more or fewer on the LUN, or none at all. The count never
    // goes below 0: an unmatched logout is traced and leaves 0. A LUN at or
    // past kLuns has no counter and is ignored: the host names it.
    void LunInUse(UINT32 lun);
    void LunNotInUse(UINT32 lun);
    void LunUseReset(UINT32 lun);
    // The LUN's open logins; 0 for a LUN without a counter.
    INT32 LunUseCount(UINT32 lun);

private:
    AbubContainer() = default;

    std::mutex mLock;
    INT32 lunUseStatus[kLuns] = {};
};
