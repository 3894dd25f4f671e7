// The PCIe transport's chipset configuration record, shared by every
// chipset function of the transport: register bases, the BARs and windows
// the host sees, bus-master access to host memory, the DMA configuration
// and the transport's interrupt handlers. The board support fills the
// register bases, target ids and bus-master fields; the transport's
// chipset set-up fills the rest.
#pragma once

#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

constexpr int kPcieDmaChannels = 4;

struct PcieDmaConfig {
    UINT32 channelToZelkoValid;
    UINT32 channelFromZelkoValid;
    UINT32 channelToZelko;
    UINT32 channelFromZelko;
    UINT32 outgoingWindow;
    UINT32 incomingWindow;
    UINT32 scatterGatherWindow;
    UINT64 dummyWindowBase;
    UINT32 localSglElementCount;
    SEM_ID dmaSemaphore[kPcieDmaChannels];
};

struct PcieCsConfig {
    UINT32 chipsetRegisterBase;
    UINT32 pexRegisterBase;
    UINT32 zelkoPortBar;
    UINT32 registerPortBar;
    UINT32 sparePortBar;
    UINT32 zelkoPortTargetWindow;
    UINT32 busMasterMappingWindow;
    UINT32 busMasterMappingAddress;
    UINT32 busMasterLocalAddressPhys;
    UINT32 busMasterLocalAddressVirt;
    UINT32 pcieTargetId;
    UINT32 pcieTargetAttribute;
    UINT32 defaultTargetId;
    UINT32 defaultTargetAttribute;
    PcieDmaConfig dma;
    // Called with the set of pending incoming doorbell ids.
    void (*handler)(UINT32 doorbells);
    // Called with one Thunderbolt event code.
    void (*tbInterruptsHandler)(UINT32 event);
};
