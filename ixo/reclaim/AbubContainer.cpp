#include "ixo/reclaim/AbubContainer.h"

#include <ostream>

#include "ixo/alignment/AlignmentTraces.h"

AbubContainer* AbubContainer::GetInstance()
{
    // Never destroyed: the transport may report a logout while the process exits.
    static AbubContainer* instance = new AbubContainer;
    return instance;
}

void AbubContainer::LunInUse(UINT32 lun)
{
    if (lun >= kLuns) {
        return;
    }
    std::lock_guard<std::mutex> guard(mLock);
    ++lunUseStatus[lun];
}

void AbubContainer::LunNotInUse(UINT32 lun)
{
    if (lun >= kLuns) {
        return;
    }
    std::lock_guard<std::mutex> guard(mLock);
    if (--lunUseStatus[lun] < 0) {
        csTraceAllError << "AbubContainer::LunNotInUse: lunUseStatus gone -ve on lun " << lun << std::endl;
        lunUseStatus[lun] = 0;
    }
}

void AbubContainer::LunUseReset(UINT32 lun)
{
    if (lun >= kLuns) {
        return;
    }
    std::lock_guard<std::mutex> guard(mLock);
    lunUseStatus[lun] = 0;
}

INT32 AbubContainer::LunUseCount(UINT32 lun)
{
    if (lun >= kLuns) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(mLock);
    return lunUseStatus[lun];
}
