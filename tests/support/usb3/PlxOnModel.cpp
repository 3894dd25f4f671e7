/*
 * Brings the driver up on a chip model and lets a test act as its USB host. The constructor fills
 * gScanned, installs scan() as the bus bridge's scan, creates the chip and only then starts the
 * bus and registers the driver; the destructor takes down the driver, the chip and the bus in that
 * order. The driver's records are looked up through device() on each call and are null when no
 * instance is found. Host traffic runs over mHostFd, which plug() opens and unplug() closes.
 */
#include "tests/support/usb3/PlxOnModel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdAttach.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdBusEvents.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "platform/board/regBus.h"
#include "platform/board/usb3382.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/intLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/Eventually.h"

namespace usb3test {
namespace {

// The function the next scan puts on the bus.
PlxOnModelOptions gScanned;

} // namespace

void PlxOnModel::scan()
{
    vx::PciFunctionDesc desc{};
    desc.location = {2, 0, 0};
    desc.vendorId = gScanned.vendorId;
    desc.deviceId = gScanned.deviceId;
    desc.revisionId = gScanned.revision;
    desc.classCode = vx::kPlxClassCode;
    // Window and vector have to match what the constructor passes to usb3382Create and to the
    // interrupt hook, or the driver would attach to an address and a line the model does not use.
    desc.bars[0] = {vx::PciBarKind::Memory, kBase, vx::kPlxWindowSize};
    desc.intVector = kVector;
    // The chip's own configuration words, as on the board.
    desc.express = true;
    desc.words[0] = {vx::kPlxCfgDevCtl, 0x2000, vx::kPlxCfgMaxReadReqMask};
    desc.words[1] = {vx::kPlxCfgAaTuning, 0, vx::kPlxCfgAaTuningBits};
    EXPECT_EQ(vx::pciFunctionAdd(desc), OK);
}

PlxOnModel::PlxOnModel(const PlxOnModelOptions& options) : mOptions(options)
{
    // scan() is static and takes no arguments, so the options reach it through gScanned, which
    // must be filled before the bus starts below.
    gScanned = options;
    // A fresh unit: no reconnect request left by an earlier fixture's resets.
    usbPlxResetSpamReconnectRequested = 0;
    vx::detail::vxbReset();
    mBridge = vx::detail::pciHostBridgeSet({&scan, vx::read32, vx::write32});
    mChip = vx::usb3382Create({"PLX driver test", kBase, options.deviceId, options.revision});
    EXPECT_NE(mChip, nullptr);
    if (mChip == nullptr) {
        return;
    }
    vx::usb3382InterruptHook(mChip, [](bool asserted) { vx::intLevelSetHere(kVector, asserted ? TRUE : FALSE); });
    EXPECT_EQ(usbTgtInit(), OK);
    vx::vxbInit();
    vx::vxbDevInit();
    vx::vxbDevConnect();
    if (options.registerDriver) {
        EXPECT_EQ(usbPlxTcdVxbRegister(), OK);
        EXPECT_NE(tcdData(), nullptr) << "the driver attached on the model";
        // Nested under registerDriver: with that option false, serveInterrupts has no effect and
        // gIgnoreInterrupts stays as it was.
        if (options.serveInterrupts) {
            gIgnoreInterrupts = 0;
        }
    }
}

PlxOnModel::~PlxOnModel()
{
    unplug();
    // Goes by the driver's own flag, so a driver registered by the test is removed too and one
    // already deregistered is not removed twice.
    if (gUsbPlxTcdRegistered != 0) {
        EXPECT_EQ(usbPlxTcdVxbDeregister(), OK);
    }
    if (mChip != nullptr) {
        vx::usb3382Destroy(mChip);
    }
    vx::detail::vxbReset();
    vx::detail::pciHostBridgeSet(mBridge);
    // The layer stays up while a function of the program (the mass-storage
    // one) lives on; otherwise it goes with the controller.
    (void)usbTgtExit();
}

vx::VXB_DEVICE_ID PlxOnModel::device() const { return vx::vxbInstByNameFind("usbPlxTcdVxbPci", 0); }

usb_plx_ctrl* PlxOnModel::ctrl() const
{
    vx::VXB_DEVICE_ID dev = device();
    return dev == nullptr ? nullptr : static_cast<usb_plx_ctrl*>(dev->pDrvCtrl);
}

usb_plx_tcd_data* PlxOnModel::tcdData() const
{
    usb_plx_ctrl* c = ctrl();
    return c == nullptr ? nullptr : c->pTCDData;
}

usbtgt_tcd* PlxOnModel::targetTcd() const
{
    usb_plx_tcd_data* d = tcdData();
    return d == nullptr ? nullptr : d->pTcd;
}

USBTGT_PIPE_HANDLE PlxOnModel::createPipe(usb_endpoint_descr& desc) const
{
    usbtgt_tcd* tcd = targetTcd();
    USBTGT_PIPE_HANDLE handle = nullptr;
    if (tcd == nullptr || tcd->pTcdFuncs->pTcdCreatePipe(tcd, &desc, 1, 0, 0, &handle) != OK) {
        return nullptr;
    }
    return handle;
}

int PlxOnModel::plug()
{
    // A second call returns the descriptor already held; pairing again would lose the first one
    // unclosed.
    if (mHostFd < 0 && mChip != nullptr) {
        mHostFd = vx::usb3382HostPair(mChip);
    }
    return mHostFd;
}

void PlxOnModel::unplug()
{
    if (mHostFd >= 0) {
        close(mHostFd);
        mHostFd = -1;
    }
}

bool PlxOnModel::send(const vx::UsbCableMessage& message) const
{
    return mHostFd >= 0 && vx::usbCableSend(mHostFd, message);
}

bool PlxOnModel::receive(vx::UsbCableMessage* message, int timeoutMs) const
{
    if (mHostFd < 0) {
        return false;
    }
    pollfd p{mHostFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) {
        return false;
    }
    return vx::usbCableReceive(mHostFd, false, message) == vx::UsbCableRead::Ok;
}

int PlxOnModel::pendingRecords() const
{
    usb_plx_tcd_data* data = tcdData();
    vx::spinLockIsrTake(&data->pPlxCtrl->spinLock);
    int count = vx::dllCount(&data->irqBoxPendList);
    vx::spinLockIsrGive(&data->pPlxCtrl->spinLock);
    return count;
}

bool PlxOnModel::waitIdle() const
{
    // Nothing queued, and the task back in its wait for the next record.
    usb_plx_tcd_data* data = tcdData();
    // An empty list alone is not enough: the task may have taken the last record and still be in
    // its handler. One task pending on isrEventId shows that it has come back to wait.
    return testwait::eventually([&] {
        vx::SEM_INFO info{};
        return pendingRecords() == 0 && vx::semInfoGet(data->isrEventId, &info) == OK && info.numTasks == 1;
    });
}

void PlxOnModel::holdInterruptTask() const
{
    int task = tcdData()->isrHandlerThread;
    ASSERT_EQ(vx::taskSuspend(task), OK);
    // Returns only once the task is seen suspended. A failed ASSERT leaves just this function, so
    // the calling test runs on.
    ASSERT_TRUE(testwait::eventually([&] { return vx::taskIsSuspended(task) == TRUE; }));
}

void PlxOnModel::releaseInterruptTask() const { ASSERT_EQ(vx::taskResume(tcdData()->isrHandlerThread), OK); }

bool PlxOnModel::receiveType(vx::UsbCableType type, vx::UsbCableMessage* message, int timeoutMs) const
{
    // Skipped messages are dropped for good, and timeoutMs starts again for each one: with 5000 ms
    // and an unwanted message every 4 seconds, the call outlasts 5 seconds.
    while (receive(message, timeoutMs)) {
        if (message->header.type == type) {
            return true;
        }
    }
    return false;
}

bool PlxOnModel::linkUp(vx::UsbCableSpeed speed, vx::UsbCableSpeed* linked)
{
    usbtgt_tcd* tcd = targetTcd();
    if (plug() < 0 || tcd == nullptr || tcd->pTcdFuncs->pTcdSoftConnect(tcd, TRUE) != OK) {
        return false;
    }
    vx::UsbCableMessage message;
    // The driver's reset handler stores the speed; the model tells the host
    // first.
    constexpr UINT8 kNoSpeed = 0xFF;
    // The marker goes in before the reset is sent; written later, it could overwrite the speed the
    // handler had just stored and the wait below would time out.
    tcd->uSpeed = kNoSpeed;
    if (!receiveType(vx::UsbCableType::Attach, &message) || !send(vx::usbCableBusReset(speed)) ||
        !receiveType(vx::UsbCableType::LinkSpeed, &message) ||
        !testwait::eventually([&] { return tcd->uSpeed != kNoSpeed; }) || !waitIdle()) {
        return false;
    }
    if (linked != nullptr) {
        *linked = static_cast<vx::UsbCableSpeed>(message.header.speed);
    }
    return true;
}

} // namespace usb3test
