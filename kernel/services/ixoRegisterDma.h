// The register device's DMA service: the storage process's transfer
// requests on the SoC's IDMA engine, the bookkeeping of which channels are
// grabbed, and block fill and copy on a channel of their own. Addresses in
// a request are the process's and are checked before the engine gets them.
#pragma once

#include <atomic>

#include "abi/ixoBoardServiceRecords.h"
#include "kernel/services/ixoEngineServices.h"
#include "platform/vx/vxTypes.h"

// Bit n set: channel n is grabbed.
extern std::atomic<UINT32> allocatedChannels;

// Puts ixoDMAFunctions into the register device's table, initialises the
// engine service and frees every channel.
void ixoDMAFunctionsAttach();
// One request (an IxoDMATransferRecord); its result is left in the record.
int ixoDMAFunctions(void* record);

[[nodiscard]] IxoDMAStatus ixoDMAGrabChannel(UINT32 channel);
[[nodiscard]] IxoDMAStatus ixoDMAGrabAnyChannel(UINT32* channel);
IxoDMAStatus ixoDMAGiveChannel(UINT32 channel);
IxoDMAStatus ixoDMABlockFill(void* pattern, UINT32 mode, void* destination, UINT32 bytes);
IxoDMAStatus ixoDMABlockCopy(void* source, void* destination, UINT32 bytes);

const char* getIxoDmaStatusAsString(UINT32 status);
