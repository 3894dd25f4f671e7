// Binding a function driver into a configuration of its TCD, and what the
// host reads of it: the function's descriptor tables become one descriptor
// set per bus speed, with interface numbers that follow the functions
// already in the configuration, hardware endpoint numbers the controller
// can serve, an interface association descriptor where one is needed and
// interface strings under indexes of the TCD's own. Also keeps the TCD's
// device descriptor, device qualifier and BOS set right for the bus speed,
// and each set's bulk packet size after a bus reset.
//
// LOCKING: attach and detach take funcMutex, ConfigMutex and tcdMutex
// themselves, in the registry's order; usbTgtTcdInfoUpdate holds tcdMutex
// throughout; usbTgtFuncDescUpdate runs under tcdMutex taken by the caller.
#pragma once

#include "kernel/transport/usb3/target/usbTgt.h"
#include "platform/vx/usbDescrLib.h"
#include "platform/vx/vxTypes.h"

// A string descriptor's text as a function returned it, 8-bit; at most 61
// characters, always ending in a zero.
constexpr UINT16 USBTGT_STRING_BUF_SIZE = 62;
// String indexes 1 to 3 answer the manufacturer, product and serial
// number; the functions' interface strings follow them.
constexpr UINT8 USBTGT_MFG_STRING_INDEX = 1;
constexpr UINT8 USBTGT_PROD_STRING_INDEX = 2;
constexpr UINT8 USBTGT_SERIAL_STRING_INDEX = 3;
constexpr UINT8 USBTGT_FIRST_FUNC_STRING_INDEX = 4;

// usbTgtEpIndexReqest's answer when no hardware endpoint fits.
constexpr UINT8 USBTGT_EP_INDEX_NONE = USBTGT_MAX_HW_EPS;

// Class, subclass and protocol of a device made of associated interfaces.
constexpr UINT8 USB_CLASS_MISCELLANEOUS = 0xEF;
constexpr UINT8 USB_SUBCLASS_COMMON = 2;
constexpr UINT8 USB_PROTOCOL_IAD = 1;

// One interface string a function supplied, on its TCD's strDescList.
struct usbtgt_string {
    DL_NODE strNode;
    usbtgt_func_driver* pFuncDriver;
    UINT16 uLangId;
    UINT8 uOldStrIndex; // in the function's own interface descriptor
    UINT8 uNewStrIndex; // the index the host sees
    UINT8 strBuf[USBTGT_STRING_BUF_SIZE];
};

inline usbtgt_string* usbTgtStringOfNode(DL_NODE* node)
{
    return vx::dllOwner<usbtgt_string>(node, offsetof(usbtgt_string, strNode));
}

// Calls visit(usb_descr_hdr*) for each descriptor of a set in order while
// it returns true. The walk ends at a descriptor shorter than uMinLength
// (by default at one too short to be a descriptor, such as a zero length
// byte) and never reads past the set.
template <class Visit>
void usbTgtDescSetWalk(UINT8* pDescBuf, UINT16 uDescBufLen, Visit visit, UINT8 uMinLength = sizeof(usb_descr_hdr))
{
    if (pDescBuf == nullptr) {
        return;
    }
    for (UINT16 at = 0; uDescBufLen - at >= int(sizeof(usb_descr_hdr));) {
        auto* pHdr = reinterpret_cast<usb_descr_hdr*>(pDescBuf + at);
        if (pHdr->length < uMinLength || pHdr->length > uDescBufLen - at || !visit(pHdr)) {
            return;
        }
        at = UINT16(at + pHdr->length);
    }
}

// The BOS set every TCD answers: the BOS descriptor, the USB 2.0 extension
// (link power management) and the SuperSpeed capability (full, high and
// SuperSpeed; high speed fully functional; U1 exit 10 us, U2 exit 2047 us).
constexpr UINT16 USBTGT_BOS_LEN = 22;
extern const UINT8 pUsbTgtBosDesBuf[USBTGT_BOS_LEN];

// Attaches the function to the configuration and tells it so
// (TARG_MNGMT_ATTACH); ERROR leaves it detached, its endpoint numbers free
// and no set behind.
STATUS usbTgtFuncAttach(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver);
// Tells the function (TARG_MNGMT_DETACH), then frees its sets, endpoint
// numbers, channel and strings. ERROR from the function changes nothing.
STATUS usbTgtFuncDetach(usbtgt_config* pConfig, usbtgt_func_driver* pFuncDriver);

// Rebuilds the device descriptor, device qualifier and BOS for the bus
// speed the TCD runs at.
void usbTgtTcdInfoUpdate(usbtgt_tcd* pTcd);
// Patches the bulk packet sizes of the function's sets for the bus speed.
void usbTgtFuncDescUpdate(usbtgt_func_driver* pFuncDriver);
// Patches every bulk endpoint of one set for the set's speed (0 full, 2
// high, 3 and above SuperSpeed).
void usbTgtFuncEpDescUpdate(UINT8* pDescBuf, UINT16 uDescBufLen, UINT8 uSpeed);

// The uN-th endpoint descriptor of a transfer type and direction (0 OUT,
// 0x80 IN) in the set of the bus speed, counting from 1; uN 0 gives the
// first endpoint of any kind. Null when there is none.
usb_endpoint_descr* usbTgtFuncAsignedEpDescGet(usbtgt_func_driver* pFuncDriver, UINT8 uXferType, UINT8 uDirection,
                                               UINT8 uN);
// The interface descriptor of a number and alternate setting in a set, or
// null.
usb_interface_descr* usbTgtFindInterfaceDesc(UINT8* pDescBuf, UINT16 uDescBufLen, UINT8 uInterfaceNum,
                                             UINT8 uAltSetting);

// The first hardware endpoint number (0 to 15) that can serve the
// endpoint, taken when bTake; USBTGT_EP_INDEX_NONE when none fits.
UINT8 usbTgtEpIndexReqest(usbtgt_device_info* pDeviceInfo, const usb_endpoint_descr* pEpDesc, BOOL bTake);
// Frees the number in the endpoint's address (both directions when
// shared).
STATUS usbTgtEpIndexRelease(usbtgt_device_info* pDeviceInfo, const usb_endpoint_descr* pEpDesc);

// Asks the function for the interface's string in a language and gives it
// an index of the TCD's; an equal string of the function in that language
// shares its index. FALSE (the interface left without a string) when it
// cannot.
BOOL usbTgtFuncStringDescLink(usbtgt_tcd* pTcd, usbtgt_func_driver* pFuncDriver, UINT16 uLangId,
                              usb_interface_descr* pIfDesc);
// Frees every string record of the function.
STATUS usbTgtFuncStringDescUnLink(usbtgt_tcd* pTcd, usbtgt_func_driver* pFuncDriver);

// The bytes of a table's descriptors but its device and configuration
// descriptors; 0 for a null table.
UINT16 usbTgtFuncDescLenGet(usb_descr_hdr** ppDescTable);
