// The PLX USB 3382 controller driver (TCD): the records every part of the
// driver shares (controller, instance, pipes, requests, interrupt records,
// the scatter-gather descriptor), its global state and settings, the small
// lookups and the register access. The same driver serves the 3380, 2380
// and 2282 by PCI identity.
#pragma once

#include <utility>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/dllLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/spinLockLib.h"
#include "platform/vx/usbDescrLib.h"
#include "platform/vx/vxBus.h"
#include "platform/vx/vxTypes.h"

// Physical endpoints 0 to 6 (the 2280/2282 series; the 3380/3382 use 0 to 4).
constexpr int USB_PLX_MAX_PHY_EPS = 7;
constexpr int USB_PLX_BAR_COUNT = 3;
// Interrupt records per instance, fixed for its life.
constexpr int USB_PLX_IRQ_BOX_COUNT = 16;
// A pipe's uPhyEpAddr once its endpoint is released, and its uDmaChannel
// before it has one.
constexpr UINT8 USB_PLX_PHY_EP_RELEASED = 16;
constexpr UINT8 USB_PLX_NO_DMA_CHANNEL = 0xFF;
// uPipeFlag: deletion of the pipe has begun.
constexpr UINT8 USB_PLX_PIPE_FLAG_DELETING = 0x4;
// uDmaType selecting scatter-gather DMA for IN data transfers.
constexpr UINT8 USB_PLX_DMA_TYPE_SCATTER = 2;

// uMagicCode: created, enabled (the interrupt routine serves only then),
// disabled.
constexpr UINT32 USB_PLX_MAGIC_CREATED = 0x17CC0000;
constexpr UINT32 USB_PLX_MAGIC_ENABLED = 0x17CC2280;
constexpr UINT32 USB_PLX_MAGIC_DISABLED = 0x17CCDEAD;

enum usb_tcd_ep0_stage {
    USB_TCD_EP0_STAGE_IDLE = 0,
    USB_TCD_EP0_STAGE_SETUP = 1,
    USB_TCD_EP0_STAGE_DATA_IN = 2,
    USB_TCD_EP0_STAGE_DATA_OUT = 3,
    USB_TCD_EP0_STAGE_STATUS_IN = 4,
    USB_TCD_EP0_STAGE_STATUS_OUT = 5,
    USB_TCD_EP0_STAGE_ACK_WAIT = 6,
    USB_TCD_EP0_STAGE_SETUP_PEND = 7,
    USB_TCD_EP0_STAGE_DATA_OUT_PEND = 8,
    USB_TCD_EP0_STAGE_STATUS_OUT_PEND = 9,
};

// One physical endpoint's registers as read at a moment, with its DMA
// channel's. uEpMaxPktSize is the driver's own: the max packet size of the
// pipe given the endpoint.
struct usb_plx_ctrl_ep_reg {
    UINT32 uEpCfg;
    UINT32 uEpRsp;
    UINT32 uEpIrqEnb;
    UINT32 uEpStat;
    UINT32 uEpAvail;
    UINT32 uEpMaxPktSize;
    UINT32 uEpDmaCount;
    UINT32 uEpDmaCtl;
    UINT32 uEpDmaStat;
    UINT32 uSetup0123;
    UINT32 uSetup4567;
};

struct usb_plx_tcd_data;

// One per PCI function, the bus device's driver data.
struct usb_plx_ctrl {
    vx::VXB_DEVICE_ID pDev;
    vx::spinlockIsr_t spinLock; // the instance's two interrupt-record lists
    INT32 uIrqStat0;            // of the interrupt being taken, masked
    INT32 uIrqStat1;
    UINT32 uIrqMask0;
    UINT32 uIrqMask1;
    UINT32 uMagicCode;
    usb_plx_ctrl_ep_reg epReg[USB_PLX_MAX_PHY_EPS]; // entry 0: endpoint 0's last snapshot
    usb_plx_tcd_data* pTCDData;
    unsigned long uRegBase[USB_PLX_BAR_COUNT]; // only the BAR in use is set
    UINT16 uFrameNumRecord;
    UINT16 uDeviceId;
    UINT8 uRevision;
    UINT8 uMaxEpNum;
    void* pRegAccessHandle;
};

// An interrupt as the routine saw it, queued for the interrupt task.
struct usb_plx_irq_box {
    DL_NODE irqNode;
    UINT32 uIrqStat0; // masked
    UINT32 uIrqStat1;
    UINT32 uEp0Stat;
    UINT32 uEp0Rsp;
    UINT32 uEp0Avail;
    UINT64 irqSeqno;
    UINT64 queuedAtNs; // board time, for the wait until the task takes it
    int includesReset;
    usb_plx_ctrl_ep_reg epReg[USB_PLX_MAX_PHY_EPS]; // entry 0 stays zero
};

// One per controller while loaded; the target layer's pTcdSpecific.
struct usb_plx_tcd_data {
    usbtgt_tcd* pTcd;
    DL_NODE tcdNode; // in gUsbPlxTcdList
    usb_tcd_ep0_stage ep0Stage;
    usb_plx_ctrl* pPlxCtrl;
    SEM_ID tcdSyncMutex; // tcdPipeList and endpoint assignment
    SEM_ID isrEventId;   // given for every queued interrupt record
    int isrHandlerThread;
    int uIrqStat0;
    int uIrqStat1;
    DL_LIST irqBoxFreeList;
    DL_LIST irqBoxPendList; // in arrival order
    UINT8 uMaxPhyEps;
    UINT8 uMaxLagicalEps;
    UINT16 inEpUseFlag;
    UINT16 outEpUseFlag;
    UINT8 uTestMode;
    UINT8 uDmaType;
    int isDeviceSuspend;
    int isRemoteWakeup;
    int isU1Enabled;
    int isU2Enabled;
    int isLTMEnabled;
    int isSelfPower;
    int isSoftConnected;
    UINT8 uSpeedRetries;
    DL_LIST tcdPipeList; // creation order; added at the tail
};

struct usb_plx_tcd_pipe {
    DL_NODE pipeNode;
    SEM_ID pPipeSyncMutex; // the request lists and status
    void* pUsbTgtPipe;
    void* pipeDmaTagId;
    void* pipeDmaMapId;
    usb_plx_tcd_data* pTCDData;
    usb_endpoint_descr* pEndpointDesc; // the target layer's
    DL_LIST pendingReqList;            // the first is the one being processed
    DL_LIST freeReqList;
    UINT16 uIsoPipeErpCount;
    UINT16 uIsoPipeCurErpIndex;
    UINT32 uEpCfgReg;
    UINT32 uEpRspReg;
    UINT32 uEpIrqenbReg;
    UINT16 uMaxPacketSize;
    UINT8 uNumTrans;
    UINT8 uEpAddr;
    UINT8 uEpDir; // 0x80 IN, 0 OUT
    UINT8 uEpType;
    UINT8 uUsage;
    UINT8 uSynchType;
    UINT8 uMaxBurst;
    UINT8 uInterval;
    UINT8 uDataToggle;
    UINT8 uConfigValue;
    UINT8 uInterface;
    UINT8 uAltSetting;
    UINT8 uPhyEpAddr;
    UINT8 uDmaChannel;
    UINT8 uPipeFlag;
    usbtgt_pipe_status status;
    // Under the instance's tcdSyncMutex: the holds of handlers that found
    // the pipe, and whether its deletion has taken it off the list.
    UINT16 uFinderHolds;
    bool bUnlinked;
};

// The controller reads these from memory: four little-endian words (bits
// of uDmaConfig in platform/board/usb3382Regs.h).
struct usb_plx_scat_dma_desc {
    UINT32 uDmaConfig;
    UINT32 uStartAddr;
    UINT32 uNextDesc;
    UINT32 uSpecificData;
};
static_assert(sizeof(usb_plx_scat_dma_desc) == vx::kPlxDescBytes);

// One buffer of an ERP, or a whole ERP in scatter-gather mode.
struct usb_plx_tcd_request {
    DL_NODE reqNode;
    usb_plx_tcd_pipe* pTCDPipe; // while pending
    USB_ERP* pErp;
    void* usrDataDmaMapId;
    UINT8* pCurrentBuffer; // null in scatter-gather mode
    UINT32 uXferSize;
    UINT32 uActLength;
    UINT32 uCurXferLength;
    UINT16 uErpBufIndex;
    UINT16 uErpBufCount;              // scatter-gather: capacity of pScatDesc
    usb_plx_scat_dma_desc* pScatDesc; // survives reuse
    UINT16 uPid;
    UINT8 uDmaMode;
    int bDmaActive;
    int bShortPkt;
    UINT64 originSeqno;
};

// --- Global state ---

extern DL_LIST gUsbPlxTcdList; // instances through tcdNode
// Set when a controller is connected, cleared when the host interface is
// enabled; while set the interrupt task discards what the controller reports.
extern int gIgnoreInterrupts;
// Revision id of the last controller created.
extern UINT8 CurrentPciRevisionId;

// Completion's diagnostics, printed by the interrupt side's reports.
extern UINT64 completingReqOriginSeqno;
extern void* completingRequestBuffer;
extern void* latestErpCallback;
extern void* erpCallbackBeforeLatest;
extern UINT64 lastCBWOutCompleteSeqno;
extern UINT64 lastCBWOutOriginSeqno;
extern UINT64 lastDataOutCompleteSeqno;
extern UINT64 lastDataOutOriginSeqno;
extern UINT64 lastCSWInCompleteSeqno;
extern UINT64 lastCSWInOriginSeqno;
extern UINT64 lastDataInCompleteSeqno;
extern UINT64 lastDataInOriginSeqno;

// --- Start-up settings, one entry per unit ---

constexpr int gUsbPlxTcdCount = 1;
constexpr size_t USB_PLX_STRING_BUFFER_LEN = 64;
extern UINT16 gUsbPlxTcdVid[gUsbPlxTcdCount]; // from board.conf
extern UINT16 gUsbPlxTcdPid[gUsbPlxTcdCount]; // from the board's USB product service
extern UINT16 gUsbPlxTcdBcdDevice[gUsbPlxTcdCount];
extern char* gUsbPlxTcdMfgString[gUsbPlxTcdCount];
extern char* gUsbPlxTcdProdString[gUsbPlxTcdCount];
extern char* gUsbPlxTcdSerialString[gUsbPlxTcdCount];
extern char* gUsbPlxTcdName[gUsbPlxTcdCount];
extern UINT8 gUsbPlxTcdConfigNum[gUsbPlxTcdCount];
extern int gUsbPlxTcdIsrPriority[gUsbPlxTcdCount];
extern UINT8 gUsbPlxTcdDmaType[gUsbPlxTcdCount];
extern char gUsbZelkoProductString[USB_PLX_STRING_BUFFER_LEN];
extern char gUsbZelkoSerialString[USB_PLX_STRING_BUFFER_LEN];

// --- Register access ---

// The bus address of the window (the BAR in use).
UINT32 usbPlxTcdRegisterBase(const usb_plx_ctrl* pPlxCtrl);
// The 32-bit register at `offset` of the controller's window, through the
// bus layer.
UINT32 usbPlxTcdRegRead(const usb_plx_ctrl* pPlxCtrl, UINT32 offset);
void usbPlxTcdRegWrite(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT32 value);
// Read, OR `set`, clear `clear`, write back.
void usbPlxTcdRegModify(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT32 clear, UINT32 set);
// The direct stores into the mapped window (the endpoint select byte, the
// test packet's byte count).
void usbPlxTcdRegStore8(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT8 value);
void usbPlxTcdRegStore16(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT16 value);
// An indexed register: IDXADDR written with `index`, then IDXDATA.
UINT32 usbPlxTcdIdxRead(const usb_plx_ctrl* pPlxCtrl, UINT32 index);
void usbPlxTcdIdxWrite(const usb_plx_ctrl* pPlxCtrl, UINT32 index, UINT32 value);

// --- Lookups ---

// "<function>: Invalid parameter <item> is NULL", the driver's one message
// for a missing record.
void usbPlxTcdInvalidParam(const char* function, const char* item);

// Endpoint uEpIndex's registers into epReg[uEpIndex] (its uEpMaxPktSize
// kept); an index above uMaxEpNum reads nothing.
STATUS usbPlxTcdEpRegReadStruct(usb_plx_ctrl* pPlxCtrl, UINT8 uEpIndex, usb_plx_ctrl_ep_reg* epReg);
STATUS usbPlxTcdEpRegRead(usb_plx_ctrl* pPlxCtrl, UINT8 uEpIndex);
// A pipe found by the interrupt task's handlers. A deletion on another task
// takes the pipe off the list at once; the memory goes with the last hold,
// so a handler never reads a freed pipe.
class UsbPlxPipeHold {
public:
    UsbPlxPipeHold() = default;
    UsbPlxPipeHold(usb_plx_tcd_data* data, usb_plx_tcd_pipe* pipe) : mData(data), mPipe(pipe) {}
    UsbPlxPipeHold(UsbPlxPipeHold&& other) noexcept
        : mData(std::exchange(other.mData, nullptr)), mPipe(std::exchange(other.mPipe, nullptr))
    {
    }
    UsbPlxPipeHold& operator=(UsbPlxPipeHold&&) = delete;
    ~UsbPlxPipeHold();

    usb_plx_tcd_pipe* get() const { return mPipe; }
    usb_plx_tcd_pipe* operator->() const { return mPipe; }
    explicit operator bool() const { return mPipe != nullptr; }

private:
    usb_plx_tcd_data* mData = nullptr;
    usb_plx_tcd_pipe* mPipe = nullptr;
};

// The first pipe of the instance on physical endpoint uPhyEpIndex, held, or
// an empty hold.
UsbPlxPipeHold usbPlxTcdPipeFind(usb_plx_tcd_data* pTCDData, UINT8 uPhyEpIndex);
// Frees a pipe off the list once no handler holds it.
void usbPlxTcdPipeFree(usb_plx_tcd_pipe* pTCDPipe);
// The request being processed on the pipe, or null.
usb_plx_tcd_request* usbPlxTcdFirstPendingReqGet(usb_plx_tcd_pipe* pTCDPipe);
UINT64 getCompletingReqOriginSeqno();
// Instance k of gUsbPlxTcdList counting from 0, or null.
usb_plx_tcd_data* usbPlxTcdDataByIndex(UINT8 uIndex);

// The records behind the lists' nodes.
inline usb_plx_tcd_data* usbPlxTcdDataOf(DL_NODE* node)
{
    return vx::dllOwner<usb_plx_tcd_data>(node, offsetof(usb_plx_tcd_data, tcdNode));
}
inline usb_plx_tcd_pipe* usbPlxTcdPipeOf(DL_NODE* node) { return reinterpret_cast<usb_plx_tcd_pipe*>(node); }
inline usb_plx_tcd_request* usbPlxTcdRequestOf(DL_NODE* node) { return reinterpret_cast<usb_plx_tcd_request*>(node); }
inline usb_plx_irq_box* usbPlxIrqBoxOf(DL_NODE* node) { return reinterpret_cast<usb_plx_irq_box*>(node); }

// --- What the USB host interface asks of the driver ---

STATUS usbPlxTcdEnable(usbtgt_tcd* pTcd, int isEn);
// 1 with VBUS present, 0 without, ERROR for a missing record.
int usbPlxTcdVbusPresent(usbtgt_tcd* pTcd);

// The interrupt record being handled and the one before it, and the last
// interrupt of each data handler.
UINT64 getCurrentPlxTcdInterruptSeqno();
UINT32 getCurrentPlxTcdInterruptStat0();
UINT32 getCurrentPlxTcdInterruptStat1();
const char* getCurrentPlxTcdInterruptHandler();
UINT64 getPreviousPlxTcdInterruptSeqno();
UINT32 getPreviousPlxTcdInterruptStat0();
UINT32 getPreviousPlxTcdInterruptStat1();
const char* getPreviousPlxTcdInterruptHandler();
UINT64 getLastTxEpIrqSeqno();
UINT64 getLastRxEpIrqSeqno();
UINT64 getLastTxDmaIrqSeqno();
UINT64 getLastRxDmaIrqSeqno();
void* getLastTxEpIrqCallback();
void* getLastTxDmaIrqCallback();
void* getLastRxEpIrqCallback();
void* getLastRxDmaIrqCallback();
