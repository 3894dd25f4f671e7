// Holds the PLX driver's interrupt task where it holds no lock of the
// driver: inside the completion callback of a small IN transfer on a pipe
// of its own. While held, interrupts are queued and not handled, and a
// test can hand DMA ends to the handlers itself.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "platform/vx/usbDescrLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace plxtest {

class PlxTaskHold {
public:
    static constexpr UINT8 kEndpoint = 3;

    explicit PlxTaskHold(usb3test::PlxOnModel& plx) : mPlx(plx), mTarget(plx.targetTcd())
    {
        mDesc = {7, 5, USB_ENDPOINT_IN | kEndpoint, 2, 512, 0};
        if (mTarget->pTcdFuncs->pTcdCreatePipe(mTarget, &mDesc, 1, 0, 0, &mHandle) != OK) {
            return;
        }
        mErp.erpLen = sizeof(usb_erp);
        mErp.targCallback = &PlxTaskHold::hold;
        mErp.userPtr = this;
        mErp.pPipeHandle = mHandle;
        mErp.bfrCount = 1;
        mErp.bfrList[0] = {USB_PID_IN, mBytes, sizeof mBytes, 0};
        if (mTarget->pTcdFuncs->pTcdSubmitErp(mTarget, mHandle, &mErp) == OK) {
            (void)testwait::eventually([this] { return entered(); });
        }
    }
    ~PlxTaskHold()
    {
        release();
        if (mHandle != nullptr) {
            (void)testwait::eventually([this] { return left(); });
            // The task gives the transfer's request back to the pipe after
            // the callback returns: the pipe goes once the task waits again.
            (void)mPlx.waitIdle();
            (void)mTarget->pTcdFuncs->pTcdDeletePipe(mTarget, mHandle);
        }
    }
    PlxTaskHold(const PlxTaskHold&) = delete;
    PlxTaskHold& operator=(const PlxTaskHold&) = delete;

    // The task waits in the callback.
    bool entered()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntered;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mWake.notify_all();
    }

private:
    static void hold(usb_erp* pErp)
    {
        auto* self = static_cast<PlxTaskHold*>(pErp->userPtr);
        std::unique_lock<std::mutex> lock(self->mMutex);
        self->mEntered = true;
        self->mWake.wait(lock, [self] { return self->mReleased; });
        self->mLeft = true;
    }
    bool left()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLeft || !mEntered;
    }

    usb3test::PlxOnModel& mPlx;
    usbtgt_tcd* mTarget;
    usb_endpoint_descr mDesc{};
    USBTGT_PIPE_HANDLE mHandle = nullptr;
    usb_erp mErp{};
    UINT8 mBytes[4] = {1, 2, 3, 4};
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mEntered = false;
    bool mReleased = false;
    bool mLeft = false;
};

} // namespace plxtest
