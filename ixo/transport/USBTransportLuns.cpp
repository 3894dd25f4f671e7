/*
 * Tells the kernel the highest LUN and the maximum LBA of single LUNs. Accepted values are
 * recorded in atomics, so that maxLun and maxLba can answer without a system call. Both public
 * setters check the LUN first and then share publishMaxLba, which does no check of its own.
 */
#include "ixo/transport/USBTransport.h"

#include <ostream>

#include "abi/systemCallArgs.h"
#include "ixo/hostrequest/LunNeighbours.h"

namespace {

// The system call takes the LBA as two 32-bit words: 0x123456789 splits into High 0x1 and Low
// 0x23456789.
UINT32 High(UINT64 value) { return static_cast<UINT32>(value >> 32); }
UINT32 Low(UINT64 value) { return static_cast<UINT32>(value); }

} // namespace

StatusCode USBTransport::setMaxLun(UINT32 lun, UINT64 maxLba)
{
    using namespace zelko::abi;
    HRMTraceVRBHFlow << ">>>> USBTransport::setMaxLun: new max = " << lun << std::endl;
    const UINT32 limit = lunNeighbours().MaxLuns();
    // The second test keeps the LUN inside mMaxLba whatever the system's limit is: with a limit of
    // 32, LUN 15 passes and 16 is refused.
    if (lun >= limit || lun >= kMaxLuns) {
        HRMTraceErrorFlow << "USBTransport::setMaxLun: Error: new max > " << limit << " at " << lun << std::endl;
        return StatusCode::InternalError;
    }
    if (ixoSyscall(kSetMaxLunsScSlot, lun) != 0) {
        HRMTraceErrorFlow << "USBTransport::setMaxLun: Error: SET_MAX_LUNS_SC syscall failed" << std::endl;
        return StatusCode::InternalError;
    }
    mMaxLun = lun;
    if (publishMaxLba(lun, maxLba).failed()) {
        HRMTraceErrorFlow << "USBTransport::setMaxLun: Error: SET_MAX_LBA_SC syscall failed" << std::endl;
        return StatusCode::InternalError;
    }
    HRMTraceVRBHFlow << "<<<< USBTransport::setMaxLun " << std::endl;
    return StatusCode::Success;
}

StatusCode USBTransport::setMaxLba(UINT32 lun, UINT64 maxLba)
{
    const UINT32 limit = lunNeighbours().MaxLuns();
    if (lun >= limit || lun >= kMaxLuns) {
        HRMTraceErrorFlow << "USBTransport::setMaxLba: lun greater than " << limit << std::endl;
        return StatusCode::NoMoreLuns;
    }
    HRMTraceErrorFlow << "USBTransport::setMaxLba: lun = " << lun << " MaxLBA = " << maxLba << std::endl;
    return publishMaxLba(lun, maxLba);
}

StatusCode USBTransport::publishMaxLba(UINT32 lun, UINT64 maxLba)
{
    using namespace zelko::abi;
    if (ixoSyscall(kSetMaxLbaScSlot, lun, High(maxLba), Low(maxLba)) != 0) {
        return StatusCode::InternalError;
    }
    // Recorded only after the kernel accepted it, so a refusal leaves the earlier value readable.
    mMaxLba[lun] = maxLba;
    return StatusCode::Success;
}
