/*
 * Emulates the LED controller as eight bytes of register state behind two TWSI callbacks. A
 * transfer is first accepted or refused, then moved byte by byte within one register pair; the
 * input pair is not stored but computed on each read from outputs, direction and inversion. The
 * callbacks and the public functions share one controller, made on first use, and hold its mutex
 * while they work on it.
 */
#include "platform/board/capacityLedController.h"

#include <mutex>

#include "platform/board/boardModels.h"

namespace vx {
namespace {

constexpr UINT32 kOutputRegister = 2;
constexpr UINT32 kInvertRegister = 4;
constexpr UINT32 kConfigRegister = 6;

struct Controller {
    std::mutex mutex;
    UINT8 registers[kCapacityLedRegisters];
    int failNext = 0;
};

void powerUp(Controller& c)
{
    // Every direction bit is 1, so no segment is lit although all output bits are set.
    const UINT8 initial[kCapacityLedRegisters] = {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
    for (UINT32 i = 0; i < kCapacityLedRegisters; ++i) {
        c.registers[i] = initial[i];
    }
    c.failNext = 0;
}

Controller& controller()
{
    static auto* c = [] {
        auto* made = new Controller;
        powerUp(*made);
        return made;
    }();
    return *c;
}

// An output pin shows its output bit; an input pin is pulled high.
UINT8 pinLevels(const Controller& c, unsigned port)
{
    UINT8 config = c.registers[kConfigRegister + port];
    // With outputs 0xA0 and direction 0x0F this gives 0xAF: the upper four pins follow their
    // output bits, the lower four read high.
    return static_cast<UINT8>((c.registers[kOutputRegister + port] & ~config) | config);
}

UINT8 readOne(const Controller& c, UINT32 reg)
{
    if (reg < kOutputRegister) {
        return static_cast<UINT8>(pinLevels(c, reg) ^ c.registers[kInvertRegister + reg]);
    }
    return c.registers[reg];
}

// A transfer without an offset, or past the last register, is not
// acknowledged; one that is takes the registers from its offset on,
// pairing registers as the part's auto-increment does.
bool acknowledged(Controller& c, const MV_TWSI_SLAVE* slave, UINT32 size)
{
    // An injected failure is used up even by a transfer that the check below would refuse anyway.
    if (c.failNext > 0) {
        --c.failNext;
        return false;
    }
    return slave->validOffset && slave->offset < kCapacityLedRegisters && size <= 2;
}

// The offset's pair is kept and only the low bit moves, so two bytes from offset 3 go to register
// 3 and then to register 2.
UINT32 pairedRegister(UINT32 first, UINT32 i) { return (first & ~1u) | ((first + i) & 1u); }

BOOL readBytes(void*, UINT32, const MV_TWSI_SLAVE* slave, UINT8* data, UINT32 size)
{
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!acknowledged(c, slave, size)) {
        return FALSE;
    }
    for (UINT32 i = 0; i < size; ++i) {
        data[i] = readOne(c, pairedRegister(slave->offset, i));
    }
    return TRUE;
}

BOOL writeBytes(void*, UINT32, const MV_TWSI_SLAVE* slave, const UINT8* data, UINT32 size)
{
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!acknowledged(c, slave, size)) {
        return FALSE;
    }
    for (UINT32 i = 0; i < size; ++i) {
        UINT32 reg = pairedRegister(slave->offset, i);
        if (reg >= kOutputRegister) { // the input registers are read-only
            c.registers[reg] = data[i];
        }
    }
    return TRUE;
}

} // namespace

UINT16 capacityLedPinsLit()
{
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto driven = [&](unsigned port) {
        // Pins set as inputs are masked out: outputs 0xFF with direction 0xF0 count as 0x0F.
        return static_cast<UINT8>(c.registers[kOutputRegister + port] & ~c.registers[kConfigRegister + port]);
    };
    return static_cast<UINT16>(driven(0) | (driven(1) << 8));
}

void capacityLedFailNext(int count)
{
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.failNext = count;
}

void capacityLedReset()
{
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.mutex);
    powerUp(c);
}

namespace detail {
void capacityLedControllerAttach()
{
    twsiDeviceAttachBuiltin(kCapacityLedChannel, ADDR7_BIT, kCapacityLedAddress, 1,
                            {"capacity LED controller", nullptr, readBytes, writeBytes});
}
} // namespace detail

} // namespace vx
