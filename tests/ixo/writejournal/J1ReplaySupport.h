// A replay-tag cache of the tests' own over a partition in ordinary memory
// that starts as the kernel leaves a wiped region, with a J1 buffer region
// base, a disk flush the test controls and the requests the transports
// hand over.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Replay.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/ThreadRunner.h"

namespace j1replaytest {

// The size the write journal lays the cache out over.
constexpr unsigned long kUsualSize = sizeof(J1ReplayHeader) + sizeof(J1ReplayTag) * 4166;
constexpr unsigned long kJ1Size = J1_FLUSH_THRESHOLD;

class J1ReplayTest : public ::testing::Test {
protected:
    J1ReplayTest() : partition(J1replayPartitionSize / sizeof(UINT32), 0x55555555), data(64 * 1024) {}
    // Also between the cases of a table: a fresh cache over a wiped partition.
    void SetUp() override
    {
        ASSERT_TRUE(databufferpools::poolsReady());
        std::fill(partition.begin(), partition.end(), 0x55555555);
        flushes = 0;
        flushResult = StatusCode::Success;
        duringFlush = nullptr;
        replay = std::make_unique<J1Replay>([this] {
            ++flushes;
            if (duringFlush) {
                duringFlush();
            }
            return flushResult;
        });
    }
    ~J1ReplayTest() override
    {
        for (DataStore* store : stores) {
            store->DecRef();
        }
    }

    // Runs the body on a thread of the process's own making, as the cache's callers run.
    static void onTask(const std::function<void()>& body) { threadtest::runOnThread("tJ1rTest", 100, body); }

    // Initialized and laid out as after a replay that found nothing.
    void layOut(unsigned long size = kUsualSize)
    {
        EXPECT_EQ(replay->Initialize(partition.data()).value, StatusCode::Success);
        replay->beginReplay(partition.data(), data.data() - kRegionOffset);
        replay->setupTagCache(size, kJ1Size);
        replay->endReplay();
    }

    J1ReplayHeader& header() { return *reinterpret_cast<J1ReplayHeader*>(partition.data()); }
    J1ReplayTag& tag(unsigned long index) { return reinterpret_cast<J1ReplayTag*>(&header() + 1)[index]; }

    // A request of `length` sectors over the test's data, as a transport
    // hands it over.
    std::unique_ptr<ClientRequest> request(UINT32 length, UINT32 flags = 0)
    {
        auto r = std::make_unique<ClientRequest>(IOTracker::WRITE);
        r->lba = 0x1122334455ULL;
        r->lun = 3;
        r->length = length;
        r->flags = ClientRequest::WRITER | flags;
        r->writeStore = new DataStore(data.data(), data.size(), DataStore::Normal);
        stores.push_back(r->writeStore);
        return r;
    }
    J1ReplayTag* allocate(UINT32 length, UINT32 flags = 0)
    {
        std::unique_ptr<ClientRequest> r = request(length, flags);
        return replay->allocateTag(*r);
    }
    void execute(J1ReplayTag* t) { replay->setTagState(*t, J1ReplayTag::EXECUTED); }

    // Where the test's data lies in the pretended J1 buffer region.
    static constexpr UINT32 kRegionOffset = 0x40000;

    std::vector<UINT32> partition;
    std::vector<UINT8> data;
    std::vector<DataStore*> stores;
    std::atomic<int> flushes{0};
    StatusCode flushResult = StatusCode::Success;
    std::function<void()> duringFlush;
    std::unique_ptr<J1Replay> replay;
};

} // namespace j1replaytest
