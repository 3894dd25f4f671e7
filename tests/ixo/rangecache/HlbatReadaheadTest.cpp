// Read-ahead meets data: an element read into the host LBA cache and
// completed on its stream's slot, and host reads served from a stream's
// window. The data comes from the tracker's own cache, primed through
// AddRange, so that a lookup finds it present.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/PerfLog.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/rangecache/MissFillNeighbours.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/ThreadRunner.h"

namespace {

using hlbattest::slotsOf;

constexpr UINT32 kLun = 4;

class HlbatReadahead : public hlbattest::TrackerFixture {
protected:
    static void withTracker(const std::function<void(HostLbaTracker&)>& body) { hlbattest::onTrackerOfLuns(body); }
};

// The range present in the cache, as a miss fill would leave it.
void cached(HostLbaTracker& tracker, UINT32 lun, UINT64 lba, UINT32 sectors)
{
    DataStore* store =
        tracker.GetMemoryPool()->GetBlocks(static_cast<UINT32>(tracker.BlocksFor(sectors)), true, 10, 3600, 1);
    ASSERT_NE(store, nullptr);
    IOTracker io(IOTracker::WRITE);
    ASSERT_EQ(tracker.AddRange(lun, lba, sectors, *store, io).value, StatusCode::Success);
}

// Whether another transaction could lock the range now: a read-ahead's
// lock gives up on a conflict instead of waiting.
bool lockable(HostLbaTracker& tracker, UINT32 lun, UINT64 lba, UINT32 sectors)
{
    IOTracker io(IOTracker::READ);
    io.mFlags |= IOTracker::kReadahead;
    CacheTrackerObject* cto = nullptr;
    const StatusCode status = tracker.LockRange(lun, lba, sectors, cto, io, 0, true, false, 0);
    if (status.ok()) {
        tracker.UnlockRange(cto, false);
    }
    return status.ok();
}

_readahead_element prefillElement(UINT32 lun, UINT64 lba, UINT32 length)
{
    _readahead_element element{};
    element.lun = lun;
    element.lba = lba;
    element.length = length;
    element.isUber = true;
    return element;
}

// A prefill element reads its range into the cache and leaves it unlocked,
// whatever the lookup gave: the sectors handled are its length. Only an
// unexpected failure is said on the error trace.
TEST_F(HlbatReadahead, APrefillElementIsReadIntoTheCacheAndItsLengthReturned)
{
    struct Case {
        const char* name;
        UINT32 lun;
        bool held;
        UINT32 bailouts;
        bool errorTraced;
    } cases[] = {
        {"present", kLun, false, 0, false},
        {"locked by a host write", kLun, true, 1, false},
        {"no LUN of the CAT", HostLbaTracker::kLuns, false, 0, true},
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            ASSERT_NO_FATAL_FAILURE(cached(tracker, kLun, 4096, 64));
            IOTracker writer(IOTracker::WRITE);
            CacheTrackerObject* held = nullptr;
            if (test.held) {
                ASSERT_EQ(tracker.LockRange(kLun, 4096, 64, held, writer, 0, true, false, 0).value,
                          StatusCode::Success);
            }
            _readahead_element element = prefillElement(test.lun, 4096, 64);
            IOTracker io(IOTracker::READ);
            testconsole::StdoutCapture console;
            EXPECT_EQ(tracker.ReadAheadRange(element, io), 64u) << test.name;
            const std::string out = console.text();
            EXPECT_TRUE(io.isReadahead()) << test.name;
            EXPECT_EQ(tracker.readaheadStats.readaheadBailout, test.bailouts) << test.name;
            EXPECT_EQ(out.find("Readahead LockAndLookupRange error: status = ") != std::string::npos, test.errorTraced)
                << test.name << out;
            EXPECT_EQ(qvAtomicGet32(&tracker.activeReadaheads), 0u) << test.name;
            if (held != nullptr) {
                tracker.UnlockRange(held, false);
            }
            EXPECT_TRUE(lockable(tracker, kLun, 4096, 64)) << test.name;
        });
    }
}

void loggedIn(HostLbaTracker& tracker, UINT32 lun) { qvAtomicSet32(&tracker.LunState(lun).logins, 1); }

// The low byte of each sector's LBA, as the stamped windows hold them.
std::vector<UINT8> marksOf(UINT64 lba, UINT64 sectors)
{
    std::vector<UINT8> marks;
    for (UINT64 i = 0; i < sectors; ++i) {
        marks.push_back(static_cast<UINT8>(lba + i));
    }
    return marks;
}

// The first byte of every sector of the window.
std::vector<UINT8> marksIn(DataWindow& window)
{
    std::vector<UINT8> bytes(window.GetLength());
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    std::vector<UINT8> marks;
    for (size_t at = 0; at < bytes.size(); at += 512) {
        marks.push_back(bytes[at]);
    }
    return marks;
}

// A window of the sectors from lba, each holding the low byte of its LBA.
DataWindow* stampedWindow(UINT64 lba, UINT64 sectors)
{
    const unsigned long bytes = static_cast<unsigned long>(sectors) * 512;
    auto* window = new DataWindow(std::max(bytes, 512ul), 0, bytes);
    std::vector<UINT8> data;
    for (const UINT8 mark : marksOf(lba, sectors)) {
        data.insert(data.end(), 512, mark);
    }
    DataBuffer buffer{static_cast<UINT32>(data.size()), data.data()};
    EXPECT_EQ(window->Write(buffer).value, StatusCode::Success);
    return window;
}

// The LUN's first slot as a stream read ahead to readAheadEnd, its data
// arrived over [start, end): a window of `end - start` stamped sectors,
// counted committed, or with windowSectors < 0 no window at all.
struct Stream {
    UINT64 start = 1000;
    UINT64 end = 1064;
    UINT64 readAheadEnd = 1100;
    long windowSectors = 64;
};

CacheAccessInfo& streamOf(HostLbaTracker& tracker, const Stream& stream = {})
{
    CacheAccessInfo& slot = *slotsOf(tracker, kLun).front();
    slot.lun = kLun;
    slot.absStart = stream.start;
    slot.windowStartLBA = stream.start;
    slot.windowEndLBA = stream.end;
    slot.readAheadEnd = stream.readAheadEnd;
    slot.windowGenNum = CacheAccessInfo::NextWindowGenNum();
    if (stream.windowSectors >= 0) {
        slot.window = stampedWindow(stream.start, static_cast<UINT64>(stream.windowSectors));
        qvAtomicAdd32(&tracker.committedReadaheadSectors, static_cast<unsigned long>(stream.windowSectors));
    }
    return slot;
}

// A regular element of the slot's current generation over [lba, lba + length).
_readahead_element regularElement(const CacheAccessInfo& slot, UINT64 lba, UINT32 length, UINT32 myOpNum)
{
    _readahead_element element{};
    element.lun = kLun;
    element.lba = lba;
    element.length = length;
    element.myOpNum = myOpNum;
    element.genNum = slot.windowGenNum;
    return element;
}

// What a regular element's completion does to its slot after its range
// was read into the cache: only a completion of the slot's generation
// touches the slot, and one out of order starts its window again. Each
// leaves the range unlocked and the in-progress count as it found it.
TEST_F(HlbatReadahead, ARegularElementIsCompletedOnTheSlotOfItsGeneration)
{
    struct Case {
        const char* name;
        bool loggedIn;
        bool slots;
        bool staleGeneration;
        UINT32 returned;
        // Kept, or freed and the window started again.
        bool windowKept;
        UINT32 outOfOrder;
        UINT32 invalidated;
    } cases[] = {
        {"no logins", false, true, false, 0, false, 0, 1},
        {"no slots", true, false, false, 0, true, 0, 0},
        {"reset since issued", true, true, true, 0, true, 0, 0},
        {"out of order", true, true, false, 64, false, 1, 0},
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            ASSERT_NO_FATAL_FAILURE(cached(tracker, kLun, 1100, 64));
            if (test.loggedIn) {
                loggedIn(tracker, kLun);
            }
            CacheAccessInfo& slot = streamOf(tracker);
            const UINT32 generation = slot.windowGenNum;
            _readahead_element element = regularElement(slot, 1100, 64, 2);
            if (test.staleGeneration) {
                element.genNum = CacheAccessInfo::NextWindowGenNum();
            }
            std::vector<CacheAccessInfo*> removed;
            if (!test.slots) {
                removed = slotsOf(tracker, kLun);
                for (CacheAccessInfo* each : removed) {
                    tracker.LunState(kLun).streams.remove(each);
                }
            }
            qvAtomicSet32(&slot.waitForReadWaiters, 1);
            IOTracker io(IOTracker::READ);
            EXPECT_EQ(tracker.ReadAheadRange(element, io), test.returned) << test.name;
            for (CacheAccessInfo* each : removed) {
                tracker.LunState(kLun).streams.push_back(each);
            }
            EXPECT_EQ(slot.window != nullptr, test.windowKept) << test.name;
            EXPECT_EQ(slot.windowGenNum == generation, test.windowKept) << test.name;
            EXPECT_EQ(tracker.readaheadStats.dueToOutOfOrderReadaheads, test.outOfOrder) << test.name;
            EXPECT_EQ(tracker.readaheadStats.dueToWriteInvalidates, test.invalidated) << test.name;
            // Only a completion that reached its slot wakes the slot's readers.
            EXPECT_EQ(vx::semTake(slot.waitForReadSem, 0) == OK, test.returned != 0) << test.name;
            EXPECT_EQ(qvAtomicGet32(&tracker.activeReadaheads), 0u) << test.name;
            EXPECT_TRUE(lockable(tracker, kLun, 1100, 64)) << test.name;
        });
    }
}

// The read-ahead windows together hold at most 329,664 sectors: a
// completion that would pass that starts its window again, and is then of
// a generation gone.
TEST_F(HlbatReadahead, ACompletionPastTheCommittedCapRestartsTheWindow)
{
    struct Case {
        UINT32 committedBefore;
        UINT32 pinned;
        UINT32 outOfOrder;
    } cases[] = {
        {HostLbaTracker::kMaxCommittedSectors - 64, 0, 1},
        {HostLbaTracker::kMaxCommittedSectors - 63, 1, 0},
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            ASSERT_NO_FATAL_FAILURE(cached(tracker, kLun, 1100, 64));
            loggedIn(tracker, kLun);
            CacheAccessInfo& slot = streamOf(tracker);
            qvAtomicSet32(&tracker.committedReadaheadSectors, test.committedBefore);
            _readahead_element element = regularElement(slot, 1100, 64, 2);
            IOTracker io(IOTracker::READ);
            EXPECT_EQ(tracker.ReadAheadRange(element, io), 64u) << test.committedBefore;
            EXPECT_EQ(tracker.readaheadStats.dueToTooMuchPinned, test.pinned) << test.committedBefore;
            EXPECT_EQ(tracker.readaheadStats.dueToOutOfOrderReadaheads, test.outOfOrder) << test.committedBefore;
            EXPECT_NE(slot.windowGenNum, element.genNum) << test.committedBefore;
        });
    }
}

// More than ten regular read-aheads in progress are counted, and the one
// that finds them still runs; prefill elements are not counted at all.
TEST_F(HlbatReadahead, ReadaheadsStartedWithMoreThanTenInProgressAreCounted)
{
    struct Case {
        UINT32 inProgress;
        bool prefill;
        UINT32 counted;
    } cases[] = {{10, false, 0}, {11, false, 1}, {11, true, 0}};
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            ASSERT_NO_FATAL_FAILURE(cached(tracker, kLun, 1100, 64));
            loggedIn(tracker, kLun);
            CacheAccessInfo& slot = streamOf(tracker);
            _readahead_element element = regularElement(slot, 1100, 64, 2);
            element.isUber = test.prefill;
            qvAtomicSet32(&tracker.activeReadaheads, test.inProgress);
            IOTracker io(IOTracker::READ);
            EXPECT_EQ(tracker.ReadAheadRange(element, io), 64u) << test.inProgress;
            EXPECT_EQ(qvAtomicGet32(&tracker.readaheadStats.skippedMaxInProgress), test.counted) << test.inProgress;
            EXPECT_EQ(qvAtomicGet32(&tracker.activeReadaheads), test.inProgress) << test.inProgress;
        });
    }
}

// A CAT whose lookups wait for the test before they fail.
class HeldLookups : public MissFillNeighbours {
public:
    HeldLookups() : mPrevious(&Registered<MissFillNeighbours>::Get()) { Registered<MissFillNeighbours>::Set(this); }
    ~HeldLookups() override { Registered<MissFillNeighbours>::Set(mPrevious); }
    HeldLookups(const HeldLookups&) = delete;
    HeldLookups& operator=(const HeldLookups&) = delete;

    StatusCode LookUpClusters(UINT32, UINT64, UINT32, ClusterRuns& runs, IOTracker&) override
    {
        runs.clear();
        entered = true;
        while (!released) {
            (void)vx::taskDelay(1);
        }
        return StatusCode::InternalError;
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};

private:
    MissFillNeighbours* mPrevious;
};

// While it runs a read-ahead shows itself in the tracker's diagnostics,
// and only then.
TEST_F(HlbatReadahead, ARunningReadaheadShowsItsContext)
{
    withTracker([](HostLbaTracker& tracker) {
        HeldLookups cat;
        std::string shown;
        UINT64 transId = 0;
        {
            threadtest::Runner readahead("tReadahead", 100, [&] {
                _readahead_element element = prefillElement(kLun, 0x1100, 64);
                IOTracker io(IOTracker::READ);
                transId = io.getID();
                EXPECT_EQ(tracker.ReadAheadRange(element, io), 64u);
            });
            ASSERT_TRUE(testwait::eventually([&] { return cat.entered.load(); }));
            shown = diagtest::dump("HLBATracker");
            cat.released = true;
        }
        std::ostringstream expected;
        expected << "CATManager::ReadAhead() context\nLUN = " << kLun << ", LBA = 0x0000000000001100, length = 64"
                 << ", transId = " << HexPrint{transId, 4} << "\n\n";
        EXPECT_NE(shown.find(expected.str()), std::string::npos) << shown;
        const std::string after = diagtest::dump("HLBATracker");
        EXPECT_EQ(after.find("CATManager::ReadAhead() context"), std::string::npos) << after;
    });
}

// A host read looked for in the LUN's windows: the data it got and
// whether it was counted a hit.
struct Found {
    std::vector<UINT8> marks;
    bool hit;
};

Found find(HostLbaTracker& tracker, UINT64 lba, UINT32 length)
{
    const UINT32 hits = tracker.readaheadStats.windowHits;
    const UINT32 misses = tracker.readaheadStats.readaheadMiss;
    DataWindow out;
    EXPECT_EQ(tracker.FindAvailableReadahead(out, kLun, lba, length).value, StatusCode::Success);
    const bool hit = tracker.readaheadStats.windowHits == hits + 1;
    EXPECT_EQ(tracker.readaheadStats.readaheadMiss, hit ? misses : misses + 1) << "a hit or a miss, once";
    return {marksIn(out), hit};
}

// Which host reads a window serves, by the read's place against the
// window [1000, 1064) of a stream read ahead to 1100; a read taken from
// the window's front moves the front past it. With retries disabled (the
// default) a read whose data is still in flight never waits.
TEST_F(HlbatReadahead, AWindowServesTheReadsItHoldsAllOf)
{
    struct Case {
        const char* name;
        UINT32 slotLun;
        long windowSectors;
        UINT64 lba;
        UINT32 length;
        bool hit;
    } cases[] = {
        {"another LUN's stream", kLun + 1, 64, 1000, 8, false},
        {"no window", kLun, -1, 1000, 8, false},
        {"an empty window", kLun, 0, 1000, 8, false},
        {"before the window", kLun, 64, 999, 8, false},
        {"past the read-ahead's end", kLun, 64, 1101, 8, false},
        {"ending one past the read-ahead's end", kLun, 64, 1095, 6, false},
        {"ending one past the data, in flight", kLun, 64, 1000, 65, false},
        {"the window's front", kLun, 64, 1000, 16, true},
        {"the whole window", kLun, 64, 1000, 64, true},
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker) {
            loggedIn(tracker, kLun);
            CacheAccessInfo& slot = streamOf(tracker, {.windowSectors = test.windowSectors});
            slot.lun = test.slotLun;
            const UINT32 committed = qvAtomicGet32(&tracker.committedReadaheadSectors);
            const Found found = find(tracker, test.lba, test.length);
            EXPECT_EQ(found.hit, test.hit) << test.name;
            EXPECT_EQ(found.marks, test.hit ? marksOf(test.lba, test.length) : std::vector<UINT8>{}) << test.name;
            EXPECT_EQ(slot.windowStartLBA, test.hit ? test.lba + test.length : 1000) << test.name;
            EXPECT_EQ(qvAtomicGet32(&tracker.committedReadaheadSectors), test.hit ? committed - test.length : committed)
                << test.name;
            EXPECT_EQ(tracker.readaheadStats.retryWaitForReadahead, 0u) << test.name;
            EXPECT_EQ(tracker.readaheadStats.failedRetries, 0u) << test.name;
        });
    }
}

// Reads that skip the window's front are copied out of its middle up to
// the crop point; the next one crops the skipped front and takes its data
// from the front, and the count starts again.
TEST_F(HlbatReadahead, ReadsPastTheWindowsFrontCropItAfterTheCropPoint)
{
    for (const UINT32 cropPoint : {0u, 2u}) {
        withTracker([&](HostLbaTracker& tracker) {
            loggedIn(tracker, kLun);
            tracker.cropPoint = cropPoint;
            CacheAccessInfo& slot = streamOf(tracker);
            for (UINT32 copied = 0; copied < cropPoint; ++copied) {
                EXPECT_EQ(find(tracker, 1008, 8).marks, marksOf(1008, 8)) << cropPoint;
                EXPECT_EQ(slot.windowStartLBA, 1000u) << cropPoint;
                EXPECT_EQ(slot.window->GetLength(), 64u * 512) << cropPoint;
            }
            EXPECT_EQ(tracker.readaheadStats.croppedFrontOfWindow, 0u) << cropPoint;
            EXPECT_EQ(find(tracker, 1008, 8).marks, marksOf(1008, 8)) << cropPoint;
            EXPECT_EQ(tracker.readaheadStats.croppedFrontOfWindow, 1u) << cropPoint;
            EXPECT_EQ(slot.cropCount, 0u) << cropPoint;
            EXPECT_EQ(slot.windowStartLBA, 1016u) << cropPoint;
            EXPECT_EQ(qvAtomicGet32(&tracker.committedReadaheadSectors), 48u) << cropPoint;
            EXPECT_EQ(marksIn(*slot.window), marksOf(1016, 48)) << cropPoint;
        });
    }
}

// With retries enabled a read whose data is still in flight waits a tick
// at a time, eleven times at most, and is then a miss.
TEST_F(HlbatReadahead, WithRetriesAReadWaitsElevenTimesForDataInFlight)
{
    withTracker([](HostLbaTracker& tracker) {
        loggedIn(tracker, kLun);
        tracker.readaheadRetryDisabled = false;
        CacheAccessInfo& slot = streamOf(tracker);
        EXPECT_FALSE(find(tracker, 1060, 8).hit);
        EXPECT_EQ(tracker.readaheadStats.retryWaitForReadahead, 11u);
        EXPECT_EQ(tracker.readaheadStats.failedRetries, 1u);
        EXPECT_EQ(qvAtomicGet32(&slot.waitForReadWaiters), 0u);
    });
}

// A waiting read is woken by the data's arrival and served.
TEST_F(HlbatReadahead, AWaitingReadIsServedOnceItsDataArrives)
{
    withTracker([](HostLbaTracker& tracker) {
        loggedIn(tracker, kLun);
        tracker.readaheadRetryDisabled = false;
        CacheAccessInfo& slot = streamOf(tracker, {.end = 1056, .windowSectors = 56});
        Found found;
        {
            threadtest::Runner reader("tHostRead", 100, [&] { found = find(tracker, 1000, 64); });
            ASSERT_TRUE(testwait::eventually([&] { return qvAtomicGet32(&slot.waitForReadWaiters) != 0; }));
            // The rest of the data arrives as a completion would bring it.
            const HostLbaTracker::StreamHold hold(tracker, kLun);
            delete slot.window;
            slot.window = stampedWindow(1000, 64);
            qvAtomicAdd32(&tracker.committedReadaheadSectors, 8);
            slot.windowEndLBA = 1064;
            HostLbaTracker::wakeReadaheadWaiters(slot);
        }
        EXPECT_TRUE(found.hit);
        EXPECT_EQ(found.marks, marksOf(1000, 64));
        EXPECT_GE(tracker.readaheadStats.retryWaitForReadahead, 1u);
        EXPECT_EQ(tracker.readaheadStats.failedRetries, 0u);
    });
}

// A LUN nobody is logged in to keeps no windows: looking for one drops
// them all.
TEST_F(HlbatReadahead, AReadOfALunWithoutLoginsDropsItsWindows)
{
    withTracker([](HostLbaTracker& tracker) {
        CacheAccessInfo& slot = streamOf(tracker);
        DataWindow out;
        EXPECT_EQ(tracker.FindAvailableReadahead(out, kLun, 1000, 8).value, StatusCode::Success);
        EXPECT_EQ(out.GetLength(), 0u);
        EXPECT_EQ(slot.window, nullptr);
        EXPECT_EQ(qvAtomicGet32(&tracker.committedReadaheadSectors), 0u);
        EXPECT_EQ(tracker.readaheadStats.dueToWriteInvalidates, 1u);
        EXPECT_EQ(tracker.readaheadStats.readaheadMiss, 0u);
    });
}

// The tracker as the system's host LBA cache while it lives, as the layers
// above reach it.
class AsTheSystemsCache {
public:
    explicit AsTheSystemsCache(HostLbaTracker& tracker) : mBefore(mSystem.pHostLbaCacheTracker)
    {
        mSystem.pHostLbaCacheTracker = &tracker;
    }
    ~AsTheSystemsCache() { mSystem.pHostLbaCacheTracker = mBefore; }
    AsTheSystemsCache(const AsTheSystemsCache&) = delete;
    AsTheSystemsCache& operator=(const AsTheSystemsCache&) = delete;

private:
    SystemManager& mSystem = *SystemManager::GetInstance();
    HostLbaTracker* mBefore;
};

// A transport that goes down drops the windows of every LUN; one that
// comes up or changes otherwise leaves them.
TEST_F(HlbatReadahead, ATransportDownDropsTheWindows)
{
    withTracker([](HostLbaTracker& tracker) {
        const AsTheSystemsCache system(tracker);
        HRManager& hrm = *HRManager::GetInstance();
        CacheAccessInfo& slot = streamOf(tracker);
        hrm.transportChange(0, 4);
        hrm.transportChange(2, 4);
        EXPECT_NE(slot.window, nullptr);
        hrm.transportChange(1, 4);
        EXPECT_EQ(slot.window, nullptr);
        EXPECT_EQ(tracker.readaheadStats.dueToWriteInvalidates, 1u);
    });
}

// A read-ahead handed to the host request handler's read queue comes out
// whole for a read thread, which runs it through the CAT manager.
TEST_F(HlbatReadahead, AQueuedReadaheadRunsThroughTheCatManager)
{
    withTracker([](HostLbaTracker& tracker) {
        const AsTheSystemsCache system(tracker);
        ASSERT_NO_FATAL_FAILURE(cached(tracker, kLun, 4096, 64));
        PerfLog::IOStat& stats = CATManager::GetInstance()->mReadAheadStats;
        (void)stats.mBytes.tick(0);
        TopEnd& topEnd = *TopEnd::GetInstance();
        topEnd.CreateReadQueue();
        _readahead_element element = prefillElement(kLun, 4096, 64);
        topEnd.PushToReadQueue(nullptr, element);
        HostRequest* request = reinterpret_cast<HostRequest*>(&element); // overwritten by the entry
        _readahead_element taken{};
        topEnd.PopFromReadQueue(&request, taken);
        EXPECT_EQ(request, nullptr);
        EXPECT_EQ(std::memcmp(&taken, &element, sizeof element), 0);
        IOTracker iot(IOTracker::READ);
        iot.mFlags |= IOTracker::kHostRead;
        CATManager::GetInstance()->ReadAhead(taken, iot);
        EXPECT_EQ(stats.mBytes.tick(0), 64u * 512);
        EXPECT_TRUE(lockable(tracker, kLun, 4096, 64));
    });
}

class HlbatReadaheadDeathTest : public HlbatReadahead {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HlbatReadahead::SetUp();
    }
};

// The unit never issues a regular element that could complete in order:
// one that does would give a window data nothing consumes.
TEST_F(HlbatReadaheadDeathTest, AnInOrderCompletionIsABrokenInvariant)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            withTracker([](HostLbaTracker& tracker) {
                cached(tracker, kLun, 1100, 64);
                loggedIn(tracker, kLun);
                CacheAccessInfo& slot = streamOf(tracker);
                _readahead_element element = regularElement(slot, 1100, 64, slot.opsCompleted + 1);
                IOTracker io(IOTracker::READ);
                (void)tracker.ReadAheadRange(element, io);
            });
        },
        "!createdReadaheadWindow");
}

} // namespace
