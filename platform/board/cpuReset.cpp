/*
 * Serves the CPU reset control registers on the register bus and turns a hold bit going from 1 to
 * 0 into a detached host thread. The resume address has to be written before the release, since it
 * is read only then.
 */
#include "platform/board/cpuReset.h"

#include <mutex>
#include <thread>

#include "platform/board/boardModels.h"

namespace vx {
namespace {

constexpr UINT32 kStride = 8;

struct Cpus {
    std::mutex mutex;
    UINT32 control[kSocCpus] = {0, kCpuResetHold, kCpuResetHold, kCpuResetHold};
};

Cpus& cpus()
{
    static auto* c = new Cpus;
    return *c;
}

unsigned cpuOf(UINT32 offset) { return offset / kStride; }
bool isControl(UINT32 offset) { return offset % kStride == 0 && cpuOf(offset) < kSocCpus; }

UINT32 readRegister(void*, UINT32 offset, unsigned)
{
    if (!isControl(offset)) {
        return 0;
    }
    Cpus& c = cpus();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.control[cpuOf(offset)];
}

void writeRegister(void*, UINT32 offset, UINT32 value, unsigned)
{
    if (!isControl(offset)) {
        return;
    }
    unsigned cpu = cpuOf(offset);
    bool released = false;
    {
        Cpus& c = cpus();
        std::lock_guard<std::mutex> lock(c.mutex);
        // Decided under the lock against the old value, so two writers releasing the same CPU
        // start one thread between them.
        released = (c.control[cpu] & kCpuResetHold) != 0 && (value & kCpuResetHold) == 0;
        c.control[cpu] = value;
    }
    if (!released) {
        return;
    }
    auto entry = reinterpret_cast<CpuResumeEntry>(static_cast<uintptr_t>(read32(cpuResumeAddress(cpu))));
    // With a resume address of 0 nothing starts, yet the CPU counts as released and needs a new
    // hold before another try.
    if (entry != nullptr) {
        std::thread(entry, cpu).detach();
    }
}

} // namespace

namespace detail {
void cpuResetAttach()
{
    regBusAttachBuiltin(
        {"CPU reset control", cpuResetControl(0), kStride * kSocCpus, nullptr, readRegister, writeRegister});
}
} // namespace detail

} // namespace vx
