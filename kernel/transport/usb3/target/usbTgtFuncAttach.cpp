// Attaching a function to a configuration: its descriptor sets per speed,
// hardware endpoint numbers, interface strings and the binding record; and
// detaching it again.
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"

#include <algorithm>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "platform/vx/usrUsbTgtConfig.h"

namespace {

constexpr const char* kSetTag = "usbTgtDescSet";
constexpr const char* kStringTag = "usbTgtString";

// A class-specific interface descriptor; subtype 6 (a CDC union) lists
// interface numbers from its byte 3 on.
constexpr UINT8 kDescCsInterface = 0x24;
constexpr UINT8 kCsUnionSubtype = 6;
constexpr UINT8 kCsUnionMinLength = 5;
constexpr UINT8 kCsUnionFirstInterface = 3;

// uIADDesc bytes 4 to 6: the class triple of the function's interfaces.
constexpr int kIadClassAt = 4;
constexpr int kIadClassLen = 3;

constexpr int kMaxStringIndex = 0xFF; // string indexes are one byte

constexpr UINT16 kEpMaxPacketMask = 0x07FF;
constexpr int kEpAddTransShift = 11;
constexpr UINT8 kEpAddrNumberMask = 0x7F;

usb_endpoint_descr* asEndpoint(usb_descr_hdr* pHdr)
{
    return pHdr->descriptorType == USB_DESCR_ENDPOINT && pHdr->length >= sizeof(usb_endpoint_descr)
               ? reinterpret_cast<usb_endpoint_descr*>(pHdr)
               : nullptr;
}

// A set's buffer, never of zero bytes: an attached function always has its
// sets, empty ones too.
UINT8* setAlloc(UINT16 length) { return static_cast<UINT8*>(oxUncachedCalloc(std::max<UINT16>(length, 1), kSetTag)); }

void setsFree(usbtgt_func_driver* pFuncDriver)
{
    for (UINT8** ppSet : {&pFuncDriver->pSsDescBuf, &pFuncDriver->pHsDescBuf, &pFuncDriver->pFsDescBuf}) {
        oxUncachedFree(*ppSet, kSetTag);
        *ppSet = nullptr;
    }
    pFuncDriver->uSsDescBufLen = 0;
    pFuncDriver->uHsDescBufLen = 0;
    pFuncDriver->uFsDescBufLen = 0;
}

// The SuperSpeed set holds every endpoint the function was given (the other
// sets are copies of it), so its endpoints are the numbers to give back.
void endpointsRelease(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver)
{
    usbTgtDescSetWalk(pFuncDriver->pSsDescBuf, pFuncDriver->uSsDescBufLen, [&](usb_descr_hdr* pHdr) {
        if (const usb_endpoint_descr* pEp = asEndpoint(pHdr)) {
            (void)usbTgtEpIndexRelease(&pConfig->DeviceInfo, pEp); // cannot fail: both are there
        }
        return true;
    });
}

UINT16 lengthWithout(UINT8* pSet, UINT16 uSetLen, UINT8 uDescType)
{
    UINT16 length = 0;
    usbTgtDescSetWalk(pSet, uSetLen, [&](usb_descr_hdr* pHdr) {
        if (pHdr->descriptorType != uDescType) {
            length = UINT16(length + pHdr->length);
        }
        return true;
    });
    return length;
}

// A copy of a set without the descriptors of one type, in a buffer of its
// own size; null when out of memory.
UINT8* setCopyWithout(UINT8* pSet, UINT16 uSetLen, UINT8 uDescType, UINT16* pCopyLen)
{
    *pCopyLen = lengthWithout(pSet, uSetLen, uDescType);
    UINT8* pCopy = setAlloc(*pCopyLen);
    if (pCopy == nullptr) {
        return nullptr;
    }
    UINT16 at = 0;
    usbTgtDescSetWalk(pSet, uSetLen, [&](usb_descr_hdr* pHdr) {
        if (pHdr->descriptorType != uDescType) {
            memcpy(pCopy + at, pHdr, pHdr->length);
            at = UINT16(at + pHdr->length);
        }
        return true;
    });
    return pCopy;
}

bool suppliesDeviceDescriptor(const usbtgt_func_driver* pFuncDriver)
{
    const char* pName = nullptr;
    UINT8 uUnit = 0;
    return vx::usrUsbTgtFuncDevDescGet(&pName, &uUnit) && pName != nullptr && pFuncDriver->pFuncName != nullptr &&
           strncmp(pName, pFuncDriver->pFuncName, USBTGT_NAME_COMPARE_LEN) == 0 && uUnit == pFuncDriver->uFuncUnit;
}

// Builds the SuperSpeed set from the function's SuperSpeed table, rewriting
// interface numbers, endpoint addresses and string indexes for the
// configuration. Runs under funcMutex.
class SuperSpeedSetBuilder {
public:
    SuperSpeedSetBuilder(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver)
        : mConfig(pConfig), mFunc(pFuncDriver), mIadEnabled(vx::usrUsbTgtIadDescEnabled())
    {
    }

    STATUS build()
    {
        usb_descr_hdr** ppTable = mFunc->ppSsFuncDescTable;
        if (ppTable == nullptr) {
            return OK;
        }
        mCapacity = usbTgtFuncDescLenGet(ppTable);
        mFunc->pSsDescBuf = setAlloc(mCapacity);
        if (mFunc->pSsDescBuf == nullptr) {
            USBTGT_ERR("No enough memory to store descriptors");
            return ERROR;
        }
        for (; *ppTable != nullptr; ++ppTable) {
            if (add(*ppTable) != OK) {
                return ERROR;
            }
        }
        return OK;
    }

    UINT8 interfaces() const { return mInterfaces; }
    bool hasOwnIad() const { return mOwnIad; }

private:
    STATUS add(const usb_descr_hdr* pDesc)
    {
        switch (pDesc->descriptorType) {
        case USB_DESCR_DEVICE:
            if (suppliesDeviceDescriptor(mFunc)) {
                memcpy(&mConfig->pTcd->DeviceDesc, pDesc, std::min<size_t>(pDesc->length, sizeof(usb_device_descr)));
            }
            return OK;
        case USB_DESCR_CONFIGURATION:
            return OK;
        case USB_DESCR_INTERFACE:
            return addInterface(pDesc);
        case USB_DESCR_ENDPOINT:
            return addEndpoint(pDesc);
        case USB_DESCR_INTERFACE_ASSOCIATION:
            return addAssociation(pDesc);
        case kDescCsInterface:
            return addClassInterface(pDesc);
        default:
            return append(pDesc) != nullptr ? OK : ERROR;
        }
    }

    UINT8* append(const usb_descr_hdr* pDesc)
    {
        UINT16& used = mFunc->uSsDescBufLen;
        if (pDesc->length > mCapacity - used) {
            return nullptr; // a table whose lengths overflowed its total
        }
        UINT8* pCopy = mFunc->pSsDescBuf + used;
        memcpy(pCopy, pDesc, pDesc->length);
        used = UINT16(used + pDesc->length);
        return pCopy;
    }

    STATUS addInterface(const usb_descr_hdr* pDesc)
    {
        if (pDesc->length < sizeof(usb_interface_descr)) {
            return append(pDesc) != nullptr ? OK : ERROR;
        }
        auto* pIf = reinterpret_cast<usb_interface_descr*>(append(pDesc));
        if (pIf == nullptr) {
            return ERROR;
        }
        if (pIf->alternateSetting == 0) {
            ++mInterfaces;
        }
        UINT8* pIadClass = mFunc->uIADDesc + kIadClassAt;
        if (mIadEnabled && std::all_of(pIadClass, pIadClass + kIadClassLen, [](UINT8 b) { return b == 0; })) {
            pIadClass[0] = pIf->interfaceClass;
            pIadClass[1] = pIf->interfaceSubClass;
            pIadClass[2] = pIf->interfaceProtocol;
        }
        pIf->interfaceNumber = UINT8(pIf->interfaceNumber + mConfig->uIfNumUsed);
        linkStrings(pIf);
        return OK;
    }

    // Each language asks with the index the previous one left: with the one
    // language of this board, the function's own index.
    void linkStrings(usb_interface_descr* pIf)
    {
        usbtgt_tcd* pTcd = mConfig->pTcd;
        const usb_language_descr* pLangs = pTcd->pUsbTgtLangDescr;
        if (pIf->interfaceIndex == 0 || pLangs == nullptr) {
            return;
        }
        int count = std::min(pLangs->length / 2 - 1, kUsbMaxLanguages);
        for (int i = 0; i < count; ++i) {
            (void)usbTgtFuncStringDescLink(pTcd, mFunc, pLangs->langId[i], pIf); // a miss only loses the string
        }
    }

    STATUS addEndpoint(const usb_descr_hdr* pDesc)
    {
        if (pDesc->length < sizeof(usb_endpoint_descr)) {
            return append(pDesc) != nullptr ? OK : ERROR;
        }
        auto* pTableEp = reinterpret_cast<const usb_endpoint_descr*>(pDesc);
        UINT8 uNumber = usbTgtEpIndexReqest(&mConfig->DeviceInfo, pTableEp, TRUE);
        if (uNumber == USBTGT_EP_INDEX_NONE) {
            return ERROR;
        }
        auto* pEp = reinterpret_cast<usb_endpoint_descr*>(append(pDesc));
        if (pEp == nullptr) {
            usb_endpoint_descr taken = *pTableEp;
            taken.endpointAddress = uNumber;
            (void)usbTgtEpIndexRelease(&mConfig->DeviceInfo, &taken); // not in the set: give it back here
            return ERROR;
        }
        pEp->endpointAddress = UINT8(uNumber | (pEp->endpointAddress & USB_ENDPOINT_DIR_MASK));
        return OK;
    }

    STATUS addAssociation(const usb_descr_hdr* pDesc)
    {
        UINT8* pIad = append(pDesc);
        if (pIad == nullptr) {
            return ERROR;
        }
        if (pDesc->length > offsetof(usb_interface_assoc_descr, firstInterface)) {
            reinterpret_cast<usb_interface_assoc_descr*>(pIad)->firstInterface = mConfig->uIfNumUsed;
        }
        mOwnIad = true;
        mConfig->bIadNeeded = TRUE;
        return OK;
    }

    STATUS addClassInterface(const usb_descr_hdr* pDesc)
    {
        UINT8* pCs = append(pDesc);
        if (pCs == nullptr) {
            return ERROR;
        }
        if (pDesc->length >= kCsUnionMinLength && pCs[2] == kCsUnionSubtype) {
            for (UINT8 i = kCsUnionFirstInterface; i < pDesc->length; ++i) {
                pCs[i] = UINT8(pCs[i] + mConfig->uIfNumUsed);
            }
        }
        return OK;
    }

    usbtgt_config* mConfig;
    usbtgt_func_driver* mFunc;
    bool mIadEnabled;
    UINT16 mCapacity = 0;
    UINT8 mInterfaces = 0;
    bool mOwnIad = false;
};

// The sets of all three speeds: high and full speed are the SuperSpeed set
// without its endpoint companions. Runs under funcMutex.
STATUS setsBuild(SuperSpeedSetBuilder& builder, usbtgt_func_driver* pFuncDriver)
{
    if (builder.build() != OK) {
        return ERROR;
    }
    if (pFuncDriver->ppHsFuncDescTable != nullptr) {
        pFuncDriver->pHsDescBuf = setCopyWithout(pFuncDriver->pSsDescBuf, pFuncDriver->uSsDescBufLen,
                                                 USB_DESCR_SS_ENDPOINT_COMPANION, &pFuncDriver->uHsDescBufLen);
        if (pFuncDriver->pHsDescBuf == nullptr) {
            USBTGT_ERR("No enough memory to store descriptors");
            return ERROR;
        }
    }
    pFuncDriver->pFsDescBuf = setCopyWithout(pFuncDriver->pSsDescBuf, pFuncDriver->uSsDescBufLen,
                                             USB_DESCR_SS_ENDPOINT_COMPANION, &pFuncDriver->uFsDescBufLen);
    if (pFuncDriver->pFsDescBuf == nullptr) {
        USBTGT_ERR("No enough memory to store descriptors");
        return ERROR;
    }
    return OK;
}

// A function of several interfaces without an association descriptor of
// its own gets one made from its first interface's class.
void associationMake(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver, const SuperSpeedSetBuilder& builder)
{
    if (!vx::usrUsbTgtIadDescEnabled() || builder.interfaces() < 2 || builder.hasOwnIad()) {
        return;
    }
    UINT8* pIad = pFuncDriver->uIADDesc;
    pIad[0] = sizeof(usb_interface_assoc_descr);
    pIad[1] = USB_DESCR_INTERFACE_ASSOCIATION;
    pIad[2] = pFuncDriver->uIfNumMin;
    pIad[3] = builder.interfaces();
    pIad[7] = 0; // bytes 4 to 6 hold the class triple the build stored
    pConfig->bIadNeeded = TRUE;
}

// What a failed build or a channel that could not be made leaves: nothing.
// The function was never told of an attach, so it is not told of a detach.
void attachUndo(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver)
{
    {
        UsbTgtLock func(pFuncDriver->funcMutex);
        endpointsRelease(pConfig, pFuncDriver);
        setsFree(pFuncDriver);
        pFuncDriver->uIfNumUsed = 0;
        pFuncDriver->uIfNumMin = 0;
        pFuncDriver->uIfNumMax = 0;
    }
    UsbTgtLock tcd(pConfig->pTcd->tcdMutex);
    (void)usbTgtFuncStringDescUnLink(pConfig->pTcd, pFuncDriver); // both are there
}

// The lowest function string index no record holds. Records are only
// appended, so while none is unlinked this is the first index past them;
// after an unlink it never hands out an index another function still has.
int stringIndexFree(const DL_LIST* pStrings)
{
    for (int index = USBTGT_FIRST_FUNC_STRING_INDEX;; ++index) {
        bool held = false;
        for (DL_NODE* node = vx::dllFirst(pStrings); node != nullptr && !held; node = vx::dllNext(node)) {
            held = usbTgtStringOfNode(node)->uNewStrIndex == index;
        }
        if (!held) {
            return index;
        }
    }
}

const char* attachArgumentMissing(const usbtgt_config* pConfig, const usbtgt_func_driver* pFuncDriver)
{
    if (pConfig == nullptr) {
        return "pConfig";
    }
    if (pConfig->pTcd == nullptr) {
        return "pConfig->pTcd";
    }
    if (pFuncDriver == nullptr) {
        return "pFuncDriver";
    }
    return nullptr;
}

// Builds the sets and the binding under funcMutex; ERROR leaves the
// function as it was.
STATUS bindingMake(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver)
{
    UsbTgtLock func(pFuncDriver->funcMutex);
    SuperSpeedSetBuilder builder(pConfig, pFuncDriver);
    if (setsBuild(builder, pFuncDriver) != OK) {
        return ERROR;
    }
    pFuncDriver->uIfNumUsed = builder.interfaces();
    pFuncDriver->uIfNumMin = pConfig->uIfNumUsed;
    pFuncDriver->uIfNumMax = UINT8(pFuncDriver->uIfNumMin + builder.interfaces());
    associationMake(pConfig, pFuncDriver, builder);
    UINT32 targChannel = usbTgtFuncTargChannelCreate(pFuncDriver);
    if (targChannel == 0) {
        return ERROR;
    }
    pFuncDriver->targChannel = targChannel;
    pFuncDriver->pConfig = pConfig;
    pFuncDriver->pTcd = pConfig->pTcd;
    OxaPrintf("%s: Attached to USB driver with IF nums [%u..%u[\n", "usbTgtFuncAttach", pFuncDriver->uIfNumMin,
              pFuncDriver->uIfNumMax);
    return OK;
}

void interfacesCount(usbtgt_config* pConfig, int delta)
{
    UsbTgtLock config(pConfig->ConfigMutex);
    pConfig->uIfNumUsed = UINT8(pConfig->uIfNumUsed + delta);
    pConfig->ConfigDesc.numInterfaces = UINT8(pConfig->ConfigDesc.numInterfaces + delta);
}

} // namespace

STATUS usbTgtFuncAttach(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver)
{
    if (const char* missing = attachArgumentMissing(pConfig, pFuncDriver)) {
        USBTGT_ERR("Invalid parameter %s is NULL", missing);
        return ERROR;
    }
    if (pFuncDriver->ppSsFuncDescTable == nullptr && pFuncDriver->ppHsFuncDescTable == nullptr &&
        pFuncDriver->ppFsFuncDescTable == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", "All FuncDescTable");
        return ERROR;
    }
    usbtgt_tcd* pTcd = pConfig->pTcd;
    (void)usbTgtTcdSoftConnect(pTcd, FALSE); // the bus sees the device again when the host interface connects it
    if (bindingMake(pConfig, pFuncDriver) != OK) {
        attachUndo(pConfig, pFuncDriver);
        return ERROR;
    }
    interfacesCount(pConfig, pFuncDriver->uIfNumUsed);
    if (usbTgtFuncMngmtCallback(pFuncDriver, TARG_MNGMT_ATTACH, &pConfig->DeviceInfo) != OK) {
        USBTGT_WARN("Notify the function to 0x%X attach error", unsigned(uintptr_t(pFuncDriver)));
        (void)usbTgtFuncDetach(pConfig, pFuncDriver); // the attach fails whatever the detach says
        return ERROR;
    }
    UsbTgtLock tcd(pTcd->tcdMutex);
    vx::dllAdd(&pTcd->funcList, &pFuncDriver->funcInTcdListNode);
    return OK;
}

STATUS usbTgtFuncDetach(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver)
{
    if (const char* missing = attachArgumentMissing(pConfig, pFuncDriver)) {
        USBTGT_ERR("Invalid parameter %s is NULL", missing);
        return ERROR;
    }
    if (pFuncDriver->pSsDescBuf == nullptr && pFuncDriver->pHsDescBuf == nullptr &&
        pFuncDriver->pFsDescBuf == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", "All DescBuf");
        return ERROR;
    }
    if (usbTgtFuncMngmtCallback(pFuncDriver, TARG_MNGMT_DETACH, nullptr) != OK) {
        USBTGT_WARN("Notify the function to 0x%X detach error", unsigned(uintptr_t(pFuncDriver)));
        return ERROR;
    }
    usbtgt_tcd* pTcd = pConfig->pTcd;
    {
        UsbTgtLock func(pFuncDriver->funcMutex);
        endpointsRelease(pConfig, pFuncDriver);
    }
    interfacesCount(pConfig, -pFuncDriver->uIfNumUsed);
    {
        UsbTgtLock func(pFuncDriver->funcMutex);
        setsFree(pFuncDriver);
        OxaPrintf("%s: Detaching from USB driver with IF nums [%u..%u[\n", "usbTgtFuncDetach", pFuncDriver->uIfNumMin,
                  pFuncDriver->uIfNumMax);
        pFuncDriver->uIfNumUsed = 0;
        pFuncDriver->uIfNumMin = 0;
        pFuncDriver->uIfNumMax = 0;
        pFuncDriver->pConfig = nullptr;
        pFuncDriver->pTcd = nullptr;
        (void)usbTgtFuncTargChannelDestroy(pFuncDriver->targChannel); // made at attach: it is there
    }
    UsbTgtLock tcd(pTcd->tcdMutex);
    return usbTgtFuncStringDescUnLink(pTcd, pFuncDriver);
}

UINT8 usbTgtEpIndexReqest(usbtgt_device_info* pDeviceInfo, const usb_endpoint_descr* pEpDesc, BOOL bTake)
{
    if (pDeviceInfo == nullptr || pEpDesc == nullptr) {
        return USBTGT_EP_INDEX_NONE;
    }
    const UINT8 uXferType = pEpDesc->attributes & USB_ATTR_EPTYPE_MASK;
    const UINT8 uSyncType = (pEpDesc->attributes >> 2) & 3;
    const UINT8 uUsageType = (pEpDesc->attributes >> 4) & 3;
    const UINT16 uPacketSize = pEpDesc->maxPacketSize & kEpMaxPacketMask;
    const UINT8 uAddTrans = (pEpDesc->maxPacketSize >> kEpAddTransShift) & 3;
    const bool bIn = (pEpDesc->endpointAddress & USB_ENDPOINT_DIR_MASK) != 0;
    usbtgt_ep_caps* pCaps = bIn ? pDeviceInfo->txEpCaps : pDeviceInfo->rxEpCaps;
    usbtgt_ep_caps* pOther = bIn ? pDeviceInfo->rxEpCaps : pDeviceInfo->txEpCaps;
    for (UINT8 i = 0; i < USBTGT_MAX_HW_EPS; ++i) {
        const usbtgt_ep_caps& caps = pCaps[i];
        bool fits = caps.bUsable && (caps.uXferTypeBitMap & (1u << uXferType)) != 0 && caps.uMaxPktSize >= uPacketSize;
        if (fits && uXferType == USB_ATTR_ISOCH) {
            fits = (caps.uSyncTypeBitMap & (1u << uSyncType)) != 0 &&
                   (caps.uUsageTypeBitMap & (1u << uUsageType)) != 0 && caps.uMaxTransactions > uAddTrans;
        }
        if (!fits) {
            continue;
        }
        if (bTake) {
            pCaps[i].bUsable = FALSE;
            if (caps.bRxTxShared) {
                pOther[i].bUsable = FALSE;
            }
        }
        return i;
    }
    USBTGT_ERR("No resource found for ep Add 0x%x type 0x%x", pEpDesc->endpointAddress, uXferType);
    return USBTGT_EP_INDEX_NONE;
}

STATUS usbTgtEpIndexRelease(usbtgt_device_info* pDeviceInfo, const usb_endpoint_descr* pEpDesc)
{
    if (pDeviceInfo == nullptr || pEpDesc == nullptr) {
        return ERROR;
    }
    const UINT8 uNumber = pEpDesc->endpointAddress & kEpAddrNumberMask;
    if (uNumber >= USBTGT_MAX_HW_EPS) {
        return ERROR; // never a number this layer gave
    }
    const bool bIn = (pEpDesc->endpointAddress & USB_ENDPOINT_DIR_MASK) != 0;
    usbtgt_ep_caps& caps = (bIn ? pDeviceInfo->txEpCaps : pDeviceInfo->rxEpCaps)[uNumber];
    caps.bUsable = TRUE;
    if (caps.bRxTxShared) {
        (bIn ? pDeviceInfo->rxEpCaps : pDeviceInfo->txEpCaps)[uNumber].bUsable = TRUE;
    }
    return OK;
}

BOOL usbTgtFuncStringDescLink(usbtgt_tcd* pTcd, usbtgt_func_driver* pFuncDriver, UINT16 uLangId,
                              usb_interface_descr* pIfDesc)
{
    if (pTcd == nullptr || pFuncDriver == nullptr || pFuncDriver->pFuncCallbackTable == nullptr ||
        pFuncDriver->pFuncCallbackTable->descriptorGet == nullptr || pIfDesc == nullptr) {
        return FALSE;
    }
    auto* pString = static_cast<usbtgt_string*>(oxUncachedCalloc(sizeof(usbtgt_string), kStringTag));
    if (pString == nullptr) {
        USBTGT_ERR("No enough memory to stall descriptors");
        return FALSE;
    }
    // One byte short of the buffer, so the text always ends in a zero for
    // whoever turns it into a string descriptor.
    constexpr UINT16 kTextMax = USBTGT_STRING_BUF_SIZE - 1;
    UINT16 uActLen = 0;
    if (pFuncDriver->pFuncCallbackTable->descriptorGet(pFuncDriver->pCallbackParam, pFuncDriver->targChannel,
                                                       USB_RT_DEV_TO_HOST, USB_DESCR_STRING, pIfDesc->interfaceIndex,
                                                       uLangId, kTextMax, pString->strBuf, &uActLen) != OK) {
        USBTGT_ERR("Get string descriptors for index 0x%X fail", pIfDesc->interfaceIndex);
        pIfDesc->interfaceIndex = 0;
        oxUncachedFree(pString, kStringTag);
        return FALSE;
    }
    // Both buffers are zero past their text, so comparing them whole tells
    // "Dat" from "Data", which a comparison over the new length would not.
    const UINT16 uTextLen = std::min(uActLen, kTextMax);
    memset(pString->strBuf + uTextLen, 0, USBTGT_STRING_BUF_SIZE - uTextLen);
    for (DL_NODE* node = vx::dllFirst(&pTcd->strDescList); node != nullptr; node = vx::dllNext(node)) {
        const usbtgt_string* pKnown = usbTgtStringOfNode(node);
        if (pKnown->uLangId == uLangId && pKnown->pFuncDriver == pFuncDriver &&
            memcmp(pKnown->strBuf, pString->strBuf, sizeof pString->strBuf) == 0) {
            pIfDesc->interfaceIndex = pKnown->uNewStrIndex;
            oxUncachedFree(pString, kStringTag);
            return TRUE;
        }
    }
    const int newIndex = stringIndexFree(&pTcd->strDescList);
    if (newIndex > kMaxStringIndex) {
        pIfDesc->interfaceIndex = 0;
        oxUncachedFree(pString, kStringTag);
        return FALSE;
    }
    pString->pFuncDriver = pFuncDriver;
    pString->uLangId = uLangId;
    pString->uOldStrIndex = pIfDesc->interfaceIndex;
    pString->uNewStrIndex = UINT8(newIndex);
    pIfDesc->interfaceIndex = pString->uNewStrIndex;
    vx::dllAdd(&pTcd->strDescList, &pString->strNode);
    return TRUE;
}

STATUS usbTgtFuncStringDescUnLink(usbtgt_tcd* pTcd, usbtgt_func_driver* pFuncDriver)
{
    if (pTcd == nullptr || pFuncDriver == nullptr) {
        return ERROR;
    }
    for (DL_NODE* node = vx::dllFirst(&pTcd->strDescList); node != nullptr;) {
        DL_NODE* next = vx::dllNext(node);
        usbtgt_string* pString = usbTgtStringOfNode(node);
        if (pString->pFuncDriver == pFuncDriver) {
            vx::dllRemove(&pTcd->strDescList, node);
            oxUncachedFree(pString, kStringTag);
        }
        node = next;
    }
    return OK;
}
