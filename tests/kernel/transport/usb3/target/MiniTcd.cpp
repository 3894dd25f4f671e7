#include "tests/kernel/transport/usb3/target/MiniTcd.h"

#include <algorithm>

namespace minitcd {

namespace {

MiniTcd* owner(usbtgt_tcd* pTcd) { return static_cast<MiniTcd*>(pTcd->pTcdSpecific); }

STATUS createPipe(usbtgt_tcd* pTcd, usb_endpoint_descr* desc, UINT16, UINT16, UINT16, USBTGT_PIPE_HANDLE* handle)
{
    Call call{"create", nullptr, nullptr, desc->endpointAddress};
    STATUS status = owner(pTcd)->record(pTcd, call);
    if (status == OK) {
        // A distinct non-null handle per pipe: the endpoint address, offset
        // so that endpoint 0 is not null.
        *handle = reinterpret_cast<USBTGT_PIPE_HANDLE>(static_cast<uintptr_t>(0x1000 + desc->endpointAddress));
    }
    return status;
}

STATUS deletePipe(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE h)
{
    STATUS status = owner(pTcd)->record(pTcd, {"delete", h});
    if (status == OK) {
        owner(pTcd)->cancelQueued(h);
    }
    return status;
}
STATUS submitErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE h, usb_erp* e)
{
    return owner(pTcd)->record(pTcd, {"submit", h, e});
}
STATUS cancelErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE h, usb_erp* e)
{
    return owner(pTcd)->record(pTcd, {"cancel", h, e});
}
STATUS statusSet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE h, UINT16 s)
{
    return owner(pTcd)->record(pTcd, {"statusSet", h, nullptr, s});
}
STATUS statusGet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE h, UINT16* s)
{
    *s = 1;
    return owner(pTcd)->record(pTcd, {"statusGet", h});
}
STATUS wakeup(usbtgt_tcd* pTcd) { return owner(pTcd)->record(pTcd, {"wakeup"}); }
STATUS frameNum(usbtgt_tcd* pTcd, UINT16* f)
{
    *f = 0x123;
    return owner(pTcd)->record(pTcd, {"frame"});
}
STATUS softConnect(usbtgt_tcd* pTcd, BOOL on) { return owner(pTcd)->record(pTcd, {"connect", nullptr, nullptr, on}); }
STATUS ioctl(usbtgt_tcd* pTcd, int code, void* context)
{
    return owner(pTcd)->record(pTcd, {"ioctl", nullptr, nullptr, code, context});
}

// SuperSpeed table: interface, bulk OUT and IN each with its companion.
usb_interface_descr kInterface = {9, USB_DESCR_INTERFACE, 0, 0, 2, 0x08, 0x06, 0x50, 0};
usb_endpoint_descr kOutSs = {7, USB_DESCR_ENDPOINT, 0x01, USB_ATTR_BULK, 1024, 0};
usb_endpoint_descr kInSs = {7, USB_DESCR_ENDPOINT, 0x81, USB_ATTR_BULK, 1024, 0};
usb_ss_ep_companion_descr kCompanion = {6, USB_DESCR_SS_ENDPOINT_COMPANION, 14, 0, 0};
usb_endpoint_descr kOutHs = {7, USB_DESCR_ENDPOINT, 0x01, USB_ATTR_BULK, 512, 0};
usb_endpoint_descr kInHs = {7, USB_DESCR_ENDPOINT, 0x81, USB_ATTR_BULK, 512, 0};

usb_descr_hdr* hdr(void* descriptor) { return static_cast<usb_descr_hdr*>(descriptor); }
usb_descr_hdr* kSsTable[] = {hdr(&kInterface), hdr(&kOutSs), hdr(&kCompanion), hdr(&kInSs), hdr(&kCompanion), nullptr};
usb_descr_hdr* kHsTable[] = {hdr(&kInterface), hdr(&kOutHs), hdr(&kInHs), nullptr};

} // namespace

usbtgt_device_info plxDeviceInfo()
{
    usbtgt_device_info info = {};
    info.txEpCaps[0] = {64, 0x01, 0, 0, 0, TRUE, TRUE};
    info.rxEpCaps[0] = info.txEpCaps[0];
    for (int n = 1; n <= 4; ++n) {
        info.txEpCaps[n] = {1024, 0x0F, 0x0F, 0x07, 3, TRUE, TRUE};
        info.rxEpCaps[n] = info.txEpCaps[n];
    }
    info.uDevSpeedCap = 0x0D;
    return info;
}

MiniTcd::MiniTcd(const char* name, UINT8 unit)
    : mFuncs{createPipe, deletePipe, submitErp, cancelErp, statusSet, statusGet, wakeup, frameNum, softConnect, ioctl},
      mName(name)
{
    usbtgt_tcd_info info = {};
    info.pTcdFuncs = &mFuncs;
    info.pTcdSpecific = this;
    info.DeviceInfo = plxDeviceInfo();
    info.pTcdName = mName.data();
    info.uTcdUnit = unit;
    info.uConfigCount = 1;
    mTcd = usbTgtTcdCreate(&info);
    if (mTcd != nullptr) {
        (void)usbTgtTcdAdd(mTcd); // tests that need it added check the id
    }
}

MiniTcd::~MiniTcd()
{
    if (mTcd != nullptr) {
        (void)usbTgtTcdRemove(mTcd); // a TCD a test removed already refuses
        (void)usbTgtTcdDestroy(mTcd);
    }
}

std::vector<Call> MiniTcd::calls(const std::string& entry) const
{
    std::vector<Call> found;
    std::copy_if(mCalls.begin(), mCalls.end(), std::back_inserter(found),
                 [&](const Call& call) { return call.entry == entry; });
    return found;
}

STATUS MiniTcd::record(usbtgt_tcd*, Call call)
{
    auto refused = std::find(mRefused.begin(), mRefused.end(), call.entry);
    mCalls.push_back(call);
    if (refused != mRefused.end()) {
        mRefused.erase(refused);
        return ERROR;
    }
    if (call.entry == "submit") {
        mQueued.emplace_back(call.handle, call.erp);
    }
    return OK;
}

void MiniTcd::cancelQueued(USBTGT_PIPE_HANDLE handle)
{
    std::vector<usb_erp*> going;
    std::erase_if(mQueued, [&](const std::pair<USBTGT_PIPE_HANDLE, usb_erp*>& queued) {
        bool match = queued.first == handle;
        if (match) {
            going.push_back(queued.second);
        }
        return match;
    });
    for (usb_erp* erp : going) {
        erp->result = S_usbTgtTcdLib_ERP_CANCELED;
        if (erp->targCallback != nullptr) {
            erp->targCallback(erp);
        }
    }
}

MiniFunction::MiniFunction(const char* tcdName, UINT8 tcdUnit, UINT8 configToBind, const char* name, UINT8 unit)
    : mName(name), mTcdName(tcdName)
{
    mCallbacks.mngmtFunc = management;
    usbtgt_func_info info = {};
    info.ppSsFuncDescTable = kSsTable;
    info.ppHsFuncDescTable = kHsTable;
    info.pFuncCallbackTable = &mCallbacks;
    info.pCallbackParam = this;
    info.pFuncSpecific = this;
    info.pFuncName = mName.data();
    info.pTcdName = mTcdName.data();
    info.uFuncUnit = unit;
    info.uTcdUnit = tcdUnit;
    info.uConfigToBind = configToBind;
    mFunc = usbTgtFuncCreate(&info);
}

MiniFunction::~MiniFunction()
{
    if (mFunc != nullptr) {
        (void)usbTgtFuncRemove(mFunc); // refused for one never added
        (void)usbTgtFuncDestroy(mFunc);
    }
}

STATUS MiniFunction::destroy()
{
    STATUS status = usbTgtFuncDestroy(mFunc);
    mFunc = nullptr;
    return status;
}

STATUS MiniFunction::management(void* param, UINT32, UINT16 code, void*)
{
    auto* self = static_cast<MiniFunction*>(param);
    self->mCodes.push_back(code);
    return code == self->mRefusedCode ? ERROR : OK;
}

} // namespace minitcd
