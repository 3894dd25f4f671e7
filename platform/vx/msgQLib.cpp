/*
 * Passes messages between tasks through a fixed set of equally sized slots. A sender takes a count
 * from the room semaphore, fills a free slot under the lock and gives the message semaphore; a
 * receiver does the same in the opposite direction. The public functions check the handle and the
 * calling context first, then hand over to the queue object, which checks again under its lock
 * that it still lives. Deletion marks the queue dead under that lock before it destroys the
 * semaphores, so a task that gets past one of them finds the mark and fails instead of touching
 * freed slots.
 */
#include "platform/vx/msgQLib.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/NamedObject.h"
#include "platform/vx/ObjectRecycler.h"
#include "platform/vx/Semaphore.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/taskPendLib.h"

namespace vx::detail {

// Two counting semaphores carry all the waiting: one counts free slots for
// the senders, the other queued messages for the receivers. The lock only
// guards the copy into and out of the slots.
class MsgQueue : public NamedObject {
public:
    static MsgQueue* make(int maxMsgs, size_t maxMsgLength, int options);

    // Reads without the lock, so the answer may be out of date at once; code that touches the
    // slots must ask again while holding mLock.
    bool isLive() const { return mMagic.load(std::memory_order_acquire) == kLive; }
    STATUS send(const char* buffer, size_t nBytes, int timeout, bool urgent);
    ssize_t receive(char* buffer, size_t maxNBytes, int timeout);
    int numMsgs();
    bool handled();
    STATUS dispose();
    void destroyNamed() override { dispose(); }

private:
    static constexpr UINT32 kLive = 0x4D534751; // "MSGQ"

    bool init(int maxMsgs, size_t maxMsgLength, int options);
    bool destroy();
    // For callers holding mLock. Slot 3 of a queue with 256-byte messages starts at offset 768.
    char* slotData(int slot) { return mData.get() + static_cast<size_t>(slot) * mMaxLength; }
    void pushMessage(int slot, bool urgent);
    int popMessage();

    FutexLock mLock;
    std::atomic<UINT32> mMagic{0};
    Semaphore mRoom;
    Semaphore mMessages;
    int mMaxMsgs = 0;
    size_t mMaxLength = 0;
    std::unique_ptr<char[]> mData; // mMaxMsgs slots of mMaxLength bytes
    std::vector<size_t> mLengths;  // per slot
    // While the queue lives and mLock is free, the free slots and mQueued add up to mMaxMsgs.
    std::vector<int> mFree;        // free slots, a stack
    std::vector<int> mOrder;       // queued slots, a ring from mFirst
    int mFirst = 0;
    int mQueued = 0;
};

namespace {

constexpr int kOptions = MSG_Q_PRIORITY | MSG_Q_EVENTSEND_ERR_NOTIFY | MSG_Q_INTERRUPTIBLE;

} // namespace

MsgQueue* MsgQueue::make(int maxMsgs, size_t maxMsgLength, int options)
{
    // Refuses any bit outside the known options: 0x0C leaves 0x08 after the mask and fails.
    if ((options & ~kOptions) != 0) {
        errno = S_msgQLib_ILLEGAL_OPTIONS;
        return nullptr;
    }
    // Dividing avoids the overflow that multiplying the two sizes could cause, and the first test
    // keeps zero out of the divisor.
    if (maxMsgs <= 0 || maxMsgLength > SIZE_MAX / static_cast<size_t>(maxMsgs)) {
        errno = S_objLib_OBJ_INVALID_ARGUMENT;
        return nullptr;
    }
    MsgQueue* queue = ObjectRecycler<MsgQueue>::acquire();
    if (!queue->init(maxMsgs, maxMsgLength, options)) {
        ObjectRecycler<MsgQueue>::release(queue);
        errno = ENOMEM;
        return nullptr;
    }
    queue->ownerAdopt();
    return queue;
}

bool MsgQueue::init(int maxMsgs, size_t maxMsgLength, int options)
{
    // Slots are reserved now but the host commits their pages only once
    // a message is written to them.
    std::unique_ptr<char[]> data(new (std::nothrow) char[static_cast<size_t>(maxMsgs) * maxMsgLength]);
    if (!data) {
        return false;
    }
    resetName();
    int semOptions = (options & MSG_Q_PRIORITY) != 0 ? SEM_Q_PRIORITY : SEM_Q_FIFO;
    // The counts match an empty queue: every slot is room and no message waits.
    mRoom.init(SEM_TYPE_COUNTING, semOptions, maxMsgs);
    mMessages.init(SEM_TYPE_COUNTING, semOptions, 0);
    mRoom.pendOwnerSet(this, TASK_PEND_MSGQ_SEND);
    mMessages.pendOwnerSet(this, TASK_PEND_MSGQ_RECEIVE);
    std::lock_guard<FutexLock> lock(mLock);
    mMaxMsgs = maxMsgs;
    mMaxLength = maxMsgLength;
    mData = std::move(data);
    mLengths.assign(static_cast<size_t>(maxMsgs), 0);
    mOrder.assign(static_cast<size_t>(maxMsgs), 0);
    mFree.clear();
    // Pushed from the highest down, so slot 0 is handed out first. The stack then reuses the slot
    // freed last, and a queue that never fills far touches only its lowest slots.
    for (int slot = maxMsgs - 1; slot >= 0; --slot) {
        mFree.push_back(slot);
    }
    mFirst = 0;
    mQueued = 0;
    // Stored last, with release order, so whoever sees the queue live also sees its sizes and
    // slots in place.
    mMagic.store(kLive, std::memory_order_release);
    return true;
}

bool MsgQueue::destroy()
{
    {
        std::lock_guard<FutexLock> lock(mLock);
        if (!isLive()) {
            return false;
        }
        // The lock keeps the slots from being freed during a copy, and of two concurrent deletions
        // only the first passes the check above.
        mMagic.store(0, std::memory_order_release);
        mData.reset();
        mLengths = {};
        mOrder = {};
        mFree = {};
    }
    // Outside the lock, and after the mark is cleared: a sender or receiver that still gets
    // through needs mLock to find out that the queue is gone.
    mRoom.destroy();
    mMessages.destroy();
    return true;
}

STATUS MsgQueue::dispose()
{
    if (!destroy()) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    namedForget(this);
    ownerForget();
    // Last, because the object may be handed out as another queue from here on.
    ObjectRecycler<MsgQueue>::release(this);
    return OK;
}

STATUS MsgQueue::send(const char* buffer, size_t nBytes, int timeout, bool urgent)
{
    // The arguments are checked before mRoom is taken, so a refused message uses up no room. A
    // null buffer is accepted for a message of zero bytes.
    if (nBytes > mMaxLength) {
        return errorWith(S_msgQLib_INVALID_MSG_LENGTH);
    }
    if (buffer == nullptr && nBytes > 0) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    if (mRoom.take(timeout, Semaphore::Access::Exclusive) != OK) {
        return ERROR;
    }
    {
        std::lock_guard<FutexLock> lock(mLock);
        if (!isLive()) {
            return errorWith(S_objLib_OBJ_DELETED);
        }
        // Cannot be empty: receive returns a slot to the stack before it gives mRoom, so each
        // count taken from mRoom stands for a slot here.
        int slot = mFree.back();
        mFree.pop_back();
        if (nBytes > 0) {
            memcpy(slotData(slot), buffer, nBytes);
        }
        mLengths[static_cast<size_t>(slot)] = nBytes;
        pushMessage(slot, urgent);
    }
    // Given only once the message is in the ring, so a receiver that takes the count finds it
    // there.
    mMessages.give();
    return OK;
}

ssize_t MsgQueue::receive(char* buffer, size_t maxNBytes, int timeout)
{
    if (buffer == nullptr && maxNBytes > 0) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    Tcb* self = tcbOfCaller();
    if (self != nullptr) {
        // Cleared before the wait, so the previous message counts as handled even if this receive
        // times out.
        self->handling.store(nullptr, std::memory_order_release); // done with the last one
    }
    if (mMessages.take(timeout, Semaphore::Access::Exclusive) != OK) {
        return ERROR;
    }
    size_t copied = 0;
    {
        std::lock_guard<FutexLock> lock(mLock);
        if (!isLive()) {
            return errorWith(S_objLib_OBJ_DELETED);
        }
        // Before the message leaves the queue, so that it is never seen as
        // neither queued nor handled.
        if (self != nullptr) {
            self->handling.store(this, std::memory_order_relaxed);
        }
        int slot = popMessage();
        // A 100-byte message received into 64 bytes copies and returns 64; the slot is freed
        // either way.
        copied = std::min(mLengths[static_cast<size_t>(slot)], maxNBytes);
        if (copied > 0) {
            memcpy(buffer, slotData(slot), copied);
        }
        mFree.push_back(slot);
    }
    mRoom.give();
    return static_cast<ssize_t>(copied);
}

int MsgQueue::numMsgs()
{
    std::lock_guard<FutexLock> lock(mLock);
    return isLive() ? mQueued : errorWith(S_objLib_OBJ_ID_ERROR);
}

bool MsgQueue::handled()
{
    {
        std::lock_guard<FutexLock> lock(mLock);
        // The lock makes this reliable: a receiver that emptied the queue stored its handling mark
        // in the same locked section, so the task scan below sees it.
        if (!isLive() || mQueued > 0) {
            return false;
        }
    }
    auto handlingThis = [](const Tcb& tcb, const void* queue) {
        return tcb.handling.load(std::memory_order_acquire) == queue;
    };
    return !tcbAny(handlingThis, this);
}

void MsgQueue::pushMessage(int slot, bool urgent)
{
    if (urgent) {
        // Steps the ring's start back by one; adding mMaxMsgs first keeps the value from going
        // negative. With 4 slots, mFirst 0 becomes 3, and the urgent message is the next one out.
        mFirst = (mFirst + mMaxMsgs - 1) % mMaxMsgs;
        mOrder[static_cast<size_t>(mFirst)] = slot;
    } else {
        // The place after the last queued message: mFirst 3 with 2 queued in a ring of 4 gives
        // place 1.
        mOrder[static_cast<size_t>((mFirst + mQueued) % mMaxMsgs)] = slot;
    }
    ++mQueued;
}

int MsgQueue::popMessage()
{
    int slot = mOrder[static_cast<size_t>(mFirst)];
    mFirst = (mFirst + 1) % mMaxMsgs;
    --mQueued;
    return slot;
}

} // namespace vx::detail

namespace vx {

using detail::MsgQueue;

namespace {

bool live(MSG_Q_ID msgQId)
{
    if (msgQId != nullptr && msgQId->isLive()) {
        return true;
    }
    errno = S_objLib_OBJ_ID_ERROR;
    return false;
}

// Interrupt handlers must not wait for room or for a message.
bool mayWait(int timeout)
{
    // NO_WAIT passes even in interrupt context, since such a call returns at once.
    if (timeout != NO_WAIT && detail::inInterruptContext()) {
        errno = S_msgQLib_NON_ZERO_TIMEOUT_AT_INT_LEVEL;
        return false;
    }
    return true;
}

} // namespace

MSG_Q_ID msgQCreate(int maxMsgs, size_t maxMsgLength, int options)
{
    return MsgQueue::make(maxMsgs, maxMsgLength, options);
}

MSG_Q_ID msgQOpen(const char* name, int maxMsgs, size_t maxMsgLength, int options, int mode, void* /*context*/)
{
    auto create = [&]() -> detail::NamedObject* { return MsgQueue::make(maxMsgs, maxMsgLength, options); };
    auto any = [](detail::NamedObject*) { return true; };
    // The downcast relies on namedOpen returning only objects of the kind asked for; a null result
    // stays null.
    return static_cast<MsgQueue*>(detail::namedOpen(name, ObjKind::MsgQueue, mode, create, any));
}

STATUS msgQClose(MSG_Q_ID msgQId) { return live(msgQId) ? detail::namedClose(msgQId) : ERROR; }

STATUS msgQUnlink(const char* name) { return detail::namedUnlink(name, ObjKind::MsgQueue); }

// dispose repeats the check under the lock, as another task may delete the queue just after live
// has accepted it.
STATUS msgQDelete(MSG_Q_ID msgQId) { return live(msgQId) ? msgQId->dispose() : ERROR; }

STATUS msgQSend(MSG_Q_ID msgQId, const char* buffer, size_t nBytes, int timeout, int priority)
{
    if (!live(msgQId) || !mayWait(timeout)) {
        return ERROR;
    }
    if (priority != MSG_PRI_NORMAL && priority != MSG_PRI_URGENT) {
        errno = S_msgQLib_ILLEGAL_PRIORITY;
        return ERROR;
    }
    return msgQId->send(buffer, nBytes, timeout, priority == MSG_PRI_URGENT);
}

ssize_t msgQReceive(MSG_Q_ID msgQId, char* buffer, size_t maxNBytes, int timeout)
{
    detail::deviceWorkBeforeWait(timeout);
    if (!live(msgQId) || !mayWait(timeout)) {
        return ERROR;
    }
    return msgQId->receive(buffer, maxNBytes, timeout);
}

int msgQNumMsgs(MSG_Q_ID msgQId) { return live(msgQId) ? msgQId->numMsgs() : ERROR; }

BOOL msgQHandled(MSG_Q_ID msgQId) { return live(msgQId) && msgQId->handled() ? TRUE : FALSE; }

} // namespace vx
