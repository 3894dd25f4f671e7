// What the host reads of a TCD and its functions for the bus speed: the
// device descriptor, device qualifier and BOS set, the bulk packet sizes of
// the functions' sets, and lookups in those sets.
#include <algorithm>

#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "platform/vx/usrUsbTgtConfig.h"

const UINT8 pUsbTgtBosDesBuf[USBTGT_BOS_LEN] = {
    0x05, 0x0F, 0x16, 0x00, 0x02,                               // BOS: 22 bytes, 2 capabilities
    0x07, 0x10, 0x02, 0x02, 0x00, 0x00, 0x00,                   // USB 2.0 extension: link power management
    0x0A, 0x10, 0x03, 0x00, 0x0E, 0x00, 0x02, 0x0A, 0xFF, 0x07, // SuperSpeed: full, high, SuperSpeed
};

namespace {

constexpr UINT16 kBcdUsb11 = 0x0100;
constexpr UINT16 kBcdUsb20 = 0x0200;
constexpr UINT16 kBcdUsb21 = 0x0210;
constexpr UINT16 kBcdUsb30 = 0x0300;
constexpr UINT8 kEp0PacketHigh = 64;
constexpr UINT8 kEp0PacketLow = 8;
constexpr UINT8 kEp0PacketSuperExponent = 9; // 2^9 = 512

constexpr UINT16 kBulkPacketFull = 64;
constexpr UINT16 kBulkPacketHigh = 512;
constexpr UINT16 kBulkPacketSuper = 1024;
constexpr UINT16 kEpAddTransMask = 0xF800; // wMaxPacketSize bits 11-15

UINT8 configurationsInUse(usbtgt_tcd* pTcd)
{
    UINT8 count = 0;
    for (DL_NODE* node = vx::dllFirst(&pTcd->configList); node != nullptr; node = vx::dllNext(node)) {
        if (vx::dllOwner<usbtgt_config>(node, offsetof(usbtgt_config, configNode))->ConfigDesc.numInterfaces > 0) {
            ++count;
        }
    }
    return count;
}

UINT16 ep0PacketSize(const usbtgt_device_info& info)
{
    const usbtgt_ep_caps& in = info.txEpCaps[0];
    const usbtgt_ep_caps& out = info.rxEpCaps[0];
    if (in.bUsable && out.bUsable) {
        return std::min(in.uMaxPktSize, out.uMaxPktSize);
    }
    return in.bUsable ? in.uMaxPktSize : out.uMaxPktSize;
}

void speedFieldsSet(usbtgt_tcd* pTcd, UINT16 uEp0Packet)
{
    usb_device_descr& device = pTcd->DeviceDesc;
    const bool bSuperCapable = (pTcd->DeviceInfo.uDevSpeedCap & USBTGT_SPEED_CAP_SUPER) != 0;
    switch (pTcd->uSpeed) {
    case USB_SPEED_FULL:
        device.bcdUsb = bSuperCapable ? kBcdUsb21 : kBcdUsb11;
        device.maxPacketSize0 = UINT8(std::min<UINT16>(uEp0Packet, kEp0PacketHigh));
        pTcd->devQualifierDesc.maxPacketSize0 = kEp0PacketHigh;
        break;
    case USB_SPEED_LOW:
        device.bcdUsb = bSuperCapable ? kBcdUsb21 : kBcdUsb11;
        device.maxPacketSize0 = kEp0PacketLow;
        pTcd->devQualifierDesc.maxPacketSize0 = kEp0PacketHigh;
        break;
    case USB_SPEED_SUPER:
        device.bcdUsb = kBcdUsb30;
        device.maxPacketSize0 = kEp0PacketSuperExponent;
        break;
    default:
        device.bcdUsb = bSuperCapable ? kBcdUsb21 : kBcdUsb20;
        device.maxPacketSize0 = kEp0PacketHigh;
        pTcd->devQualifierDesc.maxPacketSize0 = kEp0PacketHigh;
        break;
    }
}

usbtgt_config* currentConfiguration(usbtgt_tcd* pTcd)
{
    if (pTcd->uCurrentConfig != 0) {
        return usbTgtTcdConfigGet(pTcd, pTcd->uCurrentConfig);
    }
    return vx::dllOwner<usbtgt_config>(vx::dllFirst(&pTcd->configList), offsetof(usbtgt_config, configNode));
}

// The same device at the other speed a high-speed-capable device could run.
void qualifierSet(usbtgt_tcd* pTcd)
{
    const usb_device_descr& device = pTcd->DeviceDesc;
    usb_device_qualifier_descr& qualifier = pTcd->devQualifierDesc;
    qualifier.length = sizeof(usb_device_qualifier_descr);
    qualifier.descriptorType = USB_DESCR_DEVICE_QUALIFIER;
    qualifier.bcdUsb = kBcdUsb20;
    qualifier.deviceClass = device.deviceClass;
    qualifier.deviceSubClass = device.deviceSubClass;
    qualifier.deviceProtocol = device.deviceProtocol;
    qualifier.numConfigurations = device.numConfigurations;
    qualifier.reserved = 0;
}

UINT16 bulkPacketSize(UINT8 uSpeed)
{
    switch (uSpeed) {
    case USB_SPEED_FULL:
        return kBulkPacketFull;
    case USB_SPEED_HIGH:
        return kBulkPacketHigh;
    default:
        return kBulkPacketSuper;
    }
}

} // namespace

void usbTgtTcdInfoUpdate(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr) {
        return;
    }
    UsbTgtLock tcd(pTcd->tcdMutex);
    const UINT8 uConfigs = configurationsInUse(pTcd);
    const UINT16 uEp0Packet = ep0PacketSize(pTcd->DeviceInfo);
    if (uEp0Packet == 0) {
        USBTGT_WARN("usbTgtTcdInfoUpdate(): MaxPktSize of Ep0 is invalid");
    }
    if (pTcd->pTcdFuncs != nullptr && pTcd->pTcdFuncs->pTcdIoctl != nullptr) {
        (void)pTcd->pTcdFuncs->pTcdIoctl(pTcd, USBTGT_TCD_IOCTL_DEV_INFO_UPDATE, nullptr); // a notice only
    }
    speedFieldsSet(pTcd, uEp0Packet);
    usb_device_descr& device = pTcd->DeviceDesc;
    if (device.vendor == 0) {
        device.vendor = pTcd->uVendorID;
        device.product = pTcd->uProductID;
    }
    device.manufacturerIndex = USBTGT_MFG_STRING_INDEX;
    device.productIndex = USBTGT_PROD_STRING_INDEX;
    device.serialNumberIndex = USBTGT_SERIAL_STRING_INDEX;
    device.numConfigurations = uConfigs;
    const usbtgt_config* pConfig = currentConfiguration(pTcd);
    if (vx::usrUsbTgtIadDescEnabled() && pConfig != nullptr && pConfig->bIadNeeded) {
        device.deviceClass = USB_CLASS_MISCELLANEOUS;
        device.deviceSubClass = USB_SUBCLASS_COMMON;
        device.deviceProtocol = USB_PROTOCOL_IAD;
    }
    if (pTcd->uSpeed != USB_SPEED_SUPER) {
        qualifierSet(pTcd);
    }
    pTcd->pBosBuf = pUsbTgtBosDesBuf;
    pTcd->uBosBufLen = USBTGT_BOS_LEN;
}

void usbTgtFuncEpDescUpdate(UINT8* pDescBuf, UINT16 uDescBufLen, UINT8 uSpeed)
{
    const UINT16 uPacket = bulkPacketSize(uSpeed);
    usbTgtDescSetWalk(pDescBuf, uDescBufLen, [&](usb_descr_hdr* pHdr) {
        if (pHdr->descriptorType == USB_DESCR_ENDPOINT && pHdr->length >= sizeof(usb_endpoint_descr)) {
            auto* pEp = reinterpret_cast<usb_endpoint_descr*>(pHdr);
            if (pEp->attributes == USB_ATTR_BULK) {
                pEp->maxPacketSize = UINT16((pEp->maxPacketSize & kEpAddTransMask) | uPacket);
            }
        }
        return true;
    });
}

void usbTgtFuncDescUpdate(usbtgt_func_driver* pFuncDriver)
{
    if (pFuncDriver == nullptr || pFuncDriver->pTcd == nullptr) {
        return;
    }
    const UINT8 uSpeed = pFuncDriver->pTcd->uSpeed;
    const bool bBelowSuper = uSpeed <= USB_SPEED_HIGH;
    const bool bSuper = uSpeed == USB_SPEED_SUPER;
    if (!bSuper) {
        usbTgtFuncEpDescUpdate(pFuncDriver->pHsDescBuf, pFuncDriver->uHsDescBufLen, USB_SPEED_HIGH);
        usbTgtFuncEpDescUpdate(pFuncDriver->pFsDescBuf, pFuncDriver->uFsDescBufLen, USB_SPEED_FULL);
    }
    if (!bBelowSuper) {
        usbTgtFuncEpDescUpdate(pFuncDriver->pSsDescBuf, pFuncDriver->uSsDescBufLen, USB_SPEED_SUPER);
    }
}

usb_endpoint_descr* usbTgtFuncAsignedEpDescGet(usbtgt_func_driver* pFuncDriver, UINT8 uXferType, UINT8 uDirection,
                                               UINT8 uN)
{
    if (pFuncDriver == nullptr || pFuncDriver->pTcd == nullptr ||
        (pFuncDriver->pSsDescBuf == nullptr && pFuncDriver->pHsDescBuf == nullptr &&
         pFuncDriver->pFsDescBuf == nullptr)) {
        return nullptr;
    }
    UINT8* pSet = pFuncDriver->pSsDescBuf;
    UINT16 uSetLen = pFuncDriver->uSsDescBufLen;
    if (pFuncDriver->pTcd->uSpeed == USB_SPEED_HIGH) {
        pSet = pFuncDriver->pHsDescBuf;
        uSetLen = pFuncDriver->uHsDescBufLen;
    } else if (pFuncDriver->pTcd->uSpeed == USB_SPEED_FULL) {
        pSet = pFuncDriver->pFsDescBuf;
        uSetLen = pFuncDriver->uFsDescBufLen;
    }
    usb_endpoint_descr* pFound = nullptr;
    UINT8 uSeen = 0;
    usbTgtDescSetWalk(pSet, uSetLen, [&](usb_descr_hdr* pHdr) {
        if (pHdr->descriptorType != USB_DESCR_ENDPOINT || pHdr->length < sizeof(usb_endpoint_descr)) {
            return true;
        }
        auto* pEp = reinterpret_cast<usb_endpoint_descr*>(pHdr);
        if ((pEp->attributes & USB_ATTR_EPTYPE_MASK) == uXferType &&
            (pEp->endpointAddress & USB_ENDPOINT_DIR_MASK) == uDirection) {
            ++uSeen;
        }
        if (uN == 0 || uSeen == uN) {
            pFound = pEp;
        }
        return pFound == nullptr;
    });
    if (pFound == nullptr) {
        USBTGT_ERR("No Find the %dth EpDesc with Type 0x%X Dir 0x%X", uN, uXferType, uDirection);
    }
    return pFound;
}

usb_interface_descr* usbTgtFindInterfaceDesc(UINT8* pDescBuf, UINT16 uDescBufLen, UINT8 uInterfaceNum,
                                             UINT8 uAltSetting)
{
    if (pDescBuf == nullptr || uDescBufLen == 0) {
        USBTGT_ERR("Invalid parameter %s is NULL", "pDescBuf");
        return nullptr;
    }
    usb_interface_descr* pFound = nullptr;
    usbTgtDescSetWalk(pDescBuf, uDescBufLen, [&](usb_descr_hdr* pHdr) {
        if (pHdr->descriptorType == USB_DESCR_INTERFACE && pHdr->length >= sizeof(usb_interface_descr)) {
            auto* pIf = reinterpret_cast<usb_interface_descr*>(pHdr);
            if (pIf->interfaceNumber == uInterfaceNum && pIf->alternateSetting == uAltSetting) {
                pFound = pIf;
            }
        }
        return pFound == nullptr;
    });
    if (pFound == nullptr) {
        USBTGT_ERR("usbTgtFindInterface(): No matching interface found, returning NULL");
    }
    return pFound;
}

UINT16 usbTgtFuncDescLenGet(usb_descr_hdr** ppDescTable)
{
    UINT16 uLength = 0;
    for (; ppDescTable != nullptr && *ppDescTable != nullptr; ++ppDescTable) {
        const UINT8 uType = (*ppDescTable)->descriptorType;
        if (uType != USB_DESCR_DEVICE && uType != USB_DESCR_CONFIGURATION) {
            uLength = UINT16(uLength + (*ppDescTable)->length);
        }
    }
    return uLength;
}
