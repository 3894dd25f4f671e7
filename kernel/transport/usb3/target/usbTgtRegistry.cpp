// The target layer's registry: start-up and exit, creation, adding,
// removal and destruction of TCD and function records and their
// configurations, and lookup by name. A function added before its TCD
// waits and is attached when the TCD is added.
//
// LOCKING: gUsbTgtFuncListLock, then tcdMutex, then funcMutex;
// ConfigMutex and the TCD and channel list locks last, with nothing taken
// while they are held.
#include "kernel/transport/usb3/target/usbTgt.h"

#include <cstdio>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"
#include "kernel/transport/usb3/target/usbTgtControl.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "platform/vx/logLib.h"
#include "platform/vx/ossLib.h"
#include "platform/vx/usrUsbTgtConfig.h"

DL_LIST gUsbTgtTcdList;
DL_LIST gUsbTgtFuncDriverList;
DL_LIST gUsbTgtTargChList;
SEM_ID gUsbTgtTcdListLock = nullptr;
SEM_ID gUsbTgtFuncListLock = nullptr;
SEM_ID gUsbTgtTargChListLock = nullptr;
UINT16 gUsbTgtTcdMaggicIdIndex = 0;
UINT16 gUsbTgtFuncMaggicIdIndex = 0;
std::atomic<UINT32> gUsbTgtInited{0};

namespace {

constexpr const char* kTcdTag = "usbTgtTcd";
constexpr const char* kFuncTag = "usbTgtFunc";
constexpr const char* kConfigTag = "usbTgtConfig";

// The three lists in the order exit checks them, with the refusal of each.
struct RegistryList {
    DL_LIST* list;
    SEM_ID* lock;
    const char* notEmpty;
};
const RegistryList kLists[] = {
    {&gUsbTgtTcdList, &gUsbTgtTcdListLock, "Usb TCD list is not empty"},
    {&gUsbTgtFuncDriverList, &gUsbTgtFuncListLock, "Usb function driver list is not empty"},
    {&gUsbTgtTargChList, &gUsbTgtTargChListLock, "Usb function driver list is not empty"},
};

SEM_ID makeListLock() { return vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL); }

void unlinkIfListed(DL_LIST* list, SEM_ID lock, DL_NODE* node)
{
    UsbTgtLock held(lock);
    if (vx::dllContains(list, node)) {
        vx::dllRemove(list, node);
    }
}

bool listEmpty(const RegistryList& entry)
{
    UsbTgtLock held(*entry.lock);
    return vx::dllEmpty(entry.list);
}

// Makes configurations at the end of the TCD's list until it holds `count`.
STATUS growConfigs(usbtgt_tcd* pTcd, int count)
{
    for (int index = vx::dllCount(&pTcd->configList); index < count; ++index) {
        usbtgt_config* pConfig = usbTgtConfigCreate();
        if (pConfig == nullptr) {
            return ERROR;
        }
        pConfig->DeviceInfo = pTcd->DeviceInfo;
        pConfig->pTcd = pTcd;
        pConfig->uConfigIndex = static_cast<UINT8>(index);
        vx::dllAdd(&pTcd->configList, &pConfig->configNode);
    }
    return OK;
}

// A function asking for a configuration value the TCD does not have yet
// (at most USBTGT_MAX_CONFIG_TO_BIND) gets the configurations up to it.
STATUS growConfigsFor(usbtgt_tcd* pTcd, const usbtgt_func_driver* pFuncDriver)
{
    UINT8 wanted = pFuncDriver->uConfigToBind;
    if (wanted > USBTGT_MAX_CONFIG_TO_BIND || wanted <= vx::dllCount(&pTcd->configList)) {
        return OK;
    }
    return growConfigs(pTcd, wanted);
}

bool boundTo(const usbtgt_func_driver* pFuncDriver, const usbtgt_tcd* pTcd)
{
    return usbTgtMagicCarries(pFuncDriver->uFuncMagicID, USBTGT_FUNC_MAGIC_SIG) &&
           usbTgtFindTcdByName(pFuncDriver->pTcdName, pFuncDriver->uTcdUnit) == pTcd;
}

// Detaches a function whose TCD or whose own record is being destroyed.
// When the function refuses, the layer's part of the binding goes all the
// same (its channel, descriptor sets and strings; its endpoint numbers stay
// taken in the configuration): the records are about to be freed, and a
// function, channel or string left naming them would reach freed memory.
void detachForDestroy(usbtgt_func_driver* pFuncDriver)
{
    usbtgt_tcd* pTcd = pFuncDriver->pTcd;
    if (usbTgtFuncDetach(pFuncDriver->pConfig, pFuncDriver) == OK) {
        return;
    }
    USBTGT_ERR("Detach the function fail");
    {
        UsbTgtLock lock(pFuncDriver->funcMutex);
        (void)usbTgtFuncTargChannelDestroy(pFuncDriver->targChannel); // none left is fine
        for (UINT8** set : {&pFuncDriver->pSsDescBuf, &pFuncDriver->pHsDescBuf, &pFuncDriver->pFsDescBuf}) {
            oxUncachedFree(*set, "usbTgtDescSet");
            *set = nullptr;
        }
        pFuncDriver->uSsDescBufLen = pFuncDriver->uHsDescBufLen = pFuncDriver->uFsDescBufLen = 0;
        pFuncDriver->pConfig = nullptr;
        pFuncDriver->pTcd = nullptr;
    }
    (void)usbTgtFuncStringDescUnLink(pTcd, pFuncDriver); // both exist: OK
}

// The layer's own follow-up after its TCD's functions changed: descriptors
// rebuilt and endpoint 0 made again.
STATUS refreshTcd(usbtgt_tcd* pTcd)
{
    usbTgtTcdInfoUpdate(pTcd);
    if (usbTgtDefaultPipeReset(pTcd) != OK) {
        USBTGT_ERR("Reset the default pipe fail");
        return ERROR;
    }
    return OK;
}

// Connects the device again when functions are still attached.
STATUS reconnectIfAttached(usbtgt_tcd* pTcd)
{
    if (vx::dllEmpty(&pTcd->funcList)) {
        return OK;
    }
    if (usbTgtTcdSoftConnect(pTcd, TRUE) != OK) {
        USBTGT_ERR("Do soft connect fail");
        return ERROR;
    }
    return OK;
}

void copyTcdInfo(usbtgt_tcd* pTcd, const usbtgt_tcd_info* pTcdInfo)
{
    pTcd->pDev = pTcdInfo->pDev;
    pTcd->pTcdFuncs = pTcdInfo->pTcdFuncs;
    pTcd->pTcdSpecific = pTcdInfo->pTcdSpecific;
    pTcd->DeviceInfo = pTcdInfo->DeviceInfo;
    pTcd->uVendorID = pTcdInfo->uVendorID;
    pTcd->uProductID = pTcdInfo->uProductID;
    pTcd->uBcdDevice = pTcdInfo->uBcdDevice;
    pTcd->pMfgString = pTcdInfo->pMfgString;
    pTcd->pProdString = pTcdInfo->pProdString;
    pTcd->pSerialString = pTcdInfo->pSerialString;
    pTcd->pTcdName = pTcdInfo->pTcdName;
    pTcd->uTcdUnit = pTcdInfo->uTcdUnit;
}

void copyFuncInfo(usbtgt_func_driver* pFuncDriver, const usbtgt_func_info* pFuncInfo)
{
    pFuncDriver->ppFsFuncDescTable = pFuncInfo->ppFsFuncDescTable;
    pFuncDriver->ppHsFuncDescTable = pFuncInfo->ppHsFuncDescTable;
    pFuncDriver->ppSsFuncDescTable = pFuncInfo->ppSsFuncDescTable;
    pFuncDriver->pFuncCallbackTable = pFuncInfo->pFuncCallbackTable;
    pFuncDriver->pCallbackParam = pFuncInfo->pCallbackParam;
    pFuncDriver->pFuncSpecific = pFuncInfo->pFuncSpecific;
    pFuncDriver->pFuncName = pFuncInfo->pFuncName;
    pFuncDriver->pTcdName = pFuncInfo->pTcdName;
    pFuncDriver->uFuncUnit = pFuncInfo->uFuncUnit;
    pFuncDriver->uTcdUnit = pFuncInfo->uTcdUnit;
    pFuncDriver->uConfigToBind = pFuncInfo->uConfigToBind;
}

bool namesMatch(const char* stored, const char* wanted)
{
    return stored != nullptr && strncmp(stored, wanted, USBTGT_NAME_COMPARE_LEN) == 0;
}

unsigned address(ERP_CALLBACK callback) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)); }

} // namespace

STATUS usbTgtInit()
{
    if (gUsbTgtInited.exchange(1) == 1) {
        return OK;
    }
    if (vx::ossInitialize() != OK) {
        gUsbTgtInited.store(0);
        USBTGT_ERR("Init the oss Lib fail");
        return ERROR;
    }
    vx::dllInit(&gUsbTgtTcdList);
    vx::dllInit(&gUsbTgtFuncDriverList);
    vx::dllInit(&gUsbTgtTargChList);
    gUsbTgtTcdListLock = makeListLock();
    gUsbTgtFuncListLock = gUsbTgtTcdListLock != nullptr ? makeListLock() : nullptr;
    if (gUsbTgtFuncListLock == nullptr) {
        USBTGT_ERR("No enough resource to create usb target list lock");
        (void)usbTgtExit(); // nothing is registered yet: it cannot refuse
        return ERROR;
    }
    gUsbTgtTargChListLock = makeListLock();
    if (gUsbTgtTargChListLock == nullptr) {
        USBTGT_ERR("No enough resource to create usb targ channel handler list lock");
        (void)usbTgtExit();
        return ERROR;
    }
    vx::logMsg("INFO: usbTgt - USB Target initialized successfully\n");
    return OK;
}

STATUS usbTgtExit()
{
    if (gUsbTgtInited.load() == 0) {
        USBTGT_DBG("usb target stack has been uninitialized");
        return OK;
    }
    // Every list is checked before any lock goes, so that a refusal leaves
    // the layer whole and usable.
    for (const RegistryList& entry : kLists) {
        if (!listEmpty(entry)) {
            USBTGT_ERR("%s", entry.notEmpty);
            return ERROR;
        }
    }
    for (const RegistryList& entry : kLists) {
        if (*entry.lock != nullptr) {
            vx::semDelete(*entry.lock);
            *entry.lock = nullptr;
        }
    }
    gUsbTgtInited.store(0);
    USBTGT_DBG("Usb target uninitialized successfully");
    return OK;
}

UINT32 usbTgtMaggicIDRequire(UINT32 signature)
{
    UINT16* counter = signature == USBTGT_TCD_MAGIC_SIG    ? &gUsbTgtTcdMaggicIdIndex
                      : signature == USBTGT_FUNC_MAGIC_SIG ? &gUsbTgtFuncMaggicIdIndex
                                                           : nullptr;
    if (counter == nullptr) {
        return USBTGT_MAGIC_ID_INVALID;
    }
    return signature | __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}

usbtgt_config* usbTgtConfigCreate()
{
    const usb_descr_hdr* templ = vx::usrUsbTgtDescGet(USB_DESCR_CONFIGURATION);
    auto* pConfig = static_cast<usbtgt_config*>(oxUncachedCalloc(sizeof(usbtgt_config), kConfigTag));
    if (pConfig != nullptr) {
        pConfig->ConfigMutex = vx::semMCreate(USBTGT_MUTEX_OPTIONS);
    }
    if (pConfig == nullptr || pConfig->ConfigMutex == nullptr || templ == nullptr) {
        if (pConfig != nullptr && pConfig->ConfigMutex != nullptr) {
            vx::semDelete(pConfig->ConfigMutex);
        }
        oxUncachedFree(pConfig, kConfigTag);
        USBTGT_ERR("No enough resource to alloc %s", "pConfig");
        return nullptr;
    }
    UsbTgtLock lock(pConfig->ConfigMutex);
    memcpy(&pConfig->ConfigDesc, templ, sizeof pConfig->ConfigDesc);
    return pConfig;
}

STATUS usbTgtConfigDestroy(usbtgt_config* pConfig)
{
    if (pConfig == nullptr || pConfig->ConfigMutex == nullptr) {
        return ERROR;
    }
    (void)vx::semTake(pConfig->ConfigMutex, WAIT_FOREVER); // deleted while held: nobody waits after this
    vx::semDelete(pConfig->ConfigMutex);
    oxUncachedFree(pConfig, kConfigTag);
    return OK;
}

usbtgt_config* usbTgtTcdConfigGet(usbtgt_tcd* pTcd, UINT8 uConfigValue)
{
    if (pTcd == nullptr || uConfigValue == 0) {
        return nullptr;
    }
    DL_NODE* node = vx::dllFirst(&pTcd->configList);
    for (UINT8 value = 1; node != nullptr && value < uConfigValue; ++value) {
        node = vx::dllNext(node);
    }
    return reinterpret_cast<usbtgt_config*>(node);
}

usbtgt_tcd* usbTgtTcdCreate(usbtgt_tcd_info* pTcdInfo)
{
    if (pTcdInfo == nullptr) {
        USBTGT_ERR("Invalid parameter, %s is NULL", "pTcdInfo");
        return nullptr;
    }
    auto* pTcd = static_cast<usbtgt_tcd*>(oxUncachedCalloc(sizeof(usbtgt_tcd), kTcdTag));
    if (pTcd == nullptr) {
        USBTGT_ERR("No enough memory to melloc the pUSBTGT_TCD resource");
        return nullptr;
    }
    pTcd->tcdMutex = vx::semMCreate(USBTGT_MUTEX_OPTIONS);
    if (pTcd->tcdMutex == nullptr) {
        USBTGT_ERR("Create Tcd mutex error");
        (void)usbTgtTcdDestroy(pTcd); // a record that exists cannot be refused
        return nullptr;
    }
    vx::dllInit(&pTcd->funcList);
    vx::dllInit(&pTcd->configList);
    vx::dllInit(&pTcd->strDescList);
    copyTcdInfo(pTcd, pTcdInfo);
    const usb_descr_hdr* deviceTemplate = vx::usrUsbTgtDescGet(USB_DESCR_DEVICE);
    if (growConfigs(pTcd, pTcdInfo->uConfigCount) != OK || deviceTemplate == nullptr) {
        USBTGT_ERR("Create config fail");
        (void)usbTgtTcdDestroy(pTcd);
        return nullptr;
    }
    pTcd->uTCDMagicID = USBTGT_MAGIC_ID_ADD_EN;
    pTcd->pUsbTgtLangDescr = vx::usrUsbTgtLangDescGet();
    memcpy(&pTcd->DeviceDesc, deviceTemplate, sizeof pTcd->DeviceDesc);
    {
        UsbTgtLock lock(gUsbTgtTcdListLock);
        vx::dllAdd(&gUsbTgtTcdList, &pTcd->usbTgtTcdNode);
    }
    OxaPrintf("%s: usbTgtDataOUTErpCallback=%x, usbTgtDataINErpCallback=%x, usbTgtStatusErpCallback=%x, "
              "usbTgtSetupErpCallback=%x\n",
              __func__, address(usbTgtDataOUTErpCallback), address(usbTgtDataINErpCallback),
              address(usbTgtStatusErpCallback), address(usbTgtSetupErpCallback));
    return pTcd;
}

STATUS usbTgtTcdAdd(usbtgt_tcd* pTcd)
{
    const char* invalid = pTcd == nullptr ? "pTcd is NULL"
                          : pTcd->uTCDMagicID != USBTGT_MAGIC_ID_ADD_EN
                              ? "pTcd->uTCDMagicID is not USBTGT_MAGIC_ID_ADD_EN"
                              : nullptr;
    if (invalid != nullptr) {
        USBTGT_ERR("%s: Invalid parameter %s", __func__, invalid);
        return ERROR;
    }
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        pTcd->uTCDMagicID = usbTgtMaggicIDRequire(USBTGT_TCD_MAGIC_SIG);
    }
    (void)usbTgtTcdSoftConnect(pTcd, FALSE); // stays off the bus until the host interface connects it
    USBTGT_DBG("disconnect first");
    {
        UsbTgtLock lock(gUsbTgtFuncListLock);
        for (DL_NODE* node = vx::dllFirst(&gUsbTgtFuncDriverList); node != nullptr; node = vx::dllNext(node)) {
            auto* pFuncDriver = reinterpret_cast<usbtgt_func_driver*>(node);
            if (pFuncDriver->pTcd != nullptr || !boundTo(pFuncDriver, pTcd)) {
                continue;
            }
            if (growConfigsFor(pTcd, pFuncDriver) != OK) {
                USBTGT_ERR("Create config fail");
                return ERROR;
            }
            usbtgt_config* pConfig = usbTgtTcdConfigGet(pTcd, pFuncDriver->uConfigToBind);
            if (pConfig == nullptr) {
                USBTGT_ERR("No find the required configuration");
            } else if (usbTgtFuncAttach(pConfig, pFuncDriver) != OK) {
                USBTGT_ERR("Attach Function Driver %s fail", pFuncDriver->pFuncName);
            }
        }
    }
    return refreshTcd(pTcd);
}

STATUS usbTgtTcdRemove(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr || !usbTgtMagicCarries(pTcd->uTCDMagicID, USBTGT_TCD_MAGIC_SIG)) {
        USBTGT_ERR("%s: Invalid parameter %s", __func__,
                   pTcd == nullptr ? "pTcd is NULL" : "pTcd->uTCDMagicID is invalid");
        return ERROR;
    }
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        DL_NODE* node = vx::dllFirst(&pTcd->funcList);
        while (node != nullptr) {
            DL_NODE* next = vx::dllNext(node);
            usbtgt_func_driver* pFuncDriver = usbTgtFuncOfTcdNode(node);
            if (boundTo(pFuncDriver, pTcd) && usbTgtFuncDetach(pFuncDriver->pConfig, pFuncDriver) == OK) {
                vx::dllRemove(&pTcd->funcList, node);
            }
            node = next;
        }
        pTcd->uTCDMagicID = USBTGT_MAGIC_ID_ADD_EN;
    }
    if (refreshTcd(pTcd) != OK) {
        return ERROR;
    }
    printf("call usbTgtTcdSoftConnect(TRUE) from usbTgtTcdRemove\n");
    return reconnectIfAttached(pTcd);
}

STATUS usbTgtTcdDestroy(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr) {
        USBTGT_ERR("Invalid parameter, %s is NULL", "pTcd");
        return ERROR;
    }
    if (pTcd->tcdMutex != nullptr) {
        (void)vx::semTake(pTcd->tcdMutex, WAIT_FOREVER); // kept: the mutex goes with the record
        pTcd->uTCDMagicID = USBTGT_MAGIC_ID_INVALID;
        while (DL_NODE* node = vx::dllFirst(&pTcd->funcList)) {
            USBTGT_DBG("Function drivers still attached, detach it");
            detachForDestroy(usbTgtFuncOfTcdNode(node));
            vx::dllRemove(&pTcd->funcList, node);
        }
        USBTGT_DBG("Destroy all the config data resource");
        while (DL_NODE* node = vx::dllGet(&pTcd->configList)) {
            (void)usbTgtConfigDestroy(reinterpret_cast<usbtgt_config*>(node)); // made with its mutex
        }
        while (DL_NODE* node = vx::dllGet(&pTcd->strDescList)) {
            oxUncachedFree(usbTgtStringOfNode(node), "usbTgtString");
        }
        vx::semDelete(pTcd->tcdMutex);
    }
    unlinkIfListed(&gUsbTgtTcdList, gUsbTgtTcdListLock, &pTcd->usbTgtTcdNode);
    oxUncachedFree(pTcd, kTcdTag);
    return OK;
}

usbtgt_func_driver* usbTgtFuncCreate(usbtgt_func_info* pFuncInfo)
{
    if (pFuncInfo == nullptr) {
        USBTGT_ERR("Invalid parameter, %s is NULL", "pFuncInfo");
        return nullptr;
    }
    auto* pFuncDriver = static_cast<usbtgt_func_driver*>(oxUncachedCalloc(sizeof(usbtgt_func_driver), kFuncTag));
    if (pFuncDriver == nullptr) {
        USBTGT_ERR("No enough memory to melloc the pUSBTGT_FUNC_DRIVER resource");
        return nullptr;
    }
    pFuncDriver->funcMutex = vx::semMCreate(USBTGT_MUTEX_OPTIONS);
    if (pFuncDriver->funcMutex == nullptr) {
        USBTGT_ERR("Create function driver mutex error");
        if (usbTgtFuncDestroy(pFuncDriver) != OK) {
            USBTGT_ERR("usbTgtFuncDestroy fail");
        }
        return nullptr;
    }
    copyFuncInfo(pFuncDriver, pFuncInfo);
    vx::dllInit(&pFuncDriver->pipeList);
    pFuncDriver->uFuncMagicID = USBTGT_MAGIC_ID_ADD_EN;
    UsbTgtLock lock(gUsbTgtFuncListLock);
    vx::dllAdd(&gUsbTgtFuncDriverList, &pFuncDriver->funcDriverNode);
    return pFuncDriver;
}

STATUS usbTgtFuncAdd(usbtgt_func_driver* pFuncDriver)
{
    const char* invalid = pFuncDriver == nullptr ? "pFuncDriver is NULL"
                          : pFuncDriver->uFuncMagicID != USBTGT_MAGIC_ID_ADD_EN
                              ? "pFuncDriver->uFuncMagicID is not USBTGT_MAGIC_ID_ADD_EN"
                          : pFuncDriver->pTcdName == nullptr ? "pFuncDriver->pTcdName is NULL"
                                                             : nullptr;
    if (invalid != nullptr) {
        USBTGT_ERR("%s: Invalid parameter %s", __func__, invalid);
        return ERROR;
    }
    {
        UsbTgtLock lock(pFuncDriver->funcMutex);
        pFuncDriver->uFuncMagicID = usbTgtMaggicIDRequire(USBTGT_FUNC_MAGIC_SIG);
    }
    usbtgt_tcd* pTcd = usbTgtFindTcdByName(pFuncDriver->pTcdName, pFuncDriver->uTcdUnit);
    if (pTcd == nullptr || !usbTgtMagicCarries(pTcd->uTCDMagicID, USBTGT_TCD_MAGIC_SIG)) {
        USBTGT_WARN("The TCD %s need be attached not exit", pFuncDriver->pTcdName);
        return OK;
    }
    if (growConfigsFor(pTcd, pFuncDriver) != OK) {
        USBTGT_ERR("Create config fail");
        return ERROR;
    }
    usbtgt_config* pConfig = usbTgtTcdConfigGet(pTcd, pFuncDriver->uConfigToBind);
    if (pConfig == nullptr) {
        USBTGT_ERR("No find the required configuration,Please check the config");
        return ERROR;
    }
    bool attached = usbTgtFuncAttach(pConfig, pFuncDriver) == OK;
    if (!attached) {
        USBTGT_ERR("Attach to the tcd fail");
        if (usbTgtFuncRemove(pFuncDriver) != OK) {
            USBTGT_WARN("usbTgtFuncRemove fail");
        }
    }
    STATUS refreshed = refreshTcd(pTcd);
    // A function left unbound is told so, whatever the refresh gave.
    return attached ? refreshed : ERROR;
}

STATUS usbTgtFuncRemove(usbtgt_func_driver* pFuncDriver)
{
    if (pFuncDriver == nullptr || !usbTgtMagicCarries(pFuncDriver->uFuncMagicID, USBTGT_FUNC_MAGIC_SIG)) {
        USBTGT_ERR("%s: Invalid parameter %s", __func__,
                   pFuncDriver == nullptr ? "pFuncDriver is NULL" : "pFuncDriver->uFuncMagicID is invald");
        return ERROR;
    }
    usbtgt_tcd* pTcd = pFuncDriver->pTcd;
    if (pTcd != nullptr) {
        usbtgt_config* pConfig = usbTgtTcdConfigGet(pTcd, pFuncDriver->uConfigToBind);
        if (pConfig == nullptr) {
            USBTGT_ERR("No find the required configuration, should not happen");
            return ERROR;
        }
        (void)usbTgtTcdSoftConnect(pTcd, FALSE); // reconnected below when functions remain
        if (usbTgtFuncDetach(pConfig, pFuncDriver) != OK) {
            USBTGT_ERR("Detach the function fail");
            return ERROR;
        }
        UsbTgtLock lock(pTcd->tcdMutex);
        vx::dllRemove(&pTcd->funcList, &pFuncDriver->funcInTcdListNode);
    }
    {
        UsbTgtLock lock(pFuncDriver->funcMutex);
        pFuncDriver->uFuncMagicID = USBTGT_MAGIC_ID_ADD_EN;
    }
    if (pTcd == nullptr) {
        return OK;
    }
    if (refreshTcd(pTcd) != OK) {
        return ERROR;
    }
    printf("call usbTgtTcdSoftConnect(TRUE) from usbTgtFuncRemove\n");
    return reconnectIfAttached(pTcd);
}

STATUS usbTgtFuncDestroy(usbtgt_func_driver* pFuncDriver)
{
    if (pFuncDriver == nullptr) {
        USBTGT_ERR("Invalid parameter, pFuncDriver is NULL");
        return ERROR;
    }
    if (pFuncDriver->funcMutex != nullptr) {
        {
            UsbTgtLock lock(pFuncDriver->funcMutex);
            pFuncDriver->uFuncMagicID = USBTGT_MAGIC_ID_INVALID;
        }
        // tcdMutex comes before funcMutex: the detach and unlink run with
        // funcMutex given back.
        usbtgt_tcd* pTcd = pFuncDriver->pTcd;
        if (pFuncDriver->pConfig != nullptr && pTcd != nullptr) {
            UsbTgtLock lock(pTcd->tcdMutex);
            detachForDestroy(pFuncDriver);
            if (vx::dllContains(&pTcd->funcList, &pFuncDriver->funcInTcdListNode)) {
                vx::dllRemove(&pTcd->funcList, &pFuncDriver->funcInTcdListNode);
            }
        }
        vx::semDelete(pFuncDriver->funcMutex);
    }
    unlinkIfListed(&gUsbTgtFuncDriverList, gUsbTgtFuncListLock, &pFuncDriver->funcDriverNode);
    oxUncachedFree(pFuncDriver, kFuncTag);
    return OK;
}

usbtgt_tcd* usbTgtFindTcdByName(const char* pTcdName, UINT8 uTcdUnit)
{
    if (pTcdName == nullptr) {
        USBTGT_ERR("Invalid parameter, pTcdName is NULL");
        return nullptr;
    }
    {
        UsbTgtLock lock(gUsbTgtTcdListLock);
        for (DL_NODE* node = vx::dllFirst(&gUsbTgtTcdList); node != nullptr; node = vx::dllNext(node)) {
            auto* pTcd = reinterpret_cast<usbtgt_tcd*>(node);
            if (pTcd->uTcdUnit == uTcdUnit && namesMatch(pTcd->pTcdName, pTcdName)) {
                return pTcd;
            }
        }
    }
    USBTGT_ERR("No find the TCD who is named as %s unit %d", pTcdName, uTcdUnit);
    return nullptr;
}

usbtgt_func_driver* usbTgtFindFuncByName(const char* pFuncName, UINT8 uFuncUnit)
{
    if (pFuncName == nullptr) {
        USBTGT_ERR("Invalid parameter, function driver's name is NULL");
        return nullptr;
    }
    {
        UsbTgtLock lock(gUsbTgtFuncListLock);
        for (DL_NODE* node = vx::dllFirst(&gUsbTgtFuncDriverList); node != nullptr; node = vx::dllNext(node)) {
            auto* pFuncDriver = reinterpret_cast<usbtgt_func_driver*>(node);
            if (pFuncDriver->uFuncUnit == uFuncUnit && namesMatch(pFuncDriver->pFuncName, pFuncName)) {
                return pFuncDriver;
            }
        }
    }
    USBTGT_ERR("No find the function driver who is named as %s%d", pFuncName, uFuncUnit);
    return nullptr;
}
