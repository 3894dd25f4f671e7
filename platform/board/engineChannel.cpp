#include "platform/board/engineChannel.h"

#include <thread>

#include "platform/vx/intLib.h"

namespace vx::detail {

bool EngineChannel::start(Transfer transfer)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != State::Idle) {
        return false;
    }
    mTransfer = std::move(transfer);
    mState = State::Active;
    mStopping = false;
    if (!mThreadStarted) {
        mThreadStarted = true;
        std::thread([this] { runForever(); }).detach();
    }
    mWake.notify_all();
    return true;
}

bool EngineChannel::claim()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != State::Idle || mHeld) {
        return false;
    }
    mState = State::Active;
    mStopping = false;
    return true;
}

void EngineChannel::runClaimed(const Transfer& transfer) { finish(transfer()); }

EngineChannel::State EngineChannel::state()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mState;
}

void EngineChannel::pause()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState == State::Active) {
        mState = State::Paused;
    }
}

void EngineChannel::resume()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState == State::Paused) {
        mState = State::Active;
        mWake.notify_all();
    }
}

void EngineChannel::stop()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != State::Idle) {
        mStopping = true;
        mWake.notify_all();
    }
}

void EngineChannel::hold(bool held)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mHeld = held;
    mWake.notify_all();
}

void EngineChannel::halt()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mHeld = false;
    if (mState != State::Idle) {
        mStopping = true;
    }
    mWake.notify_all();
    mIdle.wait(lock, [this] { return mState == State::Idle; });
}

bool EngineChannel::proceed()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mWake.wait(lock, [this] { return mStopping || (mState == State::Active && !mHeld); });
    return !mStopping;
}

void EngineChannel::finish(const std::vector<int>& endVectors)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mState = State::Idle;
        mStopping = false;
        mIdle.notify_all();
    }
    for (int vector : endVectors) {
        intRaiseHere(vector);
    }
}

void EngineChannel::runForever()
{
    for (;;) {
        Transfer transfer;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return static_cast<bool>(mTransfer); });
            transfer = std::move(mTransfer);
            mTransfer = nullptr;
        }
        finish(transfer());
    }
}

} // namespace vx::detail
