// The benchmarks' word for the USB path, under "standin": host reads or
// writes timed through the host's initiator, the scripted controller, the
// USB function and the storage process, one command out at a time, as
// tsTimed times the channel's own. Times are the host's nanoseconds.
#include <chrono>
#include <cstdio>
#include <vector>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/j1BufferPools.h"
#include "platform/host/BotInitiator.h"
#include "tests/support/transportstandin/ScriptedUsb.h"
#include "tests/support/transportstandin/UsbShell.h"

namespace standin {
namespace {

// The transfers go round the first 128 MiB of LUN 0.
constexpr UINT32 kWindowBlocks = 1u << 18;

int usbTimed(int write, int blocks, int transfers)
{
    host::BotInitiator* bot = usbInitiator();
    if (bot == nullptr || blocks < 1 || UINT32(blocks) * host::kBotBlockBytes > j1GetMaxBufferSize() || transfers < 1) {
        printf("standin: timed: no such run\n");
        return -1;
    }
    std::vector<UINT8> data(size_t(blocks) * host::kBotBlockBytes);
    unsigned failed = 0;
    UINT32 lba = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < transfers; ++i, lba = (lba + UINT32(blocks)) % kWindowBlocks) {
        const host::BotStatus status = write != 0 ? bot->write10(0, lba, UINT16(blocks), data.data())
                                                  : bot->read10(0, lba, UINT16(blocks), data.data());
        failed += !status.good() || status.residue != 0;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    printf("standin: timed %d transfers in %lld ns, %u failed\n", transfers, (long long)ns.count(), failed);
    return int(failed);
}

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"usbTimed", shellRoutine(usbTimed), "iii", "Timed transfers over USB",
         "Time `transfers` READ(10)s (write 0) or WRITE(10)s of `blocks` blocks on LUN 0, one after the other, "
         "once usbEnum has run.",
         "%s write blocks transfers"},
    };
    shellCommandsAdd("standin", "The host transport stand-in.", commands);
    return true;
}();

} // namespace
} // namespace standin
