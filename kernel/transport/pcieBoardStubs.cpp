#include "kernel/transport/pcieBoardStubs.h"

#include <cstdio>

#include "platform/board/socAddrDec.h"

namespace {

constexpr UINT32 kChipsetRegisterBase = 0xD0000000;
constexpr UINT32 kPexRegisterBase = 0xD0040000;
constexpr UINT32 kDefaultTargetAttribute = 7;
constexpr UINT32 kBusMasterWindow = 0;
constexpr UINT32 kBusMasterLocalAddressPhys = 0xB8000000;
constexpr UINT32 kBusMasterLocalAddressVirt = 0x70000000;

MV_TARGET_ATTRIB targetOf(MV_TARGET target)
{
    MV_TARGET_ATTRIB attrib{};
    vx::mvCtrlAttribGet(target, &attrib);
    return attrib;
}

// The control register of a CPU address-decoding window.
UINT32 cpuWindowControl(UINT32 window) { return window < 8 ? 0x20000 + 16 * window : 0x20000 + 8 * window + 80; }

} // namespace

void pcieStubInitialiseConfigTable(PcieCsConfig* config)
{
    printf("%s: \n", "pcieStubInitialiseConfigTable");
    MV_TARGET_ATTRIB pcie = targetOf(PEX0_MEM);
    config->chipsetRegisterBase = kChipsetRegisterBase;
    config->pexRegisterBase = kPexRegisterBase;
    config->pcieTargetId = pcie.targetId;
    config->pcieTargetAttribute = pcie.attrib;
    config->defaultTargetId = targetOf(SDRAM_CS3).targetId;
    config->defaultTargetAttribute = kDefaultTargetAttribute;
    config->busMasterMappingWindow = kBusMasterWindow;
    config->busMasterMappingAddress = cpuWindowControl(kBusMasterWindow);
    config->busMasterLocalAddressPhys = kBusMasterLocalAddressPhys;
    config->busMasterLocalAddressVirt = kBusMasterLocalAddressVirt;
}

int pcieStubGetTargetAttributeFromAddress(UINT32, PcieStubTarget* target)
{
    MV_TARGET_ATTRIB dram = targetOf(SDRAM_CS0);
    *target = PcieStubTarget{dram.targetId, dram.attrib};
    return OK;
}
