/*
 * Drives host writes through the journal from both ends and judges the result. HostPath::submit
 * takes a write into the journal, files it in a sharded map of requests in flight and hands it to
 * WriteJournal on the caller's thread. The drains' elements reach the WriteWorkers threads over
 * two queues, where each is checked, locked, written through the CAT and handed back. The end of a
 * request comes in through HostPath::ReleaseRequest, possibly while submit is still running, so a
 * record lives until both sides have dropped it. The remaining functions wait for an empty
 * journal, check its counters, and make and verify a seeded workload.
 */
#include "tests/support/J1HarnessHost.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagDrain.h"
#include "ixo/writejournal/J1TagList.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ThreadRunner.h"

namespace j1harness {

namespace {

// The journal's hand-over queue of the kind.
MSG_Q_ID queueOf(bool transIO)
{
    J1Tag& tags = *J1Tag::GetInstance();
    return transIO ? tags.drainMsgQTrans : tags.drainMsgQBulk;
}

// The drain's limit of entries for an element of the kind; a limit of 0
// counts as 1, as the drains take it.
UINT32 setLimit(bool transIO)
{
    J1Tag& tags = *J1Tag::GetInstance();
    return std::max<UINT32>(1, transIO ? tags.EffectiveMaxTransSets() : tags.maxBulkSets);
}

UINT64 clusterOf(UINT64 lba) { return lba >> SystemDrivePackInfo.mClusterSectorBits; }

// Whether sector `s` of the write lies in a cluster the write covers whole.
bool wholeClusterInside(const HostWrite& write, UINT64 s)
{
    // With clusters of 8 sectors, a write of 16 sectors at LBA 4 covers 4 to 19: sector 9 lies in
    // cluster 8 to 15 and counts, sectors 5 and 17 do not.
    const UINT64 sectors = UINT64{1} << SystemDrivePackInfo.mClusterSectorBits;
    const UINT64 first = clusterOf(s) * sectors;
    return first >= write.lba && first + sectors <= write.lba + write.sectors;
}

} // namespace

WriteWorkers::WriteWorkers(unsigned perKind)
{
    // These take every element: the dispatcher's own write threads go.
    Dispatcher::GetInstance()->StopWriteThreads();
    J1EnableDrainThreads(); // the drains hand elements out once workers take them
    for (unsigned i = 0; i < perKind; ++i) {
        // Bulk first, then trans: even places in mThreads are bulk workers and odd ones trans
        // workers, which stop() relies on to send each queue its share of null elements.
        for (const bool transIO : {false, true}) {
            mThreads.push_back(std::make_unique<threadtest::Runner>(transIO ? "tJ1WrTr" : "tJ1WrBu", kWorkerPriority,
                                                                    [this, transIO] { run(transIO); }));
        }
    }
}

WriteWorkers::~WriteWorkers() { stop(); }

void WriteWorkers::stop()
{
    // The destructor calls this again after an explicit stop; a second round of null elements
    // would stay in the queues with no worker to take them.
    if (mStopping.exchange(true)) {
        return;
    }
    // One null element per worker, behind what the drains queued already.
    for (size_t i = 0; i < mThreads.size(); ++i) {
        PostWriteElem* none = nullptr;
        // The parity follows the constructor's order of creation. With perKind 2, indexes 0 and 2
        // go to the bulk queue, 1 and 3 to the trans queue.
        const bool transIO = i % 2 == 1;
        EXPECT_EQ(vx::msgQSend(queueOf(transIO), reinterpret_cast<char*>(&none), sizeof none, WAIT_FOREVER,
                               vx::MSG_PRI_NORMAL),
                  OK);
    }
    mThreads.clear();
}

ElementFaults WriteWorkers::faults() const
{
    std::lock_guard<std::mutex> hold(mFaultLock);
    return mFaults;
}

void WriteWorkers::fault(const std::string& what)
{
    std::lock_guard<std::mutex> hold(mFaultLock);
    // Every fault counts, but only the first text is kept: later ones are often its consequences.
    if (mFaults.count++ == 0) {
        mFaults.first = what;
    }
}

// All that is wrong with one element goes into one text, so an element adds at most one to the
// fault count per pass, however many rules it breaks.
void WriteWorkers::check(const PostWriteElem& pwe)
{
    std::ostringstream why;
    const UINT32 entries = pwe.GetNumEntries();
    if (entries == 0 || entries > setLimit(pwe.transIO)) {
        why << entries << " entries, the limit is " << setLimit(pwe.transIO) << "; ";
    }
    UINT64 sum = 0;
    // Bounded by the array as well as by the count, so that an element with a bad count is
    // reported rather than read past its end.
    for (UINT32 i = 0; i < std::min<UINT32>(entries, PostWriteElem::MAX_SETS); ++i) {
        const PostWriteElem::Entry& entry = pwe.entries[i];
        sum += entry.length;
        if (i == 0) {
            continue;
        }
        const PostWriteElem::Entry& before = pwe.entries[i - 1];
        if (entry.lun != before.lun) {
            why << "entry " << i << " of LUN " << entry.lun << " after LUN " << before.lun << "; ";
        }
        // Touching entries pass here but may still share a cluster. With 8-sector clusters, an
        // entry of 8 at LBA 100 ends at 108: a next entry at 107 overlaps, one at 108 shares
        // cluster 13 and is a fault unless the element is one-at-a-time, one at 112 is fine.
        if (before.lba + before.length > entry.lba) {
            why << "entry " << i << " at " << entry.lba << " before the end of the one before, "
                << before.lba + before.length << "; ";
        } else if (!pwe.oneAtATime && clusterOf(before.lba + before.length - 1) == clusterOf(entry.lba)) {
            why << "entries " << i - 1 << " and " << i << " share cluster " << clusterOf(entry.lba) << "; ";
        }
    }
    if (sum != pwe.totalLength) {
        why << "lengths add up to " << sum << ", totalLength " << pwe.totalLength << "; ";
    }
    if (!why.str().empty()) {
        std::ostringstream element;
        element << pwe;
        fault(why.str() + "\n" + element.str());
    }
}

bool WriteWorkers::writeBack(PostWriteElem& pwe)
{
    // The status serves both steps: when the lock fails, the write is skipped and the lock's error
    // is what counts as the failure below.
    StatusCode status = SystemManager::GetInstance()->pHostLbaCacheTracker->LockRangeMultiple(
        pwe, SystemDrivePackInfo.mClusterSectorBits, true, true);
    const bool locked = status.ok();
    if (locked) {
        status = CATManager::GetInstance()->WriteData(pwe, false);
    }
    // Counted from 1, so the initial mHoldAt of 0 matches no element. An element taken again after
    // a failure gets a new number, and its tags are added again.
    const UINT64 number = mElements.fetch_add(1) + 1;
    mTags += pwe.numTags;
    if (number == mHoldAt.load()) {
        mHolding = true;
        for (;;) {
            (void)vx::taskDelay(vx::sysClkRateGet()); // until the cut
        }
    }
    if (status.failed()) {
        ++mFailures;
    }
    // A failed write-back goes back to the workers, tags and cached ranges
    // kept: the journal owns the element again.
    return WriteJournal::GetInstance()->PostWriteComplete(pwe, locked).value != StatusCode::RetryRequest;
}

void WriteWorkers::run(bool transIO)
{
    for (;;) {
        SlabPostWriteElem* taken = nullptr;
        // Blocks until the drains or stop() put something on the queue of this kind; stop()'s null
        // element ends the thread.
        J1Tag::GetInstance()->WaitForCoalescedPWE(&taken, transIO);
        if (taken == nullptr) {
            return; // stopped
        }
        IOTracker iot(IOTracker::WRITE);
        taken->setIot = &iot;
        check(*taken);
        // On false the journal has the element again and will hand it out anew, so deleting it
        // here would leave the journal a dangling pointer.
        if (writeBack(*taken)) {
            delete taken;
        }
    }
}

// ---- the host path ----

struct HostPath::InFlight {
    explicit InFlight(AckedWrite acked) : request(IOTracker::WRITE), acked(acked) {}
    ClientRequest request;
    AckedWrite acked;
    // The handler's and the journal's.
    std::atomic<int> holds{2};
    std::atomic<int> finishes{0};
};

HostPath::HostPath(WJMemoryPool& pool, const WriteLog& log)
    : J1Relay(Registered<J1Neighbours>::Get()), mPool(pool), mLog(log)
{
    // The base class was given the neighbours registered until now, before this line replaces
    // them; in the other order the relay would pass its calls to itself.
    mReplaced = Registered<J1Neighbours>::Set(this);
}

// Withdrawing comes last, since requests still in flight need ReleaseRequest to reach this object.
// A wait that runs out fails the test and then goes on.
HostPath::~HostPath()
{
    {
        std::unique_lock<std::mutex> hold(mDroppedLock);
        EXPECT_TRUE(mAllDropped.wait_for(hold, testwait::kFinishLimit, [this] { return mLive.load() == 0; }))
            << mLive.load() << " requests never finished";
    }
    Registered<J1Neighbours>::Withdraw(this, mReplaced);
}

bool HostPath::submit(const HostWrite& write, UINT32 serial)
{
    auto made = std::make_unique<InFlight>(AckedWrite{});
    ClientRequest& request = made->request;
    // On null nothing has been counted or filed yet, and the record simply goes away with `made`.
    J1ReplayTag* tag = takeIntoJournal(mPool, write, serial, request);
    if (tag == nullptr) {
        return false;
    }
    made->acked = ackedWrite(write, serial, *tag);
    // Counted and filed before the journal sees the request: a worker may release it before the
    // Process call returns, and finish() must find it by then. The block ends the shard's lock
    // first, because finish() and drop() take the same one.
    ++mLive;
    {
        Shard& shard = shardOf(request);
        std::lock_guard<std::mutex> hold(shard.lock);
        shard.inFlight.emplace(&request, std::move(made));
    }
    ++mSubmitted;
    // In asynchronous mode the write is logged before the journal gets it; the RESP flag then
    // keeps finish() from logging it a second time.
    if (!TopEnd::GetInstance()->SynchronousModeSet()) {
        request.flags |= ClientRequest::RESP; // the transport answered
        mLog.append(ackedWrite(write, serial, *tag));
    }
    WriteJournal& journal = *WriteJournal::GetInstance();
    const StatusCode status = write.unmap ? journal.ProcessHostTrim(request) : journal.ProcessHostWrite(request);
    const bool taken = status.ok();
    if (!taken) {
        // As the handlers answer a refused request: with its error, once,
        // its store's reference given back (no tag took it over).
        ++mRefused;
        // No ReleaseRequest is expected for a refused request, so this branch drops the journal's
        // hold too: holds go from 2 to 1 here and to 0 at the common drop below. finish() must
        // come before them, as it looks the record up.
        request.writeStore->DecRef();
        finish(request);
        drop(request);
    }
    drop(request);
    return taken;
}

HostPath::Shard& HostPath::shardOf(const ClientRequest& request)
{
    // The records are heap blocks: their low bits say little.
    const auto address = static_cast<UINT32>(reinterpret_cast<uintptr_t>(&request));
    // The product wraps at 32 bits and its top 6 bits give 0 to 63, one value per shard. Address
    // 0x10 becomes 1 and lands in shard 39, address 0x20 becomes 2 and lands in shard 15. More
    // than 64 shards would need a smaller shift.
    return mShards[((address >> 4) * 2654435761u >> 26) % kShards];
}

// The pointer outlives the shard's lock because the map owns records by unique_ptr; it stays valid
// only while the caller's side still has its hold.
HostPath::InFlight* HostPath::find(ClientRequest& request)
{
    Shard& shard = shardOf(request);
    std::lock_guard<std::mutex> hold(shard.lock);
    auto found = shard.inFlight.find(&request);
    return found == shard.inFlight.end() ? nullptr : found->second.get();
}

// finish() goes first: this may be the last hold, and drop() then destroys the record that
// contains the request itself.
void HostPath::ReleaseRequest(ClientRequest& request)
{
    // The harness's requests are its own, never the request manager's:
    // their answer and release are the harness's alone.
    finish(request);
    drop(request);
}

void HostPath::finish(ClientRequest& request)
{
    InFlight* flight = find(request);
    if (flight == nullptr) {
        ADD_FAILURE() << "a request the harness never submitted was finished";
        return;
    }
    // The first caller gets 0 and goes on; any later one is only counted, so a write is not logged
    // twice.
    if (flight->finishes.fetch_add(1) != 0) {
        ++mFinishedTwice;
        return;
    }
    ++mFinished;
    // RESP is still clear here in synchronous mode only. A request that ended in error is not
    // logged, as the host was not told that it succeeded.
    if ((request.flags & ClientRequest::RESP) == 0 && request.status.ok()) {
        request.flags |= ClientRequest::RESP;
        mLog.append(flight->acked); // answered now, after write-back
    }
}

void HostPath::drop(ClientRequest& request)
{
    InFlight* flight = find(request);
    // fetch_sub returns the value before: 2 for the first drop, 1 for the last, which alone goes
    // on to erase the record.
    if (flight == nullptr || flight->holds.fetch_sub(1) != 1) {
        return;
    }
    {
        Shard& shard = shardOf(request);
        std::lock_guard<std::mutex> hold(shard.lock);
        shard.inFlight.erase(&request);
    }
    if (mLive.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> hold(mDroppedLock);
        mAllDropped.notify_all();
    }
}

bool waitForJ1Empty()
{
    J1Tag& tags = *J1Tag::GetInstance();
    // Woken once only: a drain hands out a list's last few tags after a
    // tick in which nothing woke it and no request came, as on an idle
    // unit; a wake at every look would keep them in for ever.
    tags.WakeJ1TagDrainThread(false);
    tags.WakeJ1TagDrainThread(true);
    // Both are needed: no tag allocated in J1, and the replay tags clean as well.
    const bool empty =
        testwait::eventually([&] { return tags.numTagsAllocated() == 0 && J1Replay::GetInstance()->isClean(false); },
                             testwait::kFinishLimit);
    EXPECT_TRUE(empty) << tags.numTagsAllocated() << " tags left";
    return empty;
}

UINT64 replayFlushes()
{
    std::ostringstream timings;
    J1Replay::GetInstance()->J1PerfInfo(timings, true, false);
    const std::string text = timings.str();
    const size_t at = text.find("Samples=");
    // Skips the 8 characters of "Samples=" and reads digits up to the first other character:
    // "Samples=12 " gives 12. Only the first match counts, and a text without one gives 0.
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 8));
}

void expectTagStreamsEmpty(const std::vector<UINT32>& luns)
{
    J1Tag& tags = *J1Tag::GetInstance();
    // Pointers to the live counters, each loaded on its own below: this is no snapshot, so call it
    // when the journal is at rest, as after waitForJ1Empty().
    const std::pair<const char*, const std::atomic<UINT32>*> wide[] = {
        {"mNumTags", &tags.mNumTags},
        {"mNumTransTags", &tags.mNumTransTags},
        {"mNumBulkTags", &tags.mNumBulkTags},
        {"mNumTransStreams", &tags.mNumTransStreams},
        {"mNumBulkStreams", &tags.mNumBulkStreams},
        {"mUnprocessedCapacity", &tags.mUnprocessedCapacity},
        {"mUnprocessedTransCapacity", &tags.mUnprocessedTransCapacity},
        {"mUnprocessedBulkCapacity", &tags.mUnprocessedBulkCapacity},
        {"mUsedCapacity", &tags.mUsedCapacity},
        {"mUsedTransCapacity", &tags.mUsedTransCapacity},
        {"mUsedBulkCapacity", &tags.mUsedBulkCapacity},
    };
    for (const auto& [name, count] : wide) {
        EXPECT_EQ(count->load(), 0u) << name;
    }
    EXPECT_EQ(tags.numTagsAllocated(), 0u);
    for (const UINT32 lun : luns) {
        const J1TagList* list = tags.FindTagListForLUN(lun);
        if (list == nullptr) {
            continue; // never written
        }
        const std::pair<const char*, const std::atomic<UINT32>*> perLun[] = {
            {"mUsedBulkCapacity", &list->mUsedBulkCapacity},
            {"mUsedTransCapacity", &list->mUsedTransCapacity},
            {"mUnprocessedBulkCapacity", &list->mUnprocessedBulkCapacity},
            {"mUnprocessedTransCapacity", &list->mUnprocessedTransCapacity},
            {"mNumTransTags", &list->mNumTransTags},
            {"mNumBulkTags", &list->mNumBulkTags},
        };
        for (const auto& [name, count] : perLun) {
            EXPECT_EQ(count->load(), 0u) << "LUN " << lun << " " << name;
        }
    }
}

// ---- the handlers' seeded workload ----

std::vector<HostWrite> handlerWorkload(unsigned handler, UINT32 count, UINT32 seed, const std::vector<UINT32>& luns)
{
    // Must not exceed kStripeSectors, or the range of offsets below would wrap around.
    constexpr UINT32 kMostSectors = 1024;
    constexpr UINT64 kStripes = kSoakWindowSectors / kStripeSectors;
    // The generator's raw output is used without a distribution, so a seed gives the same writes
    // with every standard library. Reordering the draws below changes the workload of every seed.
    std::mt19937 random(seed * 7919 + handler);
    std::vector<HostWrite> writes;
    for (UINT32 i = 0; i < count; ++i) {
        HostWrite write;
        // `luns` must not be empty: the remainder by 0 is undefined.
        write.lun = luns[random() % luns.size()];
        write.sectors = 1 + random() % kMostSectors;
        // The window has 64 stripes, 16 per handler. Handler 2 drawing 5 gets stripe 22, which
        // starts at LBA 45056; a write of 1000 sectors may then start up to 1048 further and ends
        // at 47104 at the latest, the stripe's end.
        const UINT64 stripe = (random() % (kStripes / kHandlers)) * kHandlers + handler;
        write.lba = stripe * kStripeSectors + random() % (kStripeSectors - write.sectors + 1);
        write.unmap = random() % 8 == 0;
        writes.push_back(write);
    }
    return writes;
}

size_t expectLunsAsAcknowledgedOrLater(const std::vector<std::vector<HostWrite>>& handlers,
                                       const std::vector<AckedWrite>& acked, const std::vector<UINT32>& luns)
{
    std::set<UINT32> ackedSerials;
    for (const AckedWrite& write : acked) {
        ackedSerials.insert(write.serial);
    }
    return expectLuns(luns, kSoakWindowSectors, [&](UINT32 lun) {
        // Zeros until a handler's first write; an acknowledged write
        // leaves only itself, a later one adds itself.
        std::vector<std::vector<UINT32>> allowed(kSoakWindowSectors, std::vector<UINT32>{0});
        // The order of handlers does not matter, as their stripes are disjoint; within a handler,
        // the index order is the order in which its writes must have been submitted.
        for (unsigned h = 0; h < handlers.size(); ++h) {
            for (UINT32 i = 0; i < handlers[h].size(); ++i) {
                const HostWrite& write = handlers[h][i];
                if (write.lun != lun) {
                    continue;
                }
                // The submitting test must have used the same serials. They start at 0x01000001,
                // so 0 is free to stand for zeros.
                const UINT32 serial = handlerSerial(h, i);
                const bool wasAcked = ackedSerials.contains(serial);
                for (UINT64 s = write.lba; s < write.lba + write.sectors; ++s) {
                    // An unmap gives back only its whole clusters; the
                    // rest of it may keep what it held.
                    const bool replaces = !write.unmap || wholeClusterInside(write, s);
                    if (wasAcked && replaces) {
                        // Everything older is ruled out. If a sector's writes 1 and 3 were
                        // acknowledged and 2 and 4 were not, the set goes {1}, {1, 2}, {3}, {3,
                        // 4}.
                        allowed[s].assign(1, write.unmap ? 0 : serial);
                    } else {
                        // An acknowledged unmap that covers only part of the sector's cluster also
                        // comes here: zeros become allowed beside what the sector could hold
                        // before.
                        allowed[s].push_back(write.unmap ? 0 : serial);
                    }
                }
            }
        }
        return allowed;
    });
}

} // namespace j1harness
