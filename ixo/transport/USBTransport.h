// The single-issue host transport: the process's end of the kernel's host
// interfaces. It holds the process's handles on the kernel channel (the
// management queues, the request and response rings of "/usbCmdResp", the
// read-data list "/usbSgList"), starts the two intake threads, and wraps
// the kernel controls: the host link, the process's readiness, the LUN
// count and sizes, the board queries and the return of journal buffers.
#pragma once

#include <atomic>
#include <iosfwd>

#include "abi/kernelRtpRecords.h"
#include "abi/usbRtpKernelQueue.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/hostrequest/HRMTraces.h"
#include "ixo/hostrequest/HostTransport.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"

class USBHostRequest;

class USBTransport final : public HostTransport {
public:
    static USBTransport* GetInstance();
    virtual ~USBTransport();

    // Opens the management queues, creates the transport mutex and the
    // response ring's producer semaphore, starts the intake threads and
    // counts the transport with the request manager. InitFailed on a second
    // call, or when a queue cannot be opened or a thread started; a failed
    // call may be repeated.
    StatusCode Initialize();
    bool hasInitialised() const { return mInitialised.load(); }
    // Initialize's first steps: opens the management queues and creates the
    // locks, keeping what an earlier call made; InitFailed when a queue
    // cannot be opened. The intake's tests use the channel without its
    // threads.
    StatusCode openChannel();

    // ---- Kernel controls: InternalError when the kernel refuses ----

    // The kernel transports' state command, as it stands.
    StatusCode setTransportState(int command);
    StatusCode transportInactive();
    StatusCode fakeTransportDisableForShutdown();
    // Tells the kernel the link is up (true) or down (false) without
    // touching it.
    StatusCode fakeTransportEnable(bool allow);
    // The process's state word and its serial number, as they stand.
    StatusCode rtpState(int state, int serial);
    // true lets the host link come up, false takes it down.
    StatusCode transportEnable(bool allow);
    // true tells the kernel that the process is ready for the host's media
    // access, false that it is not; a link already up is taken down and
    // brought up again around it, so that the host sees the change.
    StatusCode mediaAccess(bool allow);

    // The highest LUN the host sees, of maximum LBA `maxLba`; or one LUN's
    // maximum LBA. Told to the kernel and recorded. setMaxLun answers
    // InternalError and setMaxLba NoMoreLuns, without asking the kernel,
    // for a LUN at or past the system's LUN limit (at most kMaxLuns).
    StatusCode setMaxLun(UINT32 lun, UINT64 maxLba);
    StatusCode setMaxLba(UINT32 lun, UINT64 maxLba);
    // As last recorded; 0 before any.
    UINT32 maxLun() const { return mMaxLun.load(); }
    UINT64 maxLba(UINT32 lun) const { return lun < kMaxLuns ? mMaxLba[lun].load() : 0; }

    // The unit's serial number as text: at most kSerialNumSize bytes are
    // copied, the last copied byte ends the text; `length` is at least 1.
    StatusCode getSerialNum(char* buffer, unsigned long length) override;
    // The board's power-management flags; 0 when the kernel cannot say.
    StatusCode getPMUFlagsState(int& flags) override;
    // Whether the unit started on battery (bit 1 of the flags).
    StatusCode getBattBootState(bool& onBattery) override;
    // Whether the kernel asks for a reboot.
    StatusCode getRebootRequiredState(bool& required);
    // Whether the host's eSATA link is up.
    // TODO(transport): the eSATA interface's link state; only the USB link is modelled.
    bool isEsataUp() const override { return false; }

    // Gives a consumed journal buffer back to the kernel, which tells the
    // active host interface that transfers waiting for buffer space can go
    // on; the kernel's answer is not used.
    void freeWriteBuffer(unsigned char* buffer, unsigned long size);
    // The transport keeps no profile: prints nothing.
    void profileShow(std::ostream& out);

    static constexpr UINT32 kMaxLuns = 16;

    // ---- The channel, for the intake and response paths ----

    // Sends one 44-byte response record on "/qvFromRtpQ", waiting as long
    // as it takes; a failed send is fatal.
    void sendResponse(_qvCmdResp* response);

    // The thread bodies: USBtxData takes the data commands from the request
    // ring, USBtxShim the management queue. Neither returns.
    static int usbTxFastPathThreadEntry();
    static int usbTxThreadEntry();

    _UsbRtpKernelRequestQueue* requestRing() const { return mRequestRing; }
    _UsbRtpKernelResponseQueue* responseRing() const { return mResponseRing; }
    qvSgList* sgList() const { return mSgList; }
    MSG_Q_ID toRtpQueue() const { return mToRtpQueue; }
    MSG_Q_ID fromRtpQueue() const { return mFromRtpQueue; }

    // Guards the last-read record, the requests' transport-owned flags and
    // "/usbSgList". Created by Initialize.
    SEM_ID transportMutex() const { return mTransportMutex; }
    // The request whose read data the kernel may still be moving; null for
    // none. Read and changed only under the transport mutex.
    USBHostRequest* lastRead() const { return mLastRead; }
    void setLastRead(USBHostRequest* request) { mLastRead = request; }

    // The interfaces' stack states, each the last request-manager transport
    // state reported for it (0 up, 1 down, 2 and 3 updates); 1 at start.
    // Changed only by the management intake.
    static constexpr int NUM_INTERFACE_TYPES = 5;
    int interfaceState(int interface) const;
    void setInterfaceState(int interface, int state);

private:
    USBTransport();

    std::atomic<bool> mInitialised{false};
    MSG_Q_ID mToRtpQueue = nullptr;
    MSG_Q_ID mFromRtpQueue = nullptr;
    SEM_ID mTransportMutex = nullptr;
    SEM_ID mResponseLock = nullptr;
    int mShimThread = -1;
    int mDataThread = -1;
    USBHostRequest* mLastRead = nullptr;
    qvSgList* mSgList = nullptr;
    _UsbRtpKernelRequestQueue* mRequestRing = nullptr;
    _UsbRtpKernelResponseQueue* mResponseRing = nullptr;
    std::atomic<int> mInterfaceStates[NUM_INTERFACE_TYPES];

    std::atomic<UINT32> mMaxLun{0};
    std::atomic<UINT64> mMaxLba[kMaxLuns] = {};

    // Initialize's last step; keeps a thread an earlier, failed call started.
    StatusCode startIntakeThreads();
    // Asks the kernel for the flags word.
    StatusCode readPMUFlags(UINT32& flags);
    // Tells the kernel one LUN's maximum LBA.
    StatusCode publishMaxLba(UINT32 lun, UINT64 maxLba);
};
