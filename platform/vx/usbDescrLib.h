// The USB support library's chapter-9 records (setup packet and standard
// descriptors, as they travel on the bus) and its descriptor copies. The
// records are packed byte layouts; their 16-bit fields are little-endian
// like the bus, which the host and the target both are.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

// Descriptor types.
constexpr UINT8 USB_DESCR_DEVICE = 0x01;
constexpr UINT8 USB_DESCR_CONFIGURATION = 0x02;
constexpr UINT8 USB_DESCR_STRING = 0x03;
constexpr UINT8 USB_DESCR_INTERFACE = 0x04;
constexpr UINT8 USB_DESCR_ENDPOINT = 0x05;
constexpr UINT8 USB_DESCR_DEVICE_QUALIFIER = 0x06;
constexpr UINT8 USB_DESCR_OTHER_SPEED_CONFIGURATION = 0x07;
constexpr UINT8 USB_DESCR_INTERFACE_POWER = 0x08;
constexpr UINT8 USB_DESCR_OTG = 0x09;
constexpr UINT8 USB_DESCR_INTERFACE_ASSOCIATION = 0x0B;
constexpr UINT8 USB_DESCR_BOS = 0x0F;
constexpr UINT8 USB_DESCR_DEVICE_CAPABILITY = 0x10;
constexpr UINT8 USB_DESCR_SS_ENDPOINT_COMPANION = 0x30;

// Standard request codes (bRequest).
constexpr UINT8 USB_REQ_GET_STATUS = 0;
constexpr UINT8 USB_REQ_CLEAR_FEATURE = 1;
constexpr UINT8 USB_REQ_SET_FEATURE = 3;
constexpr UINT8 USB_REQ_SET_ADDRESS = 5;
constexpr UINT8 USB_REQ_GET_DESCRIPTOR = 6;
constexpr UINT8 USB_REQ_SET_DESCRIPTOR = 7;
constexpr UINT8 USB_REQ_GET_CONFIGURATION = 8;
constexpr UINT8 USB_REQ_SET_CONFIGURATION = 9;
constexpr UINT8 USB_REQ_GET_INTERFACE = 10;
constexpr UINT8 USB_REQ_SET_INTERFACE = 11;
constexpr UINT8 USB_REQ_SYNCH_FRAME = 12;
constexpr UINT8 USB_REQ_SET_SEL = 48;
constexpr UINT8 USB_REQ_SET_ISOCH_DELAY = 49;

// bmRequestType: direction (bit 7), type (bits 5-6), recipient (bits 0-4).
constexpr UINT8 USB_RT_DEV_TO_HOST = 0x80;
constexpr UINT8 USB_RT_TYPE_MASK = 0x60;
constexpr UINT8 USB_RT_STANDARD = 0x00;
constexpr UINT8 USB_RT_CLASS = 0x20;
constexpr UINT8 USB_RT_VENDOR = 0x40;
constexpr UINT8 USB_RT_RECIPIENT_MASK = 0x1F;
constexpr UINT8 USB_RT_DEVICE = 0x00;
constexpr UINT8 USB_RT_INTERFACE = 0x01;
constexpr UINT8 USB_RT_ENDPOINT = 0x02;
constexpr UINT8 USB_RT_OTHER = 0x03;

// Feature selectors.
constexpr UINT16 USB_FSEL_ENDPOINT_HALT = 0;
constexpr UINT16 USB_FSEL_FUNCTION_SUSPEND = 0;
constexpr UINT16 USB_FSEL_DEV_REMOTE_WAKEUP = 1;
constexpr UINT16 USB_FSEL_DEV_TEST_MODE = 2;
constexpr UINT16 USB_FSEL_DEV_U1_ENABLE = 48;
constexpr UINT16 USB_FSEL_DEV_U2_ENABLE = 49;
constexpr UINT16 USB_FSEL_DEV_LTM_ENABLE = 50;

// Endpoint address and attributes.
constexpr UINT8 USB_ENDPOINT_DIR_MASK = 0x80;
constexpr UINT8 USB_ENDPOINT_IN = 0x80;
constexpr UINT8 USB_ENDPOINT_OUT = 0x00;
constexpr UINT8 USB_ENDPOINT_NUM_MASK = 0x0F;
constexpr UINT8 USB_ATTR_EPTYPE_MASK = 0x03;
constexpr UINT8 USB_ATTR_CONTROL = 0;
constexpr UINT8 USB_ATTR_ISOCH = 1;
constexpr UINT8 USB_ATTR_BULK = 2;
constexpr UINT8 USB_ATTR_INTERRUPT = 3;

struct __attribute__((packed)) usb_setup {
    UINT8 requestType;
    UINT8 request;
    UINT16 value;
    UINT16 index;
    UINT16 length;
};
static_assert(sizeof(usb_setup) == 8);

// The two bytes every descriptor begins with.
struct __attribute__((packed)) usb_descr_hdr {
    UINT8 length;
    UINT8 descriptorType;
};
static_assert(sizeof(usb_descr_hdr) == 2);

struct __attribute__((packed)) usb_device_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT16 bcdUsb;
    UINT8 deviceClass;
    UINT8 deviceSubClass;
    UINT8 deviceProtocol;
    UINT8 maxPacketSize0;
    UINT16 vendor;
    UINT16 product;
    UINT16 bcdDevice;
    UINT8 manufacturerIndex;
    UINT8 productIndex;
    UINT8 serialNumberIndex;
    UINT8 numConfigurations;
};
static_assert(sizeof(usb_device_descr) == 18);
static_assert(offsetof(usb_device_descr, maxPacketSize0) == 7);
static_assert(offsetof(usb_device_descr, numConfigurations) == 17);

struct __attribute__((packed)) usb_device_qualifier_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT16 bcdUsb;
    UINT8 deviceClass;
    UINT8 deviceSubClass;
    UINT8 deviceProtocol;
    UINT8 maxPacketSize0;
    UINT8 numConfigurations;
    UINT8 reserved;
};
static_assert(sizeof(usb_device_qualifier_descr) == 10);

struct __attribute__((packed)) usb_config_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT16 totalLength;
    UINT8 numInterfaces;
    UINT8 configurationValue;
    UINT8 configurationIndex;
    UINT8 attributes;
    UINT8 maxPower;
};
static_assert(sizeof(usb_config_descr) == 9);
static_assert(offsetof(usb_config_descr, configurationValue) == 5);

struct __attribute__((packed)) usb_interface_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT8 interfaceNumber;
    UINT8 alternateSetting;
    UINT8 numEndpoints;
    UINT8 interfaceClass;
    UINT8 interfaceSubClass;
    UINT8 interfaceProtocol;
    UINT8 interfaceIndex;
};
static_assert(sizeof(usb_interface_descr) == 9);

struct __attribute__((packed)) usb_endpoint_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT8 endpointAddress;
    UINT8 attributes;
    UINT16 maxPacketSize;
    UINT8 interval;
};
static_assert(sizeof(usb_endpoint_descr) == 7);
static_assert(offsetof(usb_endpoint_descr, maxPacketSize) == 4);

struct __attribute__((packed)) usb_ss_ep_companion_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT8 maxBurst;
    UINT8 attributes;
    UINT16 bytesPerInterval;
};
static_assert(sizeof(usb_ss_ep_companion_descr) == 6);

struct __attribute__((packed)) usb_interface_assoc_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT8 firstInterface;
    UINT8 interfaceCount;
    UINT8 functionClass;
    UINT8 functionSubClass;
    UINT8 functionProtocol;
    UINT8 functionIndex;
};
static_assert(sizeof(usb_interface_assoc_descr) == 8);

struct __attribute__((packed)) usb_bos_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT16 totalLength;
    UINT8 numDeviceCaps;
};
static_assert(sizeof(usb_bos_descr) == 5);

// String descriptor 0: the language ids that follow the header (one in
// this system's templates, room for a few).
constexpr int kUsbMaxLanguages = 4;
struct __attribute__((packed)) usb_language_descr {
    UINT8 length;
    UINT8 descriptorType;
    UINT16 langId[kUsbMaxLanguages];
};

// A string descriptor carries at most this many 16-bit characters: its
// length is one byte.
constexpr int kUsbMaxStringChars = 126;

namespace vx {

// Copies the descriptor at `descriptor` into `buffer`: its own length
// byte's worth, at most `bufferLength` bytes. `actualLength` (may be null)
// receives the bytes copied.
void usbDescrCopy(UINT8* buffer, const void* descriptor, UINT16 bufferLength, UINT16* actualLength);
// Builds the string descriptor of the 8-bit `string` in `buffer`: length
// 2 + 2 x characters (at most kUsbMaxStringChars of them), type 3, each
// character followed by a zero byte; at most `bufferLength` bytes of it.
void usbDescrStrCopy(UINT8* buffer, const char* string, UINT16 bufferLength, UINT16* actualLength);

} // namespace vx
