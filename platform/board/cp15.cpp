#include "platform/board/cp15.h"

#include <atomic>

namespace vx {
namespace {

constexpr int kRegisters = 7;

std::atomic<UINT32>& word(Cp15Register reg)
{
    // Control: caches, MMU and branch prediction on, alignment faults off.
    static std::atomic<UINT32> words[kRegisters] = {0x00C5187D, 0x00000000, kCp15CacheTypeReset, 0, 0, 0, 0};
    return words[static_cast<int>(reg)];
}

} // namespace

UINT32 cp15Read(Cp15Register reg) { return word(reg).load(); }

void cp15Write(Cp15Register reg, UINT32 value)
{
    if (reg != Cp15Register::CacheType) {
        word(reg).store(value);
    }
}

} // namespace vx
