// Endpoint 0: the control ERP's stages and the chapter-9 requests.
#include "kernel/transport/usb3/target/usbTgtControl.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "kernel/transport/usb3/target/usbTgtShow.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/usrUsbTgtConfig.h"

namespace {

// bMaxPacketSize0 at SuperSpeed is an exponent: 2^9.
constexpr UINT8 kSsMaxPacketExponent = 9;
constexpr UINT16 kSsEp0MaxPacket = 512;
constexpr UINT8 kEp0InAddress = 0x80;
constexpr UINT16 kStallStatus = USBTGT_PIPE_STATUS_STALL;
constexpr UINT16 kUnstallStatus = USBTGT_PIPE_STATUS_UNSTALL;
constexpr UINT8 kHidClassDescriptor = 0x21;
// GET_STATUS(interface) bits of a function.
constexpr UINT16 kFuncRemoteWakeCapable = 0x01;
constexpr UINT16 kFuncRemoteWakeEnabled = 0x02;
// wIndex bit of SET/CLEAR_FEATURE(FUNCTION_SUSPEND): remote wake-up.
constexpr UINT16 kFuncSuspendRemoteWake = 0x0200;
constexpr UINT16 kDevRemoteWakeupBit = 0x02;
// The OTG features of SET_FEATURE(device), never served here.
constexpr UINT16 kOtgFeatureFirst = 3;
constexpr UINT16 kOtgFeatureLast = 5;

usbtgt_tcd* tcdOfErp(usb_erp* pErp) { return pErp == nullptr ? nullptr : static_cast<usbtgt_tcd*>(pErp->targPtr); }

UINT32 hexOf(const void* pointer) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(pointer)); }

void systemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void systemLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OxaDeferredLog(format, args);
    va_end(args);
}

// Ownership of the control ERP: the stage that takes it builds and submits
// the ERP; the completion gives it back before it starts the next stage.
BOOL __usbTgtControlErpUsedFlagSet(usbtgt_tcd* pTcd, const char* caller, const char* file, int line)
{
    if (std::atomic_ref<INT32>(pTcd->controlErpUsed).exchange(1) == 0) {
        return TRUE;
    }
    OxaPrintf("%s: attempted to use already-used controlErp (%s:%d)\n", caller, file, line);
    return FALSE;
}
#define usbTgtControlErpUsedFlagSet(pTcd) __usbTgtControlErpUsedFlagSet((pTcd), __func__, __FILE__, __LINE__)

void usbTgtControlErpUsedFlagClear(usbtgt_tcd* pTcd) { std::atomic_ref<INT32>(pTcd->controlErpUsed).store(0); }

bool controlErpOwned(usbtgt_tcd* pTcd) { return std::atomic_ref<INT32>(pTcd->controlErpUsed).load() == 1; }

void buildControlErp(usbtgt_tcd* pTcd, ERP_CALLBACK callback, UINT16 toggle, UINT16 pid, UINT8* pBfr, UINT32 length)
{
    usb_erp& erp = pTcd->controlErp;
    memset(&erp, 0, sizeof erp);
    erp.erpLen = sizeof(usb_erp);
    erp.targPtr = pTcd;
    erp.pPipeHandle = pTcd->controlPipe;
    erp.bfrCount = 1;
    erp.targCallback = callback;
    erp.dataToggle = toggle;
    erp.bfrList[0].pid = pid;
    erp.bfrList[0].pBfr = pBfr;
    erp.bfrList[0].bfrLen = length;
}

void usbTgtInitSetupErp(usbtgt_tcd* pTcd)
{
    memset(&pTcd->SetupPkt, 0, sizeof pTcd->SetupPkt);
    buildControlErp(pTcd, usbTgtSetupErpCallback, 0, USB_PID_SETUP, reinterpret_cast<UINT8*>(&pTcd->SetupPkt),
                    sizeof pTcd->SetupPkt);
}

void usbTgtInitDataErp(usbtgt_tcd* pTcd, usbtgt_func_driver* pFuncDriver, UINT8* pBfr, UINT16 uLength,
                       ERP_CALLBACK userCallback, BOOL bIsDataIn, usb_erp_flags erpFlags)
{
    buildControlErp(pTcd, bIsDataIn ? usbTgtDataINErpCallback : usbTgtDataOUTErpCallback, 1,
                    bIsDataIn ? USB_PID_IN : USB_PID_OUT, pBfr, uLength);
    pTcd->controlErp.userPtr = pFuncDriver;
    pTcd->controlErp.userCallback = userCallback;
    pTcd->controlErp.erpFlags = erpFlags;
}

void usbTgtInitStatusErp(usbtgt_tcd* pTcd, BOOL bIsStatusIn)
{
    buildControlErp(pTcd, usbTgtStatusErpCallback, 1, bIsStatusIn ? USB_PID_IN : USB_PID_OUT, pTcd->dataBfr, 0);
}

STATUS __usbTgtSubmitControlErp(usbtgt_tcd* pTcd, const char* file, int line)
{
    usb_erp& erp = pTcd->controlErp;
    OxaPrintf("%s: Submitting control ERP with callback %p (%s:%d), bfrList[0].pid %x, bfrList[0].bfrLen %x, "
              "bfrList[0].actLen %x\n",
              __func__, reinterpret_cast<void*>(erp.targCallback), file, line, erp.bfrList[0].pid,
              erp.bfrList[0].bfrLen, erp.bfrList[0].actLen);
    STATUS status = pTcd->pTcdFuncs->pTcdSubmitErp(pTcd, pTcd->controlPipe, &erp);
    if (status != OK) {
        (void)usbTgtControlPipeStall(pTcd); // the submission's failure is the answer
    }
    return status;
}
#define usbTgtSubmitControlErp(pTcd) __usbTgtSubmitControlErp((pTcd), __FILE__, __LINE__)

// Submits the stage just built by the owner of the control ERP; a refused
// submission gives the ERP back.
STATUS submitOwnedStage(usbtgt_tcd* pTcd)
{
    STATUS status = usbTgtSubmitControlErp(pTcd);
    if (status != OK) {
        usbTgtControlErpUsedFlagClear(pTcd);
    }
    return status;
}

STATUS submitSetupStage(usbtgt_tcd* pTcd)
{
    usbTgtInitSetupErp(pTcd);
    return submitOwnedStage(pTcd);
}

STATUS submitStatusStage(usbtgt_tcd* pTcd, BOOL bIsStatusIn)
{
    usbTgtInitStatusErp(pTcd, bIsStatusIn);
    return submitOwnedStage(pTcd);
}

STATUS submitDataStage(usbtgt_tcd* pTcd, usbtgt_func_driver* pFuncDriver, UINT8* pBfr, UINT16 uLength,
                       ERP_CALLBACK userCallback, BOOL bIsDataIn, usb_erp_flags erpFlags)
{
    usbTgtInitDataErp(pTcd, pFuncDriver, pBfr, uLength, userCallback, bIsDataIn, erpFlags);
    return submitOwnedStage(pTcd);
}

// A refused transfer: endpoint 0 halts the host's stage, and the next
// setup packet finds a setup stage armed.
void stallAndRestart(usbtgt_tcd* pTcd)
{
    (void)usbTgtControlPipeStall(pTcd); // nothing better to do when the TCD refuses
    if (usbTgtControlErpUsedFlagSet(pTcd)) {
        (void)submitSetupStage(pTcd); // a refusal stalls endpoint 0 already
    }
}

// The layer's own answers: an IN data stage from dataBfr of at most the
// host's wLength.
STATUS sendLayerAnswer(usbtgt_tcd* pTcd, UINT16 uLength)
{
    // An answer only goes to a host that reads one: a data stage the host
    // does not run would leave the transfer unanswered.
    if ((pTcd->SetupPkt.requestType & USB_RT_DEV_TO_HOST) == 0 || pTcd->SetupPkt.length == 0) {
        USBTGT_ERR("request %x requestType %x length %u reads no answer", pTcd->SetupPkt.request,
                   pTcd->SetupPkt.requestType, pTcd->SetupPkt.length);
        return ERROR;
    }
    if (!usbTgtControlErpUsedFlagSet(pTcd)) {
        return ERROR;
    }
    return submitDataStage(pTcd, nullptr, pTcd->dataBfr, std::min(uLength, pTcd->SetupPkt.length), nullptr, TRUE,
                           USB_ERP_FLAG_NORMAL);
}

STATUS sendLayerAnswer16(usbtgt_tcd* pTcd, UINT16 value)
{
    pTcd->dataBfr[0] = static_cast<UINT8>(value & 0xFF);
    pTcd->dataBfr[1] = static_cast<UINT8>(value >> 8);
    return sendLayerAnswer(pTcd, sizeof value);
}

// The attached function of a channel, or null.
usbtgt_func_driver* attachedFunc(UINT32 targChannel)
{
    usbtgt_func_driver* pFuncDriver = usbTgtTargChannelToFuncDriver(targChannel);
    if (pFuncDriver == nullptr || pFuncDriver->pTcd == nullptr) {
        USBTGT_ERR("Invalid parameter targChannel 0x%X is not an attached function", targChannel);
        return nullptr;
    }
    return pFuncDriver;
}

bool bufferAccepted(const UINT8* pBfr, UINT16 uLength)
{
    if (pBfr == nullptr && uLength != 0) {
        USBTGT_ERR("Invalid parameter %s is NULL", "pBfr");
        return false;
    }
    return true;
}

bool fitsDataBfr(UINT16 uLength)
{
    if (uLength > USBTGT_DATA_BFR_SIZE) {
        USBTGT_ERR("Control data of %u bytes exceeds dataBfr", uLength);
        return false;
    }
    return true;
}

// Requests ----------------------------------------------------------------

struct Request {
    UINT8 requestType;
    UINT8 request;
    UINT16 value;
    UINT16 index;
    UINT16 length;

    UINT8 recipient() const { return requestType & USB_RT_RECIPIENT_MASK; }
    bool standardFromHost() const { return (requestType & (USB_RT_DEV_TO_HOST | USB_RT_TYPE_MASK)) == 0; }
    bool standardToHost() const
    {
        return (requestType & (USB_RT_DEV_TO_HOST | USB_RT_TYPE_MASK)) == (USB_RT_DEV_TO_HOST | USB_RT_STANDARD);
    }
    UINT8 indexLow() const { return static_cast<UINT8>(index & 0xFF); }
};

Request requestOf(const usbtgt_tcd* pTcd)
{
    const usb_setup& setup = pTcd->SetupPkt;
    return {setup.requestType, setup.request, setup.value, setup.index, setup.length};
}

bool defaultState(const usbtgt_tcd* pTcd) { return pTcd->uDeviceAddress == 0; }
bool configured(const usbtgt_tcd* pTcd) { return pTcd->uCurrentConfig != 0; }
bool superSpeed(const usbtgt_tcd* pTcd) { return pTcd->uSpeed == USB_SPEED_SUPER; }

usbTargCallbackTable* callbacksOf(const usbtgt_func_driver* pFuncDriver)
{
    return pFuncDriver == nullptr ? nullptr : pFuncDriver->pFuncCallbackTable;
}

usbtgt_func_driver* interfaceOwner(usbtgt_tcd* pTcd, const Request& req)
{
    return usbTgtFindFuncByInterface(pTcd, req.indexLow());
}

usbtgt_func_driver* endpointOwner(usbtgt_tcd* pTcd, const Request& req)
{
    return usbTgtFindFuncByEpIndex(pTcd, req.indexLow());
}

STATUS featureIoctl(usbtgt_tcd* pTcd, const Request& req)
{
    if (pTcd->pTcdFuncs->pTcdIoctl == nullptr) {
        return ERROR;
    }
    usbtgt_feature_param param{req.index, req.value, req.recipient()};
    return pTcd->pTcdFuncs->pTcdIoctl(pTcd, req.request, &param);
}

// GET_STATUS ----------------------------------------------------------------

STATUS endpointStatusGet(usbtgt_tcd* pTcd, const Request& req)
{
    UINT16 status = 0;
    STATUS result = ERROR;
    if (req.indexLow() == 0) {
        result = pTcd->pTcdFuncs->pTcdPipeStatusGet(pTcd, pTcd->controlPipe, &status);
    } else {
        usbtgt_func_driver* pOwner = endpointOwner(pTcd, req);
        usbtgt_pipe* pPipe = pOwner == nullptr ? nullptr : usbTgtFindPipeByEpIndex(pOwner, req.indexLow());
        if (pPipe == nullptr) {
            USBTGT_ERR("Didn't find a pipe for index [0x%X]", req.index);
            return ERROR;
        }
        result = pTcd->pTcdFuncs->pTcdPipeStatusGet(pTcd, pPipe->pipeHandle, &status);
    }
    OxaPrintf("%s: getting endpoint index %x operation status %d returned status %x\n", __func__, req.index, result,
              status);
    return result == OK ? sendLayerAnswer16(pTcd, status) : ERROR;
}

STATUS usbTgtStatusGet(usbtgt_tcd* pTcd, const Request& req)
{
    if (defaultState(pTcd) || !req.standardToHost()) {
        return ERROR;
    }
    switch (req.recipient()) {
    case USB_RT_DEVICE:
        return req.index == 0 ? sendLayerAnswer16(pTcd, pTcd->DeviceInfo.uDeviceFeature) : ERROR;
    case USB_RT_INTERFACE: {
        usbtgt_func_driver* pOwner = superSpeed(pTcd) ? interfaceOwner(pTcd, req) : nullptr;
        return pOwner == nullptr ? ERROR : sendLayerAnswer16(pTcd, pOwner->uFuncStauts);
    }
    case USB_RT_ENDPOINT:
        return endpointStatusGet(pTcd, req);
    default:
        return ERROR;
    }
}

// SET_FEATURE and CLEAR_FEATURE --------------------------------------------

// The device-feature bit of U1_ENABLE, U2_ENABLE and LTM_ENABLE, or 0.
UINT16 linkFeatureBit(UINT16 feature)
{
    switch (feature) {
    case USB_FSEL_DEV_U1_ENABLE:
        return 0x04;
    case USB_FSEL_DEV_U2_ENABLE:
        return 0x08;
    case USB_FSEL_DEV_LTM_ENABLE:
        return 0x10;
    default:
        return 0;
    }
}

// An interface or endpoint feature: the TCD first, then the owner, whose
// answer counts.
STATUS ownerFeature(usbtgt_tcd* pTcd, const Request& req, usbtgt_func_driver* pOwner, bool set)
{
    usbTargCallbackTable* table = callbacksOf(pOwner);
    auto entry = table == nullptr ? nullptr : (set ? table->featureSet : table->featureClear);
    if (entry == nullptr) {
        return ERROR;
    }
    (void)featureIoctl(pTcd, req); // the function's answer decides
    return entry(pOwner->pCallbackParam, pOwner->targChannel, req.requestType, req.value, req.index);
}

STATUS interfaceFeature(usbtgt_tcd* pTcd, const Request& req, bool set)
{
    if (!superSpeed(pTcd) || !configured(pTcd)) {
        return ERROR;
    }
    usbtgt_func_driver* pOwner = interfaceOwner(pTcd, req);
    STATUS status = ownerFeature(pTcd, req, pOwner, set);
    if (status == OK && (pOwner->uFuncStauts & kFuncRemoteWakeCapable) != 0 &&
        (req.index & kFuncSuspendRemoteWake) != 0) {
        if (set) {
            pOwner->uFuncStauts |= kFuncRemoteWakeEnabled;
        } else {
            pOwner->uFuncStauts &= static_cast<UINT16>(~kFuncRemoteWakeEnabled);
        }
    }
    return status;
}

STATUS endpointFeature(usbtgt_tcd* pTcd, const Request& req, bool set)
{
    STATUS status = ERROR;
    if (req.value == USB_FSEL_ENDPOINT_HALT && configured(pTcd)) {
        status = ownerFeature(pTcd, req, endpointOwner(pTcd, req), set);
    }
    if (!set) {
        OxaPrintf("%s: clearing endpoint index %x feature %x operation status %d\n", __func__, req.index, req.value,
                  status);
    }
    return status;
}

STATUS deviceFeatureClear(usbtgt_tcd* pTcd, const Request& req)
{
    UINT16& features = pTcd->DeviceInfo.uDeviceFeature;
    if (req.value == USB_FSEL_DEV_REMOTE_WAKEUP) {
        features &= static_cast<UINT16>(~kDevRemoteWakeupBit);
        return OK;
    }
    UINT16 bit = linkFeatureBit(req.value);
    if (bit == 0 || !superSpeed(pTcd) || !configured(pTcd)) {
        return ERROR;
    }
    features &= static_cast<UINT16>(~bit);
    return featureIoctl(pTcd, req);
}

STATUS deviceFeatureSet(usbtgt_tcd* pTcd, const Request& req)
{
    UINT16& features = pTcd->DeviceInfo.uDeviceFeature;
    if (req.value == USB_FSEL_DEV_REMOTE_WAKEUP) {
        features |= kDevRemoteWakeupBit;
        return OK;
    }
    if (req.value == USB_FSEL_DEV_TEST_MODE) {
        return pTcd->uSpeed == USB_SPEED_HIGH ? featureIoctl(pTcd, req) : ERROR;
    }
    if (req.value >= kOtgFeatureFirst && req.value <= kOtgFeatureLast) {
        return ERROR;
    }
    UINT16 bit = linkFeatureBit(req.value);
    if (bit == 0 || !configured(pTcd)) {
        return ERROR;
    }
    features |= bit;
    return featureIoctl(pTcd, req);
}

STATUS usbTgtFeatureClear(usbtgt_tcd* pTcd, const Request& req)
{
    if (defaultState(pTcd)) {
        USBTGT_ERR("Feature Clear not accepted in default state");
        return ERROR;
    }
    if (!req.standardFromHost()) {
        USBTGT_ERR("Feature Clear must be standard request from the host");
        return ERROR;
    }
    switch (req.recipient()) {
    case USB_RT_DEVICE:
        return deviceFeatureClear(pTcd, req);
    case USB_RT_INTERFACE:
        return interfaceFeature(pTcd, req, false);
    case USB_RT_ENDPOINT:
        return endpointFeature(pTcd, req, false);
    default:
        return ERROR;
    }
}

STATUS usbTgtFeatureSet(usbtgt_tcd* pTcd, const Request& req)
{
    if (defaultState(pTcd) && !(req.recipient() == USB_RT_DEVICE && req.value == USB_FSEL_DEV_TEST_MODE)) {
        USBTGT_ERR("Feature set not accepted in default state");
        return ERROR;
    }
    if (!req.standardFromHost()) {
        USBTGT_ERR("Feature set must be standard request from the host");
        return ERROR;
    }
    switch (req.recipient()) {
    case USB_RT_DEVICE:
        return deviceFeatureSet(pTcd, req);
    case USB_RT_INTERFACE:
        return interfaceFeature(pTcd, req, true);
    case USB_RT_ENDPOINT:
        return endpointFeature(pTcd, req, true);
    default:
        return ERROR;
    }
}

// SET_ADDRESS, configuration, interface, SYNCH_FRAME -----------------------

STATUS usbTgtAddressSet(usbtgt_tcd* pTcd, const Request& req)
{
    OxaPrintf("%s: uAddress=%x; uCurrentConfig=%x\n", __func__, req.value, pTcd->uCurrentConfig);
    if (configured(pTcd)) {
        USBTGT_WARN("set address is not specific in configured stage");
    }
    usbTgtForEachFunc(pTcd, [&](usbtgt_func_driver* pFunc) {
        usbTargCallbackTable* table = callbacksOf(pFunc);
        if (table != nullptr && table->addressSet != nullptr &&
            table->addressSet(pFunc->pCallbackParam, pFunc->targChannel, req.value) != OK) {
            USBTGT_WARN("Set Address in funtion 0x%X error", hexOf(pFunc));
        }
        return true;
    });
    // Applying the address on the bus after the status stage is the TCD's.
    pTcd->uDeviceAddress = static_cast<UINT8>(req.value);
    return OK;
}

usbtgt_config* currentOrFirstConfig(usbtgt_tcd* pTcd)
{
    return usbTgtTcdConfigGet(pTcd, configured(pTcd) ? pTcd->uCurrentConfig : 1);
}

STATUS usbTgtConfigurationSet(usbtgt_tcd* pTcd, const Request& req)
{
    UINT8 value = static_cast<UINT8>(req.value & 0xFF);
    int count = vx::dllCount(&pTcd->configList);
    if (defaultState(pTcd) || value > count) {
        USBTGT_ERR("Set Configuration not valid in default state (%u == 0) or invalid config (%u > %u)",
                   pTcd->uDeviceAddress, value, count);
        return ERROR;
    }
    usbtgt_config* pConfig = currentOrFirstConfig(pTcd);
    bool called = false;
    STATUS status = OK;
    usbTgtForEachFunc(pTcd, [&](usbtgt_func_driver* pFunc) {
        usbTargCallbackTable* table = callbacksOf(pFunc);
        if (pFunc->pConfig != pConfig || table == nullptr || table->configurationSet == nullptr) {
            return true;
        }
        called = true;
        if (table->configurationSet(pFunc->pCallbackParam, pFunc->targChannel, value) != OK) {
            USBTGT_ERR("Set configuration in funtion 0x%X error", hexOf(pFunc));
            status = ERROR;
            return false;
        }
        pFunc->uCurrentConfig = value;
        return true;
    });
    if (status != OK) {
        return ERROR;
    }
    if (!called) {
        USBTGT_ERR("Process set configuration request error, uConfig %d", value);
        return ERROR;
    }
    pTcd->uCurrentConfig = value;
    return OK;
}

STATUS usbTgtConfigurationGet(usbtgt_tcd* pTcd)
{
    if (defaultState(pTcd)) {
        return ERROR;
    }
    pTcd->dataBfr[0] = pTcd->uCurrentConfig;
    return sendLayerAnswer(pTcd, 1);
}

STATUS usbTgtInterfaceGet(usbtgt_tcd* pTcd, const Request& req)
{
    if (!configured(pTcd)) {
        return ERROR;
    }
    usbtgt_func_driver* pOwner = interfaceOwner(pTcd, req);
    usbTargCallbackTable* table = callbacksOf(pOwner);
    UINT8 altSetting = 0;
    if (table == nullptr || table->interfaceGet == nullptr ||
        table->interfaceGet(pOwner->pCallbackParam, pOwner->targChannel, req.index, &altSetting) != OK) {
        return ERROR;
    }
    pTcd->dataBfr[0] = altSetting;
    return sendLayerAnswer(pTcd, 1);
}

STATUS usbTgtInterfaceSet(usbtgt_tcd* pTcd, const Request& req)
{
    if (!configured(pTcd)) {
        return ERROR;
    }
    usbtgt_func_driver* pOwner = interfaceOwner(pTcd, req);
    usbTargCallbackTable* table = callbacksOf(pOwner);
    if (table == nullptr || table->interfaceSet == nullptr) {
        return ERROR;
    }
    return table->interfaceSet(pOwner->pCallbackParam, pOwner->targChannel, req.index,
                               static_cast<UINT8>(req.value & 0xFF));
}

STATUS usbTgtSynchFrameGet(usbtgt_tcd* pTcd, const Request& req)
{
    if (!configured(pTcd) || !req.standardToHost()) {
        return ERROR;
    }
    usbtgt_func_driver* pOwner = endpointOwner(pTcd, req);
    usbTargCallbackTable* table = callbacksOf(pOwner);
    UINT16 frame = 0;
    if (table == nullptr || table->synchFrameGet == nullptr ||
        table->synchFrameGet(pOwner->pCallbackParam, pOwner->targChannel, req.index, &frame) != OK) {
        return ERROR;
    }
    return sendLayerAnswer16(pTcd, frame);
}

// SET_SEL ---------------------------------------------------------------------

void usbTgtSELSetCallback(usb_erp* pErp)
{
    usbtgt_tcd* pTcd = tcdOfErp(pErp);
    // Only the six bytes the host sent in full reach the TCD (a last packet
    // completes with RESTART when the TCD runs the status stage itself).
    bool received = usbTgtErpSucceeded(pErp->result) || pErp->result == S_usbTgtTcdLib_ERP_RESTART;
    if (!received || pErp->bfrList[0].actLen != USBTGT_SET_SEL_LENGTH || pTcd->pTcdFuncs->pTcdIoctl == nullptr) {
        return;
    }
    if (pTcd->pTcdFuncs->pTcdIoctl(pTcd, USB_REQ_SET_SEL, pTcd->dataBfr) != OK) {
        USBTGT_WARN("SET_SEL not accepted by the TCD");
    }
}

// The host chooses wLength: only the six bytes of the request are taken.
STATUS usbTgtSelSet(usbtgt_tcd* pTcd, const Request& req)
{
    if (req.length != USBTGT_SET_SEL_LENGTH || !req.standardFromHost()) {
        USBTGT_ERR("SET_SEL with requestType %x wLength %u refused", req.requestType, req.length);
        return ERROR;
    }
    if (!usbTgtControlErpUsedFlagSet(pTcd)) {
        return ERROR;
    }
    return submitDataStage(pTcd, nullptr, pTcd->dataBfr, req.length, usbTgtSELSetCallback, FALSE, USB_ERP_FLAG_NORMAL);
}

// GET_DESCRIPTOR --------------------------------------------------------------

// Appends to the answer in dataBfr; false (nothing appended) when it would
// not fit.
bool appendAnswer(usbtgt_tcd* pTcd, UINT16& at, const void* bytes, size_t length)
{
    if (length > static_cast<size_t>(USBTGT_DATA_BFR_SIZE - at)) {
        USBTGT_ERR("Configuration answer exceeds dataBfr (%u + %u bytes)", at, static_cast<unsigned>(length));
        return false;
    }
    memcpy(pTcd->dataBfr + at, bytes, length);
    at = static_cast<UINT16>(at + length);
    return true;
}

struct DescSet {
    const UINT8* bytes;
    UINT16 length;
};

DescSet setForAnswer(const usbtgt_func_driver* pFunc, UINT8 speed, UINT8 descriptorType)
{
    DescSet fs{pFunc->pFsDescBuf, pFunc->uFsDescBufLen};
    DescSet hs{pFunc->pHsDescBuf, pFunc->uHsDescBufLen};
    DescSet ss{pFunc->pSsDescBuf, pFunc->uSsDescBufLen};
    bool other = descriptorType == USB_DESCR_OTHER_SPEED_CONFIGURATION;
    switch (speed) {
    case USB_SPEED_FULL:
        return other ? hs : fs;
    case USB_SPEED_HIGH:
        return other ? fs : hs;
    default:
        return other ? hs : ss;
    }
}

bool hasDescSet(const usbtgt_func_driver* pFunc)
{
    return pFunc->pSsDescBuf != nullptr || pFunc->pHsDescBuf != nullptr || pFunc->pFsDescBuf != nullptr;
}

// The configuration descriptor, then each function's IAD and set for the
// answer's speed; wTotalLength follows what was assembled.
STATUS configurationAnswer(usbtgt_tcd* pTcd, UINT8 descriptorType, UINT16* pLength)
{
    usbtgt_config* pConfig = currentOrFirstConfig(pTcd);
    if (pConfig == nullptr) {
        return ERROR;
    }
    usb_config_descr* pDesc = &pConfig->ConfigDesc;
    if (descriptorType == USB_DESCR_OTHER_SPEED_CONFIGURATION) {
        pConfig->OtherSpeedConfigDesc = pConfig->ConfigDesc;
        pConfig->OtherSpeedConfigDesc.descriptorType = USB_DESCR_OTHER_SPEED_CONFIGURATION;
        pDesc = &pConfig->OtherSpeedConfigDesc;
    }
    UINT16 at = sizeof(usb_config_descr);
    bool fits = true;
    bool iadEnabled = vx::usrUsbTgtIadDescEnabled() != FALSE;
    usbTgtForEachFunc(pTcd, [&](usbtgt_func_driver* pFunc) {
        if (!hasDescSet(pFunc)) {
            return true;
        }
        const auto* iad = reinterpret_cast<const usb_interface_assoc_descr*>(pFunc->uIADDesc);
        if (iadEnabled && iad->interfaceCount >= 2) {
            fits = appendAnswer(pTcd, at, pFunc->uIADDesc, sizeof pFunc->uIADDesc);
        }
        DescSet set = setForAnswer(pFunc, pTcd->uSpeed, descriptorType);
        fits = fits && (set.bytes == nullptr || appendAnswer(pTcd, at, set.bytes, set.length));
        return fits;
    });
    if (fits && pConfig->OtgDesc.length != 0) {
        fits = appendAnswer(pTcd, at, &pConfig->OtgDesc, pConfig->OtgDesc.length);
    }
    if (!fits) {
        return ERROR;
    }
    pDesc->totalLength = at;
    memcpy(pTcd->dataBfr, pDesc, sizeof(usb_config_descr));
    *pLength = at;
    return OK;
}

STATUS stringDescAnswer(usbtgt_tcd* pTcd, const char* text, UINT16* pLength)
{
    if (text == nullptr) {
        return ERROR;
    }
    vx::usbDescrStrCopy(pTcd->dataBfr, text, USBTGT_DATA_BFR_SIZE, pLength);
    return OK;
}

const char* deviceString(const usbtgt_tcd* pTcd, UINT8 index)
{
    switch (index) {
    case USBTGT_MFG_STRING_INDEX:
        return pTcd->pMfgString;
    case USBTGT_PROD_STRING_INDEX:
        return pTcd->pProdString;
    default:
        return pTcd->pSerialString;
    }
}

// A function's string: its text is not terminated when it fills strBuf.
STATUS functionStringAnswer(usbtgt_tcd* pTcd, UINT8 index, UINT16 langId, UINT16* pLength)
{
    char text[USBTGT_STRING_BUF_SIZE + 1] = {};
    bool found = false;
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        for (DL_NODE* node = vx::dllFirst(&pTcd->strDescList); node != nullptr && !found; node = vx::dllNext(node)) {
            const usbtgt_string* pStr = usbTgtStringOfNode(node);
            if (pStr->uLangId == langId && pStr->uNewStrIndex == index) {
                memcpy(text, pStr->strBuf, USBTGT_STRING_BUF_SIZE);
                found = true;
            }
        }
    }
    return found ? stringDescAnswer(pTcd, text, pLength) : ERROR;
}

STATUS stringAnswer(usbtgt_tcd* pTcd, UINT8 index, UINT16 langId, UINT16* pLength)
{
    if (index == 0) {
        if (pTcd->pUsbTgtLangDescr == nullptr) {
            return ERROR;
        }
        vx::usbDescrCopy(pTcd->dataBfr, pTcd->pUsbTgtLangDescr, USBTGT_DATA_BFR_SIZE, pLength);
        return OK;
    }
    if (index <= USBTGT_SERIAL_STRING_INDEX) {
        const char* board = vx::usrUsbTgtStringGet(index, langId);
        return stringDescAnswer(pTcd, board != nullptr ? board : deviceString(pTcd, index), pLength);
    }
    return functionStringAnswer(pTcd, index, langId, pLength);
}

// A descriptor the layer does not own: the owner by recipient, or the
// first function that answers.
STATUS functionDescriptorAnswer(usbtgt_tcd* pTcd, const Request& req, UINT16* pLength)
{
    UINT8 type = static_cast<UINT8>(req.value >> 8);
    UINT8 index = static_cast<UINT8>(req.value & 0xFF);
    UINT16 room = std::min<UINT16>(req.length, USBTGT_DATA_BFR_SIZE);
    auto ask = [&](usbtgt_func_driver* pFunc) {
        usbTargCallbackTable* table = callbacksOf(pFunc);
        UINT16 actual = 0;
        if (table == nullptr || table->descriptorGet == nullptr ||
            table->descriptorGet(pFunc->pCallbackParam, pFunc->targChannel, req.requestType, type, index, req.index,
                                 room, pTcd->dataBfr, &actual) != OK) {
            return ERROR;
        }
        if (actual > room) {
            USBTGT_ERR("Function 0x%X answered %u bytes for %u", hexOf(pFunc), actual, room);
            return ERROR;
        }
        *pLength = actual;
        return OK;
    };
    switch (req.recipient()) {
    case USB_RT_INTERFACE:
        return ask(interfaceOwner(pTcd, req));
    case USB_RT_ENDPOINT:
        return ask(endpointOwner(pTcd, req));
    default: {
        STATUS status = ERROR;
        usbTgtForEachFunc(pTcd, [&](usbtgt_func_driver* pFunc) {
            status = ask(pFunc);
            return status != OK;
        });
        return status;
    }
    }
}

STATUS descriptorAnswer(usbtgt_tcd* pTcd, const Request& req, UINT16* pLength)
{
    UINT8 type = static_cast<UINT8>(req.value >> 8);
    switch (type) {
    case USB_DESCR_DEVICE:
        vx::usbDescrCopy(pTcd->dataBfr, &pTcd->DeviceDesc, USBTGT_DATA_BFR_SIZE, pLength);
        return OK;
    case USB_DESCR_CONFIGURATION:
    case USB_DESCR_OTHER_SPEED_CONFIGURATION:
        return configurationAnswer(pTcd, type, pLength);
    case USB_DESCR_STRING:
        return stringAnswer(pTcd, static_cast<UINT8>(req.value & 0xFF), req.index, pLength);
    case USB_DESCR_DEVICE_QUALIFIER:
        vx::usbDescrCopy(pTcd->dataBfr, &pTcd->devQualifierDesc, USBTGT_DATA_BFR_SIZE, pLength);
        return OK;
    case USB_DESCR_INTERFACE_POWER:
        USBTGT_ERR("descriptorType == USB_DESCR_INTERFACE_POWER not handled");
        return ERROR;
    case USB_DESCR_BOS:
        if (pTcd->DeviceDesc.bcdUsb < 0x0210 || pTcd->pBosBuf == nullptr || pTcd->uBosBufLen > USBTGT_DATA_BFR_SIZE) {
            return ERROR;
        }
        memcpy(pTcd->dataBfr, pTcd->pBosBuf, pTcd->uBosBufLen);
        *pLength = pTcd->uBosBufLen;
        return OK;
    case kHidClassDescriptor:
        USBTGT_WARN("usbTgtDescriptorGet: received unexpected descriptor get on HID device descriptorType 0x%X and "
                    "uRecipient %p",
                    type, reinterpret_cast<void*>(static_cast<uintptr_t>(req.recipient())));
        USBTGT_WARN("usbTgtDescriptorGet: HID: requestType: 0x%02x, length: 0x%04x, descriptorType: 0x%02x, "
                    "descriptorIndex: 0x%02x, uLangIdOrIndex: 0x%04x",
                    req.requestType, req.length, type, req.value & 0xFF, req.index);
        *pLength = 0;
        return OK;
    default:
        return functionDescriptorAnswer(pTcd, req, pLength);
    }
}

STATUS usbTgtDescriptorGet(usbtgt_tcd* pTcd, const Request& req)
{
    if (!req.standardToHost()) {
        USBTGT_ERR("Descriptor Get must be standard request from the host");
        return ERROR;
    }
    UINT16 length = 0;
    if (descriptorAnswer(pTcd, req, &length) != OK) {
        return ERROR;
    }
    return sendLayerAnswer(pTcd, length);
}

// Class and vendor requests --------------------------------------------------

bool inCurrentConfig(const usbtgt_tcd* pTcd, const usbtgt_func_driver* pFunc)
{
    return pFunc->uCurrentConfig == pTcd->uCurrentConfig;
}

STATUS askVendorSpecific(usbtgt_func_driver* pFunc, const Request& req)
{
    return callbacksOf(pFunc)->vendorSpecific(pFunc->pCallbackParam, pFunc->targChannel, req.requestType, req.request,
                                              req.value, req.index, req.length);
}

bool takesVendorSpecific(const usbtgt_tcd* pTcd, const usbtgt_func_driver* pFunc)
{
    usbTargCallbackTable* table = callbacksOf(pFunc);
    return pFunc != nullptr && table != nullptr && table->vendorSpecific != nullptr && inCurrentConfig(pTcd, pFunc);
}

STATUS usbTgtUnStandardRequestHandler(usbtgt_tcd* pTcd, const Request& req)
{
    if (req.recipient() == USB_RT_INTERFACE || req.recipient() == USB_RT_ENDPOINT) {
        usbtgt_func_driver* pOwner =
            req.recipient() == USB_RT_INTERFACE ? interfaceOwner(pTcd, req) : endpointOwner(pTcd, req);
        return takesVendorSpecific(pTcd, pOwner) ? askVendorSpecific(pOwner, req) : ERROR;
    }
    STATUS status = ERROR;
    usbTgtForEachFunc(pTcd, [&](usbtgt_func_driver* pFunc) {
        if (!takesVendorSpecific(pTcd, pFunc)) {
            return true;
        }
        status = askVendorSpecific(pFunc, req);
        return status != OK;
    });
    return status;
}

STATUS standardRequest(usbtgt_tcd* pTcd, const Request& req)
{
    switch (req.request) {
    case USB_REQ_GET_STATUS:
        return usbTgtStatusGet(pTcd, req);
    case USB_REQ_CLEAR_FEATURE:
        return usbTgtFeatureClear(pTcd, req);
    case USB_REQ_SET_FEATURE:
        return usbTgtFeatureSet(pTcd, req);
    case USB_REQ_SET_ADDRESS:
        return usbTgtAddressSet(pTcd, req);
    case USB_REQ_GET_DESCRIPTOR:
        return usbTgtDescriptorGet(pTcd, req);
    case USB_REQ_GET_CONFIGURATION:
        return usbTgtConfigurationGet(pTcd);
    case USB_REQ_SET_CONFIGURATION:
        return usbTgtConfigurationSet(pTcd, req);
    case USB_REQ_GET_INTERFACE:
        return usbTgtInterfaceGet(pTcd, req);
    case USB_REQ_SET_INTERFACE:
        return usbTgtInterfaceSet(pTcd, req);
    case USB_REQ_SYNCH_FRAME:
        return usbTgtSynchFrameGet(pTcd, req);
    case USB_REQ_SET_SEL:
        return usbTgtSelSet(pTcd, req);
    case USB_REQ_SET_ISOCH_DELAY:
        return OK;
    default: // SET_DESCRIPTOR among them
        return ERROR;
    }
}

bool tcdServesRequests(const usbtgt_tcd* pTcd, UINT32 actLen)
{
    const char* missing = nullptr;
    if (pTcd == nullptr) {
        missing = "pTcd is NULL";
    } else if (pTcd->pTcdFuncs == nullptr) {
        missing = "pTcdFuncs";
    } else if (pTcd->pTcdFuncs->pTcdPipeStatusGet == nullptr) {
        missing = "pTcdPipeStatusGet";
    } else if (pTcd->pTcdFuncs->pTcdPipeStatusSet == nullptr) {
        missing = "pTcdPipeStatusSet";
    } else if (actLen != sizeof(usb_setup)) {
        missing = "actLen !=  8";
    }
    if (missing != nullptr) {
        USBTGT_ERR("%s: Invalid parameter %s len %d", "usbTgtControlRequestHandler", missing, static_cast<int>(actLen));
    }
    return missing == nullptr;
}

// Completions -----------------------------------------------------------------

// Gives the control ERP back when the completing stage owns it; when it
// does not, endpoint 0 is stalled and a setup stage armed if possible.
bool reclaimControlErp(usbtgt_tcd* pTcd, const char* caller)
{
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        if (controlErpOwned(pTcd)) {
            usbTgtControlErpUsedFlagClear(pTcd);
            return true;
        }
    }
    (void)usbTgtControlPipeStall(pTcd); // the stall is best effort
    if (usbTgtControlErpUsedFlagSet(pTcd)) {
        OxaPrintf("%s: stalled control pipe; initializing setup ERP\n", caller);
        (void)submitSetupStage(pTcd); // a refusal stalls endpoint 0 already
    } else {
        OxaPrintf("%s: stalled control pipe; not initializing setup ERP\n", caller);
    }
    return false;
}

// After a data stage: the status stage, a new setup stage when the TCD ran
// the status stage itself, or a stall.
void afterDataStage(usbtgt_tcd* pTcd, INT32 result, BOOL bStatusIn, const char* caller)
{
    if (result == S_usbTgtTcdLib_ERP_CANCELED) {
        return;
    }
    if (usbTgtErpSucceeded(result)) {
        if (usbTgtControlErpUsedFlagSet(pTcd)) {
            OxaPrintf("%s: re-initializing control ERP\n", caller);
            (void)submitStatusStage(pTcd, bStatusIn); // a refusal stalls endpoint 0 already
        }
        return;
    }
    if (result != S_usbTgtTcdLib_ERP_RESTART) {
        (void)usbTgtControlPipeStall(pTcd); // best effort: the next setup clears it
        OxaPrintf("%s: stalled control pipe; re-initializing control ERP\n", caller);
    }
    if (usbTgtControlErpUsedFlagSet(pTcd)) {
        (void)submitSetupStage(pTcd); // a refusal stalls endpoint 0 already
    }
}

void logStageCompletion(const char* caller, usbtgt_tcd* pTcd, usb_erp* pErp)
{
    OxaPrintf("%s: called with result %x request %x requestType %x length %u\n", caller, pErp->result,
              pTcd->SetupPkt.request, pTcd->SetupPkt.requestType, pTcd->SetupPkt.length);
}

// The request accepted: the status stage (or, when the TCD runs it itself,
// the next setup stage) for a request without data; for one with data the
// handler has started that stage, and a request accepted without one is
// refused rather than left unanswered.
void afterAcceptedSetup(usbtgt_tcd* pTcd, const Request& req, INT32 result)
{
    if (req.length != 0) {
        if (!controlErpOwned(pTcd)) {
            USBTGT_ERR("request %x requestType %x accepted without its data stage", req.request, req.requestType);
            stallAndRestart(pTcd);
        }
        return;
    }
    if (!usbTgtControlErpUsedFlagSet(pTcd)) {
        stallAndRestart(pTcd);
        return;
    }
    if (result == S_usbTgtTcdLib_ERP_RESTART) {
        (void)submitSetupStage(pTcd); // a refusal stalls endpoint 0 already
    } else {
        (void)submitStatusStage(pTcd, TRUE);
    }
}

} // namespace

// Function drivers' control transfers -----------------------------------------

STATUS usbTgtControlResponseSend(UINT32 targChannel, UINT16 uLength, UINT8* pBfr, usb_erp_flags erpFlags)
{
    usbtgt_func_driver* pFuncDriver = attachedFunc(targChannel);
    if (pFuncDriver == nullptr || !bufferAccepted(pBfr, uLength) || !fitsDataBfr(uLength)) {
        return ERROR;
    }
    usbtgt_tcd* pTcd = pFuncDriver->pTcd;
    if (!usbTgtControlErpUsedFlagSet(pTcd)) {
        return ERROR;
    }
    if (uLength != 0) {
        memmove(pTcd->dataBfr, pBfr, uLength);
    }
    return submitDataStage(pTcd, pFuncDriver, pTcd->dataBfr, uLength, nullptr, TRUE, erpFlags);
}

STATUS usbTgtControlPayloadRcv(UINT32 targChannel, UINT16 uLength, UINT8* pBfr, ERP_CALLBACK userCallback)
{
    usbtgt_func_driver* pFuncDriver = attachedFunc(targChannel);
    if (pFuncDriver == nullptr || !bufferAccepted(pBfr, uLength)) {
        return ERROR;
    }
    usbtgt_tcd* pTcd = pFuncDriver->pTcd;
    if (!usbTgtControlErpUsedFlagSet(pTcd)) {
        return ERROR;
    }
    return submitDataStage(pTcd, pFuncDriver, pBfr, uLength, userCallback, FALSE, USB_ERP_FLAG_NORMAL);
}

STATUS usbTgtControlStatusSend(UINT32 targChannel, BOOL bIsStatusIn)
{
    usbtgt_func_driver* pFuncDriver = attachedFunc(targChannel);
    if (pFuncDriver == nullptr || !usbTgtControlErpUsedFlagSet(pFuncDriver->pTcd)) {
        return ERROR;
    }
    return submitStatusStage(pFuncDriver->pTcd, bIsStatusIn);
}

STATUS usbTgtFuncControlSetupErpSubmit(UINT32 targChannel)
{
    usbtgt_func_driver* pFuncDriver = attachedFunc(targChannel);
    if (pFuncDriver == nullptr || !usbTgtControlErpUsedFlagSet(pFuncDriver->pTcd)) {
        USBTGT_DBG("usbTgtFuncControlSetupErpSubmit: control ERP not available");
        return ERROR;
    }
    STATUS status = submitSetupStage(pFuncDriver->pTcd);
    USBTGT_DBG("usbTgtFuncControlSetupErpSubmit: status %d", status);
    return status;
}

STATUS usbTgtFuncControlDataErpSubmit(UINT32 targChannel, UINT16 uLength, UINT8* pBfr, ERP_CALLBACK userCallback,
                                      BOOL bIsDataIn, usb_erp_flags erpFlags)
{
    usbtgt_func_driver* pFuncDriver = attachedFunc(targChannel);
    if (pFuncDriver == nullptr || !bufferAccepted(pBfr, uLength) || !fitsDataBfr(uLength) ||
        !usbTgtControlErpUsedFlagSet(pFuncDriver->pTcd)) {
        USBTGT_DBG("usbTgtFuncControlDataErpSubmit: control ERP not available");
        return ERROR;
    }
    usbtgt_tcd* pTcd = pFuncDriver->pTcd;
    if (bIsDataIn && uLength != 0) {
        memmove(pTcd->dataBfr, pBfr, uLength);
    }
    STATUS status = submitDataStage(pTcd, pFuncDriver, pTcd->dataBfr, uLength, userCallback, bIsDataIn, erpFlags);
    USBTGT_DBG("usbTgtFuncControlDataErpSubmit: status %d", status);
    return status;
}

STATUS usbTgtFuncControlStatusErpSubmit(UINT32 targChannel, BOOL bIsStatusIn)
{
    usbtgt_func_driver* pFuncDriver = attachedFunc(targChannel);
    if (pFuncDriver == nullptr || !usbTgtControlErpUsedFlagSet(pFuncDriver->pTcd)) {
        USBTGT_DBG("usbTgtFuncControlStatusErpSubmit: control ERP not available");
        return ERROR;
    }
    STATUS status = submitStatusStage(pFuncDriver->pTcd, bIsStatusIn);
    USBTGT_DBG("usbTgtFuncControlStatusErpSubmit: status %d", status);
    return status;
}

STATUS usbTgtFuncControlPipeStall(usbtgt_func_driver* pFuncDriver)
{
    if (pFuncDriver == nullptr || pFuncDriver->pTcd == nullptr) {
        if (usbTgtRndisDebug != 0) {
            USBTGT_ERR("Invalid parameter %s is NULL", pFuncDriver == nullptr ? "pFuncDriver" : "pFuncDriver->pTcd");
        }
        return ERROR;
    }
    return usbTgtControlPipeStall(pFuncDriver->pTcd);
}

// The layer's ---------------------------------------------------------------

STATUS usbTgtControlPipeStall(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr || pTcd->pTcdFuncs == nullptr || pTcd->pTcdFuncs->pTcdPipeStatusSet == nullptr) {
        return ERROR;
    }
    return pTcd->pTcdFuncs->pTcdPipeStatusSet(pTcd, pTcd->controlPipe, kStallStatus);
}

STATUS usbTgtDefaultPipeReset(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr || pTcd->pTcdFuncs == nullptr || pTcd->pTcdFuncs->pTcdDeletePipe == nullptr ||
        pTcd->pTcdFuncs->pTcdCreatePipe == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", pTcd == nullptr ? "pTcd" : "pTcd->pTcdFuncs");
        return ERROR;
    }
    if (pTcd->controlPipe != nullptr) {
        // The deletion completes the armed stage (CANCELED), giving the ERP back.
        (void)pTcd->pTcdFuncs->pTcdDeletePipe(pTcd, pTcd->controlPipe);
        pTcd->controlPipe = nullptr;
    }
    pTcd->uCurrentConfig = 0;
    UINT8 maxPacket0 = pTcd->DeviceDesc.maxPacketSize0;
    usb_endpoint_descr ep0{};
    ep0.length = sizeof ep0;
    ep0.descriptorType = USB_DESCR_ENDPOINT;
    ep0.endpointAddress = kEp0InAddress;
    ep0.attributes = USB_ATTR_CONTROL;
    ep0.maxPacketSize = maxPacket0 == kSsMaxPacketExponent ? kSsEp0MaxPacket : maxPacket0;
    if (pTcd->pTcdFuncs->pTcdCreatePipe(pTcd, &ep0, 0, 0, 0, &pTcd->controlPipe) != OK) {
        USBTGT_ERR("Create the control pipe fail");
        return ERROR;
    }
    if (!usbTgtControlErpUsedFlagSet(pTcd)) {
        USBTGT_ERR("usbTgtDefaultPipeReset pending?");
        return ERROR;
    }
    return submitSetupStage(pTcd);
}

STATUS usbTgtControlRequestHandler(usbtgt_tcd* pTcd)
{
    if (!tcdServesRequests(pTcd, pTcd == nullptr ? 0 : pTcd->controlErp.bfrList[0].actLen)) {
        return ERROR;
    }
    UINT16 ep0Status = 0;
    if (pTcd->pTcdFuncs->pTcdPipeStatusGet(pTcd, pTcd->controlPipe, &ep0Status) != OK) {
        USBTGT_ERR("pTcdPipeStatusGet return ERROR");
        return vx::errorWith(S_usbTgtTcdLib_TCD_FAULT);
    }
    if (ep0Status == kStallStatus &&
        pTcd->pTcdFuncs->pTcdPipeStatusSet(pTcd, pTcd->controlPipe, kUnstallStatus) != OK) {
        USBTGT_ERR("pTcdPipeStatusSet set control pipe unstall fail");
        return vx::errorWith(S_usbTgtTcdLib_TCD_FAULT);
    }
    Request req = requestOf(pTcd);
    OxaPrintf("%s: called with request %x requestType %x length %x value %x index %x irqSeqno %llu\n", __func__,
              req.request, req.requestType, req.length, req.value, req.index, getCurrentPlxTcdInterruptSeqno());
    if (uUsbTgtCallback != 0) {
        systemLog("usbTgtControlRequestHandler %p %p %p %p %p\n",
                  reinterpret_cast<void*>(static_cast<uintptr_t>(req.requestType)),
                  reinterpret_cast<void*>(static_cast<uintptr_t>(req.request)),
                  reinterpret_cast<void*>(static_cast<uintptr_t>(req.value)),
                  reinterpret_cast<void*>(static_cast<uintptr_t>(req.index)),
                  reinterpret_cast<void*>(static_cast<uintptr_t>(req.length)));
    }
    if ((req.requestType & USB_RT_TYPE_MASK) != USB_RT_STANDARD) {
        return usbTgtUnStandardRequestHandler(pTcd, req);
    }
    return standardRequest(pTcd, req);
}

// Stage callbacks ------------------------------------------------------------

void usbTgtSetupErpCallback(usb_erp* pErp)
{
    usbtgt_tcd* pTcd = tcdOfErp(pErp);
    if (pTcd == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", pErp == nullptr ? "pErp" : "pErp->targPtr");
        return;
    }
    if (uUsbTgtCallback != 0) {
        systemLog("@@@@usbTgtSetupErpCallback called with result 0x%X actLen 0x%X\n", pErp->result,
                  pErp->bfrList[0].actLen);
    }
    bool owned = false;
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        logStageCompletion(__func__, pTcd, pErp);
        owned = controlErpOwned(pTcd);
        if (owned) {
            usbTgtControlErpUsedFlagClear(pTcd);
        } else {
            OxaPrintf("%s: called with !controlErpUsed; pErp=%x\n", __func__, hexOf(pErp));
        }
    }
    if (!owned) {
        stallAndRestart(pTcd);
        return;
    }
    if (pTcd->SetupPkt.requestType == 0 && pTcd->SetupPkt.request == 0) {
        OxaPrintf("%s: controlErpUsed, but requestType and request are 0; pErp=%x, pErp->result=%x\n", __func__,
                  hexOf(pErp), pErp->result);
    }
    INT32 result = pErp->result;
    if (result == S_usbTgtTcdLib_ERP_CANCELED) {
        return; // the next endpoint-0 reset arms a setup stage
    }
    if (!usbTgtErpSucceeded(result) && result != S_usbTgtTcdLib_ERP_RESTART) {
        stallAndRestart(pTcd);
        return;
    }
    // The handler's stages may rebuild the ERP and clear SetupPkt.
    Request req = requestOf(pTcd);
    if (usbTgtControlRequestHandler(pTcd) != OK) {
        stallAndRestart(pTcd);
        return;
    }
    afterAcceptedSetup(pTcd, req, result);
}

void usbTgtDataINErpCallback(usb_erp* pErp)
{
    usbtgt_tcd* pTcd = tcdOfErp(pErp);
    if (pTcd == nullptr) {
        return;
    }
    logStageCompletion(__func__, pTcd, pErp);
    if (uUsbTgtCallback != 0) {
        systemLog("$$$$usbTgtDataINErpCallback called with result 0x%X\n", pErp->result);
    }
    if (!reclaimControlErp(pTcd, __func__)) {
        return;
    }
    OxaPrintf("%s: control ERP used, result %x\n", __func__, pErp->result);
    afterDataStage(pTcd, pErp->result, FALSE, __func__);
}

void usbTgtDataOUTErpCallback(usb_erp* pErp)
{
    usbtgt_tcd* pTcd = tcdOfErp(pErp);
    if (pTcd == nullptr) {
        return;
    }
    logStageCompletion(__func__, pTcd, pErp);
    if (uUsbTgtCallback != 0) {
        systemLog("####usbTgtDataOUTErpCallback called with result 0x%X\n", pErp->result);
    }
    OxaPrintf("%s: result %x, userCallback %x\n", __func__, pErp->result,
              hexOf(reinterpret_cast<void*>(pErp->userCallback)));
    if (!reclaimControlErp(pTcd, __func__)) {
        return;
    }
    // The ERP is rebuilt by the next stage: the callback sees it as it completed.
    INT32 result = pErp->result;
    if (pErp->userCallback != nullptr) {
        pErp->userCallback(pErp);
    }
    afterDataStage(pTcd, result, TRUE, __func__);
}

void usbTgtStatusErpCallback(usb_erp* pErp)
{
    usbtgt_tcd* pTcd = tcdOfErp(pErp);
    if (pTcd == nullptr) {
        return;
    }
    logStageCompletion(__func__, pTcd, pErp);
    if (uUsbTgtCallback != 0) {
        systemLog("%%%%usbTgtStatusErpCallback status 0x%X\n", pErp->result);
    }
    usbTgtControlErpUsedFlagClear(pTcd);
    if (pErp->result == S_usbTgtTcdLib_ERP_CANCELED) {
        return;
    }
    if (!usbTgtControlErpUsedFlagSet(pTcd)) {
        USBTGT_DBG("the pipe occupied");
        return;
    }
    (void)submitSetupStage(pTcd); // a refusal stalls endpoint 0 already
}
