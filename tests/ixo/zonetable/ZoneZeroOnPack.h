// A real zone 0 for the tests of the Zone-0 areas' owners: each test body
// runs in a child process on a new pack of two disks (the region stack,
// zones 0 and 1 made by the zone manager's load, an empty Zone-0 info
// table) with the system's zone metadata cache, on a thread of the
// process. Zone bytes are read and
// written through that cache, as the owners do; FailingZoneWrites makes
// chosen metadata writes fail below it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registered.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneData.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace zonezero {

// Runs `body` on the pack; a failing child fails the test with its output.
// The child's output: what it printed.
inline std::string onPack(const std::function<void()>& body)
{
    regionstack::RegionStack stack(regionstack::disksInSlots(2));
    return childtest::passesInChild(
        [&] {
            threadtest::runOnThread("tZoneZeroTest", 100, [&] {
                ASSERT_NO_FATAL_FAILURE(stack.start());
                ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
                ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
                ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
                SystemManager::GetInstance()->setClearDiskRequested(false);
                body();
            });
        },
        std::chrono::seconds(300));
}

inline ZoneMetaDataTracker& cache() { return *SystemManager::GetInstance()->pMetaDataTracker; }

// Zone bytes in whole sectors from `offset`, a multiple of 512.
inline std::vector<UINT8> readZone(unsigned long zone, unsigned long offset, unsigned long length)
{
    std::vector<UINT8> bytes(length);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(cache().ReadThroughCache(bytes.data(), length / 512, zone, offset, iot).value, StatusCode::Success);
    return bytes;
}

inline void writeZone(unsigned long zone, unsigned long offset, const std::vector<UINT8>& bytes)
{
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(cache().WriteThroughCache(bytes.data(), bytes.size() / 512, zone, offset, iot).value,
              StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

template <class Record>
Record recordAt(const std::vector<UINT8>& bytes, size_t offset = 0)
{
    Record record;
    memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

// The zone manager's metadata I/O, but for the first write the test's
// predicate picks from its zone offset and bytes: it fails with WriteError.
// (The cache writes whole units, so a test picks a write by what it holds.)
class FailingZoneWrites : public ZoneData {
public:
    using Picks = std::function<bool(unsigned long offset, const std::vector<UINT8>& bytes)>;

    explicit FailingZoneWrites(Picks picks) : mBelow(Registered<ZoneData>::Get()), mPicks(std::move(picks))
    {
        Registered<ZoneData>::Set(this);
    }
    ~FailingZoneWrites() override { Registered<ZoneData>::Set(&mBelow); }
    FailingZoneWrites(const FailingZoneWrites&) = delete;
    FailingZoneWrites& operator=(const FailingZoneWrites&) = delete;

    StatusCode ReadMetadata(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) override
    {
        return mBelow.ReadMetadata(zone, offset, window, iot);
    }
    StatusCode WriteMetadata(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) override
    {
        if (!mFired) {
            std::vector<UINT8> bytes(window.GetLength());
            DataBuffer copy{static_cast<UINT32>(bytes.size()), bytes.data()};
            (void)window.Read(copy); // a copy between memories
            mFired = mPicks(offset, bytes);
            if (mFired) {
                return StatusCode::WriteError;
            }
        }
        return mBelow.WriteMetadata(zone, offset, window, iot);
    }
    bool DualRedundancyEnabled(IOTracker& iot) override { return mBelow.DualRedundancyEnabled(iot); }
    StatusCode CheckZoneValid(unsigned long zone, IOTracker& iot) override { return mBelow.CheckZoneValid(zone, iot); }
    StatusCode FlushZone(unsigned long zone, IOTracker& iot) override { return mBelow.FlushZone(zone, iot); }
    DataWindow* ZeroedWindow() override { return mBelow.ZeroedWindow(); }

    bool Fired() const { return mFired; }

private:
    ZoneData& mBelow;
    Picks mPicks;
    bool mFired = false;
};

// The record of type T at zone offset `at` when the write holds it whole.
template <class T>
bool holds(unsigned long offset, const std::vector<UINT8>& bytes, unsigned long at, T& record)
{
    if (at < offset || at + sizeof(T) > offset + bytes.size()) {
        return false;
    }
    memcpy(&record, bytes.data() + (at - offset), sizeof(T));
    return true;
}

} // namespace zonezero
