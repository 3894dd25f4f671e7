#include "platform/vx/usrUsbTgtConfig.h"

namespace {

constexpr UINT16 kBcdUsb20 = 0x0200;
constexpr UINT8 kTemplateMaxPacketSize0 = 8;
constexpr UINT8 kConfigSelfPowered = 0xC0;

constexpr usb_device_descr kDeviceTemplate = {
    .length = sizeof(usb_device_descr),
    .descriptorType = USB_DESCR_DEVICE,
    .bcdUsb = kBcdUsb20,
    .deviceClass = 0,
    .deviceSubClass = 0,
    .deviceProtocol = 0,
    .maxPacketSize0 = kTemplateMaxPacketSize0,
    .vendor = 0,
    .product = 0,
    .bcdDevice = 0,
    .manufacturerIndex = 0,
    .productIndex = 0,
    .serialNumberIndex = 0,
    .numConfigurations = 1,
};

constexpr usb_config_descr kConfigTemplate = {
    .length = sizeof(usb_config_descr),
    .descriptorType = USB_DESCR_CONFIGURATION,
    .totalLength = sizeof(usb_config_descr),
    .numInterfaces = 0,
    .configurationValue = 1,
    .configurationIndex = 0,
    .attributes = kConfigSelfPowered,
    .maxPower = 0,
};

// One language: the header and one 16-bit id.
constexpr usb_language_descr kLanguages = {
    .length = 2 + sizeof(UINT16),
    .descriptorType = USB_DESCR_STRING,
    .langId = {USB_LANG_ID_ENGLISH_US},
};

} // namespace

namespace vx {

const usb_descr_hdr* usrUsbTgtDescGet(UINT8 descriptorType)
{
    switch (descriptorType) {
    case USB_DESCR_DEVICE:
        return reinterpret_cast<const usb_descr_hdr*>(&kDeviceTemplate);
    case USB_DESCR_CONFIGURATION:
        return reinterpret_cast<const usb_descr_hdr*>(&kConfigTemplate);
    default:
        return nullptr;
    }
}

const usb_language_descr* usrUsbTgtLangDescGet() { return &kLanguages; }

BOOL usrUsbTgtIadDescEnabled() { return TRUE; }

BOOL usrUsbTgtFuncDevDescGet(const char** /*ppFuncName*/, UINT8* /*pFuncUnit*/) { return FALSE; }

const char* usrUsbTgtStringGet(UINT8 /*index*/, UINT16 /*langId*/) { return nullptr; }

} // namespace vx
