#include "kernel/services/memorySoak.h"

#include <cstdio>
#include <cstdlib>

#include "abi/sharedMemoryIds.h"
#include "kernel/services/sharedMemoryRegions.h"

namespace {

// Every pass writes the same sequence, so a later read pass can be checked
// against it by hand.
constexpr unsigned kRandomDramSeed = 1;

volatile UINT32* zmdtWords() { return reinterpret_cast<volatile UINT32*>(smGetVirtAddr(SM_ID_ZMDT)); }

UINT32 zmdtWordCount() { return smGetSize(SM_ID_ZMDT) / sizeof(UINT32); }

} // namespace

void randomWriteDRAM()
{
    volatile UINT32* words = zmdtWords();
    const UINT32 count = zmdtWordCount();
    printf("Writing %d random 32-bit words to 0x%08x (repeating infinitely; Ctrl-C to stop).\n", int(count),
           unsigned(reinterpret_cast<uintptr_t>(words)));
    for (;;) {
        srand(kRandomDramSeed);
        for (UINT32 i = 0; i < count; ++i) {
            words[i] = (UINT32(rand()) << 16) + UINT32(rand());
        }
    }
}

void randomReadDRAM()
{
    volatile UINT32* words = zmdtWords();
    const UINT32 count = zmdtWordCount();
    printf("Reading %d random 32-bit words from 0x%08x (repeating infinitely; Ctrl-C to stop).\n", int(count),
           unsigned(reinterpret_cast<uintptr_t>(words)));
    for (;;) {
        for (UINT32 i = 0; i < count; ++i) {
            (void)words[i]; // the read is the check: a failing memory faults or hangs here
        }
    }
}
