// A compare-and-write whose data match is answered before the journal has
// it: on a real pack, its write must survive a power cut that comes before
// any write-back, through the journal's replay.
#include <gtest/gtest.h>

#include <vector>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/TestHostRequest.h"

namespace {

using testrequest::Event;

constexpr UINT32 kLun = 0;
constexpr UINT64 kLba = 64;
constexpr UINT32 kSectors = 8;
constexpr UINT32 kSerial = 7;

// What the LUN holds before anything is written: zeros.
DataStore* zerosToCompare()
{
    MemoryPool* pool = SystemManager::GetInstance()->pHostLbaCacheTracker->GetMemoryPool();
    DataStore* store = pool->GetBlocks(1, true, 10, 3600, 1);
    EXPECT_NE(store, nullptr);
    if (store != nullptr) {
        DataWindow(*store, 0, kSectors * j1harness::kSector).ZeroInit();
    }
    return store;
}

std::vector<UINT8> writtenData()
{
    std::vector<UINT8> data;
    for (UINT32 i = 0; i < kSectors; ++i) {
        const std::vector<UINT8> sector = j1harness::sectorData(kSerial, kLun, kLba + i);
        data.insert(data.end(), sector.begin(), sector.end());
    }
    return data;
}

TEST(TopEndCompareAndWrite, AMatchAnsweredBeforeWriteBackSurvivesAPowerCut)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, {kLun}));
        TopEnd& topEnd = *TopEnd::GetInstance();
        ASSERT_TRUE(topEnd.mThreadStates[kLun].Initialized()) << "started with the system";
        ASSERT_NE(topEnd.mHostLbaCache, nullptr) << "taken at the pack's load";
        // No write workers run: nothing the journal takes is written back.
        auto* log = new testrequest::Log; // the kill ends the process
        auto* ats = new TestHostRequest(*log);
        const j1harness::HostWrite write{kLun, kLba, kSectors};
        J1ReplayTag* tag =
            j1harness::takeIntoJournal(*WriteJournal::GetInstance()->pJ1MemoryPool, write, kSerial, *ats);
        ASSERT_NE(tag, nullptr);
        // Undecided until compared, as a transport takes a compare-and-write.
        J1Replay::GetInstance()->setTagState(*tag, J1ReplayTag::TESTING);
        ats->flags |= ClientRequest::ATS | ClientRequest::DOLOCKS | ClientRequest::VALID | ClientRequest::HRM_IO |
                      ClientRequest::LAST;
        ats->totalLength = kSectors;
        ats->iot.setWrite();
        ats->compareStore = zerosToCompare();
        topEnd.mThreadStates[kLun].stageRequest(*ats);
        ASSERT_TRUE(log->waitAnswered(1));
        EXPECT_EQ(log->seen()[0].event, Event::FastPathResponse);
        EXPECT_EQ(log->seen()[0].status.value, StatusCode::Success);
        ASSERT_TRUE(testwait::eventually([&] { return ats->getJ1RefCount() > 0; })) << "in the journal's streams";
        EXPECT_EQ(log->released(), 0u) << "never written back";
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_EQ(j1harness::readThroughCat(kLun, kLba, kSectors), writtenData())
            << "the acknowledged write is replayed";
    });
    EXPECT_FALSE(::testing::Test::HasFailure()) << stages.output();
}

} // namespace
