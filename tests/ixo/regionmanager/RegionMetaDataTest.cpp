// The two region metadata copies on the images: which copy a load keeps,
// what it rewrites, what it refuses, and how much of a copy a change
// writes.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <regex>
#include <string>

#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "tests/ixo/regionmanager/RegionImages.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/RegionStack.h"

namespace {

using regionimages::Copy;

// The only disk in the stack. The tests also pass a plain 0 as its slot when they read and write
// the images.
constexpr UINT16 kDisk = 0;

// Stage `n` of the test, in a child of its own: the pack created and
// loaded on one 2 TB disk, everything on its image, then the body.
void onCreatedDisk(regionstack::Stages& stages, int n,
                   const std::function<void(regionstack::RegionStack&, LogicalDiskMap&)>& body)
{
    stages.run(n, [&] {
        regionstack::RegionStack stack(regionstack::disksInSlots(1));
        ASSERT_NO_FATAL_FAILURE(stack.start());
        LogicalDiskMap* map = RegionManager::GetInstance()->FindLogicalDisk(kDisk);
        ASSERT_NE(map, nullptr);
        // Must come before the body, which reads the copies straight from the image.
        stack.flush();
        body(stack, *map);
    });
}

// One row of the load test: `change` edits both copies in memory before they go back to the image,
// and the remaining fields say how the load runs and what it must leave behind.
struct CopyCase {
    const char* name;
    std::function<void(Copy& copy0, Copy& copy1)> change;
    bool readOnly;
    StatusCode::Code load;
    // What the images hold after the load: copy 0 rewritten to match copy
    // 1, or both as the change left them.
    bool rewritten;
    // Checked in copy 1 on the image and, when the load succeeds, in the loaded header too.
    // Creation leaves 1; a rewrite raises it to 2.
    UINT32 generation;
    // A text the refusal's event holds, when the case names one.
    const char* event = nullptr;
};

// A header whose region size has no sectors in its low 23 bits, with no
// padding: the CRC sealed, or 0.
void noRegionSectors(Copy& copy, UINT32 regionSize, bool sealed)
{
    copy.header().regionSize.Set(regionSize);
    copy.header().regionPadding = 0;
    // Sealed after the edits, so the copy is refused for its region size and not for a CRC
    // mismatch. The zero CRC has to be set after this call, which would otherwise overwrite it; a
    // stored 0 passes the CRC check, so the size check is still what refuses the copy.
    copy.sealCrcs();
    if (!sealed) {
        copy.header().crc.Set(0);
    }
}

TEST(RegionMetaData, ALoadKeepsTheNewerValidCopyAndRewritesTheOther)
{
    // Both copies start valid and equal at generation 1. The flipped byte is left unsealed on
    // purpose, so copy 0 fails its CRC; the cases that call sealCrcs() keep the CRCs good and put
    // another rule to the test.
    const CopyCase cases[] = {
        {"a flipped byte in copy 0's header", [](Copy& c0, Copy&) { c0.bytes[0x40] ^= 0x01; }, false,
         StatusCode::Success, true, 2},
        {"generations 0xFFFFFFFF and 1: copy 1 is newer",
         [](Copy& c0, Copy&) {
             // Generations compare across the wrap: in 32-bit arithmetic 1 - 0xFFFFFFFF is 2, so
             // copy 1 is two steps ahead. A plain comparison would keep copy 0.
             c0.header().generation.Set(0xFFFFFFFF);
             c0.sealCrcs();
         },
         false, StatusCode::Success, true, 2},
        {"equal generations, one bitmap bit apart",
         [](Copy&, Copy& c1) {
             // Both copies are valid and neither is newer, but they disagree, so nothing tells
             // which one to keep. The load fails and leaves both as they are.
             c1.bitmap().Set(100);
             c1.sealCrcs();
         },
         false, StatusCode::RM_MetaDataBad, false, 1},
        {"version 3 with padding 1 is refused",
         [](Copy& c0, Copy&) {
             // Copy 0 gets a good CRC, so its version and padding are what rule it out; the
             // rewrite from copy 1 brings back version 8 and padding 8.
             c0.header().version.Set(3);
             c0.header().regionPadding = 1;
             c0.sealCrcs();
         },
         false, StatusCode::Success, true, 2},
        {"stored CRCs of 0 pass",
         [](Copy& c0, Copy& c1) {
             // A stored CRC of 0 counts as not to be checked. With both copies accepted and equal,
             // the load has nothing to rewrite and the generation stays 1.
             for (Copy* c : {&c0, &c1}) {
                 c->header().crc.Set(0);
                 c->bitmap().crc.Set(0);
             }
         },
         false, StatusCode::Success, false, 1},
        {"a read-only load repairs in memory only", [](Copy& c0, Copy&) { c0.bytes[0x40] ^= 0x01; }, true,
         StatusCode::Success, false, 1},
        {"a region size of 0 with no padding is refused", [](Copy& c0, Copy&) { noRegionSectors(c0, 0, true); }, false,
         StatusCode::Success, true, 2, "RM::ReadRMMDn: LD #0 region size bad: 0"},
        {"a region size of 2^23 sectors with no padding and CRC 0 is refused",
         [](Copy& c0, Copy&) { noRegionSectors(c0, 1u << 23, false); }, false, StatusCode::Success, true, 2,
         "RM::ReadRMMDn: LD #0 region size bad: 8388608"},
        {"both copies without region sectors: the disk is refused",
         [](Copy& c0, Copy& c1) {
             noRegionSectors(c0, 0, true);
             // A different size from copy 0's, so the expected event text with 16777216 shows that
             // the load went on to examine copy 1 as well.
             noRegionSectors(c1, 1u << 24, true);
         },
         false, StatusCode::RM_MetaDataBad, false, 1, "RM::ReadRMMDn: LD #0 region size bad: 16777216"},
    };
    regionstack::Stages stages;
    for (int n = 0; n < int(std::size(cases)); ++n) {
        const CopyCase& c = cases[n];
        SCOPED_TRACE(c.name);
        onCreatedDisk(stages, n, [&](regionstack::RegionStack& stack, LogicalDiskMap& map) {
            RegionManager* rm = RegionManager::GetInstance();
            diskstack::DiskStack& disks = stack.disks();
            // Both LBAs are taken before RemoveDisk, since the code below still needs them once
            // the disk is out.
            const UINT32 lba0 = map.mdLBA0;
            const UINT32 lba1 = map.mdLBA1;
            Copy copy0 = regionimages::readCopy(disks, 0, lba0);
            Copy copy1 = regionimages::readCopy(disks, 0, lba1);
            c.change(copy0, copy1);
            regionimages::writeCopy(disks, 0, lba0, copy0);
            regionimages::writeCopy(disks, 0, lba1, copy1);

            // The only disk out: the load below is the first disk loaded.
            ASSERT_EQ(rm->RemoveDisk(kDisk).value, StatusCode::Success);
            // Set after the images are prepared and the disk is removed, so read-only mode covers
            // the load alone.
            rm->SetReadWriteMode(!c.readOnly);
            {
                launchtest::StdoutCapture console;
                EXPECT_EQ(rm->LoadDisk(kDisk).value, c.load);
                if (c.event != nullptr) {
                    EXPECT_NE(console.text().find(std::string(": ") + c.event), std::string::npos) << console.text();
                }
            }
            stack.flush();
            // Both copies are read with the same bitmap length, so the whole-vector comparisons
            // below cover equal extents.
            Copy after0 = regionimages::readCopy(disks, 0, lba0, copy1.bitmapBytes());
            Copy after1 = regionimages::readCopy(disks, 0, lba1, copy1.bitmapBytes());
            if (c.rewritten) {
                EXPECT_EQ(after0.bytes, after1.bytes);
                EXPECT_EQ(after0.header().version.Get(), 8u);
                EXPECT_EQ(after0.header().regionPadding, 8);
                // These 80 bytes include offset 0x40, where the first case flipped a bit, so zeros
                // here also show that the damage is gone.
                EXPECT_EQ(std::vector<UINT8>(after0.bytes.begin() + 0x20, after0.bytes.begin() + 0x70),
                          std::vector<UINT8>(0x50, 0))
                    << "no location records";
            } else {
                // In the read-only case this means the flipped byte is still on the image: the
                // repair stayed in memory.
                EXPECT_EQ(after0.bytes, copy0.bytes) << "copy 0 untouched";
                EXPECT_EQ(after1.bytes, copy1.bytes) << "copy 1 untouched";
            }
            EXPECT_EQ(after1.header().generation.Get(), c.generation);
            // The disk must be present exactly when the load succeeded, so each branch checks the
            // expected status against what was found.
            if (LogicalDiskMap* loaded = rm->FindLogicalDisk(kDisk)) {
                EXPECT_EQ(c.load, StatusCode::Success);
                EXPECT_EQ(loaded->header->generation.Get(), c.generation) << "in memory";
            } else {
                EXPECT_NE(c.load, StatusCode::Success) << "a failed load leaves the disk out";
            }
        });
    }
}

// Sectors the request log shows written in [first, first + 16).
UINT32 sectorsWrittenFrom(const std::string& log, UINT64 first)
{
    // Accepts any opcode name that begins with WRITE and captures the start and the count as
    // hexadecimal digits.
    static const std::regex write(R"(WRITE\S*\s*; StartLBA = 0x([0-9A-F]+); LBA Count = 0x([0-9A-F]+))");
    UINT32 sectors = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), write), end; it != end; ++it) {
        const UINT64 lba = std::stoull((*it)[1].str(), nullptr, 16);
        const UINT64 count = std::stoull((*it)[2].str(), nullptr, 16);
        // A request counts in full when its start lies in the 16-sector window, which spans one
        // copy: header and 13 bitmap sectors, rounded up to 8. Sectors written twice count twice,
        // so a repeated write would show.
        if (lba >= first && lba < first + 16) {
            sectors += UINT32(count);
        }
    }
    return sectors;
}

TEST(RegionMetaData, AChangeWritesTheHeaderUnitAndTheUnitsOfItsBitmapSectors)
{
    struct Case {
        UINT16 start;
        UINT16 count;
        UINT32 sectorsPerCopy;
    };
    regionstack::Stages stages;
    onCreatedDisk(stages, 0, [&](regionstack::RegionStack& stack, LogicalDiskMap& map) {
        // 2 TB in 87,368-sector strides: 49,160 regions, a 13-sector bitmap.
        ASSERT_EQ(map.header->bitmapSize.Get(), 13u * 512);
        RegionManager* rm = RegionManager::GetInstance();
        // Writes go out in units of 8 sectors, and bitmap sector i is sector i + 1 of the copy,
        // behind the header. Sector 6 therefore still lies in the header's unit (8 written), while
        // sector 7 is sector 8 and adds the second unit (16). A count of 0 writes the header's
        // unit alone, and 0xFFFF is cut to the 13 sectors there are.
        for (const Case& c : {Case{0, 0, 8}, Case{0, 1, 8}, Case{6, 1, 8}, Case{7, 1, 16}, Case{0, 0xFFFF, 16}}) {
            SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.count));
            (void)stack.disks().requestLog(0);
            IOTracker iot(IOTracker::WRITE);
            EXPECT_EQ(rm->WriteRMMD(&map, c.start, c.count, iot).value, StatusCode::Success);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
            // Committed changes have to reach the disk before the log is read, or the counts would
            // come out short.
            stack.flush();
            const std::string log = stack.disks().requestLog(0);
            EXPECT_EQ(sectorsWrittenFrom(log, map.mdLBA0), c.sectorsPerCopy) << log;
            EXPECT_EQ(sectorsWrittenFrom(log, map.mdLBA1), c.sectorsPerCopy) << log;
        }
    });
}

} // namespace
