// The USB target layer's shows and the USB drivers' debug switches.
// Shows read the records as they stand, without their mutexes: a show must
// work while a wedged task holds one.
#include "kernel/transport/usb3/target/usbTgtShow.h"

#include <cstdio>

#include "kernel/base/shellRoutine.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"

// Prints the USB target layer's records and descriptors on standard output and sets the USB
// drivers' debug levels, all as kernel shell commands that a static initializer registers. The
// shows nest: usbTgtShow and usbTgtDevShow walk the global lists under the list locks and hand
// each record to a single-record show, which prints its fields through small helpers. The
// single-record shows take no lock, so they also work alone from the shell on an address. As no
// record mutex is taken, a record may change while it is printed, and the lines of one show need
// not belong to the same moment.
UINT32 usbTgtRndisDebug = 0;
// The switches below change neither this nor usbTgtRndisDebug; both start at zero and have to be
// set directly.
UINT8 uUsbTgtCallback = 0;

namespace {

// The shell help texts below state these two levels as the numbers 4 and 1, so a change here must
// be made there too.
constexpr UINT32 kDebugAll = kUsbLogVerbose;
constexpr UINT32 kDebugErrorsOnly = kUsbLogError;
constexpr int kDataBfrShown = 8;
constexpr int kLangWordsShown = 3;
// Only usbTgtFuncDescShow passes this to the set walk; setDump leaves that argument at its
// default, so the two may treat very short descriptors differently.
constexpr UINT8 kShownDescMinLength = 3;

void fieldPtr(const char* name, const void* value) { printf("%s = %p\n", name, value); }
// Narrower fields widen to unsigned in the call, so one helper serves 8, 16 and 32-bit fields.
// There is no zero padding: a byte of 5 prints as 0x5.
void fieldHex(const char* name, unsigned value) { printf("%s = 0x%X\n", name, value); }
// Passing a null pointer to %s is undefined in C, so an unset name is replaced by the word NULL.
void fieldStr(const char* name, const char* value) { printf("%s = %s\n", name, value != nullptr ? value : "NULL"); }

// The labels are the USB specification's field names, not the struct's. The caller prints the
// title, as usbTgtTcdShow and usbTgtTcdDevDescShow use different ones. Values print as held in
// memory, with no byte swapping.
void deviceDescShow(const usb_device_descr& d)
{
    fieldHex("bLength", d.length);
    fieldHex("bDescriptorType", d.descriptorType);
    fieldHex("bcdUSB", d.bcdUsb);
    fieldHex("bDeviceClass", d.deviceClass);
    fieldHex("bDeviceSubClass", d.deviceSubClass);
    fieldHex("bDeviceProtocol", d.deviceProtocol);
    // At SuperSpeed this field is an exponent, so 0x9 means 512 bytes; at the lower speeds it is
    // the size itself.
    fieldHex("bMaxPacketSize0", d.maxPacketSize0);
    fieldHex("idVendor", d.vendor);
    fieldHex("idProduct", d.product);
    fieldHex("bcdDevice", d.bcdDevice);
    fieldHex("iManufacturer", d.manufacturerIndex);
    fieldHex("iProduct", d.productIndex);
    fieldHex("iSerialNumber", d.serialNumberIndex);
    fieldHex("bNumConfigurations", d.numConfigurations);
}

void configDescShow(const usb_config_descr& d)
{
    fieldHex("bLength", d.length);
    fieldHex("bDescriptorType", d.descriptorType);
    fieldHex("wTotalLength", d.totalLength);
    fieldHex("bNumInterfaces", d.numInterfaces);
    fieldHex("bConfigurationValue", d.configurationValue);
    fieldHex("iConfiguration", d.configurationIndex);
    fieldHex("bmAttributes", d.attributes);
    // The raw field counts units of 2 mA, or of 8 mA at SuperSpeed: 0x32 is 100 mA at high speed.
    fieldHex("bMaxPower", d.maxPower);
}

// Prints its own title, unlike the device and configuration helpers, because one walk of a set
// mixes interfaces and endpoints and the titles tell them apart.
void interfaceDescShow(const usb_interface_descr& d)
{
    printf("Interface Descriptor:\n");
    fieldHex("bLength", d.length);
    fieldHex("bDescriptorType", d.descriptorType);
    fieldHex("bInterfaceNumber", d.interfaceNumber);
    fieldHex("bAlternateSetting", d.alternateSetting);
    fieldHex("bNumEndpoints", d.numEndpoints);
    fieldHex("bInterfaceClass", d.interfaceClass);
    fieldHex("bInterfaceSubClass", d.interfaceSubClass);
    fieldHex("bInterfaceProtocol", d.interfaceProtocol);
    fieldHex("iInterface", d.interfaceIndex);
}

void endpointDescShow(const usb_endpoint_descr& d)
{
    printf("EndPoint Descriptor:\n");
    fieldHex("bLength", d.length);
    fieldHex("bDescriptorType", d.descriptorType);
    // Bit 7 gives the direction and the low four bits the number: 0x81 is IN endpoint 1, 0x1 is
    // OUT endpoint 1.
    fieldHex("bEndpointAddress", d.endpointAddress);
    fieldHex("bmAttributes", d.attributes);
    fieldHex("wMaxPacketSize", d.maxPacketSize);
    fieldHex("bInterval", d.interval);
}

// One descriptor of the set per line.
void setDump(const char* title, UINT8* pSet, UINT16 uSetLen)
{
    printf("%s\n", title);
    // The lambda returns true for every descriptor so that the walk goes on to the end of the set.
    usbTgtDescSetWalk(pSet, uSetLen, [](usb_descr_hdr* pHdr) {
        const UINT8* pByte = reinterpret_cast<const UINT8*>(pHdr);
        // The length counts the two header bytes as well, so the line starts with the length and
        // type. A one-byte length is at most 255, which lets the UINT8 index reach it and stop
        // without wrapping.
        for (UINT8 i = 0; i < pHdr->length; ++i) {
            printf(" 0x%02X", pByte[i]);
        }
        printf("\n");
        return true;
    });
}

// The list links nodes embedded in the records; subtracting the member's offset gives the record
// back. The offset must name the very member that is linked in the walked list, or the result
// points into the wrong place.
usbtgt_tcd* tcdOf(DL_NODE* node) { return vx::dllOwner<usbtgt_tcd>(node, offsetof(usbtgt_tcd, usbTgtTcdNode)); }
usbtgt_config* configOf(DL_NODE* node)
{
    return vx::dllOwner<usbtgt_config>(node, offsetof(usbtgt_config, configNode));
}

// Counts the global list, so the caller must hold gUsbTgtTcdListLock, as usbTgtShow and
// usbTgtDevShow do.
void tcdListHeader()
{
    printf("Show the TCD list members\n");
    printf("gUsbTgtTcdList has 0x%d member\n", vx::dllCount(&gUsbTgtTcdList));
}

void tcdConfigsShow(usbtgt_tcd* pTcd)
{
    printf("Show the TCD configuration  members\n");
    printf("pTcd->configList has 0x%d member\n", vx::dllCount(&pTcd->configList));
    // Members are numbered from 1 in list order. The number is only a label of this output and
    // need not match the record's uConfigIndex.
    int index = 1;
    for (DL_NODE* node = vx::dllFirst(&pTcd->configList); node != nullptr; node = vx::dllNext(node)) {
        printf("Show the TCD configuration member #%d\n", index++);
        usbTgtConfigShow(configOf(node));
    }
}

void tcdStringsShow(usbtgt_tcd* pTcd)
{
    int index = 1;
    for (DL_NODE* node = vx::dllFirst(&pTcd->strDescList); node != nullptr; node = vx::dllNext(node)) {
        printf("Show the TCD String member #%d\n", index++);
        usbTgtStrDescShow(usbTgtStringOfNode(node));
    }
}

void tcdControlShow(usbtgt_tcd* pTcd)
{
    const usb_setup& setup = pTcd->SetupPkt;
    fieldHex("SetupPkt.requestType", setup.requestType);
    fieldHex("SetupPkt.request", setup.request);
    fieldHex("SetupPkt.value", setup.value);
    fieldHex("SetupPkt.index", setup.index);
    fieldHex("SetupPkt.length", setup.length);
    printf("dataBfr =");
    // Only the first eight bytes of the control data buffer are shown, whatever the length of the
    // last transfer; bytes beyond that transfer's data may be left from earlier.
    for (int i = 0; i < kDataBfrShown; ++i) {
        printf(" 0x%02X", pTcd->dataBfr[i]);
    }
    printf("\n");
    // Read as 16-bit words because a language descriptor is a two-byte header followed by 16-bit
    // language codes: word 0 holds length and type together, word 1 the first code.
    const auto* pLangWords = reinterpret_cast<const UINT16*>(pTcd->pUsbTgtLangDescr);
    // The null test sits in the loop condition, so a TCD without a language descriptor prints no
    // such lines.
    for (int i = 0; i < kLangWordsShown && pLangWords != nullptr; ++i) {
        printf("pUsbTgtLangDescr[%d] = 0x%04X\n", i, pLangWords[i]);
    }
}

void tcdRegistryShow(usbtgt_tcd* pTcd)
{
    fieldPtr("usbTgtTcdNode.next", pTcd->usbTgtTcdNode.next);
    fieldPtr("usbTgtTcdNode.previous", pTcd->usbTgtTcdNode.previous);
    fieldPtr("tcdMutex", pTcd->tcdMutex);
    fieldPtr("controlPipe", pTcd->controlPipe);
    // The request block is embedded in the record, so this prints its address and not its content.
    fieldPtr("controlErp", &pTcd->controlErp);
    fieldHex("uTCDMagicID", pTcd->uTCDMagicID);
    fieldHex("uVendorID", pTcd->uVendorID);
    fieldHex("uProductID", pTcd->uProductID);
    fieldHex("uBcdDevice", pTcd->uBcdDevice);
    fieldStr("pMfgString", pTcd->pMfgString);
    fieldStr("pProdString", pTcd->pProdString);
    fieldStr("pSerialString", pTcd->pSerialString);
    fieldStr("pTcdName", pTcd->pTcdName);
    fieldHex("uTcdUnit", pTcd->uTcdUnit);
    fieldPtr("pDev", pTcd->pDev);
    fieldPtr("pTcdFuncs", pTcd->pTcdFuncs);
    fieldPtr("pTcdSpecific", pTcd->pTcdSpecific);
    fieldHex("DeviceInfo.uDeviceFeature", pTcd->DeviceInfo.uDeviceFeature);
    fieldHex("DeviceInfo.uDevSpeedCap", pTcd->DeviceInfo.uDevSpeedCap);
    fieldPtr("pBosBuf", pTcd->pBosBuf);
    fieldHex("uBosBufLen", pTcd->uBosBufLen);
}

// The default covers any value outside the four cases, since the speed is printed from the record
// unchecked.
const char* speedName(UINT8 uSpeed)
{
    switch (uSpeed) {
    case USB_SPEED_FULL:
        return "full";
    case USB_SPEED_LOW:
        return "low";
    case USB_SPEED_HIGH:
        return "high";
    case USB_SPEED_SUPER:
        return "super";
    default:
        return "unknown";
    }
}

// The value itself is unused: initializing it runs the lambda, which registers the commands during
// static initialization, before anyone can type one.
const bool registered = [] {
    // The third entry of each command describes the arguments, one letter per parameter and null
    // for none: usbTgtFuncDescShow takes a record and a speed, hence "ii". It must change along
    // with the routine's signature.
    const vx::SHELL_CMD commands[] = {
        {"usbEnableDebug", shellRoutine(usbEnableDebug), nullptr, "All USB driver debug levels to 4",
         "Set the debug levels of the USB target layer, the mass-storage function and the controller driver to 4 "
         "(errors, warnings, trace and verbose trace).",
         "%s"},
        {"usbEnableDebugLvl", shellRoutine(usbEnableDebugLvl), "i", "All USB driver debug levels to a level",
         "Set the three USB drivers' debug levels to the given level; 0 silences even the error lines.", "%s level"},
        {"usbDisableDebug", shellRoutine(usbDisableDebug), nullptr, "USB driver debug levels back to 1",
         "Set the three USB drivers' debug levels to 1: only error lines.", "%s"},
        {"usbTgtShow", shellRoutine(usbTgtShow), nullptr, "Show the USB target layer's records",
         "Show every TCD and function driver record of the USB target layer.", "%s"},
        {"usbTgtDevShow", shellRoutine(usbTgtDevShow), nullptr, "Show what the host reads",
         "Show each TCD's device descriptor, its configurations and the interfaces and endpoints of its functions "
         "at the bus speed.",
         "%s"},
        {"usbTgtTcdShow", shellRoutine(usbTgtTcdShow), "i", "Show a TCD record", "Show a TCD record's fields.",
         "%s pTcd"},
        {"usbTgtFuncShow", shellRoutine(usbTgtFuncShow), "i", "Show a function driver record",
         "Show a function driver record's fields and descriptor sets.", "%s pFuncDriver"},
        {"usbTgtConfigShow", shellRoutine(usbTgtConfigShow), "i", "Show a configuration record",
         "Show a configuration record's fields and descriptor.", "%s pConfig"},
        {"usbTgtStrDescShow", shellRoutine(usbTgtStrDescShow), "i", "Show a string record",
         "Show an interface string record.", "%s pStrDesc"},
        {"usbTgtTcdDevDescShow", shellRoutine(usbTgtTcdDevDescShow), "i", "Show a TCD's device descriptor",
         "Show a TCD's device descriptor and bus speed.", "%s pTcd"},
        {"usbTgtTcdConfigDescShow", shellRoutine(usbTgtTcdConfigDescShow), "i", "Show a configuration descriptor",
         "Show a configuration record's descriptor.", "%s pConfig"},
        {"usbTgtFuncDescShow", shellRoutine(usbTgtFuncDescShow), "ii", "Show a function's interfaces and endpoints",
         "Show the interfaces and endpoints of a function's descriptor set of a speed (0 and 1 full, 2 high, other "
         "SuperSpeed).",
         "%s pFuncDriver speed"},
    };
    shellCommandsAdd(kUsbShellTopic, "The USB drivers' shows and debug switches.", commands);
    return true;
}();

} // namespace

// All three levels are set together and without a range check. A negative level wraps in the cast:
// -1 becomes 0xFFFFFFFF, the largest value.
void usbEnableDebugLvl(INT32 level)
{
    usbTgtDebug = UINT32(level);
    usbTgtMscDebug = UINT32(level);
    usbPlxDebug = UINT32(level);
}

void usbEnableDebug() { usbEnableDebugLvl(kDebugAll); }

void usbDisableDebug() { usbEnableDebugLvl(kDebugErrorsOnly); }

void usbTgtShow()
{
    {
        // The inner block releases the TCD list before the function list is locked, so the two
        // locks are never held together here and no lock order between them arises.
        UsbTgtLock tcds(gUsbTgtTcdListLock);
        tcdListHeader();
        int index = 1;
        for (DL_NODE* node = vx::dllFirst(&gUsbTgtTcdList); node != nullptr; node = vx::dllNext(node)) {
            printf("Show the TCD member #%d\n", index++);
            usbTgtTcdShow(tcdOf(node));
        }
    }
    UsbTgtLock funcs(gUsbTgtFuncListLock);
    printf("Show the Function Driver list members\n");
    printf("gUsbTgtFuncDriverList has 0x%d member\n", vx::dllCount(&gUsbTgtFuncDriverList));
    int index = 1;
    for (DL_NODE* node = vx::dllFirst(&gUsbTgtFuncDriverList); node != nullptr; node = vx::dllNext(node)) {
        printf("Show the Function Driver member #%d\n", index++);
        // A function record carries two nodes. The global list links funcDriverNode, so that
        // offset is used here; a TCD's funcList links the other one, which usbTgtFuncOfTcdNode
        // resolves.
        usbTgtFuncShow(vx::dllOwner<usbtgt_func_driver>(node, offsetof(usbtgt_func_driver, funcDriverNode)));
    }
}

void usbTgtDevShow()
{
    UsbTgtLock tcds(gUsbTgtTcdListLock);
    tcdListHeader();
    for (DL_NODE* node = vx::dllFirst(&gUsbTgtTcdList); node != nullptr; node = vx::dllNext(node)) {
        usbtgt_tcd* pTcd = tcdOf(node);
        usbTgtTcdDevDescShow(pTcd);
        for (DL_NODE* cfg = vx::dllFirst(&pTcd->configList); cfg != nullptr; cfg = vx::dllNext(cfg)) {
            usbTgtTcdConfigDescShow(configOf(cfg));
            // The function list belongs to the TCD, so it is walked again under each
            // configuration: two configurations and three functions give six function shows, and
            // no configuration gives none.
            for (DL_NODE* fn = vx::dllFirst(&pTcd->funcList); fn != nullptr; fn = vx::dllNext(fn)) {
                usbTgtFuncDescShow(usbTgtFuncOfTcdNode(fn), pTcd->uSpeed);
            }
        }
    }
}

// Only null is caught. Any other value is taken as the address of a live record; uTCDMagicID is
// printed for the reader to judge, not checked.
void usbTgtTcdShow(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr) {
        // This message goes through the error log, which debug level 0 silences; the three
        // descriptor shows at the end print theirs directly.
        USBTGT_ERR("Invalid parameter %s is NULL", "pTcd");
        return;
    }
    tcdRegistryShow(pTcd);
    printf("DeviceDesc:\n");
    deviceDescShow(pTcd->DeviceDesc);
    tcdConfigsShow(pTcd);
    // Functions are only counted here; usbTgtShow prints their records from the global function
    // list afterwards.
    printf("pTcd->funcList has 0x%d member\n", vx::dllCount(&pTcd->funcList));
    tcdStringsShow(pTcd);
    tcdControlShow(pTcd);
    fieldHex("uSpeed", pTcd->uSpeed);
    fieldHex("uDeviceAddress", pTcd->uDeviceAddress);
    fieldHex("uAddrToSet", pTcd->uAddrToSet);
    fieldHex("uCurrentConfig", pTcd->uCurrentConfig);
    // The one field read with an atomic load, which yields a whole, current value without taking
    // the TCD's mutex.
    fieldHex("controlErpUsed", unsigned(__atomic_load_n(&pTcd->controlErpUsed, __ATOMIC_SEQ_CST)));
}

// The pTcd and pConfig addresses printed here can be given to usbTgtTcdShow and usbTgtConfigShow
// to follow the links by hand.
void usbTgtFuncShow(usbtgt_func_driver* pFuncDriver)
{
    if (pFuncDriver == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", "pFuncDriver");
        return;
    }
    fieldPtr("funcDriverNode.next", pFuncDriver->funcDriverNode.next);
    fieldPtr("funcInTcdListNode.next", pFuncDriver->funcInTcdListNode.next);
    fieldPtr("funcMutex", pFuncDriver->funcMutex);
    fieldHex("uFuncMagicID", pFuncDriver->uFuncMagicID);
    fieldHex("targChannel", pFuncDriver->targChannel);
    fieldHex("pipeList count", unsigned(vx::dllCount(&pFuncDriver->pipeList)));
    fieldPtr("pTcd", pFuncDriver->pTcd);
    fieldPtr("ppFsFuncDescTable", pFuncDriver->ppFsFuncDescTable);
    fieldPtr("ppHsFuncDescTable", pFuncDriver->ppHsFuncDescTable);
    fieldPtr("ppSsFuncDescTable", pFuncDriver->ppSsFuncDescTable);
    fieldPtr("pFuncCallbackTable", pFuncDriver->pFuncCallbackTable);
    fieldPtr("pCallbackParam", pFuncDriver->pCallbackParam);
    fieldPtr("pFuncSpecific", pFuncDriver->pFuncSpecific);
    fieldStr("pFuncName", pFuncDriver->pFuncName);
    fieldStr("pTcdName", pFuncDriver->pTcdName);
    fieldHex("uFuncUnit", pFuncDriver->uFuncUnit);
    fieldHex("uTcdUnit", pFuncDriver->uTcdUnit);
    fieldHex("uConfigToBind", pFuncDriver->uConfigToBind);
    fieldHex("uCurrentConfig", pFuncDriver->uCurrentConfig);
    fieldPtr("pConfig", pFuncDriver->pConfig);
    fieldHex("uSsDescBufLen", pFuncDriver->uSsDescBufLen);
    fieldHex("uHsDescBufLen", pFuncDriver->uHsDescBufLen);
    fieldHex("uFsDescBufLen", pFuncDriver->uFsDescBufLen);
    fieldHex("uFuncStauts", pFuncDriver->uFuncStauts);
    printf("uIADDesc =");
    // The array is printed in full, whether or not the function has filled it in.
    for (UINT8 byte : pFuncDriver->uIADDesc) {
        printf(" 0x%02X", byte);
    }
    printf("\n");
    setDump("pSsDescBuf Data:", pFuncDriver->pSsDescBuf, pFuncDriver->uSsDescBufLen);
    setDump("pHsDescBuf Data:", pFuncDriver->pHsDescBuf, pFuncDriver->uHsDescBufLen);
    setDump("pFsDescBuf Data:", pFuncDriver->pFsDescBuf, pFuncDriver->uFsDescBufLen);
    fieldHex("uIfNumUsed", pFuncDriver->uIfNumUsed);
    fieldHex("uIfNumMin", pFuncDriver->uIfNumMin);
    fieldHex("uIfNumMax", pFuncDriver->uIfNumMax);
}

// Reached from usbTgtTcdShow for each configuration in the TCD's list, or directly from the shell.
void usbTgtConfigShow(usbtgt_config* pConfig)
{
    if (pConfig == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", "pConfig");
        return;
    }
    fieldPtr("configNode.next", pConfig->configNode.next);
    fieldPtr("pTcd", pConfig->pTcd);
    fieldPtr("ConfigMutex", pConfig->ConfigMutex);
    fieldHex("uConfigIndex", pConfig->uConfigIndex);
    fieldHex("uIfNumUsed", pConfig->uIfNumUsed);
    fieldHex("uEpNumUsed", pConfig->uEpNumUsed);
    fieldHex("bIadNeeded", unsigned(pConfig->bIadNeeded));
    printf("ConfigDesc:\n");
    configDescShow(pConfig->ConfigDesc);
}

void usbTgtStrDescShow(usbtgt_string* pStrDesc)
{
    if (pStrDesc == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", "pStrDesc");
        return;
    }
    fieldPtr("strNode", &pStrDesc->strNode);
    fieldPtr("pFuncDriver", pStrDesc->pFuncDriver);
    // A string record may have no function; the test keeps the name from being read through null,
    // and fieldStr then prints NULL.
    fieldStr("pFuncDriver->pFuncName", pStrDesc->pFuncDriver != nullptr ? pStrDesc->pFuncDriver->pFuncName : nullptr);
    fieldHex("uLangId", pStrDesc->uLangId);
    fieldHex("uOldStrIndex", pStrDesc->uOldStrIndex);
    fieldHex("uNewStrIndex", pStrDesc->uNewStrIndex);
}

void usbTgtTcdDevDescShow(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr) {
        printf("pTCD is NULL\n");
        return;
    }
    printf("Device Descriptor:\n");
    deviceDescShow(pTcd->DeviceDesc);
    // The number is printed beside the name so that a speed shown as "unknown" can still be
    // identified.
    printf("uSpeed = %u (%s)\n", pTcd->uSpeed, speedName(pTcd->uSpeed));
}

void usbTgtTcdConfigDescShow(usbtgt_config* pConfig)
{
    if (pConfig == nullptr) {
        printf("pConfig is NULL\n");
        return;
    }
    printf("Configure Descriptor:\n");
    configDescShow(pConfig->ConfigDesc);
}

void usbTgtFuncDescShow(usbtgt_func_driver* pFuncDriver, UINT8 uSpeed)
{
    if (pFuncDriver == nullptr) {
        printf("pFuncDriver is NULL\n");
        return;
    }
    // SuperSpeed is the starting choice, so every speed not matched below keeps it. Speed 2 takes
    // the high-speed set, 0 and 1 the full-speed set, and a value such as 7, which speedName calls
    // unknown, the SuperSpeed set.
    UINT8* pSet = pFuncDriver->pSsDescBuf;
    UINT16 uSetLen = pFuncDriver->uSsDescBufLen;
    // Low speed has no set of its own in the record and shares the full-speed one.
    if (uSpeed == USB_SPEED_FULL || uSpeed == USB_SPEED_LOW) {
        pSet = pFuncDriver->pFsDescBuf;
        uSetLen = pFuncDriver->uFsDescBufLen;
    } else if (uSpeed == USB_SPEED_HIGH) {
        pSet = pFuncDriver->pHsDescBuf;
        uSetLen = pFuncDriver->uHsDescBufLen;
    }
    usbTgtDescSetWalk(
        pSet, uSetLen,
        [](usb_descr_hdr* pHdr) {
            // The length is checked before the cast so that no field is read past the descriptor's
            // end. A shorter one is skipped; a longer one, such as the nine-byte endpoint
            // descriptor of USB audio, shows its standard fields only. Other types, such as
            // class-specific or companion descriptors, print nothing.
            if (pHdr->descriptorType == USB_DESCR_INTERFACE && pHdr->length >= sizeof(usb_interface_descr)) {
                interfaceDescShow(*reinterpret_cast<usb_interface_descr*>(pHdr));
            } else if (pHdr->descriptorType == USB_DESCR_ENDPOINT && pHdr->length >= sizeof(usb_endpoint_descr)) {
                endpointDescShow(*reinterpret_cast<usb_endpoint_descr*>(pHdr));
            }
            // True even for a descriptor that was not shown, since interfaces and endpoints may
            // follow it.
            return true;
        },
        kShownDescMinLength);
}
