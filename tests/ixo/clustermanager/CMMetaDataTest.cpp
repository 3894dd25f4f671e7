// The cluster manager's header on a real zone 0: a new pack's section and
// CIS as stored, the segment list and its limit, the headers refused before
// anything is written, the reset for the next pack, and a version-1 section
// upgraded once to the new layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/CMMetaData.h"
#include "ixo/clustermanager/CMMetaDataLayout.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"

namespace {

using cmpack::onPack;
using cmpack::setWord;
using cmpack::wordAt;
using zonezero::readZone;
using zonezero::writeZone;

constexpr UINT32 kStride = 32768;
// Length of entry 1's whole section in the new layout. The CIS stores the same number as its
// cisSize.
constexpr UINT32 kNewSection = 147456;
constexpr UINT32 kSector = 512;

// Looks the entry up at each call, because an upgrade changes where the section starts. A caller
// that needs the earlier place must copy it first. The entry has to exist by then.
Zone0UserInfo& entry1() { return *Zone0InfoTable::GetInstance().GetEntry(CMMetaData::kZone0Entry); }

// Reads the header's sector back from the zone, so a test sees what was stored and not what a
// CMMetaData object holds in memory.
std::vector<UINT8> storedSector() { return readZone(entry1().zone, entry1().startOffset, kSector); }

void storeSector(const std::vector<UINT8>& sector) { writeZone(entry1().zone, entry1().startOffset, sector); }

// An ASSERT in a helper returns from the helper alone, so callers wrap this and addSegments in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void createHeader(CMMetaData& header)
{
    // Set before the create, because the new CIS is stored with this size in its word at offset
    // 28.
    header.SetClusterBitmapSize(kStride);
    ASSERT_EQ(header.InitialCreate(false).value, StatusCode::Success);
}

// Adds segments in zones 10, 11 and so on, each at offset 0 and with the same bitmap count, as a
// loaded header must have them. All the adds share one tracker and are committed together, so the
// stored sector can be read once this returns.
void addSegments(CMMetaData& header, UINT32 count)
{
    IOTracker iot(IOTracker::WRITE);
    for (UINT32 i = 0; i < count; ++i) {
        ASSERT_EQ(header.AddClusterBitmapSegmentZone(10 + i, 0, CMMetaData::kDefaultZoneBitmapCount, iot).value,
                  StatusCode::Success);
    }
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

TEST(CMMetaData, APackWithoutEntry1HasNoHeader)
{
    onPack([] {
        CMMetaData header;
        // Starts as true so that the false expected below can only come from the call.
        bool initialized = true;
        EXPECT_EQ(header.IsInitialized(initialized).value, StatusCode::Success);
        EXPECT_FALSE(initialized);
        EXPECT_FALSE(header.mIsInitialized);
    });
}

TEST(CMMetaData, ANewPacksSectionHoldsTheCisInItsFirstSector)
{
    onPack([] {
        CMMetaData header;
        ASSERT_NO_FATAL_FAILURE(createHeader(header));
        EXPECT_EQ(entry1().length, kNewSection);
        EXPECT_EQ(entry1().version, CMMetaData::kEntryVersion);
        EXPECT_EQ(header.mMetaDataLocation, entry1().startOffset);
        const std::vector<UINT8> sector = storedSector();
        EXPECT_EQ(std::string(sector.begin(), sector.begin() + 8), "MretsulC");
        // Offsets in the stored CIS: the signature fills bytes 0 to 7, then come the checksum at
        // 8, the section size at 12, the two version words at 16 and 20, the size of one pool's
        // bitmaps at 24, the cluster bitmap size at 28 and the segment count at 32. Segments
        // follow from 36, 12 bytes each: zone, offset, bitmap count.
        const std::pair<size_t, UINT32> words[] = {{8, 0},      {12, kNewSection}, {16, 2}, {20, 2},
                                                   {24, 65536}, {28, kStride},     {32, 0}};
        for (const auto& [offset, value] : words) {
            EXPECT_EQ(wordAt(sector, offset), value) << "offset " << offset;
        }
        EXPECT_EQ(std::count(sector.begin() + 36, sector.end(), 0), kSector - 36) << "the rest of the sector is zero";

        // A second object has nothing in memory, so its values must come from the pack.
        CMMetaData loaded;
        bool initialized = false;
        ASSERT_EQ(loaded.IsInitialized(initialized).value, StatusCode::Success);
        EXPECT_TRUE(initialized);
        EXPECT_EQ(loaded.mCis.cisSize, kNewSection);
        EXPECT_EQ(loaded.mCis.zoneSpaceBitmapSize, 65536u);
        EXPECT_EQ(loaded.mCis.clusterBitmapSize, kStride);
        EXPECT_EQ(loaded.mZoneBitmapCount, 0u) << "no segment sets it";
    });
}

TEST(CMMetaData, FourSegmentsAreRecordedAndAFifthIsRefused)
{
    onPack([] {
        CMMetaData header;
        ASSERT_NO_FATAL_FAILURE(createHeader(header));
        ASSERT_NO_FATAL_FAILURE(addSegments(header, CMMetaData::NUM_CM_BITMAP_ZONES));
        const std::vector<UINT8> before = storedSector();
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(header.AddClusterBitmapSegmentZone(20, 0, CMMetaData::kDefaultZoneBitmapCount, iot).value,
                  StatusCode::BadMetadata);
        // The refused add must leave the tracker fit to commit, and the commit must not change the
        // stored sector.
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_EQ(header.mCis.zoneBitmapSegmentCount, CMMetaData::NUM_CM_BITMAP_ZONES);
        EXPECT_EQ(storedSector(), before);

        CMMetaData loaded;
        bool initialized = false;
        ASSERT_EQ(loaded.IsInitialized(initialized).value, StatusCode::Success);
        ASSERT_EQ(loaded.mCis.zoneBitmapSegmentCount, CMMetaData::NUM_CM_BITMAP_ZONES);
        for (UINT32 i = 0; i < CMMetaData::NUM_CM_BITMAP_ZONES; ++i) {
            UINT32 zone = 0;
            // Zone, offset and count start at values other than the expected ones, so a call that
            // left one of them alone would fail the test.
            UINT32 offset = 1;
            UINT32 count = 0;
            loaded.GetClusterBitmapSegmentZone(i, zone, offset, count);
            EXPECT_EQ(zone, 10 + i);
            EXPECT_EQ(offset, 0u);
            EXPECT_EQ(count, CMMetaData::kDefaultZoneBitmapCount);
        }
        EXPECT_EQ(loaded.mZoneBitmapCount, CMMetaData::kDefaultZoneBitmapCount) << "set from the first segment";
    });
}

// A stored header changed at one word (offset, value): refused, and
// nothing of it kept or written.
struct BadHeader {
    const char* what;
    // Which stored image the case starts from, 1 or 2. This is not the version word the header
    // ends up with: the "version 3" case edits the version-2 image.
    UINT32 version;
    std::vector<std::pair<size_t, UINT32>> words;
};

TEST(CMMetaData, HeadersThatCannotBeUsedAreRefusedBeforeAnythingIsWritten)
{
    // In the version-2 image segment i has its offset at 36 + 12 * i + 4 and its bitmap count at
    // 36 + 12 * i + 8; in version 1 the segments start at 32. A pool size of 65536 - 512 is 127
    // whole sectors, but each of its two halves, zone bits and space bits, would be 63 and a half.
    // Where both counts are set to 0 they still agree, so it is their being empty that is refused.
    const BadHeader cases[] = {
        {"version 3", 2, {{16, 3}}},
        {"five segments", 2, {{32, 5}, {36 + 2 * 12 + 8, 32760}, {36 + 3 * 12 + 8, 32760}, {36 + 4 * 12 + 8, 32760}}},
        {"more segments than slots", 2, {{32, 11}}},
        {"a segment at a non-zero offset", 2, {{32, 2}, {36 + 12 + 4, 512}}},
        {"segments of different counts", 2, {{32, 2}, {36 + 12 + 8, 100}}},
        {"segments of no zones", 2, {{36 + 8, 0}, {36 + 12 + 8, 0}}},
        {"pool bitmaps past the section's end", 2, {{24, 131072}}},
        {"pool bitmaps of part of a sector", 2, {{24, 65536 - 512}}},
        {"no pool bitmaps", 2, {{24, 0}}},
        {"a version-1 pool of other bitmaps", 1, {{16, 1}, {20, 16384}}},
        {"a version-1 header of five segments", 1, {{16, 1}, {28, 5}}},
        {"a version-1 header without segments", 1, {{16, 1}, {28, 0}}},
        {"version-1 cluster bitmaps past the section's end", 1, {{16, 1}}},
        {"a version-1 header of segments of no zones", 1, {{16, 1}, {32 + 8, 0}, {32 + 12 + 8, 0}}},
    };
    onPack([&] {
        CMMetaData header;
        ASSERT_NO_FATAL_FAILURE(createHeader(header));
        ASSERT_NO_FATAL_FAILURE(addSegments(header, 2));
        std::vector<UINT8> v1 = storedSector();
        // Version 1 has no second version word: its fields start at 20.
        std::copy(v1.begin() + 24, v1.begin() + 24 + 4 + 4 + 4 + 2 * 12, v1.begin() + 20);
        // A version-1 pool has 32768 bytes of bitmaps, half of the new layout's 65536.
        setWord(v1, 20, 32768);
        const std::vector<UINT8> v2 = storedSector();
        // A copy, not a reference, so that the checks below compare with the entry as it was
        // before any load.
        const Zone0UserInfo entry = entry1();
        for (const BadHeader& c : cases) {
            // Each case edits a fresh copy of its image, so no change carries over from the case
            // before.
            std::vector<UINT8> sector = c.version == 1 ? v1 : v2;
            for (const auto& [offset, value] : c.words) {
                setWord(sector, offset, value);
            }
            storeSector(sector);
            CMMetaData loaded;
            bool initialized = true;
            EXPECT_EQ(loaded.IsInitialized(initialized).value, StatusCode::BadMetadata) << c.what;
            EXPECT_FALSE(initialized) << c.what;
            EXPECT_FALSE(loaded.mIsInitialized) << c.what;
            EXPECT_EQ(loaded.mCis.clusterBitmapSize, 0u) << c.what << ": nothing of the header is kept";
            EXPECT_EQ(entry1().startOffset, entry.startOffset) << c.what;
            EXPECT_EQ(entry1().length, entry.length) << c.what;
            // The sector must still be the bad one just stored: a refused header is not repaired
            // or upgraded in place.
            EXPECT_EQ(storedSector(), sector) << c.what;
        }
    });
}

TEST(CMMetaData, ResetForgetsTheHeaderAndTheNextLoadReadsThePack)
{
    onPack([] {
        CMMetaData header;
        ASSERT_NO_FATAL_FAILURE(createHeader(header));
        ASSERT_NO_FATAL_FAILURE(addSegments(header, 2));
        std::vector<UINT8> sector = storedSector();
        // The pack now says one segment while the object still holds two, so the 1 expected after
        // the reset shows where it was read from.
        setWord(sector, 32, 1);
        storeSector(sector);

        header.Reset();
        EXPECT_FALSE(header.mIsInitialized);
        EXPECT_EQ(header.mCis.zoneBitmapSegmentCount, 0u);
        EXPECT_EQ(header.mZoneBitmapCount, 0u);
        bool initialized = false;
        ASSERT_EQ(header.IsInitialized(initialized).value, StatusCode::Success);
        EXPECT_TRUE(initialized);
        EXPECT_EQ(header.mCis.zoneBitmapSegmentCount, 1u) << "the stored header, not the one kept in memory";
    });
}

TEST(CMMetaData, TheDumpShowsTheHeaderAndLeavesTheStreamsFormat)
{
    CMMetaData header;
    memcpy(header.mCis.cisSignature, "MretsulC", 8);
    header.mCis.cisSize = kNewSection;
    header.mCis.cisVersion = 2;
    header.mCis.zoneSpaceBitmapSize = 65536;
    header.mCis.clusterBitmapSize = kStride;
    header.mCis.zoneBitmapSegmentCount = 1;
    header.mCis.zoneBitmapSegments[0] = {7, 0, 32760};
    std::ostringstream os;
    // The stream is left in hex on purpose. The decimal sizes below show that the dump does not
    // depend on the caller's format, and the 255 printed as ff shows that it puts that format
    // back.
    os << std::hex;
    os << header << 255;
    // The signature prints as one 64-bit number with its first byte lowest, so the stored
    // "MretsulC" reads from 43, its last letter, down to 4d, its first.
    EXPECT_EQ(os.str(), "header.cisSignature    = 0x436c75737465724d\n"
                        "header.cisChecksum     = 0x0\n"
                        "header.cisSize         = 147456 (0x24000)\n"
                        "header.cisVersion      = 2\n"
                        "zoneSpaceBitmapSize    = 65536 (0x10000)\n"
                        "clusterBitmapSize      = 32768 (0x8000)\n"
                        "zoneBitmapSegmentCount = 1\n"
                        "ZoneBitmapSegments: zone/offset/bitmapCount\n"
                        "                  : 7/0/32760\n"
                        "ff");
}

// ---- the version-1 section

constexpr UINT32 kV1Half = 16384;
constexpr UINT32 kV1ZoneSpace = 2 * kV1Half;
// Three zones' cluster bitmaps: one whole 64 KiB piece and half of one.
constexpr UINT32 kV1Zones = 3;
constexpr UINT32 kV1ClusterBitmaps = kV1Zones * kStride;
constexpr UINT32 kScratchEntry = 2;

// The product repeats every 256 bytes, so i / 4096 is added to tell one 4 KiB block from the next:
// byte 0 is 1, byte 4096 is 2 and byte 65536 is 17 for the seeds used here. A piece copied from
// the wrong block therefore does not compare equal.
std::vector<UINT8> pattern(UINT32 length, UINT32 seed)
{
    std::vector<UINT8> bytes(length);
    for (UINT32 i = 0; i < length; ++i) {
        bytes[i] = static_cast<UINT8>(i * seed + i / 4096 + 1);
    }
    return bytes;
}

const std::vector<UINT8>& oldZoneBits()
{
    static const auto bytes = pattern(kV1Half, 7);
    return bytes;
}
const std::vector<UINT8>& oldSpaceBits()
{
    static const auto bytes = pattern(kV1Half, 13);
    return bytes;
}
const std::vector<UINT8>& oldClusterBits()
{
    static const auto bytes = pattern(kV1ClusterBitmaps, 31);
    return bytes;
}

// A version-1 section with 4 KiB of free space before it, where the new
// section is placed and overlaps the old one.
void placeV1Section()
{
    Zone0InfoTable& table = Zone0InfoTable::GetInstance();
    IOTracker iot(IOTracker::WRITE);
    // The order makes the gap: the scratch entry is created first so that it takes the space in
    // front of entry 1, and is erased only once entry 1 has its place.
    ASSERT_EQ(table.CreateEntry(kScratchEntry, 1, 4096, "scratch!", iot)->length, 4096u);
    const UINT32 size = CMMetaData::cisMaxSize + kV1ZoneSpace + kV1ClusterBitmaps;
    const Zone0UserInfo& entry = *table.CreateEntry(CMMetaData::kZone0Entry, 1, size, "MretsulC", iot);
    ASSERT_EQ(entry.length, size);
    ASSERT_EQ(table.EraseEntry(kScratchEntry, iot).value, StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);

    // Zeroed first, so that the fields not set below, such as the checksum and the first segment's
    // offset, are stored as 0.
    cmlayout::CisV1 cis{};
    memcpy(cis.common.cisSignature, cmlayout::kSignature, 8);
    cis.common.cisSize.Set(size);
    cis.common.cisVersion.Set(1);
    cis.zoneSpaceBitmapSize.Set(kV1ZoneSpace);
    cis.clusterBitmapSize.Set(kStride);
    cis.zoneBitmapSegmentCount.Set(1);
    // In version 1 the segment names the section's own zone, as the cluster bitmaps lie in the
    // section behind the pool's. The upgrade has to move them to a zone of their own.
    cis.zoneBitmapSegments[0].zone.Set(entry.zone);
    cis.zoneBitmapSegments[0].bitmapCount.Set(kV1Zones);
    std::vector<UINT8> sector(kSector);
    memcpy(sector.data(), &cis, sizeof cis);
    // Behind the CIS come the zone bits at +0, the space bits at +16384 and the cluster bitmaps at
    // +32768.
    const UINT32 bitmaps = entry.startOffset + CMMetaData::cisMaxSize;
    writeZone(entry.zone, entry.startOffset, sector);
    writeZone(entry.zone, bitmaps, oldZoneBits());
    writeZone(entry.zone, bitmaps + kV1Half, oldSpaceBits());
    writeZone(entry.zone, bitmaps + kV1ZoneSpace, oldClusterBits());
}

std::vector<UINT8> zeros(UINT32 length) { return std::vector<UINT8>(length, 0); }

TEST(CMMetaData, AVersion1SectionIsUpgradedOnceToTheNewLayout)
{
    // onPack hands back the output of the run, in which the upgrade and load messages are counted
    // at the end.
    const std::string output = onPack([] {
        ASSERT_NO_FATAL_FAILURE(placeV1Section());
        // Taken before the load, which moves the section and changes entry 1.
        const UINT32 oldStart = entry1().startOffset;
        CMMetaData header;
        bool initialized = false;
        ASSERT_EQ(header.IsInitialized(initialized).value, StatusCode::Success);
        ASSERT_TRUE(initialized);

        EXPECT_LT(entry1().startOffset, oldStart) << "the new section is placed over the old one";
        EXPECT_EQ(entry1().length, kNewSection);
        EXPECT_EQ(header.mMetaDataLocation, entry1().startOffset);
        EXPECT_EQ(header.mCis.cisVersion, 2u);
        EXPECT_EQ(header.mCis.cisSecondVersion, 2u);
        EXPECT_EQ(header.mCis.cisSize, kNewSection);
        EXPECT_EQ(header.mCis.zoneSpaceBitmapSize, 65536u);
        EXPECT_EQ(header.mCis.clusterBitmapSize, kStride);
        ASSERT_EQ(header.mCis.zoneBitmapSegmentCount, 1u);
        const CMMetaData::Segment segment = header.mCis.zoneBitmapSegments[0];
        EXPECT_NE(segment.zone, 0u);
        EXPECT_EQ(segment.offset, 0u);
        EXPECT_EQ(segment.bitmapCount, kV1Zones);
        EXPECT_EQ(header.mZoneBitmapCount, kV1Zones);

        EXPECT_TRUE(readZone(segment.zone, 0, kV1ClusterBitmaps) == oldClusterBits())
            << "every cluster bitmap, the last partial piece too";
        const cmpack::ZoneOwner owner = cmpack::ownerOf(segment.zone);
        EXPECT_EQ(owner.kind, 5u);
        EXPECT_EQ(owner.number, 0u);
        EXPECT_TRUE(owner.transactional);

        // BULK's bitmaps doubled, their new halves free; TRANS's new and empty.
        const UINT32 bitmaps = entry1().startOffset + CMMetaData::cisMaxSize;
        EXPECT_TRUE(readZone(0, bitmaps, kV1Half) == oldZoneBits());
        // The space bits move from +16384 to +32768, and this free half takes their old place.
        // With the new section 4096 bytes lower, it covers +12288 to +28672 of the old bitmaps,
        // where the space bits began at +16384. Written before they were read, it would wipe most
        // of them.
        EXPECT_TRUE(readZone(0, bitmaps + kV1Half, kV1Half) == zeros(kV1Half));
        EXPECT_TRUE(readZone(0, bitmaps + 2 * kV1Half, kV1Half) == oldSpaceBits()) << "read before it was written over";
        EXPECT_TRUE(readZone(0, bitmaps + 3 * kV1Half, kV1Half) == zeros(kV1Half));
        EXPECT_TRUE(readZone(0, bitmaps + 4 * kV1Half, 4 * kV1Half) == zeros(4 * kV1Half));

        // A second load must find the new layout and keep the segment's zone and the section's
        // place; another upgrade would show in these or in the message counts below.
        CMMetaData again;
        ASSERT_EQ(again.IsInitialized(initialized).value, StatusCode::Success);
        EXPECT_TRUE(initialized);
        EXPECT_EQ(again.mCis.cisVersion, 2u);
        EXPECT_EQ(again.mCis.zoneBitmapSegments[0].zone, segment.zone);
        EXPECT_EQ(again.mMetaDataLocation, header.mMetaDataLocation);
    });
    const auto count = [&output](const std::string& text) {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    // Two loads ran, but the upgrade may be reported just once. The whole output is printed if the
    // count is wrong.
    EXPECT_EQ(count("ClusterManager upgrading from V1 metadata"), 1u) << output;
    EXPECT_EQ(count("ClusterManager upgraded to V2 metadata"), 1u);
    EXPECT_EQ(count("ClusterManager loading V2 metadata"), 1u);
}

} // namespace
