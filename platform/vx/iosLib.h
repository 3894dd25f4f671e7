// The I/O system's tables: drivers (their entry routines, by driver number),
// devices (named entries owned by a driver, found by the longest matching
// prefix of a path) and the file entries behind the platform's descriptors.
#pragma once

#include <sys/types.h>

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

using _Vx_ioctl_arg_t = intptr_t;

// A device as the I/O system sees it; a driver puts it first in its own
// device record and gets that record back in its create, remove and open
// routines.
struct DEV_HDR {
    short drvNum;
    const char* name;
};

// Driver entry routines. Open and create receive the device and the rest of
// the path after the device's name, and return the driver's file value
// (often the device itself) or (void*)ERROR with errno set. The others
// receive that value.
using DRV_CREATE_PTR = void* (*)(DEV_HDR* dev, const char* name, int mode);
using DRV_REMOVE_PTR = STATUS (*)(DEV_HDR* dev, const char* name);
using DRV_OPEN_PTR = void* (*)(DEV_HDR* dev, const char* name, int flags, int mode);
using DRV_CLOSE_PTR = STATUS (*)(void* value);
using DRV_READ_PTR = ssize_t (*)(void* value, char* buffer, size_t maxBytes);
using DRV_WRITE_PTR = ssize_t (*)(void* value, const char* buffer, size_t nBytes);
using DRV_IOCTL_PTR = int (*)(void* value, int function, _Vx_ioctl_arg_t arg);

struct DRV_ENTRY {
    DRV_CREATE_PTR de_create;
    DRV_REMOVE_PTR de_delete;
    DRV_OPEN_PTR de_open;
    DRV_CLOSE_PTR de_close;
    DRV_READ_PTR de_read;
    DRV_WRITE_PTR de_write;
    DRV_IOCTL_PTR de_ioctl;
    BOOL de_inuse;
};

// What an open descriptor stands for: the device it was opened on, the value
// its driver returned and the open flags. Descriptors made by dup share it.
struct FD_ENTRY {
    DEV_HDR* pDevHdr;
    void* value;
    int flags;
};

namespace vx {

constexpr int S_iosLib_DRIVER_GLUT = errnoModule(M_iosLib, 1);
constexpr int S_iosLib_INVALID_DRIVER = errnoModule(M_iosLib, 2);
constexpr int S_iosLib_DUPLICATE_DEVICE_NAME = errnoModule(M_iosLib, 3);
constexpr int S_iosLib_INVALID_DEVICE = errnoModule(M_iosLib, 4);

constexpr int kIosMaxDrivers = 64;
// Descriptors 0 to 2 are the standard ones; opened files number from 3.
constexpr int kIosMaxFiles = 1024;

// Returns the driver number (from 1), or ERROR when the table is full.
[[nodiscard]] int iosDrvInstall(DRV_CREATE_PTR create, DRV_REMOVE_PTR remove, DRV_OPEN_PTR open, DRV_CLOSE_PTR close,
                                DRV_READ_PTR read, DRV_WRITE_PTR write, DRV_IOCTL_PTR ioctl);
// Removes the driver and its devices. Files still open on it make this fail
// (EBUSY) unless forceClose is set, which closes them first.
STATUS iosDrvRemove(int drvNum, BOOL forceClose);
// Copies out the routines of an installed driver.
STATUS iosDrvEntryGet(int drvNum, DRV_ENTRY* entry);

// The name is copied; it must be unique.
[[nodiscard]] STATUS iosDevAdd(DEV_HDR* dev, const char* name, int drvNum);
STATUS iosDevDelete(DEV_HDR* dev);
// The device whose name is the longest prefix of `name` ("diagLog0" finds
// "diagLog", "/bd0/x" finds "/bd0"); *pNameTail points at the rest. Null
// when no device owns the name: there is no default device.
DEV_HDR* iosDevFind(const char* name, const char** pNameTail);

// What a driver's open and create routines return when they fail.
inline void* drvOpenError() { return reinterpret_cast<void*>(static_cast<intptr_t>(ERROR)); }

// The entry of an open descriptor (standard descriptors resolved for the
// caller), valid while the descriptor stays open; null when it is not open.
FD_ENTRY* iosFdEntryGet(int fd);

} // namespace vx
