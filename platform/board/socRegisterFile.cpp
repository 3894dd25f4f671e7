#include "platform/board/socRegisterFile.h"

#include <atomic>

#include "platform/board/boardModels.h"

namespace vx {
namespace {

struct ResetValue {
    UINT32 offset;
    UINT32 value;
};

// Everything else resets to 0.
constexpr ResetValue kResetValues[] = {
    {0x01400, 0x7200C400}, // SDRAM configuration as the boot ROM leaves it
    {0x12014, 0x00000060}, // UART 0 line status: transmitter empty
    {0x12114, 0x00000060}, // UART 1 line status: transmitter empty
    {0x18010, 0x11111141}, // MPP 32-39: MPP33 in function 4
    {0x21020, 0x00000100}, // coherency fabric: ready for a CPU to join
    {0x42008, 0x00000002}, // SoC stepping B0
};

constexpr UINT32 kWords = kSocRegisterWindowSize / 4;

std::atomic<UINT32>* words()
{
    static std::atomic<UINT32>* w = [] {
        auto* storage = new std::atomic<UINT32>[kWords];
        for (UINT32 i = 0; i < kWords; ++i) {
            storage[i].store(0, std::memory_order_relaxed);
        }
        return storage;
    }();
    return w;
}

UINT32 laneMask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1; }

UINT32 readRegister(void*, UINT32 offset, unsigned width)
{
    UINT32 word = words()[offset / 4].load();
    return (word >> ((offset % 4) * 8)) & laneMask(width);
}

void writeRegister(void*, UINT32 offset, UINT32 value, unsigned width)
{
    unsigned shift = (offset % 4) * 8;
    UINT32 mask = laneMask(width) << shift;
    std::atomic<UINT32>& word = words()[offset / 4];
    UINT32 old = word.load();
    while (!word.compare_exchange_weak(old, (old & ~mask) | ((value << shift) & mask))) {}
}

} // namespace

void socRegisterFileReset()
{
    std::atomic<UINT32>* w = words();
    for (UINT32 i = 0; i < kWords; ++i) {
        w[i].store(0);
    }
    for (const ResetValue& r : kResetValues) {
        w[r.offset / 4].store(r.value);
    }
}

namespace detail {

void socRegisterFileAttach()
{
    socRegisterFileReset();
    regBusAttachBuiltin(
        {"SoC registers", kSocRegisterBase, kSocRegisterWindowSize, nullptr, readRegister, writeRegister});
}

} // namespace detail
} // namespace vx
