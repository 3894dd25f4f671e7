#include "platform/vx/xbdLib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/vx/erfLib.h"

namespace vx {
namespace {

struct Devices {
    std::mutex mutex;
    std::map<device_t, std::string> names;
    device_t next = 1;
};

Devices& devices()
{
    static Devices* d = new Devices;
    return *d;
}

void* eventDataOf(device_t dev) { return reinterpret_cast<void*>(static_cast<uintptr_t>(dev)); }

bool known(device_t dev)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.names.count(dev) != 0;
}

void forget(void* eventData)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.names.erase(xbdEventDevice(eventData));
}

} // namespace

device_t xbdDevAdd(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strlen(name) >= MAX_DEVNAME) {
        errno = EINVAL;
        return NULLDEV;
    }
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    device_t dev = d.next++;
    d.names[dev] = name;
    return dev;
}

STATUS devName(device_t dev, char* name)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.names.find(dev);
    if (found == d.names.end() || name == nullptr) {
        errno = ENODEV;
        return ERROR;
    }
    snprintf(name, MAX_DEVNAME, "%s", found->second.c_str());
    return OK;
}

STATUS xbdEventRaise(UINT16 type, device_t dev)
{
    if (!known(dev)) {
        errno = ENODEV;
        return ERROR;
    }
    return erfEventRaise(xbdEventCategory, type, ERF_ASYNC_PROC, eventDataOf(dev), nullptr);
}

STATUS xbdDevRemove(device_t dev)
{
    if (!known(dev)) {
        errno = ENODEV;
        return ERROR;
    }
    return erfEventRaise(xbdEventCategory, xbdEventRemove, ERF_ASYNC_PROC, eventDataOf(dev), forget);
}

} // namespace vx
