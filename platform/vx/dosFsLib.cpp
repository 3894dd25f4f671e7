/*
 * Registers a host folder as a volume together with a block device, under one mutex. A device
 * other than NULLDEV means mounted; mounting twice, or unmounting what is not mounted, fails with
 * errno set.
 */
#include "platform/vx/dosFsLib.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/vx/HostVolume.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/xbdLib.h"

namespace vx {
namespace {

struct Bd0 {
    std::mutex mutex;
    detail::HostVolume volume{};
    device_t dev = NULLDEV;
};

Bd0& bd0()
{
    // Allocated once and never deleted, so it stays usable while the program exits.
    static Bd0* b = new Bd0;
    return *b;
}

std::string bd0Root() { return statePath("bd0"); }

UINT64 bd0Capacity() { return platformConfig().bd0Capacity; }

} // namespace

STATUS bd0Mount()
{
    Bd0& b = bd0();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.dev != NULLDEV) {
        errno = S_iosLib_DUPLICATE_DEVICE_NAME;
        return ERROR;
    }
    b.volume.root = bd0Root;
    b.volume.readOnly = false;
    b.volume.unmount = bd0Unmount;
    b.volume.capacity = bd0Capacity;
    device_t dev = xbdDevAdd(kBd0Name);
    xbdEventRaise(xbdEventPrimaryInsert, dev);
    if (detail::hostVolumeAdd(b.volume, kBd0Name) != OK) {
        xbdDevRemove(dev);
        return ERROR;
    }
    // Recorded once the volume is in, so after a failed hostVolumeAdd the disk still counts as
    // unmounted and mounting can be tried again.
    b.dev = dev;
    xbdEventRaise(xbdEventInstantiated, dev);
    return OK;
}

STATUS bd0Unmount()
{
    Bd0& b = bd0();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.dev == NULLDEV) {
        errno = S_iosLib_INVALID_DEVICE;
        return ERROR;
    }
    // Synced while the volume is still registered; a failure is returned, but the unmount goes
    // through all the same.
    STATUS synced = detail::hostVolumeSync(b.volume);
    iosDevDelete(&b.volume.hdr);
    xbdDevRemove(std::exchange(b.dev, NULLDEV));
    return synced;
}

} // namespace vx
