// A process image that uses the kernel's services as the storage process
// does: the custom system-call group, the shared memory regions by name and
// the register device. argv[1] names the scenario; the image prints what it
// got as "image: key=value" lines for the test to compare with the kernel.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "abi/sharedMemoryIds.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/sdLib.h"

namespace {

using namespace zelko::abi;

void show(const char* key, long long value) { printf("image: %s=%lld\n", key, value); }

// The slots whose drive power the device tracks.
constexpr UINT32 kTrackedSlots = 16;
// An address no process may use.
void* const kBadPointer = reinterpret_cast<void*>(0x10);

int systemCalls()
{
    FastTickCount timebase{GET_FREE_RUNNING_TICKER, 0, 0, 0};
    show("timebase.result", ixoSyscall(kGetTimebaseScSlot, ixoSyscallArg(&timebase)));
    show("timebase.rate", timebase.fastTicksPerSecond);
    show("luns.result", ixoSyscall(kSetMaxLunsScSlot, 0x1FF));
    UINT32 boardType = 0;
    INT32 length = sizeof(boardType);
    show("boardType.result", ixoSyscall(kKernelInfoScSlot, kKernelInfoRead, ixoSyscallArg("/HW/BoardType"),
                                        ixoSyscallArg(&boardType), ixoSyscallArg(&length)));
    show("boardType", boardType);
    show("reason.result", ixoSyscall(kSetRebootReasonScSlot, ixoSyscallArg("image says hello")));
    show("badTicks.result", ixoSyscall(kTickGetScSlot, ixoSyscallArg(kBadPointer)));
    char serial[kSerialNumSize];
    show("serial.result", ixoSyscall(kGetSerialNumScSlot, ixoSyscallArg(serial)));
    printf("image: serial=%s\n", serial);
    return 0;
}

int sharedRegions()
{
    for (int id = SM_ID_HEADER; id < SM_ID_COUNT; ++id) {
        void* address = nullptr;
        SD_ID region = vx::sdOpen(sharedRegionIdTable[id].name, 0, 0, 0, 0, vx::SD_ATTR_RW, &address);
        printf("image: region.%d=%#lx\n", id, static_cast<unsigned long>(region != nullptr ? uintptr_t(address) : 0));
    }
    // A mark the kernel finds in its own view of the region.
    void* ds = nullptr;
    if (vx::sdOpen(sharedRegionIdTable[SM_ID_DS].name, 0, 0, 0, 0, vx::SD_ATTR_RW, &ds) != nullptr) {
        *static_cast<volatile UINT32*>(ds) = 0x1A6E0DA7;
    }
    return 0;
}

int command(int fd, UINT32 code, const void* argument)
{
    return vx::ioctl(fd, static_cast<int>(code), reinterpret_cast<_Vx_ioctl_arg_t>(argument));
}

int registerDevice()
{
    int fd = vx::open(kIxoRegisterDeviceName, O_RDWR, 0);
    show("open", fd >= 0 ? 1 : 0);
    if (fd < 0) {
        return 1;
    }
    UINT32 slots = 0;
    show("slots.result", command(fd, IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS, &slots));
    show("slots", slots);
    FastTickCount ticks{GET_FREE_RUNNING_TICKER, 0, 0, 0};
    show("ticks.result", command(fd, IXO_REGISTER_FAST_TICKS, &ticks));
    show("ticks.rate", ticks.fastTicksPerSecond);
    show("ticks.counted", ticks.fastTickCount > 0 ? 1 : 0);
    show("capacity.result", command(fd, IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL, reinterpret_cast<void*>(50)));
    IxoDrivePowerStatusRecord power{0, 0xEE};
    show("power.result", command(fd, IXO_REGISTER_GET_DRIVE_POWER_STATUS, &power));
    show("power.state", power.state);
    IxoDrivePowerStatusRecord beyond{kTrackedSlots, 0};
    show("beyond.result", command(fd, IXO_REGISTER_GET_DRIVE_POWER_STATUS, &beyond));
    show("beyond.errno", errno);
    show("bad.result", command(fd, IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS, kBadPointer));
    show("bad.errno", errno);
    vx::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* scenario = argc > 1 ? argv[1] : "";
    int status = strcmp(scenario, "syscalls") == 0  ? systemCalls()
                 : strcmp(scenario, "regions") == 0 ? sharedRegions()
                 : strcmp(scenario, "register") == 0 ? registerDevice()
                                                     : 2;
    fflush(stdout);
    return status;
}
