// The manager of the host management protocol: it answers the host-side
// management application and keeps what the host sets, such as the local
// time zone's offset from GMT.
#pragma once

#include <atomic>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;

class HAManager {
public:
    static HAManager* GetInstance();
    HAManager(const HAManager&) = delete;
    HAManager& operator=(const HAManager&) = delete;

    // Starts the management thread "tMgmt" once; InitFailed when it cannot
    // be started.
    // TODO(hostapp): the reply memory pool and the asynchronous worker.
    StatusCode Initialize();

    // Processes one management request on "tMgmt": the result, also left
    // in the request. Every request is answered UnknownScsiRequest with
    // nothing left to transfer, as for a command the host application
    // does not know.
    // TODO(hostapp): route MODE SENSE, MODE SELECT and vendor-unique
    // commands to their pages and operations.
    StatusCode ProcessMgmtReq(ClientRequest& request);

    static constexpr int kMgmtThreadPriority = 114;

    // Prints the offset on standard output as sign, hours and minutes
    // ("-1h30m"), without a line end.
    void PrintGMTOffset() const;

    // The appliance's platform type, as the management protocol and the
    // binary diagnostics headers report it.
    StatusCode GetPlatformType(unsigned long& type) const;
    // The name of that platform among the firmware's targets.
    StatusCode GetPlatformName(const char** name) const;

    static constexpr unsigned long kPlatformType = 16;

    // Local time zone offset from GMT in minutes, as the host last set it.
    INT16 mGMTOffset = 0;

    // What the host asked for when its transports go: a shutdown or a safe
    // reboot once the system is in standby.
    // TODO(hostapp): set by the management protocol's requests.
    std::atomic<bool> mShutdownOnStandby{false};
    // The host option that LUNs are made as the pack's capacity allows.
    std::atomic<bool> autoLunCreate{true};
    std::atomic<bool> mRebootOnStandby{false};
    // A layout the host started is still being written.
    std::atomic<bool> mLayoutInProgress{false};

    // The per-LUN cache the management pages report from.
    // TODO(hostapp): used capacities, volume names and the dump.
    class HamCache {
    public:
        static constexpr unsigned long kLuns = 16;

        // Whether only one initiator may use the LUN; a LUN above 15 is
        // ignored (an assertion failure in lab mode).
        void setSingleInitiator(unsigned long lun, unsigned char flag);
        bool EnforceSingleInitiator(unsigned long lun) const;
        // A LUN's last LBA as the host request manager made it; 0 for a
        // LUN that does not exist. A LUN above 15 is ignored.
        void createLun(unsigned long lun, UINT64 maxLba);
        void deleteLun(unsigned long lun);
        UINT64 maxLBA(unsigned long lun) const;
        // A host logged in to or out of the LUN; a LUN above 15 is ignored.
        void login(unsigned long lun);
        void logout(unsigned long lun);
        bool loggedIn(unsigned long lun) const;
        // The highest LUN a host has logged in to; -1 before any login.
        long maxLunUsed() const { return mMaxLunUsed.load(); }

    private:
        std::atomic<bool> mEnforceSingleInitiator[kLuns] = {true, true, true, true, true, true, true, true,
                                                            true, true, true, true, true, true, true, true};
        std::atomic<UINT64> mMaxLba[kLuns] = {};
        std::atomic<bool> mLoggedIn[kLuns] = {};
        std::atomic<long> mMaxLunUsed{-1};
    };
    HamCache mHamCache;

private:
    HAManager() = default;

    std::atomic<bool> mStarted{false};
};
