// What the board supplies to the SoC SATA core library: the adapter
// record's PCI words, the PHY tuning of the SATA unit, its address-decoding
// windows, cache maintenance and address translation for the core's DMA,
// and the plain event handler used while bringing a board up.
#pragma once

#include <cstddef>

#include "platform/board/mvSataCore.h"

void mvEmbSataBspInitAdapter(MV_SATA_ADAPTER* adapter);
void mvEmbSataBspPatches();
// Programs the SATA unit's windows onto the SoC's DRAM; 0 on success.
int mvEmbSataWinInit();

// Cache maintenance over a range; each returns the address.
void* mvEmbSataOsCacheInvalidate(void* osHandle, void* address, size_t size);
void* mvEmbSataOsCacheFlush(void* osHandle, void* address, size_t size);
void* mvOsCacheInvalidate(void* osHandle, void* address, size_t size);
void* mvOsCacheFlush(void* osHandle, void* address, size_t size);

// Identity translations between the CPU's and the core's bus addresses.
UINT32 sysMvSataLocalToPciBusAdrs(int unit, UINT32 address);
UINT32 sysMvSataPciBusToLocalAdrs(int unit, UINT32 address);

MV_BOOLEAN mvDiskEventNotify(MV_SATA_ADAPTER* adapter, MV_EVENT_TYPE eventType, MV_U32 param1, MV_U32 param2);
