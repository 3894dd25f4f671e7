// The USB target configuration component: the board's choices that the USB
// target layer reads when it builds what the host sees at enumeration (the
// device and configuration descriptor templates, the string languages,
// whether interface association descriptors are made, who supplies the
// device descriptor, a string source). The layer copies the templates; the
// component's own copies never change.
#pragma once

#include "platform/vx/usbDescrLib.h"
#include "platform/vx/vxTypes.h"

// The one language of the strings: English (United States).
constexpr UINT16 USB_LANG_ID_ENGLISH_US = 0x0409;

namespace vx {

// The template of a descriptor type: USB_DESCR_DEVICE (18 bytes, bcdUSB
// 0x0200, bMaxPacketSize0 8, one configuration, no ids or strings) or
// USB_DESCR_CONFIGURATION (9 bytes, no interfaces, value 1, self-powered);
// null for any other type.
const usb_descr_hdr* usrUsbTgtDescGet(UINT8 descriptorType);

// String descriptor 0: the language ids of the strings.
const usb_language_descr* usrUsbTgtLangDescGet();

// TRUE when the layer makes interface association descriptors for
// functions of several interfaces.
BOOL usrUsbTgtIadDescEnabled();

// TRUE when a function supplies the device descriptor; the function's
// name and unit are stored then. FALSE on this board.
BOOL usrUsbTgtFuncDevDescGet(const char** ppFuncName, UINT8* pFuncUnit);

// The text of string `index` in language `langId` where the board
// supplies one, else null. This board supplies none.
const char* usrUsbTgtStringGet(UINT8 index, UINT16 langId);

} // namespace vx
