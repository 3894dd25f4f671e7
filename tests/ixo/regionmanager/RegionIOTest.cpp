// Region I/O over the region stack: where transfers land on the images,
// what they refuse, the arrays and fastest-copy reads, read-only mode and
// the timings, and the handler of errors in the manager's own metadata.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/regionmanager/RegionTestSupport.h"

namespace {

using regiontest::Buffer;
using regiontest::loaded;
using regiontest::onStack;
using regiontest::stride;

constexpr StatusCode::Code kSuccess = StatusCode::Success;
// A logical disk number the pack does not have.
constexpr UINT16 kAbsentDisk = 7;

// Looked up on each call rather than kept, so the helpers follow whatever instance is current when
// a test body runs.
RegionManager* rm() { return RegionManager::GetInstance(); }

// Regions of a logical disk taken in a committed transaction.
UINT32 allocate(UINT16 ld)
{
    // Stays 0 if the call fails without filling it in. The check below does not abort, so the test
    // would go on with region 0, which the transfers refuse.
    UINT32 region = 0;
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(rm()->AllocateRegions(ld, 1, &region, false, iot).value, kSuccess);
    (void)iot.commit(); // the allocation's status is what the test checks
    return region;
}

// Claims one chosen region, where allocate() takes whichever the manager hands out. The transfer
// test needs this to get a region high on the disk.
void markAllocated(UINT16 ld, UINT32 region)
{
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(rm()->SetAsAllocated(ld, 1, &region, iot).value, kSuccess);
    (void)iot.commit();
}

StatusCode write(UINT16 ld, UINT32 region, UINT32 offset, Buffer& buffer)
{
    IOTracker iot(IOTracker::WRITE);
    // The tracker is committed whether or not the write was accepted, and the status handed back
    // is WriteData's, not the commit's, so a refusal reaches the test unchanged.
    const StatusCode status = rm()->WriteData(ld, region, offset, buffer.window, iot);
    (void)iot.commit();
    return status;
}

StatusCode read(UINT16 ld, UINT32 region, UINT32 offset, Buffer& buffer)
{
    IOTracker iot(IOTracker::READ);
    return rm()->ReadData(ld, region, offset, buffer.window, iot);
}

// The element points at the caller's window and copies nothing, so the buffer must outlive the
// request and stay at its address. The status starts as Success: after a call that touches no
// element it still reads Success, and only the buffer's bytes tell that nothing was read.
_IORequest request(UINT16 ld, UINT32 region, UINT32 offset, Buffer& buffer)
{
    _IORequest r{};
    r.ld = ld;
    r.region = region;
    r.regionOffset = offset;
    r.window = &buffer.window;
    r.status = StatusCode::Success;
    return r;
}

std::string perfInfo(bool reset)
{
    std::ostringstream os;
    rm()->PerfInfo(os, true, reset);
    return os.str();
}

// The report's lines after a heading, up to the next heading.
std::string section(const std::string& report, const std::string& heading)
{
    const size_t start = report.find(heading);
    if (start == std::string::npos) {
        return "";
    }
    // The 1 steps over the line break behind the heading.
    const size_t body = start + heading.size() + 1;
    // The cut is at the next " timings:", not where that heading's line begins, so the next
    // heading's name stays at the end of the result. That is why the read-only test expects
    // "Region ReadData (metadata)" behind "(no samples)". The last heading gives everything to the
    // end of the report, an unknown one an empty string.
    const size_t next = report.find(" timings:", body);
    return report.substr(body, next == std::string::npos ? std::string::npos : next - body);
}

TEST(RegionIO, TransfersLandAtTheRegionsSectorsAndStayInsideItsDataArea)
{
    onStack([](regionstack::RegionStack& stack) {
        const LogicalDiskMap& map = loaded(1);
        const UINT32 dataBytes = map.header->regionSize.Get() * 512;
        const UINT32 regions = map.header->bitmap->physicalRegions.Get();
        // Its LBA in bytes needs more than 32 bits; the last region holds
        // the disk pack manager's last area.
        const UINT32 high = regions - 2;
        markAllocated(1, high);
        // The region behind a freshly allocated one stands for a region that exists on the disk
        // but is not allocated.
        const UINT32 free = allocate(1) + 1;
        const unsigned slot = stack.slotOf(1);
        // Byte address of the first sector behind the region's data area. At a stride of 0x15548
        // sectors a region takes 44732416 bytes, so region starts pass 32 bits from region 97 on.
        // The bytes there are kept before the first write, so that the comparison at the end shows
        // whether a transfer ran over the end of the data area.
        const UINT64 padding = (high * stride(map) + map.header->regionSize.Get()) * 512;
        const std::vector<UINT8> recoveryBlock = stack.disks().imageBytes(slot, padding, 4096);

        Buffer data(4096);
        data.fill(1);
        ASSERT_EQ(write(1, high, 512, data).value, kSuccess);
        // Writes that would leave the region, refused before they reach the disk.
        struct Refusal {
            UINT16 ld;
            UINT32 region;
            UINT32 offset;
            UINT32 bytes;
            StatusCode::Code status;
        } const refusals[] = {
            {1, 0, 0, 512, StatusCode::RM_RegionNumberInvalid},
            {1, regions, 0, 512, StatusCode::RM_RegionNumberInvalid},
            {1, free, 0, 512, StatusCode::RM_RegionNumberInvalid},
            {1, high, dataBytes, 512, StatusCode::RM_BadOffset},
            {1, high, dataBytes - 512, 1024, StatusCode::RM_BadOffset},
            {kAbsentDisk, high, 0, 512, StatusCode::DiskNotPresent},
        };
        // The table tries the edges: region 0 and the first number past the bitmap, an offset
        // right at the end of the data, and 1024 bytes from the last sector, which overrun it by
        // 512. A read must be refused with the same status as the write.
        for (const Refusal& r : refusals) {
            Buffer buffer(r.bytes, 0xEE);
            EXPECT_EQ(write(r.ld, r.region, r.offset, buffer).value, r.status)
                << "write ld " << r.ld << " region " << r.region << " offset " << r.offset;
            EXPECT_EQ(read(r.ld, r.region, r.offset, buffer).value, r.status)
                << "read ld " << r.ld << " region " << r.region << " offset " << r.offset;
        }
        // The image is read underneath the manager, so the writes must have reached it before the
        // comparisons.
        stack.flush();

        // The write began at byte offset 512, which is one sector, hence the + 1 on the region's
        // first sector.
        EXPECT_EQ(stack.disks().imageBytes(slot, (high * stride(map) + 1) * 512, 4096), data.bytes());
        EXPECT_EQ(stack.disks().imageBytes(slot, padding, 4096), recoveryBlock);
        Buffer back(4096);
        ASSERT_EQ(read(1, high, 512, back).value, kSuccess);
        EXPECT_EQ(back.bytes(), data.bytes());
    });
}

TEST(RegionIO, ForwardAndBackwardMappingOfALoadedDisk)
{
    onStack([](regionstack::RegionStack&) {
        const LogicalDiskMap& map = loaded(0);
        // The addresses in the table below are worked out from these two sizes, so a disk laid out
        // otherwise has to stop the test here.
        ASSERT_EQ(map.header->regionSize.Get(), 0x15540U);
        ASSERT_EQ(map.header->regionPadding, 8);
        const UINT32 regions = map.header->bitmap->physicalRegions.Get();
        // A region takes 0x15540 data sectors and 8 of padding, a stride of 0x15548, so offset 512
        // in region 1 is LBA 0x15548 + 1 = 0x15549. GetLBA answers differently from the transfers:
        // region 0 maps to LBA 0 although I/O to it is refused, and a region past the end gives
        // RM_BadOffset, not RM_RegionNumberInvalid.
        struct Case {
            UINT16 ld;
            UINT32 region;
            UINT32 offset;
            StatusCode::Code status;
            UINT64 lba;
        } const cases[] = {
            {0, 1, 512, kSuccess, 0x15549},
            {0, 0, 0, kSuccess, 0},
            {0, regions, 0, StatusCode::RM_BadOffset, 0},
            {0, 1, 0x15540 * 512, StatusCode::RM_BadOffset, 0},
            {kAbsentDisk, 1, 0, StatusCode::DiskNotPresent, 0},
        };
        for (const Case& c : cases) {
            UINT64 lba = 0;
            EXPECT_EQ(rm()->GetLBA(lba, c.ld, c.region, c.offset).value, c.status) << "region " << c.region;
            if (c.status == kSuccess) {
                EXPECT_EQ(lba, c.lba) << "region " << c.region;
            }
        }
        // Without a transaction the lookup takes no lock: it works while
        // this thread holds the lock exclusively.
        ExtendingLockObject::ExclusiveLockInstance hold(&rm()->GetMapLock());
        UINT32 region = 0;
        UINT32 sectorOffset = 0;
        // The way back: 0x15549 / 0x15548 is region 1 with 1 left over. The offset comes out in
        // sectors, while GetLBA takes it in bytes.
        EXPECT_EQ(rm()->getRegionNumber(0, 0x15549, region, sectorOffset, nullptr).value, kSuccess);
        EXPECT_EQ(region, 1U);
        EXPECT_EQ(sectorOffset, 1U);
        EXPECT_EQ(rm()->getRegionNumber(kAbsentDisk, 0, region, sectorOffset, nullptr).value,
                  StatusCode::DiskNotPresent);
        // The capacity is the first LBA past the end of the disk, so it is the lowest one that
        // must be refused.
        EXPECT_EQ(rm()->getRegionNumber(0, map.header->capacity, region, sectorOffset, nullptr).value,
                  StatusCode::RM_BadOffset);
    });
}

TEST(RegionIO, ReadOnlyModeRefusesWritesUntimedAndTheTimingsReset)
{
    onStack([](regionstack::RegionStack&) {
        const UINT32 region = allocate(0);
        // Drops the samples taken so far, so that the counts below come from this test's own
        // transfers.
        EXPECT_TRUE(perfInfo(true).empty()) << "a reset prints nothing";
        rm()->SetReadWriteMode(false);
        Buffer buffer(512, 0x5A);
        EXPECT_EQ(write(0, region, 0, buffer).value, StatusCode::ReadOnlyMode);
        {
            _IORequest writes[] = {request(0, region, 0, buffer)};
            IOTracker iot(IOTracker::WRITE);
            EXPECT_EQ(rm()->WriteDataParallel(writes, 1, iot).value, StatusCode::ReadOnlyMode);
            (void)iot.commit();
        }
        EXPECT_EQ(read(0, region, 0, buffer).value, kSuccess) << "reads need no write mode";
        rm()->SetReadWriteMode(true);

        const std::string report = perfInfo(false);
        // Two writes were refused since the reset, one alone and one as an array, and neither may
        // show up as a sample. The single read that succeeded is the one counted below.
        EXPECT_EQ(section(report, "Region WriteData (userdata) timings:"), "(no samples)\n\nRegion ReadData (metadata)")
            << report;
        EXPECT_NE(section(report, "Region ReadData (userdata) timings:").find("Samples=       1"), std::string::npos)
            << report;

        EXPECT_TRUE(perfInfo(true).empty());
        const std::string emptied = perfInfo(false);
        size_t empty = 0;
        // Counts the empty timings by searching on from one character behind each hit. The 7
        // covers every timing in the report, so adding one there changes the number expected here.
        for (size_t at = emptied.find("(no samples)"); at != std::string::npos;
             at = emptied.find("(no samples)", at + 1)) {
            ++empty;
        }
        EXPECT_EQ(empty, 7U) << emptied;
    });
}

TEST(RegionIO, ArraysIssueTheElementsThatPassTheirChecks)
{
    onStack([](regionstack::RegionStack& stack) {
        const UINT32 a = allocate(0);
        const UINT32 b = allocate(1);
        const UINT32 dataBytes = loaded(1).header->regionSize.Get() * 512;
        Buffer first(4096);
        Buffer second(4096);
        first.fill(2);
        second.fill(3);
        {
            _IORequest writes[] = {request(0, a, 0, first), request(1, b, 8192, second)};
            IOTracker iot(IOTracker::WRITE);
            EXPECT_EQ(rm()->WriteDataParallel(writes, 2, iot).value, kSuccess);
            (void)iot.commit();
        }
        stack.flush();
        // One call served two disks: offset 0 is the region's first sector, and offset 8192 is
        // 8192 / 512 = 16 sectors into the other region.
        EXPECT_EQ(stack.disks().imageBytes(stack.slotOf(0), a * stride(loaded(0)) * 512, 4096), first.bytes());
        EXPECT_EQ(stack.disks().imageBytes(stack.slotOf(1), (b * stride(loaded(1)) + 16) * 512, 4096), second.bytes());

        // An absent disk and a range past the data area: each element is
        // refused alone, the one left is read.
        Buffer good(4096, 0xEE);
        Buffer absent(4096, 0xEE);
        Buffer overlong(1024, 0xEE);
        _IORequest reads[] = {request(0, a, 0, good), request(kAbsentDisk, a, 0, absent),
                              request(1, b, dataBytes - 512, overlong)};
        IOTracker iot(IOTracker::READ);
        // The call returns the status of element 1, the earlier of the two refused. Element 2's
        // RM_BadOffset shows only in its own status, so a caller has to look at each element.
        EXPECT_EQ(rm()->ReadDataParallel(reads, 3, iot).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(reads[0].status.value, kSuccess);
        EXPECT_EQ(reads[1].status.value, StatusCode::DiskNotPresent);
        EXPECT_EQ(reads[2].status.value, StatusCode::RM_BadOffset);
        EXPECT_EQ(good.bytes(), first.bytes());
        EXPECT_EQ(overlong.bytes(), std::vector<UINT8>(1024, 0xEE)) << "a refused element is not issued";

        // Copies of one piece: the copy on the absent disk is never chosen.
        Buffer copyAbsent(4096, 0xEE);
        Buffer copyPresent(4096, 0xEE);
        _IORequest copies[] = {request(kAbsentDisk, b, 8192, copyAbsent), request(1, b, 8192, copyPresent)};
        // One readable copy is enough for Success; the refusal of the other stays in its own
        // element.
        EXPECT_EQ(rm()->ReadDataFastest(copies, 2, iot).value, kSuccess);
        EXPECT_EQ(copies[0].status.value, StatusCode::DiskNotPresent);
        EXPECT_EQ(copyPresent.bytes(), second.bytes());

        // Five elements cannot form groups of two: nothing is issued.
        std::vector<std::unique_ptr<Buffer>> buffers;
        std::vector<_IORequest> groups;
        for (int i = 0; i < 5; ++i) {
            // Each buffer sits behind its own pointer because the requests keep the address of its
            // window. A vector of plain Buffers would move them as it grew and leave earlier
            // requests pointing at freed memory.
            buffers.push_back(std::make_unique<Buffer>(512, 0xEE));
            groups.push_back(request(UINT16(i % 2), i % 2 == 0 ? a : b, 0, *buffers.back()));
        }
        EXPECT_EQ(rm()->ReadDataFastestParallel(groups.data(), 5, 2, iot).value, StatusCode::InternalError);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(groups[i].status.value, kSuccess) << i;
            EXPECT_EQ(buffers[i]->bytes(), std::vector<UINT8>(512, 0xEE)) << i;
        }
    });
}

TEST(RegionIO, MetadataErrorsRewriteInPlaceOrMoveTheFailingCopy)
{
    onStack([](regionstack::RegionStack&) {
        LogicalDiskMap& map = loaded(1);
        // One header sector plus those of the bitmap: a bitmap of 3584 bytes gives 7 + 1 = 8
        // sectors.
        const UINT32 copySectors = map.header->bitmapSize.Get() / 512 + 1;
        const UINT32 copy0 = map.mdLBA0;
        const UINT32 copy1 = map.mdLBA1;
        // The order of the cases matters. The media error comes last because it moves copy 0,
        // while the first case's address, the sector just behind copy 0, is worked out from the
        // old place. A time-out leaves the copy where it is, a media error moves it.
        struct Case {
            const char* what;
            UINT64 lba;
            StatusCode::Code status;
            UINT32 generations;
            bool moved;
        } const cases[] = {
            {"outside both copies", UINT64(copy0) + copySectors, StatusCode::DM_MediaError, 0, false},
            {"flush time-out in copy 1", UINT64(copy1) + 1, StatusCode::DM_DeviceTimeoutFlush, 1, false},
            {"media error in copy 0", copy0, StatusCode::DM_MediaError, 1, true},
        };
        for (const Case& c : cases) {
            const UINT32 generation = map.header->generation.Get();
            const UINT32 before = map.mdLBA0;
            rm()->outOfBandError(1, 0, c.lba, ErrorPolicy::HARD_WRITE, c.status);
            // A handled error raises the generation by exactly one; an address outside the
            // metadata must leave it alone even with a media error.
            EXPECT_EQ(map.header->generation.Get() - generation, c.generations) << c.what;
            EXPECT_EQ(map.mdLBA1, copy1) << c.what;
            EXPECT_EQ(map.mdLBA0 != before, c.moved) << c.what;
        }
        // The copy moved on within its region, and the disk's record says so.
        const UINT64 regionStart = copy0 / stride(map) * stride(map);
        // The new place is at least 1024 sectors further on, and the whole copy, header and
        // bitmap, must still end inside the region's data area, clear of the padding.
        EXPECT_GE(map.mdLBA0, copy0 + 1024);
        EXPECT_LT(map.mdLBA0 + copySectors, regionStart + map.header->regionSize.Get());
        IOTracker iot(IOTracker::READ);
        UINT32 lba0 = 0;
        UINT32 lba1 = 0;
        ASSERT_EQ(DiskPackManager::GetInstance()->getRMLBA(1, lba0, lba1, iot).value, kSuccess);
        EXPECT_EQ(lba0, map.mdLBA0);
        EXPECT_EQ(lba1, copy1);
        // None of the three errors may lead to a request to expunge the disk.
        EXPECT_FALSE(DiskPackManager::GetInstance()->expungeRequested(1));
    });
}

} // namespace
