// The single-issue host transport: the process's end of the kernel's host
// interfaces. Here it offers the kernel controls that let the host link
// come up or take it down, and the board queries of the serial number and
// the power-management flags.
// TODO(transport): the channel, the intake threads and the other kernel controls.
#pragma once

#include <atomic>

#include "ixo/foundation/StatusCode.h"
#include "ixo/hostrequest/HostTransport.h"

class USBTransport final : public HostTransport {
public:
    static USBTransport* GetInstance();

    // true lets the host link come up, false takes it down; InternalError
    // when the kernel refuses.
    StatusCode transportEnable(bool allow);
    // true tells the kernel that the process is ready for the host's media
    // access, false that it is not; a link already up is taken down and
    // brought up again around it, so that the host sees the change.
    StatusCode mediaAccess(bool allow);

    // The unit's serial number as text: at most kSerialNumSize bytes are
    // copied, the last copied byte ends the text; `length` is at least 1.
    StatusCode getSerialNum(char* buffer, unsigned long length) override;
    // The board's power-management flags; 0 when the kernel cannot say.
    StatusCode getPMUFlagsState(int& flags) override;
    // Whether the unit started on battery (bit 1 of the flags).
    StatusCode getBattBootState(bool& onBattery) override;
    // Whether the host's eSATA link is up.
    // TODO(transport): the eSATA interface's link state; only the USB link is modelled.
    bool isEsataUp() const override { return false; }

    // Gives a consumed journal buffer back to the kernel, which tells the
    // active host interface that transfers waiting for buffer space can go
    // on; the kernel's answer is not used.
    void freeWriteBuffer(unsigned char* buffer, unsigned long size);

    // The highest LUN the host sees, of maximum LBA `maxLba`; or one LUN's
    // maximum LBA. InternalError for a LUN at or past kMaxLuns.
    // TODO(transport): tell the kernel (system calls 0 and 9).
    StatusCode setMaxLun(UINT32 lun, UINT64 maxLba);
    StatusCode setMaxLba(UINT32 lun, UINT64 maxLba);
    // As last recorded; 0 before any.
    UINT32 maxLun() const { return mMaxLun.load(); }
    UINT64 maxLba(UINT32 lun) const { return lun < kMaxLuns ? mMaxLba[lun].load() : 0; }

    static constexpr UINT32 kMaxLuns = 16;

private:
    USBTransport() = default;

    std::atomic<UINT32> mMaxLun{0};
    std::atomic<UINT64> mMaxLba[kMaxLuns] = {};

    // Asks the kernel for the flags word.
    StatusCode readPMUFlags(UINT32& flags);
};
