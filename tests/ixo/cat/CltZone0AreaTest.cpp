// The lookup table's area of zone 0 on a real pack: the header of a new
// area, the whole-area write in pieces, the header's signature and version
// checks, the lazy chunk initialisation and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/ixo/cat/CltPackFixture.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"

namespace {

using cltpack::onTable;

// Looks the entry up on every call, so a test sees the current offset, length and version. On a
// pack without the area the entry still exists, with length 0.
const Zone0UserInfo& area() { return *Zone0InfoTable::GetInstance().GetEntry(CATLookupTable::kCLTZone0Index); }

std::vector<UINT8> headerOnDisk() { return zonezero::readZone(0, area().startOffset, 512); }

// The writes that fall in the area: offset in the area and bytes. The
// writes below know offsets but not zones: with `zerosToo` false the
// zeros that chunk initialisation writes over CAT zones do not count.
class AreaWrites {
public:
    // The default `failAt` equals no offset in the area, so nothing fails. The lambda keeps
    // `this`, so the object must stay in place while it is in use.
    explicit AreaWrites(bool zerosToo, unsigned long failAt = ~0ul)
        : mWrites([this, zerosToo, failAt](unsigned long offset, const std::vector<UINT8>& bytes) {
              const unsigned long start = area().startOffset;
              const bool zeros = std::all_of(bytes.begin(), bytes.end(), [](UINT8 byte) { return byte == 0; });
              // `offset` counts from the start of a zone that is not known here, so a write to
              // another zone at such an offset passes the range test too. Returning false lets the
              // write go through unrecorded.
              if (offset < start || offset >= start + area().length || (zeros && !zerosToo)) {
                  return false;
              }
              // Recorded before the verdict, so a write that is made to fail is in the list as
              // well. To fail, a write must start exactly at `failAt`.
              mSeen.emplace_back(offset - start, bytes.size());
              return offset - start == failAt;
          })
    {
    }

    // Declared before mWrites, so it is built before the hook that fills it and destroyed after
    // it.
    std::vector<std::pair<unsigned long, size_t>> mSeen;

private:
    zonezero::FailingZoneWrites mWrites;
};

TEST(CltZone0Area, ANewAreaHasTheEmptyHeader)
{
    onTable([](CATLookupTable& table) {
        EXPECT_EQ(area().version, 6u);
        EXPECT_GE(area().length, table.catZoneInfoDataSize);
        std::vector<UINT8> bytes = headerOnDisk();
        const auto header = zonezero::recordAt<CATZoneInfoHeader>(bytes);
        EXPECT_EQ(std::memcmp(header.signature, "CATLooku", 8), 0);
        EXPECT_EQ(header.size, 382);
        EXPECT_EQ(header.version, 6);
        EXPECT_EQ(header.maxLuns, 16u);
        EXPECT_EQ(header.flags, 0u);
        EXPECT_EQ(header.chunksPerZone, 3744u);
        EXPECT_EQ(header.nextIdentifier, 1000);
        for (UINT32 lun = 0; lun < 16; ++lun) {
            EXPECT_EQ(header.lunInfo[lun].lunNumber, lun);
            EXPECT_EQ(header.lunInfo[lun].numberOfZones, 0u);
            EXPECT_EQ(header.lunInfo[lun].flags, 0u);
            EXPECT_EQ(header.MaxLba(lun), SystemDrivePackInfo.mMaxDefaultLBA);
            EXPECT_EQ(header.identifier[lun], 0);
        }
        // The stored checksum is taken with its own field, bytes 280 to 283, set to zero. `header`
        // is a copy and keeps the stored value for the comparison.
        std::memset(bytes.data() + 280, 0, 4);
        EXPECT_EQ(header.CRC, GetCRC(bytes.data(), 382));
        EXPECT_TRUE(std::all_of(bytes.begin() + 382, bytes.end(), [](UINT8 byte) { return byte == 0; }));
    });
}

// 41,472 bytes: two whole pieces and a last of 8,704, each its own
// transaction; the pieces after a failed one are not written.
TEST(CltZone0Area, TheWholeAreaIsWrittenInPiecesOf16KiB)
{
    onTable([](CATLookupTable& table) {
        table.catZoneInfoDataSize = 41472;
        {
            AreaWrites writes(true);
            ASSERT_EQ(table.WriteCATZoneInfoData().value, StatusCode::Success);
            ASSERT_EQ(writes.mSeen.size(), 3u);
            EXPECT_EQ(writes.mSeen[0], (std::pair<unsigned long, size_t>{0, 16384}));
            EXPECT_EQ(writes.mSeen[1], (std::pair<unsigned long, size_t>{16384, 16384}));
            EXPECT_EQ(writes.mSeen[2].first, 32768u);
            // Only a lower bound, since the cache writes whole 4 KiB units: 8,704 bytes may go out
            // as 12,288.
            EXPECT_GE(writes.mSeen[2].second, 8704u);
        }
        AreaWrites failing(true, 16384);
        EXPECT_EQ(table.WriteCATZoneInfoData().value, StatusCode::WriteError);
        // The piece at 0 and the failed one at 16384; none starts at 32768.
        EXPECT_EQ(failing.mSeen.size(), 2u);
    });
}

// Patches the header sector on disk and leaves the stored checksum as it was, so the reads tested
// with it must get by without a matching one.
void writeHeader(UINT16 version, const char* signature, UINT32 chunks)
{
    std::vector<UINT8> bytes = headerOnDisk();
    std::memcpy(bytes.data(), signature, 8);
    // The size is the low half of this word and the version the high half: version 3 gives
    // 0x0003017E, where 0x17E is 382.
    cmpack::setWord(bytes, 8, 382u | static_cast<UINT32>(version) << 16);
    cmpack::setWord(bytes, 276, chunks);
    zonezero::writeZone(0, area().startOffset, bytes);
}

TEST(CltZone0Area, TheHeaderReadChecksItsSignature)
{
    struct Case {
        UINT16 version;
        const char* signature;
        // Chunks per zone the table must report; 0 marks a header whose signature is refused.
        UINT32 chunks;
        StatusCode::Code read;
    };
    // The short signature passes with version 3 and is refused with version 6, while eight zero
    // bytes pass with version 6.
    const Case cases[] = {
        {6, "CATLooku", 3744, StatusCode::Success},          {6, "\0\0\0\0\0\0\0\0", 3744, StatusCode::Success},
        {3, "CATL\0\0\0\0", 3840, StatusCode::Success},      {6, "CATL\0\0\0\0", 0, StatusCode::CorruptedZone0Entry},
        {6, "CATLooky", 0, StatusCode::CorruptedZone0Entry},
    };
    onTable([&](CATLookupTable& table) {
        for (const Case& test : cases) {
            // A refused header gets 1234 on disk, so that the 0 reported for it cannot be the
            // stored number.
            writeHeader(test.version, test.signature, test.chunks == 0 ? 1234 : test.chunks);
            EXPECT_EQ(table.ReadCATZoneChunksPerZone(), test.chunks) << test.signature;
            IOTracker iot(IOTracker::READ);
            EXPECT_EQ(table.ReadCATZoneInfoHeader(iot).value, test.read) << test.signature;
            // Set even when the header is refused: the fourth case follows one of version 3 and
            // must already show 6.
            EXPECT_EQ(table.onDiskVersion, test.version);
            // After an accepted read the header in memory has the full signature, even if the disk
            // holds the short one. Blank signatures are left out of this check.
            if (test.read == StatusCode::Success && test.signature[0] != 0) {
                EXPECT_EQ(std::memcmp(table.Header().signature, "CATLooku", 8), 0) << test.signature;
            }
        }
    });
}

TEST(CltZone0Area, AnEntryVersionBeyond6IsCorrupt)
{
    onTable([](CATLookupTable& table) {
        IOTracker update(IOTracker::WRITE);
        // Raises the version in the zone 0 entry while the header on disk still says 6, so the
        // refusal must come from the entry.
        ASSERT_EQ(Zone0InfoTable::GetInstance().UpdateVersionNumber(CATLookupTable::kCLTZone0Index, 7, update).value,
                  StatusCode::Success);
        ASSERT_EQ(update.commit().value, StatusCode::Success);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(table.ReadCATZoneInfoHeader(iot).value, StatusCode::CorruptedZone0Entry);
        EXPECT_EQ(table.ReadCATZoneChunksPerZone(), 0u);
        Zone0UserInfo* entry = nullptr;
        // The entry itself can still be fetched; only the reads above refuse its version.
        EXPECT_EQ(table.GetCLTZone0InfoTable(true, entry).value, StatusCode::Success);
        EXPECT_EQ(entry->version, 7u);
    });
}

// Outside a disk clear the table makes no area: the pack lacks it.
TEST(CltZone0Area, AnAbsentAreaOutsideADiskClearIsCorrupt)
{
    cmpack::onPack([] {
        CATLookupTable table;
        ASSERT_NO_FATAL_FAILURE(cltpack::setUp(table));
        IOTracker iot(IOTracker::READ);
        // The header read succeeds even without an area, whereas the read of a LUN's part is
        // refused.
        EXPECT_EQ(table.ReadCATZoneInfoHeader(iot).value, StatusCode::Success);
        EXPECT_EQ(table.ReadOneCATZoneInfoData(0, iot).value, StatusCode::CorruptedZone0Entry);
        // Still 0 after both reads, so neither of them has made an area.
        EXPECT_EQ(area().length, 0u);
        EXPECT_EQ(table.ReadCATZoneChunksPerZone(), 0u);
    });
}

// LUN 0's chunk bitmap in the area.
unsigned long bitmapOffset(const CATLookupTable& table) { return 512 + table.maxCATZones * 4; }

// Gives LUN 0 one CAT zone whose chunks are not initialised yet and cleans sector ranges of it for
// the tests.
struct ChunkFixture {
    explicit ChunkFixture(CATLookupTable& table) : table(table)
    {
        cltpack::addLun(table, 0, 1);
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(table.CreateCATZone(0, 0, iot).value, StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    }

    // Commits even after a failed clean and expects that commit to succeed, so the failure shows
    // in the returned status alone.
    StatusCode::Code clean(UINT32 firstSector, UINT32 sectors)
    {
        IOTracker iot(IOTracker::WRITE);
        const StatusCode status = table.CleanCATZone(0, 0, firstSector, sectors, iot);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        return status.value;
    }

    // A running count kept by the cache, so tests compare it with a value taken earlier.
    UINT64 clears() const { return zonezero::cache().mClearZoneSizes.mSamples; }

    CATLookupTable& table;
};

TEST(CltZone0Area, CleaningFreshChunksZeroesEachAndWritesTheirBitsOnce)
{
    onTable([](CATLookupTable& table) {
        ChunkFixture chunks(table);
        const UINT32 chunk = CATLookupTable::numberOfSectorsPerChunk;
        const UINT64 before = chunks.clears();
        {
            AreaWrites writes(false);
            // Sectors 10 to 2 * chunk + 9 touch chunks 0, 1 and 2: three clears, and the bits 1 +
            // 2 + 4 make the 7 expected below. Each chunk is zeroed whole, or the later clean of
            // all three would have work left.
            EXPECT_EQ(chunks.clean(10, 2 * chunk), StatusCode::Success);
            EXPECT_EQ(chunks.clears() - before, 3u);
            ASSERT_EQ(writes.mSeen.size(), 1u);
            const unsigned long bits = bitmapOffset(table);
            // The recorded write may start before the bitmap, so the check is that it covers the
            // bitmap's first byte.
            EXPECT_TRUE(writes.mSeen[0].first <= bits && bits < writes.mSeen[0].first + writes.mSeen[0].second);
        }
        EXPECT_EQ(table.chunkBitmaps[0][0], 7u);
        const std::vector<UINT8> lunArea = zonezero::readZone(0, area().startOffset + 512, table.catZoneInfoLunSize);
        EXPECT_EQ(lunArea[table.maxCATZones * 4], 7u);
        // Zeros count this time, so that no write into the area goes unseen.
        AreaWrites again(true);
        EXPECT_EQ(chunks.clean(0, 3 * chunk), StatusCode::Success);
        EXPECT_EQ(chunks.clears() - before, 3u);
        EXPECT_TRUE(again.mSeen.empty());
    });
}

// Bits the area does not record are not kept in memory either.
TEST(CltZone0Area, AFailedBitmapWriteFailsTheCleanAndLeavesTheBitsClear)
{
    onTable([](CATLookupTable& table) {
        // Creates the CAT zone before the failing hook exists, so that only the clean can run into
        // it.
        ChunkFixture chunks(table);
        // The cache writes whole 4 KiB units.
        AreaWrites failing(false, bitmapOffset(table) / 4096 * 4096);
        EXPECT_EQ(chunks.clean(0, 1), StatusCode::WriteError);
        EXPECT_EQ(table.chunkBitmaps[0][0], 0u);
    });
}

} // namespace
