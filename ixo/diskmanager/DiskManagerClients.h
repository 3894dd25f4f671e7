// What the disk manager, its queues and its power manager ask of the layers
// above them. Each interface is implemented by the layer named with it,
// which registers it at its start-up (Registered<...>::Set). The
// interface's own functions are the defaults: they answer before that, and
// in a program without the layer, as a unit in which nothing above the
// disks runs.
#pragma once

#include <cstdlib>

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;

// The error policy (the disk pack's ErrorPolicy, at its Initialize).
class DiskErrorReporter {
public:
    // The kinds of disk error, numbered as the policy's records keep them.
    enum errorType : UINT32 {
        HARD_READ = 0,
        HARD_WRITE = 1,
        SOFT_READ = 2,
        SOFT_WRITE = 3,
        SHORT_TIMEOUT = 4,
        FULL_TIMEOUT = 5,
        RECOVERED_TIMEOUT = 6,
        DISK_START_FAILURE = 7,
        SMART_TEST_FAILURE = 8,
        SMART_STATUS_FAILURE = 9,
        SLOT_POWER_CYCLED = 10,
        SLOT_EXPUNGE = 11,
        SLOT_EXPUNGE_COMPLETE = 12,
    };

    virtual ~DiskErrorReporter() = default;
    // One disk error of a slot, to be counted and acted on; dropped by default.
    virtual void blockError(errorType kind, StatusCode status, unsigned short slot, unsigned long long lba,
                            unsigned long sectors, unsigned long milliseconds, bool deferred);
};

// The metadata journal (the J2 manager, at its Initialize).
class DiskJournal {
public:
    virtual ~DiskJournal() = default;
    // Stages a transaction's metadata write, which the disks see at its
    // commit; UnknownTransaction by default: no journal holds the transaction.
    virtual StatusCode writeData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot);
    // The pack load has brought the disks up.
    virtual void startSoft();
    // A disk added to (operation 0) or removed from (1) a slot.
    virtual void hotPlug(unsigned short slot, int operation);
};

// The disk pack (the disk pack manager, at its Initialize).
class DiskPackMembership {
public:
    virtual ~DiskPackMembership() = default;
    // Whether a disk that qualified on hot add may join; true by default.
    virtual bool isDiskUsable(unsigned short slot);
    // A disk added to (operation 0) or removed from (1) a slot.
    virtual void hotPlug(unsigned short slot, int operation);
};

// The hot-plug service (the disk pack's DiskHotPlug, set by the system
// manager's start-up before the disk manager's Initialize starts it).
class DiskHotPlugService {
public:
    virtual ~DiskHotPlugService() = default;
    // False: the unit is over temperature. By default nothing starts: true.
    virtual bool Initialize();
    virtual void Shutdown();
};

// The dispatcher's worker display (the host request layer's Dispatcher, at
// its Initialize), which shows a thread waiting for its disk requests.
class DiskWaitMarker {
public:
    virtual ~DiskWaitMarker() = default;
    // Marks the calling thread as waiting for the disks and answers the mark
    // it had; by default nothing is marked.
    virtual INT32 BeginDiskWait();
    // Gives the calling thread back the mark BeginDiskWait answered.
    virtual void EndDiskWait(INT32 previous);
};

// The system manager and its policy (at the system manager's construction).
class DiskSystem {
public:
    virtual ~DiskSystem() = default;
    // Whether the disks may spin down now; true by default.
    virtual bool StandbyAllowed();
    // A relayout moves data between the disks; false by default.
    virtual bool RelayoutInProgress();
    // The unit halts for over-temperature: no disk is woken; false by default.
    virtual bool OverTemperature();
    // Reboots the unit with its disks flushed. Without a system to reboot
    // (RebootUnit's default) the process ends.
    [[noreturn]] void Reboot(const char* reason)
    {
        RebootUnit(reason);
        std::abort();
    }
    // The system policy: a disk failed, a disk that was not in use left, the
    // over-temperature indication. Nothing by default.
    virtual void DiskFail(unsigned short slot);
    virtual void RemoveDisk(unsigned short slot);
    virtual void SetLEDOverTemp(bool on);

protected:
    // Does not return once a system reboots.
    virtual void RebootUnit(const char* reason);
};

// The registered implementations, or the defaults.
inline DiskErrorReporter& diskErrors() { return Registered<DiskErrorReporter>::Get(); }
inline DiskJournal& diskJournal() { return Registered<DiskJournal>::Get(); }
inline DiskPackMembership& diskPack() { return Registered<DiskPackMembership>::Get(); }
inline DiskHotPlugService& diskHotPlug() { return Registered<DiskHotPlugService>::Get(); }
inline DiskWaitMarker& diskWaits() { return Registered<DiskWaitMarker>::Get(); }
inline DiskSystem& diskSystem() { return Registered<DiskSystem>::Get(); }

// The calling thread marked as waiting for the disks while the scope lasts.
class DiskWaitScope {
public:
    DiskWaitScope() : mMarker(diskWaits()), mPrevious(mMarker.BeginDiskWait()) {}
    ~DiskWaitScope() { mMarker.EndDiskWait(mPrevious); }
    DiskWaitScope(const DiskWaitScope&) = delete;
    DiskWaitScope& operator=(const DiskWaitScope&) = delete;

private:
    DiskWaitMarker& mMarker;
    INT32 mPrevious;
};
