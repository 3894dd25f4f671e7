// The two contracts that meet in the USB target layer: the table of
// operations a controller driver (TCD) offers, and what the layer offers a
// function driver for moving data: target channels, pipes, transfer
// requests (ERPs), stalls, bus connect, remote wake-up and management
// notifications. The layer checks, maps its records to the TCD's handles
// and forwards; the TCD completes every ERP by calling its targCallback.
#pragma once

#include "platform/vx/dllLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/usbDescrLib.h"
#include "platform/vx/vxTypes.h"

struct usbtgt_tcd;
struct usbtgt_func_driver;
struct usb_erp;

// The TCD's own handle of a pipe: what its create-pipe operation stored.
using USBTGT_PIPE_HANDLE = void*;
using ERP_CALLBACK = void (*)(usb_erp* pErp);

// ERP completion codes (module 0x8411). A result of 0 counts as success.
constexpr int S_usbTgtTcdLib_ERP_SUCCESS = 0x841100;
constexpr int S_usbTgtTcdLib_INVALID_PARAM = 0x841101;
constexpr int S_usbTgtTcdLib_BAD_HANDLE = 0x841102;
constexpr int S_usbTgtTcdLib_OUT_OF_MEMORY = 0x841103;
constexpr int S_usbTgtTcdLib_OUT_OF_RESOURCES = 0x841104;
constexpr int S_usbTgtTcdLib_NOT_IMPLEMENTED = 0x841105;
constexpr int S_usbTgtTcdLib_GENERAL_FAULT = 0x841106;
constexpr int S_usbTgtTcdLib_NOT_INITIALIZED = 0x841107;
constexpr int S_usbTgtTcdLib_CANNOT_CANCEL = 0x841108;
constexpr int S_usbTgtTcdLib_TCD_FAULT = 0x841109;
constexpr int S_usbTgtTcdLib_ENDPOINT_IN_USE = 0x84110A;
constexpr int S_usbTgtTcdLib_APP_FAULT = 0x84110B;
constexpr int S_usbTgtTcdLib_ERP_RESTART = 0x84110C;
constexpr int S_usbTgtTcdLib_ERP_CANCELED = 0x84110D;

// Token PIDs of a buffer's stage.
constexpr UINT16 USB_PID_SETUP = 0x2D;
constexpr UINT16 USB_PID_IN = 0x69;
constexpr UINT16 USB_PID_OUT = 0xE1;

enum usb_erp_flags : UINT32 {
    USB_ERP_FLAG_NORMAL = 0,
    // Ends an IN transfer that fills its last packet with a zero-length one.
    USB_ERP_FLAG_ZLP_NEEDED = 1,
    USB_ERP_FLAG_RX_FAST_RETURN = 2,
    USB_ERP_FLAG_TX_ASAP = 4,
    USB_ERP_FLAG_TX_PADUP = 8,
};

struct usb_erp_bfr_list {
    UINT16 pid;
    UINT8* pBfr;
    UINT32 bfrLen;
    UINT32 actLen; // bytes moved, set by the TCD
};

// A transfer request. It belongs to its submitter, and to the TCD between
// submission and the one call of targCallback.
struct usb_erp {
    DL_NODE targLink; // the layer's
    void* targPtr;    // for control ERPs, the TCD record
    DL_NODE tcdLink;  // the TCD's while queued
    void* tcdPtr;
    void* userPtr; // the function driver's context
    UINT16 erpLen; // sizeof(usb_erp); every submitter sets it
    INT32 result;  // completion status, set before targCallback runs
    ERP_CALLBACK targCallback;
    ERP_CALLBACK userCallback;
    USBTGT_PIPE_HANDLE pPipeHandle;
    UINT16 transferType;
    UINT16 endpointId;
    void* pContext;
    UINT16 dataToggle; // 0 DATA0 (setup stage), 1 DATA1
    UINT16 bfrCount;   // 1 everywhere in this system
    usb_erp_flags erpFlags;
    usb_erp_bfr_list bfrList[1];
};
using USB_ERP = usb_erp;

// True for a completion the layer counts as success.
inline bool usbTgtErpSucceeded(INT32 result) { return result == 0 || result == S_usbTgtTcdLib_ERP_SUCCESS; }

// Context of the chapter-9 feature ioctls (codes 1 CLEAR_FEATURE, 3
// SET_FEATURE).
struct usbtgt_feature_param {
    UINT16 uIndex;      // wIndex
    UINT16 uFeature;    // wValue
    UINT8 uRequestType; // bmRequestType's recipient bits
};

// TCD ioctl codes besides the standard request codes (SET_SEL, 48, carries
// the 6 bytes the host sent).
constexpr int USBTGT_TCD_IOCTL_DEV_INFO_UPDATE = 0x100;
constexpr int USBTGT_TCD_IOCTL_PIPE_CONFIG = 0x200;
constexpr int USBTGT_TCD_IOCTL_PIPE_UNCONFIG = 0x400;

struct usbtgt_pipe_config_param {
    UINT32 uCmd;
    UINT32 uMaxErpCount;
    UINT32 uMaxErpBufCount;
    UINT32 uMaxErpBufSize;
    UINT32 uFlags;
    void* pPrivData; // the layer puts the TCD's pipe handle here
    UINT32 uEventTrigType;
    UINT32 uEventTrigCounter;
    void* pEventTrigCallback[2]; // with pEventTrigArg, four pointers in all
    void* pEventTrigArg[2];
    BOOL bEventTrigEn;
};

using USBTGT_TCD_CREATE_PIPE_FUNC = STATUS (*)(usbtgt_tcd* pTcd, usb_endpoint_descr* pEndpointDesc, UINT16 uConfigValue,
                                               UINT16 uInterface, UINT16 uAltSetting, USBTGT_PIPE_HANDLE* pPipeHandle);

// The operations of a TCD, in table order. Each returns OK or ERROR.
struct usbtgt_tcd_funcs {
    USBTGT_TCD_CREATE_PIPE_FUNC pTcdCreatePipe;
    STATUS (*pTcdDeletePipe)(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle);
    // Queues the ERP; its completion callback then runs exactly once.
    STATUS (*pTcdSubmitErp)(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, usb_erp* pErp);
    // Completes the ERP with S_usbTgtTcdLib_ERP_CANCELED, or refuses.
    STATUS (*pTcdCancelErp)(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, usb_erp* pErp);
    STATUS (*pTcdPipeStatusSet)(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, UINT16 uStatus);
    STATUS (*pTcdPipeStatusGet)(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, UINT16* pStatus);
    STATUS (*pTcdWakeup)(usbtgt_tcd* pTcd);
    STATUS (*pTcdGetFrameNum)(usbtgt_tcd* pTcd, UINT16* pFrameNum);
    STATUS (*pTcdSoftConnect)(usbtgt_tcd* pTcd, BOOL bConnect);
    STATUS (*pTcdIoctl)(usbtgt_tcd* pTcd, int code, void* pContext);
};

// Pipe status bits (the TCD's); the stall calls take 1 or 2.
using usbtgt_pipe_status = UINT32;
constexpr usbtgt_pipe_status USBTGT_PIPE_STATUS_STALL = 1;
constexpr usbtgt_pipe_status USBTGT_PIPE_STATUS_UNSTALL = 2;
constexpr usbtgt_pipe_status USBTGT_PIPE_STATUS_DELETING = 4;
constexpr usbtgt_pipe_status USBTGT_PIPE_STATUS_TOBE_STALL = 8;
constexpr usbtgt_pipe_status USBTGT_PIPE_STATUS_TOBE_UNSTALL = 16;
constexpr usbtgt_pipe_status USBTGT_PIPE_STATUS_PROCESSING = 32;
constexpr usbtgt_pipe_status USBTGT_PIPE_STATUS_DATA_PENDING = 64;

// A pipe a function opened, on its pipeList, found by endpoint address.
struct usbtgt_pipe {
    DL_NODE pipeListNode;
    SEM_ID pipeSynchMutex; // not created by the layer
    USBTGT_PIPE_HANDLE pipeHandle;
    usbtgt_func_driver* pFuncDriver;
    UINT8 uEpAddr; // direction bit included
    UINT8 uInterface;
    UINT8 uAltSetting;
    UINT8 uEpDir;  // 0 OUT, 0x80 IN
    UINT8 uEpType; // attributes bits 0-1
    usbtgt_pipe_status status;
};

// A function's target channel, from attach to detach.
struct usbtgt_func_channel {
    DL_NODE funcChNode;
    UINT32 targChannel;
    UINT32 uChannelSig; // the function's magic id when the channel was made
    usbtgt_func_driver* pFuncDriver;
};

// A handle is the signature OR a number from 1 to USBTGT_TARG_CHANNEL_MAX.
constexpr UINT32 USBTGT_TARG_CHANNEL_SIG = 0x43480000;
constexpr UINT32 USBTGT_TARG_CHANNEL_MAX = 0xFFFE;

// Management codes given to a function's mngmtFunc.
constexpr UINT16 TARG_MNGMT_ATTACH = 0;     // context: the configuration's usbtgt_device_info
constexpr UINT16 TARG_MNGMT_DETACH = 1;     // before the detach; null context
constexpr UINT16 TARG_MNGMT_DISCONNECT = 2; // null context
constexpr UINT16 TARG_MNGMT_BUS_RESET = 3;  // context: the new speed as a value (0 full .. 3 SuperSpeed)
constexpr UINT16 TARG_MNGMT_SUSPEND = 4;
constexpr UINT16 TARG_MNGMT_RESUME = 5;

// Function drivers' calls. Each returns OK or ERROR unless stated; a
// missing argument, function, TCD, table or table entry gives ERROR.
STATUS usbTgtCreatePipe(UINT32 targChannel, usb_endpoint_descr* pEndpointDesc, UINT8 uConfigValue, UINT8 uInterface,
                        UINT8 uAltSetting, usbtgt_pipe** ppPipe);
STATUS usbTgtDeletePipe(usbtgt_pipe* pPipe);
STATUS usbTgtConfigPipe(usbtgt_pipe* pPipe, usbtgt_pipe_config_param* pParam);
STATUS usbTgtUnConfigPipe(usbtgt_pipe* pPipe);
STATUS usbTgtSubmitErp(usbtgt_pipe* pPipe, usb_erp* pErp);
STATUS usbTgtCancelErp(usbtgt_pipe* pPipe, usb_erp* pErp);
STATUS usbTgtSetPipeStatus(usbtgt_pipe* pPipe, UINT16 uStatus);
STATUS usbTgtGetPipeStatus(usbtgt_pipe* pPipe, UINT16* pStatus);
STATUS usbTgtFuncRemoteWakeUp(usbtgt_func_driver* pFuncDriver);
STATUS usbTgtFuncFrameNumGet(usbtgt_func_driver* pFuncDriver, UINT16* pFrameNum);
// The function of a channel handle, or null.
usbtgt_func_driver* usbTgtTargChannelToFuncDriver(UINT32 targChannel);
// A targCallback for ERPs that only need their userCallback called.
void usbTgtErpCallback(usb_erp* pErp);

// The layer's own and its controller driver's.
STATUS usbTgtTcdSoftConnect(usbtgt_tcd* pTcd, BOOL bConnect);
// The result of the function's mngmtFunc; ERROR when it has none.
STATUS usbTgtFuncMngmtCallback(usbtgt_func_driver* pFuncDriver, UINT16 mngmtCode, void* pContext);
// The new handle (the lowest free number), or 0.
UINT32 usbTgtFuncTargChannelCreate(usbtgt_func_driver* pFuncDriver);
STATUS usbTgtFuncTargChannelDestroy(UINT32 targChannel);
usbtgt_func_channel* usbTgtTargChannelFind(UINT32 targChannel);

// Lookups, reporting a miss with the caller's file and line.
usbtgt_pipe* __usbTgtFindPipeByEpIndex(usbtgt_func_driver* pFuncDriver, UINT8 uEpAddr, BOOL bReport, const char* file,
                                       int line);
usbtgt_func_driver* __usbTgtFindFuncByEpIndex(usbtgt_tcd* pTcd, UINT8 uEpAddr, const char* file, int line);
usbtgt_func_driver* __usbTgtFindFuncByInterface(usbtgt_tcd* pTcd, UINT8 uInterface, const char* file, int line);

#define usbTgtFindPipeByEpIndex(pFuncDriver, uEpAddr) \
    __usbTgtFindPipeByEpIndex((pFuncDriver), (uEpAddr), TRUE, __FILE__, __LINE__)
#define usbTgtFindFuncByEpIndex(pTcd, uEpAddr) __usbTgtFindFuncByEpIndex((pTcd), (uEpAddr), __FILE__, __LINE__)
#define usbTgtFindFuncByInterface(pTcd, uInterface) \
    __usbTgtFindFuncByInterface((pTcd), (uInterface), __FILE__, __LINE__)
