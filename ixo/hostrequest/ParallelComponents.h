// Worker thread pools: threads on selected cores that all read one message
// queue of fixed-size messages (kind, context, the context's arguments) and
// run the named context's handler, and a variant in which only one thread
// at a time receives, the role moving between its threads after a burst.
//
// A Context supplies ThreadLocals (default-constructed on each thread, kept
// for its life), LoopLocals (kept across loop turns), Arguments (what a
// message carries) and the handler
//     void receive(ThreadLocals&, LoopLocals&, const Arguments&);
// The mobile variant also needs a UINT32 ThreadLocals::receivedSinceHandOver.
#pragma once

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadLocalStore.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/objLib.h"
#include "platform/vx/taskLib.h"

// Which cores a pool puts threads on.
enum class ThreadPoolCores : UINT32 { AllCores = 0, AllButCoreZero = 1, OneCore = 2 };

template <class Context>
class ThreadPool {
public:
    static constexpr UINT32 kCores = 4;
    enum MessageKind : UINT32 { HandleRequest = 1, Exit = 2 };

    using ThreadLocals = typename Context::ThreadLocals;
    using LoopLocals = typename Context::LoopLocals;
    using Arguments = typename Context::Arguments;

    // Travels by value; the queue is made for messages of exactly this size.
    struct Message {
        UINT32 kind;
        Context* context;
        Arguments args;
    };

    ThreadPool(const std::string& name, UINT32 threadsPerCore, ThreadPoolCores coreMode, UINT32 selectedCore,
               int priority, bool largeStack, UINT32 queueDepth)
        : mName(name), mThreadsPerCore(threadsPerCore), mCoreMode(coreMode), mSelectedCore(selectedCore),
          mPriority(priority), mLargeStack(largeStack), mQueueDepth(queueDepth)
    {
    }
    virtual ~ThreadPool()
    {
        IXO_ASSERT("!initialized", !initialized);
        AssertStopped();
    }
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Makes the queue and starts the threads, "tWork<name>-<core>-<index>".
    void init()
    {
        IXO_ASSERT("!initialized", !initialized);
        queue = vx::msgQCreate(static_cast<int>(mQueueDepth), sizeof(Message), vx::MSG_Q_FIFO);
        IXO_ASSERT("queue", queue != nullptr);
        for (UINT32 core = 0; core < kCores; ++core) {
            IXO_ASSERT("perCoreThreads[core] == NULL", perCoreThreads[core] == nullptr);
            if (!ignoreCore(core)) {
                StartThreads(core);
            }
        }
        initialized = true;
    }

    // Stops every thread, one at a time, then deletes the queue. Never from
    // one of the pool's own threads.
    void uninit()
    {
        if (!initialized) {
            IXO_ASSERT("queue == 0", queue == nullptr);
            AssertStopped();
            return;
        }
        initialized = false;
        for (UINT32 core = 0; core < kCores; ++core) {
            IXO_ASSERT("ignoreCore(core) == (perCoreThreads[core] == NULL)",
                       ignoreCore(core) == (perCoreThreads[core] == nullptr));
            if (perCoreThreads[core] != nullptr) {
                StopThreads(core);
            }
        }
        IXO_ASSERT_CMP("msgQNumMsgs(queue)", vx::msgQNumMsgs(queue), ==, "0", 0);
        const STATUS deleted = vx::msgQDelete(queue);
        IXO_ASSERT_CMP("rc", deleted, ==, "OK", OK);
        queue = nullptr;
    }

    // The owner's send: a request for `context`'s handler.
    bool SendMessage(Context& context, const Arguments& args, bool wait)
    {
        IXO_ASSERT("initialized", initialized);
        return SendMessage(queue, Message{HandleRequest, &context, args}, wait);
    }

    // A send without wait to a full queue answers false; every other
    // failure is a broken invariant.
    virtual bool SendMessage(MSG_Q_ID toQueue, const Message& message, bool wait)
    {
        return DefaultSendMessage(toQueue, message, wait);
    }

    int getCurMsgQDepth() const
    {
        IXO_ASSERT("initialized", initialized);
        const int depth = vx::msgQNumMsgs(queue);
        IXO_ASSERT_CMP("depth", depth, !=, "-1", -1);
        return depth;
    }

    virtual void Dump(std::ostream& os)
    {
        os << "Threads per core: " << mThreadsPerCore
           << "; current queue depth: " << (initialized ? vx::msgQNumMsgs(queue) : 0) << std::endl;
    }

    // Every thread's entry: the pool, its core, its index there and a 0.
    static int threadpool_thread(int pool, int core, int index, int zero)
    {
        auto* self = reinterpret_cast<ThreadPool*>(static_cast<uintptr_t>(pool));
        IXO_ASSERT("pool", self != nullptr);
        IXO_ASSERT_CMP("core", core, <, "kCores", static_cast<int>(kCores));
        IXO_ASSERT_CMP("core", core, >=, "0", 0);
        IXO_ASSERT_CMP("index", static_cast<UINT32>(index), <, "numThreadsPerCore", self->mThreadsPerCore);
        IXO_ASSERT_CMP("zero", zero, ==, "0", 0);
        vx::taskDelay(1);
        self->ThreadBody(static_cast<UINT32>(core), static_cast<UINT32>(index));
        return 0;
    }

protected:
    virtual void ReceiveMessage(ThreadLocals&, LoopLocals&, MSG_Q_ID fromQueue, Message& message)
    {
        DefaultReceiveMessage(fromQueue, message);
    }
    virtual void PostHandle(ThreadLocals&, LoopLocals&, bool /*exiting*/) {}

    bool DefaultSendMessage(MSG_Q_ID toQueue, const Message& message, bool wait)
    {
        const STATUS sent = vx::msgQSend(toQueue, reinterpret_cast<const char*>(&message), sizeof(Message),
                                         wait ? WAIT_FOREVER : NO_WAIT, vx::MSG_PRI_NORMAL);
        if (sent == OK) {
            return true;
        }
        IXO_ASSERT("!wait", !wait);
        IXO_ASSERT_CMP("errno", errno, ==, "S_objLib_OBJ_UNAVAILABLE", vx::S_objLib_OBJ_UNAVAILABLE);
        return false;
    }
    void DefaultReceiveMessage(MSG_Q_ID fromQueue, Message& message)
    {
        const ssize_t received =
            vx::msgQReceive(fromQueue, reinterpret_cast<char*>(&message), sizeof(Message), WAIT_FOREVER);
        IXO_ASSERT_CMP("rc", received, ==, "sizeof(Message)", static_cast<ssize_t>(sizeof(Message)));
    }

    bool ignoreCore(UINT32 core) const
    {
        switch (mCoreMode) {
        case ThreadPoolCores::AllCores:
            return false;
        case ThreadPoolCores::AllButCoreZero:
            return core == 0;
        case ThreadPoolCores::OneCore:
            return core != mSelectedCore;
        }
        return true;
    }

    std::string mName;
    UINT32 mThreadsPerCore;
    ThreadPoolCores mCoreMode;
    UINT32 mSelectedCore;
    int mPriority;
    bool mLargeStack;
    bool initialized = false;
    MSG_Q_ID queue = nullptr;
    // The hand-shake of the thread being stopped; null outside uninit.
    SlabLightweightSemaphore* waitForExit = nullptr;
    UINT32 mQueueDepth;
    int* perCoreThreads[kCores] = {};

private:
    void AssertStopped() const
    {
        IXO_ASSERT("waitForExit == NULL", waitForExit == nullptr);
        for (int* const threads : perCoreThreads) {
            IXO_ASSERT("perCoreThreads[core] == NULL", threads == nullptr);
        }
    }

    void StartThreads(UINT32 core)
    {
        perCoreThreads[core] = new int[mThreadsPerCore]();
        IXO_ASSERT("perCoreThreads[core]", perCoreThreads[core] != nullptr);
        for (UINT32 index = 0; index < mThreadsPerCore; ++index) {
            const std::string name = "tWork" + mName + "-" + std::to_string(core) + "-" + std::to_string(index);
            int& tid = perCoreThreads[core][index];
            const int rc =
                vxworks_thread_create_4(&tid, name.c_str(), reinterpret_cast<FUNCPTR>(threadpool_thread), mPriority,
                                        mLargeStack ? 1 : 0, static_cast<int>(reinterpret_cast<uintptr_t>(this)),
                                        static_cast<int>(core), static_cast<int>(index), 0);
            IXO_ASSERT_CMP("rc", rc, ==, "0", 0);
            IXO_ASSERT_CMP("tid", tid, !=, "0", 0);
        }
    }

    // Each exit is awaited before the next is sent, so that any thread may
    // take it and all have ended when the loop does.
    void StopThreads(UINT32 core)
    {
        for (UINT32 index = 0; index < mThreadsPerCore; ++index) {
            IXO_ASSERT("waitForExit == NULL", waitForExit == nullptr);
            waitForExit = new SlabLightweightSemaphore(tlsTaskIdSelf());
            IXO_ASSERT_CMP("tid", perCoreThreads[core][index], !=, "0", 0);
            const bool rc = SendMessage(queue, Message{Exit, nullptr, Arguments{}}, true);
            IXO_ASSERT("rc", rc);
            waitForExit->Take(1);
            delete waitForExit;
            waitForExit = nullptr;
        }
        delete[] perCoreThreads[core];
        perCoreThreads[core] = nullptr;
    }

    void ThreadBody(UINT32 core, UINT32 /*index*/)
    {
        ThreadLocals threadLocals;
        LoopLocals loopLocals;
        const STATUS bound = vxworks_bind_thread(tlsTaskIdSelf(), static_cast<int>(core));
        IXO_ASSERT_CMP("rc", bound, ==, "0", 0);
        IXO_ASSERT("!ignoreCore(core)", !ignoreCore(core));
        for (;;) {
            Message message{};
            ReceiveMessage(threadLocals, loopLocals, queue, message);
            switch (message.kind) {
            case HandleRequest:
                message.context->receive(threadLocals, loopLocals, message.args);
                PostHandle(threadLocals, loopLocals, false);
                break;
            case Exit:
                PostHandle(threadLocals, loopLocals, true);
                IXO_ASSERT("waitForExit", waitForExit != nullptr);
                // The stopper may free it as soon as it is given.
                waitForExit->Give();
                return;
            default:
                reportUnaryAssertion(__FILE__, __LINE__, __func__, "!invalidThreadPoolMessage");
                PostHandle(threadLocals, loopLocals, false);
                break;
            }
        }
    }
};

// One receiver at a time: the receiving role is held by one thread, named
// with its core in the receive state, and handed to another after a burst
// of messages; the others sleep on a binary semaphore. Every change of the
// state is a compare-and-swap, so a queued message always finds a receiver.
template <class Context>
class MobileRecvThread : public ThreadPool<Context> {
    using Base = ThreadPool<Context>;

public:
    using typename Base::LoopLocals;
    using typename Base::Message;
    using typename Base::ThreadLocals;

    static constexpr UINT32 kActive = 0x80000000u;
    static constexpr UINT32 kCpuShift = 16;
    static constexpr UINT32 kCpuMask = 0x7FFFu;
    static constexpr UINT32 kDepthMask = 0xFFFFu;
    static constexpr UINT32 kNoCpu = 4;
    // Inactive, no CPU, no messages.
    static constexpr UINT32 kIdle = kNoCpu << kCpuShift;
    // A receiver hands over after more than this many messages.
    static constexpr UINT32 kBurst = 15;

    static bool isStateActive(UINT32 state) { return (state & kActive) != 0; }
    static UINT32 stateCpuId(UINT32 state) { return (state >> kCpuShift) & kCpuMask; }
    static UINT32 stateDepth(UINT32 state) { return state & kDepthMask; }

    MobileRecvThread(const std::string& name, UINT32 threadsPerCore, ThreadPoolCores coreMode, UINT32 selectedCore,
                     int priority, bool largeStack, UINT32 queueDepth)
        : Base(name, threadsPerCore, coreMode, selectedCore, priority, largeStack, queueDepth)
    {
        const int created = vxworks_binary_init(&mBinary, "Binary");
        IXO_ASSERT("created", created);
        (void)vxworks_lock(mBinary); // made full; the first sender gives it
    }
    ~MobileRecvThread() override
    {
        IXO_ASSERT_CMP("receiveState", mState.load(), ==, "idle", kIdle);
        (void)vxworks_destroy(mBinary);
    }

    using Base::SendMessage;
    // Always with wait.
    bool SendMessage(MSG_Q_ID toQueue, const Message& message, bool wait) override
    {
        IXO_ASSERT("wait", wait);
        const UINT32 old = incQueueDepth();
        if (!this->DefaultSendMessage(toQueue, message, wait)) {
            return false;
        }
        if (stateDepth(old) == 0 && !isStateActive(old)) {
            (void)vxworks_unlock(mBinary);
        }
        return true;
    }

    void Dump(std::ostream& os) override
    {
        {
            const FormatSaver saved(os);
            os << "Mobile receive thread state: " << std::hex << mState.load() << "; Binary state: "
               << "Semaphore ID:" << reinterpret_cast<uintptr_t>(mBinary) << std::endl;
        }
        Base::Dump(os);
    }

    UINT32 ReceiveState() const { return mState.load(); }

protected:
    virtual void PreReceive(ThreadLocals&, LoopLocals&) {}

    void ReceiveMessage(ThreadLocals& threadLocals, LoopLocals& loopLocals, MSG_Q_ID fromQueue,
                        Message& message) override
    {
        const UINT32 cpu = callingCore();
        for (;;) {
            PreReceive(threadLocals, loopLocals);
            UINT32 state = mState.load();
            if (!isStateActive(state)) {
                if (stateDepth(state) == 0) {
                    (void)vxworks_lock(mBinary);
                } else {
                    (void)mState.compare_exchange_strong(state, stateDepth(state) | (cpu << kCpuShift) | kActive);
                }
            } else if (stateCpuId(state) != cpu) {
                (void)vxworks_lock(mBinary);
            } else if (stateDepth(state) > 0) {
                this->DefaultReceiveMessage(fromQueue, message);
                decQueueDepth();
                ++threadLocals.receivedSinceHandOver;
                return;
            } else {
                (void)mState.compare_exchange_strong(state, kIdle);
            }
        }
    }

    void PostHandle(ThreadLocals& threadLocals, LoopLocals&, bool exiting) override
    {
        const UINT32 state = mState.load();
        IXO_ASSERT("isStateActive(state)", isStateActive(state));
        IXO_ASSERT_CMP("stateCpuId(state)", stateCpuId(state), ==, "cpu", callingCore());
        if (exiting) {
            UINT32 old = mState.load();
            while (!mState.compare_exchange_weak(old, deactivateState(old))) {}
        } else if (threadLocals.receivedSinceHandOver > kBurst) {
            DeactivateAndUnlock(threadLocals);
        }
    }

    UINT32 incQueueDepth()
    {
        UINT32 old = mState.load();
        while (!mState.compare_exchange_weak(old, (old & ~kDepthMask) | ((old + 1) & kDepthMask))) {}
        IXO_ASSERT_CMP("newDepth", stateDepth(old + 1), !=, "0", 0u);
        return old;
    }
    void decQueueDepth()
    {
        UINT32 old = mState.load();
        do {
            IXO_ASSERT_CMP("oldDepth", stateDepth(old), !=, "0", 0u);
        } while (!mState.compare_exchange_weak(old, (old & ~kDepthMask) | ((old - 1) & kDepthMask)));
    }
    // The messages kept, the role given up.
    UINT32 deactivateState(UINT32 old) const
    {
        IXO_ASSERT("isStateActive(oldVal)", isStateActive(old));
        IXO_ASSERT_CMP("stateCpuId(oldVal)", stateCpuId(old), ==, "cpu", callingCore());
        return stateDepth(old) | kIdle;
    }
    // Gives the role up and wakes a sleeper to take it over.
    void DeactivateAndUnlock(ThreadLocals& threadLocals)
    {
        threadLocals.receivedSinceHandOver = 0;
        const UINT32 cpu = callingCore();
        UINT32 old = mState.load();
        while (isStateActive(old) && stateCpuId(old) == cpu &&
               !mState.compare_exchange_weak(old, deactivateState(old))) {}
        (void)vxworks_unlock(mBinary);
    }

private:
    static UINT32 callingCore() { return static_cast<UINT32>(qvBoundCoreSelf()); }

    SEM_ID mBinary = nullptr;
    std::atomic<UINT32> mState{kIdle};
};
