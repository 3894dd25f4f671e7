// The USB target layer's records and registry. The layer stands between
// the controller drivers (TCDs), each owning one device controller, and
// the function drivers, each one USB function: it binds each function to a
// configuration of its TCD, builds what the host reads at enumeration,
// answers endpoint 0 and relays transfers and bus events. Records are
// found by name and unit ("/usbTgt" unit 0) and carry a magic id that
// tells their registration state.
#pragma once

#include <atomic>

#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/dllLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/usbDescrLib.h"
#include "platform/vx/vxBus.h"
#include "platform/vx/vxTypes.h"

// Magic ids. An added record's id carries every bit of its signature; a
// created (or removed) one is ADD_EN, which passes neither test.
constexpr UINT32 USBTGT_MAGIC_ID_ADD_EN = 0xE0000ADD;
constexpr UINT32 USBTGT_TCD_MAGIC_SIG = 0x54430000;  // "TC"
constexpr UINT32 USBTGT_FUNC_MAGIC_SIG = 0x46430000; // "FC"
constexpr UINT32 USBTGT_MAGIC_ID_INVALID = 0xDEADFDCD;

constexpr bool usbTgtMagicCarries(UINT32 id, UINT32 signature) { return (id & signature) == signature; }

// Configuration values a function may ask to join.
constexpr UINT8 USBTGT_MAX_CONFIG_TO_BIND = 5;
// Names compare over this many characters.
constexpr size_t USBTGT_NAME_COMPARE_LEN = 31;
constexpr int USBTGT_MAX_HW_EPS = 16;
constexpr int USBTGT_DATA_BFR_SIZE = 256;

// Bus speeds as uSpeed holds them.
constexpr UINT8 USB_SPEED_FULL = 0;
constexpr UINT8 USB_SPEED_LOW = 1;
constexpr UINT8 USB_SPEED_HIGH = 2;
constexpr UINT8 USB_SPEED_SUPER = 3;

// Mutex options of the records' semaphores: priority queueing,
// deletion-safe, priority inheritance.
constexpr int USBTGT_MUTEX_OPTIONS = 0x0D;

struct usbtgt_ep_caps {
    UINT16 uMaxPktSize;
    UINT8 uXferTypeBitMap; // bit n: transfer type n possible
    UINT8 uSyncTypeBitMap;
    UINT8 uUsageTypeBitMap;
    UINT8 uMaxTransactions;
    BOOL bUsable;     // TRUE while free
    BOOL bRxTxShared; // IN and OUT of this number are one hardware endpoint
};

struct usbtgt_device_info {
    usbtgt_ep_caps txEpCaps[USBTGT_MAX_HW_EPS]; // IN, by hardware endpoint number
    usbtgt_ep_caps rxEpCaps[USBTGT_MAX_HW_EPS]; // OUT
    UINT16 uDeviceFeature;                      // GET_STATUS(device) bits
    UINT8 uDevSpeedCap;                         // bit 3: SuperSpeed-capable
    UINT8 uUsb2Extension;
    UINT8 uLTMCap;
    void* pExtAttr;
};

constexpr UINT8 USBTGT_SPEED_CAP_SUPER = 0x08;

struct usbtgt_tcd_info {
    vx::VXB_DEVICE_ID pDev;
    usbtgt_tcd_funcs* pTcdFuncs;
    void* pTcdSpecific;
    usbtgt_device_info DeviceInfo;
    UINT16 uVendorID;
    UINT16 uProductID;
    UINT16 uBcdDevice;
    char* pMfgString;
    char* pProdString;
    char* pSerialString;
    char* pTcdName;
    UINT8 uTcdUnit;
    UINT8 uConfigCount; // configurations made at once
};

struct usbtgt_tcd {
    DL_NODE usbTgtTcdNode;
    SEM_ID tcdMutex;
    DL_LIST funcList;   // through funcInTcdListNode
    DL_LIST configList; // configuration value N is the N-th entry
    DL_LIST strDescList;
    INT32 controlErpUsed;           // 1 while a stage owns controlErp; changed only atomically
    USBTGT_PIPE_HANDLE controlPipe; // the TCD's handle of endpoint 0
    usb_erp controlErp;
    usb_setup SetupPkt;
    UINT8 dataBfr[USBTGT_DATA_BFR_SIZE];
    UINT32 uTCDMagicID;
    UINT16 uVendorID;
    UINT16 uProductID;
    UINT16 uBcdDevice;
    char* pMfgString;
    char* pProdString;
    char* pSerialString;
    char* pTcdName;
    UINT8 uTcdUnit;
    vx::VXB_DEVICE_ID pDev;
    usbtgt_tcd_funcs* pTcdFuncs;
    void* pTcdSpecific;
    usbtgt_device_info DeviceInfo;
    usb_device_descr DeviceDesc;
    usb_device_qualifier_descr devQualifierDesc;
    const usb_language_descr* pUsbTgtLangDescr;
    const UINT8* pBosBuf;
    UINT16 uBosBufLen;
    UINT8 uSpeed; // USB_SPEED_*, written by the TCD
    UINT8 uDeviceAddress;
    UINT8 uAddrToSet;
    UINT8 uCurrentConfig; // 0: not configured
    UINT8 uStrListIndexUsed;
    BOOL bWakeupEnable;
};

struct usbtgt_config {
    DL_NODE configNode;
    usbtgt_tcd* pTcd;
    usb_config_descr ConfigDesc;
    usb_config_descr OtherSpeedConfigDesc;
    struct {
        UINT8 length;
        UINT8 descriptorType;
        UINT8 attributes;
    } OtgDesc;                     // stays empty
    usbtgt_device_info DeviceInfo; // endpoints are taken from and returned to this copy
    SEM_ID ConfigMutex;
    UINT8 uConfigIndex; // 0-based position in configList
    UINT8 uIfNumUsed;
    UINT8 uEpNumUsed;
    BOOL bIadNeeded;
};

// A function driver's callbacks. Each takes pCallbackParam and the
// function's channel first and returns OK or ERROR; a null entry means the
// function does not handle that request.
using USB_TARG_MANAGEMENT_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT16 mngmtCode, void* pContext);
using USB_TARG_FEATURE_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT8 requestType, UINT16 feature,
                                         UINT16 index);
using USB_TARG_CONFIGURATION_GET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT8* pConfiguration);
using USB_TARG_CONFIGURATION_SET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT8 configuration);
using USB_TARG_DESCRIPTOR_GET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT8 requestType,
                                                UINT8 descriptorType, UINT8 descriptorIndex, UINT16 languageId,
                                                UINT16 length, UINT8* pBfr, UINT16* pActLen);
using USB_TARG_DESCRIPTOR_SET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT8 requestType,
                                                UINT8 descriptorType, UINT8 descriptorIndex, UINT16 languageId,
                                                UINT16 length, UINT8* pBfr);
using USB_TARG_INTERFACE_GET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT16 interfaceIndex,
                                               UINT8* pAltSetting);
using USB_TARG_INTERFACE_SET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT16 interfaceIndex,
                                               UINT8 altSetting);
using USB_TARG_STATUS_GET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT16 requestType, UINT16 index,
                                            UINT16 length, UINT8* pBfr);
using USB_TARG_ADDRESS_SET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT16 deviceAddress);
using USB_TARG_SYNCH_FRAME_GET_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT16 endpoint, UINT16* pFrameNum);
using USB_TARG_VENDOR_SPECIFIC_FUNC = STATUS (*)(void* pParam, UINT32 targChannel, UINT8 requestType, UINT8 request,
                                                 UINT16 value, UINT16 index, UINT16 length);

struct usbTargCallbackTable {
    USB_TARG_MANAGEMENT_FUNC mngmtFunc;
    USB_TARG_FEATURE_FUNC featureClear;
    USB_TARG_FEATURE_FUNC featureSet;
    USB_TARG_CONFIGURATION_GET_FUNC configurationGet; // not called by the layer
    USB_TARG_CONFIGURATION_SET_FUNC configurationSet;
    USB_TARG_DESCRIPTOR_GET_FUNC descriptorGet;
    USB_TARG_DESCRIPTOR_SET_FUNC descriptorSet; // not called by the layer
    USB_TARG_INTERFACE_GET_FUNC interfaceGet;
    USB_TARG_INTERFACE_SET_FUNC interfaceSet;
    USB_TARG_STATUS_GET_FUNC statusGet; // not called by the layer
    USB_TARG_ADDRESS_SET_FUNC addressSet;
    USB_TARG_SYNCH_FRAME_GET_FUNC synchFrameGet;
    USB_TARG_VENDOR_SPECIFIC_FUNC vendorSpecific;
};
using USB_TARG_CALLBACK_TABLE = usbTargCallbackTable;

struct usbtgt_func_info {
    usb_descr_hdr** ppFsFuncDescTable; // null-terminated
    usb_descr_hdr** ppHsFuncDescTable;
    usb_descr_hdr** ppSsFuncDescTable;
    USB_TARG_CALLBACK_TABLE* pFuncCallbackTable;
    void* pCallbackParam;
    void* pFuncSpecific;
    char* pFuncName;
    char* pTcdName; // the TCD to bind to
    UINT8 uFuncUnit;
    UINT8 uTcdUnit;
    UINT8 uConfigToBind; // 1 to 5
    void* pExtInfo;
};

struct usbtgt_func_driver {
    DL_NODE funcDriverNode;
    DL_NODE funcInTcdListNode;
    vx::VXB_DEVICE_ID pDev;
    SEM_ID funcMutex;
    UINT32 uFuncMagicID;
    UINT32 targChannel; // 0 before the first attach
    DL_LIST pipeList;
    usbtgt_tcd* pTcd; // while attached
    usb_descr_hdr** ppFsFuncDescTable;
    usb_descr_hdr** ppHsFuncDescTable;
    usb_descr_hdr** ppSsFuncDescTable;
    USB_TARG_CALLBACK_TABLE* pFuncCallbackTable;
    void* pCallbackParam;
    void* pFuncSpecific;
    char* pFuncName;
    char* pTcdName;
    UINT8 uFuncUnit;
    UINT8 uTcdUnit;
    UINT8 uConfigToBind;
    UINT8 uCurrentConfig;
    UINT32 uExFlag;
    usbtgt_config* pConfig; // while attached
    UINT8* pSsDescBuf;
    UINT8* pHsDescBuf;
    UINT8* pFsDescBuf;
    UINT16 uSsDescBufLen;
    UINT16 uHsDescBufLen;
    UINT16 uFsDescBufLen;
    UINT8 uIADDesc[8];
    UINT16 uFuncStauts;
    UINT8 uIfNumUsed;
    UINT8 uIfNumMin;
    UINT8 uIfNumMax; // one past the last
};

// The registry's state.
extern DL_LIST gUsbTgtTcdList;
extern DL_LIST gUsbTgtFuncDriverList;
extern DL_LIST gUsbTgtTargChList;
extern SEM_ID gUsbTgtTcdListLock;
extern SEM_ID gUsbTgtFuncListLock;
extern SEM_ID gUsbTgtTargChListLock;
extern UINT16 gUsbTgtTcdMaggicIdIndex;
extern UINT16 gUsbTgtFuncMaggicIdIndex;
extern std::atomic<UINT32> gUsbTgtInited;

[[nodiscard]] STATUS usbTgtInit();
// ERROR, leaving everything in place, while anything is registered.
[[nodiscard]] STATUS usbTgtExit();

usbtgt_tcd* usbTgtTcdCreate(usbtgt_tcd_info* pTcdInfo);
STATUS usbTgtTcdAdd(usbtgt_tcd* pTcd);
STATUS usbTgtTcdRemove(usbtgt_tcd* pTcd);
STATUS usbTgtTcdDestroy(usbtgt_tcd* pTcd);
usbtgt_func_driver* usbTgtFuncCreate(usbtgt_func_info* pFuncInfo);
STATUS usbTgtFuncAdd(usbtgt_func_driver* pFuncDriver);
STATUS usbTgtFuncRemove(usbtgt_func_driver* pFuncDriver);
STATUS usbTgtFuncDestroy(usbtgt_func_driver* pFuncDriver);
usbtgt_tcd* usbTgtFindTcdByName(const char* pTcdName, UINT8 uTcdUnit);
usbtgt_func_driver* usbTgtFindFuncByName(const char* pFuncName, UINT8 uFuncUnit);

// The registry's own.
usbtgt_config* usbTgtConfigCreate();
STATUS usbTgtConfigDestroy(usbtgt_config* pConfig);
// The next id of a signature, or USBTGT_MAGIC_ID_INVALID for another one.
UINT32 usbTgtMaggicIDRequire(UINT32 signature);

// The configuration of value uConfigValue (the N-th of configList), or null.
usbtgt_config* usbTgtTcdConfigGet(usbtgt_tcd* pTcd, UINT8 uConfigValue);

// Walks a list's records.
inline usbtgt_func_driver* usbTgtFuncOfTcdNode(DL_NODE* node)
{
    return vx::dllOwner<usbtgt_func_driver>(node, offsetof(usbtgt_func_driver, funcInTcdListNode));
}
