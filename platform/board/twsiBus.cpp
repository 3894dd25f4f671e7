/*
 * Routes a TWSI transfer to the device model attached at its channel, address type and slave
 * address. Reads and writes share one template, which checks the arguments, copies the matching
 * entry out of the mutex-guarded list, then runs the model's callback under that channel's own
 * mutex. The board's own devices are attached once, ahead of the first lookup, attach or detach by
 * a caller.
 */
#include "platform/board/twsiBus.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/board/boardModels.h"

namespace vx {
namespace {

struct Attached {
    unsigned channel;
    int type;
    UINT32 first;
    UINT32 count;
    TwsiDevice device;
};

struct Buses {
    std::mutex mutex; // guards the device list
    std::vector<Attached> devices;
    std::mutex transfer[kTwsiChannels];
};

// Allocated once and not deleted, so the buses outlive static destructors and remain usable by
// tasks still running while the process exits.
Buses& buses()
{
    static Buses* b = new Buses;
    return *b;
}

bool validAddress(int type, UINT32 address)
{
    return (type == ADDR7_BIT && address <= 0x7F) || (type == ADDR10_BIT && address <= 0x3FF);
}

// Refuses a range that shares an address with an entry of the same channel and type. The ranges
// are half-open: 0x50 with count 8 covers 0x50 to 0x57, so a second range from 0x57 is refused and
// one from 0x58 is taken. The same number as a 7-bit and as a 10-bit address does not clash.
STATUS attach(unsigned channel, int type, UINT32 first, UINT32 count, const TwsiDevice& device)
{
    if (channel >= kTwsiChannels || count == 0 || !validAddress(type, first) ||
        !validAddress(type, first + count - 1) || device.read == nullptr || device.write == nullptr) {
        return ERROR;
    }
    Buses& b = buses();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (const Attached& a : b.devices) {
        bool overlap = first < a.first + a.count && a.first < first + count;
        if (a.channel == channel && a.type == type && overlap) {
            return ERROR;
        }
    }
    b.devices.push_back({channel, type, first, count, device});
    return OK;
}

Buses& busesWithBuiltins()
{
    static std::once_flag once;
    std::call_once(once, [] { detail::boardTwsiDevicesAttach(); });
    return buses();
}

bool find(unsigned channel, const MV_TWSI_ADDR& address, TwsiDevice* device)
{
    Buses& b = busesWithBuiltins();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (const Attached& a : b.devices) {
        if (a.channel == channel && a.type == address.type && address.address >= a.first &&
            address.address - a.first < a.count) {
            *device = a.device;
            return true;
        }
    }
    return false;
}

template <typename Transfer>
MV_STATUS transfer(UINT8 channel, const MV_TWSI_SLAVE* slave, const void* data, Transfer&& run)
{
    if (channel >= kTwsiChannels || slave == nullptr || data == nullptr ||
        !validAddress(slave->slaveAddr.type, slave->slaveAddr.address)) {
        return MV_BAD_PARAM;
    }
    TwsiDevice device{};
    if (!find(channel, slave->slaveAddr, &device)) {
        return MV_FAIL;
    }
    // The list lock is already released here, so a slow device holds up its own channel while the
    // other channel and the device list stay free.
    std::lock_guard<std::mutex> lock(buses().transfer[channel]);
    return run(device) ? MV_OK : MV_FAIL;
}

} // namespace

MV_STATUS mvTwsiRead(UINT8 channel, const MV_TWSI_SLAVE* slave, UINT8* data, UINT32 size)
{
    return transfer(channel, slave, data, [&](const TwsiDevice& d) {
        return d.read(d.context, slave->slaveAddr.address, slave, data, size) != FALSE;
    });
}

MV_STATUS mvTwsiWrite(UINT8 channel, const MV_TWSI_SLAVE* slave, const UINT8* data, UINT32 size)
{
    return transfer(channel, slave, data, [&](const TwsiDevice& d) {
        return d.write(d.context, slave->slaveAddr.address, slave, data, size) != FALSE;
    });
}

STATUS twsiDeviceAttach(unsigned channel, int addressType, UINT32 firstAddress, UINT32 count, const TwsiDevice& device)
{
    busesWithBuiltins();
    return attach(channel, addressType, firstAddress, count, device);
}

namespace detail {
// Skips busesWithBuiltins(): a call made from boardTwsiDevicesAttach() would otherwise re-enter
// the call_once still running and deadlock.
STATUS twsiDeviceAttachBuiltin(unsigned channel, int addressType, UINT32 firstAddress, UINT32 count,
                               const TwsiDevice& device)
{
    return attach(channel, addressType, firstAddress, count, device);
}
} // namespace detail

STATUS twsiDeviceDetach(unsigned channel, int addressType, UINT32 firstAddress)
{
    Buses& b = busesWithBuiltins();
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = std::find_if(b.devices.begin(), b.devices.end(), [&](const Attached& a) {
        return a.channel == channel && a.type == addressType && a.first == firstAddress;
    });
    if (it == b.devices.end()) {
        return ERROR;
    }
    b.devices.erase(it);
    return OK;
}

} // namespace vx
