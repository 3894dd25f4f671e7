// One channel of a DMA engine model. A started transfer runs on the
// channel's own thread, beside the processors, as the engine works beside
// them on the board; a transfer too short to be worth waking that thread
// may instead run on the thread that starts it. The transfer checks in
// between pieces of work, where a pause, a hold or a stop takes effect. A
// hold is the models' timing knob: a held channel keeps a started transfer
// active without moving any data until it is released, so that callers can
// meet a busy engine.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace vx::detail {

class EngineChannel {
public:
    enum class State { Idle, Active, Paused };

    // A transfer returns the interrupt vectors that announce its end; they
    // are raised once the channel is idle again, by the thread that ran the
    // transfer, holding no lock, so that it may take them itself.
    using Transfer = std::function<std::vector<int>()>;

    // Runs `transfer` on the channel's thread; false when the channel is
    // not idle.
    bool start(Transfer transfer);
    // Makes an idle channel that is not held active for a transfer that the
    // caller then runs itself with runClaimed; false, changing nothing,
    // otherwise.
    bool claim();
    // Runs the claimed channel's transfer on the calling thread and ends it
    // as the channel's thread would.
    void runClaimed(const Transfer& transfer);
    State state();

    void pause();
    void resume();
    // Ends the transfer at its next check-in.
    void stop();
    void hold(bool held);
    // Stops and releases the channel and waits until it is idle.
    void halt();

    // For the transfer: waits while paused or held; false once stopped.
    bool proceed();

private:
    void runForever();
    // The channel idle again, then the transfer's end announced.
    void finish(const std::vector<int>& endVectors);

    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    Transfer mTransfer;
    State mState = State::Idle;
    bool mHeld = false;
    bool mStopping = false;
    bool mThreadStarted = false;
};

} // namespace vx::detail
