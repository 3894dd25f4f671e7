#include "tests/support/usb3/ScriptedTcd.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtBusEvents.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using host::UsbResult;
using host::UsbTransfer;

namespace usb3test {
namespace {

constexpr UINT16 kEp0MaxPacket = 64;
constexpr UINT16 kDataEpMaxPacket = 1024;
constexpr int kDataEndpoints = 4;
constexpr UINT16 kSelfPowered = 1;
constexpr UINT8 kSpeedCapability = 0x0D;
constexpr UINT8 kControlOnly = 1;
constexpr UINT8 kAllTransferTypes = 15;
constexpr UINT8 kAllSyncTypes = 15;
constexpr UINT8 kAllUsageTypes = 7;
constexpr UINT8 kSuperSpeedEp0Exponent = 9;
constexpr int kDefaultHostWaitSeconds = 5;
constexpr int kTaskPriority = 50;
constexpr size_t kTaskStack = 64 * 1024;

constexpr UINT8 kSetAddress = 5;
constexpr UINT8 kRequestTypeMask = 0x60;
constexpr int kIoctlClearFeature = 1;
constexpr int kIoctlSetFeature = 3;
constexpr int kIoctlSetSel = 48;
constexpr UINT8 kRecipientEndpoint = 2;
constexpr UINT16 kEndpointHalt = 0;

UINT32 erpTotal(const usb_erp* erp)
{
    UINT32 total = 0;
    for (UINT16 i = 0; i < erp->bfrCount; ++i) {
        total += erp->bfrList[i].bfrLen;
    }
    return total;
}

// Copies between an ERP's buffers, taken as one run of bytes, and `bytes`.
void erpCopy(usb_erp* erp, UINT32 offset, UINT8* bytes, UINT32 count, bool intoErp)
{
    for (UINT16 i = 0; i < erp->bfrCount && count != 0; ++i) {
        usb_erp_bfr_list& b = erp->bfrList[i];
        if (offset >= b.bfrLen) {
            offset -= b.bfrLen;
            continue;
        }
        const UINT32 n = std::min(count, b.bfrLen - offset);
        if (intoErp) {
            memcpy(b.pBfr + offset, bytes, n);
        } else {
            memcpy(bytes, b.pBfr + offset, n);
        }
        bytes += n;
        count -= n;
        offset = 0;
    }
}

// Every buffer's actLen for `moved` bytes taken in buffer order.
void erpAccount(usb_erp* erp, UINT32 moved)
{
    for (UINT16 i = 0; i < erp->bfrCount; ++i) {
        usb_erp_bfr_list& b = erp->bfrList[i];
        b.actLen = std::min(moved, b.bfrLen);
        moved -= b.actLen;
    }
}

} // namespace

struct ScriptedPipe {
    UINT8 epAddr;
    UINT8 type;
    UINT16 maxPacket;
    bool halted = false;
    std::deque<usb_erp*> pending;
    UINT32 done = 0; // bytes moved of the first pending ERP

    bool control() const { return type == USB_ATTR_CONTROL; }
    bool in() const { return (epAddr & USB_ENDPOINT_DIR_MASK) != 0; }
};

struct ScriptedTcd::Impl {
    using Clock = std::chrono::steady_clock;

    explicit Impl(const ScriptedTcdIdentity& id) : identity(id) {}

    // All below under m.
    mutable std::mutex m;
    std::condition_variable cv;
    // The task's own: woken only for jobs left to it, so that the host's
    // calls and the pipes' changes do not switch to it and back.
    std::condition_variable taskCv;
    // A job, or an ERP's completion (erp set) that a pipe deletion may drop.
    struct Job {
        std::function<void()> run;
        ScriptedPipe* pipe = nullptr;
        usb_erp* erp = nullptr;
        bool forTask = true; // false: the posting host call runs it
    };
    std::deque<Job> jobs;
    size_t taskJobs = 0; // queued jobs with forTask
    UINT64 posted = 0;
    UINT64 ran = 0;
    bool running = false; // a job is under way, on the task or a host call
    bool stopping = false;
    bool taskEnded = false;
    std::vector<ScriptedPipe*> pipes;
    bool softConnected = false;
    int softConnectCalls = 0;
    UINT8 busAddress = 0;
    std::vector<ScriptedIoctl> ioctls;
    int hostWaitTicks = kDefaultHostWaitSeconds * vx::sysClkRateGet();

    std::mutex hostCall; // one host call at a time
    ScriptedTcdIdentity identity;
    usbtgt_tcd* tcd = nullptr;
    bool added = false;
    TASK_ID task = TASK_ID_ERROR;

    Clock::time_point deadline() const
    {
        return Clock::now() + std::chrono::microseconds(INT64(hostWaitTicks) * 1000000 / vx::sysClkRateGet());
    }

    // Runs a job on the controller's task, or (`byCaller`) leaves it to
    // the host call that posts it, whose wait runs it: the task is not woken.
    void post(std::function<void()> run, ScriptedPipe* pipe = nullptr, usb_erp* erp = nullptr, bool byCaller = false)
    {
        jobs.push_back({std::move(run), pipe, erp, !byCaller});
        ++posted;
        if (!byCaller) {
            ++taskJobs;
            taskCv.notify_one();
            cv.notify_all();
        }
    }

    // A host call that gave up waiting leaves the jobs it would have run
    // to the task.
    void handOver()
    {
        for (Job& job : jobs) {
            taskJobs += job.forTask ? 0 : 1;
            job.forTask = true;
        }
        if (taskJobs != 0) {
            taskCv.notify_one();
        }
    }

    // The completions of the pipe's ERPs not yet run: they are the
    // deletion's to call back, CANCELED.
    void dropCompletions(ScriptedPipe* pipe, std::deque<usb_erp*>* erps)
    {
        for (Job& job : jobs) {
            if (job.pipe == pipe && job.erp != nullptr) {
                erps->push_back(job.erp);
                job.run = [] {};
                job.erp = nullptr;
            }
        }
    }

    void complete(ScriptedPipe* pipe, usb_erp* erp, INT32 result, bool byCaller = false)
    {
        pipe->pending.erase(std::find(pipe->pending.begin(), pipe->pending.end(), erp));
        pipe->done = 0;
        erp->tcdPtr = nullptr;
        post(
            [erp, result] {
                erp->result = result;
                if (erp->targCallback != nullptr) {
                    erp->targCallback(erp);
                }
            },
            pipe, erp, byCaller);
    }

    // Runs the first job, the lock released meanwhile; one job at a time.
    void runFront(std::unique_lock<std::mutex>& lock)
    {
        std::function<void()> job = std::move(jobs.front().run);
        taskJobs -= jobs.front().forTask ? 1 : 0;
        jobs.pop_front();
        running = true;
        lock.unlock();
        job();
        lock.lock();
        running = false;
        ++ran;
        cv.notify_all();
        if (taskJobs != 0) {
            taskCv.notify_one(); // the task waits for this job's end
        }
    }

    // Waits until every job posted so far (and every job those posted) ran.
    // A transfer's caller (`help`) runs the queued completions itself when
    // the task is not running one: the order of events stays the queue's,
    // without a switch to the task and back for each completion.
    bool drained(std::unique_lock<std::mutex>& lock, bool help = false)
    {
        const Clock::time_point until = deadline();
        for (;;) {
            if (!cv.wait_until(lock, until, [&] { return ran == posted || (help && !running && !jobs.empty()); })) {
                handOver();
                return false;
            }
            if (ran == posted) {
                return true;
            }
            runFront(lock);
        }
    }

    ScriptedPipe* find(UINT8 epAddr, bool control) const
    {
        for (auto it = pipes.rbegin(); it != pipes.rend(); ++it) {
            if ((*it)->control() == control && (control || (*it)->epAddr == epAddr)) {
                return *it;
            }
        }
        return nullptr;
    }

    bool known(const ScriptedPipe* pipe) const { return std::find(pipes.begin(), pipes.end(), pipe) != pipes.end(); }

    // Waits for the endpoint to have a pipe whose first ERP `accept` takes,
    // or (with stopOnHalt) that is halted; null on time-out.
    ScriptedPipe* awaitErp(std::unique_lock<std::mutex>& lock, UINT8 epAddr, bool control, bool stopOnHalt,
                           const std::function<bool(const usb_erp*)>& accept)
    {
        ScriptedPipe* found = nullptr;
        const auto ready = [&] {
            ScriptedPipe* pipe = find(epAddr, control);
            const bool ok = pipe != nullptr &&
                            ((stopOnHalt && pipe->halted) || (!pipe->pending.empty() && accept(pipe->pending.front())));
            found = ok ? pipe : nullptr;
            return ok;
        };
        cv.wait_until(lock, deadline(), ready);
        return found;
    }

    // Puts what is left of the host's transfer into the first ERP, as far
    // as it has room, in one copy; returns the bytes taken. Whole, the ERP
    // completes; ended inside it by a short packet (`shortEnd`: the
    // transfer's last packet is short), it is cancelled.
    UINT32 deliverOut(ScriptedPipe* pipe, const UINT8* bytes, UINT32 count, bool shortEnd)
    {
        usb_erp* erp = pipe->pending.front();
        const UINT32 total = erpTotal(erp);
        const UINT32 taken = std::min(count, total - pipe->done);
        erpCopy(erp, pipe->done, const_cast<UINT8*>(bytes), taken, true);
        pipe->done += taken;
        if (pipe->done == total) {
            erpAccount(erp, total);
            complete(pipe, erp, S_usbTgtTcdLib_ERP_SUCCESS, true);
        } else if (shortEnd) {
            erpAccount(erp, 0);
            complete(pipe, erp, S_usbTgtTcdLib_ERP_CANCELED, true);
        }
        return taken;
    }

    enum class InEnd { More, Done, Overflow };

    // The IN packets of the first ERP that the host's transfer takes, into
    // `to` (room bytes) in one copy; `moved` says how many bytes arrived.
    // The transfer ends at a short packet (the zero-length one too), once
    // `room` is full, or with a packet larger than what is left of it. The
    // ERP completes once its bytes (and a zero-length packet if it asked
    // for one) are out.
    InEnd sendIn(ScriptedPipe* pipe, UINT8* to, UINT32 room, UINT32* moved)
    {
        usb_erp* erp = pipe->pending.front();
        const UINT32 total = erpTotal(erp);
        const UINT32 maxPacket = pipe->maxPacket;
        const UINT32 left = total - pipe->done;
        const UINT32 whole = room / maxPacket * maxPacket; // of the packets that fit
        InEnd end = InEnd::Done;
        UINT32 sent = left; // on the wire
        UINT32 last = 0;    // the size of the last packet sent
        if (left <= room) {
            last = left == 0 ? 0 : (left - 1) % maxPacket + 1;
            end = last < maxPacket || left == room ? InEnd::Done : InEnd::More;
        } else if (whole == room && room != 0) {
            sent = room; // room full at a packet's end
            last = maxPacket;
        } else {
            last = std::min(maxPacket, left - whole);
            sent = whole + last;
            end = InEnd::Overflow;
        }
        *moved = std::min(sent, room);
        erpCopy(erp, pipe->done, to, *moved, false);
        pipe->done += sent;
        const bool endsOnBoundary = total != 0 && total % maxPacket == 0;
        const bool zlpDue = (erp->erpFlags & USB_ERP_FLAG_ZLP_NEEDED) != 0 && endsOnBoundary && last != 0;
        if (pipe->done == total && zlpDue && sent < room) {
            // the zero-length packet goes out as part of this transfer
            end = InEnd::Done;
        } else if (pipe->done == total && zlpDue) {
            return end; // the zero-length packet waits for the host's next transfer
        }
        if (pipe->done == total) {
            erpAccount(erp, total);
            complete(pipe, erp, S_usbTgtTcdLib_ERP_SUCCESS, true);
        }
        return end;
    }

    void stop()
    {
        std::unique_lock<std::mutex> lock(m);
        stopping = true;
        taskCv.notify_all();
        cv.wait(lock, [this] { return taskEnded; });
    }

    static int run(_Vx_usr_arg_t arg)
    {
        Impl* self = reinterpret_cast<Impl*>(arg);
        std::unique_lock<std::mutex> lock(self->m);
        for (;;) {
            self->taskCv.wait(lock, [self] { return !self->running && (self->stopping || self->taskJobs != 0); });
            if (self->jobs.empty()) {
                break;
            }
            self->runFront(lock);
        }
        self->taskEnded = true;
        self->cv.notify_all();
        return 0;
    }

    static Impl* of(usbtgt_tcd* pTcd) { return pTcd == nullptr ? nullptr : static_cast<Impl*>(pTcd->pTcdSpecific); }
};

namespace {

using Impl = ScriptedTcd::Impl;

STATUS tcdCreatePipe(usbtgt_tcd* pTcd, usb_endpoint_descr* desc, UINT16, UINT16, UINT16, USBTGT_PIPE_HANDLE* handle)
{
    Impl* impl = Impl::of(pTcd);
    if (impl == nullptr || desc == nullptr || handle == nullptr) {
        return ERROR;
    }
    auto* pipe = new ScriptedPipe;
    pipe->epAddr = desc->endpointAddress;
    pipe->type = desc->attributes & USB_ATTR_EPTYPE_MASK;
    pipe->maxPacket = desc->maxPacketSize & 0x7FF;
    if (pipe->control() && pipe->maxPacket == kSuperSpeedEp0Exponent) {
        pipe->maxPacket = 512;
    }
    std::lock_guard<std::mutex> lock(impl->m);
    impl->pipes.push_back(pipe);
    *handle = pipe;
    impl->cv.notify_all();
    return OK;
}

// Takes the pipe's pending ERPs off it; they are called back CANCELED by the caller.
std::deque<usb_erp*> unqueueAll(ScriptedPipe* pipe)
{
    std::deque<usb_erp*> erps;
    erps.swap(pipe->pending);
    for (usb_erp* erp : erps) {
        erp->tcdPtr = nullptr;
    }
    pipe->done = 0;
    return erps;
}

void callBackCanceled(usb_erp* erp)
{
    erp->result = S_usbTgtTcdLib_ERP_CANCELED;
    if (erp->targCallback != nullptr) {
        erp->targCallback(erp);
    }
}

STATUS tcdDeletePipe(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE handle)
{
    Impl* impl = Impl::of(pTcd);
    auto* pipe = static_cast<ScriptedPipe*>(handle);
    std::deque<usb_erp*> erps;
    {
        std::lock_guard<std::mutex> lock(impl->m);
        if (!impl->known(pipe)) {
            return ERROR;
        }
        impl->pipes.erase(std::find(impl->pipes.begin(), impl->pipes.end(), pipe));
        erps = unqueueAll(pipe);
        impl->dropCompletions(pipe, &erps);
        impl->cv.notify_all();
    }
    delete pipe;
    for (usb_erp* erp : erps) {
        callBackCanceled(erp);
    }
    return OK;
}

STATUS tcdSubmitErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE handle, usb_erp* erp)
{
    Impl* impl = Impl::of(pTcd);
    auto* pipe = static_cast<ScriptedPipe*>(handle);
    if (impl == nullptr || erp == nullptr) {
        return ERROR;
    }
    for (UINT16 i = 0; i < erp->bfrCount; ++i) {
        if (erp->bfrList[i].bfrLen != 0 && erp->bfrList[i].pBfr == nullptr) {
            return ERROR;
        }
    }
    std::lock_guard<std::mutex> lock(impl->m);
    if (!impl->known(pipe)) {
        return ERROR;
    }
    if (erp->bfrCount == 0) {
        return OK; // accepted, and nothing to move: it never completes
    }
    if (std::find(pipe->pending.begin(), pipe->pending.end(), erp) != pipe->pending.end()) {
        return ERROR;
    }
    pipe->pending.push_back(erp);
    erp->tcdPtr = pipe;
    impl->cv.notify_all();
    return OK;
}

STATUS tcdCancelErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE handle, usb_erp* erp)
{
    Impl* impl = Impl::of(pTcd);
    auto* pipe = static_cast<ScriptedPipe*>(handle);
    {
        std::lock_guard<std::mutex> lock(impl->m);
        if (!impl->known(pipe)) {
            return ERROR;
        }
        auto it = std::find(pipe->pending.begin(), pipe->pending.end(), erp);
        if (it == pipe->pending.end()) {
            return ERROR; // completed already, or never queued
        }
        if (it == pipe->pending.begin()) {
            pipe->done = 0;
        }
        pipe->pending.erase(it);
        erp->tcdPtr = nullptr;
        impl->cv.notify_all();
    }
    callBackCanceled(erp);
    return OK;
}

STATUS tcdPipeStatusSet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE handle, UINT16 status)
{
    Impl* impl = Impl::of(pTcd);
    auto* pipe = static_cast<ScriptedPipe*>(handle);
    std::lock_guard<std::mutex> lock(impl->m);
    if (!impl->known(pipe) || (status != USBTGT_PIPE_STATUS_STALL && status != USBTGT_PIPE_STATUS_UNSTALL)) {
        return ERROR;
    }
    pipe->halted = status == USBTGT_PIPE_STATUS_STALL;
    impl->cv.notify_all();
    return OK;
}

STATUS tcdPipeStatusGet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE handle, UINT16* status)
{
    Impl* impl = Impl::of(pTcd);
    auto* pipe = static_cast<ScriptedPipe*>(handle);
    std::lock_guard<std::mutex> lock(impl->m);
    if (!impl->known(pipe) || status == nullptr) {
        return ERROR;
    }
    *status = pipe->halted ? 1 : 0;
    return OK;
}

STATUS tcdWakeup(usbtgt_tcd*) { return OK; }

STATUS tcdGetFrameNum(usbtgt_tcd*, UINT16* frame)
{
    if (frame == nullptr) {
        return ERROR;
    }
    *frame = UINT16(vx::tickGet() & 0x7FF);
    return OK;
}

STATUS tcdSoftConnect(usbtgt_tcd* pTcd, BOOL connect)
{
    Impl* impl = Impl::of(pTcd);
    std::lock_guard<std::mutex> lock(impl->m);
    impl->softConnected = connect != FALSE;
    ++impl->softConnectCalls;
    impl->cv.notify_all();
    return OK;
}

// The endpoint halt by feature request, as the driver does it: every pipe of
// the endpoint named by wIndex.
void featureHalt(Impl* impl, const usbtgt_feature_param* param, bool halt)
{
    if (param->uRequestType != kRecipientEndpoint || param->uFeature != kEndpointHalt) {
        return;
    }
    for (ScriptedPipe* pipe : impl->pipes) {
        if (!pipe->control() && pipe->epAddr == (param->uIndex & 0x8F)) {
            pipe->halted = halt;
        }
    }
}

STATUS tcdIoctl(usbtgt_tcd* pTcd, int code, void* context)
{
    Impl* impl = Impl::of(pTcd);
    std::lock_guard<std::mutex> lock(impl->m);
    ScriptedIoctl record = {code, 0, 0, 0, {}};
    if ((code == kIoctlClearFeature || code == kIoctlSetFeature) && context != nullptr) {
        const auto* param = static_cast<const usbtgt_feature_param*>(context);
        record.index = param->uIndex;
        record.feature = param->uFeature;
        record.requestType = param->uRequestType;
        featureHalt(impl, param, code == kIoctlSetFeature);
    } else if (code == kIoctlSetSel && context != nullptr) {
        memcpy(record.selData, context, sizeof(record.selData));
    }
    impl->ioctls.push_back(record);
    impl->cv.notify_all();
    return OK;
}

usbtgt_tcd_funcs gScriptedTcdFuncs = {
    tcdCreatePipe,    tcdDeletePipe, tcdSubmitErp,   tcdCancelErp,   tcdPipeStatusSet,
    tcdPipeStatusGet, tcdWakeup,     tcdGetFrameNum, tcdSoftConnect, tcdIoctl,
};

usbtgt_device_info plxDeviceInfo()
{
    usbtgt_device_info info = {};
    info.uDeviceFeature = kSelfPowered;
    info.uDevSpeedCap = kSpeedCapability;
    info.txEpCaps[0].uMaxPktSize = kEp0MaxPacket;
    info.txEpCaps[0].uXferTypeBitMap = kControlOnly;
    info.txEpCaps[0].bUsable = TRUE;
    for (int ep = 1; ep <= kDataEndpoints; ++ep) {
        for (usbtgt_ep_caps* caps : {&info.txEpCaps[ep], &info.rxEpCaps[ep]}) {
            caps->uMaxPktSize = kDataEpMaxPacket;
            caps->uXferTypeBitMap = kAllTransferTypes;
            caps->uSyncTypeBitMap = kAllSyncTypes;
            caps->uUsageTypeBitMap = kAllUsageTypes;
            caps->bUsable = TRUE;
            caps->bRxTxShared = TRUE;
        }
    }
    return info;
}

} // namespace

ScriptedTcd::ScriptedTcd(const ScriptedTcdIdentity& identity) : mImpl(std::make_unique<Impl>(identity))
{
    Impl& impl = *mImpl;
    impl.task = vx::taskSpawn("tScriptedTcd", kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(&Impl::run),
                              reinterpret_cast<_Vx_usr_arg_t>(&impl));
    if (impl.task == TASK_ID_ERROR) {
        impl.taskEnded = true;
        return;
    }
    usbtgt_tcd_info info = {};
    info.pTcdFuncs = &gScriptedTcdFuncs;
    info.pTcdSpecific = &impl;
    info.DeviceInfo = plxDeviceInfo();
    info.uVendorID = identity.vendorId;
    info.uProductID = identity.productId;
    info.uBcdDevice = identity.bcdDevice;
    // The target layer only reads them.
    info.pMfgString = const_cast<char*>(identity.manufacturer);
    info.pProdString = const_cast<char*>(identity.product);
    info.pSerialString = const_cast<char*>(identity.serial);
    info.pTcdName = const_cast<char*>(identity.name);
    info.uTcdUnit = identity.unit;
    info.uConfigCount = 1;
    impl.tcd = usbTgtTcdCreate(&info);
    impl.added = impl.tcd != nullptr && usbTgtTcdAdd(impl.tcd) == OK;
}

ScriptedTcd::~ScriptedTcd()
{
    Impl& impl = *mImpl;
    if (impl.tcd != nullptr) {
        if (impl.added) {
            (void)usbTgtTcdRemove(impl.tcd); // a failed removal still leaves the record to destroy
        }
        (void)usbTgtTcdDestroy(impl.tcd); // ERROR only for a null record
    }
    {
        // Completions still queued would reach ERPs of records now freed.
        std::lock_guard<std::mutex> lock(impl.m);
        for (Impl::Job& job : impl.jobs) {
            if (job.erp != nullptr) {
                job.run = [] {};
            }
        }
    }
    impl.stop();
    for (ScriptedPipe* pipe : impl.pipes) {
        delete pipe;
    }
}

bool ScriptedTcd::added() const { return mImpl->added; }

usbtgt_tcd* ScriptedTcd::tcd() const { return mImpl->tcd; }

UsbResult ScriptedTcd::busReset(host::UsbSpeed speed)
{
    Impl& impl = *mImpl;
    std::lock_guard<std::mutex> call(impl.hostCall);
    std::unique_lock<std::mutex> lock(impl.m);
    if (!impl.softConnected) {
        return UsbResult::NotConnected;
    }
    for (ScriptedPipe* pipe : impl.pipes) {
        pipe->halted = false;
    }
    impl.busAddress = 0;
    usbtgt_tcd* tcd = impl.tcd;
    impl.post([tcd, speed] {
        tcd->uSpeed = UINT8(speed);
        usbTgtTcdEventNotify(tcd, USBTGT_NOTIFY_RESET_EVENT);
    });
    return impl.drained(lock) ? UsbResult::Ok : UsbResult::Timeout;
}

void ScriptedTcd::busEvent(int notifyCode)
{
    Impl& impl = *mImpl;
    std::lock_guard<std::mutex> call(impl.hostCall);
    std::unique_lock<std::mutex> lock(impl.m);
    usbtgt_tcd* tcd = impl.tcd;
    impl.post([tcd, notifyCode] { usbTgtTcdEventNotify(tcd, usbtgt_notify_code(notifyCode)); });
    (void)impl.drained(lock); // a handler still blocked is the caller's to find out
}

UsbTransfer ScriptedTcd::control(const host::UsbSetup& setup, UINT8* data)
{
    Impl& impl = *mImpl;
    std::lock_guard<std::mutex> call(impl.hostCall);
    std::unique_lock<std::mutex> lock(impl.m);
    if (!impl.softConnected) {
        return {UsbResult::NotConnected, 0};
    }
    // A SETUP ends whatever stage was left open: a data stage with RESTART,
    // a status stage with SUCCESS.
    const auto any = [](const usb_erp*) { return true; };
    ScriptedPipe* ep0 = impl.awaitErp(lock, 0, true, false, any);
    while (ep0 != nullptr && ep0->pending.front()->bfrList[0].pid != USB_PID_SETUP) {
        usb_erp* left = ep0->pending.front();
        impl.complete(ep0, left, erpTotal(left) == 0 ? S_usbTgtTcdLib_ERP_SUCCESS : S_usbTgtTcdLib_ERP_RESTART);
        if (!impl.drained(lock)) {
            return {UsbResult::Timeout, 0};
        }
        ep0 = impl.awaitErp(lock, 0, true, false, any);
    }
    if (ep0 == nullptr) {
        return {UsbResult::Timeout, 0};
    }
    ep0->halted = false; // a SETUP clears a halt of endpoint 0
    usb_erp* setupErp = ep0->pending.front();
    UINT8 packet[sizeof(usb_setup)] = {setup.requestType,       setup.request,           UINT8(setup.value),
                                       UINT8(setup.value >> 8), UINT8(setup.index),      UINT8(setup.index >> 8),
                                       UINT8(setup.length),     UINT8(setup.length >> 8)};
    erpCopy(setupErp, 0, packet, sizeof(packet), true);
    erpAccount(setupErp, sizeof(packet));
    impl.complete(ep0, setupErp, setup.length != 0 ? S_usbTgtTcdLib_ERP_SUCCESS : S_usbTgtTcdLib_ERP_RESTART);
    if (!impl.drained(lock)) {
        return {UsbResult::Timeout, 0};
    }
    ep0 = impl.find(0, true);
    if (setup.length == 0) {
        if (ep0 != nullptr && ep0->halted) {
            return {UsbResult::Stall, 0};
        }
        if (setup.request == kSetAddress && (setup.requestType & kRequestTypeMask) == 0) {
            impl.busAddress = UINT8(setup.value);
        }
        return {UsbResult::Ok, 0};
    }
    const bool in = (setup.requestType & host::kUsbDirIn) != 0;
    const UINT16 pid = in ? USB_PID_IN : USB_PID_OUT;
    ep0 = impl.awaitErp(lock, 0, true, true, [pid](const usb_erp* e) { return e->bfrList[0].pid == pid; });
    if (ep0 == nullptr) {
        return {UsbResult::Timeout, 0};
    }
    if (ep0->halted) {
        return {UsbResult::Stall, 0};
    }
    // The data stage whole: packets until the ERP is done or a short one;
    // its last packet completes it with RESTART (the status stage is ours).
    usb_erp* dataErp = ep0->pending.front();
    const UINT32 total = erpTotal(dataErp);
    const UINT32 moved = std::min<UINT32>(total, setup.length);
    erpCopy(dataErp, 0, data, moved, !in);
    erpAccount(dataErp, moved);
    const bool overflow = in && total > setup.length;
    impl.complete(ep0, dataErp, S_usbTgtTcdLib_ERP_RESTART);
    if (!impl.drained(lock)) {
        return {UsbResult::Timeout, moved};
    }
    return {overflow ? UsbResult::Overflow : UsbResult::Ok, moved};
}

UsbTransfer ScriptedTcd::bulkOut(UINT8 endpoint, const UINT8* data, UINT32 length)
{
    Impl& impl = *mImpl;
    std::lock_guard<std::mutex> call(impl.hostCall);
    std::unique_lock<std::mutex> lock(impl.m);
    if (!impl.softConnected) {
        return {UsbResult::NotConnected, 0};
    }
    UINT32 sent = 0;
    do {
        ScriptedPipe* pipe = impl.awaitErp(lock, endpoint, false, true, [](const usb_erp*) { return true; });
        if (pipe == nullptr) {
            return {UsbResult::Timeout, sent};
        }
        if (pipe->halted) {
            return {UsbResult::Stall, sent};
        }
        const bool shortEnd = length % pipe->maxPacket != 0 || length == 0;
        sent += impl.deliverOut(pipe, data + sent, length - sent, shortEnd);
        if (!impl.drained(lock, true)) {
            return {UsbResult::Timeout, sent};
        }
    } while (sent < length);
    return {UsbResult::Ok, sent};
}

UsbTransfer ScriptedTcd::bulkIn(UINT8 endpoint, UINT8* data, UINT32 length)
{
    Impl& impl = *mImpl;
    std::lock_guard<std::mutex> call(impl.hostCall);
    std::unique_lock<std::mutex> lock(impl.m);
    if (!impl.softConnected) {
        return {UsbResult::NotConnected, 0};
    }
    UINT32 received = 0;
    for (;;) {
        ScriptedPipe* pipe = impl.awaitErp(lock, endpoint, false, true, [](const usb_erp*) { return true; });
        if (pipe == nullptr) {
            return {UsbResult::Timeout, received};
        }
        if (pipe->halted) {
            return {UsbResult::Stall, received};
        }
        // The completion's callback may delete the pipe: what follows is decided now.
        UINT32 moved = 0;
        const Impl::InEnd end = impl.sendIn(pipe, data + received, length - received, &moved);
        received += moved;
        if (!impl.drained(lock, true)) {
            return {UsbResult::Timeout, received};
        }
        if (end != Impl::InEnd::More) {
            return {end == Impl::InEnd::Overflow ? UsbResult::Overflow : UsbResult::Ok, received};
        }
    }
}

void ScriptedTcd::setHostWait(int ticks)
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    mImpl->hostWaitTicks = ticks;
}

bool ScriptedTcd::softConnected() const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    return mImpl->softConnected;
}

int ScriptedTcd::softConnectCalls() const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    return mImpl->softConnectCalls;
}

bool ScriptedTcd::halted(UINT8 endpoint) const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    const ScriptedPipe* pipe = mImpl->find(endpoint, endpoint == 0);
    return pipe != nullptr && pipe->halted;
}

bool ScriptedTcd::pipeExists(UINT8 endpoint) const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    return mImpl->find(endpoint, endpoint == 0) != nullptr;
}

size_t ScriptedTcd::pendingErps(UINT8 endpoint) const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    const ScriptedPipe* pipe = mImpl->find(endpoint, endpoint == 0);
    return pipe == nullptr ? 0 : pipe->pending.size();
}

UINT16 ScriptedTcd::pipeMaxPacket(UINT8 endpoint) const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    const ScriptedPipe* pipe = mImpl->find(endpoint, endpoint == 0);
    return pipe == nullptr ? 0 : pipe->maxPacket;
}

UINT8 ScriptedTcd::busAddress() const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    return mImpl->busAddress;
}

std::vector<ScriptedIoctl> ScriptedTcd::ioctls() const
{
    std::lock_guard<std::mutex> lock(mImpl->m);
    return mImpl->ioctls;
}

bool ScriptedTcd::settle()
{
    std::unique_lock<std::mutex> lock(mImpl->m);
    return mImpl->drained(lock);
}

} // namespace usb3test
