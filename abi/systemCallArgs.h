// Argument records of the custom system-call group: the storage process
// fills them and passes their address; the kernel's routine reads them.
#pragma once

#include "abi/ixoRegisterRecords.h"
#include "abi/syscallGroup.h"
#include "platform/vx/vxTypes.h"

namespace zelko::abi {

// Slots of the group, each named after the kernel routine it reaches.
constexpr int kRebootScSlot = 2;
constexpr int kControlWVLoggingSlot = 4;
constexpr int kSetRebootReasonScSlot = 10;
constexpr int kGetRebootReasonScSlot = 11;
constexpr int kAdmaXorScSlot = 13;
constexpr int kChainedXorScSlot = 16;
constexpr int kGetDebugModeScSlot = 18;
constexpr int kKernelInfoScSlot = 25;
constexpr int kTickGetScSlot = 26;
constexpr int kGetCpuIdScSlot = 27;
constexpr int kGetTimebaseScSlot = 28;
constexpr int kGetPrioritySelfScSlot = 30;
constexpr int kSetPrioritySelfScSlot = 31;
constexpr int kHardwareMemsetScSlot = 33;

// Argument records, as the routines receive them; each is 4-byte words.
struct controlWVLoggingScArgs {
    UINT32 startStop;   // non-zero starts the event-trace logging, 0 stops it
};
// The reboot reason: at most 255 characters and a terminator, in a buffer
// of kRebootReasonSize bytes.
constexpr unsigned kRebootReasonSize = 256;
struct rebootReasonScArgs {
    char* buf;          // set: the new reason; get: filled with the stored one
};
struct getDebugModeScArgs {
    UINT32* debugMode;  // 1 in lab mode, 0 in deployed mode
};

// The kernel information store, by entry name.
enum KernelInfoCmd : INT32 {
    kKernelInfoRead = 1,
    kKernelInfoWrite = 2,
};
struct kernelInfoScArgs {
    INT32 cmd;
    const char* name;
    void* buffer;
    INT32* len;         // in: the buffer's size; out: the bytes moved
};
// The 4-byte kernel diagnostics mode; the kernel keeps the first byte.
constexpr const char* kKernelDiagsSetModeName = "/KernelDiags/SetMode";

// XOR and memset offload: at most 32 elements of at most 8 sources; the
// source table of a chained request has 8 slots per element.
struct admaXorScArgs {
    UINT32 sourceCount;
    void* const* src;    // sourceCount source pointers
    void* dest;
    UINT32 bytes;
};
struct chainedXorScArgs {
    UINT32 elements;
    const UINT32* sourceCount;   // per element
    void* const* srcPtr;         // 8 slots per element
    void* const* dest;           // per element
    const UINT32* bytes;         // per element
};
struct hardwareMemsetScArgs {
    void* vdest;
    UINT32 length;
    UINT32 lower;   // the 64-bit pattern's low word
    UINT32 upper;   // and its high word
};

struct tickGetScArgs {
    UINT32* ticks;
};
struct getCpuIdScArgs {
    UINT32* cpu;        // counted from 0
};
struct getTimebaseScArgs {
    FastTickCount* fastTickCount;
};
struct getPrioritySelfScArgs {
    UINT32* curPri;
};
struct setPrioritySelfScArgs {
    UINT32 newPri;
};

static_assert(sizeof(rebootReasonScArgs) == 4);
static_assert(sizeof(admaXorScArgs) == 16 && sizeof(chainedXorScArgs) == 20 && sizeof(hardwareMemsetScArgs) == 16);
static_assert(sizeof(tickGetScArgs) == 4 && sizeof(getCpuIdScArgs) == 4 && sizeof(getTimebaseScArgs) == 4);
static_assert(sizeof(getPrioritySelfScArgs) == 4 && sizeof(setPrioritySelfScArgs) == 4);
static_assert(sizeof(kernelInfoScArgs) == 16);

} // namespace zelko::abi
