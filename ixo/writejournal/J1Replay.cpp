// The replay-tag cache: laying the tags out, handing them to host writes,
// moving them through their states and giving them back.
#include "ixo/writejournal/J1Replay.h"

#include <algorithm>
#include <atomic>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/PerfSamplerLimitForced.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1ReplayTrace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace j1rTraceVrblFlow("j1r", "vrbl", "flow", true);
Trace j1rTraceVrbmFlow("j1r", "vrbm", "flow", false);
Trace j1rTraceVrbhFlow("j1r", "vrbh", "flow", false);
Trace j1rTraceAllWarn("j1r", "warn", "flow", true);
Trace j1rTraceAllError("j1r", "error", "flow", true);
Trace j1rTraceAllInfo("j1r", "info", "flow", true);
Trace j1rTraceAllInfo2("j1r", "info2", "flow", true);

namespace {

constexpr int kTagListPriority = 116;
constexpr UINT32 kLongAllocationUs = 2000000;
// Requests whose tag holds no journal data.
constexpr UINT32 kWithoutJournalData = ClientRequest::UNMAP | ClientRequest::WRITESAME | ClientRequest::XCOPY;
// Requests whose outcome is not decided when the tag is taken.
constexpr UINT32 kUndecided = ClientRequest::ATS | ClientRequest::XCOPY;

// Tags keep pointers as 32-bit words, which storeOf() widens again, so the addresses have to fit
// in 32 bits.
UINT32 addressWord(const void* address) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(address)); }

DataStore* storeOf(const J1ReplayTag& tag) { return reinterpret_cast<DataStore*>(static_cast<uintptr_t>(tag.store)); }

StatusCode flushPackDisks()
{
    IOTracker iot(IOTracker::READ);
    return DiskPackManager::GetInstance()->flushDisks(iot);
}

// Relaxed, so it orders nothing by itself; where a tag's fields must be in memory before its
// state, the caller adds a fence, as fillTag() does.
void storeState(J1ReplayTag& tag, J1ReplayTag::ReplayTagState state)
{
    __atomic_store_n(&tag.state, state, __ATOMIC_RELAXED);
}

} // namespace

void J1ReplayTag::setTagState(ReplayTagState newState) { J1Replay::GetInstance()->setTagState(*this, newState); }

// The tick belongs to the EXECUTED state: setTagState() writes it just before that state is
// stored.
UINT32 J1ReplayTag::getTick() const
{
    if (InLabMode()) {
        QV_ASSERT_CMP(getTagState(), ==, EXECUTED);
    }
    return executeTick;
}

// Drops the reference fillTag() took. The tag has to be FLUSHED first, so that no tag still
// claiming a journalled write points at a store that may be gone.
void J1ReplayTag::decRef()
{
    if (InLabMode()) {
        QV_ASSERT_CMP(getTagState(), ==, FLUSHED);
        QV_ASSERT_CMP(store, !=, 0U);
    }
    storeOf(*this)->DecRef();
}

// Does not touch `flushed`; setupTagCache() clears that itself after its loop.
void J1Replay::BufferPool::reset(UINT32 percent)
{
    qvAtomicSet32(&executed, 0);
    qvAtomicSet32(&pending, 0);
    qvAtomicSet32(&flushPercent, 0);
    setFlushPercent(percent);
}

// Percentages outside 1 to 100 are ignored and the old threshold stays. The division rounds down:
// 1001 buffers at 80 percent give a threshold of 800.
void J1Replay::BufferPool::setFlushPercent(unsigned long percent)
{
    if (percent < 1 || percent > 100) {
        return;
    }
    qvAtomicSet32(&flushPercent, percent);
    qvAtomicSet32(&flushThreshold, qvAtomicGet32(&flushPercent) * totalBuffers / 100);
}

// Reaching the threshold is enough: with 800, a pool of 799 executed buffers is not full and one
// of 800 is.
bool J1Replay::BufferPool::full() const
{
    return qvAtomicGet32(const_cast<QV_ATOMIC32*>(&executed)) >=
           qvAtomicGet32(const_cast<QV_ATOMIC32*>(&flushThreshold));
}

void J1Replay::TagListHold::lock()
{
    // Set on every lock, because allocateTag() unlocks and relocks the same hold and unlock()
    // passes this member to the release.
    mPriority = kTagListPriority;
    GenericLockPriorityCeiling<LockObject, static_cast<void (LockObject::*)()>(&LockObject::LockExclusive)>(mLock,
                                                                                                            mPriority);
}

void J1Replay::TagListHold::unlock()
{
    GenericLockReleasePriorityCeiling<LockObject, &LockObject::LockRelease>(mLock, mPriority);
}

// A doubly linked list over tag indexes, kept in arrays outside the tags, so that a tag can be
// removed from the middle without a walk. kEnd stands for "no neighbour".
J1Replay::AllocatedList::AllocatedList()
{
    std::fill(std::begin(mNext), std::end(mNext), kEnd);
    std::fill(std::begin(mPrev), std::end(mPrev), kEnd);
}

// The index must not be linked already. Pushing 5 and then 9 onto an empty list gives head 5, tail
// 9, mNext[5] = 9 and mPrev[9] = 5.
void J1Replay::AllocatedList::push_back(UINT32 index)
{
    const UINT16 i = static_cast<UINT16>(index);
    mPrev[i] = mTail;
    mNext[i] = kEnd;
    (mTail == kEnd ? mHead : mNext[mTail]) = i;
    mTail = i;
    ++mSize;
}

// Erasing 9 from 5, 9, 12 links 5 and 12 directly. The index must be in the list: an unlinked one
// has kEnd on both sides, which would overwrite head and tail and lose the whole list.
void J1Replay::AllocatedList::erase(UINT32 index)
{
    const UINT16 i = static_cast<UINT16>(index);
    (mPrev[i] == kEnd ? mHead : mNext[mPrev[i]]) = mNext[i];
    (mNext[i] == kEnd ? mTail : mPrev[mNext[i]]) = mPrev[i];
    mNext[i] = mPrev[i] = kEnd;
    --mSize;
}

J1Replay* J1Replay::GetInstance()
{
    // Never destroyed: the shutdown paths may still ask while the process exits.
    static J1Replay* instance = new J1Replay(flushPackDisks);
    return instance;
}

J1Replay::J1Replay(DiskFlush flush) : diskFlush(std::move(flush)) {}

StatusCode J1Replay::Initialize(void* partition)
{
    QV_ASSERT_CMP(partition, !=, nullptr);
    tagCache = static_cast<J1ReplayHeader*>(partition);
    // The magic is tested first, since without it the tag count and the tags have no meaning.
    dirtyAtBoot = tagCache->magic == J1_REPLAY_MAGIC && anyJournalledWrite();
    return StatusCode::Success;
}

void J1Replay::beginReplay(void* partition, void* j1Base)
{
    QV_ASSERT_CMP(partition, !=, nullptr);
    QV_ASSERT(!replayDone.load());
    tagCache = static_cast<J1ReplayHeader*>(partition);
    // The base from which fillTag() computes each tag's startOffset, so it has to be set before
    // tags are allocated.
    j1Start = static_cast<UINT8*>(j1Base);
}

// The count comes from the partition, so it is capped before it is used as a loop bound.
UINT32 J1Replay::validNumTags() const { return std::min(tagCache->numTags, MAX_REPLAY_TAGS); }

bool J1Replay::anyJournalledWrite() const
{
    const UINT32 count = validNumTags();
    for (UINT32 i = 0; i < count; ++i) {
        if (tagAt(i)->holdsJournalledWrite()) {
            return true;
        }
    }
    return false;
}

// Lays out a partition that does not carry the magic yet. Each tag goes through freeTag(), which
// builds the free list as a stack, so the highest index is handed out first.
void J1Replay::setupTagCache(unsigned long size, unsigned long j1Size)
{
    QV_ASSERT_CMP(tagCache, !=, nullptr);
    QV_ASSERT_CMP(tagCache->magic, !=, J1_REPLAY_MAGIC);
    QV_ASSERT_CMP(j1Size, >=, J1_FLUSH_THRESHOLD);
    bulk.reset(80);
    trans.reset(50);
    UINT32 count = 0;
    // Counts the whole tags that fit behind the header: room for ten and a half tags gives 10.
    while (count < MAX_REPLAY_TAGS && sizeof(J1ReplayHeader) + sizeof(J1ReplayTag) * (count + 1) <= size) {
        freeTag(*tagAt(count));
        ++count;
    }
    // Cleared after the loop, because freeTag() subtracted whatever numBufs each tag's memory
    // happened to hold.
    qvAtomicSet32(&bulk.flushed, 0);
    qvAtomicSet32(&trans.flushed, 0);
    tagCache->numTags = count;
    // The magic goes in last, behind a fence: if power fails before it, the partition still counts
    // as not laid out, rather than as valid with a wrong count.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    tagCache->magic = J1_REPLAY_MAGIC;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    TRACE(j1rTraceAllInfo) << "J1R::setupTagCache: J1 replay tag cache "
                           << "initialised with " << count << " tags" << std::endl;
}

// The increment is not atomic; the exclusive tagCacheLock is what keeps two tags from getting the
// same order.
UINT32 J1Replay::getSequenceNum()
{
    if (InLabMode()) {
        QV_ASSERT(tagCacheLock.isExclusiveLocked() && tagCacheLock.OwnsLock());
    }
    return ++tagNum;
}

// Returns null when no tag is free or when the order span is used up. The caller holds
// tagListLock, as the allocated list is read here; the lock order is therefore tagListLock, then
// tagCacheLock.
J1ReplayTag* J1Replay::takeFreeTag()
{
    LockObject::ExclusiveLockInstance hold(&tagCacheLock);
    if (freeList == nullptr) {
        if (InLabMode()) {
            QV_ASSERT_CMP(numFree, ==, 0U);
        }
        return nullptr;
    }
    // tagNum + 1 is the order this tag would get. It is checked against the oldest live tag before
    // anything is taken, so a refusal leaves the free list and the numbering unchanged.
    if (!allocatedList.empty() && !ioOrderSpanAllows(tagAt(allocatedList.front())->order, tagNum + 1)) {
        return nullptr;
    }
    if (InLabMode()) {
        QV_ASSERT_CMP(numFree, >, 0U);
    }
    J1ReplayTag* tag = freeList;
    --numFree;
    freeList = tag->getNextTag();
    tag->next = 0;
    tag->order = getSequenceNum();
    return tag;
}

J1ReplayTag* J1Replay::allocateTag(ClientRequest& request)
{
    PerfSamplerLimitForced sample(&allocationTimings, "Long J1 Tag Allocation, duration = ", kLongAllocationUs, 0);
    J1ReplayTag* tag = nullptr;
    {
        // The order is taken and the tag appended in one hold, so the
        // allocated list is in IO order and its head is the oldest live tag.
        TagListHold hold(tagListLock);
        while ((tag = takeFreeTag()) == nullptr) {
            TRACE(j1rTraceVrbmFlow) << "J1R:allocateTag: NO TAGS" << std::endl;
            // The list lock is released while sleeping, because abortTag() needs it to take a tag
            // off the list and so make progress possible here.
            hold.unlock();
            (void)vx::taskDelay(1); // a failed delay only retries sooner
            hold.lock();
        }
        setTagState(*tag, J1ReplayTag::ALLOCATED);
        addTagToAllocatedList(*tag);
    }
    // The tag is already in the list, but its fields are not yet this request's; ALLOCATED marks
    // that until fillTag() has run.
    fillTag(*tag, request);
    return tag;
}

// `next` has two uses: the link while a tag is free, and this marker while it is in the allocated
// list.
void J1Replay::addTagToAllocatedList(J1ReplayTag& tag)
{
    QV_ASSERT_CMP(tag.next, !=, ALLOCATED_LIST_MARKER);
    tag.next = ALLOCATED_LIST_MARKER;
    allocatedList.push_back(indexOf(tag));
}

void J1Replay::fillTag(J1ReplayTag& tag, ClientRequest& request)
{
    DataStore* store = request.writeStore;
    UINT32 startOffset = 0;
    UINT32 numBufs = 0;
    if ((request.flags & kWithoutJournalData) == 0) {
        // The offset of the data within the journal: data at 0x20004000 with the journal at
        // 0x20000000 gives 0x4000. Requests without journal data keep offset 0 and numBufs 0 and
        // charge no pool.
        startOffset = addressWord(DataStore::BlockAt(store->BlocksBegin()).Data()) - addressWord(j1Start);
        numBufs = j1BuffersFor(request.length);
        (void)qvAtomicAdd32(request.length > kTransMaxSectors ? &bulk.pending : &trans.pending, numBufs);
    }
    tag.LUN = request.lun;
    tag.setLba(request.lba);
    tag.startOffset = startOffset;
    tag.len = request.length;
    tag.numBufs = numBufs;
    tag.store = addressWord(store);
    storeState(tag, J1ReplayTag::FILLING);
    // Taken for requests without journal data too, so writeStore must not be null. decRef() is the
    // counterpart.
    store->IncRef();
    // A record read back after a power loss is whole, or neither PENDING,
    // EXECUTED nor TESTING.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    storeState(tag, (request.flags & kUndecided) != 0 ? J1ReplayTag::TESTING : J1ReplayTag::PENDING);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Only the move to EXECUTED has side effects: tick, counters and a possible flush before the call
// returns. Other states are stored without checking the old one.
void J1Replay::setTagState(J1ReplayTag& tag, J1ReplayTag::ReplayTagState state)
{
    TRACE(j1rTraceVrbhFlow) << "J1R:setTagState: " << tag.getTagState() << "->" << state << std::endl;
    if (state != J1ReplayTag::EXECUTED) {
        storeState(tag, state);
        return;
    }
    const J1ReplayTag::ReplayTagState old = tag.getTagState();
    // These checks keep a tag from being counted twice in the executed totals or revived after it
    // was given back.
    QV_ASSERT_CMP(old, !=, J1ReplayTag::FLUSHED);
    QV_ASSERT_CMP(old, !=, J1ReplayTag::FREE);
    QV_ASSERT_CMP(old, !=, J1ReplayTag::EXECUTED);
    tag.executeTick = static_cast<UINT32>(vx::tickGet());
    (void)qvAtomicInc64(&totalExecutedIo);
    storeState(tag, J1ReplayTag::EXECUTED);
    accountForExecutedJ1Space(tag);
    // A failed flush is retried by the next one; the tag stays EXECUTED.
    (void)flushIfNeeded(false, false);
}

// Gives back a tag whose request was not executed. With numBufs 8, pending drops by 8 and flushed
// rises by 8, which freeTag() then takes off again.
void J1Replay::abortTag(J1ReplayTag& tag)
{
    const J1ReplayTag::ReplayTagState state = tag.getTagState();
    QV_ASSERT(state == J1ReplayTag::PENDING || state == J1ReplayTag::TESTING);
    {
        TagListHold hold(tagListLock);
        QV_ASSERT_CMP(tag.next, ==, ALLOCATED_LIST_MARKER);
        // Done while `next` still holds the marker, as freeTag() reuses that field for its link.
        allocatedList.erase(indexOf(tag));
    }
    setTagState(tag, J1ReplayTag::FLUSHED);
    BufferPool& pool = poolOf(tag);
    (void)qvAtomicAdd32(&pool.flushed, tag.numBufs);
    (void)qvAtomicSub32(&pool.pending, tag.numBufs);
    // Has to come before freeTag(): once on the free list, the tag can be taken by another
    // request, which overwrites its store word.
    tag.decRef();
    freeTag(tag);
}

// The tag must already be off the allocated list with its store reference dropped. FREE is set
// before the tag is linked, because another thread may take it as soon as the lock is released.
void J1Replay::freeTag(J1ReplayTag& tag)
{
    setTagState(tag, J1ReplayTag::FREE);
    LockObject::ExclusiveLockInstance hold(&tagCacheLock);
    tag.next = addressWord(freeList);
    freeList = &tag;
    ++numFree;
    (void)qvAtomicSub32(&poolOf(tag).flushed, tag.numBufs);
}

// Only meaningful for tags of this cache, since it is the distance from tag 0.
UINT32 J1Replay::indexOf(const J1ReplayTag& tag) const { return static_cast<UINT32>(&tag - tagAt(0)); }

UINT32 J1Replay::getNumFree() const
{
    LockObject::ExclusiveLockInstance hold(&tagCacheLock);
    return numFree;
}

UINT32 J1Replay::allocatedListLength() const
{
    TagListHold hold(tagListLock);
    return allocatedList.size();
}

// The oldest live tag, or null. The lock is released on return, so the tag may leave the list
// while the caller looks at it.
J1ReplayTag* J1Replay::allocatedListHead() const
{
    TagListHold hold(tagListLock);
    return allocatedList.empty() ? nullptr : tagAt(allocatedList.front());
}
