// The host-data cache in tests: a fresh tracker on a pack of 4 KiB
// clusters, run on a process thread, and the slots and prefill stream of
// its LUNs set up or read the way the read paths leave them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/DataBufferTestSupport.h"

namespace hlbattest {

// 4 KiB clusters: 8 blocks.
constexpr UINT32 kClusterBytesBits = 12;
constexpr UINT64 kClusterBlocks = 8;

// The CAT's header with every LUN addressable to maxLba, as a loaded pack's
// table answers the tracker's range check; freed again at the end. Made on
// a process thread, before the tracker.
class LunsInTheCat {
public:
    static constexpr UINT64 kMaxLba = 1ull << 40;

    explicit LunsInTheCat(UINT64 maxLba = kMaxLba)
    {
        mTable.catZoneInfoDataSize = CATLookupTable::kHeaderBytes;
        EXPECT_EQ(mTable.AllocateCATZoneInfoData().value, StatusCode::Success);
        mTable.Header().maxLuns = CATLookupTable::MAX_LUNS;
        for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
            mTable.Header().SetMaxLba(lun, maxLba);
        }
    }
    // LUNs 0 to made - 1 made, their CAT zones counted; the others never
    // made, of no size.
    LunsInTheCat(UINT64 maxLba, UINT32 made) : LunsInTheCat(maxLba)
    {
        for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
            mTable.Header().lunInfo[lun].numberOfZones = lun < made ? 1 : 0;
            if (lun >= made) {
                mTable.Header().SetMaxLba(lun, 0);
            }
        }
    }
    ~LunsInTheCat() { mTable.FreeCATZoneInfoData(); }
    LunsInTheCat(const LunsInTheCat&) = delete;
    LunsInTheCat& operator=(const LunsInTheCat&) = delete;

private:
    CATLookupTable& mTable = CATManager::GetInstance()->GetCATLookupTable();
};

// A fresh tracker on a process thread, every LUN in the CAT's header.
inline void onTrackerOfLuns(const std::function<void(HostLbaTracker&)>& body)
{
    databuffertest::onProcessThread([&] {
        LunsInTheCat luns;
        auto tracker = std::make_unique<HostLbaTracker>();
        body(*tracker);
    });
}

class TrackerFixture : public databuffertest::PoolsFixture {
protected:
    void SetUp() override { SystemDrivePackInfo.SetClusterSizeBits(kClusterBytesBits); }
    void TearDown() override { SystemDrivePackInfo.ClearClusterSizeBits(); }

    static void withTracker(const std::function<void(HostLbaTracker&)>& body)
    {
        databuffertest::onProcessThread([&] {
            auto tracker = std::make_unique<HostLbaTracker>();
            body(*tracker);
        });
    }
};

// The LUN's slots in list order.
inline std::vector<CacheAccessInfo*> slotsOf(HostLbaTracker& tracker, UINT32 lun)
{
    std::vector<CacheAccessInfo*> slots;
    for (CacheAccessInfo& slot : tracker.LunState(lun).streams) {
        slots.push_back(&slot);
    }
    return slots;
}

// What a stream that has been read ahead looks like: its last read ended
// at rangeEnd, its territory starts at absStart.
struct StreamShape {
    UINT32 lun;
    UINT64 absStart;
    UINT64 rangeEnd;
    UINT64 readAheadEnd;
    UINT64 transId;
};

inline void shape(CacheAccessInfo& slot, const StreamShape& stream)
{
    slot.lun = stream.lun;
    slot.absStart = stream.absStart;
    slot.windowStartLBA = stream.absStart;
    slot.rangeStart = stream.rangeEnd - 8;
    slot.rangeEnd = stream.rangeEnd;
    slot.readAheadEnd = stream.readAheadEnd;
    slot.transId = stream.transId;
    slot.accesses = 2;
}

// Gives every slot of the LUN a stream of its own far from the others,
// with transaction ids 1000 on (so none is idle or unused).
inline void occupyAll(HostLbaTracker& tracker, UINT32 lun)
{
    UINT64 base = 1000000;
    UINT64 transId = 1000;
    for (CacheAccessInfo* slot : slotsOf(tracker, lun)) {
        shape(*slot, {lun, base, base + 8, base + 8, transId++});
        base += 1000000;
    }
}

// The LUN's prefill stream, owning its group and valid from `nextHostLBA`
// on, as stream creation leaves it before its first read is scheduled.
inline HostUberStream& liveUberStream(HostLbaTracker& tracker, UINT32 lun, UINT64 nextHostLBA)
{
    qvAtomicSet32(&tracker.PrefillGroupOf(lun).preFillLun, lun);
    HostUberStream& uber = tracker.LunState(lun).uber;
    uber.orig = nextHostLBA;
    uber.nextHostLBA = nextHostLBA;
    uber.endLBA = HostUberStream::StreamEnd(nextHostLBA);
    uber.valid = true;
    uber.lastHitTick = vx::tickGet();
    uber.outstandingIOs = 0;
    uber.cltUnreadPresent = false;
    uber.lastIOStart = 0;
    uber.lastIOEnd = 0;
    uber.totalIOs = 0;
    return uber;
}

// The elements waiting on the LUN's prefill group queue, taken off it.
inline std::vector<_readahead_element> takeQueuedPrefills(HostLbaTracker& tracker, UINT32 lun)
{
    std::vector<_readahead_element> elements;
    _readahead_element element{};
    while (vx::msgQReceive(tracker.PrefillGroupOf(lun).prefillQ, reinterpret_cast<char*>(&element), sizeof element,
                           NO_WAIT) == static_cast<ssize_t>(sizeof element)) {
        elements.push_back(element);
    }
    return elements;
}

// The LUN's prefill group owned by another LUN, whose stream has reads in
// flight and so keeps it: no prefill stream can start on the LUN.
inline void blockPrefill(HostLbaTracker& tracker, UINT32 lun)
{
    const UINT32 owner = (lun + HostLbaTracker::kPrefillGroups) % HostLbaTracker::kLuns;
    liveUberStream(tracker, owner, 0).outstandingIOs = 1;
    const HostLbaTracker::StreamHold made(tracker, owner); // a claimant's stream lock exists
}

} // namespace hlbattest
