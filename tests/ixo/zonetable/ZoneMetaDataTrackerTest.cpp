// The zone metadata cache over a real pack on two simulated disks, with a
// Mirrored metadata zone: requests locked and filled in whole 4 KiB
// units, fills that fail left absent, the retain flag's LRU list, writes
// that reach both copies on the images only with the caller's commit, the
// zero-fill of ClearZoneSection in chunks of the zone manager's zeros, which
// no earlier journalled write lands over, the statistics, "zmdump",
// "purgeZMDT" and the "ZMDTracker" diagnostics.
#include "ixo/zonetable/ZoneMetaDataTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStackChild.h"

namespace {

using zonedatatest::Bytes;
using zonedatatest::Entry;
using zonedatatest::onProcessThread;
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

constexpr unsigned long kSector = 512;
// The sectors each test writes a pattern over before it starts.
constexpr unsigned long kPatternSectors = 64;
// A zone number the table does not hold.
constexpr unsigned long kNoSuchZone = 9999;

// The disks are made on the first call and the same two are handed back on every later one. They
// are never deleted, so no destructor of theirs runs while the process exits.
regionstack::RegionStack& stack()
{
    static auto* disks = new regionstack::RegionStack(regionstack::disksInSlots(2)); // lives to the process's end
    return *disks;
}

// Dereferences the system manager's pointer without a check, so addMetadataZone() must have run
// first. The tests get there through prepare(), whose first step makes the zone.
ZoneMetaDataTracker& cache() { return *SystemManager::GetInstance()->pMetaDataTracker; }

// A Mirrored metadata zone on the disks of the process's pack (made on
// first use).
unsigned long addMetadataZone()
{
    // The initializer of a function-local static runs once per process, so a second call skips the
    // pack and only adds another zone to the one already loaded.
    static const bool started = [] {
        zonedatatest::startStack(stack());
        zonedatatest::loadPack();
        SystemManager* system = SystemManager::GetInstance();
        if (system->pMetaDataTracker == nullptr) {
            // A tracker that is already installed is kept. Replacing it would leave two caches
            // over the same zones.
            system->pMetaDataTracker = new ZoneMetaDataTracker;
        }
        // What the console commands ask of the system manager.
        system->mDiskPackLoaded = true;
        return true;
    }();
    EXPECT_TRUE(started);
    unsigned long added = 0;
    // A failed ASSERT returns from the lambda only. The function still goes on to return the zone
    // number, so a caller has to ask HasFatalFailure() to learn that the zone was not added.
    onProcessThread([&] {
        ZoneLayout layout;
        ASSERT_EQ(layout.AddZone(Entry::Mirrored, {0, 1}, added, ZoneLayout::Entry::MetadataFlag).value,
                  StatusCode::Success);
    });
    return added;
}

// The zone the tests read and write.
unsigned long metadataZone()
{
    // Every call in one process gets the same zone. A test that needs another one calls
    // addMetadataZone() directly, as the failed-fill test does.
    static const unsigned long zone = addMetadataZone();
    return zone;
}

// The zone's bytes as the zone manager reads them, past the cache, once
// the journal has spilled.
Bytes zoneBytes(UINT64 sector, unsigned long sectors)
{
    Bytes bytes(sectors * kSector);
    onProcessThread([&] {
        // Committed writes may still sit in the journal, not yet in the zone. Without this spill
        // the read below, which bypasses the cache, could be compared with bytes that are still on
        // their way.
        ASSERT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
        DataWindow window(bytes.size(), 0, bytes.size());
        IOTracker iot(IOTracker::READ);
        ASSERT_EQ(
            zonedatatest::zm().ReadData(metadataZone(), sector * kSector, window, iot, ZoneManager::ZMIOMetadata).value,
            StatusCode::Success);
        DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
        (void)window.Read(buffer); // into fresh memory: cannot fail
    });
    return bytes;
}

// Writes past the cache, committed; the cache is emptied after it.
void writeZoneBytes(UINT64 sector, const Bytes& bytes)
{
    onProcessThread([&] {
        DataWindow window(bytes.size(), 0, bytes.size());
        // DataBuffer takes a pointer to mutable bytes, hence the cast. Here the buffer is the
        // source that fills the window.
        DataBuffer source{static_cast<UINT32>(bytes.size()), const_cast<UINT8*>(bytes.data())};
        (void)window.Write(source); // into fresh memory: cannot fail
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(zonedatatest::zm()
                      .WriteData(metadataZone(), sector * kSector, window, iot, ZoneManager::ZMIOMetadata)
                      .value,
                  StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        // The write went around the cache, so units cached earlier would keep answering with the
        // old bytes. The flush comes after the commit so that the next fill finds the new ones.
        cache().Flush(false);
    });
}

// The sector ranges the cache holds for the zone, in order.
Ranges cachedRanges(unsigned long zone)
{
    Ranges ranges;
    onProcessThread([&] {
        // The hold covers the whole walk of the zone's list. The bounds are copied out as numbers,
        // so the result stays usable once the hold is gone. Each pair is half open: sectors 8 to
        // 15 appear as {8, 16}.
        CacheRangeTracker::SetHold hold(cache(), zone);
        for (CacheRangeTracker::CacheRangeObject& cro : hold.Set().mCroList) {
            ranges.emplace_back(cro.GetRangeBase(), cro.GetRangeEnd());
        }
    });
    return ranges;
}

// The LBA of a zone byte on each copy of a Mirrored zone, with its slot.
std::vector<std::pair<unsigned, UINT64>> copiesOf(unsigned long zone, unsigned long offset)
{
    const Entry entry = zonedatatest::lookup(zone);
    // Index 0 takes the region slot of the data copy and index 1 that of its mirror. These are
    // positions in the zone's entry, not disk slots; slotOf() translates the logical disk below.
    unsigned int slots[2] = {};
    EXPECT_EQ(entry.CalculateDataRegion(offset, slots[0]).value, StatusCode::Success);
    EXPECT_EQ(entry.CalculatePrimaryRedundancyRegion(offset, slots[1]).value, StatusCode::Success);
    std::vector<std::pair<unsigned, UINT64>> copies;
    for (unsigned int slot : slots) {
        UINT64 lba = 0;
        onProcessThread([&] {
            EXPECT_EQ(RegionManager::GetInstance()
                          ->GetLBA(lba, entry.mLogicalDisk[slot], entry.mRegionNumber[slot], offset)
                          .value,
                      StatusCode::Success);
        });
        copies.emplace_back(stack().slotOf(entry.mLogicalDisk[slot]), lba);
    }
    return copies;
}

// The cache flushes a disk's kernel request log shows.
size_t flushesIn(const std::string& log)
{
    size_t flushes = 0;
    // Each search resumes one character past the last hit, which is enough because the command
    // name cannot overlap itself. A log without the name gives 0.
    for (size_t at = log.find("DISK_FLUSH_WRITE_CACHE_CMD"); at != std::string::npos;
         at = log.find("DISK_FLUSH_WRITE_CACHE_CMD", at + 1)) {
        ++flushes;
    }
    return flushes;
}

// The helpers run cache calls on a process thread and carry the status back by reference, so the
// test bodies can check plain status codes. Reads and writes take a byte offset, while clear()
// takes sectors.
class ZoneMetaDataTrackerTest : public DeathTestFixture {
protected:
    // The pack stays the process's for good once made: each test plays in a
    // child of its own, so that no pack is left to the program's other tests.
    void onPack(const std::function<void()>& body)
    {
        childtest::passesInChild([&] {
            prepare();
            // An ASSERT that fails in prepare() leaves only prepare(). Without this check the body
            // would run against a zone or pattern that was never set up.
            if (!HasFatalFailure()) {
                body();
            }
        });
    }

    // The pack and its zone, made on first use, with the pattern written
    // over the zone's first sectors and the statistics emptied.
    void prepare()
    {
        mZone = metadataZone();
        // Stops before anything is written when the zone could not be made, since mZone would then
        // not name a zone of this test.
        ASSERT_FALSE(HasFatalFailure());
        mPattern = zonedatatest::pattern(kPatternSectors * kSector, 7);
        writeZoneBytes(0, mPattern);
        // With the print argument false and the reset argument true nothing is printed, and the
        // counts a test checks start from zero.
        cache().PerfInfo(std::cout, false, true);
    }

    // The pattern's sectors [sector, sector + count).
    Bytes patternOf(UINT64 sector, unsigned long count) const
    {
        // There is no range check: sector + count must stay within the 64 pattern sectors. For
        // example, patternOf(8, 8) copies bytes 4096 to 8191.
        const auto from = mPattern.begin() + static_cast<long>(sector * kSector);
        return Bytes(from, from + static_cast<long>(count * kSector));
    }

    // The buffer's size sets the length of the request: a buffer of 10240 bytes asks for 20
    // sectors. The size should be a whole number of sectors, because the division drops a
    // remainder.
    StatusCode::Code readThrough(Bytes& buffer, unsigned long zone, unsigned long offset, UINT32 flags = 0)
    {
        StatusCode status;
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            // The flags must be on the tracker before the read, since the tracker is the only way
            // they reach the cache.
            iot.mFlags |= flags;
            status = cache().ReadThroughCache(buffer.data(), buffer.size() / kSector, zone, offset, iot);
        });
        return status.value;
    }
    StatusCode::Code readThrough(Bytes& buffer, unsigned long offset) { return readThrough(buffer, mZone, offset); }

    // The commit is made even when the write fails, and it is expected to succeed then too. The
    // returned code is that of the write alone, so a failed commit shows up as a test failure and
    // not in the result.
    StatusCode::Code writeThrough(const Bytes& buffer, unsigned long zone, unsigned long offset)
    {
        StatusCode status;
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            status = cache().WriteThroughCache(buffer.data(), buffer.size() / kSector, zone, offset, iot);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
        return status.value;
    }

    // Start and count are in sectors, unlike the byte offsets of the helpers above. The tracker is
    // newly made for each call, so it is younger than any write committed before it.
    StatusCode::Code clear(UINT64 start, unsigned long count, bool flush)
    {
        StatusCode status;
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            status = cache().ClearZoneSection(mZone, start, count, iot, flush);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
        return status.value;
    }

    // Zero until prepare() has run, as the pattern is empty until then.
    unsigned long mZone = 0;
    Bytes mPattern;
};

TEST_F(ZoneMetaDataTrackerTest, RequestsLockAndFillTheWholeUnitsThatCoverThem)
{
    onPack([&] {
        struct Case {
            const char* what;
            bool write;
            unsigned long sectors;
            unsigned long offset;
            std::pair<UINT64, UINT64> cached;
            UINT64 filled; // sectors read from the zone
        };
        // A unit is 8 sectors. Offset 4608 is sector 9, so unit 8 to 15 is filled; 4700 / 512 also
        // gives 9. A write of sectors 16 to 23 covers its unit completely and needs no read. A
        // write at 8704 covers sectors 17 to 24, which touches two units only in part, so all 16
        // sectors are read first.
        const Case cases[] = {
            {"1 sector read at 4608", false, 1, 4608, {8, 16}, 8},
            {"a byte offset inside sector 9", false, 1, 4700, {8, 16}, 8},
            {"8 sectors written at 8192", true, 8, 8192, {16, 24}, 0},
            {"8 sectors written at 8704", true, 8, 8704, {16, 32}, 16},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Puts back what a write case changed and empties the cache, so each case starts with
            // nothing cached and its fill count does not depend on the case before it.
            writeZoneBytes(0, mPattern);
            cache().PerfInfo(std::cout, false, true);
            const UINT64 sector = c.offset / kSector;
            // A read starts from a zeroed buffer, so that matching the pattern shows the cache
            // filled it.
            Bytes buffer = c.write ? zonedatatest::pattern(c.sectors * kSector, 99) : Bytes(c.sectors * kSector);
            if (c.write) {
                ASSERT_EQ(writeThrough(buffer, mZone, c.offset), StatusCode::Success);
            } else {
                ASSERT_EQ(readThrough(buffer, c.offset), StatusCode::Success);
            }
            EXPECT_EQ(cachedRanges(mZone), Ranges{c.cached});
            EXPECT_EQ(cache().mReadDataSizes.mTotal, c.filled);
            Bytes expected = mPattern;
            if (c.write) {
                std::copy(buffer.begin(), buffer.end(), expected.begin() + static_cast<long>(sector * kSector));
                // The zone is read around the cache and over all 64 sectors, so a write-back that
                // spilled onto the rest of its unit would be seen here.
                EXPECT_EQ(zoneBytes(0, kPatternSectors), expected) << "only the sectors asked for";
            } else {
                EXPECT_EQ(buffer, patternOf(sector, c.sectors));
            }
        }
    });
}

TEST_F(ZoneMetaDataTrackerTest, ARequestAcrossUnitsAndCachedPiecesCopiesEveryChunkInOrder)
{
    onPack([&] {
        // Reading sector 9 alone caches unit 8 to 15, which puts a cached piece in the middle of
        // the next request.
        Bytes one(kSector);
        ASSERT_EQ(readThrough(one, 9 * kSector), StatusCode::Success);
        // Sectors 3 to 22: the skip ends inside the first block, the cached
        // unit 8 to 15 lies between two that are read.
        Bytes buffer(20 * kSector);
        // The 20 sectors come in three pieces: 5 from unit 0 to 7 after skipping 3, all 8 of the
        // cached unit, and 7 from unit 16 to 23. Only the outer two units are read, which adds 16
        // to the 8 of the first read.
        ASSERT_EQ(readThrough(buffer, 3 * kSector), StatusCode::Success);
        EXPECT_EQ(buffer, patternOf(3, 20));
        EXPECT_EQ(cache().mReadDataSizes.mTotal, 8u + 16u) << "only the units not cached";

        const Bytes written = zonedatatest::pattern(20 * kSector, 5);
        ASSERT_EQ(writeThrough(written, mZone, 3 * kSector), StatusCode::Success);
        Bytes expected = mPattern;
        std::copy(written.begin(), written.end(), expected.begin() + 3 * kSector);
        EXPECT_EQ(zoneBytes(0, kPatternSectors), expected);
        // All three units are cached by now, so this checks that the write updated the cached copy
        // as well as the zone.
        ASSERT_EQ(readThrough(buffer, 3 * kSector), StatusCode::Success);
        EXPECT_EQ(buffer, written);
    });
}

TEST_F(ZoneMetaDataTrackerTest, AFailedFillLeavesTheRangeAbsentAndTheNextReadGoesToTheZone)
{
    onPack([&] {
        // A zone of its own: the error policy takes the failed regions out of use.
        const unsigned long zone = addMetadataZone();
        // Both copies must fail. With one still readable the mirror could supply the data and the
        // fill would succeed.
        const std::vector<std::pair<unsigned, UINT64>> copies = copiesOf(zone, 0);
        for (const auto& [slot, lba] : copies) {
            // The last LBA is inclusive, so lba to lba + 7 is the 8 sectors of one whole unit, the
            // amount a fill reads even though the request below asks for a single sector.
            stack().disks().mediaError(slot, lba, lba + 7);
        }
        Bytes buffer(kSector);
        EXPECT_NE(readThrough(buffer, zone, 0), StatusCode::Success) << "neither copy is readable";
        EXPECT_EQ(cachedRanges(zone), Ranges{});
        EXPECT_EQ(cache().mReadDataTimings.mSamples, 1u) << "timed whatever the result";
        // Sizes are counted for successful fills only, while the timing above has its sample
        // already. The two counts can therefore differ after an error.
        EXPECT_EQ(cache().mReadDataSizes.mSamples, 0u);
        for (const auto& copy : copies) {
            stack().disks().clearMediaErrors(copy.first);
        }
        ASSERT_EQ(readThrough(buffer, zone, 0), StatusCode::Success);
        EXPECT_EQ(cache().mReadDataSizes.mTotal, 8u) << "read from the zone again";
        EXPECT_EQ(cachedRanges(zone), (Ranges{{0, 8}}));
    });
}

TEST_F(ZoneMetaDataTrackerTest, TheRetainFlagPutsAFilledRangeOnThePreferRetainList)
{
    onPack([&] {
        MemoryPool::LRU& lru = cache().GetMemoryPool()->mLRU;
        for (const bool retain : {true, false}) {
            SCOPED_TRACE(retain);
            // The range must be absent before each pass. If it were still cached, the second read
            // would be a hit and would not show which list a fill chooses.
            onProcessThread([&] { cache().Flush(false); });
            Bytes buffer(kSector);
            ASSERT_EQ(readThrough(buffer, mZone, 0, retain ? IOTracker::kShortReadNoReadahead : 0),
                      StatusCode::Success);
            onProcessThread([&] {
                CacheRangeTracker::SetHold hold(cache(), mZone);
                // This has to be a fatal check, because front() below is not valid on an empty
                // list.
                ASSERT_EQ(hold.Set().mCroList.size(), 1u);
                // The chain is compared by address: the range must point at the very list object
                // inside the pool, not at one with equal contents.
                EXPECT_EQ(hold.Set().mCroList.front()->lruChain,
                          retain ? &lru.mPreferRetainList : &lru.mPreferEvictList);
            });
        }
    });
}

TEST_F(ZoneMetaDataTrackerTest, AWriteReachesBothCopiesOnTheImagesWithTheCallersCommit)
{
    onPack([&] {
        const unsigned long offset = 4096;
        const Bytes written = zonedatatest::pattern(8 * kSector, 3);
        onProcessThread([&] {
            // Brings prepare()'s pattern onto the images first, so that the old bytes are what the
            // check before the commit finds there.
            stack().flush();
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(cache().WriteThroughCache(written.data(), 8, mZone, offset, iot).value, StatusCode::Success);
            EXPECT_FALSE(iot.isMeta()) << "only the write-back's own tracker is marked";
            // Flushing with the commit still open shows that a flush alone does not push out an
            // uncommitted write.
            stack().flush();
            for (const auto& [slot, lba] : copiesOf(mZone, offset)) {
                EXPECT_EQ(stack().disks().imageBytes(slot, lba * kSector, written.size()), patternOf(8, 8))
                    << "nothing before the commit, slot " << slot;
            }
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        });
        stack().flush();
        for (const auto& [slot, lba] : copiesOf(mZone, offset)) {
            EXPECT_EQ(stack().disks().imageBytes(slot, lba * kSector, written.size()), written) << "slot " << slot;
        }
        EXPECT_EQ(cache().mWriteDataSizes.mTotal, 8u);

        // The failed write must leave neither a cached range nor a size sample, so the sample
        // count stays at the 1 of the successful write above.
        EXPECT_NE(writeThrough(written, kNoSuchZone, 0), StatusCode::Success) << "a write-back that fails";
        EXPECT_EQ(cachedRanges(kNoSuchZone), Ranges{});
        EXPECT_EQ(cache().mWriteDataSizes.mSamples, 1u);
    });
}

TEST_F(ZoneMetaDataTrackerTest, ClearZoneSectionWritesTheZerosInChunksAndDropsTheCachedCopy)
{
    onPack([&] {
        const UINT64 zoneSectors = SystemDrivePackInfo.mZoneSize / kSector;
        struct Case {
            const char* what;
            UINT64 start;
            unsigned long count;
            bool flush;
            std::vector<UINT64> chunks;
            size_t fewestFlushes; // a disk with nothing written since its last flush skips the next
        };
        // 12,000 sectors split into 5248 + 5248 + 1504. An empty section gives no chunk and no
        // statistics even with the flush requested. The last case ends exactly on the zone's final
        // sector, the furthest a clear may reach.
        const Case cases[] = {
            {"12,000 sectors", 40, 12000, false, {5248, 5248, 1504}, 0},
            {"no sectors", 40, 0, true, {}, 0},
            {"up to the zone's last sector", zoneSectors - 24, 24, true, {24}, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A unit of either side of the section and one inside it.
            const UINT64 before = c.start - 8;
            const UINT64 end = c.start + c.count;
            const UINT64 after = std::min<UINT64>(end, zoneSectors - 8);
            // Covers one unit before the section, the section itself and one unit after it if the
            // zone goes that far. For the first case that is sectors 32 to 12,047. In the last
            // case the data stops at the zone's end, and `after` falls on a unit inside the
            // section.
            const Bytes around = zonedatatest::pattern((std::min<UINT64>(end + 8, zoneSectors) - before) * kSector, 11);
            writeZoneBytes(before, around);
            Bytes unit(8 * kSector);
            for (UINT64 sector : {before, c.start, after}) {
                ASSERT_EQ(readThrough(unit, static_cast<unsigned long>(sector * kSector)), StatusCode::Success);
            }
            // The three reads above filled units and sent requests to the disks. Statistics and
            // request logs are both emptied here so that what follows belongs to the clear alone.
            cache().PerfInfo(std::cout, false, true);
            for (const regionstack::Disk& disk : stack().diskList()) {
                (void)stack().disks().requestLog(disk.slot); // emptied
            }

            ASSERT_EQ(clear(c.start, c.count, c.flush), StatusCode::Success);
            // The clear's own flushes, before the reads below spill the journal.
            for (const regionstack::Disk& disk : stack().diskList()) {
                const size_t flushes = flushesIn(stack().disks().requestLog(disk.slot));
                // A requested flush may reach a disk once at most, however many chunks were
                // written, and without the request there must be none.
                EXPECT_LE(flushes, c.flush ? 1u : 0u) << "slot " << disk.slot;
                EXPECT_GE(flushes, c.fewestFlushes) << "slot " << disk.slot;
            }
            EXPECT_EQ(cache().mClearZoneSizes.mSamples, c.chunks.size());
            EXPECT_EQ(cache().mClearZoneSizes.mTotal, std::accumulate(c.chunks.begin(), c.chunks.end(), UINT64{0}));
            if (!c.chunks.empty()) {
                // The full chunks come first and the remainder last, so the first is also the
                // largest and the last the smallest. With a single chunk of 24 both are 24.
                EXPECT_EQ(cache().mClearZoneSizes.mMax, c.chunks.front());
                EXPECT_EQ(cache().mClearZoneSizes.mMin, c.chunks.back());
            }
            EXPECT_EQ(zoneBytes(c.start, c.count), Bytes(c.count * kSector, 0));
            const Bytes head(around.begin(), around.begin() + 8 * kSector);
            EXPECT_EQ(zoneBytes(before, 8), head);
            // A section that ends with the zone has no unit behind it to compare.
            if (end < zoneSectors) {
                EXPECT_EQ(zoneBytes(end, 8), Bytes(around.end() - 8 * kSector, around.end()));
            }
            // A range may touch the section at either edge but must not overlap it, since an
            // overlapping one would still answer with the bytes from before the clear.
            for (const auto& [first, end] : cachedRanges(mZone)) {
                EXPECT_TRUE(end <= c.start || first >= c.start + c.count) << "[" << first << ", " << end << ") kept";
            }
            if (c.count != 0) {
                // The section is no longer cached at this point, so this read has to fill the unit
                // anew and must get zeros.
                ASSERT_EQ(readThrough(unit, static_cast<unsigned long>(c.start * kSector)), StatusCode::Success);
                EXPECT_EQ(unit, Bytes(unit.size(), 0)) << "read again from the zone";
            }
        }
    });
}

// The zeros go straight to the disks while the journal may still hold an
// earlier commit's write of the section: that write must not land over
// them when the journal spills (or replays after a restart). What the
// disks end with must be what the cache answers: the zeros, or a write of
// a transaction newer than the clear's tracker, which the cache keeps.
TEST_F(ZoneMetaDataTrackerTest, NoJournalledWriteOfTheSectionLandsOverTheZerosLater)
{
    onPack([&] {
        const UINT64 start = 16;
        const unsigned long count = 16;
        const Bytes written = zonedatatest::pattern(count * kSector, 5);
        const Bytes zeros(written.size(), 0);
        struct Case {
            const char* what;
            bool clearTrackerFirst; // the clear's tracker is older than the write's transaction
            // Refers to one of the two buffers above, which outlive the table.
            const Bytes& after;
        };
        const Case cases[] = {
            {"a commit still in journal memory", false, zeros},
            {"a write newer than the clear's tracker", true, written},
        };
        // Returns the section's bytes from both disk images, without going through the cache or
        // the zone manager. It does not spill the journal, so it can show that a committed write
        // has not yet reached the images.
        const auto images = [&](const char* when) {
            onProcessThread([] { (void)DiskManager::GetInstance()->FlushAllDrives(); }); // empty bays answer
            std::vector<Bytes> copies;
            for (const auto& [slot, lba] : copiesOf(mZone, start * kSector)) {
                copies.push_back(stack().disks().imageBytes(slot, lba * kSector, written.size()));
            }
            EXPECT_EQ(copies.size(), 2u) << when;
            return copies;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            writeZoneBytes(0, mPattern);
            onProcessThread([&] {
                // The order in which the two trackers are constructed decides which is older.
                // Filling the optional before `writer` makes the clear's tracker the older one;
                // filling it after the commit makes it the younger.
                std::optional<IOTracker> clearer;
                if (c.clearTrackerFirst) {
                    clearer.emplace(IOTracker::WRITE);
                }
                IOTracker writer(IOTracker::WRITE);
                ASSERT_EQ(cache().WriteThroughCache(written.data(), count, mZone, start * kSector, writer).value,
                          StatusCode::Success);
                ASSERT_EQ(writer.commit().value, StatusCode::Success);
                // The case only means something while the write is journalled and not yet on the
                // disks. Were it already spilled, the zeros would simply land on top and nothing
                // could come later, so both conditions are fatal checks.
                ASSERT_FALSE(J2Manager::GetInstance()->journalsClean()) << "the write is in journal memory";
                for (const Bytes& copy : images("before the clear")) {
                    ASSERT_EQ(copy, patternOf(start, count)) << "not spilled before the clear";
                }
                if (!clearer) {
                    clearer.emplace(IOTracker::WRITE);
                }
                ASSERT_EQ(cache().ClearZoneSection(mZone, start, count, *clearer, false).value, StatusCode::Success);
                ASSERT_EQ(clearer->commit().value, StatusCode::Success);
                // Checked only when the clear is the younger of the two, where the earlier write
                // must be gone from the journal. In the other case the newer write is the one to
                // survive.
                if (!c.clearTrackerFirst) {
                    EXPECT_TRUE(J2Manager::GetInstance()->journalsClean()) << "nothing left for a replay at a restart";
                }
            });
            Bytes cached(written.size());
            ASSERT_EQ(readThrough(cached, static_cast<unsigned long>(start * kSector)), StatusCode::Success);
            EXPECT_EQ(cached, c.after);
            // Forces whatever the journal still holds onto the disks, which is the moment a stale
            // write would replace the zeros.
            onProcessThread([] { ASSERT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success); });
            for (const Bytes& copy : images("after the spill")) {
                EXPECT_EQ(copy, c.after);
            }
        }
    });
}

TEST_F(ZoneMetaDataTrackerTest, ClearingPastTheZonesEndIsABrokenInvariant)
{
    // Each case dies in a process of its own, which makes the pack first.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            prepare();
            (void)clear(SystemDrivePackInfo.mZoneSize / kSector - 8, 9, false);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "ZoneMetaDataTracker::ClearZoneSection:: Range is invalid(.|\n)*Assertion failed");
    // The first case starts 8 sectors before the zone's end and clears 9, one more than fits. This
    // one uses a short range at sector 0, so that only the zone number can be at fault. Output
    // goes to stderr because that is the stream the exit check matches.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            prepare();
            onProcessThread([&] {
                IOTracker iot(IOTracker::WRITE);
                (void)cache().ClearZoneSection(kNoSuchZone, 0, 8, iot, false);
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "ZoneMetaDataTracker::ClearZoneSection:: Zone sent is Invalid 9999(.|\n)*Assertion failed");
}

TEST_F(ZoneMetaDataTrackerTest, PerfInfoPrintsTheSixBlocksAndItsResetEmptiesThemSilently)
{
    onPack([&] {
        Bytes unit(8 * kSector);
        // One read, one write and one clear give each of the three pairs of timings and sizes
        // something to report.
        ASSERT_EQ(readThrough(unit, 0), StatusCode::Success);
        ASSERT_EQ(writeThrough(unit, mZone, 0), StatusCode::Success);
        ASSERT_EQ(clear(64, 8, false), StatusCode::Success);
        std::ostringstream report;
        cache().PerfInfo(report, true, false);
        testconsole::expectInOrder(report.str(),
                                   {"\nZMDT ClearZone timings:\n", "\nZMDT ClearZone Sizes in sectors:\n",
                                    "\nZMDT ReadData timings:\n", "\nZMDT ReadData Sizes in sectors:\n",
                                    "\nZMDT WriteData timings:\n", "\nZMDT WriteData Sizes in sectors:\n"});

        std::ostringstream reset;
        cache().PerfInfo(reset, false, true);
        EXPECT_EQ(reset.str(), "");
        for (const PerfAccumulator* timings :
             {&cache().mClearZoneTimings, &cache().mReadDataTimings, &cache().mWriteDataTimings}) {
            EXPECT_EQ(timings->mSamples, 0u);
        }
        EXPECT_EQ(cache().mClearZoneSizes.mSamples, 0u);
        for (const LinearAccumulator* sizes : {&cache().mReadDataSizes, &cache().mWriteDataSizes}) {
            EXPECT_EQ(sizes->mSamples, 0u);
            // The reset also puts the bucket width back to 1, so the next samples are not sorted
            // into buckets sized for the earlier ones.
            EXPECT_EQ(sizes->mBucketWidth, 1u);
        }
    });
}

TEST_F(ZoneMetaDataTrackerTest, ZmdumpNeedsAPackAndItsWordsAndFromdiskReadsTheZoneAgain)
{
    onPack([&] {
        SystemManager* system = SystemManager::GetInstance();
        const std::string zone = std::to_string(mZone);
        // Clearing the flag is enough to make both commands refuse, although the pack itself stays
        // loaded. It has to be set again before the remaining checks, which expect to get past
        // that refusal.
        system->mDiskPackLoaded = false;
        for (const char* command : {"zmdump", "purgeZMDT"}) {
            const consoletest::Run unloaded = consoletest::run({command, zone, "16"});
            EXPECT_EQ(unloaded.result, -1) << command;
            EXPECT_TRUE(consoletest::body(unloaded.output).starts_with("No disk pack loaded.\n")) << unloaded.output;
        }
        system->mDiskPackLoaded = true;

        const std::string usage = "You must specify the zone, sector & number of sectors. Specify 'fromdisk' to skip "
                                  "the cache. zmdump <Zone> <Sector> [<numSectors>=1] [fromdisk]\n";
        // Three ways to get the usage text: no sector given, one word too many, and a sector that
        // is not a number.
        for (const std::vector<std::string>& words : {std::vector<std::string>{"zmdump", zone},
                                                      {"zmdump", zone, "16", "4", "fromdisk", "x"},
                                                      {"zmdump", zone, "sixteen"}}) {
            const consoletest::Run run = consoletest::run(words);
            EXPECT_EQ(run.result, -1) << words.size();
            EXPECT_TRUE(consoletest::body(run.output).starts_with(usage)) << run.output;
        }

        struct Case {
            std::vector<std::string> words;
            std::string heading;
            UINT64 filled; // sectors read from the zone for the dump
        };
        // The heading prints sectors in hexadecimal, so decimal 16 and 0x10 both show as 10, and 4
        // sectors from there end at 13. The plain dump finds its sector cached and reads nothing.
        // With "fromdisk" the count is the 4 sectors asked for, not the whole unit of 8.
        const Case cases[] = {
            {{"zmdump", zone, "16"}, "Reading Zone " + zone + " Sector 10-10 (1 sectors) via cache \n", 0},
            {{"zmdump", zone, "0x10", "4", "fromdisk"},
             "Reading Zone " + zone + " Sector 10-13 (4 sectors) via cache (and invalidate) \n",
             4},
        };
        Bytes unit(8 * kSector);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.heading);
            // Makes sure unit 16 to 23 is cached before each dump. The counters are emptied after
            // it, so a fill made here is not taken for one of the dump's.
            ASSERT_EQ(readThrough(unit, 16 * kSector), StatusCode::Success);
            cache().PerfInfo(std::cout, false, true);
            consoletest::Run dump{};
            onProcessThread([&] { dump = consoletest::run(c.words); });
            EXPECT_EQ(dump.result, 0);
            EXPECT_TRUE(consoletest::body(dump.output).starts_with(c.heading)) << dump.output;
            EXPECT_EQ(cache().mReadDataSizes.mTotal, c.filled);
        }
    });
}

TEST_F(ZoneMetaDataTrackerTest, PurgeZMDTFreesTheUnusedEntriesBetweenTwoDumps)
{
    onPack([&] {
        Bytes unit(8 * kSector);
        ASSERT_EQ(readThrough(unit, 0), StatusCode::Success);
        ASSERT_EQ(readThrough(unit, 4096), StatusCode::Success);
        // Without something in the cache first, the empty list after the purge would prove
        // nothing.
        ASSERT_FALSE(cachedRanges(mZone).empty());
        consoletest::Run purge{};
        std::string printed;
        {
            // The capture ends with this block, so the text is taken out before it closes and the
            // checks below print normally.
            testconsole::StdoutCapture output;
            onProcessThread([&] { purge = consoletest::run({"purgeZMDT"}); });
            printed = output.text();
        }
        EXPECT_EQ(purge.result, 0);
        EXPECT_EQ(cachedRanges(mZone), Ranges{});
        // The same heading is looked for twice in sequence, so a single dump of the state is not
        // enough.
        testconsole::expectInOrder(printed, {" CACHE RANGE TRACKER'S STATE\n", " CACHE RANGE TRACKER'S STATE\n"});
    });
}

TEST_F(ZoneMetaDataTrackerTest, TheDiagnosticsDumpTheSystemManagersCache)
{
    onPack([&] {
        // The dump is asked for by its registered name only. It reaches the tracker that
        // addMetadataZone() left in the system manager, which is why the pack has to be prepared
        // first.
        const std::string out = diagtest::dump("ZMDTracker");
        testconsole::expectInOrder(
            out, {"These are the diags for the ZMDT Cache\n", "ZMDT (", " CACHE RANGE TRACKER'S STATE\n"});
    });
}

TEST_F(ZoneMetaDataTrackerTest, InitializeStartsTheOneSnapshotThread)
{
    onPack([&] {
        cache().Initialize();
        const int thread = cache().mSnapThreadId;
        EXPECT_STREQ(vx::taskName(thread), "tZMDTSnap");
        // Made at 203, it runs its loop on the background processes' code path.
        ASSERT_TRUE(testwait::eventually([&] { return cache().mSnapBgProcess.load() != nullptr; }));
        // The two calls report different numbers for the same thread, 203 and 202, and both are
        // checked. They come after the wait above, because the thread may not have reached its
        // loop when Initialize() returns.
        int priority = 0;
        ASSERT_EQ(vxworks_task_priority_get(thread, &priority), 0);
        EXPECT_EQ(priority, 203);
        ASSERT_EQ(vx::taskPriorityGet(thread, &priority), OK);
        EXPECT_EQ(priority, 202);
        // A repeated call must keep the stored thread id, so calling Initialize() again is
        // harmless.
        cache().Initialize();
        EXPECT_EQ(cache().mSnapThreadId, thread) << "the same thread, not a second";
    });
}

} // namespace
