#include "kernel/transport/usb3/massStorage/usbMscFunction.h"

#include <cstdio>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/bspPlatform.h"
#include "kernel/board/serialNumber.h"
#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscLog.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscScsi.h"
#include "kernel/transport/usb3/massStorage/usbMscWrite.h"
#include "kernel/transport/usb3/target/usbTgtControl.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"

usr_usbTgt_msc_config usrUsbTgtMscConfigTable[] = {
    {"/usbTgt", 0, "usbTgtMsc", "RBC", 0, 1, "/ram0", "n", "n"},
};
UINT8 g_usbTgtMscInit = 0;
INT32 g_usbConfigCount = 0;
char gUsbZelkoSerialString[kUsbZelkoSerialStringSize] = {};

UINT8 gMscIfDescr[9] = {0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00};
UINT8 gMscSSBulkOutEpDescr[7] = {0x07, 0x05, 0x01, 0x02, 0x00, 0x04, 0x00};
UINT8 gMscBulkOutEpCompDescr[6] = {0x06, 0x30, 0x0E, 0x00, 0x00, 0x00};
UINT8 gMscSSBulkInEpDescr[7] = {0x07, 0x05, 0x81, 0x02, 0x00, 0x04, 0x00};
UINT8 gMscBulkInEpCompDescr[6] = {0x06, 0x30, 0x0E, 0x00, 0x00, 0x00};
usb_descr_hdr* gMscSuperSpeedDescHdr[6] = {
    reinterpret_cast<usb_descr_hdr*>(gMscIfDescr),
    reinterpret_cast<usb_descr_hdr*>(gMscSSBulkOutEpDescr),
    reinterpret_cast<usb_descr_hdr*>(gMscBulkOutEpCompDescr),
    reinterpret_cast<usb_descr_hdr*>(gMscSSBulkInEpDescr),
    reinterpret_cast<usb_descr_hdr*>(gMscBulkInEpCompDescr),
    nullptr,
};

USB_TARG_CALLBACK_TABLE usbTgtMscCallbackTable = {
    .mngmtFunc = usbTgtMscMngmtFunc,
    .featureClear = usbTgtMscFeatureClear,
    .featureSet = usbTgtMscFeatureSet,
    .configurationGet = nullptr,
    .configurationSet = usbTgtMscConfigurationSet,
    .descriptorGet = nullptr,
    .descriptorSet = nullptr,
    .interfaceGet = usbTgtMscInterfaceGet,
    .interfaceSet = usbTgtMscInterfaceSet,
    .statusGet = nullptr,
    .addressSet = nullptr,
    .synchFrameGet = nullptr,
    .vendorSpecific = usbTgtMscVendorSpecific,
};

namespace {

constexpr size_t kTcdNameCopied = 30;

// A feature request of another direction or type than standard, to device.
constexpr UINT8 kRequestTypeNonStandard = USB_RT_DEV_TO_HOST | USB_RT_TYPE_MASK;

usb_tgt_msc_dev* devOf(void* param) { return static_cast<usb_tgt_msc_dev*>(param); }

// A record's address as the error lines print it.
unsigned addressOf(const void* record) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)); }

template <typename T>
T* uncachedNew(const char* name)
{
    return static_cast<T*>(oxUncachedCalloc(sizeof(T), name));
}

UINT8* uncachedBytes(UINT32 size, const char* name) { return static_cast<UINT8*>(oxUncachedCalloc(size, name)); }

void devFree(usb_tgt_msc_dev* dev)
{
    oxUncachedFree(dev->pBuf, "pBuf");
    oxUncachedFree(dev->pCSW, "pCSW");
    oxUncachedFree(dev->pCBW, "pCBW");
    if (dev->lunEventId != nullptr) {
        vx::semDelete(dev->lunEventId);
    }
    oxUncachedFree(dev, "usb_tgt_msc_dev");
}

// One direction's pipe: the assigned endpoint's descriptor, then the pipe.
STATUS pipeCreate(usb_tgt_msc_dev* dev, UINT8 direction, usbtgt_pipe** pipe, const char* failText,
                  const char* createdText)
{
    usb_endpoint_descr* desc = usbTgtFuncAsignedEpDescGet(dev->pFuncDriver, USB_ATTR_BULK, direction, 1);
    if (usbTgtCreatePipe(dev->targChannel, desc, static_cast<UINT8>(dev->uCurConfig), dev->pFuncDriver->uIfNumMin,
                         static_cast<UINT8>(dev->uAltSetting), pipe) != OK) {
        USBMSC_ERR("%s", failText);
        return ERROR;
    }
    OxaPrintf(createdText, "usbTgtMscCreatePipes", desc->endpointAddress);
    return OK;
}

void pipeDelete(usbtgt_pipe** pipe, UINT8* erpState, const char* stateText)
{
    if (*pipe != nullptr) {
        (void)usbTgtDeletePipe(*pipe); // the record is gone for the function either way
        *pipe = nullptr;
    }
    if (*erpState != 0) {
        OxaPrintf(stateText, "usbTgtMscDeletePipes", *erpState);
    }
    *erpState = 0;
}

STATUS erpCancel(usbtgt_pipe* pipe, usb_erp* erp, UINT8* erpState, const char* failText)
{
    if (*erpState == 0) {
        return OK;
    }
    if (usbTgtCancelErp(pipe, erp) != OK) {
        OxaPrintf(failText, "__usbTgtMscResetBulkPipes");
        return ERROR;
    }
    *erpState = 0;
    return OK;
}

// The transport starts again at a CBW: what a cancelled command still held
// (the data buffer, a write's journal buffer) goes back, or every later
// command needing it would be refused.
void commandResourcesRelease(usb_tgt_msc_dev* dev)
{
    if (dev->uBufState == kUsbMscBufReserved) {
        usbTgtMscEmptyBufRelease(dev);
    }
    if (dev->pCurrentLun != nullptr) {
        usbMscReleaseJ1Buffer(dev->pCurrentLun, "__usbTgtMscResetBulkPipes");
    }
}

// Records the halt the layer set or cleared on one of the bulk pipes.
STATUS endpointHaltRecord(usb_tgt_msc_dev* dev, UINT16 index, bool halted, const char* otherText, UINT8 requestType,
                          UINT16 feature)
{
    usbtgt_pipe* pipe =
        __usbTgtFindPipeByEpIndex(dev->pFuncDriver, static_cast<UINT8>(index & 0xFF), TRUE, __FILE__, __LINE__);
    if (pipe == nullptr) {
        USBMSC_ERR("Can not find the pipe from the Ep index 0x%X", index);
        return ERROR;
    }
    if (pipe == dev->bulkInPipe) {
        dev->bulkInPipeState = halted ? 1 : 0;
        if (!halted) {
            OxaPrintf("%s: unstalling bulk-in pipe\n", "usbTgtMscFeatureClear");
        }
        return OK;
    }
    if (pipe == dev->bulkOutPipe) {
        dev->bulkOutPipeState = halted ? 1 : 0;
        if (!halted) {
            OxaPrintf("%s: unstalling bulk-out pipe\n", "usbTgtMscFeatureClear");
        }
        return OK;
    }
    USBMSC_ERR(otherText, requestType, feature, index);
    return ERROR;
}

STATUS featureChange(void* param, UINT8 requestType, UINT16 feature, UINT16 index, bool set)
{
    usb_tgt_msc_dev* dev = devOf(param);
    const char* requestText = set ? "usbTgtMscFeatureSet - requestType 0x%X, feature 0x%X, index 0x%X"
                                  : "usbTgtMscFeatureClear - requestType 0x%X, feature 0x%X, index 0x%X";
    if ((requestType & kRequestTypeNonStandard) != 0) {
        USBMSC_ERR(set ? "usbTgtMscFeatureSet - non-standard request" : "usbTgtMscFeatureClear - non-standard request");
        return ERROR;
    }
    UINT8 recipient = requestType & USB_RT_RECIPIENT_MASK;
    if (recipient == USB_RT_ENDPOINT && feature == USB_FSEL_ENDPOINT_HALT) {
        return endpointHaltRecord(dev, index, set, requestText, requestType, feature);
    }
    if (recipient == USB_RT_INTERFACE && feature == USB_FSEL_FUNCTION_SUSPEND) {
        OxaPrintf(set ? " Set interface %d suspendop %x\n" : "Clear interface %d suspendop %x\n", index & 0xFF,
                  index >> 8);
        return OK;
    }
    USBMSC_ERR(requestText, requestType, feature, index);
    return ERROR;
}

STATUS classOutRequest(usb_tgt_msc_dev* dev, UINT8 request, UINT16 value, UINT16 length)
{
    if (request != kUsbMscResetRequest) {
        USBMSC_ERR("usbTgtMscVendorSpecific - request error");
        return ERROR;
    }
    if (value != 0 || length != 0) {
        USBMSC_ERR("usbTgtMscVendorSpecific - USB_MSC_RESET error");
        return ERROR;
    }
    USBMSC_VDBG("usbTgtMscVendorSpecific - MSC reset");
    return __usbTgtMscResetBulkPipes(dev, FALSE, __FILE__, __LINE__);
}

STATUS classInRequest(usb_tgt_msc_dev* dev, UINT8 request, UINT16 value, UINT16 length)
{
    if (request != kUsbMscGetMaxLunRequest) {
        USBMSC_ERR("usbTgtMscVendorSpecific - request is %u", request);
        return ERROR;
    }
    if (value != 0 || length != 1) {
        USBMSC_ERR("usbTgtMscVendorSpecific - request USB_MSC_GET_MAX_LUN error");
        return ERROR;
    }
    // The host indexes the LUN records by what it reads here.
    UINT8 maxLun = static_cast<UINT8>(usbMaxLun());
    USBMSC_DBG("usbTgtMscVendorSpecific - Get Max LUN");
    USBMSC_DBG("usbTgtMscVendorSpecific - maxLun is %d", maxLun);
    return usbTgtControlResponseSend(dev->targChannel, 1, &maxLun, USB_ERP_FLAG_NORMAL);
}

STATUS lunsCreate(usb_tgt_msc_dev* dev)
{
    for (UINT32 index = 0; index < kUsbMscLunCount; ++index) {
        usb_tgt_msc_lun* lun = usbTgtMscLunNew(dev, index);
        if (lun == nullptr) {
            return ERROR;
        }
        lun->bReadOnly = 0;
        lun->bRemovable = 0;
        lun->perBlockSize = kUsbMscBlockSize;
        lun->mediaReady = 1;
        lun->mediaRemoved = 0;
        if (usbTgtMscLunAttach(dev, lun) != OK) {
            return ERROR;
        }
    }
    return OK;
}

void serialStringRead()
{
    (void)ixoReadSerial(gUsbZelkoSerialString, sizeof(gUsbZelkoSerialString)); // always 0
    if (strlen(gUsbZelkoSerialString) >= 2) {
        gUsbZelkoSerialString[1] = '0';
    }
}

void callbacksPrint()
{
    OxaPrintf("%s: usbTgtMscBulkOutErpCallbackCBW=%p usbTgtMscBulkInErpCallbackData=%p\n", "usbTgtMscInit",
              reinterpret_cast<void*>(usbTgtMscBulkOutErpCallbackCBW),
              reinterpret_cast<void*>(usbTgtMscBulkInErpCallbackData));
    OxaPrintf("%s: usbTgtMscBulkOutErpCallbackData=%p usbTgtMscBulkInErpCallbackCSW=%p\n", "usbTgtMscInit",
              reinterpret_cast<void*>(usbTgtMscBulkOutErpCallbackData),
              reinterpret_cast<void*>(usbTgtMscBulkInErpCallbackCSW));
}

} // namespace

// --- Start-up ---

void usrUsbTgtMscInit()
{
    if (bspCheckPlatformIsTolven() && getBoardDebugBits() != 0) {
        return;
    }
    usbTgtDebug = 1;
    usbTgtMscDebug = 1;
    usbPlxDebug = 1;
    (void)usbTgtMscInit(1); // the function reports its own failures
}

void usrUsbTgtMscUnInit() { usbTgtMscExit(); }

void usbTgtMscExit() {}

STATUS usbTgtMscInit(int devCount)
{
    OxaPrintf("===> Starting Zelko USB3 Mass Storage layer. PCI rev %X <===\n", CurrentPciRevisionId);
    if (devCount != 1) {
        OxaPrintf("!! devCount = %d NOT SUPPORTED! ABORTING INIT\n", devCount);
        return ERROR;
    }
    if (g_usbTgtMscInit != 0) {
        USBMSC_ERR("usbTgtMscInit - already init");
        return ERROR;
    }
    g_usbConfigCount = 1;
    g_usbTgtMscListEvent = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    if (g_usbTgtMscListEvent == nullptr) {
        USBMSC_ERR("usbTgtMscInit - create g_usbTgtMscListEvent fail");
        return ERROR;
    }
    (void)vx::dllInit(&g_usbTgtMscDevList); // a list of static storage
    g_usbTgtMscInit = 1;

    usb_tgt_msc_dev* dev = usbTgtMscDevNew();
    if (dev == nullptr) {
        return ERROR;
    }
    const usr_usbTgt_msc_config& row = usrUsbTgtMscConfigTable[0];
    snprintf(dev->tcdName, sizeof(dev->tcdName), "%.*s", static_cast<int>(kTcdNameCopied), row.tcdName);
    dev->tcdUnit = row.tcdUnit;
    snprintf(dev->protocolType, sizeof(dev->protocolType), "%s", row.devProtocol);
    dev->nLuns = 0;
    if (lunsCreate(dev) != OK) {
        return ERROR;
    }
    serialStringRead();
    // Before the bind: the layer may attach and reset the function at once.
    dev->pCurrentLun = dev->lunList[0];
    if (usbTgtMscDriverBind(dev, 0) != OK) {
        USBMSC_ERR("usbTgtMscInit - init the device structure fail");
        return ERROR;
    }
    (void)usbLunAndInterfaceInit(); // a refusal has printed its line
    callbacksPrint();
    return OK;
}

// --- Records ---

usb_tgt_msc_dev* usbTgtMscDevNew()
{
    auto* dev = uncachedNew<usb_tgt_msc_dev>("usb_tgt_msc_dev");
    if (dev == nullptr) {
        return nullptr;
    }
    dev->lunEventId = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    dev->pCBW = uncachedBytes(kUsbMscCbwSize, "pCBW");
    dev->pCSW = uncachedBytes(kUsbMscCswSize, "pCSW");
    dev->pBuf = uncachedBytes(kUsbMscBufSize, "pBuf");
    if (dev->lunEventId == nullptr || dev->pCBW == nullptr || dev->pCSW == nullptr || dev->pBuf == nullptr) {
        devFree(dev);
        return nullptr;
    }
    OxaPrintf("%s: pUsbTgtMscDev(%p)->pCSW=%p\n", __func__, static_cast<void*>(dev), static_cast<void*>(dev->pCSW));
    dev->uBufFile = "none";
    dev->uBufLine = 0;
    (void)vx::semTake(g_usbTgtMscListEvent, WAIT_FOREVER); // never deleted
    vx::dllAdd(&g_usbTgtMscDevList, &dev->devNode);
    vx::semGive(g_usbTgtMscListEvent);
    return dev;
}

usb_tgt_msc_lun* usbTgtMscLunNew(usb_tgt_msc_dev* pUsbTgtMscDev, UINT32 lunIndex)
{
    auto* lun = uncachedNew<usb_tgt_msc_lun>("usb_tgt_msc_lun");
    if (lun == nullptr) {
        return nullptr;
    }
    lun->pSenseData = uncachedNew<senseData>("senseData");
    if (lun->pSenseData == nullptr) {
        oxUncachedFree(lun, "usb_tgt_msc_lun");
        return nullptr;
    }
    lun->pSenseData->responseCode = kUsbMscSenseResponseCode;
    lun->pSenseData->additionalSenseLgth = kUsbMscSenseAdditionalLength;
    lun->lunIndex = lunIndex;
    lun->lunState = USB_MSC_LUN_INIT;
    lun->pUsbTgtMscDev = pUsbTgtMscDev;
    pUsbTgtMscDev->nLuns += 1;
    return lun;
}

STATUS usbTgtMscLunAttach(usb_tgt_msc_dev* pUsbTgtMscDev, usb_tgt_msc_lun* pUsbTgtMscLun)
{
    if (pUsbTgtMscDev == nullptr || pUsbTgtMscLun == nullptr || pUsbTgtMscLun->lunIndex >= kUsbMscLunCount) {
        return ERROR;
    }
    if (pUsbTgtMscLun->lunState != USB_MSC_LUN_ATTACH) {
        usbTgtMscSenseDataInit(pUsbTgtMscLun->pSenseData);
        pUsbTgtMscLun->mediaReady = 1;
        pUsbTgtMscLun->mediaRemoved = 0;
        pUsbTgtMscLun->mediaPrevent = 0;
        pUsbTgtMscLun->pwrConditions = 0;
        pUsbTgtMscLun->j1Buffer = nullptr;
        pUsbTgtMscLun->j1BufferLen = 0;
        usbTgtMscModeParamListsInit(pUsbTgtMscLun);
        pUsbTgtMscLun->mediaChanged = 1;
        pUsbTgtMscLun->lunState = USB_MSC_LUN_ATTACH;
    }
    pUsbTgtMscDev->lunList[pUsbTgtMscLun->lunIndex] = pUsbTgtMscLun;
    return OK;
}

void usbTgtMscDevDelete(usb_tgt_msc_dev* pUsbTgtMscDev) { (void)pUsbTgtMscDev; }

void usbTgtMscLunDelete(usb_tgt_msc_lun* pUsbTgtMscLun) { (void)pUsbTgtMscLun; }

void usbTgtMscLunListUpdate(usb_tgt_msc_dev* pUsbTgtMscDev) { (void)pUsbTgtMscDev; }

// --- Binding and pipes ---

STATUS usbTgtMscDriverBind(usb_tgt_msc_dev* pUsbTgtMscDev, int configIndex)
{
    usr_usbTgt_msc_config& row = usrUsbTgtMscConfigTable[configIndex];
    usbtgt_func_info info{};
    info.ppFsFuncDescTable = gMscSuperSpeedDescHdr;
    info.ppHsFuncDescTable = gMscSuperSpeedDescHdr;
    info.ppSsFuncDescTable = gMscSuperSpeedDescHdr;
    info.pFuncCallbackTable = &usbTgtMscCallbackTable;
    info.pCallbackParam = pUsbTgtMscDev;
    info.pFuncSpecific = pUsbTgtMscDev;
    info.pFuncName = row.funcName;
    info.pTcdName = row.tcdName;
    info.uFuncUnit = row.funcUnit;
    info.uTcdUnit = row.tcdUnit;
    info.uConfigToBind = row.configNum;
    usbtgt_func_driver* func = usbTgtFuncCreate(&info);
    if (func == nullptr) {
        USBMSC_ERR("Create the function driver structure fail");
        return ERROR;
    }
    pUsbTgtMscDev->pFuncDriver = func;
    if (usbTgtFuncAdd(func) != OK) {
        if (usbTgtFuncDestroy(func) != OK) {
            USBMSC_DBG("usbTgtFuncDestroy fail");
        }
        pUsbTgtMscDev->pFuncDriver = nullptr;
        return ERROR;
    }
    return OK;
}

STATUS usbTgtMscDriverUnBind(usb_tgt_msc_dev* pUsbTgtMscDev)
{
    usbtgt_func_driver* func = pUsbTgtMscDev->pFuncDriver;
    if (usbTgtFuncRemove(func) != OK) {
        USBMSC_ERR("Remove pFuncDriver 0x%X of pUsbTgtMscDev 0x%X fail", addressOf(func), addressOf(pUsbTgtMscDev));
        return ERROR;
    }
    if (usbTgtFuncDestroy(func) != OK) {
        USBMSC_ERR("Destroy pFuncDriver 0x%X of pUsbTgtMscDev 0x%X fail", addressOf(func), addressOf(pUsbTgtMscDev));
        return ERROR;
    }
    pUsbTgtMscDev->pFuncDriver = nullptr;
    return OK;
}

STATUS usbTgtMscCreatePipes(usb_tgt_msc_dev* pUsbTgtMscDev)
{
    if (pUsbTgtMscDev == nullptr || pUsbTgtMscDev->pFuncDriver == nullptr) {
        return ERROR;
    }
    if (pUsbTgtMscDev->bulkInPipe != nullptr) {
        OxaPrintf("%s: ERROR: bulk in pipe already exists\n", __func__);
    } else if (pipeCreate(pUsbTgtMscDev, USB_ENDPOINT_IN, &pUsbTgtMscDev->bulkInPipe, "Create BULK IN pipe failed",
                          "%s: created bulk in pipe, uEpAddr (endpoint address)=%x\n") != OK) {
        return ERROR;
    }
    if (pUsbTgtMscDev->bulkOutPipe != nullptr) {
        OxaPrintf("%s: ERROR: bulk out pipe already exists\n", __func__);
    } else if (pipeCreate(pUsbTgtMscDev, USB_ENDPOINT_OUT, &pUsbTgtMscDev->bulkOutPipe, "Create BULK OUT pipe failed",
                          "%s: created bulk out pipe, uEpAddr (endpoint address)=%x\n") != OK) {
        usbTgtMscDeletePipes(pUsbTgtMscDev);
        return ERROR;
    }
    return OK;
}

void usbTgtMscDeletePipes(usb_tgt_msc_dev* pUsbTgtMscDev)
{
    pipeDelete(&pUsbTgtMscDev->bulkInPipe, &pUsbTgtMscDev->bulkInErpState,
               "%s: bulkInErpState %d after pipe deletion\n");
    pipeDelete(&pUsbTgtMscDev->bulkOutPipe, &pUsbTgtMscDev->bulkOutErpState,
               "%s: bulkOutErpState %d after pipe deletion\n");
}

STATUS __usbTgtMscResetBulkPipes(usb_tgt_msc_dev* pUsbTgtMscDev, BOOL createPipes, const char* file, int line)
{
    OxaPrintf("%s: Called from %s:%d\n", __func__, file, line);
    if (erpCancel(pUsbTgtMscDev->bulkInPipe, &pUsbTgtMscDev->bulkInErp.erp, &pUsbTgtMscDev->bulkInErpState,
                  "%s: Cancelling bulk in ERP failed\n") != OK ||
        erpCancel(pUsbTgtMscDev->bulkOutPipe, &pUsbTgtMscDev->bulkOutErp, &pUsbTgtMscDev->bulkOutErpState,
                  "%s: Cancelling bulk out ERP failed\n") != OK) {
        return ERROR;
    }
    commandResourcesRelease(pUsbTgtMscDev);
    if (createPipes) {
        if (usbTgtMscCreatePipes(pUsbTgtMscDev) != OK) {
            OxaPrintf("%s: Creating pipes failed\n", __func__);
            return ERROR;
        }
        OxaPrintf("%s: Created bulk in/out pipes\n", __func__);
    }
    OxaPrintf("%s: initializing bulk out ERP %p with usbTgtMscBulkOutErpCallbackCBW\n", __func__,
              static_cast<void*>(&pUsbTgtMscDev->bulkOutErp));
    if (usbTgtMscCbwArm(pUsbTgtMscDev) != 0) {
        OxaPrintf("%s: Reinitializing bulk out ERP failed\n", __func__);
        if (createPipes) {
            OxaPrintf("%s: Deleting pipes again after bulk out ERP reinitialization failure\n", __func__);
            usbTgtMscDeletePipes(pUsbTgtMscDev);
        }
        return ERROR;
    }
    return OK;
}

// --- The layer's callbacks ---

STATUS usbTgtMscMngmtFunc(void* param, UINT32 targChannel, UINT16 mngmtCode, void* pContext)
{
    (void)pContext;
    usb_tgt_msc_dev* dev = devOf(param);
    switch (mngmtCode) {
    case TARG_MNGMT_ATTACH:
        OxaPrintf("usbTgtMscMngmtFunc - TARG_MNGMT_ATTACH\n");
        dev->uCurConfig = 0;
        dev->uAltSetting = 0;
        dev->bulkInPipe = nullptr;
        dev->bulkOutPipe = nullptr;
        dev->targChannel = targChannel;
        return OK;
    case TARG_MNGMT_DETACH:
        OxaPrintf("usbTgtMscMngmtFunc - TARG_MNGMT_DETACH\n");
        usbTgtMscDeletePipes(dev);
        return OK;
    case TARG_MNGMT_DISCONNECT:
        OxaPrintf("usbTgtMscMngmtFunc - TARG_MNGMT_DISCONNECT\n");
        (void)usbTgtMscConfigurationSet(param, targChannel, 0); // configuration 0 cannot fail
        usbTakeDownInterface();
        return OK;
    case TARG_MNGMT_BUS_RESET:
        OxaPrintf("usbTgtMscMngmtFunc - TARG_MNGMT_BUS_RESET\n");
        if (usbMscRequestResetSpamRebootRequested()) {
            usbMscReboot(kUsbMscResetSpamRebootReason);
        }
        dev->uCurConfig = 0;
        dev->uAltSetting = 0;
        usbTgtMscDeletePipes(dev);
        usbMscControlInit();
        usbBringUpInterface();
        return OK;
    case TARG_MNGMT_SUSPEND:
        OxaPrintf("usbTgtMscMngmtFunc - TARG_MNGMT_SUSPEND\n");
        OxaPrintf("%s: starting to put USB interface to sleep for suspend\n", __func__);
        usbInterfaceSleep();
        OxaPrintf("%s: done putting USB interface to sleep for suspend\n", __func__);
        return OK;
    case TARG_MNGMT_RESUME:
        OxaPrintf("usbTgtMscMngmtFunc - TARG_MNGMT_RESUME\n");
        usbMscControlInit();
        usbInterfaceWake();
        return OK;
    default:
        USBMSC_ERR("usbTgtMscMngmtFunc - mngmtCode 0x%X unsupported", mngmtCode);
        return ERROR;
    }
}

STATUS usbTgtMscFeatureClear(void* param, UINT32 targChannel, UINT8 requestType, UINT16 feature, UINT16 index)
{
    (void)targChannel;
    return featureChange(param, requestType, feature, index, false);
}

STATUS usbTgtMscFeatureSet(void* param, UINT32 targChannel, UINT8 requestType, UINT16 feature, UINT16 index)
{
    (void)targChannel;
    return featureChange(param, requestType, feature, index, true);
}

STATUS usbTgtMscConfigurationSet(void* param, UINT32 targChannel, UINT8 configuration)
{
    (void)targChannel;
    usb_tgt_msc_dev* dev = devOf(param);
    OxaPrintf("%s: Setting configuration to %u for device %p\n", __func__, configuration, param);
    if (configuration == 0) {
        USBMSC_WARN("usbTgtMscConfigurationSet - configuration == 0");
        dev->uCurConfig = 0;
        usbTgtMscDeletePipes(dev);
        return OK;
    }
    if (dev->uCurConfig != 0) {
        OxaPrintf("%s: error -- setting uCurConfig directly from non-zero %u to non-zero %u\n", __func__,
                  dev->uCurConfig, configuration);
    }
    dev->uCurConfig = configuration;
    dev->uConfigCount += 1;
    return __usbTgtMscResetBulkPipes(dev, TRUE, __FILE__, __LINE__);
}

STATUS usbTgtMscInterfaceGet(void* param, UINT32 targChannel, UINT16 interfaceNum, UINT8* pAlternateSetting)
{
    (void)targChannel;
    (void)interfaceNum;
    usb_tgt_msc_dev* dev = devOf(param);
    if (dev->uCurConfig == 0) {
        USBMSC_ERR("usbTgtMscInterfaceGet - configuration error");
        return ERROR;
    }
    *pAlternateSetting = static_cast<UINT8>(dev->uAltSetting);
    return OK;
}

STATUS usbTgtMscInterfaceSet(void* param, UINT32 targChannel, UINT16 interfaceNum, UINT8 alternateSetting)
{
    (void)targChannel;
    (void)interfaceNum;
    usb_tgt_msc_dev* dev = devOf(param);
    if (dev->uCurConfig == 0) {
        USBMSC_ERR("usbTgtMscInterfaceSet - configuration error");
        return ERROR;
    }
    if (alternateSetting != 0) {
        USBMSC_ERR("usbTgtMscInterfaceSet - alternateSetting error");
        return ERROR;
    }
    dev->uAltSetting = 0;
    return OK;
}

STATUS usbTgtMscVendorSpecific(void* param, UINT32 targChannel, UINT8 requestType, UINT8 request, UINT16 value,
                               UINT16 index, UINT16 length)
{
    (void)targChannel;
    (void)index;
    usb_tgt_msc_dev* dev = devOf(param);
    if (requestType == kUsbMscClassOutRequestType) {
        return classOutRequest(dev, request, value, length);
    }
    if (requestType == kUsbMscClassInRequestType) {
        return classInRequest(dev, request, value, length);
    }
    USBMSC_ERR("usbTgtMscVendorSpecific - requestType is %u", requestType);
    return ERROR;
}

// --- Shows ---

void usbTgtMscConfigShow()
{
    printf("Msc Function have %d configurations\n", g_usbConfigCount);
    for (int i = 0; i < g_usbConfigCount; ++i) {
        const usr_usbTgt_msc_config& row = usrUsbTgtMscConfigTable[i];
        printf("usrUsbTgtMscConfigTable[%d].devName: %s \n", i, row.devName);
        printf("usrUsbTgtMscConfigTable[%d].devProtocol: %s \n", i, row.devProtocol);
        if (strcmp(row.devProtocol, "RBC") != 0) {
            printf("The protocol field is wrong, must be RBC only\n");
        }
        printf("usrUsbTgtMscConfigTable[%d].devReadonly: %s \n", i, row.devReadonly);
        printf("usrUsbTgtMscConfigTable[%d].devRemovable: %s \n", i, row.devRemovable);
        printf("usrUsbTgtMscConfigTable[%d].tcdName: %s \n", i, row.tcdName);
        printf("usrUsbTgtMscConfigTable[%d].tcdUnit: %d \n", i, row.tcdUnit);
        printf("usrUsbTgtMscConfigTable[%d].funcName: %s \n", i, row.funcName);
        printf("usrUsbTgtMscConfigTable[%d].funcUnit: %d \n", i, row.funcUnit);
    }
}

void usbTgtMscShow() { printf("DISABLED IN ZELKO BUILD --\n"); }
