// The host data cache's miss fill over a CAT and zones the test scripts:
// each host cluster's location is given, every lookup and zone read is
// recorded, and a zone read fills each sector with a stamp of its zone,
// cluster and sector, so that a read back shows where every sector came
// from. The real CAT and zones below the fill are the CAT manager's tests'.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HlbatPrefill.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/rangecache/MissFillNeighbours.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

using Location = MissFillNeighbours::ClusterLocation;

constexpr UINT32 kClusterBytesBits = 12;
constexpr UINT64 kClusterSectors = 8;
constexpr UINT32 kLun = 3;
constexpr UINT32 kZone = 40;
constexpr UINT32 kWordsPerSector = 512 / 4;

// What a sector of (zone, cluster) holds on the scripted zones.
std::vector<UINT32> stamp(UINT32 zone, UINT32 cluster, UINT32 sector)
{
    std::vector<UINT32> words(kWordsPerSector, zone * 131 + cluster * 17 + sector);
    words[0] = zone;
    words[1] = cluster;
    words[2] = sector;
    return words;
}

class ScriptedNeighbours : public MissFillNeighbours {
public:
    struct Lookup {
        UINT32 lun;
        UINT64 lba;
        UINT32 sectors;
        bool operator==(const Lookup&) const = default;
    };
    struct Read {
        Location at;
        unsigned long bytes;
        bool operator==(const Read&) const = default;
    };
    struct Defrag {
        UINT32 lun;
        UINT64 start;
        UINT64 end;
        bool operator==(const Defrag&) const = default;
    };

    ScriptedNeighbours() : mPrevious(&Registered<MissFillNeighbours>::Get())
    {
        Registered<MissFillNeighbours>::Set(this);
    }
    ~ScriptedNeighbours() override { Registered<MissFillNeighbours>::Set(mPrevious); }

    StatusCode LookUpClusters(UINT32 lun, UINT64 lba, UINT32 sectors, ClusterRuns& runs, IOTracker&) override
    {
        lookups.push_back({lun, lba, sectors});
        runs.clear();
        if (lookupStatus.failed()) {
            return lookupStatus;
        }
        for (UINT64 cluster = lba / kClusterSectors; cluster < (lba + sectors) / kClusterSectors; ++cluster) {
            const auto found = map.find(cluster);
            AppendCluster(runs, found == map.end() ? Location{} : found->second);
        }
        return StatusCode::Success;
    }

    StatusCode ReadClusters(UINT32 zone, UINT32 cluster, DataWindow& window, IOTracker&) override
    {
        reads.push_back({{zone, cluster}, window.GetLength()});
        if (reads.size() == failRead) {
            return StatusCode::ReadError;
        }
        for (unsigned long sector = 0; sector < window.GetLength() / 512; ++sector) {
            std::vector<UINT32> words = stamp(zone, cluster + static_cast<UINT32>(sector / kClusterSectors),
                                              static_cast<UINT32>(sector % kClusterSectors));
            DataBuffer bytes{512, reinterpret_cast<UINT8*>(words.data())};
            DataWindow part(window, sector * 512, 512);
            EXPECT_EQ(part.Write(bytes).value, StatusCode::Success);
        }
        return StatusCode::Success;
    }

    UINT32 DefragRunThreshold() override { return threshold; }
    void PutTargetedDefrag(UINT32 lun, UINT64 start, UINT64 end) override { defrags.push_back({lun, start, end}); }

    // Host cluster to location; a cluster not named is unmapped.
    std::map<UINT64, Location> map;
    StatusCode lookupStatus = StatusCode::Success;
    // The zone read (counted from 1) that fails; 0 for none.
    size_t failRead = 0;
    UINT32 threshold = kDefaultDefragRunThreshold;
    std::vector<Lookup> lookups;
    std::vector<Read> reads;
    std::vector<Defrag> defrags;

private:
    MissFillNeighbours* mPrevious;
};

// Host clusters from `first` on mapped to the locations given; {0, 0} unmapped.
void mapFrom(ScriptedNeighbours& cat, UINT64 first, const std::vector<Location>& locations)
{
    for (size_t i = 0; i < locations.size(); ++i) {
        if (!locations[i].IsUnmapped()) {
            cat.map[first + i] = locations[i];
        }
    }
}

// `n` clusters of kZone, none next to another.
std::vector<Location> scattered(UINT32 n)
{
    std::vector<Location> locations;
    for (UINT32 i = 0; i < n; ++i) {
        locations.push_back({kZone, 100 + 2 * i});
    }
    return locations;
}

// Each sector of the buffer against what the scripted CAT says it holds.
void expectSectors(const std::vector<UINT8>& data, UINT64 lba, const ScriptedNeighbours& cat)
{
    for (UINT64 i = 0; i < data.size() / 512; ++i) {
        const UINT64 sector = lba + i;
        const auto found = cat.map.find(sector / kClusterSectors);
        std::vector<UINT32> expected(kWordsPerSector, 0);
        if (found != cat.map.end()) {
            expected = stamp(found->second.zone, found->second.cluster, sector % kClusterSectors);
        }
        EXPECT_EQ(std::memcmp(data.data() + i * 512, expected.data(), 512), 0) << "sector " << sector;
    }
}

class HlbatMissFill : public databuffertest::PoolsFixture {
protected:
    void SetUp() override { SystemDrivePackInfo.SetClusterSizeBits(kClusterBytesBits); }
    void TearDown() override { SystemDrivePackInfo.ClearClusterSizeBits(); }

    static void withTracker(const std::function<void(HostLbaTracker&, ScriptedNeighbours&)>& body)
    {
        hlbattest::onTrackerOfLuns([&](HostLbaTracker& tracker) {
            ScriptedNeighbours cat;
            body(tracker, cat);
        });
    }

    // A read through the cache with the transaction's flags; the data, or
    // nothing when it fails.
    static StatusCode read(HostLbaTracker& tracker, UINT64 lba, UINT32 sectors, UINT32 flags,
                           std::vector<UINT8>* data = nullptr)
    {
        std::vector<UINT8> buffer(UINT64{sectors} * 512, 0xEE);
        IOTracker io(IOTracker::READ);
        io.mFlags |= flags;
        const StatusCode status = tracker.ReadThroughCache(buffer.data(), kLun, lba, sectors, io);
        if (data != nullptr) {
            *data = buffer;
        }
        return status;
    }
};

TEST_F(HlbatMissFill, ZoneReadsGoRunByRunAndHolesReadAsZeros)
{
    const Location z5{kZone, 5}, z6{kZone, 6}, z7{kZone, 7}, hole{};
    struct Case {
        std::vector<Location> entries;
        std::vector<ScriptedNeighbours::Read> reads;
        UINT32 flags;
    } cases[] = {
        {{z5, z6, z7}, {{z5, 3 * 4096}}, 0},
        {{z5, z7}, {{z5, 4096}, {z7, 4096}}, IOTracker::kShortReadNoReadahead},
        {{z5, hole, z6}, {{z5, 4096}, {z6, 4096}}, 0},
        {{hole, hole}, {}, IOTracker::kShortReadNoReadahead},
        {{{kZone, 9}, {kZone + 1, 10}}, {{{kZone, 9}, 4096}, {{kZone + 1, 10}, 4096}}, 0}, // another zone
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker, ScriptedNeighbours& cat) {
            mapFrom(cat, 10, test.entries);
            const UINT32 sectors = static_cast<UINT32>(test.entries.size() * kClusterSectors);
            std::vector<UINT8> data;
            ASSERT_EQ(read(tracker, 10 * kClusterSectors, sectors, test.flags, &data).value, StatusCode::Success);
            EXPECT_EQ(cat.reads, test.reads);
            expectSectors(data, 10 * kClusterSectors, cat);
            // The zone reads of the miss, counted for the transaction's tier only.
            const bool trans = (test.flags & IOTracker::kShortReadNoReadahead) != 0;
            const LinearAccumulator& counted =
                (trans ? tracker.transZoneReadsPerMiss : tracker.bulkZoneReadsPerMiss)[kLun];
            const LinearAccumulator& other =
                (trans ? tracker.bulkZoneReadsPerMiss : tracker.transZoneReadsPerMiss)[kLun];
            EXPECT_EQ(counted.mSamples, 1u);
            EXPECT_EQ(counted.mTotal, test.reads.size());
            EXPECT_EQ(other.mSamples, 0u);
            EXPECT_EQ(tracker.zoneReadTimings.mSamples, test.reads.size());
            EXPECT_EQ(tracker.readMissTimings.mSamples, 1u);
        });
    }
}

// The object's stored range is the range widened to whole clusters; the
// sectors around the asked ones come from the same clusters.
TEST_F(HlbatMissFill, RangesAreWidenedToWholeClusters)
{
    struct Case {
        UINT64 lba;
        UINT32 sectors;
        UINT64 storedBase;
        UINT32 storedLength;
    } cases[] = {
        {16, 8, 16, 8},  // aligned: exactly
        {13, 5, 8, 16},  // both sides
        {17, 6, 16, 8},  // inside one cluster
        {16, 9, 16, 16}, // one sector into the next
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker, ScriptedNeighbours& cat) {
            mapFrom(cat, 0, {{kZone, 1}, {kZone, 2}, {kZone, 3}, {kZone, 4}});
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = nullptr;
            ASSERT_EQ(tracker.LockAndLookupRange(kLun, test.lba, test.sectors, cto, io, 0, true, false, false, 0).value,
                      StatusCode::Success);
            const CacheRangeTracker::CacheRangeObject& cro = cto->CroOf(*cto->mRangeList.begin());
            EXPECT_EQ(cro.GetRangeBase(), test.lba);
            EXPECT_EQ(cro.mRangeBaseValue, test.storedBase);
            EXPECT_EQ(cro.mRangeLength, test.storedLength);
            EXPECT_EQ(cat.lookups,
                      (std::vector<ScriptedNeighbours::Lookup>{{kLun, test.storedBase, test.storedLength}}));
            std::vector<UINT8> data(test.sectors * 512);
            MetaDataTracker::CopyFromRange(*cto, 0, data.data(), data.size(), coutTrace);
            expectSectors(data, test.lba, cat);
            tracker.UnlockRange(cto, false);
        });
    }
}

TEST_F(HlbatMissFill, OnlyMissesUpTo256KiBAreTriedInThePageCache)
{
    EXPECT_TRUE(HostLbaTracker::TriesPageCache(4096));
    EXPECT_TRUE(HostLbaTracker::TriesPageCache(256 * 1024));
    EXPECT_FALSE(HostLbaTracker::TriesPageCache(256 * 1024 + 4096));
    // Without a page cache both read from the zones all the same.
    for (const UINT32 clusters : {64u, 65u}) {
        withTracker([&](HostLbaTracker& tracker, ScriptedNeighbours& cat) {
            std::vector<Location> all;
            for (UINT32 i = 0; i < clusters; ++i) {
                all.push_back({kZone, 200 + i});
            }
            mapFrom(cat, 0, all);
            std::vector<UINT8> data;
            ASSERT_EQ(read(tracker, 0, clusters * kClusterSectors, 0, &data).value, StatusCode::Success);
            EXPECT_EQ(cat.reads, (std::vector<ScriptedNeighbours::Read>{{{kZone, 200}, clusters * 4096ul}}));
            expectSectors(data, 0, cat);
        });
    }
}

// A read-ahead counts a hole with the run before it; past 32 runs it reads
// nothing and asks for the range to be defragmented. It never returns
// zeros: the first hole ends it, and the object stays empty for the next.
TEST_F(HlbatMissFill, ReadaheadsRefuseHolesAndMoreThan32Runs)
{
    struct Case {
        const char* name;
        std::vector<Location> entries;
        size_t reads;
        bool defrag;
    } cases[] = {
        {"32 runs", scattered(32), 32, false},    {"33 runs", scattered(33), 0, true},
        {"32 runs, holes between", {}, 1, false}, {"33 runs, holes between", {}, 0, true},
        {"never written", {{}, {}}, 0, false},
    };
    for (UINT32 runs : {32u, 33u}) {
        std::vector<Location>& holed = cases[runs == 32 ? 2 : 3].entries;
        for (const Location& at : scattered(runs)) {
            holed.push_back(at);
            holed.push_back({});
        }
    }
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker, ScriptedNeighbours& cat) {
            mapFrom(cat, 0, test.entries);
            const UINT32 sectors = static_cast<UINT32>(test.entries.size() * kClusterSectors);
            const StatusCode status = read(tracker, 0, sectors, IOTracker::kReadahead);
            const bool whole = test.reads == test.entries.size();
            EXPECT_EQ(status.value, whole ? StatusCode::Success : StatusCode::CACHE_ReadaheadUninitOrFragment)
                << test.name;
            EXPECT_EQ(cat.reads.size(), test.reads) << test.name;
            EXPECT_EQ(cat.defrags.size(), test.defrag ? 1u : 0u) << test.name;
            if (whole) {
                return;
            }
            // Refused, the range is looked up again by the next read, which
            // a host read completes with zeros in the holes.
            std::vector<UINT8> data;
            ASSERT_EQ(read(tracker, 0, sectors, 0, &data).value, StatusCode::Success) << test.name;
            EXPECT_EQ(cat.lookups.size(), 2u) << test.name;
            expectSectors(data, 0, cat);
        });
    }
}

// A read transaction's miss of as many zone reads as the defragmenter's
// threshold asks for its widened range to be defragmented; other
// transactions never do.
TEST_F(HlbatMissFill, ManyZoneReadsOfAHostReadAskForDefragmentation)
{
    struct Case {
        UINT32 runs;
        UINT32 flags;
        bool asked;
    } cases[] = {
        {7, IOTracker::kHostRead, false},
        {8, IOTracker::kHostRead, true},
        {20, 0, false},
        {8, IOTracker::kShortReadNoReadahead, false},
    };
    for (const Case& test : cases) {
        withTracker([&](HostLbaTracker& tracker, ScriptedNeighbours& cat) {
            mapFrom(cat, 4, scattered(test.runs));
            // One sector short on each side: the request is widened back.
            const UINT64 lba = 4 * kClusterSectors + 1;
            const UINT32 sectors = static_cast<UINT32>(test.runs * kClusterSectors - 2);
            ASSERT_EQ(read(tracker, lba, sectors, test.flags).value, StatusCode::Success);
            EXPECT_EQ(cat.reads.size(), test.runs);
            const std::vector<ScriptedNeighbours::Defrag> expected{
                {kLun, 4 * kClusterSectors, (4 + test.runs) * kClusterSectors}};
            EXPECT_EQ(cat.defrags, test.asked ? expected : std::vector<ScriptedNeighbours::Defrag>{})
                << test.runs << " runs, flags " << test.flags;
        });
    }
}

// A failed lookup or zone read is the read's result; nothing is kept, so
// the next read looks the range up again.
TEST_F(HlbatMissFill, FailuresLeaveTheRangeEmpty)
{
    withTracker([&](HostLbaTracker& tracker, ScriptedNeighbours& cat) {
        mapFrom(cat, 0, scattered(3));
        cat.lookupStatus = StatusCode::CLT_ZoneIndexOutOfRange;
        EXPECT_EQ(read(tracker, 0, 24, 0).value, StatusCode::CLT_ZoneIndexOutOfRange);
        EXPECT_TRUE(cat.reads.empty());
        cat.lookupStatus = StatusCode::Success;
        cat.failRead = 2;
        EXPECT_EQ(read(tracker, 0, 24, 0).value, StatusCode::ReadError);
        EXPECT_EQ(cat.reads.size(), 2u);
        cat.failRead = 0;
        std::vector<UINT8> data;
        ASSERT_EQ(read(tracker, 0, 24, 0, &data).value, StatusCode::Success);
        EXPECT_EQ(cat.lookups.size(), 3u);
        EXPECT_EQ(cat.reads.size(), 5u);
        expectSectors(data, 0, cat);
        // Now held by the cache: no further lookup.
        ASSERT_EQ(read(tracker, 0, 24, 0, &data).value, StatusCode::Success);
        EXPECT_EQ(cat.lookups.size(), 3u);
        expectSectors(data, 0, cat);
    });
}

// Zeros given for a hole are said on the console at most once an hour.
TEST_F(HlbatMissFill, ZeroedClustersAreWarnedOfOnceAnHour)
{
    withTracker([&](HostLbaTracker& tracker, ScriptedNeighbours& cat) {
        mapFrom(cat, 11, {{kZone, 1}});
        testconsole::StdoutCapture console;
        ASSERT_EQ(read(tracker, 10 * kClusterSectors, 16, 0).value, StatusCode::Success);
        ASSERT_EQ(read(tracker, 30 * kClusterSectors, 8, 0).value, StatusCode::Success);
        const std::string out = console.text();
        const std::string warning = "ReadRangeNotPresent: (b) Returned a zeroed cluster from CATEntry a for CRO:";
        EXPECT_NE(out.find(warning), std::string::npos) << out;
        EXPECT_EQ(out.find("Returned a zeroed cluster"), out.rfind("Returned a zeroed cluster")) << out;
    });
}

// The prefill workers' read of an element through the CAT manager, recorded
// with the prefill marks the element had when read.
class PrefillReads : public PrefillNeighbours {
public:
    struct Read {
        UINT64 lba;
        UINT32 length;
        UINT32 cltRead;
        bool operator==(const Read&) const = default;
    };

    explicit PrefillReads(HostLbaTracker& tracker) : mTracker(tracker), mPrevious(&Registered<PrefillNeighbours>::Get())
    {
        Registered<PrefillNeighbours>::Set(this);
    }
    ~PrefillReads() override { Registered<PrefillNeighbours>::Set(mPrevious); }

    void ReadAhead(_readahead_element& element, IOTracker& iot) override
    {
        EXPECT_EQ(HostLbaTracker::CurrentPrefillElement(), &element);
        reads.push_back({element.lba, element.length, element.uber.cltRead});
        (void)mTracker.ReadAheadRange(element, iot);
    }

    std::vector<Read> reads;

private:
    HostLbaTracker& mTracker;
    PrefillNeighbours* mPrevious;
};

// The stream's next prefill element, scheduled and taken off its queue.
_readahead_element nextPrefill(HostLbaTracker& tracker, HostUberStream& uber)
{
    {
        HostLbaTracker::StreamHold hold(tracker, kLun);
        uber.ScheduleAllPrefillIOs();
    }
    const std::vector<_readahead_element> sent = hlbattest::takeQueuedPrefills(tracker, kLun);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? _readahead_element{} : sent[0];
}

// Clusters [first, first + n) of a zone of their own, one run.
std::vector<Location> contiguous(UINT32 zone, UINT32 n)
{
    std::vector<Location> locations;
    for (UINT32 i = 0; i < n; ++i) {
        locations.push_back({zone, 1000 + i});
    }
    return locations;
}

constexpr UINT32 kElementClusters = 9216 / kClusterSectors;
constexpr UINT32 kStreamEnd = 1u << 20;

// LUN kLun's prefill stream from 0 on, over `front` and then clusters all
// of one run, read by a prefill worker's reads.
void withPrefillStream(
    const std::vector<Location>& front,
    const std::function<void(HostLbaTracker&, ScriptedNeighbours&, HostUberStream&, PrefillReads&)>& body)
{
    hlbattest::onTrackerOfLuns([&](HostLbaTracker& tracker) {
        ScriptedNeighbours cat;
        mapFrom(cat, 0, front);
        mapFrom(cat, front.size(), contiguous(kZone + 1, 2 * kElementClusters));
        HostUberStream& uber = hlbattest::liveUberStream(tracker, kLun, 0);
        uber.endLBA = kStreamEnd;
        PrefillReads worker(tracker);
        body(tracker, cat, uber, worker);
    });
}

// A prefill element over two runs is not read: its first run is read by
// itself next, and the stream goes on right after that run.
TEST_F(HlbatMissFill, APrefillOverTwoRunsIsReadRunFirst)
{
    withPrefillStream(contiguous(kZone, 3), [&](HostLbaTracker& tracker, ScriptedNeighbours& cat, HostUberStream& uber,
                                                PrefillReads& worker) {
        _readahead_element first = nextPrefill(tracker, uber);
        tracker.PrefillOne(first);
        const UINT32 run = 3 * kClusterSectors;
        using R = PrefillReads::Read;
        EXPECT_EQ(worker.reads, (std::vector<R>{{0, 9216, 0}, {0, run, 1}}));
        EXPECT_EQ(first.uber.firstRunStart, 0u);
        EXPECT_EQ(first.uber.firstRunLength, run);
        EXPECT_EQ(cat.reads, (std::vector<ScriptedNeighbours::Read>{{{kZone, 1000}, run * 512}}));
        // The next element starts after the run and, one run, is settled by
        // the miss fill, which schedules the one after it before reading.
        _readahead_element second = nextPrefill(tracker, uber);
        EXPECT_EQ(second.lba, run);
        EXPECT_EQ(second.length, 9216 - run);
        EXPECT_EQ(uber.outstandingIOs, 1u);
        tracker.PrefillOne(second);
        EXPECT_EQ(worker.reads.back(), (R{run, 9216 - run, 0}));
        EXPECT_EQ(second.uber.cltRead, 1u);
        EXPECT_EQ(cat.reads.back(), (ScriptedNeighbours::Read{{kZone + 1, 1000}, (9216 - run) * 512}));
        const _readahead_element third = nextPrefill(tracker, uber);
        EXPECT_EQ(third.lba, 9216u);
        EXPECT_EQ(third.length, 9216u);
        EXPECT_EQ(uber.outstandingIOs, 1u);
        EXPECT_TRUE(cat.defrags.empty());
    });
}

// One over more than 32 runs reads nothing and asks for defragmentation;
// the stream goes on behind it.
TEST_F(HlbatMissFill, APrefillOverMoreThan32RunsAsksForDefragmentation)
{
    withPrefillStream(scattered(33), [&](HostLbaTracker& tracker, ScriptedNeighbours& cat, HostUberStream& uber,
                                         PrefillReads& worker) {
        _readahead_element first = nextPrefill(tracker, uber);
        tracker.PrefillOne(first);
        EXPECT_EQ(worker.reads, (std::vector<PrefillReads::Read>{{0, 9216, 0}}));
        EXPECT_EQ(first.uber.firstRunLength, 0u);
        EXPECT_TRUE(cat.reads.empty());
        EXPECT_EQ(cat.defrags, (std::vector<ScriptedNeighbours::Defrag>{{kLun, 0, 9216}}));
        const _readahead_element second = nextPrefill(tracker, uber);
        EXPECT_EQ(second.lba, 9216u);
        EXPECT_EQ(uber.outstandingIOs, 1u);
    });
}

} // namespace
