#include "kernel/services/xorOffload.h"

#include <cstdio>
#include <cstring>

#include "kernel/base/osShims.h"
#include "kernel/board/bspWriteJournalPointer.h"
#include "kernel/board/quickVirtToPhysTable.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/ixoEngineServices.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/scMemVal.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

using namespace zelko::abi;

const UINT32 mvXorChannels[mvXorNumChannels] = {1};
int channelInitialized[mvXorNumChannels] = {0};

namespace {

SEM_ID mvXorMutex[mvXorNumChannels] = {nullptr};

// Source and destination, 128-byte bursts, chained descriptors.
constexpr UINT32 kOffloadMode = 0x210221;
constexpr UINT32 kDescriptorOwned = 0x80000000;
constexpr UINT32 kDescriptorSuccess = 0x40000000;
constexpr UINT32 kTopAttributeBit = 0x80000000;

void fatal(const char* reason) { kernelFatalError(reason, __FILE__, __LINE__); }

bool validIndex(unsigned index, const char* reason)
{
    if (index < mvXorNumChannels) {
        return true;
    }
    fatal(reason);
    return false;
}

UINT32 physical(const void* address) { return osVirt32ToPhys32(reinterpret_cast<UINT32>(address)); }

// The caller's request, copied out of its memory and checked.
struct ChainRequest {
    UINT32 operations = 0;
    UINT32 counts[kXorChainOperationsMax] = {};
    UINT32 bytes[kXorChainOperationsMax] = {};
    void* destinations[kXorChainOperationsMax] = {};
    void* sources[kXorChainOperationsMax][kXorSourcesMax] = {};
};

bool refuse(const char* what, UINT32 value)
{
    printf("KERNEL: chained XOR refused: %s %u\n", what, value);
    return false;
}

bool copyRequest(UINT32 operations, const UINT32* counts, void* const* sources, void* const* destinations,
                 const UINT32* bytes, ChainRequest& request)
{
    if (operations > kXorChainOperationsMax) {
        return refuse("operations", operations);
    }
    if (operations == 0) {
        return true;
    }
    size_t words = operations * sizeof(UINT32);
    const vx::SC_MEM_RANGE tables[] = {{counts, words, vx::SC_PROT_READ},
                                       {bytes, words, vx::SC_PROT_READ},
                                       {destinations, operations * sizeof(void*), vx::SC_PROT_READ}};
    if (vx::scMemValidateRanges(tables, 3) != OK) {
        return refuse("tables at", reinterpret_cast<UINT32>(counts));
    }
    request.operations = operations;
    memcpy(request.counts, counts, words);
    memcpy(request.bytes, bytes, words);
    memcpy(request.destinations, destinations, operations * sizeof(void*));
    for (UINT32 k = 0; k < operations; ++k) {
        if (request.counts[k] == 0 || request.counts[k] > kXorSourcesMax) {
            return refuse("sources", request.counts[k]);
        }
        if (request.bytes[k] > kXorOperationBytesMax) {
            return refuse("bytes", request.bytes[k]);
        }
    }
    // Eight slots an operation; the last one needs only its own sources.
    UINT32 slots = kXorSourcesMax * (operations - 1) + request.counts[operations - 1];
    if (vx::scMemValidate(sources, slots * sizeof(void*), vx::SC_PROT_READ) != OK) {
        return refuse("source table at", reinterpret_cast<UINT32>(sources));
    }
    for (UINT32 k = 0; k < operations; ++k) {
        memcpy(request.sources[k], sources + kXorSourcesMax * k, request.counts[k] * sizeof(void*));
    }
    return true;
}

void flushSource(const void* address, UINT32 bytes)
{
    if (!bspIsPointerInWriteJournal(address)) {
        vx::cacheFlush(DATA_CACHE, const_cast<void*>(address), bytes);
    }
}

void flushDestination(void* address, UINT32 bytes)
{
    if (!bspIsPointerInWriteJournal(address)) {
        vx::cacheClear(DATA_CACHE, address, bytes);
    }
}

// Fills descriptor k of the chain; false when an address does not translate.
bool buildDescriptor(const ChainRequest& request, UINT32 k, MV_XOR_DESC& d)
{
    UINT32* slots = &d.srcAdd0;
    for (UINT32 j = 0; j < kXorSourcesMax; ++j) {
        slots[j] = 0;
    }
    for (UINT32 j = 0; j < request.counts[k]; ++j) {
        slots[j] = physical(request.sources[k][j]);
        if (slots[j] == 0) {
            return false;
        }
        flushSource(request.sources[k][j], request.bytes[k]);
    }
    d.phyDestAdd = physical(request.destinations[k]);
    if (d.phyDestAdd == 0) {
        return false;
    }
    flushDestination(request.destinations[k], request.bytes[k]);
    d.status = kDescriptorOwned;
    d.crc32Result = 0;
    d.phyNextDescPtr = 0;
    d.byteCnt = request.bytes[k];
    d.descCommand = (1u << request.counts[k]) - 1;
    return true;
}

bool buildChain(const ChainRequest& request, MV_XOR_DESC* chain)
{
    for (UINT32 k = 0; k < request.operations; ++k) {
        if (!buildDescriptor(request, k, chain[k])) {
            return false;
        }
        if (k > 0) {
            chain[k - 1].phyNextDescPtr = physical(&chain[k]);
        }
    }
    vx::cacheFlush(DATA_CACHE, chain, request.operations * sizeof(MV_XOR_DESC));
    return true;
}

// Polls of a busy channel before the wait gives the processor away: a
// channel about to go idle is seen at once, without a trip through the
// scheduler.
constexpr int kSpinPolls = 100;

// Spins until the channel is idle, briefly on the state alone, then giving
// the processor away between polls; the loops it took.
int waitIdle(UINT32 channel)
{
    int loops = 0;
    while (vx::mvXorStateGet(channel) != MV_IDLE) {
        if (++loops > kSpinPolls) {
            vx::taskDelay(0);
        }
    }
    return loops;
}

void setUpChannel(unsigned index, UINT32 channel)
{
    if (channelInitialized[index] != 0) {
        return;
    }
    if (ixoInitXORTransfer(channel, kOffloadMode, nullptr) != IXO_DMA_OK) {
        printf("KERNEL: Failed to initialise DMA channel %d (index %u) for XOR data\n", static_cast<int>(channel),
               index);
    }
    channelInitialized[index] = 1;
}

const char* stateText(UINT32 activation)
{
    switch (activation) {
    case 0:
        return "IDLE";
    case 16:
        return "ACTIVE";
    case 32:
        return "PAUSED";
    default:
        return "unknown";
    }
}

// Every descriptor the engine finished carries its success bit; the first
// one without it fails the whole chain.
int chainResult(const MV_XOR_DESC* chain, UINT32 operations, UINT32 channel)
{
    vx::cacheInvalidate(DATA_CACHE, const_cast<MV_XOR_DESC*>(chain), operations * sizeof(MV_XOR_DESC));
    for (UINT32 k = 0; k < operations; ++k) {
        if ((chain[k].status & kDescriptorSuccess) == 0) {
            UINT32 activation = vx::mvXorActivationGet(channel);
            printf("KERNEL: Hardware chained XOR failed. status=0x%x act=0x%x %s\n", chain[k].status, activation,
                   stateText(activation));
            return -1;
        }
    }
    return 0;
}

int runChain(const ChainRequest& request, MV_XOR_DESC* chain)
{
    unsigned index = mvXorLockAvailable();
    UINT32 channel = mvXorChannel(index);
    waitIdle(channel);
    bspSetIsPointerInWriteJournalFunc(ShouldItSkipFlush);
    if (!buildChain(request, chain)) {
        mvXorUnlock(index);
        return -1;
    }
    setUpChannel(index, channel);
    IxoDMAStatus status = ixoDoSGLXORTransferAndBlock(channel, MV_XOR, chain);
    if (status != IXO_DMA_OK) {
        printf("KERNEL: ixoDoSGLXORTransferAndBlock() returned an error: %u\n", static_cast<unsigned>(status));
        mvXorUnlock(index);
        return -1;
    }
    int loops = waitIdle(channel);
    if (loops > 0) {
        printf("KERNEL: get early interrupt from XOR so polled for %d loops on channel %u\n", loops, channel);
    }
    int result = chainResult(chain, request.operations, channel);
    mvXorUnlock(index);
    return result;
}

} // namespace

void mvXorInit()
{
    printf("%s: mvXorNumChannels=%u\n", __func__, mvXorNumChannels);
    for (unsigned i = 0; i < mvXorNumChannels; ++i) {
        channelInitialized[i] = 0;
        if (mvXorMutex[i] == nullptr) {
            mvXorMutex[i] = vx::semMCreate(vx::SEM_Q_PRIORITY);
        }
    }
}

void mvXorUninit() {}

void mvXorLock(unsigned index)
{
    if (!validIndex(index, "mvXorLock: invalid channel index")) {
        return;
    }
    if (vx::semTake(mvXorMutex[index], WAIT_FOREVER) != OK) {
        printf("%s: failed to take mvXorMutex[%u]\n", __func__, index);
        fatal("Failed to take mvXorMutex");
    }
}

void mvXorUnlock(unsigned index)
{
    if (!validIndex(index, "mvXorUnlock: invalid channel index")) {
        return;
    }
    if (vx::semGive(mvXorMutex[index]) != OK) {
        printf("%s: failed to give mvXorMutex[%u]\n", __func__, index);
        fatal("Failed to give mvXorMutex");
    }
}

bool mvXorTryLock(unsigned index)
{
    return validIndex(index, "mvXorTryLock: invalid channel index") && vx::semTake(mvXorMutex[index], NO_WAIT) == OK;
}

unsigned mvXorLockAvailable()
{
    for (unsigned i = 0; i < mvXorNumChannels; ++i) {
        if (mvXorTryLock(i)) {
            return i;
        }
    }
    mvXorLock(0);
    return 0;
}

UINT32 mvXorChannel(unsigned index) { return validIndex(index, "invalid MV XOR channel") ? mvXorChannels[index] : 0; }

int chainedXorMV(UINT32 operations, const UINT32* sourceCounts, void* const* sources, void* const* destinations,
                 const UINT32* bytes)
{
    ChainRequest request;
    if (!copyRequest(operations, sourceCounts, sources, destinations, bytes, request)) {
        return -1;
    }
    if (request.operations == 0) {
        return 0;
    }
    alignas(128) MV_XOR_DESC chain[kXorChainOperationsMax];
    return runChain(request, chain);
}

int hardwareXorN(UINT32 sourceCount, void* const* sources, void* destination, UINT32 bytes)
{
    return chainedXorMV(1, &sourceCount, sources, &destination, &bytes);
}

int hardwareMemset(void* destination, UINT32 bytes, UINT64 pattern)
{
    if (bytes == 0) {
        return 0;
    }
    if (vx::scMemValidate(destination, bytes, vx::SC_PROT_WRITE) != OK) {
        printf("KERNEL: hardware memset refused: %u bytes at 0x%08x\n", bytes, reinterpret_cast<UINT32>(destination));
        return -1;
    }
    UINT32 phys = physical(destination);
    if (phys == 0) {
        return -1;
    }
    vx::cacheInvalidate(DATA_CACHE, destination, bytes);
    unsigned index = mvXorLockAvailable();
    UINT32 channel = mvXorChannel(index);
    MV_STATUS rc =
        vx::mvXorMemInit(channel, phys, bytes, static_cast<UINT32>(pattern >> 32), static_cast<UINT32>(pattern));
    if (rc != MV_OK) {
        printf("mvXorMemInit returned an error: %u\n", static_cast<unsigned>(rc));
        mvXorUnlock(index);
        return -1;
    }
    waitIdle(channel);
    mvXorUnlock(index);
    return 0;
}

int admaXorSc(admaXorScArgs* args) { return hardwareXorN(args->sourceCount, args->src, args->dest, args->bytes); }

int chainedXorSc(chainedXorScArgs* args)
{
    return chainedXorMV(args->elements, args->sourceCount, args->srcPtr, args->dest, args->bytes);
}

int hardwareMemsetSc(hardwareMemsetScArgs* args)
{
    UINT64 pattern = (static_cast<UINT64>(args->upper) << 32) | args->lower;
    return hardwareMemset(args->vdest, args->length, pattern);
}

bool ShouldItSkipFlush(const void* address)
{
    UINT32 attributes = 0;
    return getQuickVirtToAttr(reinterpret_cast<UINT32>(address), &attributes) == 1 &&
           (attributes & kTopAttributeBit) != 0;
}

void dumpDescriptor(const MV_XOR_DESC* d)
{
    printf("Descriptor address=0x%08lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d)));
    printf("status=0x%08lx\n", static_cast<unsigned long>(d->status));
    printf("crc32Result=0x%08lx\n", static_cast<unsigned long>(d->crc32Result));
    printf("descCommand=0x%08lx\n", static_cast<unsigned long>(d->descCommand));
    printf("phyNextDescPtr=0x%08lx\n", static_cast<unsigned long>(d->phyNextDescPtr));
    printf("byteCnt=0x%08lx\n", static_cast<unsigned long>(d->byteCnt));
    printf("phyDestAdd=0x%08lx\n", static_cast<unsigned long>(d->phyDestAdd));
    const UINT32* sources = &d->srcAdd0;
    for (int j = 0; j < static_cast<int>(kXorSourcesMax); ++j) {
        printf("srcAdd%d=0x%08lx\n", j, static_cast<unsigned long>(sources[j]));
    }
}
