// The journal's whole host path under a process test, as the host request
// handlers and the dispatcher's write workers will drive it: a transport
// takes each write into the journal (J1Harness.h's takeIntoJournal) and a
// host request handler thread hands it to WriteJournal::ProcessHostWrite
// or ProcessHostTrim, answering a failure itself as the handlers do; the
// drain threads coalesce the tags into elements, and stand-in write
// workers take them (WaitForCoalescedPWE), lock them (LockRangeMultiple),
// write them back through the CAT and hand them back
// (PostWriteComplete).
//
// In asynchronous mode a write counts as acknowledged (logged) once its
// replay tag is allocated, as the transport answers it; in synchronous
// mode (TopEnd::setSynchronous) when the journal finishes it, through
// the release of its last tag (TopEnd::ReleaseRequest).
//
// Runs over a loaded pack whose journal is ready (J1HarnessStages.h).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/J1Harness.h"
#include "tests/support/J1Relay.h"

class PostWriteElem;

namespace threadtest {
class Runner;
}

namespace j1harness {

// The stand-in workers' priority: the dispatcher's write workers' default.
constexpr int kWorkerPriority = 120;

// What the stand-in workers found wrong in the elements they took; the
// first fault described.
struct ElementFaults {
    UINT64 count = 0;
    std::string first;
};

// Stand-in write workers: `perKind` threads on each hand-over queue. Every
// element is checked before it is written: one LUN, entries in ascending
// and disjoint LBA order, no cluster shared by two entries unless it is
// one-at-a-time, at most the drain's set limit of entries, and lengths
// that add up to its totalLength.
class WriteWorkers {
public:
    explicit WriteWorkers(unsigned perKind = 2);
    // Stops the workers (stop()).
    ~WriteWorkers();
    WriteWorkers(const WriteWorkers&) = delete;
    WriteWorkers& operator=(const WriteWorkers&) = delete;

    // Each worker ends once it has finished its element; elements the
    // drains queue later stay queued.
    void stop();

    // The worker that takes element `number` (counted from 1 over both
    // kinds) holds it after writing it back and before handing it back,
    // until the process ends: a power cut in the middle of an element.
    void holdElement(UINT64 number) { mHoldAt = number; }
    // Whether a worker is holding its element now.
    bool holding() const { return mHolding.load(); }

    UINT64 elements() const { return mElements.load(); }
    UINT64 tags() const { return mTags.load(); }
    // Elements whose write-back failed (each is written again).
    UINT64 failures() const { return mFailures.load(); }
    ElementFaults faults() const;

private:
    void run(bool transIO);
    void check(const PostWriteElem& pwe);
    // Locked, written back and handed back; false when the journal took
    // the element back to be written again.
    bool writeBack(PostWriteElem& pwe);
    void fault(const std::string& what);

    std::vector<std::unique_ptr<threadtest::Runner>> mThreads;
    std::atomic<bool> mStopping{false};
    std::atomic<UINT64> mHoldAt{0};
    std::atomic<bool> mHolding{false};
    std::atomic<UINT64> mElements{0};
    std::atomic<UINT64> mTags{0};
    std::atomic<UINT64> mFailures{0};
    mutable std::mutex mFaultLock;
    ElementFaults mFaults;
};

// The transport and the host request handlers. While it lives it stands
// in the journal's neighbours (J1Neighbours) in front of the system's own,
// to see every request finished.
class HostPath : public standins::J1Relay {
public:
    HostPath(WJMemoryPool& pool, const WriteLog& log);
    // Waits until every submitted request is finished and handed back.
    ~HostPath() override;
    HostPath(const HostPath&) = delete;
    HostPath& operator=(const HostPath&) = delete;

    // On the calling thread, a host request handler: the write taken as a
    // transport takes it (answered at once unless TopEnd is synchronous),
    // then ProcessHostWrite, or ProcessHostTrim for an unmap. False when
    // the journal refused it (answered with its error).
    bool submit(const HostWrite& write, UINT32 serial);

    UINT64 submitted() const { return mSubmitted.load(); }
    UINT64 finished() const { return mFinished.load(); }
    UINT64 refused() const { return mRefused.load(); }
    // Requests finished more than once: each is a fault.
    UINT64 finishedTwice() const { return mFinishedTwice.load(); }

    // The release is the harness's own, every other answer the system's.
    void ReleaseRequest(ClientRequest& request) override;

private:
    struct InFlight;

    // The request's end: answered (logged when still unanswered), counted
    // once.
    void finish(ClientRequest& request);
    // Drops one of the request's two holds (the handler's and the
    // journal's); the last gives the record back. The store's reference
    // that the request came with is its first tag's, which the journal
    // gives back.
    void drop(ClientRequest& request);
    InFlight* find(ClientRequest& request);

    // The requests in flight, spread over shards by address: the workers
    // finish an element's requests in a burst, and one map under one mutex
    // would make the handlers sleep behind them, which no transport does.
    struct Shard {
        std::mutex lock;
        std::map<ClientRequest*, std::unique_ptr<InFlight>> inFlight;
    };
    static constexpr size_t kShards = 64;
    Shard& shardOf(const ClientRequest& request);

    WJMemoryPool& mPool;
    const WriteLog& mLog;
    // The answers registered before, put back when the path ends.
    J1Neighbours* mReplaced = nullptr;
    std::array<Shard, kShards> mShards;
    std::atomic<UINT64> mLive{0};
    std::mutex mDroppedLock;
    std::condition_variable mAllDropped;
    std::atomic<UINT64> mSubmitted{0};
    std::atomic<UINT64> mFinished{0};
    std::atomic<UINT64> mRefused{0};
    std::atomic<UINT64> mFinishedTwice{0};
};

// Waits (generously) until J1 holds no tag and its replay tags are clean,
// waking the drains once; false (a test failure) if it never does.
bool waitForJ1Empty();
// Flushes of the disks' caches the replay tags have made so far (their
// flush timings' samples).
UINT64 replayFlushes();
// Fails the test at every J1-wide and per-LUN count and capacity of the tag
// streams that is not 0.
void expectTagStreamsEmpty(const std::vector<UINT32>& luns);

// ---- the handlers' seeded workload ----

// Four handler threads write over four LUNs, each LUN's first 64 MiB.
constexpr unsigned kHandlers = 4;
constexpr UINT64 kSoakWindowSectors = 131072;
// Each handler owns every fourth 1 MiB stripe of a LUN's window and writes
// only inside its own, so that one sector's writes come from one thread in
// its order, while the handlers' streams meet at the stripes' edges.
constexpr UINT64 kStripeSectors = 2048;

// The serial of a handler's write `index` (from 0): the handler in the top
// byte.
inline UINT32 handlerSerial(unsigned handler, UINT32 index) { return (handler + 1) << 24 | (index + 1); }

// Handler `handler`'s `count` writes and unmaps (one in eight) of 1 to
// 1024 sectors, seeded by `seed` and the handler, on `luns`.
std::vector<HostWrite> handlerWorkload(unsigned handler, UINT32 count, UINT32 seed, const std::vector<UINT32>& luns);

// Reads each LUN's window back through the CAT and fails the test at each
// sector that holds neither its last acknowledged write (by each handler's
// order) nor one of that handler's later writes; zeros stand for an unmap
// and for a sector never acknowledged. The sectors that hold neither.
size_t expectLunsAsAcknowledgedOrLater(const std::vector<std::vector<HostWrite>>& handlers,
                                       const std::vector<AckedWrite>& acked, const std::vector<UINT32>& luns);

} // namespace j1harness
