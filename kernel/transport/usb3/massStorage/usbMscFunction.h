// The USB mass-storage function as a function driver of the USB target
// layer: its configuration row, its descriptors and callbacks, the
// creation of its records at start-up, its two bulk pipes as the host
// configures the device, the class requests (mass-storage reset, Get Max
// LUN), the standard requests handed to a function, and the layer's
// management events.
#pragma once

#include "kernel/transport/usb3/massStorage/usbMsc.h"

struct usr_usbTgt_msc_config {
    char tcdName[31];
    UINT8 tcdUnit;
    char funcName[32];
    char devProtocol[32];
    UINT8 funcUnit;
    UINT8 configNum;
    char devName[255];
    char devRemovable[32];
    char devReadonly[32];
};

extern usr_usbTgt_msc_config usrUsbTgtMscConfigTable[];
extern UINT8 g_usbTgtMscInit;
extern INT32 g_usbConfigCount;

constexpr size_t kUsbZelkoSerialStringSize = 64;
// The unit serial number with '0' as its second character.
extern char gUsbZelkoSerialString[kUsbZelkoSerialStringSize];

// The one descriptor set given for every speed (the layer derives the
// per-speed forms): interface, bulk-OUT 0x01 and bulk-IN 0x81 at 1024 with
// their SuperSpeed companions (burst 14), then null.
extern UINT8 gMscIfDescr[9];
extern UINT8 gMscSSBulkOutEpDescr[7];
extern UINT8 gMscBulkOutEpCompDescr[6];
extern UINT8 gMscSSBulkInEpDescr[7];
extern UINT8 gMscBulkInEpCompDescr[6];
extern usb_descr_hdr* gMscSuperSpeedDescHdr[6];

extern USB_TARG_CALLBACK_TABLE usbTgtMscCallbackTable;

// Class requests of the interface.
constexpr UINT8 kUsbMscClassOutRequestType = 0x21;
constexpr UINT8 kUsbMscClassInRequestType = 0xA1;
constexpr UINT8 kUsbMscResetRequest = 0xFF;
constexpr UINT8 kUsbMscGetMaxLunRequest = 0xFE;

// --- Start-up ---

// Starts the function unless the board is a Tolven with debug bits set.
void usrUsbTgtMscInit();
void usrUsbTgtMscUnInit();
STATUS usbTgtMscInit(int devCount);
void usbTgtMscExit();

// --- Records ---

usb_tgt_msc_dev* usbTgtMscDevNew();
usb_tgt_msc_lun* usbTgtMscLunNew(usb_tgt_msc_dev* pUsbTgtMscDev, UINT32 lunIndex);
STATUS usbTgtMscLunAttach(usb_tgt_msc_dev* pUsbTgtMscDev, usb_tgt_msc_lun* pUsbTgtMscLun);
// The records are never freed: these do nothing.
void usbTgtMscDevDelete(usb_tgt_msc_dev* pUsbTgtMscDev);
void usbTgtMscLunDelete(usb_tgt_msc_lun* pUsbTgtMscLun);
void usbTgtMscLunListUpdate(usb_tgt_msc_dev* pUsbTgtMscDev);

// --- Binding and pipes ---

STATUS usbTgtMscDriverBind(usb_tgt_msc_dev* pUsbTgtMscDev, int configIndex);
STATUS usbTgtMscDriverUnBind(usb_tgt_msc_dev* pUsbTgtMscDev);
STATUS usbTgtMscCreatePipes(usb_tgt_msc_dev* pUsbTgtMscDev);
void usbTgtMscDeletePipes(usb_tgt_msc_dev* pUsbTgtMscDev);
// Cancels the outstanding bulk ERPs, creates the pipes when asked, and arms
// the CBW reception again.
STATUS __usbTgtMscResetBulkPipes(usb_tgt_msc_dev* pUsbTgtMscDev, BOOL createPipes, const char* file, int line);

// --- The layer's callbacks (first argument: the device record) ---

STATUS usbTgtMscMngmtFunc(void* param, UINT32 targChannel, UINT16 mngmtCode, void* pContext);
STATUS usbTgtMscFeatureClear(void* param, UINT32 targChannel, UINT8 requestType, UINT16 feature, UINT16 index);
STATUS usbTgtMscFeatureSet(void* param, UINT32 targChannel, UINT8 requestType, UINT16 feature, UINT16 index);
STATUS usbTgtMscConfigurationSet(void* param, UINT32 targChannel, UINT8 configuration);
STATUS usbTgtMscInterfaceGet(void* param, UINT32 targChannel, UINT16 interfaceNum, UINT8* pAlternateSetting);
STATUS usbTgtMscInterfaceSet(void* param, UINT32 targChannel, UINT16 interfaceNum, UINT8 alternateSetting);
STATUS usbTgtMscVendorSpecific(void* param, UINT32 targChannel, UINT8 requestType, UINT8 request, UINT16 value,
                               UINT16 index, UINT16 length);

// --- Shows ---

void usbTgtMscConfigShow();
void usbTgtMscShow();
