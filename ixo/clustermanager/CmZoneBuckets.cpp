/*
 * Hands out runs of contiguous clusters from a short list of zones and takes freed runs back,
 * keeping each zone's free runs in buckets by length. Alloc maps the calling core to one of four
 * orderings of the zones, so that cores start their search in different places, and tries an exact
 * run, then a cut, then several runs. The list lock guards the zone list and these orderings, and
 * is taken before an entry's own lock, which guards that zone's buckets and totals. The orderings
 * hold plain pointers into the list, so a change to the list must be followed by a rebuild under
 * the same exclusive lock.
 */
#include "ixo/clustermanager/CmZoneBuckets.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"

Trace CMZONETraceVRBMReplace("cmzone", "vrbm", "replace", false);
Trace CMZONETraceVRBMInUse("cmzone", "vrbm", "inuse", false);
Trace CMZONETraceVRBMAlloc("cmzone", "vrbm", "alloc", false);
Trace CMZONETraceVRBMDealloc("cmzone", "vrbm", "dealloc", false);
Trace CMZONETraceVRBMcore("cmzone", "vrbm", "core", false);
Trace CMZONETraceError("cmzone", "error", "flow", true);

namespace {

// Stands in for the zone number when AllocByZone traces a prefer slot that holds no entry.
constexpr unsigned long kNoZonePrinted = 4294967295UL;
constexpr unsigned kRunsDumped = 10;

// The microseconds since `start`, 0 when the time base went backwards.
UINT32 ElapsedUs(UINT64 start)
{
    const UINT64 now = getTimebase();
    return now > start ? static_cast<UINT32>(ticksToUs(now - start)) : 0;
}

// "Wed Jun 30 21:49:08 1993\n"
void PrintCalendarTime(std::ostream& os, INT32 seconds)
{
    const time_t time = seconds;
    // ctime_r needs room for at least 26 characters. Its text already ends in a newline, which is
    // why the fallback for a failed conversion is a bare newline and callers add none.
    char text[32];
    os << (ctime_r(&time, text) != nullptr ? text : "\n");
}

void DumpRuns(std::ostream& os, const dList<ClusterRunNode>& bucket)
{
    unsigned printed = 0;
    for (auto node = bucket.begin(); node != bucket.end() && printed < kRunsDumped; ++node, ++printed) {
        os << "      zone " << node->startCluster.zone << ", cluster " << node->startCluster.cluster
           << " numClusters=" << node->numberOfClusters << std::endl;
    }
}

// Rotations of prefer lists 2, 3 and 4 against list 1, by number of entries.
constexpr unsigned long kRotation[CmZoneBuckets::kMaxZones + 1][CmZoneBuckets::kNumPreferLists - 1] = {
    {0, 0, 0}, {0, 0, 0}, {1, 0, 1}, {1, 2, 0}, {1, 2, 3}, {2, 3, 4}, {2, 4, 5}, {2, 4, 6}, {2, 4, 6},
};

// The prefer list (index into the four) that a core searches by.
constexpr unsigned kListOfCore[CmZoneBuckets::kNumPreferLists] = {2, 0, 1, 3};

} // namespace

// ---- CmZoneBucketEntry ----

CmZoneBucketEntry::CmZoneBucketEntry() : CmZoneBucketEntry(0) {}

CmZoneBucketEntry::CmZoneBucketEntry(unsigned long zone) : mZone(zone), mBucketLock("CMzBucketLock", 44) {}

CmZoneBucketEntry::~CmZoneBucketEntry()
{
    // The buckets own their nodes, so runs still filed here are freed along with the entry.
    for (dList<ClusterRunNode>& bucket : mBuckets) {
        bucket.clearAndDelete();
    }
}

// Bucket i holds runs of exactly i clusters for i from 1 to MaxLinearClusterBuckets - 1, and
// bucket 0 collects the runs that are that long or longer. Code that reads a length from a bucket
// index must therefore treat 0 separately and ask the node itself.
unsigned long CmZoneBucketEntry::BucketOf(unsigned long count) { return count < MaxLinearClusterBuckets ? count : 0; }

// Takes ownership of the node. It is filed at the tail as it stands, without being joined to a
// neighbouring run, and both totals move under the same lock as the bucket so that they agree with
// its contents.
void CmZoneBucketEntry::Add(ClusterRunNode* node)
{
    ReentrantLockObject::LockInstance hold(&mBucketLock);
    mBuckets[BucketOf(node->numberOfClusters)].push_back(node);
    mNumClusters += node->numberOfClusters;
    ++mNumRuns;
}

void CmZoneBucketEntry::GetMemAndAdd(const ClusterRun* runs, unsigned long n)
{
    // Add takes this lock again for each run, which works because the lock is reentrant. Holding
    // it around the loop makes the whole batch appear at once to other threads.
    ReentrantLockObject::LockInstance hold(&mBucketLock);
    for (unsigned long i = 0; i < n; ++i) {
        Add(new ClusterRunNode(runs[i]));
    }
}

// A zone is worn when it has few clusters left or when it has broken up into many runs of a single
// cluster. A cluster count equal to the minimum already qualifies, while the number of
// single-cluster runs has to exceed its maximum.
bool CmZoneBucketEntry::ShouldReplaceZone() const
{
    if (mNumClusters <= MIN_CLUSTERS_TO_REPLACE) {
        TRACE(CMZONETraceVRBMReplace) << cmTask << "CmPT:ShouldReplaceZone(): z=" << mZone << ": numClusters("
                                      << mNumClusters << ") < MIN_CLUSTERS_TO_REPLACE(" << MIN_CLUSTERS_TO_REPLACE
                                      << ")" << std::endl;
        return true;
    }
    if (mBuckets[1].size() > MAX_LEN1_RUNS) {
        TRACE(CMZONETraceVRBMReplace) << cmTask << "CmPT:ShouldReplaceZone(): z=" << mZone << ": Len1BucketRuns("
                                      << mBuckets[1].size() << ") > MAX_LEN1_RUNS(" << MAX_LEN1_RUNS << ")"
                                      << std::endl;
        return true;
    }
    return false;
}

// The first worn zone to report wins: a value other than 0 is left alone, since 0 means that
// nothing has been reported yet. The pulls call this last, with the entry's lock held, so the
// verdict describes the entry after the pull.
void CmZoneBucketEntry::ReportReplacement(unsigned long& replaceZone) const
{
    if (ShouldReplaceZone() && replaceZone == 0) {
        replaceZone = mZone;
    }
}

// Returns the bucket with the longest runs, or nothing when the entry is empty. Bucket 0 outranks
// the others although its index is the lowest, because its runs are longer than those in any
// numbered bucket.
std::optional<unsigned long> CmZoneBucketEntry::LargestRunBucket() const
{
    // The decrement happens inside the test, so the body sees MaxLinearClusterBuckets - 1 down to
    // 1 and never 0, which is handled by the returns.
    for (unsigned long bucket = MaxLinearClusterBuckets; bucket-- > 1;) {
        if (!mBuckets[bucket].empty()) {
            return mBuckets[0].empty() ? bucket : 0;
        }
    }
    return mBuckets[0].empty() ? std::nullopt : std::optional<unsigned long>(0);
}

// For long runs this is the length of the head of bucket 0, not the maximum over that bucket. The
// head is also the one long run that BucketForCut considers, so a request of this size can be cut
// from this entry. An empty entry gives 0.
unsigned long CmZoneBucketEntry::LargestRun() const
{
    ReentrantLockObject::LockInstance hold(&mBucketLock);
    const std::optional<unsigned long> bucket = LargestRunBucket();
    if (!bucket) {
        return 0;
    }
    return *bucket == 0 ? mBuckets[0].front()->numberOfClusters : *bucket;
}

std::optional<unsigned long> CmZoneBucketEntry::BucketForCut(unsigned long req) const
{
    // Only the head of the long runs is looked at: cut runs go to the tail,
    // which spreads the cuts over all of them.
    if (!mBuckets[0].empty()) {
        // While there are long runs the numbered buckets are not tried, even if the head is too
        // short for the request. The search then moves on to another method or zone.
        return req <= mBuckets[0].front()->numberOfClusters ? std::optional<unsigned long>(0) : std::nullopt;
    }
    // Without long runs the shortest run that fits is taken, which leaves the longer ones whole.
    // For a request of 5 the buckets 5, 6, 7 and so on are tried in turn; a request of
    // MaxLinearClusterBuckets or more skips the loop and finds nothing.
    for (unsigned long bucket = req; bucket < MaxLinearClusterBuckets; ++bucket) {
        if (!mBuckets[bucket].empty()) {
            return bucket;
        }
    }
    return std::nullopt;
}

// Removes a whole run from the entry and frees it. The bucket must be the one the node is filed
// in, and its length must still be the one that was added to the total. Callers copy what they
// need from the node first.
void CmZoneBucketEntry::DropNode(unsigned long bucket, ClusterRunNode* node)
{
    mBuckets[bucket].remove(node);
    mNumClusters -= node->numberOfClusters;
    --mNumRuns;
    delete node;
}

// Serves a request with a run of exactly that length. Longer requests must be kept away by the
// caller, because bucket indexes end below MaxLinearClusterBuckets and the assertion enforces it.
StatusCode CmZoneBucketEntry::PullFromLenBucket(unsigned long req, std::span<ClusterRun> out, unsigned long& outCount,
                                                unsigned long& replaceZone)
{
    IXO_ASSERT_CMP("requestedClusters", req, <, "MaxLinearClusterBuckets", MaxLinearClusterBuckets);
    ReentrantLockObject::LockInstance hold(&mBucketLock);
    StatusCode status = StatusCode::NotFound;
    outCount = 0;
    // A request of 0 would index the bucket of long runs, so it is turned away here as not found.
    if (req != 0 && !mBuckets[req].empty()) {
        if (out.empty()) {
            // Without room in the output the run stays in its bucket, and the status tells the
            // caller that space for runs, not clusters, was lacking.
            status = StatusCode::CM_TooManyRuns;
        } else {
            out[0] = *mBuckets[req].front();
            DropNode(req, mBuckets[req].front());
            outCount = 1;
            status = StatusCode::Success;
        }
    }
    ReportReplacement(replaceZone);
    return status;
}

// Serves a request from the front of a run at least that long. Pulling 3 clusters from a run of 10
// that starts at cluster 40 hands out 40 to 42 and files the remaining 7, starting at 43, under
// their new length.
StatusCode CmZoneBucketEntry::PullFromBiggerRun(unsigned long req, std::span<ClusterRun> out, unsigned long& outCount,
                                                unsigned long& replaceZone)
{
    ReentrantLockObject::LockInstance hold(&mBucketLock);
    StatusCode status = StatusCode::NotFound;
    outCount = 0;
    const std::optional<unsigned long> bucket = req == 0 ? std::nullopt : BucketForCut(req);
    if (bucket && out.empty()) {
        status = StatusCode::CM_TooManyRuns;
    } else if (bucket) {
        ClusterRunNode* node = mBuckets[*bucket].front();
        out[0] = ClusterRun{{mZone, node->startCluster.cluster}, static_cast<UINT32>(req)};
        outCount = 1;
        if (node->numberOfClusters == req) {
            DropNode(*bucket, node);
        } else {
            // The node leaves its old bucket before its length changes and joins the tail of the
            // bucket for the new length. The run count stays as it was, since one run is still
            // there, and only the cluster total drops.
            mBuckets[*bucket].remove(node);
            node->startCluster.cluster += req;
            node->numberOfClusters -= req;
            mBuckets[BucketOf(node->numberOfClusters)].push_back(node);
            mNumClusters -= req;
        }
        status = StatusCode::Success;
    }
    ReportReplacement(replaceZone);
    return status;
}

// Gathers a request from several runs of this zone, all or nothing: if the pull stops halfway, the
// runs already taken go back and outCount is 0 again.
StatusCode CmZoneBucketEntry::PullFromMultiBuckets(unsigned long req, std::span<ClusterRun> out,
                                                   unsigned long& outCount, unsigned long& replaceZone)
{
    ReentrantLockObject::LockInstance hold(&mBucketLock);
    outCount = 0;
    // The entry must hold more than the request: it is not emptied here.
    StatusCode status = mNumClusters > req ? PullLargestFirst(req, out, outCount) : StatusCode::NotFound;
    if (status.failed() && outCount > 0) {
        m_statNumClusterReturn.fetch_add(1, std::memory_order_relaxed);
        CM_TRACE_ERROR_ON(CMZONETraceError)
            << "CmZoneBucketEntry::PullFromMultiBuckets(): Return Clusters after failing to alloc enough." << std::endl;
        // The pulls have already freed or shortened the nodes, so the pieces return as new nodes
        // at the tail of their buckets. A piece cut from a longer run stays a separate run. The
        // lock is still held, so no other thread sees the entry without them.
        GetMemAndAdd(out.data(), outCount);
        outCount = 0;
    }
    ReportReplacement(replaceZone);
    return status;
}

// Fills out with one run per round, starting at the index in taken, which the caller sets to 0. On
// failure taken tells how many runs have to go back. With runs of 6, 3 and 3 in numbered buckets,
// a request of 10 takes 6, then 3, then cuts 1 from the last run. The caller must hold the entry's
// lock across the rounds.
StatusCode CmZoneBucketEntry::PullLargestFirst(unsigned long req, std::span<ClusterRun> out, unsigned long& taken)
{
    // The nested pulls' reports would describe the entry half-pulled.
    unsigned long nestedReport = 0;
    for (unsigned long remaining = req; remaining > 0;) {
        const std::optional<unsigned long> bucket = LargestRunBucket();
        if (!bucket) {
            return StatusCode::NotFound;
        }
        if (taken == out.size()) {
            return StatusCode::CM_TooManyRuns;
        }
        const unsigned long largest = *bucket == 0 ? mBuckets[0].front()->numberOfClusters : *bucket;
        const unsigned long take = std::min(largest, remaining);
        unsigned long one = 0;
        // A long run goes through PullFromBiggerRun even when it is used up entirely, because its
        // length is beyond what PullFromLenBucket accepts. In a numbered bucket, a take equal to
        // the largest length is an exact match and needs no cut.
        const StatusCode status = take < largest || *bucket == 0
                                      ? PullFromBiggerRun(take, out.subspan(taken), one, nestedReport)
                                      : PullFromLenBucket(take, out.subspan(taken), one, nestedReport);
        if (status.failed()) {
            return status;
        }
        ++taken;
        remaining -= take;
    }
    return req == 0 ? StatusCode::NotFound : StatusCode::Success;
}

void CmZoneBucketEntry::Dump(std::ostream& os, bool verbose) const
{
    ReentrantLockObject::LockInstance hold(&mBucketLock);
    os << "ZoneBuckets: zone=" << mZone << " NumClusters=" << mNumClusters << " NumRuns=" << mNumRuns << std::endl;
    os << "Parse time = ";
    PrintCalendarTime(os, mParseTime);
    os << "Alloc time = ";
    PrintCalendarTime(os, mAllocTime);
    for (unsigned long length = 1; length < MaxLinearClusterBuckets; ++length) {
        if (mBuckets[length].empty()) {
            continue;
        }
        os << "   Len=" << length << ":   numRuns=" << mBuckets[length].size() << std::endl;
        if (verbose) {
            DumpRuns(os, mBuckets[length]);
        }
    }
    // The long runs come last, and their first few are listed even without verbose, since the
    // bucket index says nothing about their lengths.
    if (!mBuckets[0].empty()) {
        os << "   Len=Big: numRuns=" << mBuckets[0].size() << std::endl;
        DumpRuns(os, mBuckets[0]);
    }
}

// ---- CmZoneBuckets ----

CmZoneBuckets::CmZoneBuckets() : mBucketListLock("CMzBucketListLock", 43) {}

CmZoneBuckets::~CmZoneBuckets() { mZoneList.clearAndDelete(); }

// Cores beyond the fourth wrap around: core 5 uses the same list as core 1, which is list 0. Core
// 0 uses list 2, so with four zones its first choice is the third zone in the list.
const CmZoneBuckets::PreferList& CmZoneBuckets::PreferListOf(unsigned core) const
{
    return mCorePrefer[kListOfCore[core % kNumPreferLists]];
}

// Rebuilds all four orderings from the zone list; the list lock must be held exclusively. With
// zones A, B, C, D the lists become ABCD, BCDA, CDAB and DABC, so each starts at another zone.
// With fewer zones some lists coincide.
StatusCode CmZoneBuckets::CreateCorePreferLists()
{
    const unsigned long n = std::min<unsigned long>(mZoneList.size(), kMaxZones);
    for (PreferList& list : mCorePrefer) {
        // Slots past the last zone stay null, which TrySearch treats as a zone with nothing to
        // give. Clearing first also drops pointers to entries that have left the list.
        list.fill(nullptr);
    }
    unsigned long slot = 0;
    for (auto entry = mZoneList.begin(); slot < n; ++entry, ++slot) {
        mCorePrefer[0][slot] = entry.get();
    }
    for (unsigned list = 1; list < kNumPreferLists; ++list) {
        for (slot = 0; slot < n; ++slot) {
            // With an empty list n is 0 and this line is not reached, so the remainder by n is
            // never taken with 0.
            mCorePrefer[list][slot] = mCorePrefer[0][(slot + kRotation[n][list - 1]) % n];
        }
    }
    return StatusCode::Success;
}

// Expects the list lock to be held but takes no entry lock. Under the shared lock other threads
// can pull or return runs meanwhile, so the sum serves as an early test and the pulls themselves
// decide.
unsigned long CmZoneBuckets::SumClusters() const
{
    unsigned long sum = 0;
    for (const CmZoneBucketEntry& entry : mZoneList) {
        sum += entry.mNumClusters;
    }
    return sum;
}

CmZoneBucketEntry* CmZoneBuckets::FindEntry(const dList<CmZoneBucketEntry>& list, unsigned long zone) const
{
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        if (entry->mZone == zone) {
            return entry.get();
        }
    }
    return nullptr;
}

CmZoneBucketEntry* CmZoneBuckets::FewestClusters() const
{
    CmZoneBucketEntry* fewest = nullptr;
    for (auto entry = mZoneList.begin(); entry != mZoneList.end(); ++entry) {
        // Equal counts go to the later entry: with 5, 3 and 3 clusters the third one is chosen. An
        // empty list gives null.
        if (fewest == nullptr || entry->mNumClusters <= fewest->mNumClusters) {
            fewest = entry.get();
        }
    }
    return fewest;
}

// Leaves the prefer lists pointing at the deleted entry, so the caller must call
// CreateCorePreferLists before it lets go of the list lock.
void CmZoneBuckets::DeleteEntry(CmZoneBucketEntry* entry)
{
    mZoneList.remove(entry);
    delete entry;
}

// Runs one search method on one zone and, on success, counts and traces it. A null entry, as found
// in unused prefer slots, counts as not found, so callers need not test for it.
StatusCode CmZoneBuckets::TrySearch(SearchMethod method, CmZoneBucketEntry* entry, unsigned long req,
                                    std::span<ClusterRun> out, unsigned long& outCount, const char* tag,
                                    unsigned long& replaceZone)
{
    if (entry == nullptr) {
        return StatusCode::NotFound;
    }
    StatusCode status = StatusCode::NotFound;
    switch (method) {
    case SearchMethod::Direct:
        status = entry->PullFromLenBucket(req, out, outCount, replaceZone);
        break;
    case SearchMethod::Split:
        status = entry->PullFromBiggerRun(req, out, outCount, replaceZone);
        break;
    case SearchMethod::MultiRun:
        status = entry->PullFromMultiBuckets(req, out, outCount, replaceZone);
        break;
    }
    if (status.failed()) {
        return status;
    }
    static constexpr const char* kMethodText[] = {"-DirectPull", "-Split", "-MultiRun, req="};
    // Both tables are indexed by the numeric value of the method, so their order has to follow the
    // order of the enumerators in SearchMethod.
    std::atomic<UINT32>* const counters[] = {&mStatDirect, &mStatSplit, &mStatMultiRun};
    const auto index = static_cast<unsigned>(method);
    counters[index]->fetch_add(1, std::memory_order_relaxed);
    TRACE(CMZONETraceVRBMAlloc) << cmTask << "CmZoneBuckets::Alloc(" << out[0] << ") " << tag << kMethodText[index]
                                << (method == SearchMethod::MultiRun ? std::to_string(req) : std::string())
                                << std::endl;
    return status;
}

StatusCode CmZoneBuckets::TryDirectPool(CmZoneBucketEntry* entry, unsigned long req, std::span<ClusterRun> out,
                                        unsigned long& outCount, const char* tag, unsigned long& replaceZone)
{
    return TrySearch(SearchMethod::Direct, entry, req, out, outCount, tag, replaceZone);
}

StatusCode CmZoneBuckets::TrySplit(CmZoneBucketEntry* entry, unsigned long req, std::span<ClusterRun> out,
                                   unsigned long& outCount, const char* tag, unsigned long& replaceZone)
{
    return TrySearch(SearchMethod::Split, entry, req, out, outCount, tag, replaceZone);
}

StatusCode CmZoneBuckets::TryMultiRun(CmZoneBucketEntry* entry, unsigned long req, std::span<ClusterRun> out,
                                      unsigned long& outCount, const char* tag, unsigned long& replaceZone)
{
    return TrySearch(SearchMethod::MultiRun, entry, req, out, outCount, tag, replaceZone);
}

// Searches the zones in the core's order of preference; the caller holds the list lock. All
// methods are tried on the first two zones before the others are touched, so a cut or a multi-run
// pull in a preferred zone wins over an exact match elsewhere.
StatusCode CmZoneBuckets::AllocByZone(unsigned core, unsigned long req, std::span<ClusterRun> out,
                                      unsigned long& outCount, unsigned long& replaceZone)
{
    const PreferList& prefer = PreferListOf(core);
    if (CMZONETraceVRBMcore.IsOn()) {
        auto zoneOf = [](const CmZoneBucketEntry* entry) { return entry == nullptr ? kNoZonePrinted : entry->mZone; };
        CMZONETraceVRBMcore << cmTask << "CmZoneBuckets::Alloc() reqClust=" << req << " core=" << core << " prefer=0x"
                            << std::hex << reinterpret_cast<uintptr_t>(&prefer) << std::dec << " {" << zoneOf(prefer[0])
                            << "," << zoneOf(prefer[1]) << "," << zoneOf(prefer[2]) << ",...}" << std::endl;
    }
    replaceZone = 0;
    outCount = 0;
    const unsigned long count = std::min<unsigned long>(mZoneList.size(), kMaxZones);
    // The first preference and the second, then (with more than two zones)
    // the others, each by the methods in order.
    struct Pass {
        unsigned long firstSlot;
        unsigned long endSlot;
    };
    // With five zones the passes cover slots 0 to 1 and 2 to 4. With one or two zones the second
    // pass is empty; with a single zone slot 1 is null and finds nothing.
    const Pass passes[] = {{0, 2}, {2, count > 2 ? count : 2}};
    bool outOfRuns = false;
    for (const Pass& pass : passes) {
        for (const SearchMethod method : {SearchMethod::Direct, SearchMethod::Split, SearchMethod::MultiRun}) {
            // Only the numbered buckets serve exact pulls, and PullFromLenBucket asserts on
            // anything longer.
            if (method == SearchMethod::Direct && req >= CmZoneBucketEntry::MaxLinearClusterBuckets) {
                continue;
            }
            for (unsigned long slot = pass.firstSlot; slot < pass.endSlot; ++slot) {
                const char* tag = slot == 0 ? "PreferZ" : slot == 1 ? "PreferZ2" : "OtherZ";
                const StatusCode status = TrySearch(method, prefer[slot], req, out, outCount, tag, replaceZone);
                if (status.ok()) {
                    std::atomic<UINT32>& position = slot == 0 ? mStatPrefer : slot == 1 ? mStatPrefer2 : mStatOther;
                    position.fetch_add(1, std::memory_order_relaxed);
                    return status;
                }
                // A shortage of output room is remembered across later attempts, so the final
                // status does not hide it behind a plain not found from another zone.
                outOfRuns = outOfRuns || status.value == StatusCode::CM_TooManyRuns;
            }
        }
    }
    return outOfRuns ? StatusCode::CM_TooManyRuns : StatusCode::NotFound;
}

// Splits a request that no single zone could serve into chunks. The list lock must be held
// exclusively: an entry's lock stays held here while AllocByZone locks others, and a second thread
// doing so in another order could deadlock. On failure outCount still covers the runs already
// taken, and the caller has to return them.
StatusCode CmZoneBuckets::AllocAcrossZones(unsigned core, unsigned long req, std::span<ClusterRun> out,
                                           unsigned long& outCount, unsigned long& replaceZone)
{
    unsigned long remaining = req;
    StatusCode last = StatusCode::NotFound;
    for (auto entry = mZoneList.begin(); entry != mZoneList.end() && remaining > 0; ++entry) {
        ReentrantLockObject::LockInstance hold(&entry->mBucketLock);
        // The visited entry only bounds the chunk; the chunk comes from
        // wherever the core's prefer list finds it.
        while (remaining > 0 && entry->mNumRuns > 0) {
            if (outCount == out.size()) {
                return StatusCode::CM_TooManyRuns;
            }
            // With 10 clusters to go and a largest run of 6, the first chunk is 6 and the next at
            // most 4. The bound is computed again each round because the previous chunk may have
            // come out of this very entry.
            const unsigned long chunk = std::min(remaining, entry->LargestRun());
            unsigned long produced = 0;
            // AllocByZone clears replaceZone on entry, so what the caller finally sees is the
            // report from the last chunk.
            last = AllocByZone(core, chunk, out.subspan(outCount), produced, replaceZone);
            if (last.failed()) {
                // Leaves only the inner loop. The next entry gets its turn with its own chunk
                // size, and a later success overwrites this status.
                break;
            }
            outCount += produced;
            remaining -= chunk;
        }
    }
    if (last.failed()) {
        return last;
    }
    return remaining == 0 ? StatusCode::Success : StatusCode::CM_ZeroClusters;
}

// Tries a single zone under the shared lock first, so that cores can allocate side by side, and
// falls back to the exclusive search across zones only when that fails. CM_ZeroClusters means the
// pool as a whole holds too little, and skips the fallback.
StatusCode CmZoneBuckets::Alloc(unsigned core, unsigned long req, std::span<ClusterRun> out, unsigned long& outCount,
                                unsigned long& replaceZone)
{
    const UINT64 start = getTimebase();
    outCount = 0;
    replaceZone = 0;
    StatusCode status = StatusCode::CM_ZeroClusters;
    mBucketListLock.LockShared();
    if (req <= SumClusters()) {
        status = AllocByZone(core, req, out, outCount, replaceZone);
    }
    mBucketListLock.LockRelease();
    if (status.failed() && status.value != StatusCode::CM_ZeroClusters) {
        mBucketListLock.LockExclusive();
        status = StatusCode::CM_ZeroClusters;
        // The lock was let go between the two attempts, so other threads may have changed the pool
        // and the total has to be tested again.
        if (req <= SumClusters()) {
            mStatMultiZone.fetch_add(1, std::memory_order_relaxed);
            outCount = 0;
            status = AllocAcrossZones(core, req, out, outCount, replaceZone);
        }
        mBucketListLock.LockRelease();
        if (status.failed()) {
            // Returns the chunks of an incomplete allocation. This comes after the release because
            // Dealloc takes the list lock itself.
            Dealloc(out.data(), outCount);
            outCount = 0;
        }
    }
    mAllocTimePtZBucket.Add(ElapsedUs(start));
    return status;
}

// Files a copy of the run with its zone. The shared list lock is enough, since the list stays as
// it is and Add locks the entry. If the zone is no longer in the list nothing is stored, and the
// caller learns this from NotFound.
StatusCode CmZoneBuckets::Dealloc(const ClusterRun& run)
{
    const UINT64 start = getTimebase();
    StatusCode status = StatusCode::NotFound;
    {
        LockObject::SharedLockInstance hold(&mBucketListLock);
        if (CmZoneBucketEntry* entry = FindEntry(mZoneList, run.startCluster.zone)) {
            entry->Add(new ClusterRunNode(run));
            TRACE(CMZONETraceVRBMDealloc) << cmTask << "CmZoneBuckets::Dealloc(" << run << ")" << std::endl;
            status = StatusCode::Success;
        }
    }
    mDeallocTimePtZBucket.Add(ElapsedUs(start));
    return status;
}

StatusCode CmZoneBuckets::Dealloc(const ClusterRun* runs, unsigned long n)
{
    StatusCode result = StatusCode::Success;
    for (unsigned long i = 0; i < n; ++i) {
        const StatusCode status = Dealloc(runs[i]);
        // A failure does not stop the loop, so the remaining runs are still returned. The result
        // is the last failure, or Success when there was none, also for n of 0.
        result = status.failed() ? status : result;
    }
    return result;
}

// On Success the list owns the entry and will delete it. When the list is full the entry stays
// with the caller, and totalClusters is filled in either way.
StatusCode CmZoneBuckets::AddZoneBuckets(CmZoneBucketEntry* entry, unsigned long& totalClusters)
{
    LockObject::ExclusiveLockInstance hold(&mBucketListLock);
    StatusCode status = StatusCode::NotFound;
    if (mZoneList.size() < kMaxZones) {
        mZoneList.push_back(entry);
        CreateCorePreferLists();
        status = StatusCode::Success;
    }
    totalClusters = SumClusters();
    return status;
}

StatusCode CmZoneBuckets::EvictZoneBuckets(std::optional<unsigned long> zone)
{
    LockObject::ExclusiveLockInstance hold(&mBucketListLock);
    // Without a zone number the entry at the head of the list goes.
    CmZoneBucketEntry* entry = zone ? FindEntry(mZoneList, *zone) : mZoneList.front();
    if (entry == nullptr) {
        return StatusCode::NotFound;
    }
    DeleteEntry(entry);
    CreateCorePreferLists();
    return StatusCode::Success;
}

// Brings a fresh zone into the list, in place of a worn one where needed. The list takes ownership
// and later deletes newEntry, so despite the reference it must have been created with new. A
// suggestZ of 0 means no suggestion.
StatusCode CmZoneBuckets::ReplaceZoneBuckets(unsigned core, unsigned long suggestZ, CmZoneBucketEntry& newEntry)
{
    LockObject::ExclusiveLockInstance hold(&mBucketListLock);
    constexpr const char* kPrefix = "CmPT:ReplaceZoneBuckets() - ";
    CmZoneBucketEntry* victim = nullptr;
    if (suggestZ == 0 && mZoneList.size() < kMaxZones) {
        TRACE(CMZONETraceVRBMReplace) << cmTask << kPrefix << " add z=" << newEntry.mZone << ", NO suggestZ given"
                                      << " core=" << core << std::endl;
    } else if (mZoneList.empty()) {
        TRACE(CMZONETraceVRBMReplace) << cmTask << kPrefix << " add z=" << newEntry.mZone
                                      << ", suggestZ given but just add since list is empty,"
                                      << " core=" << core << std::endl;
    } else {
        // A suggested zone may have left the list since it was reported. The new entry is then
        // simply appended if there is room; in a full list the zone with the fewest clusters has
        // to go instead.
        victim = suggestZ == 0 ? FewestClusters() : FindEntry(mZoneList, suggestZ);
        if (victim == nullptr && mZoneList.size() < kMaxZones) {
            TRACE(CMZONETraceVRBMReplace) << cmTask << kPrefix << " add z=" << newEntry.mZone
                                          << ", did not find suggestZ=" << suggestZ << " core=" << core << std::endl;
        } else if (victim == nullptr) {
            victim = FewestClusters();
        }
    }
    if (victim == nullptr) {
        mZoneList.push_back(&newEntry);
    } else if (victim != PreferListOf(core)[0]) {
        mStatReplaceOther.fetch_add(1, std::memory_order_relaxed);
        // The new entry goes in next to the victim, which is deleted below, so it ends up in the
        // same position and the other zones keep their places in every prefer list.
        mZoneList.insert(dList<CmZoneBucketEntry>::iterator(victim, &mZoneList), &newEntry);
    } else {
        // The core moves on to its second preference; the fresh zone
        // follows it rather than taking the worn zone's place at once.
        mStatReplacePrefer.fetch_add(1, std::memory_order_relaxed);
        // With A, B, C, D and A as the victim, the new zone N goes in before C, and the list
        // becomes B, N, C, D once A is deleted. The core that preferred A now starts at B and has
        // N second.
        auto after = ++dList<CmZoneBucketEntry>::iterator(victim, &mZoneList);
        if (after != mZoneList.end()) {
            ++after;
        }
        mZoneList.insert(after, &newEntry);
    }
    if (victim != nullptr) {
        TRACE(CMZONETraceVRBMReplace) << cmTask << kPrefix << "replace z=" << victim->mZone
                                      << " with z=" << newEntry.mZone << " suggestZ=" << suggestZ << " core=" << core
                                      << std::endl;
        // The victim is deleted only now because it marked the insertion point and its zone number
        // was needed for the trace.
        DeleteEntry(victim);
    }
    CreateCorePreferLists();
    if (CMZONETraceVRBMReplace.IsOn()) {
        // Dump would ask for the list lock that is already held here, hence the variant that
        // expects it to be held.
        DumpLocked(CMZONETraceVRBMReplace, false);
    }
    return StatusCode::Success;
}

StatusCode CmZoneBuckets::Reset()
{
    LockObject::ExclusiveLockInstance hold(&mBucketListLock);
    mZoneList.clearAndDelete();
    // With the list empty this sets every prefer slot to null, so no pointer to a deleted entry
    // remains.
    return CreateCorePreferLists();
}

bool CmZoneBuckets::IsZoneInUse(unsigned long zone) const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    const bool inUse = FindEntry(mZoneList, zone) != nullptr;
    TRACE(CMZONETraceVRBMInUse) << cmTask << "CmPT:IsZoneInUse(z=" << zone << ")=" << (inUse ? 1 : 0) << std::endl;
    return inUse;
}

unsigned long CmZoneBuckets::GetNumZones() const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    return mZoneList.size();
}

unsigned long CmZoneBuckets::GetNumRuns() const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    unsigned long sum = 0;
    for (const CmZoneBucketEntry& entry : mZoneList) {
        sum += entry.mNumRuns;
    }
    return sum;
}

unsigned long CmZoneBuckets::GetNumClusters() const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    return SumClusters();
}

// A zone that is not in the list gives 0, the same as one that is used up; IsZoneInUse tells the
// two apart.
unsigned long CmZoneBuckets::GetZoneNumClusters(unsigned long zone) const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    const CmZoneBucketEntry* entry = FindEntry(mZoneList, zone);
    return entry == nullptr ? 0 : entry->mNumClusters;
}

unsigned long CmZoneBuckets::GetZoneNumRuns(unsigned long zone) const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    const CmZoneBucketEntry* entry = FindEntry(mZoneList, zone);
    return entry == nullptr ? 0 : entry->mNumRuns;
}

// The entries still belong to the list. The lock ends with this call, so the pointers hold only
// until a replacement, eviction or reset deletes the entry.
StatusCode CmZoneBuckets::GetZoneEntries(ZoneEntries& entries, unsigned long& count)
{
    LockObject::ExclusiveLockInstance hold(&mBucketListLock);
    entries.fill(nullptr);
    count = 0;
    for (auto entry = mZoneList.begin(); entry != mZoneList.end() && count < kMaxZones; ++entry) {
        entries[count++] = entry.get();
    }
    return StatusCode::Success;
}

// Checks one zone's free runs against the cluster bitmap. A null list means this object's own
// zones; a list passed in is searched under the same lock. All runs are checked even after a
// failure, and the last failure is returned.
StatusCode CmZoneBuckets::CheckClusterBitmap(dList<CmZoneBucketEntry>* list, std::ostream& os, unsigned long zone,
                                             BitmapSegmentLoader& loader, bool flag)
{
    LockObject::ExclusiveLockInstance hold(&mBucketListLock);
    CmZoneBucketEntry* entry = FindEntry(list != nullptr ? *list : mZoneList, zone);
    if (entry == nullptr) {
        return StatusCode::NotFound;
    }
    ReentrantLockObject::LockInstance entryHold(&entry->mBucketLock);
    StatusCode result = StatusCode::Success;
    for (const dList<ClusterRunNode>& bucket : entry->mBuckets) {
        for (const ClusterRunNode& node : bucket) {
            const StatusCode status = ClusterManager::GetInstance()->CheckRunInClusterBitmap(os, loader, node, flag);
            result = status.failed() ? status : result;
        }
    }
    return result;
}

StatusCode CmZoneBuckets::CheckAllZonesClusterBitmap(dList<CmZoneBucketEntry>* list, std::ostream& os, bool flag)
{
    struct ZoneRuns {
        UINT32 zone;
        std::vector<ClusterRun> runs;
    };
    // The runs are copied under the list lock and checked after it is let
    // go: a reallocation holding the pool's state lock may be waiting for
    // it while the bitmap reads wait on that reallocation's windows.
    std::vector<ZoneRuns> zones;
    {
        LockObject::SharedLockInstance hold(&mBucketListLock);
        for (CmZoneBucketEntry& entry : list != nullptr ? *list : mZoneList) {
            ReentrantLockObject::LockInstance entryHold(&entry.mBucketLock);
            ZoneRuns& copy = zones.emplace_back(ZoneRuns{entry.mZone, {}});
            for (const dList<ClusterRunNode>& bucket : entry.mBuckets) {
                for (const ClusterRunNode& node : bucket) {
                    // Copies only the ClusterRun part of the node, so the copy does not depend on
                    // the node, which may be freed once the locks are released.
                    copy.runs.push_back(node);
                }
            }
        }
    }
    os << (list == nullptr ? "CheckConsistency: TRANS PreparseDB" : "CheckConsistency: TRANS Parser") << std::endl;
    ClusterManager& manager = *ClusterManager::GetInstance();
    StatusCode result = StatusCode::Success;
    for (const ZoneRuns& zone : zones) {
        IOTracker iot(IOTracker::READ);
        BitmapSegmentLoader loader(manager.ClusterBitmaps(), iot);
        // The last argument is the index of the last cluster, hence the 1 subtracted from the
        // count: the whole zone is loaded once and then serves all of its runs.
        const StatusCode loaded = loader.Load(zone.zone, 0, static_cast<UINT32>(manager.GetClustersPerZone()) - 1);
        if (loaded.failed()) {
            os << "CheckAllZonesClusterBitmap: Failed Clustermap.Load() on zone=" << zone.zone << std::endl;
            result = loaded;
            // A zone whose bitmap cannot be loaded is reported and skipped, so the other zones are
            // still checked. The failure stays in the result unless a later one replaces it.
            continue;
        }
        os << "CheckConsistency: zone=" << zone.zone << std::endl;
        for (const ClusterRun& run : zone.runs) {
            const StatusCode status = manager.CheckRunInClusterBitmap(os, loader, run, flag);
            if (status.failed()) {
                os << "CheckAllZonesClusterBitmap: Failed CheckRunInClusterBitmap() on zone=" << zone.zone
                   << " run=" << run << std::endl;
                result = status;
            }
        }
    }
    return result;
}

// Compares the zones, position by position, with the expected ones and returns true when they
// differ. A 0 in expected means no zone at that position. With zones 7, 9 in the list and 7, 8, 5
// expected, position 1 is reported as a mismatch and position 2 as having no zone.
bool CmZoneBuckets::CheckZones(std::ostream& os, const char* tag,
                               const std::array<unsigned long, kMaxZones>& expected) const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    std::array<unsigned long, kMaxZones> found = {};
    bool errors = false;
    unsigned long position = 0;
    for (auto entry = mZoneList.begin(); entry != mZoneList.end() && position < kMaxZones; ++entry, ++position) {
        found[position] = entry->mZone;
        if (entry->mZone != expected[position]) {
            os << "CheckZones-" << tag << ":ERROR, Expect zone=" << expected[position] << " at pos=" << position
               << " in DB, got zone=" << entry->mZone << std::endl;
            errors = true;
        }
    }
    // Continues at the position where the list ended, so only the unfilled places are examined
    // here.
    for (; position < kMaxZones; ++position) {
        if (expected[position] != 0) {
            os << "CheckZones-" << tag << ":ERROR, Expect zone=" << expected[position] << " at pos=" << position
               << " in DB, got NO zone" << std::endl;
            errors = true;
        }
    }
    auto printZones = [&os](const std::array<unsigned long, kMaxZones>& zones) {
        for (const unsigned long zone : zones) {
            os << zone << " ";
        }
        os << std::endl;
    };
    os << "CheckZones-" << tag << ":expectedZones= ";
    printZones(expected);
    os << "CheckZones-" << tag << ":      dbZones= ";
    printZones(found);
    return errors;
}

void CmZoneBuckets::Dump(std::ostream& os, bool verbose) const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    DumpLocked(os, verbose);
}

// The caller holds the list lock, shared or exclusive; each entry locks itself while it prints.
// The counters are read one by one without a common lock, so under load the figures need not add
// up exactly.
void CmZoneBuckets::DumpLocked(std::ostream& os, bool verbose) const
{
    auto get = [](const std::atomic<UINT32>& counter) { return counter.load(std::memory_order_relaxed); };
    os << "------ CmPreparseDB: numZones=" << mZoneList.size() << " -------------" << std::endl;
    unsigned long dumped = 0;
    unsigned long runs = 0;
    for (const CmZoneBucketEntry& entry : mZoneList) {
        entry.Dump(os, verbose);
        runs += entry.mNumRuns;
        if (++dumped % 2 == 0) {
            os << std::endl;
        }
    }
    os << "Stats: SearchUsedByAlloc  Direct=" << get(mStatDirect) << " Split=" << get(mStatSplit)
       << " MultiRun=" << get(mStatMultiRun) << std::endl;
    os << "Stats: ZoneUsedByAlloc    Prefer=" << get(mStatPrefer) << " Prefer2=" << get(mStatPrefer2)
       << " Other=" << get(mStatOther) << " (MultiZone=" << get(mStatMultiZone) << ")" << std::endl;
    os << "Stats: ReplacementOfZones Prefer=" << get(mStatReplacePrefer) << " Other=" << get(mStatReplaceOther)
       << std::endl;
    // This counter belongs to the class and not to an entry, so it covers all zones, including
    // those already replaced.
    os << "Stats: NumClusterRetrunErrs=" << get(CmZoneBucketEntry::m_statNumClusterReturn) << std::endl;
    os << "Alloc ClusterRun from preparseDB timing:" << std::endl;
    mAllocTimePtZBucket.Dump(os, false, 2);
    os << "Dealloc ClusterRun from preparseDB timing:" << std::endl;
    mDeallocTimePtZBucket.Dump(os, false, 2);
    os << "Total Clusters = " << SumClusters() << std::endl;
    os << "Total Runs     = " << runs << std::endl;
    os << std::string(42, '-') << std::endl;
}

void CmZoneBuckets::DumpCorePreferLists() const { DumpCorePreferLists(coutTrace); }

void CmZoneBuckets::DumpCorePreferLists(std::ostream& os) const
{
    LockObject::SharedLockInstance hold(&mBucketListLock);
    os << "CreateCorePreferLists(" << std::min<unsigned long>(mZoneList.size(), kMaxZones) << ")" << std::endl;
    for (unsigned list = 0; list < kNumPreferLists; ++list) {
        // The number in the label is that of the list, not of a core: core 0 searches by the list
        // printed as Core3.
        os << "   Core" << list + 1 << "={ ";
        for (const CmZoneBucketEntry* entry : mCorePrefer[list]) {
            if (entry == nullptr) {
                os << "NULL ";
            } else {
                os << entry->mZone << " ";
            }
        }
        os << std::endl;
    }
}
