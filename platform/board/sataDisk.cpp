#include "platform/board/sataDisk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/boardDescription.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDiskModel.h"
#include "platform/vx/Futex.h"
#include "platform/vx/StopDeferral.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

// The model's deepest call chain is a few kilobytes; the host's default
// of 8 MiB per thread would take a large part of a 32-bit address space.
constexpr size_t kBayStackBytes = 256 * 1024;

// A latency in board time: a sped-up clock shortens it.
std::chrono::nanoseconds boardDelay(UINT32 microseconds)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::micro>(microseconds / clockScaleGet()));
}

SataResult lostResult() { return {0, 0, 0, 0, 0, 0, true}; }
SataResult commandFailed(UINT8 error) { return {kAtaStatusDrdy | kAtaStatusErr, error, 0, 0, 0, 0, false}; }

struct Pending {
    SataTaskFile taskFile;
    std::vector<SataBuffer> buffers;
    SataCompletion done;
    UINT64 generation;
};

// One bay: its drive model, its faults and the thread that runs its
// commands in order. A power cut or a pull starts a new generation: the
// commands of older ones complete as lost.
class Bay {
public:
    explicit Bay(int slot) : mSlot(slot)
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kBayStackBytes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &Bay::runThread, this) != 0) {
            fprintf(stderr, "board: slot %02d: no thread for the bay\n", slot);
        }
        pthread_attr_destroy(&attributes);
    }

    STATUS submit(const SataCommand& command, SataCompletion done)
    {
        if (!linkUp()) {
            return ERROR;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back({command.taskFile,
                          std::vector<SataBuffer>(command.buffers, command.buffers + command.bufferCount),
                          std::move(done), mGeneration});
        mQueued.fetch_add(1, std::memory_order_release);
        mChanged.notify_all();
        return OK;
    }

    // Runs the command on the calling thread when the bay has nothing
    // queued or running and no stall holds commands: the caller waits for
    // the answer anyway, and two host thread wake-ups cost more than the
    // transfer. Nothing when the bay is busy.
    std::optional<SataResult> runIfIdle(const SataCommand& command)
    {
        UINT64 generation = 0;
        UINT32 latency = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!idle()) {
                return std::nullopt;
            }
            generation = mGeneration;
            latency = mFaults.latencyMicroseconds;
            ++mWaitingHere;
        }
        // Slept holding nothing, so that the caller may be stopped meanwhile.
        if (latency != 0) {
            std::this_thread::sleep_for(boardDelay(latency));
        }
        // Not stopped while running, so that the bay never stays marked so.
        detail::StopDeferral deferral;
        std::unique_lock<std::mutex> lock(mMutex);
        --mWaitingHere;
        if (generation != mGeneration) {
            return lostResult(); // the drive went while the command waited
        }
        if (!idle()) {
            return std::nullopt; // another initiator's command came first
        }
        return runIdle(lock, command);
    }

    // As runIfIdle, for a caller that must not wait: nothing while a
    // latency would hold the command either.
    std::optional<SataResult> runIfIdleNow(const SataCommand& command)
    {
        detail::StopDeferral deferral;
        std::unique_lock<std::mutex> lock(mMutex);
        if (!idle() || mFaults.latencyMicroseconds != 0) {
            return std::nullopt;
        }
        return runIdle(lock, command);
    }

    bool linkUp()
    {
        if (!driveBayPresent(mSlot) || !driveBayPowered(mSlot) || linkForcedDown()) {
            dropDrive();
            return false;
        }
        return ensureOpen();
    }

    SataDiskModel& model() { return mModel; }

    bool linkForcedDown()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFaults.linkDown;
    }

    template <typename Change>
    void changeFaults(Change change)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        change(mFaults);
        mChanged.notify_all();
    }

    // The drive lost power or left the bay.
    void dropDrive()
    {
        SataDiskFaults f;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mModel.isOpen() && mQueue.empty()) {
                return;
            }
            ++mGeneration;
            f = mFaults;
            mChanged.notify_all();
        }
        mModel.powerCut(f);
    }

    // The controller withdrew its commands: those not yet run are dropped
    // unanswered, and one running ends before this returns, so none of
    // them touches its buffers afterwards.
    void withdraw()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mGeneration;
        ++mWithdrawals;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return !mRunning; });
        --mWithdrawals;
    }

    UINT32 pending()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return UINT32(mQueue.size()) + (mRunning ? 1 : 0) + mWaitingHere;
    }

    void reset()
    {
        changeFaults([](SataDiskFaults& f) { f = SataDiskFaults{}; });
        dropDrive();
    }

private:
    bool ensureOpen()
    {
        if (mModel.isOpen()) {
            return true;
        }
        char path[kBoardPathMax];
        if (boardSlotImagePath(mSlot, path, sizeof path) != OK) {
            return false;
        }
        std::string message;
        bool opened = mModel.open(path, &message);
        reportOnce(message);
        return opened;
    }

    // The firmware asks for a drive over and over: why it cannot be had is
    // said once, until the reason changes.
    void reportOnce(const std::string& message)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!message.empty() && message != mReported) {
            fprintf(stderr, "board: slot %02d: %s\n", mSlot, message.c_str());
        }
        mReported = message;
    }

    bool idle() const { return mQueue.empty() && !mRunning && !mFaults.stall; }

    // Waits out the latency and a stall, unless the command's generation
    // ends meanwhile.
    void holdBeforeRunning(std::unique_lock<std::mutex>& lock, UINT64 generation)
    {
        auto stale = [&] { return generation != mGeneration; };
        if (mFaults.latencyMicroseconds != 0) {
            mChanged.wait_until(lock, std::chrono::steady_clock::now() + boardDelay(mFaults.latencyMicroseconds),
                                stale);
        }
        mChanged.wait(lock, [&] { return !mFaults.stall || stale(); });
    }

    // A command that follows soon after the last one (a controller
    // streaming I/O) is taken without a host thread's wake-up. One run on
    // its caller's thread goes first.
    void awaitCommand(std::unique_lock<std::mutex>& lock)
    {
        if (mQueue.empty()) {
            lock.unlock();
            (void)detail::spinBriefly([this] { return mQueued.load(std::memory_order_acquire) != 0; });
            lock.lock();
        }
        mChanged.wait(lock, [this] { return !mQueue.empty() && !mRunning; });
    }

    // Runs a command on the idle drive from its caller's thread; the lock is
    // held on entry and on return.
    SataResult runIdle(std::unique_lock<std::mutex>& lock, const SataCommand& command)
    {
        mRunning = true;
        SataResult result = runOnDrive(lock, command, mGeneration);
        mRunning = false;
        // Only a queued command or a withdrawal waits for the drive: the
        // bay's idle thread sleeps on.
        if (!mQueue.empty() || mWithdrawals != 0) {
            mChanged.notify_all();
        }
        return result;
    }

    // Runs a command of `generation` on the drive, the bay marked running
    // by the caller; the lock is held on entry and on return.
    SataResult runOnDrive(std::unique_lock<std::mutex>& lock, const SataCommand& command, UINT64 generation)
    {
        bool current = generation == mGeneration;
        SataDiskFaults f = mFaults;
        if (current) {
            mFaults.nextCommandError = 0;
        }
        lock.unlock();
        // A drive gone since submission has a closed model: lost too.
        SataResult result = !current                  ? lostResult()
                            : f.nextCommandError != 0 ? commandFailed(f.nextCommandError)
                                                      : mModel.execute(command, f);
        lock.lock();
        return result;
    }

    static void* runThread(void* bay)
    {
        static_cast<Bay*>(bay)->run();
        return nullptr;
    }

    [[noreturn]] void run()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            awaitCommand(lock);
            Pending p = std::move(mQueue.front());
            mQueue.pop_front();
            mQueued.fetch_sub(1, std::memory_order_relaxed);
            mRunning = true;
            holdBeforeRunning(lock, p.generation);
            SataCommand command{p.taskFile, p.buffers.data(), UINT32(p.buffers.size())};
            SataResult result = runOnDrive(lock, command, p.generation);
            lock.unlock();
            p.done(result);
            lock.lock();
            mRunning = false;
            mChanged.notify_all();
        }
    }

    const int mSlot;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Pending> mQueue;
    std::atomic<int> mQueued{0}; // mQueue's length, for the worker's spin
    UINT64 mGeneration = 0;
    bool mRunning = false;   // a command is on the drive, its buffers in use
    int mWithdrawals = 0;    // withdraw() calls waiting for the drive
    UINT32 mWaitingHere = 0; // commands waiting out their latency on their callers' threads
    SataDiskFaults mFaults;
    SataDiskModel mModel;
    std::string mReported; // why the drive last could not be opened
};

struct Bays {
    std::mutex mutex;
    std::unique_ptr<Bay> bays[kBoardMaxSlots];
};

Bays& bays()
{
    static auto* b = new Bays; // never destroyed: its threads run to the end
    return *b;
}

Bay* bayOf(int slot)
{
    if (slot < 0 || slot >= kBoardMaxSlots) {
        return nullptr;
    }
    detail::sataDisksAttach();
    Bays& b = bays();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!b.bays[slot]) {
        b.bays[slot] = std::make_unique<Bay>(slot);
    }
    return b.bays[slot].get();
}

template <typename Change>
STATUS faultsChange(int slot, Change change)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr) {
        return ERROR;
    }
    bay->changeFaults(change);
    return OK;
}

} // namespace

STATUS sataDiskSubmit(int slot, const SataCommand& command, SataCompletion done)
{
    Bay* bay = bayOf(slot);
    return bay != nullptr ? bay->submit(command, std::move(done)) : ERROR;
}

STATUS sataDiskExecute(int slot, const SataCommand& command, SataResult* result)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr || !bay->linkUp()) {
        return ERROR;
    }
    if (std::optional<SataResult> here = bay->runIfIdle(command)) {
        *result = *here;
        return OK;
    }
    struct Answer {
        std::atomic<int> done{0};
        SataResult result{};
    };
    auto answer = std::make_shared<Answer>();
    auto complete = [answer](const SataResult& r) {
        answer->result = r;
        answer->done.store(1, std::memory_order_release);
        detail::futexWake(&answer->done, 1);
    };
    if (sataDiskSubmit(slot, command, complete) != OK) {
        return ERROR;
    }
    auto answered = [&] { return answer->done.load(std::memory_order_acquire) != 0; };
    if (!detail::spinBriefly(answered)) {
        while (!answered()) {
            (void)detail::futexWait(answer->done, 0, nullptr); // no deadline: re-checked above
        }
    }
    *result = answer->result;
    return OK;
}

bool sataDiskRunIfIdle(int slot, const SataCommand& command, SataResult* result)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr || !bay->linkUp()) {
        return false;
    }
    std::optional<SataResult> here = bay->runIfIdleNow(command);
    if (here) {
        *result = *here;
    }
    return here.has_value();
}

namespace {
struct LinkWatchers {
    std::mutex mutex;
    std::vector<std::function<void(int)>> watchers;
};
LinkWatchers& linkWatchers()
{
    static LinkWatchers* w = new LinkWatchers; // outlives the bays' threads
    return *w;
}
void linkChanged(int slot)
{
    std::vector<std::function<void(int)>> watchers;
    {
        std::lock_guard<std::mutex> lock(linkWatchers().mutex);
        watchers = linkWatchers().watchers;
    }
    for (auto& watcher : watchers) {
        watcher(slot);
    }
}
} // namespace

void sataDiskLinkWatch(std::function<void(int slot)> watcher)
{
    std::lock_guard<std::mutex> lock(linkWatchers().mutex);
    linkWatchers().watchers.push_back(std::move(watcher));
}

BOOL sataDiskLinkUp(int slot)
{
    Bay* bay = bayOf(slot);
    return bay != nullptr && bay->linkUp() ? TRUE : FALSE;
}

STATUS sataDiskIdentityGet(int slot, SataDiskIdentity* identity)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr || !bay->linkUp()) {
        return ERROR;
    }
    *identity = bay->model().identity();
    return OK;
}

UINT64 sataDiskCachedBytes(int slot)
{
    Bay* bay = bayOf(slot);
    return bay != nullptr ? bay->model().cachedBytes() : 0;
}

STATUS sataDiskMediaErrorAdd(int slot, UINT64 firstLba, UINT64 lastLba)
{
    if (lastLba < firstLba) {
        return ERROR;
    }
    return faultsChange(slot, [&](SataDiskFaults& f) { f.mediaErrors.push_back({firstLba, lastLba}); });
}

STATUS sataDiskMediaErrorsClear(int slot)
{
    return faultsChange(slot, [](SataDiskFaults& f) { f.mediaErrors.clear(); });
}

STATUS sataDiskLatencySet(int slot, UINT32 microseconds)
{
    return faultsChange(slot, [&](SataDiskFaults& f) { f.latencyMicroseconds = microseconds; });
}

STATUS sataDiskStallSet(int slot, BOOL stall)
{
    return faultsChange(slot, [&](SataDiskFaults& f) { f.stall = stall != FALSE; });
}

STATUS sataDiskCommandErrorSet(int slot, UINT8 error)
{
    return faultsChange(slot, [&](SataDiskFaults& f) { f.nextCommandError = error; });
}

STATUS sataDiskLinkDownSet(int slot, BOOL down)
{
    STATUS status = faultsChange(slot, [&](SataDiskFaults& f) { f.linkDown = down != FALSE; });
    if (status == OK && down) {
        bayOf(slot)->dropDrive();
    }
    if (status == OK) {
        linkChanged(slot);
    }
    return status;
}

STATUS sataDiskPowerCutLossSet(int slot, UINT64 seed, unsigned keepPercent)
{
    if (keepPercent > 100) {
        return ERROR;
    }
    return faultsChange(slot, [&](SataDiskFaults& f) {
        f.powerCutSeed = seed;
        f.powerCutKeepPercent = keepPercent;
    });
}

STATUS sataDiskPowerCut(int slot)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr) {
        return ERROR;
    }
    bay->dropDrive();
    return OK;
}

STATUS sataDiskDeviceReset(int slot)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr) {
        return ERROR;
    }
    bay->model().deviceReset();
    return OK;
}

STATUS sataDiskWithdraw(int slot)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr) {
        return ERROR;
    }
    bay->withdraw();
    return OK;
}

UINT32 sataDiskCommandsPending(int slot)
{
    Bay* bay = bayOf(slot);
    return bay != nullptr ? bay->pending() : 0;
}

STATUS sataDiskPull(int slot)
{
    Bay* bay = bayOf(slot);
    if (bay == nullptr || driveBayPull(slot) != OK) {
        return ERROR;
    }
    bay->dropDrive();
    linkChanged(slot);
    return OK;
}

STATUS sataDiskInsert(int slot)
{
    if (bayOf(slot) == nullptr || driveBayInsert(slot) != OK) {
        return ERROR;
    }
    linkChanged(slot);
    return OK;
}

void sataDisksReset()
{
    Bays& b = bays();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (std::unique_ptr<Bay>& bay : b.bays) {
        if (bay) {
            bay->reset();
        }
    }
}

namespace detail {
// A bay whose power pin drops loses its drive's cache at that moment. The
// bays' presence comes from the state folder even before the firmware has
// touched a pin.
void sataDisksAttach()
{
    driveBaysAttach();
    static const bool attached = [] {
        driveBayPowerWatch([](int slot, bool powered) {
            if (!powered) {
                (void)sataDiskPowerCut(slot); // a slot of this backplane: always a bay
            }
            linkChanged(slot);
        });
        return true;
    }();
    (void)attached;
}
} // namespace detail

} // namespace vx
