#include "platform/vx/iosLib.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/vx/FdTable.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/ioSysInit.h"

namespace vx {
namespace {

struct Tables {
    std::mutex mutex;
    DRV_ENTRY drivers[kIosMaxDrivers] = {};
    std::vector<DEV_HDR*> devices;
};

Tables& tables()
{
    static Tables* t = new Tables;
    return *t;
}

bool driverInstalled(const Tables& t, int drvNum)
{
    return drvNum > 0 && drvNum < kIosMaxDrivers && t.drivers[drvNum].de_inuse;
}

void forgetDevice(DEV_HDR* dev)
{
    free(const_cast<char*>(dev->name));
    dev->name = nullptr;
}

} // namespace

int iosDrvInstall(DRV_CREATE_PTR create, DRV_REMOVE_PTR remove, DRV_OPEN_PTR open, DRV_CLOSE_PTR close,
                  DRV_READ_PTR read, DRV_WRITE_PTR write, DRV_IOCTL_PTR ioctl)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int n = 1; n < kIosMaxDrivers; ++n) {
        if (!t.drivers[n].de_inuse) {
            t.drivers[n] = DRV_ENTRY{create, remove, open, close, read, write, ioctl, TRUE};
            return n;
        }
    }
    errno = S_iosLib_DRIVER_GLUT;
    return ERROR;
}

STATUS iosDrvRemove(int drvNum, BOOL forceClose)
{
    Tables& t = tables();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!driverInstalled(t, drvNum)) {
            errno = S_iosLib_INVALID_DRIVER;
            return ERROR;
        }
    }
    std::vector<int> open = detail::fdsOfDriver(drvNum);
    if (!open.empty() && !forceClose) {
        errno = EBUSY;
        return ERROR;
    }
    for (int fd : open) {
        vx::close(fd);
    }
    std::lock_guard<std::mutex> lock(t.mutex);
    std::erase_if(t.devices, [drvNum](DEV_HDR* dev) {
        if (dev->drvNum != drvNum) {
            return false;
        }
        forgetDevice(dev);
        return true;
    });
    t.drivers[drvNum] = DRV_ENTRY{};
    return OK;
}

STATUS iosDrvEntryGet(int drvNum, DRV_ENTRY* entry)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!driverInstalled(t, drvNum) || entry == nullptr) {
        errno = S_iosLib_INVALID_DRIVER;
        return ERROR;
    }
    *entry = t.drivers[drvNum];
    return OK;
}

STATUS iosDevAdd(DEV_HDR* dev, const char* name, int drvNum)
{
    if (dev == nullptr || name == nullptr || name[0] == '\0') {
        errno = S_iosLib_INVALID_DEVICE;
        return ERROR;
    }
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!driverInstalled(t, drvNum)) {
        errno = S_iosLib_INVALID_DRIVER;
        return ERROR;
    }
    for (DEV_HDR* d : t.devices) {
        if (d == dev || strcmp(d->name, name) == 0) {
            errno = S_iosLib_DUPLICATE_DEVICE_NAME;
            return ERROR;
        }
    }
    dev->drvNum = static_cast<short>(drvNum);
    dev->name = strdup(name);
    t.devices.push_back(dev);
    return OK;
}

STATUS iosDevDelete(DEV_HDR* dev)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = std::find(t.devices.begin(), t.devices.end(), dev);
    if (found == t.devices.end()) {
        errno = S_iosLib_INVALID_DEVICE;
        return ERROR;
    }
    t.devices.erase(found);
    forgetDevice(dev);
    return OK;
}

DEV_HDR* iosDevFind(const char* name, const char** pNameTail)
{
    ioSysInit();
    if (name == nullptr) {
        return nullptr;
    }
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    DEV_HDR* best = nullptr;
    size_t bestLength = 0;
    for (DEV_HDR* dev : t.devices) {
        size_t length = strlen(dev->name);
        if (length > bestLength && strncmp(name, dev->name, length) == 0) {
            best = dev;
            bestLength = length;
        }
    }
    if (best != nullptr && pNameTail != nullptr) {
        *pNameTail = name + bestLength;
    }
    return best;
}

FD_ENTRY* iosFdEntryGet(int fd)
{
    detail::FilePtr file = detail::fdGet(fd);
    return file ? &file->entry : nullptr;
}

} // namespace vx
