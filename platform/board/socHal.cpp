/*
 * Answers clock, model, name and address-window queries from constants and passes the remaining
 * work to other layers. GPIO direction and polarity changes share one masked register update, and
 * a reset goes to the reboot code. Device memory comes from the host's heap, with its bus address
 * looked up through vmTranslate. A bad GPIO group or window target is refused before a register or
 * an output is touched.
 */
#include "platform/board/socHal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/board/bootProtocol.h"
#include "platform/board/gpioPins.h"
#include "platform/board/pciFunctions.h"
#include "platform/board/regBus.h"
#include "platform/board/spiFlash.h"
#include "platform/vx/physMem.h"
#include "platform/vx/rebootLib.h"

namespace vx {
namespace {

// Reads the register, replaces the bits in `mask` and writes the word back. With 0xA3 in the
// register, mask 0x0F and value 0xF5 give 0xA5: value bits outside the mask are dropped.
MV_STATUS gppMaskedWrite(UINT32 group, UINT32 offset, UINT32 mask, UINT32 value)
{
    if (group >= kGpioGroups) {
        return MV_BAD_PARAM;
    }
    UINT32 address = gpioRegister(group, offset);
    write32(address, (read32(address) & ~mask) | (value & mask));
    return MV_OK;
}

} // namespace

void mvBoardEnvInit() {}
MV_STATUS mvCtrlInit() { return MV_OK; }
MV_STATUS mvCtrlInit2() { return MV_OK; }
MV_STATUS mvCpuIfDramInit() { return MV_OK; }

UINT32 mvBoardTclkGet() { return kSocTclkHz; }
UINT32 mvBoardSysClkGet() { return kSocSysClkHz; }
UINT32 mvCpuL2ClkGet() { return kSocL2ClkHz; }
UINT32 mvCpuPclkGet() { return kSocPclkHz; }
UINT16 mvCtrlModelGet() { return kSocModel; }

void mvBoardNameGet(char* name, size_t size)
{
    if (name != nullptr && size > 0) {
        // snprintf cuts a long name to fit: a size of 5 yields four characters and the terminator.
        snprintf(name, size, "%s", "Castellandro");
    }
}

MV_STATUS mvCpuIfTargetWinGet(int target, MV_CPU_DEC_WIN* window)
{
    if (window == nullptr) {
        return MV_BAD_PARAM;
    }
    if (target == kMvSpiFlashWindow) {
        *window = MV_CPU_DEC_WIN{kSpiFlashWindowBase, 0, kSpiFlashSize, TRUE};
    } else if (target == kMvPex0MemWindow) {
        *window = MV_CPU_DEC_WIN{kPcieMemoryBase, 0, kPcieMemoryStride, TRUE};
    } else {
        // The caller's window keeps its old contents on this path.
        return MV_BAD_PARAM;
    }
    return MV_OK;
}

MV_STATUS mvGppTypeSet(UINT32 group, UINT32 mask, UINT32 value)
{
    return gppMaskedWrite(group, kGpioOutputEnable, mask, value);
}

MV_STATUS mvGppPolaritySet(UINT32 group, UINT32 mask, UINT32 value)
{
    return gppMaskedWrite(group, kGpioPolarity, mask, value);
}

void mvBoardReset(int)
{
    // Zero is a valid start type, so only a negative result means that no reboot is pending.
    int warm = detail::rebootStartTypePending();
    if (warm >= 0) {
        boardReboot(warm);
    }
    boardReset();
}

int mvOsVxwPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

// The host has no caches to bypass: any memory of the simulated address
// space is reached by the devices at its translated address.
void* mvOsIoUncachedMalloc(void*, UINT32 size, UINT32* phyAddr, void** memHandle)
{
    constexpr size_t kLineSize = 32;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 100
    // bytes become 128.
    void* memory = aligned_alloc(kLineSize, (size + kLineSize - 1) / kLineSize * kLineSize);
    PHYS_ADDR phys = 0;
    if (memory == nullptr || vmTranslate(nullptr, reinterpret_cast<VIRT_ADDR>(memory), &phys) != OK) {
        // Both failures end here; free accepts the null pointer of a failed allocation.
        free(memory);
        return nullptr;
    }
    if (phyAddr != nullptr) {
        *phyAddr = static_cast<UINT32>(phys);
    }
    if (memHandle != nullptr) {
        *memHandle = nullptr;
    }
    return memory;
}

void mvOsIoUncachedFree(void*, UINT32, UINT32, void* address, void*) { free(address); }

} // namespace vx
