/*
 * Gives the kernel shell its low-level board commands, which work directly on memory-mapped SoC
 * registers and raw memory. A static initializer registers them under the shared topic before any
 * are typed. The two L2 counters are described by one table, so starting and showing them use the
 * same register layout and must keep agreeing on where the event type sits. Results go to the
 * console; the return values carry little.
 */
#include "kernel/board/bspShell.h"

#include <cstdio>

#include "kernel/base/shellRoutine.h"
#include "kernel/board/boardKernelInfo.h"
#include "kernel/board/quickVirtToPhysTable.h"
#include "kernel/board/sysDelay.h"
#include "kernel/board/sysSmp.h"
#include "platform/board/regBus.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/shellLib.h"

namespace {

constexpr UINT32 kL2CounterControl = 0xD0008200;
constexpr UINT32 kL2EventTypeShift = 2;
// Applied after shifting down, so the event type occupies bits 2 to 7 of a config register.
constexpr UINT32 kL2EventTypeMask = 0x3F;
constexpr UINT32 kL2EventTypeWritten = 1u << 16;
constexpr int kL2Counters = 2;
constexpr UINT32 kRegionSize = 8192;
constexpr int kTableDumpRowWords = 4;

// One counter's own registers, plus its two bits in kL2CounterControl, which both counters share.
// That sharing is why the control register is changed with clearBits and setBits and never written
// outright.
struct L2Counter {
    UINT32 config;
    UINT32 low;
    UINT32 high;
    UINT32 clearBit;
    UINT32 enableBit;
};

constexpr L2Counter kL2[kL2Counters] = {
    {0xD0008204, 0xD0008208, 0xD000820C, 1u << 0, 1u << 1},
    {0xD0008210, 0xD0008214, 0xD0008218, 1u << 8, 1u << 9},
};

// Narrows a pointer to the 32 bits that the dump prints and aligns.
UINT32 word(const void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

void clearBits(UINT32 address, UINT32 bits) { vx::write32(address, vx::read32(address) & ~bits); }
void setBits(UINT32 address, UINT32 bits) { vx::write32(address, vx::read32(address) | bits); }

// An omitted filter and an empty one both become null, so they behave alike.
void shellKoShow(const char* filter) { koShow(filter != nullptr && filter[0] != '\0' ? filter : nullptr); }

// A shell line holds ten words: the CPU, the routine and eight of its arguments.
TASK_ID shellSpSmp(int cpu, FUNCPTR routine, _Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3, _Vx_usr_arg_t a4,
                   _Vx_usr_arg_t a5, _Vx_usr_arg_t a6, _Vx_usr_arg_t a7, _Vx_usr_arg_t a8)
{
    return spSmp(cpu, routine, a1, a2, a3, a4, a5, a6, a7, a8);
}

// Reachable from the kernel console, as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"rdreg", shellRoutine(rdreg), "i", "Read a SoC register", "Read the SoC register at 0xD0000000 | offset.",
         "%s <offset>"},
        {"wrreg", shellRoutine(wrreg), "ii", "Write a SoC register", "Write the SoC register at 0xD0000000 | offset.",
         "%s <offset> <value>"},
        {"tableDump", shellRoutine(tableDump), "iisi", "Dump memory words", "Dump words of memory in rows of four.",
         "%s <address> <words> <title> <tag>"},
        {"cacheCntrEnable", shellRoutine(cacheCntrEnable), "ii", "Start or stop an L2 event counter",
         "Count an L2 cache event type on counter 0 or 1; type 0 stops the counter.", "%s <counter> <eventType>"},
        {"cacheCntrShow", shellRoutine(cacheCntrShow), nullptr, "Show the L2 event counters",
         "Show the event type and count of both L2 event counters.", "%s"},
        {"smTest", shellRoutine(smTest), "i", "Create shared regions", "Create 8 KiB shared regions until one fails.",
         "%s <count>"},
        {"affinitySetExample", shellRoutine(affinitySetExample), "i", "Run udiIdle on a CPU",
         "Start the task udiIdle bound to a CPU.", "%s <cpu>"},
        {"spSmp", shellRoutine(shellSpSmp), "iiiiiiiiii", "Run a routine on a CPU",
         "Start a task bound to a CPU that runs the routine at an address with up to eight arguments.",
         "%s <cpu> <routine address> [arguments]"},
        {"udiIdle", shellRoutine(udiIdle), nullptr, "Print the CPU and read the sample-at-reset field",
         "Print the CPU the calling task runs on; return the SoC's sample-at-reset register.", "%s"},
        {"quickVirtToPhysAddrShow", shellRoutine(quickVirtToPhysAddrShow), nullptr, "Show the quick translation table",
         "Show every range of the quick virtual-to-physical translation table with its attributes.", "%s"},
        {"sysUsDelayTest", shellRoutine(sysUsDelayTest), "ii", "Check the microsecond delay",
         "Compare the delay with CPU timer 0 forever; never returns.", "%s <microseconds> <percent>"},
        {"koShow", shellRoutine(shellKoShow), "s", "Show the kernel information store",
         "Show the kernel information entries whose names begin with the filter.", "%s [filter]"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    return true;
}();

} // namespace

// The offset is ORed in, not added, so 0x8200 and the full address 0xD0008200 reach the same
// register.
int rdreg(UINT32 offset)
{
    printf("I-Register # 0x%04x has value of 0x%08x\n", offset, vx::read32(kSocRegisterSpace | offset));
    return 1;
}

int wrreg(UINT32 offset, UINT32 value)
{
    vx::write32(kSocRegisterSpace | offset, value);
    // Echoes the value given; the register is not read back.
    printf("I-Write to reg# 0x%04x value of 0x%08x\n", offset, value);
    return 1;
}

// For address 0x1008 and 6 words, row is 0x1000 and column is 2: the first line has two blanks and
// two words, the next, at 0x1010, has four. A count of 0 or less prints just the heading. The tag
// is only printed.
int tableDump(const void* address, int words, const char* title, UINT32 tag)
{
    printf("TableDump for \"%s\" (Addr==0x%08x) (0x%08x):\n", title != nullptr ? title : "", word(address), tag);
    const auto* p = static_cast<const UINT32*>(address);
    UINT32 first = word(address);
    UINT32 row = first & ~0xFu;
    int column = static_cast<int>((first - row) / 4);
    // The word index advances in the inner loop. This header only moves to the next row and resets
    // the column, as just the first row can start part-way.
    for (int i = 0; i < words; row += 16, column = 0) {
        printf("0x%08x: ", row);
        for (int c = 0; c < column; ++c) {
            // Eleven spaces, the width of one printed word with its trailing space, keep the
            // columns aligned.
            printf("           ");
        }
        for (; column < kTableDumpRowWords && i < words; ++column, ++i) {
            printf("0x%08x ", p[i]);
        }
        printf("\n");
    }
    return 0;
}

void cacheCntrEnable(int counter, int eventType)
{
    if (counter < 0 || counter >= kL2Counters) {
        return;
    }
    const L2Counter& c = kL2[counter];
    // Stopping clears the config register alone; the counter's enable bit in the shared control
    // register is left as it is.
    if (eventType == 0) {
        vx::write32(c.config, 0);
        printf("Counter %d disabled\n", counter);
        return;
    }
    // The counter is disabled before its new event type is written, so it does not count while
    // being changed. Event type 5 on counter 0 writes 0x10014: 5 shifted left by 2, plus bit 16.
    clearBits(c.config, kL2EventTypeMask << kL2EventTypeShift);
    clearBits(kL2CounterControl, c.enableBit);
    vx::write32(c.config,
                ((static_cast<UINT32>(eventType) & kL2EventTypeMask) << kL2EventTypeShift) | kL2EventTypeWritten);
    // Clear and enable go out in a single write, 0x3 for counter 0 and 0x300 for counter 1, with
    // the other counter's bits preserved.
    setBits(kL2CounterControl, c.clearBit | c.enableBit);
    printf("Counter %d enabled\n", counter);
}

void cacheCntrShow()
{
    for (int counter = 0; counter < kL2Counters; ++counter) {
        const L2Counter& c = kL2[counter];
        // Reverses the packing done by cacheCntrEnable: 0x10014 gives back 5.
        int type = static_cast<int>((vx::read32(c.config) >> kL2EventTypeShift) & kL2EventTypeMask);
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        UINT64 count = (static_cast<UINT64>(vx::read32(c.high)) << 32) | vx::read32(c.low);
        printf("Counter %d eventType: %d  cnt: %lld\n", counter, type, static_cast<long long>(count));
    }
}

// A count of 3 tries Region2, Region1, Region0. The first failure ends the loop but the result is
// still 0, so the printed message is the only sign of it. Created regions stay in place on return.
int smTest(int count)
{
    for (int n = count - 1; n >= 0; --n) {
        char name[32];
        snprintf(name, sizeof(name), "Region%d", n);
        void* address = nullptr;
        if (vx::sdCreate(name, 0, kRegionSize, 0, vx::SD_ATTR_RW, &address) == nullptr) {
            printf("Error creating region %d\n", n);
            break;
        }
    }
    return 0;
}
