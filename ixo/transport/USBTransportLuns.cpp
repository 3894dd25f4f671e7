#include "ixo/transport/USBTransport.h"

#include <ostream>

#include "ixo/hostrequest/HRManager.h"

StatusCode USBTransport::setMaxLun(UINT32 lun, UINT64 maxLba)
{
    if (lun >= kMaxLuns) {
        HRMTraceErrorFlow << "USBTransport::setMaxLun: Error: new max > " << kMaxLuns << " at " << lun << std::endl;
        return StatusCode::InternalError;
    }
    mMaxLun = lun;
    return setMaxLba(lun, maxLba);
}

StatusCode USBTransport::setMaxLba(UINT32 lun, UINT64 maxLba)
{
    if (lun >= kMaxLuns) {
        HRMTraceErrorFlow << "USBTransport::setMaxLba: Error: LUN " << lun << " beyond " << kMaxLuns << std::endl;
        return StatusCode::InternalError;
    }
    mMaxLba[lun] = maxLba;
    return StatusCode::Success;
}
