/*
 * Serves the part's reads and writes byte by byte from a stored image, through two callbacks
 * registered with the TWSI layer. Both work out the start from the slave address and offset, and
 * on success leave the address counter where the next transfer without an offset begins. The
 * image's mutex guards the counter as well as the bytes.
 */
#include "platform/board/seeprom.h"

#include "platform/board/boardModels.h"
#include "platform/board/stateImage.h"

namespace vx {
namespace {

struct Seeprom {
    detail::StateImage image{"seeprom.img", kSeepromSize};
    UINT32 pointer = 0; // the part's address counter
};

Seeprom& seeprom()
{
    // Never deleted, so it stays valid while other statics are destroyed at exit.
    static auto* s = new Seeprom;
    return *s;
}

// Starts a transfer at the offset it sends, or where the last one ended.
UINT32 startAddress(const Seeprom& s, UINT32 address, const MV_TWSI_SLAVE* slave)
{
    if (!slave->validOffset) {
        return s.pointer;
    }
    if (slave->moreThen256) {
        return (slave->offset & 0xFFFF) % kSeepromSize;
    }
    // Slave address 0x52 with offset 0x34 gives (2 << 8) + 0x34 = 0x234.
    return (((address - kSeepromAddress) << 8) + (slave->offset & 0xFF)) % kSeepromSize;
}

BOOL readBytes(void*, UINT32 address, const MV_TWSI_SLAVE* slave, UINT8* data, UINT32 size)
{
    Seeprom& s = seeprom();
    std::lock_guard<std::mutex> lock(s.image.mutex);
    UINT32 at = startAddress(s, address, slave);
    for (UINT32 i = 0; i < size; ++i) {
        if (!s.image.read(at, &data[i], 1)) {
            return FALSE;
        }
        at = (at + 1) % kSeepromSize;
    }
    // Reached only when the whole read succeeded; a failed one leaves the counter as it was.
    s.pointer = at;
    return TRUE;
}

BOOL writeBytes(void*, UINT32 address, const MV_TWSI_SLAVE* slave, const UINT8* data, UINT32 size)
{
    Seeprom& s = seeprom();
    std::lock_guard<std::mutex> lock(s.image.mutex);
    UINT32 at = startAddress(s, address, slave);
    UINT32 line = at - at % kSeepromLineSize;
    for (UINT32 i = 0; i < size; ++i) {
        if (!s.image.write(at, &data[i], 1)) {
            return FALSE;
        }
        // Starting at 0x1E, four bytes go to 0x1E, 0x1F, 0x10 and 0x11, and the counter is left at
        // 0x12.
        at = line + (at + 1 - line) % kSeepromLineSize;
    }
    s.pointer = at;
    return TRUE;
}

} // namespace

namespace detail {
void seepromAttach()
{
    twsiDeviceAttachBuiltin(kSeepromChannel, ADDR7_BIT, kSeepromAddress, kSeepromAddresses,
                            {"boot SEEPROM", nullptr, readBytes, writeBytes});
}
} // namespace detail

} // namespace vx
