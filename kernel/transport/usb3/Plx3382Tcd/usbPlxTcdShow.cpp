#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdShow.h"

#include <cstdio>

#include "kernel/base/shellRoutine.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/target/usbTgtShow.h"

namespace {

struct NamedReg {
    const char* name;
    UINT32 offset;
};

constexpr NamedReg kPhyRegs[] = {
    {"LINK STATUS", 0x1078},    {"VC0_RESOURCE STATUS", 0x1160}, {"BAD DLLP COUNT", 0x11EC},
    {"SW LANE STATUS", 0x11F4}, {"PORT RX ERR COUNT", 0x1248},   {"FACTORY TEST", 0x1B80},
    {"PHY_THRESHOLD", 0x1BE0},
};
constexpr NamedReg kMainRegs[] = {
    {"DEVINIT", 0x00},    {"EECTL", 0x04},      {"EECLKFREQ", 0x08},  {"PCICTL", 0x0C},     {"PCIIRQENB0", 0x10},
    {"PCIIRQENB1", 0x14}, {"CPUIRQENB0", 0x18}, {"CPUIRQENB1", 0x1C}, {"USBIRQENB1", 0x24}, {"IRQSTAT0", 0x28},
    {"IRQSTAT1", 0x2C},   {"IDXADDR", 0x30},    {"IDXDATA", 0x34},    {"FIFOCTL", 0x38},    {"MEMADDR", 0x40},
    {"MEMDATA0", 0x44},   {"MEMDATA1", 0x48},   {"GPIOCTL", 0x50},    {"GPIOSTAT", 0x54},
};
constexpr NamedReg kUsbRegs[] = {
    {"STDRSP", 0x80},    {"PRODVENDID", 0x84}, {"RELNUM", 0x88},    {"USBCTL", 0x8C},
    {"USBCTL2", 0xC8},   {"USBSTAT", 0x90},    {"XCVRDIAG", 0x94},  {"SETUP0123", 0x98},
    {"SETUP4567", 0x9C}, {"OURADDR", 0xA4},    {"OURCONFIG", 0xA8},
};
constexpr NamedReg kPciRegs[] = {
    {"PCIMSTCTL", 0x100},
    {"PCIMSTADDR", 0x104},
    {"PCIMSTDATA", 0x108},
    {"PCIMSTSTAT", 0x10C},
};
constexpr NamedReg kDmaRegs[] = {
    {"DMACTL", 0x0}, {"DMASTAT", 0x4}, {"DMACOUNT", 0x10}, {"DMAADDR", 0x14}, {"DMADESC", 0x18},
};
constexpr NamedReg kDedicatedRegs[] = {
    {"CFGOUT_DEP_CFG", 0x200}, {"CFGOUT_DEP_RSP", 0x204}, {"CFGIN_DEP_CFG", 0x210}, {"CFGIN_DEP_RSP", 0x214},
    {"PCIOUT_DEP_CFG", 0x220}, {"PCIOUT_DEP_RSP", 0x224}, {"PCIIN_DEP_CFG", 0x230}, {"PCIIN_DEP_RSP", 0x234},
    {"STATIN_DEP_CFG", 0x240}, {"STATIN_DEP_RSP", 0x244},
};
constexpr NamedReg kEpRegs[] = {
    {"EP_CFG", 0x0}, {"EP_RSP", 0x4}, {"EP_IRQENB", 0x8}, {"EP_STAT", 0xC}, {"EP_AVAIL", 0x10},
};
constexpr NamedReg kIndexedRegs[] = {
    {"DIAG", 0},        {"PKTLEN", 1},     {"FRAME", 2},      {"CHIPREV", 3}, {"HS_MAXPOWER", 6},
    {"FS_MAXPOWER", 7}, {"HS_INTPOLL", 8}, {"FS_INTPOLL", 9}, {"HS_NAK", 10}, {"SCRATCH", 11},
};
constexpr UINT32 kPciConfigLast = 0x44;
constexpr UINT32 kLinkStateReg = 0x700;
constexpr UINT32 kLinkStateMask = 0x1F;
constexpr UINT32 kLinkStateU3 = 3;
constexpr UINT32 kPhyDumpFirst = 0x700;
constexpr UINT32 kPhyDumpLast = 0x79C;
constexpr UINT32 kPcieDumpFirst = 0x1000;
constexpr UINT32 kPcieDumpLast = 0x1FFC;
constexpr UINT8 kDmaChannels = 4;
constexpr UINT8 kShownEps = 6;
constexpr UINT8 kIndexedEps = 4;

// Instance `uIndex` for the shows, with its controller record (and, for
// the register functions, its bus device); null after the message.
usb_plx_tcd_data* showInstance(UINT8 uIndex, bool needDevice)
{
    usb_plx_tcd_data* pTCDData = usbPlxTcdDataByIndex(uIndex);
    if (pTCDData == nullptr) {
        printf("No find the PLX TCD instance by index %d\n", uIndex);
        return nullptr;
    }
    if (pTCDData->pPlxCtrl == nullptr || (needDevice && pTCDData->pPlxCtrl->pDev == nullptr)) {
        printf("Invalid PLX TCD instance by index %d\n", uIndex);
        return nullptr;
    }
    return pTCDData;
}

void regLine(const usb_plx_ctrl* pPlxCtrl, const char* name, UINT32 offset)
{
    printf("%-10s = 0x%08X\n", name, usbPlxTcdRegRead(pPlxCtrl, offset));
}

template <size_t N>
void regGroup(const usb_plx_ctrl* pPlxCtrl, const char* heading, const NamedReg (&regs)[N])
{
    printf("%s\n", heading);
    for (const NamedReg& r : regs) {
        regLine(pPlxCtrl, r.name, r.offset);
    }
}

void phyRegs(const usb_plx_ctrl* pPlxCtrl)
{
    printf("PHY Registers of interest:\n");
    UINT32 link = usbPlxTcdRegRead(pPlxCtrl, kLinkStateReg);
    printf("%-20s(0x%04X)        = 0x%08X\n", "LINK STATE", kLinkStateReg, link);
    if ((link & kLinkStateMask) == kLinkStateU3) {
        printf("   Link in U3 state\n");
    }
    for (const NamedReg& r : kPhyRegs) {
        printf("%-20s(0x%04X)        = 0x%08X\n", r.name, r.offset, usbPlxTcdRegRead(pPlxCtrl, r.offset));
    }
    UINT32 irqStat1 = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxIrqStat1);
    printf("IRQSTAT1                            = 0x%08X\n", irqStat1);
    if ((irqStat1 & vx::kPlxIrq1SuspendRequest) != 0) {
        printf("   Suspend Request Interrupt status bit is set\n");
    }
}

void pciConfigRegs(const usb_plx_ctrl* pPlxCtrl)
{
    printf("PCI Configure Registers:\n");
    for (UINT32 offset = 0; offset <= kPciConfigLast; offset += 4) {
        UINT32 value = 0;
        (void)vx::vxbPciDevCfgRead(pPlxCtrl->pDev, offset, 4, &value); // a failed read shows 0
        printf("PCI Reg %02X    = 0x%08X\n", offset, value);
    }
}

void dmaAndEndpointRegs(const usb_plx_ctrl* pPlxCtrl)
{
    printf("DMA Control Registers:\n");
    for (UINT8 c = 1; c <= kDmaChannels; ++c) {
        for (const NamedReg& r : kDmaRegs) {
            printf("%-8s [%c] = 0x%08X\n", r.name, 'A' + c - 1, usbPlxTcdRegRead(pPlxCtrl, vx::plxDmaReg(c, r.offset)));
        }
    }
    regGroup(pPlxCtrl, "Dedicated Endpoint Registers:", kDedicatedRegs);
    printf("Configurable Endpoint / FIFO Registers:\n");
    for (UINT8 n = 0; n <= kShownEps; ++n) {
        for (const NamedReg& r : kEpRegs) {
            printf("%-9s [%c] = 0x%08X\n", r.name, n == 0 ? '0' : 'A' + n - 1,
                   usbPlxTcdRegRead(pPlxCtrl, vx::plxEpReg(n, r.offset)));
        }
    }
}

void indexedRegs(const usb_plx_ctrl* pPlxCtrl)
{
    printf("Indexed Registers:\n");
    for (const NamedReg& r : kIndexedRegs) {
        printf("%-14s = 0x%08X\n", r.name, usbPlxTcdIdxRead(pPlxCtrl, r.offset));
    }
    for (UINT8 n = 1; n <= kIndexedEps; ++n) {
        char letter = static_cast<char>('A' + n - 1);
        printf("EP_%c_HS_MAXPKT = 0x%08X\n", letter, usbPlxTcdIdxRead(pPlxCtrl, vx::plxIdxEpHsMaxPkt(n)));
        printf("EP_%c_FS_MAXPKT = 0x%08X\n", letter, usbPlxTcdIdxRead(pPlxCtrl, vx::plxIdxEpFsMaxPkt(n)));
    }
}

void rawRegs(const usb_plx_ctrl* pPlxCtrl)
{
    for (UINT32 offset = kPhyDumpFirst; offset <= kPhyDumpLast; offset += 4) {
        printf("0x%03X        = 0x%08X\n", offset, usbPlxTcdRegRead(pPlxCtrl, offset));
    }
    printf("\n");
    for (UINT32 offset = kPcieDumpFirst; offset <= kPcieDumpLast; offset += 4) {
        printf("0x%04X        = 0x%08X\n", offset, usbPlxTcdRegRead(pPlxCtrl, offset));
    }
}

// A field line: the indent, the name padded to the dump's column, its value.
struct FieldStyle {
    const char* indent;
    int width;
};
constexpr FieldStyle kInstanceField{"", 16};
constexpr FieldStyle kPipeField{" ", 19};
constexpr FieldStyle kRequestField{"  ", 15};

void fieldPtr(const FieldStyle& style, const char* name, const void* value)
{
    printf("%s%-*s = %p\n", style.indent, style.width, name, value);
}

void fieldNum(const FieldStyle& style, const char* name, UINT64 value)
{
    printf("%s%-*s = 0x%08X\n", style.indent, style.width, name, static_cast<UINT32>(value));
}

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"usbPlxTcdRegShow", shellRoutine(usbPlxTcdRegShow), "i", "Show a PLX controller's registers",
         "Show every register group of PLX controller instance n (0 the first).", "%s n"},
        {"usbPlxGetReg", shellRoutine(usbPlxGetReg), "iii", "Read a PLX controller register",
         "Read the register at an offset of instance n's window.", "%s n offset"},
        {"usbPlxSetReg", shellRoutine(usbPlxSetReg), "iii", "Write a PLX controller register",
         "Write a value to the register at an offset of instance n's window, showing it before and after.",
         "%s n offset value"},
        {"usbPlxTcdDataShow", shellRoutine(usbPlxTcdDataShow), "i", "Show a PLX driver instance",
         "Show instance n's fields, its pipes and their pending requests.", "%s n"},
        {"usbPlxTcdPipeShow", shellRoutine(usbPlxTcdPipeShow), "i", "Show a PLX driver pipe",
         "Show a pipe record's fields and its pending requests.", "%s pTCDPipe"},
        {"usbPlxTcdRequestShow", shellRoutine(usbPlxTcdRequestShow), "i", "Show a PLX driver request",
         "Show a request record's fields.", "%s pRequest"},
        {"usbPlxTcdIrqStatShow", shellRoutine(usbPlxTcdIrqStatShow), "i", "Show the PLX interrupt task's figures",
         "Show how many interrupts the task served and how long they waited for it; clear them after if n is not 0.",
         "%s n"},
    };
    shellCommandsAdd(kUsbShellTopic, "The USB drivers' shows and debug switches.", commands);
    return true;
}();

} // namespace

STATUS usbPlxTcdRegShow(UINT8 uIndex)
{
    usb_plx_tcd_data* pTCDData = showInstance(uIndex, true);
    if (pTCDData == nullptr) {
        return ERROR;
    }
    const usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    printf("pPlxCtrl = 0x%08X pDev = 0x%08X\n", static_cast<UINT32>(reinterpret_cast<uintptr_t>(pPlxCtrl)),
           static_cast<UINT32>(reinterpret_cast<uintptr_t>(pPlxCtrl->pDev)));
    phyRegs(pPlxCtrl);
    pciConfigRegs(pPlxCtrl);
    printf("Main Control Registers:\n");
    printf("Register base = 0x%08X\n", usbPlxTcdRegisterBase(pPlxCtrl));
    for (const NamedReg& r : kMainRegs) {
        regLine(pPlxCtrl, r.name, r.offset);
    }
    regGroup(pPlxCtrl, "USB Control Registers:", kUsbRegs);
    regGroup(pPlxCtrl, "PCI Control Registers:", kPciRegs);
    dmaAndEndpointRegs(pPlxCtrl);
    indexedRegs(pPlxCtrl);
    rawRegs(pPlxCtrl);
    return OK;
}

STATUS usbPlxGetReg(UINT8 uIndex, UINT32 regOffset, UINT32)
{
    usb_plx_tcd_data* pTCDData = showInstance(uIndex, true);
    if (pTCDData == nullptr) {
        return ERROR;
    }
    printf("0x%08X    = 0x%08X\n", regOffset, usbPlxTcdRegRead(pTCDData->pPlxCtrl, regOffset));
    return OK;
}

STATUS usbPlxSetReg(UINT8 uIndex, UINT32 regOffset, UINT32 value)
{
    usb_plx_tcd_data* pTCDData = showInstance(uIndex, true);
    if (pTCDData == nullptr) {
        return ERROR;
    }
    const usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    printf("0x%08X    was 0x%08X\n", regOffset, usbPlxTcdRegRead(pPlxCtrl, regOffset));
    usbPlxTcdRegWrite(pPlxCtrl, regOffset, value);
    printf("0x%08X    now 0x%08X\n", regOffset, usbPlxTcdRegRead(pPlxCtrl, regOffset));
    return OK;
}

STATUS usbPlxTcdDataShow(UINT8 uIndex)
{
    usb_plx_tcd_data* d = showInstance(uIndex, false);
    if (d == nullptr) {
        return ERROR;
    }
    fieldPtr(kInstanceField, "pTcd", d->pTcd);
    fieldPtr(kInstanceField, "tcdNode", &d->tcdNode);
    fieldNum(kInstanceField, "ep0Stage", d->ep0Stage);
    fieldPtr(kInstanceField, "pPlxCtrl", d->pPlxCtrl);
    fieldPtr(kInstanceField, "tcdSyncMutex", d->tcdSyncMutex);
    fieldPtr(kInstanceField, "isrEventId", d->isrEventId);
    fieldNum(kInstanceField, "isrHandlerThread", static_cast<UINT32>(d->isrHandlerThread));
    fieldNum(kInstanceField, "uIrqStat0", static_cast<UINT32>(d->uIrqStat0));
    fieldNum(kInstanceField, "uIrqStat1", static_cast<UINT32>(d->uIrqStat1));
    fieldNum(kInstanceField, "uMaxPhyEps", d->uMaxPhyEps);
    fieldNum(kInstanceField, "uMaxLagicalEps", d->uMaxLagicalEps);
    fieldNum(kInstanceField, "inEpUseFlag", d->inEpUseFlag);
    fieldNum(kInstanceField, "outEpUseFlag", d->outEpUseFlag);
    fieldNum(kInstanceField, "uTestMode", d->uTestMode);
    fieldNum(kInstanceField, "isDeviceSuspend", static_cast<UINT32>(d->isDeviceSuspend));
    fieldNum(kInstanceField, "isRemoteWakeup", static_cast<UINT32>(d->isRemoteWakeup));
    fieldNum(kInstanceField, "isSelfPower", static_cast<UINT32>(d->isSelfPower));
    fieldNum(kInstanceField, "isSoftConnected", static_cast<UINT32>(d->isSoftConnected));
    fieldPtr(kInstanceField, "tcdPipeList", &d->tcdPipeList);
    for (DL_NODE* node = vx::dllFirst(&d->tcdPipeList); node != nullptr; node = vx::dllNext(node)) {
        (void)usbPlxTcdPipeShow(usbPlxTcdPipeOf(node)); // a pipe of the list is never null
    }
    return OK;
}

STATUS usbPlxTcdPipeShow(usb_plx_tcd_pipe* p)
{
    if (p == nullptr) {
        return ERROR;
    }
    const FieldStyle& in = kPipeField;
    fieldPtr(in, "pipeNode", &p->pipeNode);
    fieldPtr(in, "pPipeSyncMutex", p->pPipeSyncMutex);
    fieldPtr(in, "pUsbTgtPipe", p->pUsbTgtPipe);
    fieldPtr(in, "pipeDmaTagId", p->pipeDmaTagId);
    fieldPtr(in, "pipeDmaMapId", p->pipeDmaMapId);
    fieldPtr(in, "pTCDData", p->pTCDData);
    fieldNum(in, "uIsoPipeErpCount", p->uIsoPipeErpCount);
    fieldNum(in, "uIsoPipeCurErpIndex", p->uIsoPipeCurErpIndex);
    fieldNum(in, "uEpCfgReg", p->uEpCfgReg);
    fieldNum(in, "uEpRspReg", p->uEpRspReg);
    fieldNum(in, "uEpIrqenbReg", p->uEpIrqenbReg);
    fieldNum(in, "uMaxPacketSize", p->uMaxPacketSize);
    fieldNum(in, "uNumTrans", p->uNumTrans);
    fieldNum(in, "uEpAddr", p->uEpAddr);
    fieldNum(in, "uEpDir", p->uEpDir);
    fieldNum(in, "uEpType", p->uEpType);
    fieldNum(in, "uUsage", p->uUsage);
    fieldNum(in, "uSynchType", p->uSynchType);
    fieldNum(in, "uInterval", p->uInterval);
    fieldNum(in, "uDataToggle", p->uDataToggle);
    fieldNum(in, "uConfigValue", p->uConfigValue);
    fieldNum(in, "uInterface", p->uInterface);
    fieldNum(in, "uAltSetting", p->uAltSetting);
    fieldNum(in, "uPhyEpAddr", p->uPhyEpAddr);
    fieldNum(in, "uDmaChannel", p->uDmaChannel);
    fieldNum(in, "uPipeFlag", p->uPipeFlag);
    fieldNum(in, "status", p->status);
    fieldPtr(in, "pendingReqList", &p->pendingReqList);
    for (DL_NODE* node = vx::dllFirst(&p->pendingReqList); node != nullptr; node = vx::dllNext(node)) {
        (void)usbPlxTcdRequestShow(usbPlxTcdRequestOf(node)); // never null
    }
    return OK;
}

STATUS usbPlxTcdRequestShow(usb_plx_tcd_request* r)
{
    if (r == nullptr) {
        return ERROR;
    }
    const FieldStyle& in = kRequestField;
    fieldPtr(in, "reqNode", &r->reqNode);
    fieldPtr(in, "pTCDPipe", r->pTCDPipe);
    fieldPtr(in, "pErp", r->pErp);
    fieldPtr(in, "usrDataDmaMapId", r->usrDataDmaMapId);
    fieldPtr(in, "pCurrentBuffer", r->pCurrentBuffer);
    fieldNum(in, "uXferSize", r->uXferSize);
    fieldNum(in, "uActLength", r->uActLength);
    fieldNum(in, "uCurXferLength", r->uCurXferLength);
    fieldNum(in, "uErpBufIndex", r->uErpBufIndex);
    fieldNum(in, "uErpBufCount", r->uErpBufCount);
    fieldNum(in, "uPid", r->uPid);
    fieldNum(in, "uDmaMode", r->uDmaMode);
    fieldNum(in, "bDmaActive", static_cast<UINT32>(r->bDmaActive));
    return OK;
}

STATUS usbPlxTcdIrqStatShow(int clear)
{
    const UsbPlxTcdIrqStats stats = usbPlxTcdIrqStats();
    const UINT64 average = stats.served == 0 ? 0 : stats.waitedNs / stats.served;
    printf("usbPlx: %llu interrupts served, waited %llu ns on average, %llu ns at most\n",
           static_cast<unsigned long long>(stats.served), static_cast<unsigned long long>(average),
           static_cast<unsigned long long>(stats.longestNs));
    if (clear != 0) {
        usbPlxTcdIrqStatsClear();
    }
    return OK;
}
