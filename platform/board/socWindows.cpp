/*
 * Serves reads by bus address from the SPI flash or the PCIe memory windows. socWindowRead picks
 * the window that contains the whole range, then hands over to the flash driver or reads device
 * registers word by word.
 */
#include "platform/board/socWindows.h"

#include <cstring>

#include "platform/board/pciFunctions.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/board/spiFlash.h"

namespace vx {
namespace {

constexpr UINT32 kPcieMemorySize = kPcieMemoryStride * kPciePorts;
constexpr UINT32 kNoCompleter = 0xFFFFFFFF;

bool within(UINT32 address, UINT32 size, UINT32 base, UINT32 windowSize)
{
    // Subtracting instead of adding avoids wrap-around near the top of the address space. For an 8
    // MiB window, 16 bytes at offset 0x7FFFF0 fit exactly, and at 0x7FFFF8 they do not.
    return address >= base && size <= windowSize && address - base <= windowSize - size;
}

bool pcieMemoryRead(UINT32 address, UINT8* out, UINT32 size)
{
    if (address % 4 != 0 || size % 4 != 0) {
        return false;
    }
    for (UINT32 done = 0; done < size; done += 4) {
        UINT32 word = kNoCompleter;
        (void)regBusReadOwned(address + done, &word); // an unowned word stays all ones
        memcpy(out + done, &word, 4);
    }
    return true;
}

} // namespace

bool socWindowRead(UINT32 address, void* out, UINT32 size)
{
    auto* bytes = static_cast<UINT8*>(out);
    if (within(address, size, kSpiFlashWindowBase, kSpiFlashSize)) {
        return spiFlashWindowRead(address - kSpiFlashWindowBase, bytes, size);
    }
    // The ports' windows are treated as one contiguous range, so a read may run from one port into
    // the next.
    if (within(address, size, kPcieMemoryBase, kPcieMemorySize)) {
        return pcieMemoryRead(address, bytes, size);
    }
    return false;
}

} // namespace vx
