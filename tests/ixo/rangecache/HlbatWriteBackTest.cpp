// The host LBA cache's write-back of post-write elements: the interlock and
// cache locks of one element taken in one pass, backing off on a busy range
// alone, and the captured data written to the runs the CAT gives. The CAT
// and the zones are played by write services that record what they are
// asked and can fail on cue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registration.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/HostLbaWriteServices.h"
#include "ixo/rangecache/MemoryPool.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/ixo/rangecache/RangeInterlockSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/ThreadRunner.h"

namespace {

using interlocktest::State;
using interlocktest::stateOf;

constexpr const char* kSelf = "tBufferTest";
constexpr UINT32 kLun = 1;
constexpr UINT32 kClusterShift = 3;
constexpr UINT32 kSector = 512;

struct Request {
    UINT64 lba;
    UINT32 length;
};

// An element of one LUN's requests under a transaction of its own.
struct Element {
    explicit Element(const std::vector<Request>& requests) : pwe(std::make_unique<PostWriteElem>())
    {
        for (const Request& r : requests) {
            PostWriteElem::Entry& entry = pwe->entries[pwe->numEntries++];
            entry = {kLun, r.lba, r.length, nullptr, nullptr, StatusCode::Success, &io};
            pwe->totalLength += r.length;
        }
        pwe->setIot = &io;
    }

    PostWriteElem::Entry& operator[](UINT32 i) { return pwe->entries[i]; }

    IOTracker io{IOTracker::WRITE};
    std::unique_ptr<PostWriteElem> pwe;
};

// The byte every sector of a host LBA holds.
UINT8 patternOf(UINT64 lba) { return static_cast<UINT8>(lba * 7 + 1); }

std::vector<UINT8> pattern(UINT64 lba, UINT32 sectors)
{
    std::vector<UINT8> bytes;
    for (UINT32 s = 0; s < sectors; ++s) {
        bytes.insert(bytes.end(), kSector, patternOf(lba + s));
    }
    return bytes;
}

// [lba, lba + sectors) of the LUN put in the cache with its pattern.
void add(HostLbaTracker& tracker, UINT64 lba, UINT32 sectors)
{
    IOTracker io(IOTracker::WRITE);
    DataStore* store =
        tracker.GetMemoryPool()->GetBlocks(static_cast<UINT32>(tracker.BlocksFor(sectors)), true, 10, 3600, 1);
    std::vector<UINT8> bytes = pattern(lba, sectors);
    DataWindow window(*store, 0, static_cast<unsigned long>(bytes.size()));
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    ASSERT_EQ(window.Write(buffer).value, StatusCode::Success);
    ASSERT_EQ(tracker.AddRange(kLun, lba, sectors, *store, io).value, StatusCode::Success);
}

std::vector<UINT8> bytesOf(DataWindow& window)
{
    std::vector<UINT8> bytes(window.GetLength());
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return bytes;
}

void release(HostLbaTracker& tracker, Element& element)
{
    for (UINT32 i = 0; i < element.pwe->numEntries; ++i) {
        if (element[i].cto != nullptr) {
            tracker.UnlockRange(element[i].cto, false);
            element[i].cto = nullptr;
        }
    }
}

bool lockable(HostLbaTracker& tracker, UINT64 lba, UINT32 sectors)
{
    return tracker.TestLockRange(kLun, lba, sectors).ok();
}

class HlbatWriteBack : public databuffertest::PoolsFixture {
protected:
    void SetUp() override { SystemDrivePackInfo.SetClusterSizeBits(kClusterShift + 9); }
    void TearDown() override { SystemDrivePackInfo.ClearClusterSizeBits(); }

    static void withTracker(const std::function<void(HostLbaTracker&)>& body) { hlbattest::onTrackerOfLuns(body); }
};

// Requests sharing a cluster get interlock ranges that meet at the second
// request's LBA; the cache ranges are the whole clusters of each request.
TEST_F(HlbatWriteBack, InterlockRangesOfAnElementNeverOverlap)
{
    struct Case {
        std::vector<Request> requests;
        State interlock;
    } cases[] = {
        {{{5, 6}, {11, 9}}, {{{kLun, 0, 11}, kSelf, {}}, {{kLun, 11, 13}, kSelf, {}}}},
        {{{0, 8}, {8, 8}}, {{{kLun, 0, 8}, kSelf, {}}, {{kLun, 8, 8}, kSelf, {}}}},
        {{{0, 4}, {20, 4}}, {{{kLun, 0, 8}, kSelf, {}}, {{kLun, 16, 8}, kSelf, {}}}},
    };
    withTracker([&](HostLbaTracker& tracker) {
        for (Case& test : cases) {
            Element element(test.requests);
            ASSERT_EQ(tracker.LockRangeMultiple(*element.pwe, kClusterShift, true, false).value, StatusCode::Success);
            EXPECT_EQ(stateOf(tracker.writeWorkerInterlock), test.interlock);
            for (UINT32 i = 0; i < test.requests.size(); ++i) {
                const Request r = test.requests[i];
                ASSERT_NE(element[i].cto, nullptr);
                EXPECT_EQ(element[i].cto->mBase, r.lba & ~7ull);
                EXPECT_EQ(element[i].cto->mBase + element[i].cto->mLen, (r.lba + r.length + 7) & ~7ull);
            }
            release(tracker, element);
            tracker.UnlockPweInterlock(*element.pwe);
            EXPECT_TRUE(stateOf(tracker.writeWorkerInterlock).empty());
        }
        Element none({});
        EXPECT_EQ(tracker.LockRangeMultiple(*none.pwe, kClusterShift, true, true).value, StatusCode::LastStatusCode);
        EXPECT_TRUE(stateOf(tracker.writeWorkerInterlock).empty());
    });
}

// Each entry's handle holds its own cached ranges and their data, however
// many other cached ranges lie between the entries, when one cached range
// holds two entries, and when an entry's range is not cached at all.
TEST_F(HlbatWriteBack, EachEntryLocksItsOwnCachedData)
{
    struct Case {
        const char* name;
        std::vector<Request> cached;
        std::vector<Request> requests;
        std::vector<bool> hasData;
    };
    std::vector<Case> cases = {
        {"adjacent", {{0, 8}, {8, 8}, {16, 8}}, {{0, 8}, {8, 8}, {16, 8}}, {true, true, true}},
        {"one range for two entries", {{0, 16}, {40, 8}}, {{0, 8}, {8, 8}, {40, 8}}, {true, true, true}},
        {"second entry not cached", {{0, 8}, {24, 8}}, {{0, 8}, {8, 8}, {24, 8}}, {true, false, true}},
    };
    // Three and then thirty other ranges between the entries.
    for (UINT32 between : {3u, 30u}) {
        Case spaced{between == 3 ? "3 between" : "30 between", {}, {}, {true, true, true}};
        const UINT64 stride = (between + 1) * 8ull;
        for (UINT64 lba = 0; lba < 3 * stride; lba += 8) {
            spaced.cached.push_back({lba, 8});
        }
        spaced.requests = {{0, 8}, {stride, 8}, {2 * stride, 8}};
        cases.push_back(spaced);
    }
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            for (const Request& r : test.cached) {
                add(tracker, r.lba, r.length);
            }
            Element element(test.requests);
            ASSERT_EQ(tracker.LockRangeMultiple(*element.pwe, kClusterShift, true, true).value, StatusCode::Success)
                << test.name;
            for (UINT32 i = 0; i < test.requests.size(); ++i) {
                const Request r = test.requests[i];
                CacheTrackerObject& cto = *element[i].cto;
                EXPECT_LE(cto.CroOf(*cto.mRangeList.front()).GetRangeBase(), r.lba) << test.name << " " << i;
                EXPECT_GE(cto.CroOf(*cto.mRangeList.back()).GetRangeEnd(), r.lba + r.length) << test.name << " " << i;
                EXPECT_FALSE(lockable(tracker, r.lba, r.length)) << test.name << " " << i;
                const std::vector<UINT8> expected = test.hasData[i] ? pattern(r.lba, r.length) : std::vector<UINT8>{};
                EXPECT_EQ(bytesOf(cto.mWindow), expected) << test.name << " " << i;
            }
            release(tracker, element);
            tracker.UnlockPweInterlock(*element.pwe);
            for (const Request& r : test.requests) {
                EXPECT_TRUE(lockable(tracker, r.lba, r.length)) << test.name;
            }
        });
    }
}

// A failing entry in the middle is the result although the last entry
// locks, and the interlock is let go; the handles taken stay.
TEST_F(HlbatWriteBack, TheFirstFailedLockIsTheResult)
{
    withTracker([&](HostLbaTracker& tracker) {
        Element element({{0, 8}, {8, 0}, {16, 8}});
        EXPECT_EQ(tracker.LockRangeMultiple(*element.pwe, kClusterShift, true, true).value,
                  StatusCode::CACHE_InvalidLength);
        EXPECT_TRUE(stateOf(tracker.writeWorkerInterlock).empty());
        EXPECT_NE(element[0].cto, nullptr);
        EXPECT_EQ(element[1].cto, nullptr);
        EXPECT_NE(element[2].cto, nullptr);
        release(tracker, element);
    });
}

// The third of five ranges is busy: the worker lets the first two go,
// waits for the third alone, then locks all five; once it lets them go
// nothing of the waited-for lock is left over.
TEST_F(HlbatWriteBack, AConflictOnTheThirdOfFiveRetriesHoldingOnlyTheBusyRange)
{
    withTracker([&](HostLbaTracker& tracker) {
        IOTracker otherIo(IOTracker::WRITE);
        CacheTrackerObject* other = nullptr;
        ASSERT_EQ(tracker.LockRange(kLun, 16, 8, other, otherIo, 0, true, false, 0).value, StatusCode::Success);
        CASHTraceVRBLSync.SetTracing(true);
        testconsole::StdoutCapture console;
        StatusCode locked;
        bool allLocked = false;
        bool busyHeld = false;
        bool freedAfter = false;
        threadtest::Runner worker("tWorker", 100, [&] {
            Element element({{0, 8}, {8, 8}, {16, 8}, {24, 8}, {32, 8}});
            locked = tracker.LockRangeMultiple(*element.pwe, kClusterShift, true, true);
            allLocked = true;
            for (UINT32 i = 0; i < 5; ++i) {
                allLocked = allLocked && element[i].cto != nullptr;
            }
            busyHeld = !lockable(tracker, 16, 8);
            release(tracker, element);
            freedAfter = lockable(tracker, 0, 40);
            tracker.UnlockPweInterlock(*element.pwe);
        });
        const bool waited =
            testwait::eventually([&] { return console.text().find("SyncOnCRO::LRMRange") != std::string::npos; });
        EXPECT_TRUE(waited);
        EXPECT_TRUE(lockable(tracker, 0, 16));
        EXPECT_TRUE(lockable(tracker, 24, 16));
        tracker.UnlockRange(other, false);
        worker.Join();
        CASHTraceVRBLSync.SetTracing(false);
        const std::string out = console.text();
        EXPECT_EQ(locked.value, StatusCode::Success);
        EXPECT_NE(out.find("count # 1 set # 2"), std::string::npos) << out;
        EXPECT_EQ(out.find("count # 2"), std::string::npos) << out;
        EXPECT_TRUE(allLocked);
        EXPECT_TRUE(busyHeld);
        EXPECT_TRUE(freedAfter);
    });
}

// Another transaction always holds one of the element's two ranges, taking
// the next before it lets the last go: every retry meets a conflict until
// it stops. The 20th retry pauses; the escape is told once.
TEST_F(HlbatWriteBack, ALivelockIsToldOnceAndItsEscapeOnce)
{
    constexpr int kSwaps = 25;
    withTracker([&](HostLbaTracker& tracker) {
        // Cached data keeps the two ranges' objects alive between holders.
        add(tracker, 0, 8);
        add(tracker, 8, 8);
        std::string out;
        StatusCode locked;
        {
            CASHTraceVRBLSync.SetTracing(true);
            testconsole::StdoutCapture console;
            auto attempted = [&](int n) {
                return testwait::eventually(
                    [&] { return console.text().find("count # " + std::to_string(n) + " set") != std::string::npos; });
            };
            std::atomic<bool> firstHeld{false};
            threadtest::Runner swapper("tSwapper", 100, [&] {
                IOTracker io(IOTracker::WRITE);
                CacheTrackerObject* held[2] = {};
                ASSERT_EQ(tracker.LockRange(kLun, 0, 8, held[0], io, 0, true, false, 0).value, StatusCode::Success);
                firstHeld = true;
                for (int swap = 1; swap <= kSwaps; ++swap) {
                    EXPECT_TRUE(attempted(swap)) << swap;
                    const int now = (swap - 1) % 2;
                    const int next = 1 - now;
                    EXPECT_EQ(tracker.LockRange(kLun, 8 * next, 8, held[next], io, 0, true, false, 0).value,
                              StatusCode::Success);
                    tracker.UnlockRange(held[now], false);
                }
                EXPECT_TRUE(attempted(kSwaps + 1));
                tracker.UnlockRange(held[kSwaps % 2], false);
            });
            EXPECT_TRUE(testwait::eventually([&] { return firstHeld.load(); }));
            threadtest::Runner worker("tWorker", 100, [&] {
                Element element({{0, 8}, {8, 8}});
                locked = tracker.LockRangeMultiple(*element.pwe, kClusterShift, true, true);
                release(tracker, element);
                tracker.UnlockPweInterlock(*element.pwe);
            });
            worker.Join();
            swapper.Join();
            CASHTraceVRBLSync.SetTracing(false);
            out = console.text();
        }
        EXPECT_EQ(locked.value, StatusCode::Success);
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
                ++n;
            }
            return n;
        };
        EXPECT_EQ(count("SyncOnCRO::LRMRange LIVELOCK"), 1u) << out;
        EXPECT_EQ(count("SyncOnCRO::LRMRange ESCAPE"), 1u) << out;
    });
}

// A single request of more than 64 blocks has its handle trimmed to its
// own (cluster-rounded) range, cutting the larger cached range around it.
TEST_F(HlbatWriteBack, OnlyASingleRequestOfMoreThan64BlocksIsTrimmed)
{
    struct Case {
        UINT32 length;
        bool trimSwitch;
        UINT64 croEnd;
    } cases[] = {{64, true, 128}, {65, true, 72}, {65, false, 128}};
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            add(tracker, 0, 128);
            tracker.trimLargeWriteRanges = test.trimSwitch;
            Element element({{0, test.length}});
            element.pwe->oneAtATime = true;
            ASSERT_EQ(tracker.LockRangeMultiple(*element.pwe, kClusterShift, false, true).value, StatusCode::Success);
            CacheTrackerObject& cto = *element[0].cto;
            EXPECT_EQ(cto.CroOf(*cto.mRangeList.begin()).GetRangeEnd(), test.croEnd) << test.length;
            release(tracker, element);
        });
    }
}

// The CAT and the zones as the write-back sees them.
class RecordingServices : public Registration<HostLbaWriteServices> {
public:
    struct Write {
        UINT32 zone;
        UINT64 offset;
        std::vector<UINT8> bytes;
    };

    bool IsRangeAddressable(UINT32, UINT64 lba, UINT32 sectors) override { return lba + sectors <= addressable; }
    StatusCode ClusterRangeCheck(UINT32, UINT64& lba, UINT32 sectors, ClusterRun* runs, UINT32& numberOfRuns,
                                 UINT32& newClusters) override
    {
        ++checks;
        asked.push_back({lba, sectors});
        numberOfRuns = 0;
        AddRun(lba, sectors, runs, numberOfRuns);
        newClusters = checkedNewClusters;
        return allocation;
    }
    StatusCode ClusterRangePopulate(PostWriteElem& pwe, UINT32& numClusters, ClusterRun* runs, UINT32& numberOfRuns,
                                    ClusterRun*) override
    {
        numberOfRuns = 0;
        for (UINT32 i = 0; i < pwe.numEntries; ++i) {
            asked.push_back({pwe.entries[i].lba, pwe.entries[i].length});
            AddRun(pwe.entries[i].lba, pwe.entries[i].length, runs, numberOfRuns);
            pwe.entries[i].status = StatusCode::Success;
        }
        numClusters = numberOfRuns;
        return allocation;
    }
    ClusterRun* NewRuns(UINT32 count) override { return new ClusterRun[count]; }
    void DeleteRuns(ClusterRun* runs) override { delete[] runs; }
    RunPlace PlaceOf(const ClusterRun* runs, UINT32 index) override
    {
        const ClusterRun& run = runs[index];
        return {run.startCluster.zone, UINT64{run.startCluster.cluster} * 4096, run.numberOfClusters};
    }
    StatusCode UnmapHostClusters(UINT32, UINT64 lba, UINT64 sectors) override
    {
        unmapped.push_back({lba, static_cast<UINT32>(sectors)});
        return StatusCode::Success;
    }
    StatusCode WriteZone(UINT32 zone, UINT64 offset, DataWindow& window, IOTracker&) override
    {
        writes.push_back({zone, offset, bytesOf(window)});
        return writes.size() == failingWrite ? StatusCode::WriteError : StatusCode::Success;
    }

    // Each request's clusters one run in zone 100 + its first cluster.
    static void AddRun(UINT64 lba, UINT32 sectors, ClusterRun* runs, UINT32& numberOfRuns)
    {
        const UINT32 first = static_cast<UINT32>(lba >> kClusterShift);
        const UINT32 clusters = static_cast<UINT32>(((lba + sectors + 7) >> kClusterShift) - first);
        runs[numberOfRuns++] = {{100 + first, first}, clusters};
    }

    UINT64 addressable = 1 << 20;
    StatusCode allocation = StatusCode::Success;
    size_t failingWrite = 0;
    // Clusters the range check maps; none when it overwrites in place.
    UINT32 checkedNewClusters = 1;
    UINT32 checks = 0;
    std::vector<Request> asked;
    std::vector<Write> writes;
    std::vector<Request> unmapped;
};

// Three requests of one element written back in their cache's data; one
// of them may have failed before, lie beyond the LUN, or the allocation
// or a zone write may fail.
TEST_F(HlbatWriteBack, OnlyTheTakingPartEntriesGetClustersAndTheirOwnDataIsWritten)
{
    const std::vector<Request> requests{{0, 16}, {32, 8}, {64, 24}};
    struct Case {
        const char* name;
        int badEntry;       // preset to a failure, or -1
        UINT64 addressable; // first LBA beyond the LUN
        StatusCode allocation;
        size_t failingWrite; // 1-based, 0 for none
        std::vector<UINT32> written;
        StatusCode result;
        std::vector<StatusCode::Code> statuses;
    } cases[] = {
        {"all",
         -1,
         1 << 20,
         StatusCode::Success,
         0,
         {0, 1, 2},
         StatusCode::Success,
         {StatusCode::Success, StatusCode::Success, StatusCode::Success}},
        {"failed before",
         1,
         1 << 20,
         StatusCode::Success,
         0,
         {0, 2},
         StatusCode::Success,
         {StatusCode::Success, StatusCode::InternalError, StatusCode::Success}},
        {"beyond the LUN",
         -1,
         80,
         StatusCode::Success,
         0,
         {0, 1},
         StatusCode::Success,
         {StatusCode::Success, StatusCode::Success, StatusCode::CATM_LBAOutOfRange}},
        {"allocation fails",
         -1,
         1 << 20,
         StatusCode::CM_ZeroClusters,
         0,
         {},
         StatusCode::CM_ZeroClusters,
         {StatusCode::CM_ZeroClusters, StatusCode::CM_ZeroClusters, StatusCode::CM_ZeroClusters}},
        {"second write fails",
         -1,
         1 << 20,
         StatusCode::Success,
         2,
         {0, 1},
         StatusCode::WriteError,
         {StatusCode::WriteError, StatusCode::WriteError, StatusCode::WriteError}},
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            RecordingServices services;
            services.addressable = test.addressable;
            services.allocation = test.allocation;
            services.failingWrite = test.failingWrite;
            for (const Request& r : requests) {
                add(tracker, r.lba, r.length);
            }
            Element element(requests);
            ASSERT_EQ(tracker.LockRangeMultiple(*element.pwe, kClusterShift, true, true).value, StatusCode::Success);
            for (UINT32 i = 0; i < requests.size(); ++i) {
                ASSERT_EQ(tracker.LookupRange(*element[i].cto, element.io, 0).value, StatusCode::Success);
            }
            if (test.badEntry >= 0) {
                element[test.badEntry].status = StatusCode::InternalError;
            }
            EXPECT_EQ(tracker.WriteRangeMultiple(*element.pwe).value, test.result.value) << test.name;
            std::vector<UINT64> askedFor;
            for (const Request& r : services.asked) {
                askedFor.push_back(r.lba);
            }
            std::vector<UINT64> expectedAsks;
            for (UINT32 i = 0; i < requests.size(); ++i) {
                if (static_cast<int>(i) != test.badEntry && requests[i].lba + requests[i].length <= test.addressable) {
                    expectedAsks.push_back(requests[i].lba);
                }
            }
            EXPECT_EQ(askedFor, expectedAsks) << test.name;
            ASSERT_EQ(services.writes.size(), test.written.size()) << test.name;
            for (size_t w = 0; w < test.written.size(); ++w) {
                const Request r = requests[test.written[w]];
                EXPECT_EQ(services.writes[w].zone, 100 + (r.lba >> kClusterShift)) << test.name;
                EXPECT_EQ(services.writes[w].offset, (r.lba >> kClusterShift) * 4096) << test.name;
                EXPECT_EQ(services.writes[w].bytes, pattern(r.lba, r.length)) << test.name << " write " << w;
            }
            for (UINT32 i = 0; i < requests.size(); ++i) {
                EXPECT_EQ(element[i].status.value, test.statuses[i]) << test.name << " entry " << i;
            }
            // A failed write leaves the clusters of the runs not written
            // unmapped, the failed one's included.
            std::vector<UINT64> unmapped;
            for (const Request& r : services.unmapped) {
                unmapped.push_back(r.lba);
            }
            const std::vector<UINT64> unwritten =
                test.failingWrite == 0 ? std::vector<UINT64>{} : std::vector<UINT64>{32, 64};
            EXPECT_EQ(unmapped, unwritten) << test.name;
            const bool wroteAll = test.result.ok();
            EXPECT_EQ(tracker.zmWritesPerWriteBack[kLun].mSamples, wroteAll ? 1u : 0u) << test.name;
            EXPECT_EQ(tracker.zmWriteTimings.mSamples, services.writes.size()) << test.name;
            release(tracker, element);
            tracker.UnlockPweInterlock(*element.pwe);
        });
    }
}

// A single dirty range takes its clusters through the range check; one
// that does not cover whole clusters is refused rather than written out
// of place.
TEST_F(HlbatWriteBack, ASingleRangeIsCheckedAndMustCoverWholeClusters)
{
    struct Case {
        Request range;
        StatusCode::Code result;
        size_t writes;
    } cases[] = {{{8, 16}, StatusCode::Success, 1}, {{3, 10}, StatusCode::InternalError, 0}};
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            RecordingServices services;
            add(tracker, 0, 32);
            IOTracker io(IOTracker::WRITE);
            CacheTrackerObject* cto = nullptr;
            const Request r = test.range;
            ASSERT_EQ(tracker.LockRange(kLun, r.lba, r.length, cto, io, 0, true, false, 0).value, StatusCode::Success);
            ASSERT_EQ(tracker.LookupRange(*cto, io, 0).value, StatusCode::Success);
            EXPECT_EQ(tracker.WriteRange(*cto, io).value, test.result) << r.lba;
            EXPECT_EQ(services.checks, 1u);
            ASSERT_EQ(services.writes.size(), test.writes);
            if (test.writes == 1) {
                EXPECT_EQ(services.writes[0].bytes, pattern(r.lba, r.length));
            }
            tracker.UnlockRange(cto, false);
        });
    }
}

// A failed write of clusters the check mapped anew unmaps them: they hold
// whatever they held before. Clusters overwritten in place hold the
// range's own older data, of sectors the host never wrote among them
// (read in around an unaligned write), and stay mapped.
TEST_F(HlbatWriteBack, AFailedWriteUnmapsOnlyClustersMappedForIt)
{
    struct Case {
        UINT32 newClusters;
        std::vector<std::pair<UINT64, UINT32>> unmapped;
    } cases[] = {{1, {{8, 16}}}, {0, {}}};
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            RecordingServices services;
            services.checkedNewClusters = test.newClusters;
            services.failingWrite = 1;
            add(tracker, 0, 32);
            IOTracker io(IOTracker::WRITE);
            CacheTrackerObject* cto = nullptr;
            ASSERT_EQ(tracker.LockRange(kLun, 8, 16, cto, io, 0, true, false, 0).value, StatusCode::Success);
            RangeInterlockRange range{kLun, 8, 16};
            tracker.LockWriteWorkerInterlock(range);
            ASSERT_EQ(tracker.LookupRange(*cto, io, 0).value, StatusCode::Success);
            EXPECT_EQ(tracker.WriteRange(*cto, io).value, StatusCode::WriteError);
            std::vector<std::pair<UINT64, UINT32>> unmapped;
            for (const Request& r : services.unmapped) {
                unmapped.emplace_back(r.lba, r.length);
            }
            EXPECT_EQ(unmapped, test.unmapped) << test.newClusters;
            tracker.UnlockWriteWorkerInterlock(range);
            tracker.UnlockRange(cto, false);
        });
    }
}

// A one-at-a-time write that fills a cluster only in part keeps that
// cluster mapped after its write failed: the check kept the cluster if it
// was mapped, and its other sectors hold older data the host wrote before;
// a cluster it mapped anew was zeroed before the CAT named it.
TEST_F(HlbatWriteBack, AFailedUnalignedWriteKeepsItsPartlyFilledClusters)
{
    struct Case {
        Request request;
        std::vector<std::pair<UINT64, UINT32>> unmapped;
    } cases[] = {{{4, 8}, {}}, {{4, 20}, {{8, 16}}}, {{8, 12}, {{8, 8}}}, {{2, 28}, {{8, 16}}}};
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            RecordingServices services;
            services.failingWrite = 1;
            add(tracker, 0, 32);
            Element element({test.request});
            element.pwe->oneAtATime = true;
            ASSERT_EQ(tracker.LockRangeMultiple(*element.pwe, kClusterShift, true, true).value, StatusCode::Success);
            ASSERT_EQ(tracker.LookupRange(*element[0].cto, element.io, 0).value, StatusCode::Success);
            EXPECT_EQ(tracker.WriteRangeMultiple(*element.pwe).value, StatusCode::WriteError);
            std::vector<std::pair<UINT64, UINT32>> unmapped;
            for (const Request& r : services.unmapped) {
                unmapped.emplace_back(r.lba, r.length);
            }
            EXPECT_EQ(unmapped, test.unmapped) << test.request.lba << "+" << test.request.length;
            release(tracker, element);
            tracker.UnlockPweInterlock(*element.pwe);
        });
    }
}

} // namespace
