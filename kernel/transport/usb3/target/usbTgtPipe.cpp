// Pipes, ERPs, target channels and lookups of the USB target layer. Every
// call resolves the layer's record to the TCD's handle and table entry and
// forwards; no lock is held across a TCD call.
#include "kernel/transport/usb3/target/usbTgtPipe.h"

#include <cstdio>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"

namespace {

// What a call reaches through: the function, its TCD and the TCD's table.
struct TcdRoute {
    usbtgt_func_driver* func = nullptr;
    usbtgt_tcd* tcd = nullptr;
    usbtgt_tcd_funcs* funcs = nullptr;
};

bool present(const char* caller, const void* thing, const char* name)
{
    if (thing == nullptr) {
        USBTGT_ERR("%s: Invalid parameter %s is NULL", caller, name);
        return false;
    }
    return true;
}

bool routeOfFunc(const char* caller, usbtgt_func_driver* func, TcdRoute& route)
{
    if (!present(caller, func, "pFuncDriver") || !present(caller, func->pTcd, "pFuncDriver->pTcd") ||
        !present(caller, func->pTcd->pTcdFuncs, "pTcd->pTcdFuncs")) {
        return false;
    }
    route = {func, func->pTcd, func->pTcd->pTcdFuncs};
    return true;
}

bool routeOfPipe(const char* caller, usbtgt_pipe* pipe, TcdRoute& route)
{
    return present(caller, pipe, "pUsbTgtPipe") && routeOfFunc(caller, pipe->pFuncDriver, route);
}

template <class Entry>
bool hasEntry(const char* caller, Entry entry, const char* name)
{
    return present(caller, reinterpret_cast<const void*>(entry), name);
}

bool channelListed(UINT32 handle)
{
    for (DL_NODE* node = vx::dllFirst(&gUsbTgtTargChList); node != nullptr; node = vx::dllNext(node)) {
        if (reinterpret_cast<usbtgt_func_channel*>(node)->targChannel == handle) {
            return true;
        }
    }
    return false;
}

// The lowest free handle given to `channel` and the channel listed, or 0.
UINT32 listWithFreeHandle(usbtgt_func_channel* channel)
{
    UsbTgtLock lock(gUsbTgtTargChListLock);
    for (UINT32 number = 1; number <= USBTGT_TARG_CHANNEL_MAX; ++number) {
        UINT32 handle = USBTGT_TARG_CHANNEL_SIG | number;
        if (!channelListed(handle)) {
            channel->targChannel = handle;
            vx::dllAdd(&gUsbTgtTargChList, &channel->funcChNode);
            return handle;
        }
    }
    return 0;
}

} // namespace

UINT32 usbTgtFuncTargChannelCreate(usbtgt_func_driver* pFuncDriver)
{
    const char* missing = pFuncDriver == nullptr                  ? "pFuncDriver is NULL"
                          : pFuncDriver->pFuncSpecific == nullptr ? "pFuncDriver->pFuncSpecific is NULL"
                          : !usbTgtMagicCarries(pFuncDriver->uFuncMagicID, USBTGT_FUNC_MAGIC_SIG)
                              ? "pFuncDriver->uFuncMagicID is invalid"
                              : nullptr;
    if (missing != nullptr) {
        USBTGT_ERR("Invalid parameter %s", missing);
        return 0;
    }
    auto* channel = static_cast<usbtgt_func_channel*>(oxUncachedCalloc(sizeof(usbtgt_func_channel), "usbTgtChannel"));
    if (channel == nullptr) {
        USBTGT_ERR("Create targ channel data structure error");
        return 0;
    }
    channel->uChannelSig = pFuncDriver->uFuncMagicID;
    channel->pFuncDriver = pFuncDriver;
    UINT32 handle = listWithFreeHandle(channel);
    if (handle == 0) {
        oxUncachedFree(channel, "usbTgtChannel");
    }
    return handle;
}

usbtgt_func_channel* usbTgtTargChannelFind(UINT32 targChannel)
{
    if (!usbTgtMagicCarries(targChannel, USBTGT_TARG_CHANNEL_SIG)) {
        return nullptr;
    }
    UsbTgtLock lock(gUsbTgtTargChListLock);
    for (DL_NODE* node = vx::dllFirst(&gUsbTgtTargChList); node != nullptr; node = vx::dllNext(node)) {
        auto* channel = reinterpret_cast<usbtgt_func_channel*>(node);
        if (channel->targChannel == targChannel) {
            return channel;
        }
    }
    return nullptr;
}

STATUS usbTgtFuncTargChannelDestroy(UINT32 targChannel)
{
    usbtgt_func_channel* channel = usbTgtTargChannelFind(targChannel);
    if (channel == nullptr) {
        return ERROR;
    }
    {
        // Found and unlinked under one hold: two destroys of one handle
        // must not both free the record.
        UsbTgtLock lock(gUsbTgtTargChListLock);
        if (!vx::dllContains(&gUsbTgtTargChList, &channel->funcChNode)) {
            return ERROR;
        }
        vx::dllRemove(&gUsbTgtTargChList, &channel->funcChNode);
    }
    oxUncachedFree(channel, "usbTgtChannel");
    return OK;
}

usbtgt_func_driver* usbTgtTargChannelToFuncDriver(UINT32 targChannel)
{
    usbtgt_func_channel* channel = usbTgtTargChannelFind(targChannel);
    return channel != nullptr ? channel->pFuncDriver : nullptr;
}

STATUS usbTgtCreatePipe(UINT32 targChannel, usb_endpoint_descr* pEndpointDesc, UINT8 uConfigValue, UINT8 uInterface,
                        UINT8 uAltSetting, usbtgt_pipe** ppPipe)
{
    TcdRoute route;
    if (!routeOfFunc(__func__, usbTgtTargChannelToFuncDriver(targChannel), route) ||
        !present(__func__, pEndpointDesc, "pEndpointDesc") || !present(__func__, ppPipe, "ppPipe") ||
        !hasEntry(__func__, route.funcs->pTcdCreatePipe, "pTcdFuncs->pTcdCreatePipe")) {
        return ERROR;
    }
    UINT8 address = pEndpointDesc->endpointAddress;
    if (__usbTgtFindPipeByEpIndex(route.func, address, FALSE, __FILE__, __LINE__) != nullptr) {
        usbLogLine(usbPlxDebug, kUsbLogError, "usbPlx", __FILE__, __LINE__,
                   "Already exist a pipe for endpointAddress [%d]", address);
        return ERROR;
    }
    auto* pipe = static_cast<usbtgt_pipe*>(oxUncachedCalloc(sizeof(usbtgt_pipe), "usbTgtPipe"));
    if (pipe == nullptr) {
        USBTGT_ERR("Alloc memeory error to create pipe");
        return ERROR;
    }
    if (route.funcs->pTcdCreatePipe(route.tcd, pEndpointDesc, uConfigValue, uInterface, uAltSetting,
                                    &pipe->pipeHandle) != OK) {
        oxUncachedFree(pipe, "usbTgtPipe");
        USBTGT_ERR("Create pipe error");
        return ERROR;
    }
    pipe->pFuncDriver = route.func;
    pipe->uEpAddr = address;
    pipe->uInterface = uInterface;
    pipe->uAltSetting = uAltSetting;
    pipe->uEpType = pEndpointDesc->attributes & USB_ATTR_EPTYPE_MASK;
    pipe->uEpDir = address & USB_ENDPOINT_DIR_MASK;
    UsbTgtLock lock(route.func->funcMutex);
    vx::dllAdd(&route.func->pipeList, &pipe->pipeListNode);
    *ppPipe = pipe;
    return OK;
}

STATUS usbTgtDeletePipe(usbtgt_pipe* pPipe)
{
    TcdRoute route;
    if (!routeOfPipe(__func__, pPipe, route) ||
        !hasEntry(__func__, route.funcs->pTcdDeletePipe, "pTcdFuncs->pTcdDeletePipe")) {
        return ERROR;
    }
    STATUS status = route.funcs->pTcdDeletePipe(route.tcd, pPipe->pipeHandle);
    if (status == ERROR) {
        USBTGT_ERR("Delete pipe error");
        return ERROR;
    }
    {
        UsbTgtLock lock(route.func->funcMutex);
        vx::dllRemove(&route.func->pipeList, &pPipe->pipeListNode);
    }
    oxUncachedFree(pPipe, "usbTgtPipe");
    return status;
}

STATUS usbTgtConfigPipe(usbtgt_pipe* pPipe, usbtgt_pipe_config_param* pParam)
{
    TcdRoute route;
    if (!routeOfPipe(__func__, pPipe, route) || !present(__func__, pParam, "pPipeConfigParam")) {
        return ERROR;
    }
    if (route.funcs->pTcdIoctl == nullptr) {
        USBTGT_DBG("No configure pipe interface, return OK");
        return OK;
    }
    pParam->pPrivData = pPipe->pipeHandle;
    STATUS status = route.funcs->pTcdIoctl(route.tcd, USBTGT_TCD_IOCTL_PIPE_CONFIG, pParam);
    if (status == ERROR) {
        USBTGT_ERR("Configure the pipe error");
    }
    return status;
}

STATUS usbTgtUnConfigPipe(usbtgt_pipe* pPipe)
{
    TcdRoute route;
    if (!routeOfPipe(__func__, pPipe, route) || !hasEntry(__func__, route.funcs->pTcdIoctl, "pTcdFuncs->pTcdIoctl")) {
        return ERROR;
    }
    usbtgt_pipe_config_param param = {};
    param.pPrivData = pPipe->pipeHandle;
    STATUS status = route.funcs->pTcdIoctl(route.tcd, USBTGT_TCD_IOCTL_PIPE_UNCONFIG, &param);
    if (status == ERROR) {
        USBTGT_ERR("Unconfigure the pipe error");
    }
    return status;
}

STATUS usbTgtSubmitErp(usbtgt_pipe* pPipe, usb_erp* pErp)
{
    TcdRoute route;
    if (!routeOfPipe(__func__, pPipe, route) || !present(__func__, pErp, "pErp") ||
        !hasEntry(__func__, route.funcs->pTcdSubmitErp, "pTcdFuncs->pTcdSubmitErp")) {
        return ERROR;
    }
    return route.funcs->pTcdSubmitErp(route.tcd, pPipe->pipeHandle, pErp);
}

STATUS usbTgtCancelErp(usbtgt_pipe* pPipe, usb_erp* pErp)
{
    TcdRoute route;
    if (!routeOfPipe(__func__, pPipe, route) || !present(__func__, pErp, "pErp") ||
        !hasEntry(__func__, route.funcs->pTcdCancelErp, "pTcdFuncs->pTcdCancelErp")) {
        return ERROR;
    }
    return route.funcs->pTcdCancelErp(route.tcd, pPipe->pipeHandle, pErp);
}

STATUS usbTgtSetPipeStatus(usbtgt_pipe* pPipe, UINT16 uStatus)
{
    TcdRoute route;
    if (!routeOfPipe(__func__, pPipe, route) ||
        !hasEntry(__func__, route.funcs->pTcdPipeStatusSet, "pTcdFuncs->pTcdPipeStatusSet")) {
        return ERROR;
    }
    return route.funcs->pTcdPipeStatusSet(route.tcd, pPipe->pipeHandle, uStatus);
}

STATUS usbTgtGetPipeStatus(usbtgt_pipe* pPipe, UINT16* pStatus)
{
    TcdRoute route;
    if (!routeOfPipe(__func__, pPipe, route) || !present(__func__, pStatus, "pStatus") ||
        !hasEntry(__func__, route.funcs->pTcdPipeStatusGet, "pTcdFuncs->pTcdPipeStatusGet")) {
        return ERROR;
    }
    return route.funcs->pTcdPipeStatusGet(route.tcd, pPipe->pipeHandle, pStatus);
}

STATUS usbTgtFuncRemoteWakeUp(usbtgt_func_driver* pFuncDriver)
{
    TcdRoute route;
    if (!routeOfFunc(__func__, pFuncDriver, route) ||
        !hasEntry(__func__, route.funcs->pTcdWakeup, "pTcdFuncs->pTcdWakeup")) {
        return ERROR;
    }
    return route.funcs->pTcdWakeup(route.tcd);
}

STATUS usbTgtFuncFrameNumGet(usbtgt_func_driver* pFuncDriver, UINT16* pFrameNum)
{
    TcdRoute route;
    if (!routeOfFunc(__func__, pFuncDriver, route) || !present(__func__, pFrameNum, "pFrameNum") ||
        !hasEntry(__func__, route.funcs->pTcdGetFrameNum, "pTcdFuncs->pTcdGetFrameNum")) {
        return ERROR;
    }
    return route.funcs->pTcdGetFrameNum(route.tcd, pFrameNum);
}

STATUS usbTgtTcdSoftConnect(usbtgt_tcd* pTcd, BOOL bConnect)
{
    printf("Called usbTgtTcdSoftConnect %d\n", bConnect);
    if (!present(__func__, pTcd, "pTcd") || !present(__func__, pTcd->pTcdFuncs, "pTcd->pTcdFuncs") ||
        !hasEntry(__func__, pTcd->pTcdFuncs->pTcdSoftConnect, "pTcdFuncs->pTcdSoftConnect")) {
        return ERROR;
    }
    return pTcd->pTcdFuncs->pTcdSoftConnect(pTcd, bConnect);
}

STATUS usbTgtFuncMngmtCallback(usbtgt_func_driver* pFuncDriver, UINT16 mngmtCode, void* pContext)
{
    if (!present(__func__, pFuncDriver, "pFuncDriver") ||
        !present(__func__, pFuncDriver->pFuncCallbackTable, "pFuncDriver->pFuncCallbackTable") ||
        !hasEntry(__func__, pFuncDriver->pFuncCallbackTable->mngmtFunc, "pFuncCallbackTable->mngmtFunc")) {
        return ERROR;
    }
    return pFuncDriver->pFuncCallbackTable->mngmtFunc(pFuncDriver->pCallbackParam, pFuncDriver->targChannel, mngmtCode,
                                                      pContext);
}

void usbTgtErpCallback(usb_erp* pErp)
{
    if (pErp != nullptr && pErp->userCallback != nullptr) {
        pErp->userCallback(pErp);
    }
}

usbtgt_pipe* __usbTgtFindPipeByEpIndex(usbtgt_func_driver* pFuncDriver, UINT8 uEpAddr, BOOL bReport, const char* file,
                                       int line)
{
    if (pFuncDriver == nullptr) {
        return nullptr;
    }
    {
        UsbTgtLock lock(pFuncDriver->funcMutex);
        for (DL_NODE* node = vx::dllFirst(&pFuncDriver->pipeList); node != nullptr; node = vx::dllNext(node)) {
            auto* pipe = reinterpret_cast<usbtgt_pipe*>(node);
            if (pipe->uEpAddr == uEpAddr) {
                return pipe;
            }
        }
    }
    if (bReport) {
        OxaPrintf("%s: No pUsbTgtPipe with endpoint index 0x%X (%s:%d)\n", __func__, uEpAddr, file, line);
    }
    return nullptr;
}

usbtgt_func_driver* __usbTgtFindFuncByEpIndex(usbtgt_tcd* pTcd, UINT8 uEpAddr, const char* file, int line)
{
    if (pTcd == nullptr) {
        return nullptr;
    }
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        for (DL_NODE* node = vx::dllFirst(&pTcd->funcList); node != nullptr; node = vx::dllNext(node)) {
            usbtgt_func_driver* func = usbTgtFuncOfTcdNode(node);
            if (func->uCurrentConfig == pTcd->uCurrentConfig &&
                __usbTgtFindPipeByEpIndex(func, uEpAddr, TRUE, file, line) != nullptr) {
                return func;
            }
        }
    }
    OxaPrintf("%s: No function driver with endpoint index 0x%X (%s:%d)\n", __func__, uEpAddr, file, line);
    return nullptr;
}

usbtgt_func_driver* __usbTgtFindFuncByInterface(usbtgt_tcd* pTcd, UINT8 uInterface, const char* file, int line)
{
    if (pTcd == nullptr) {
        return nullptr;
    }
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        for (DL_NODE* node = vx::dllFirst(&pTcd->funcList); node != nullptr; node = vx::dllNext(node)) {
            usbtgt_func_driver* func = usbTgtFuncOfTcdNode(node);
            if (func->uIfNumMin <= uInterface && uInterface < func->uIfNumMax) {
                return func;
            }
        }
    }
    OxaPrintf("%s: No function driver with interface num 0x%X (%s:%d), irqSeqno %llu\n", __func__, uInterface, file,
              line, static_cast<unsigned long long>(getCurrentPlxTcdInterruptSeqno()));
    return nullptr;
}
