// Zone data on the region stack's real disks for the zone manager's tests:
// a loaded pack with zones laid out as zone allocation lays them, zone
// reads and writes on a process thread, a disk pulled and taken out, the
// bytes a column left on its disk's image, and the patches the layout
// manager was asked for.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ScatterWindows.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace zonedatatest {

using Bytes = std::vector<UINT8>;
using Entry = ZoneTable::ZoneTableEntry;

inline void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneDataTest", 100, body); }

inline ZoneManager& zm() { return *ZoneManager::GetInstance(); }

inline Bytes pattern(size_t length, unsigned seed) { return paritytest::seededBytes(length, seed); }

// The stack's start on a process thread, as the process's own start-up
// runs it (the caches' range locks raise the caller's priority).
inline void startStack(regionstack::RegionStack& stack)
{
    onProcessThread([&] { ASSERT_NO_FATAL_FAILURE(stack.start()); });
}

// The zone manager's pack load over the started stack: a new pack gets
// its zone table and zones 0 and 1.
inline void loadPack()
{
    SystemManager::GetInstance()->setClearDiskRequested(true);
    onProcessThread([&] {
        if (zm().GetZeroedWindow() == nullptr) {
            ASSERT_EQ(zm().Initialize().value, StatusCode::Success);
        }
        ASSERT_EQ(zm().LoadDiskPack().value, StatusCode::Success);
    });
    SystemManager::GetInstance()->setClearDiskRequested(false);
}

// The slot's disk gone, as the disk manager's hot-plug handler takes it out.
inline void pullAndRemove(regionstack::RegionStack& stack, unsigned slot)
{
    stack.disks().pull(slot);
    onProcessThread([&] { EXPECT_EQ(DiskManager::GetInstance()->RemoveDisk(slot).value, StatusCode::Success); });
}

inline unsigned long addZone(Entry::RedundancyType type, const std::vector<UINT16>& disks)
{
    unsigned long zone = 0;
    onProcessThread([&] {
        ZoneLayout layout;
        ASSERT_EQ(layout.AddZone(type, disks, zone).value, StatusCode::Success) << type;
    });
    return zone;
}

// The zone's entry, looked up as the zone manager does: on a process thread.
inline Entry lookup(unsigned long zone)
{
    Entry entry;
    onProcessThread([&] { entry = ZoneLayout::Lookup(zone); });
    return entry;
}

inline StatusCode::Code writeZone(unsigned long zone, unsigned long offset, const Bytes& bytes)
{
    StatusCode rc;
    onProcessThread([&] {
        DataWindow window(bytes.size(), 0, bytes.size());
        DataBuffer source{static_cast<UINT32>(bytes.size()), const_cast<UINT8*>(bytes.data())};
        (void)window.Write(source); // into fresh memory: cannot fail
        IOTracker iot(IOTracker::WRITE);
        rc = zm().WriteData(zone, offset, window, iot, ZoneManager::ZMIOUserData);
        (void)iot.commit(); // no metadata changes: nothing to fail
    });
    return rc.value;
}

using ZoneReader = std::function<StatusCode(DataWindow& window, IOTracker& iot)>;

// What `read` leaves in a window of `length` bytes marked beforehand, so
// that a read that fills nothing shows.
inline Bytes readWith(const ZoneReader& read, size_t length, StatusCode::Code* status, const char* what,
                      unsigned long zone, unsigned long offset)
{
    Bytes bytes(length, 0xEE);
    StatusCode rc;
    onProcessThread([&] {
        DataWindow window(length, 0, length);
        DataBuffer buffer{static_cast<UINT32>(length), bytes.data()};
        (void)window.Write(buffer); // into fresh memory: cannot fail
        IOTracker iot(IOTracker::READ);
        rc = read(window, iot);
        (void)window.Read(buffer);
    });
    if (status != nullptr) {
        *status = rc.value;
    } else {
        EXPECT_EQ(rc.value, StatusCode::Success) << what << " of zone " << zone << " at " << offset;
    }
    return bytes;
}

inline Bytes readZone(unsigned long zone, unsigned long offset, size_t length, StatusCode::Code* status = nullptr)
{
    return readWith([&](DataWindow& window,
                        IOTracker& iot) { return zm().ReadData(zone, offset, window, iot, ZoneManager::ZMIOUserData); },
                    length, status, "read", zone, offset);
}

// The range taken from the zone's redundancy alone, as the redundancy
// verification reads it: cut at region boundaries, each piece under its
// stripe lock.
inline Bytes readReconstructed(unsigned long zone, unsigned long offset, size_t length,
                               StatusCode::Code* status = nullptr)
{
    return readWith(
        [&](DataWindow& window, IOTracker& iot) { return zm().ReadDataDirect(zone, offset, window, iot, false); },
        length, status, "reconstructed read", zone, offset);
}

// The bytes of region slot `slot` of the zone from `regionOffset`, as the
// images hold them after a flush.
inline Bytes regionBytes(regionstack::RegionStack& stack, const Entry& entry, unsigned int slot, UINT32 regionOffset,
                         size_t length)
{
    UINT64 lba = 0;
    onProcessThread([&] {
        EXPECT_EQ(
            RegionManager::GetInstance()->GetLBA(lba, entry.mLogicalDisk[slot], entry.mRegionNumber[slot], 0).value,
            StatusCode::Success);
    });
    return stack.disks().imageBytes(stack.slotOf(entry.mLogicalDisk[slot]), lba * 512 + regionOffset, length);
}

// Where the data copy of the zone keeps the byte at zone offset `offset`:
// anywhere in a zone of one data column (its regions hold the zone's bytes
// in order), within the first stripe block in others.
struct ImagePlace {
    unsigned slot;
    UINT64 byte; // into the slot's image
};

inline ImagePlace dataCopyPlace(regionstack::RegionStack& stack, unsigned long zone, unsigned long offset)
{
    const Entry entry = lookup(zone);
    EXPECT_TRUE(entry.GetStripeDataWidth() == 1 || offset < entry.mStripeBlockSize) << "zone " << zone;
    unsigned int slot = 0;
    EXPECT_EQ(entry.CalculateDataRegion(offset, slot).value, StatusCode::Success);
    const UINT32 regionOffset = static_cast<UINT32>(offset % SystemDrivePackInfo.mRegionSize);
    UINT64 lba = 0;
    onProcessThread([&] {
        EXPECT_EQ(RegionManager::GetInstance()
                      ->GetLBA(lba, entry.mLogicalDisk[slot], entry.mRegionNumber[slot], regionOffset)
                      .value,
                  StatusCode::Success);
    });
    return ImagePlace{stack.slotOf(entry.mLogicalDisk[slot]), lba * 512 + regionOffset % 512};
}

// `length` bytes at the place inverted on its image, below the drive: the
// medium changed under the unit.
inline void invertOnImage(regionstack::RegionStack& stack, const ImagePlace& place, size_t length)
{
    Bytes bytes = stack.disks().imageBytes(place.slot, place.byte, length);
    for (UINT8& b : bytes) {
        b ^= 0xFF;
    }
    stack.disks().writeImage(place.slot, place.byte, bytes);
}

inline Bytes xorOf(const std::vector<Bytes>& columns)
{
    Bytes out(columns.front().size(), 0);
    for (const Bytes& c : columns) {
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] ^= c[i];
        }
    }
    return out;
}

// The diagonal parity of one super stripe line, straight from its
// definition: Q block d is the XOR of the blocks (x, y) of the padded data
// columns and P with (x - y) mod p = d; diagonal p - 1 has no parity.
inline Bytes diagonalParity(const std::vector<Bytes>& paddedAndP, size_t block)
{
    const size_t p = paddedAndP.size();
    const size_t rows = p - 1;
    Bytes q(rows * block, 0);
    for (size_t x = 0; x < p; ++x) {
        for (size_t y = 0; y < rows; ++y) {
            const size_t d = (x + p - y) % p;
            if (d >= rows) {
                continue;
            }
            for (size_t i = 0; i < block; ++i) {
                q[d * block + i] ^= paddedAndP[x][y * block + i];
            }
        }
    }
    return q;
}

// The parity zones the stripe tests write: an HStripe4 zone on disks 0 to
// 3 and a DRStripe5 zone on disks 0 to 4, with their entries.
struct ParityZones {
    unsigned long hstripe = 0;
    unsigned long drstripe = 0;
    Entry h;
    Entry d;
};

// The (five-disk) stack started with a new pack and the parity zones added.
inline void loadParityZones(regionstack::RegionStack& stack, ParityZones& zones)
{
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    zones.hstripe = addZone(Entry::HStripe4, {0, 1, 2, 3});
    zones.drstripe = addZone(Entry::DRStripe5, {0, 1, 2, 3, 4});
    zones.h = lookup(zones.hstripe);
    zones.d = lookup(zones.drstripe);
}

// Line `line` of an HStripe zone (or super stripe line of a DRStripe5
// zone) in the first region row: its P, and DRStripe5's Q, as the images
// hold them, against the data columns beside them.
inline void expectParityOnImages(regionstack::RegionStack& stack, const Entry& entry, unsigned long line)
{
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned int k = ZoneTable::kRegionsPerZoneData / d;
    const bool dual = entry.UsesSuperStripe();
    const UINT32 rows = dual ? 4 : 1; // DRStripe5 lines hold four rows
    const UINT32 length = rows * entry.mStripeBlockSize;
    const UINT32 at = static_cast<UINT32>(line * length);
    std::vector<Bytes> columns;
    if (dual) {
        columns.push_back(Bytes(length, 0)); // DRStripe5's padding column
    }
    for (unsigned int c = 0; c < d; ++c) {
        columns.push_back(regionBytes(stack, entry, c * k, at, length));
    }
    const Bytes p = regionBytes(stack, entry, d * k, at, length);
    EXPECT_EQ(p, xorOf(columns)) << "P of line " << line;
    if (dual) {
        columns.push_back(p);
        EXPECT_EQ(regionBytes(stack, entry, (d + 1) * k, at, length), diagonalParity(columns, entry.mStripeBlockSize))
            << "Q of line " << line;
    }
}

} // namespace zonedatatest
