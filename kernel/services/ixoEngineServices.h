// The kernel's service over the SoC's DMA engines: four IDMA channels and
// four XOR engine channels (two engines of two) with one status code set,
// a completion semaphore per channel and interrupt handlers that leave each
// transfer's final status. Callers own a channel while they use it; they
// start copies, fills and descriptor chains and either wait or poll.
//
// Transfers taking virtual addresses translate them to physical ones; the
// ...WithPhysicalAddresses and chain forms take bus addresses inside the
// lists. The AndBlock forms wait for the end of the transfer and return its
// final status; the others only start it.
#pragma once

#include "abi/ixoDmaRecords.h"
#include "platform/board/socDma.h"
#include "platform/vx/vxTypes.h"

using zelko::abi::IxoDMAStatus;
using zelko::abi::SglList;

constexpr UINT32 kIxoDmaChannels = 4;
constexpr UINT32 kIxoXorChannels = 4;
constexpr UINT32 kIxoMaxTransferSize = 0x1000000;

UINT32 getNumberOfDMAChannels();
UINT32 getNumberOfXORChannels();
UINT32 getMaxTransferSize();
UINT32 getXORMaxTransferSize();

// --- IDMA ---

void ixoDMASystemInit();
// `overrides`: 4 words, or null for none.
IxoDMAStatus ixoInitDMATransfer(UINT32 channel, UINT32 mode, const UINT32* overrides);
IxoDMAStatus ixoDoDMATransfer(UINT32 channel, void* source, void* destination, UINT32 bytes);
IxoDMAStatus ixoDoDMATransferWithPhysicalAddresses(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes);
IxoDMAStatus ixoDoSGLDMATransfer(UINT32 channel, SglList* list);
IxoDMAStatus ixoDoDMATransferWithSGL(UINT32 channel, MV_DMA_DESC* chain);
IxoDMAStatus ixoDoDMATransferAndBlock(UINT32 channel, void* source, void* destination, UINT32 bytes);
IxoDMAStatus ixoDoDMATransferWithPhysicalAddressesAndBlock(UINT32 channel, UINT32 source, UINT32 destination,
                                                           UINT32 bytes);
IxoDMAStatus ixoDoSGLDMATransferAndBlock(UINT32 channel, SglList* list);
IxoDMAStatus ixoDoDMATransferWithSGLAndBlock(UINT32 channel, MV_DMA_DESC* chain);
// IXO_DMA_CHANNEL_ACTIVE while running, else the final status.
IxoDMAStatus ixoDMACheckTransferComplete(UINT32 channel);
UINT32 getBytesNotTransferred(UINT32 channel);
// The address to give as a held source for a fill with this pattern: the
// pattern itself when aligned to the mode's source burst, else the
// channel's own copy of it; null for a bad channel.
void* ixoDMASetFillSource(UINT32 channel, void* pattern, UINT32 mode);
// The bytes of the pattern that a fill with this mode reads.
UINT32 ixoDMAFillSourceBytes(UINT32 mode);

void ixoDMACompleteHandler(int channel);
void ixoDMAErrorHandler(int channel, int cause);

// --- XOR ---

void ixoXORSystemInit();
// `overrides`: 3 words, or null for none.
IxoDMAStatus ixoInitXORTransfer(UINT32 channel, UINT32 mode, const UINT32* overrides);
void ixoSetupXOROverride(UINT32 channel, const UINT32* overrides);
// A copy through the XOR engine.
IxoDMAStatus ixoDoXORTransfer(UINT32 channel, void* source, void* destination, UINT32 bytes);
IxoDMAStatus ixoDoXORTransferWithPhysicalAddresses(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes);
IxoDMAStatus ixoDoSGLXORTransfer(UINT32 channel, MV_XOR_TYPE operation, MV_XOR_DESC* chain);
// The chain as copies.
IxoDMAStatus ixoDoXORTransferWithSGL(UINT32 channel, MV_XOR_DESC* chain);
IxoDMAStatus ixoDoXORTransferAndBlock(UINT32 channel, void* source, void* destination, UINT32 bytes);
IxoDMAStatus ixoDoXORTransferWithPhysicalAddressesAndBlock(UINT32 channel, UINT32 source, UINT32 destination,
                                                           UINT32 bytes);
IxoDMAStatus ixoDoSGLXORTransferAndBlock(UINT32 channel, MV_XOR_TYPE operation, MV_XOR_DESC* chain);
IxoDMAStatus ixoDoXORTransferWithSGLAndBlock(UINT32 channel, MV_XOR_DESC* chain);
// Starts after the ready check; ixoXORWaitForCompletion waits.
IxoDMAStatus ixoDoXORTransferWithSGLAsync(UINT32 channel, MV_XOR_DESC* chain);
IxoDMAStatus ixoXORWaitForCompletion(UINT32 channel);
IxoDMAStatus ixoXORCheckTransferComplete(UINT32 channel);
UINT32 getXORBytesNotTransferred(UINT32 channel);
// The XOR engine has no fill source: always null.
void* ixoXORSetFillSource(UINT32 channel, void* pattern, UINT32 mode);

void ixoXORCompleteHandler(int channel);
void ixoXORErrorHandler(int channel, int cause);
