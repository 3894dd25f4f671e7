// The USB mass-storage function's records: the bulk-only wrappers, the one
// device record and its sixteen LUN records, the command handler contract,
// and the small operations that submit a bulk ERP and reserve the shared
// 256 KiB data buffer. The records live from initialisation to power-off.
#pragma once

#include <source_location>

#include "abi/kernelRtpRecords.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/dllLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/xbdLib.h"

// --- Bulk-only wrappers (multi-byte fields little-endian) ---

constexpr UINT32 kUsbMscCbwSignature = 0x43425355; // "USBC"
constexpr UINT32 kUsbMscCswSignature = 0x53425355; // "USBS"
constexpr UINT32 kUsbMscCbwSize = 31;
constexpr UINT32 kUsbMscCswSize = 13;
constexpr UINT32 kUsbMscCdbMax = 16;
constexpr UINT8 kUsbMscCbwFlagIn = 0x80; // bmCBWFlags: data to the host

constexpr UINT8 kUsbMscCswPassed = 0;
constexpr UINT8 kUsbMscCswFailed = 1;
constexpr UINT8 kUsbMscCswPhaseError = 2;

struct __attribute__((packed)) usbMscCbw {
    UINT32 dCBWSignature;
    UINT32 dCBWTag;
    UINT32 dCBWDataTransferLength;
    UINT8 bmCBWFlags;
    UINT8 bCBWLUN;
    UINT8 bCBWCBLength;
    UINT8 CBWCB[kUsbMscCdbMax];
};
static_assert(sizeof(usbMscCbw) == kUsbMscCbwSize);
static_assert(offsetof(usbMscCbw, dCBWDataTransferLength) == 8 && offsetof(usbMscCbw, bmCBWFlags) == 12);
static_assert(offsetof(usbMscCbw, bCBWCBLength) == 14 && offsetof(usbMscCbw, CBWCB) == 15);

struct __attribute__((packed)) usbMscCsw {
    UINT32 dCSWSignature;
    UINT32 dCSWTag;
    UINT32 dCSWDataResidue;
    UINT8 bCSWStatus;
};
static_assert(sizeof(usbMscCsw) == kUsbMscCswSize);
static_assert(offsetof(usbMscCsw, dCSWDataResidue) == 8 && offsetof(usbMscCsw, bCSWStatus) == 12);

// --- Transfer directions and sizes ---

// USB token packet ids naming a bulk ERP's pipe.
constexpr UINT16 kUsbMscPidIn = 0x69;
constexpr UINT16 kUsbMscPidOut = 0xE1;

constexpr UINT32 kUsbMscLunCount = 16;
// Every LUN's block size (`perBlockSize`).
constexpr UINT32 kUsbMscBlockSize = 512;
constexpr UINT32 kUsbMscBufSize = 0x40000;
// The most elements one IN scatter-gather ERP carries; an OUT one carries 1.
constexpr UINT32 kUsbMscInSglMax = 520;
static_assert(kUsbMscInSglMax == kQvSgListMaxElements);

// `uBufState`: whether `pBuf` is taken by a command.
constexpr UINT8 kUsbMscBufFree = 0;
constexpr UINT8 kUsbMscBufReserved = 2;

// --- LUN record ---

// Fixed-format sense data.
struct __attribute__((packed)) senseData {
    UINT8 responseCode; // 0x70
    UINT8 obsolete;
    UINT8 senseKey;
    UINT8 info[4];
    UINT8 additionalSenseLgth; // 10
    UINT8 cmdSpecificInfo[4];
    UINT8 asc;
    UINT8 ascq;
    UINT8 fieldReplaceableUnitCode;
    UINT8 senseKeySpecific[3];
};
static_assert(sizeof(senseData) == 18 && offsetof(senseData, asc) == 12 && offsetof(senseData, ascq) == 13);

constexpr UINT8 kUsbMscSenseResponseCode = 0x70;
constexpr UINT8 kUsbMscSenseAdditionalLength = 10;

union capacityData {
    UINT8 cap10[8];
    UINT8 cap16[32];
};

// The MODE SENSE/SELECT parameter lists: a 4- or 8-byte header, then the
// 10-byte device parameters page.
constexpr UINT32 kUsbMscModeParamListSize = 14;
constexpr UINT32 kUsbMscModeParamList10Size = 18;
// The cache line: the controller receives OUT data only into buffers that
// start on one (the LUN record is allocated on one).
constexpr size_t kUsbMscDmaAlignment = 32;

enum usb_tgt_msc_dev_state {
    USB_MSC_DEV_INIT = 1,
    USB_MSC_DEV_CONNECT = 2,
    USB_MSC_DEV_DISCONNECT = 4,
    USB_MSC_DEV_CONFIG = 8,
    USB_MSC_DEV_ADDRESS = 16,
};

enum usb_tgt_msc_lun_state {
    USB_MSC_LUN_INIT = 1,
    USB_MSC_LUN_DETACH = 2,
    USB_MSC_LUN_ATTACH = 3,
    USB_MSC_LUN_DELETE = 4,
};

struct usb_tgt_msc_dev;

struct usb_tgt_msc_lun {
    int bReadOnly;
    int bRemovable;
    senseData* pSenseData;
    ::capacityData capacityData;
    void* j1Buffer;
    UINT32 j1BufferLen;
    usb_tgt_msc_lun_state lunState;
    UINT32 lunIndex;
    UINT32 perBlockSize;
    UINT64 nBlocks;
    usb_tgt_msc_dev* pUsbTgtMscDev;
    int mediaRemoved;
    int mediaReady;
    int mediaChanged;
    UINT8 mediaPrevent;
    UINT8 pwrConditions;
    // MODE SELECT receives its parameter list straight into these two.
    alignas(kUsbMscDmaAlignment) UINT8 deviceParamList[kUsbMscModeParamListSize];
    UINT8 deviceParamListMask[kUsbMscModeParamListSize];
    alignas(kUsbMscDmaAlignment) UINT8 deviceParamList10[kUsbMscModeParamList10Size];
    UINT8 deviceParamListMask10[kUsbMscModeParamList10Size];
    ::bio bio;
    SEM_ID bioDoneSem;
};

// --- Device record ---

// The bulk-IN ERP with room for a whole scatter-gather list: the entries
// past the record's own continue its buffer list.
struct usbMscInErp {
    usb_erp erp;
    usb_erp_bfr_list moreBfrs[kUsbMscInSglMax - 1];
};
static_assert(offsetof(usb_erp, bfrList) + sizeof(usb_erp_bfr_list) == sizeof(usb_erp));
static_assert(offsetof(usbMscInErp, moreBfrs) == sizeof(usb_erp));

struct usb_tgt_msc_dev {
    UINT32 targChannel;
    DL_NODE devNode;
    usbtgt_func_driver* pFuncDriver;
    char tcdName[31];
    INT32 tcdUnit;
    char protocolType[32];
    usb_tgt_msc_dev_state devState;
    UINT32 uCurConfig;
    UINT32 uAltSetting;
    UINT32 nLuns;
    SEM_ID lunEventId;
    usb_tgt_msc_lun* lunList[kUsbMscLunCount];
    usb_tgt_msc_lun* pCurrentLun;
    usbtgt_pipe* bulkOutPipe;
    usbtgt_pipe* bulkInPipe;
    usb_erp bulkOutErp;
    usbMscInErp bulkInErp;
    UINT8* pCBW;
    UINT8* pCSW;
    UINT8* pBuf;
    UINT8 uBufState;
    const char* uBufFile;
    int uBufLine;
    UINT8 bulkOutPipeState;
    UINT8 bulkInPipeState;
    UINT8 bulkOutErpState;
    UINT8 bulkInErpState;
    UINT32 bulkOutErpStartCounter;
    UINT32 bulkInErpStartCounter;
    UINT8 cmd[kUsbMscCdbMax];
    UINT8 uCmdStatus;
    UINT32 cmdLen;
    UINT32 uActLen;
    UINT32 uTotalLen;
    UINT32 uConfigCount;
};

// The device record a `devNode` of the device list belongs to.
inline usb_tgt_msc_dev* usbTgtMscDevOfNode(DL_NODE* node)
{
    return vx::dllOwner<usb_tgt_msc_dev>(node, offsetof(usb_tgt_msc_dev, devNode));
}

// The wrappers as the device record's buffers hold them.
inline usbMscCbw* usbTgtMscCbw(usb_tgt_msc_dev* dev) { return reinterpret_cast<usbMscCbw*>(dev->pCBW); }
inline usbMscCsw* usbTgtMscCsw(usb_tgt_msc_dev* dev) { return reinterpret_cast<usbMscCsw*>(dev->pCSW); }

// --- Command handler contract ---
// A handler leaves the LUN's sense data set and returns OK or ERROR. A
// data-in handler sets the data pointer and the size it will send; a
// data-out handler the buffer and the size to receive.
using UsbMscHandler = STATUS (*)(usb_tgt_msc_lun* pLun);
using UsbMscDataHandler = STATUS (*)(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);

// --- Bulk ERP submission ---

// Fills and submits the pipe's single ERP (pid kUsbMscPidIn or
// kUsbMscPidOut); ERROR for another pid, a null argument, a busy pipe or a
// failed submission, which leaves the pipe free for the next one.
STATUS usbTgtMscBulkErpInit(usb_tgt_msc_dev* pUsbTgtMscDev, UINT8* pData, UINT32 size, UINT16 pid,
                            ERP_CALLBACK callback);
// The same for a scatter-gather list: up to kUsbMscInSglMax elements IN,
// one OUT.
STATUS usbTgtMscBulkErpInitSgl(usb_tgt_msc_dev* pUsbTgtMscDev, const qvSgList* pSgl, UINT32 size, UINT16 pid,
                               ERP_CALLBACK callback);

// --- The shared data buffer ---

// Reserves `pBuf`, recording the caller; null when it is already reserved.
UINT8* usbTgtMscEmptyBufGet(usb_tgt_msc_dev* pUsbTgtMscDev,
                            std::source_location where = std::source_location::current());
// Gives `pBuf` back, recording the caller; a release of a free buffer is
// reported and leaves it free.
void usbTgtMscEmptyBufRelease(usb_tgt_msc_dev* pUsbTgtMscDev,
                              std::source_location where = std::source_location::current());

// --- The device list and the block-device form (no caller in this system) ---

extern DL_LIST g_usbTgtMscDevList;
extern SEM_ID g_usbTgtMscListEvent;

// The listed device bound to that controller driver, or null.
usb_tgt_msc_dev* usbTgtMscDevFind(const char* tcdName, int tcdUnit);
// True for a name with ':' followed by a partition number from 1 to 24.
BOOL usbTgtMscIsPartition(const char* devName);
// The block device of that name (a partition's name cut to its device), or
// NULLDEV.
device_t usbTgtMscXBDPartHandleGet(const char* devName);
// Gives the semaphore the block I/O record carries in its caller field.
void usbTgtMscDevBioDone(bio* pBio);
