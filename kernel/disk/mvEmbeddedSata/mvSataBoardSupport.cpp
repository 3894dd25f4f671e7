/*
 * Gives the SATA core what depends on the board. Three PCI words go into the adapter record, a
 * table of register values tunes the PHY, and one address window lets the unit's DMA reach DRAM.
 * The cache and address hooks keep no state and ignore their handle or unit argument.
 * mvEmbSataInitItegratedSata opens the window before the device set-up and writes the PHY table
 * after it.
 */
#include "kernel/disk/mvEmbeddedSata/mvSataBoardSupport.h"

#include <cstdint>

#include "platform/board/regBus.h"
#include "platform/board/socAddrDec.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/physMem.h"

namespace {

constexpr UINT32 kPciCommand = 0x107E371;
constexpr UINT32 kPciSerrMask = 0xD77FE6;
constexpr UINT32 kPciInterruptMask = 0xD77FE6;

struct RegisterPatch {
    UINT32 address;
    UINT32 value;
};
constexpr RegisterPatch kPhyPatches[] = {
    {0xD00A2058, 0x227},
    {0xD00A4058, 0x227},
    {0xD00A283C, 0x8A1F},
    {0xD00A2834, 0xC922},
};

// The SATA unit's four address-decoding windows: a control word (size in
// 64 KiB units less one from bit 16, attribute, target, enable) and a base.
constexpr UINT32 kSataWindows = 4;
constexpr UINT32 kSataWindowControl = kMvSataUnitRegBase + 0x30;
constexpr UINT32 kSataWindowBase = kMvSataUnitRegBase + 0x34;
constexpr UINT32 kSataWindowStride = 0x10;
constexpr UINT32 kWindowEnable = 0x1;
constexpr UINT32 kWindowUnit = 0x10000;

struct SataWindow {
    UINT32 base;
    UINT32 size;
    MV_TARGET target;
};

// The windows the unit's DMA needs: the board's DRAM, on chip select 0.
constexpr SataWindow kSataWindowMap[] = {
    {0, vx::kDramSize, SDRAM_CS0},
};

UINT32 windowControl(const SataWindow& window, const MV_TARGET_ATTRIB& attrib)
{
    // A 256 MiB window gives 0x10000000 / 0x10000 - 1 = 0xFFF in the top half. The size must be a
    // non-zero multiple of 64 KiB: zero would wrap to the largest size.
    return ((window.size / kWindowUnit - 1) << 16) | (UINT32(attrib.attrib) << 8) | (UINT32(attrib.targetId) << 4) |
           kWindowEnable;
}

} // namespace

void mvEmbSataBspInitAdapter(MV_SATA_ADAPTER* adapter)
{
    adapter->pciCommand = kPciCommand;
    adapter->pciSerrMask = kPciSerrMask;
    adapter->pciInterruptMask = kPciInterruptMask;
}

void mvEmbSataBspPatches()
{
    for (const RegisterPatch& patch : kPhyPatches) {
        vx::write32(patch.address, patch.value);
    }
}

int mvEmbSataWinInit()
{
    // All four windows are closed first, so that no earlier mapping stays live beside the new one;
    // windows past the end of the table stay closed.
    for (UINT32 w = 0; w < kSataWindows; ++w) {
        vx::write32(kSataWindowControl + w * kSataWindowStride, 0);
    }
    UINT32 w = 0;
    for (const SataWindow& window : kSataWindowMap) {
        MV_TARGET_ATTRIB attrib{};
        if (vx::mvCtrlAttribGet(window.target, &attrib) != MV_OK) {
            return -1;
        }
        // The base goes in before the control word, whose enable bit opens the window at once.
        vx::write32(kSataWindowBase + w * kSataWindowStride, window.base);
        vx::write32(kSataWindowControl + w * kSataWindowStride, windowControl(window, attrib));
        ++w;
    }
    return 0;
}

void* mvEmbSataOsCacheInvalidate(void*, void* address, size_t size)
{
    (void)vx::cacheInvalidate(DATA_CACHE, address, size); // the data cache always exists
    return address;
}

void* mvEmbSataOsCacheFlush(void*, void* address, size_t size)
{
    (void)vx::cacheFlush(DATA_CACHE, address, size); // the data cache always exists
    return address;
}

void* mvOsCacheInvalidate(void* osHandle, void* address, size_t size)
{
    return mvEmbSataOsCacheInvalidate(osHandle, address, size);
}

void* mvOsCacheFlush(void* osHandle, void* address, size_t size)
{
    return mvEmbSataOsCacheFlush(osHandle, address, size);
}

UINT32 sysMvSataLocalToPciBusAdrs(int, UINT32 address) { return address; }

UINT32 sysMvSataPciBusToLocalAdrs(int, UINT32 address) { return address; }

// logMsg hands the text to the log task, which formats it later, so this can run at interrupt
// level and the string argument has to outlive the call, as a literal does.
MV_BOOLEAN mvDiskEventNotify(MV_SATA_ADAPTER*, MV_EVENT_TYPE eventType, MV_U32 param1, MV_U32 param2)
{
    vx::logMsg("%s: Event Type: %u, paranm1: %u, param2: %u\n", reinterpret_cast<_Vx_usr_arg_t>("mvDiskEventNotify"),
               _Vx_usr_arg_t(eventType), _Vx_usr_arg_t(param1), _Vx_usr_arg_t(param2));
    return MV_TRUE;
}
