#include "kernel/services/fsMonitor.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "kernel/base/oxaPrintf.h"
#include "platform/vx/erfLib.h"
#include "platform/vx/semLib.h"

namespace {

struct fsmProbeRecord {
    fsmProbeRecord* next;
    fsmProbeRecord* previous;
    FSM_PROBE_FUNC probe;
    FSM_INST_FUNC instantiate;
};

struct fsmNameRecord {
    fsmNameRecord* next;
    fsmNameRecord* previous;
    char mountName[kFsmMountNameChars + 1];
    char devName[kFsmDevNameChars + 1];
};

// A doubly linked list in insertion order; the records are owned by it.
template <typename Record>
struct fsmList {
    Record* head;
    Record* tail;

    void append(Record* record)
    {
        record->next = nullptr;
        record->previous = tail;
        (tail != nullptr ? tail->next : head) = record;
        tail = record;
    }

    // Returns the record after the one removed.
    Record* remove(Record* record)
    {
        Record* next = record->next;
        (record->previous != nullptr ? record->previous->next : head) = next;
        (next != nullptr ? next->previous : tail) = record->previous;
        delete record;
        return next;
    }

    void clear()
    {
        while (head != nullptr) {
            remove(head);
        }
    }
};

fsmList<fsmProbeRecord> fsmProbeList;
fsmList<fsmNameRecord> fsmNameList;
FSM_UNMOUNT_HOOK fsmUnmountHookTable[kFsmUnmountHooks];
bool fsmInitialized;

// Made on first use: drivers may install names before the monitor starts.
SEM_ID fsmMutex()
{
    static SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
    return mutex;
}

constexpr UINT16 kFsmInsertEvents[] = {xbdEventPrimaryInsert, xbdEventSecondaryInsert, xbdEventSoftInsert};

// Holds fsmMutex for a scope. Taking it waits forever, so it cannot fail
// while the mutex exists.
class FsmLock {
public:
    FsmLock() { static_cast<void>(vx::semTake(fsmMutex(), WAIT_FOREVER)); }
    ~FsmLock() { vx::semGive(fsmMutex()); }
    FsmLock(const FsmLock&) = delete;
    FsmLock& operator=(const FsmLock&) = delete;
};

bool sameDevName(const char* a, const char* b) { return strncmp(a, b, kFsmDevNameChars) == 0; }

fsmNameRecord* findName(const char* devName)
{
    for (fsmNameRecord* r = fsmNameList.head; r != nullptr; r = r->next) {
        if (sameDevName(r->devName, devName)) {
            return r;
        }
    }
    return nullptr;
}

// Raw volumes complete the device's stack: the driver learns its device is
// instantiated.
void instantiateRaw(device_t dev, const char* mountName)
{
    if (vx::rawFsDevInit(mountName, dev) == OK) {
        vx::xbdIoctl(dev, XBD_STACK_COMPLETE, nullptr);
    }
}

void secondaryInsert(device_t dev, const char* devName, char* mountName)
{
    // Bay drives carry the storage engine's layout, whatever a probe would
    // make of their first blocks.
    if (strncmp(devName, "/s", 2) == 0 || fsmProbe(dev, mountName) != OK) {
        OxaPrintf("Instantiating %s as rawFs,  device = 0x%x\n", mountName, dev);
        instantiateRaw(dev, mountName);
        return;
    }
    vx::xbdIoctl(dev, XBD_STACK_COMPLETE, nullptr);
}

} // namespace

void strncpy_z(char* destination, const char* source, size_t n)
{
    if (n == 0) {
        return;
    }
    // As strncpy of n - 1 and a terminator, written out: the cut is meant.
    const size_t length = strnlen(source, n - 1);
    memcpy(destination, source, length);
    memset(destination + length, 0, n - length);
}

STATUS fsMonitorInit()
{
    if (fsmMutex() == nullptr) {
        return ERROR;
    }
    {
        FsmLock lock;
        fsmProbeList.clear();
        fsmNameList.clear();
    }
    for (UINT16 type : kFsmInsertEvents) {
        STATUS status = vx::erfHandlerRegister(xbdEventCategory, type, fsmHandler, nullptr);
        if (status != OK) {
            return status;
        }
    }
    fsmInitialized = true;
    return OK;
}

void fsmHandler(UINT16 category, UINT16 type, void* eventData, void*)
{
    if (!fsmInitialized || category != xbdEventCategory) {
        return;
    }
    device_t dev = vx::xbdEventDevice(eventData);
    char devName[MAX_DEVNAME];
    if (dev == NULLDEV || vx::devName(dev, devName) != OK) {
        return;
    }
    char mountName[kFsmMountNameChars + 1];
    switch (type) {
    case xbdEventPrimaryInsert:
        // A device announced by name only (no XBD behind it) has no volumes.
        static_cast<void>(vx::partitionManagerCreate(dev));
        break;
    case xbdEventSecondaryInsert:
        fsmNameMap(devName, mountName);
        secondaryInsert(dev, devName, mountName);
        break;
    case xbdEventSoftInsert:
        fsmNameMap(devName, mountName);
        OxaPrintf("Instantiating %s as rawFs, device = 0x%x\n", mountName, dev);
        instantiateRaw(dev, mountName);
        break;
    default:
        break;
    }
}

STATUS fsmProbeInstall(FSM_PROBE_FUNC probe, FSM_INST_FUNC instantiate)
{
    auto* record = new (std::nothrow) fsmProbeRecord{nullptr, nullptr, probe, instantiate};
    if (record == nullptr) {
        return ERROR;
    }
    FsmLock lock;
    fsmProbeList.append(record);
    return OK;
}

STATUS fsmProbeUninstall(FSM_PROBE_FUNC probe)
{
    FsmLock lock;
    bool found = false;
    for (fsmProbeRecord* r = fsmProbeList.head; r != nullptr;) {
        found = found || r->probe == probe;
        r = r->probe == probe ? fsmProbeList.remove(r) : r->next;
    }
    if (!found) {
        errno = ENOENT;
        return ERROR;
    }
    return OK;
}

STATUS fsmProbe(device_t dev, char* mountName)
{
    FsmLock lock;
    for (fsmProbeRecord* r = fsmProbeList.head; r != nullptr; r = r->next) {
        if (r->probe(dev) == 0 && r->instantiate(dev, mountName) == 0) {
            return OK;
        }
    }
    return ERROR;
}

STATUS fsmNameInstall(const char* devName, const char* mountName)
{
    FsmLock lock;
    fsmNameRecord* record = findName(devName);
    if (record == nullptr) {
        record = new (std::nothrow) fsmNameRecord{};
        if (record == nullptr) {
            return ERROR;
        }
        strncpy_z(record->devName, devName, sizeof record->devName);
        fsmNameList.append(record);
    }
    strncpy_z(record->mountName, mountName, sizeof record->mountName);
    return OK;
}

STATUS fsmNameUninstall(const char* devName)
{
    FsmLock lock;
    bool found = false;
    for (fsmNameRecord* r = fsmNameList.head; r != nullptr;) {
        bool match = sameDevName(r->devName, devName);
        found = found || match;
        r = match ? fsmNameList.remove(r) : r->next;
    }
    if (!found) {
        errno = ENOENT;
        return ERROR;
    }
    return OK;
}

STATUS fsmNameMap(const char* devName, char* mountName)
{
    if (fsmGetVolume(devName, mountName) != OK) {
        strncpy_z(mountName, devName, kFsmMountNameChars + 1);
    }
    return OK;
}

STATUS fsmGetDriver(const char* mountName, char* devName)
{
    FsmLock lock;
    for (fsmNameRecord* r = fsmNameList.head; r != nullptr; r = r->next) {
        if (strncmp(r->mountName, mountName, kFsmMountNameChars + 1) == 0) {
            strncpy_z(devName, r->devName, kFsmDevNameChars + 1);
            return OK;
        }
    }
    errno = ENOENT;
    return ERROR;
}

STATUS fsmGetVolume(const char* devName, char* mountName)
{
    FsmLock lock;
    const fsmNameRecord* record = findName(devName);
    if (record == nullptr) {
        errno = ENOENT;
        return ERROR;
    }
    strncpy_z(mountName, record->mountName, kFsmMountNameChars + 1);
    return OK;
}

STATUS fsmUnmountHookAdd(FSM_UNMOUNT_HOOK hook)
{
    if (hook == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    FsmLock lock;
    for (FSM_UNMOUNT_HOOK& slot : fsmUnmountHookTable) {
        if (slot == nullptr) {
            slot = hook;
            return OK;
        }
    }
    errno = ENOSPC;
    return ERROR;
}

STATUS fsmUnmountHookDelete(FSM_UNMOUNT_HOOK hook)
{
    if (hook == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    FsmLock lock;
    for (FSM_UNMOUNT_HOOK& slot : fsmUnmountHookTable) {
        if (slot == hook) {
            slot = nullptr;
            return OK;
        }
    }
    errno = ENOENT;
    return ERROR;
}

void fsmUnmountHookRun(DEV_HDR* pDevHdr)
{
    FsmLock lock;
    for (FSM_UNMOUNT_HOOK hook : fsmUnmountHookTable) {
        if (hook != nullptr) {
            hook(pDevHdr);
        }
    }
}
