// Parity and memory fills offloaded to the SoC's XOR engine for the storage
// process (system-call slots 13, 16 and 33) and for kernel callers: a list
// of XOR operations becomes one chain of engine descriptors over physical
// addresses, the caches are kept coherent around it, the users of the
// engine channel are serialised, and the caller waits for the result.
#pragma once

#include "abi/systemCallArgs.h"
#include "platform/board/socDma.h"
#include "platform/vx/vxTypes.h"

// Lock indexes and the engine channel each one drives.
constexpr unsigned mvXorNumChannels = 1;
extern const UINT32 mvXorChannels[mvXorNumChannels];
// Whether a lock index's engine channel has been set up.
extern int channelInitialized[mvXorNumChannels];

// At most this many operations in one chain, of at most this many sources.
constexpr UINT32 kXorChainOperationsMax = 32;
constexpr UINT32 kXorSourcesMax = 8;
constexpr UINT32 kXorOperationBytesMax = 0x1000000;

void mvXorInit();
void mvXorUninit();
// A bad index or a failed take or give is fatal for the kernel.
void mvXorLock(unsigned index);
void mvXorUnlock(unsigned index);
bool mvXorTryLock(unsigned index);
// A held lock index: the first free one, else index 0 once it is free.
unsigned mvXorLockAvailable();
UINT32 mvXorChannel(unsigned index);

// One XOR of 1 to 8 sources; 0 or -1.
[[nodiscard]] int hardwareXorN(UINT32 sourceCount, void* const* sources, void* destination, UINT32 bytes);
// For each operation k: destinations[k] = XOR of sources[8k] ..
// sources[8k + sourceCounts[k] - 1] over bytes[k] bytes. The tables are the
// caller's (a process's) memory and are checked before use. 0 or -1.
[[nodiscard]] int chainedXorMV(UINT32 operations, const UINT32* sourceCounts, void* const* sources,
                               void* const* destinations, const UINT32* bytes);
// Fills `bytes` bytes with the repeated 64-bit pattern (in memory order:
// its low word, then its high word). 0 or -1.
[[nodiscard]] int hardwareMemset(void* destination, UINT32 bytes, UINT64 pattern);

// The system-call routines of slots 13, 16 and 33; each the result of its
// offload call.
int admaXorSc(zelko::abi::admaXorScArgs* args);
int chainedXorSc(zelko::abi::chainedXorScArgs* args);
int hardwareMemsetSc(zelko::abi::hardwareMemsetScArgs* args);

// Memory of the kernel's quick translation table whose attribute word has
// its top bit set is not flushed.
bool ShouldItSkipFlush(const void* address);
void dumpDescriptor(const MV_XOR_DESC* descriptor);

// Console checks of the offload.
int hardwareXorNTest(int sources);
int hardwareMemsetTest();
int testXorCompare();
