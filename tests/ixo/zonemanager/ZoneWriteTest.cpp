// Zone writes over real disks: known data written in odd-sized requests
// across stripe lines, super stripes and a region boundary reads back for
// every redundancy type; the parity the images hold matches the data
// columns beside it, also for lines a write covers from inside one to
// inside the next and for many whole lines beside lines covered in part; a
// write with too many disks missing, a PQStripe write, a write or read of
// partial sectors and a read-only table fail as they should; a zone's
// flush answers its disks' flush; the stripe statistics; a degraded
// line's member kept across a crash that lands between its disks' caches,
// and a long write to it; the fill-in reads a stripe write sends the disks.
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

// Requests of odd sizes (whole sectors, as the disks take them) over
// [start, start + total): the range is written piece by piece, then read
// back whole.
const std::vector<size_t> kOddSizes = {4608, 12800, 66048, 1024, 100352, 512, 200192, 77824};

size_t writeOddPieces(unsigned long zone, unsigned long start, const Bytes& data)
{
    size_t done = 0;
    for (size_t i = 0; done < data.size(); ++i) {
        const size_t n = std::min(kOddSizes[i % kOddSizes.size()], data.size() - done);
        EXPECT_EQ(writeZone(zone, start + done, Bytes(data.begin() + done, data.begin() + done + n)),
                  StatusCode::Success)
            << "zone " << zone << " piece at " << start + done;
        done += n;
    }
    return done;
}

void everyTypeReadsBack()
{
    RegionStack stack(regionstack::disksInSlots(5));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const std::vector<UINT16> disks = {0, 1, 2, 3, 4};
    const Entry::RedundancyType types[] = {Entry::None,      Entry::SelfMirrored, Entry::Mirrored,
                                           Entry::Mirrored3, Entry::MStripe4,     Entry::HStripe3,
                                           Entry::HStripe4,  Entry::DRStripe4,    Entry::DRStripe5};
    unsigned seed = 1;
    for (Entry::RedundancyType type : types) {
        const unsigned long zone = addZone(type, disks);
        const Entry entry = lookup(zone);
        const unsigned long boundary = entry.GetRegionBoundary();
        // Around the first region boundary, and from the zone's start.
        for (unsigned long start : {boundary - 300032, 5120ul}) {
            const Bytes data = pattern(700416, seed++);
            writeOddPieces(zone, start, data);
            EXPECT_EQ(readZone(zone, start, data.size()), data) << "type " << type << " from " << start;
        }
        // Neighbours of the written range stay as they were: zeros.
        EXPECT_EQ(readZone(zone, 0, 5120), Bytes(5120, 0)) << "type " << type;
    }
    stack.flush();
    // A new look through the disks, not the caches: the data is on the images.
    for (unsigned long zone = 2; zone < 2 + std::size(types); ++zone) {
        const Entry entry = lookup(zone);
        const Bytes data = pattern(700416, 2 * unsigned(zone - 2) + 1);
        EXPECT_EQ(readZone(zone, entry.GetRegionBoundary() - 300032, data.size()), data) << "zone " << zone;
    }
}

TEST(ZoneWrite, EveryRedundancyTypeReadsBackOddSizedWritesAcrossLinesAndRegions)
{
    Stages stages;
    stages.run(1, [&] { everyTypeReadsBack(); });
}

void parityOnTheImages()
{
    RegionStack stack(regionstack::disksInSlots(5));
    ParityZones zones;
    ASSERT_NO_FATAL_FAILURE(loadParityZones(stack, zones));
    const auto& [hstripe, drstripe, h, d] = zones;
    // Line 5 of the HStripe4 zone and super stripe line 2 of the DRStripe5 zone.
    const unsigned long hLine = 3 * h.mStripeBlockSize;
    const unsigned long dLine = d.GetSuperStripeLineSize();
    ASSERT_EQ(writeZone(hstripe, 5 * hLine + 512, pattern(hLine, 7)), StatusCode::Success);
    ASSERT_EQ(writeZone(drstripe, 2 * dLine, pattern(dLine, 8)), StatusCode::Success);
    // HStripe4 writes over whole lines with a line covered in part at one
    // end, the other or both, the last over more whole lines than one XOR
    // call takes: [first, last) of zone bytes.
    struct Span {
        unsigned long first;
        unsigned long last;
    };
    const Span spans[] = {{8 * hLine + 1024, 12 * hLine - 2048},
                          {14 * hLine, 17 * hLine + 4096},
                          {20 * hLine + 512, 23 * hLine},
                          {30 * hLine + 4096, 70 * hLine - 512}};
    unsigned seed = 30;
    for (const Span& s : spans) {
        const Bytes data = pattern(s.last - s.first, seed++);
        ASSERT_EQ(writeZone(hstripe, s.first, data), StatusCode::Success);
        EXPECT_EQ(readZone(hstripe, s.first, data.size()), data) << "from " << s.first;
    }
    stack.flush();
    for (const Span& s : spans) {
        for (unsigned long line = s.first / hLine; line * hLine < s.last; ++line) {
            expectParityOnImages(stack, h, line);
        }
    }

    EXPECT_NE(regionBytes(stack, h, 0, 5 * h.mStripeBlockSize + 512, 16), Bytes(16, 0))
        << "the line reached the images";
    expectParityOnImages(stack, h, 5);
    expectParityOnImages(stack, d, 2);
}

TEST(ZoneWrite, ParityOnTheImagesIsTheXorAndTheDiagonalParityOfTheDataColumns)
{
    Stages stages;
    stages.run(1, [&] { parityOnTheImages(); });
}

// A write from inside one line of known data to inside the next: the
// bytes on both sides of it stay, and both lines get fresh parity.
void bothEndsInsideKnownLines()
{
    RegionStack stack(regionstack::disksInSlots(5));
    ParityZones zones;
    ASSERT_NO_FATAL_FAILURE(loadParityZones(stack, zones));
    struct Case {
        unsigned long zone;
        const Entry& entry;
        unsigned long line;
    };
    const Case cases[] = {{zones.hstripe, zones.h, 3 * zones.h.mStripeBlockSize},
                          {zones.drstripe, zones.d, zones.d.GetSuperStripeLineSize()}};
    for (const Case& c : cases) {
        Bytes expected = pattern(4 * c.line, 11);
        ASSERT_EQ(writeZone(c.zone, 2 * c.line, expected), StatusCode::Success); // lines 2 to 5
        const unsigned long from = c.line + 1536; // in line 3, to the same place in line 4
        const Bytes middle = pattern(c.line, 12);
        ASSERT_EQ(writeZone(c.zone, 2 * c.line + from, middle), StatusCode::Success);
        std::copy(middle.begin(), middle.end(), expected.begin() + long(from));
        EXPECT_EQ(readZone(c.zone, 2 * c.line, expected.size()), expected) << "zone " << c.zone;
        stack.flush();
        expectParityOnImages(stack, c.entry, 3);
        expectParityOnImages(stack, c.entry, 4);
    }
}

TEST(ZoneWrite, AWriteInsideKnownLinesKeepsTheirRestAndFreshensTheirParity)
{
    Stages stages;
    stages.run(1, [&] { bothEndsInsideKnownLines(); });
}

void refusals()
{
    RegionStack stack(regionstack::disksInSlots(4));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
    const unsigned long pq = addZone(Entry::PQStripe4, {0, 1, 2, 3});
    const unsigned long size = SystemDrivePackInfo.mZoneSize;

    EXPECT_EQ(writeZone(zone, size - 4096, pattern(4096, 1)), StatusCode::Success) << "ends at the zone's end";
    EXPECT_EQ(writeZone(zone, size - 4096, pattern(4097, 1)), StatusCode::ZoneOverflow) << "one byte past it";
    EXPECT_EQ(writeZone(pq, 0, pattern(4096, 2)), StatusCode::WriteError) << "no P+Q parity on this platform";
    StatusCode::Code read = StatusCode::Success;
    readZone(zone, size - 4096, 4097, &read);
    EXPECT_EQ(read, StatusCode::ZoneOverflow);

    // A read-only table writes nothing.
    stack.flush();
    const Entry entry = lookup(zone);
    const Bytes before = regionBytes(stack, entry, 0, 0, 65536);
    zm().GetZoneTable().SetReadOnly(true);
    EXPECT_EQ(writeZone(zone, 0, pattern(65536, 3)), StatusCode::ReadOnlyMode);
    zm().GetZoneTable().SetReadOnly(false);
    stack.flush();
    EXPECT_EQ(regionBytes(stack, entry, 0, 0, 65536), before);
}

TEST(ZoneWrite, OverflowPQStripeAndReadOnlyWritesFailBeforeAnyData)
{
    Stages stages;
    stages.run(1, [&] { refusals(); });
}

// A write or read that does not cover whole sectors is refused, for mirrors
// and stripes alike, and nothing of the write reaches the zone.
void partialSectors()
{
    RegionStack stack(regionstack::disksInSlots(4));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const struct {
        unsigned long offset;
        size_t length;
    } pieces[] = {{0, 1000}, {100, 1024}, {512, 513}};
    for (Entry::RedundancyType type : {Entry::None, Entry::SelfMirrored, Entry::Mirrored, Entry::Mirrored3,
                                       Entry::MStripe4, Entry::HStripe4, Entry::DRStripe4}) {
        const unsigned long zone = addZone(type, {0, 1, 2, 3});
        for (const auto& piece : pieces) {
            EXPECT_EQ(writeZone(zone, piece.offset, pattern(piece.length, 5)), StatusCode::BadIOLength)
                << "type " << type << ": " << piece.length << " bytes at " << piece.offset;
            StatusCode::Code read = StatusCode::Success;
            StatusCode::Code reconstructed = StatusCode::Success;
            (void)readZone(zone, piece.offset, piece.length, &read);
            (void)readReconstructed(zone, piece.offset, piece.length, &reconstructed);
            EXPECT_EQ(read, StatusCode::BadIOLength) << "read of type " << type << " at " << piece.offset;
            EXPECT_EQ(reconstructed, StatusCode::BadIOLength) << "type " << type << " at " << piece.offset;
        }
        EXPECT_EQ(readZone(zone, 0, 4096), Bytes(4096, 0)) << "type " << type;
    }
}

TEST(ZoneWrite, AWriteOrReadOfPartialSectorsIsRefusedForEveryType)
{
    Stages stages;
    stages.run(1, [&] { partialSectors(); });
}

// The flush of a zone's disks retries a disk that fails and leaves out one
// that has gone from the pack.
void flushStatuses()
{
    RegionStack stack(regionstack::disksInSlots(3));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::Mirrored, {0, 1});
    auto flush = [](unsigned long z) {
        StatusCode rc;
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            rc = zm().FlushZone(z, iot);
        });
        return rc.value;
    };
    ASSERT_EQ(writeZone(zone, 0, pattern(4096, 1)), StatusCode::Success);
    EXPECT_EQ(flush(zone), StatusCode::Success);

    ASSERT_EQ(writeZone(zone, 4096, pattern(4096, 2)), StatusCode::Success);
    stack.disks().commandError(stack.slotOf(1), 0x04); // the first flush is aborted
    EXPECT_EQ(flush(zone), StatusCode::Success) << "a disk's failed flush is retried";

    ASSERT_NO_FATAL_FAILURE(pullAndRemove(stack, stack.slotOf(1)));
    EXPECT_EQ(flush(zone), StatusCode::Success) << "a disk gone from the pack is left out";
    EXPECT_NE(flush(zone + 1), StatusCode::Success) << "no such zone";
}

TEST(ZoneWrite, AZoneFlushAnswersTheFlushOfItsDisks)
{
    Stages stages;
    stages.run(1, [&] { flushStatuses(); });
}

// Stripe writes, lines and read-modify-writes of HStripe5 (B = 16 KiB,
// 64 KiB lines).
void stripeCounts()
{
    RegionStack stack(regionstack::disksInSlots(5));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::HStripe5, {0, 1, 2, 3, 4});
    struct Case {
        unsigned long offset;
        size_t length;
        UINT64 lines;
        UINT64 readModifyWrites;
    };
    const Case cases[] = {
        {0, 4096, 1, 0},       // one line, partly written at its end only
        {8192, 4096, 1, 1},    // starts inside a line
        {8192, 102400, 2, 2},  // starts inside one line and ends inside the next
        {65536, 131072, 3, 0}, // two whole lines (the end's line counted too)
    };
    for (const Case& c : cases) {
        const UINT64 writes = zm().mStripeWriteCount;
        const UINT64 lines = zm().mStripeLinesWritten;
        const UINT64 rmw = zm().mReadModifyWriteCount;
        ASSERT_EQ(writeZone(zone, c.offset, pattern(c.length, 4)), StatusCode::Success);
        EXPECT_EQ(zm().mStripeWriteCount - writes, 1u) << c.offset;
        EXPECT_EQ(zm().mStripeLinesWritten - lines, c.lines) << c.offset << "+" << c.length;
        EXPECT_EQ(zm().mReadModifyWriteCount - rmw, c.readModifyWrites) << c.offset << "+" << c.length;
    }
}

TEST(ZoneWrite, StripeWritesCountTheirLinesAndPartialLines)
{
    Stages stages;
    stages.run(1, [&] { stripeCounts(); });
}

// The bytes the disks were asked to read since the last call.
UINT64 bytesReadFromDisks(RegionStack& stack, unsigned int slots)
{
    disktest::DiskTestAdapter& adapter = stack.disks().adapter();
    UINT64 bytes = 0;
    for (unsigned int slot = 0; slot < slots; ++slot) {
        for (const disktest::SentPacket& sent : adapter.sent(slot)) {
            const DiskIoTransferPacket& p = sent.packet;
            if (p.cdbLength == 0 && p.numSglElements != 0 && (p.dir == DMA_FROM_DEVICE || p.dir == PIO_FROM_DEVICE)) {
                bytes += p.dataLengthInBytes;
            }
        }
        adapter.clearSent(slot);
    }
    return bytes;
}

// An HStripe4 write reads only the rest of the lines it covers in part,
// never old parity, and nothing for whole lines.
void fillInReads()
{
    RegionStack stack(regionstack::disksInSlots(4));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
    const unsigned long line = 3 * lookup(zone).mStripeBlockSize;
    struct Case {
        const char* what;
        unsigned long offset;
        size_t length;
        UINT64 read;
    };
    const Case cases[] = {
        {"whole lines", line, 4 * line, 0},
        {"from inside one line to inside the next", line + 4096, line, line},
        {"inside one line", 2 * line + 8192, 4096, line - 4096},
        {"a line and the start of the next", 3 * line, line + 8192, line - 8192},
    };
    stack.disks().adapter().recordSent(true);
    (void)bytesReadFromDisks(stack, 4);
    for (const Case& c : cases) {
        ASSERT_EQ(writeZone(zone, c.offset, pattern(c.length, 9)), StatusCode::Success) << c.what;
        EXPECT_EQ(bytesReadFromDisks(stack, 4), c.read) << c.what;
    }
}

TEST(ZoneWrite, AStripeWriteReadsOnlyTheRestOfItsPartLines)
{
    Stages stages;
    stages.run(1, [&] { fillInReads(); });
}

// Once a member of a line is gone, the line's parity is all that holds the
// member's data: a crash that keeps a write's new column on one disk and
// loses the new parity on another rebuilds the member wrong. Here the crash
// comes after the written column's disk has put its cache on its medium and
// before the parity's disk has: the images alone still rebuild the member.
void degradedLineAcrossACrash()
{
    RegionStack stack(regionstack::disksInSlots(4));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
    const Entry entry = lookup(zone);
    const unsigned long b = entry.mStripeBlockSize;
    const Bytes line = pattern(3 * b, 21);
    ASSERT_EQ(writeZone(zone, 0, line), StatusCode::Success);
    stack.flush();
    // Line 0's data columns and parity, by region slot.
    unsigned int slots[4] = {};
    for (unsigned int c = 0; c < 3; ++c) {
        ASSERT_EQ(entry.CalculateDataRegion(c * b, slots[c]).value, StatusCode::Success);
    }
    ASSERT_EQ(entry.CalculatePrimaryRedundancyRegion(0, slots[3]).value, StatusCode::Success);
    ASSERT_NO_FATAL_FAILURE(pullAndRemove(stack, stack.slotOf(entry.mLogicalDisk[slots[2]])));

    const Bytes column0 = pattern(b, 22);
    ASSERT_EQ(writeZone(zone, 0, column0), StatusCode::Success);
    onProcessThread([&] {
        EXPECT_EQ(DiskManager::GetInstance()->Flush(stack.slotOf(entry.mLogicalDisk[slots[0]])).value,
                  StatusCode::Success);
    });
    const Bytes rebuilt = xorOf({regionBytes(stack, entry, slots[0], 0, b), regionBytes(stack, entry, slots[1], 0, b),
                                 regionBytes(stack, entry, slots[3], 0, b)});
    EXPECT_EQ(rebuilt, Bytes(line.begin() + long(2 * b), line.end())) << "the member gone, from the images";
    Bytes expected = line;
    std::copy(column0.begin(), column0.end(), expected.begin());
    EXPECT_EQ(readZone(zone, 0, expected.size()), expected) << "the new column beside the rebuilt member";

    // A write longer than one journal set takes goes in parts of whole lines.
    const Bytes longer = pattern(13ul << 20, 23);
    ASSERT_LT(3 * b + longer.size(), entry.GetRegionBoundary());
    ASSERT_EQ(writeZone(zone, 3 * b + 1024, longer), StatusCode::Success);
    EXPECT_EQ(readZone(zone, 3 * b + 1024, longer.size()), longer);
}

TEST(ZoneWrite, ADegradedLineKeepsItsMissingMemberAcrossACrashBetweenItsDisks)
{
    Stages stages;
    stages.run(1, [&] { degradedLineAcrossACrash(); });
}

} // namespace
