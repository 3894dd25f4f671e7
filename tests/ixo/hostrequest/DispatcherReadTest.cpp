// The dispatcher's read threads on a loaded pack with the real journal and
// CAT: the messages of the top end's read queue read, answered and then
// read ahead; a read-ahead alone; a request on HOLD given back unread; a
// short read marked uncached while the host-data pool runs short; and a
// failed read answered with its status, its read-ahead dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/HostStreams.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessHost.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/TestHostRequest.h"

namespace {

using j1harness::HostWrite;

const std::vector<UINT32> kLuns{0, 1};

HostLbaTracker& cache() { return *SystemManager::GetInstance()->pHostLbaCacheTracker; }

// A read as a transport fills it, queued as the handler queues a read it
// cannot answer: its range locked for it in the host-data cache first.
class Reads {
public:
    TestHostRequest& queue(UINT32 lun, UINT64 lba, UINT32 blocks, _readahead_element readahead, UINT32 extraFlags = 0)
    {
        mRequests.push_back(std::make_unique<TestHostRequest>(mLog));
        TestHostRequest& read = *mRequests.back();
        read.fill(ClientRequest::READER, lun, lba, blocks);
        read.flags |= ClientRequest::LAST | ClientRequest::HRM_IO | extraFlags;
        const StatusCode locked =
            cache().LockRange(read.lun, read.lba, read.length, read.pCto, read.iot, 0, true, false, 0);
        EXPECT_EQ(locked.value, StatusCode::Success);
        TopEnd::GetInstance()->PushToReadQueue(&read, readahead);
        return read;
    }
    // The last thing seen of `read`, once it is answered or released.
    testrequest::Seen finished(const TestHostRequest& read)
    {
        EXPECT_TRUE(testwait::eventually([&] { return last(read).request != nullptr; }));
        return last(read);
    }
    // Every request's range let go, as the transport does after its reply:
    // a read thread holds it now.
    ~Reads()
    {
        for (const auto& read : mRequests) {
            if (read->pCto != nullptr) {
                cache().TakeOverRange(*read->pCto);
                cache().UnlockRange(read->pCto, false);
            }
        }
    }

private:
    testrequest::Seen last(const TestHostRequest& read) const
    {
        testrequest::Seen found{};
        for (const testrequest::Seen& seen : mLog.seen()) {
            if (seen.request == &read) {
                found = seen;
            }
        }
        return found;
    }

    testrequest::Log mLog;
    std::vector<std::unique_ptr<TestHostRequest>> mRequests;
};

void queueReadAheadAlone(_readahead_element readahead) { TopEnd::GetInstance()->PushToReadQueue(nullptr, readahead); }

// An uber read-ahead: the range read into the cache and let go.
_readahead_element readAheadOf(UINT32 lun, UINT64 lba, UINT32 length)
{
    return {.lun = lun,
            .lba = lba,
            .length = length,
            .myOpNum = 0,
            .genNum = 0,
            .pCto = nullptr,
            .isUber = true,
            .uber = {}};
}

UINT32 readAheads() { return CATManager::GetInstance()->mTimings[CATManager::kReadAhead].mSamples; }

// Holds blocks of the host-data pool so that `free` of them stay free.
class PoolLeft {
public:
    explicit PoolLeft(UINT32 free)
    {
        MemoryPool& pool = *cache().GetMemoryPool();
        const UINT32 available = pool.GetAvailableEntries();
        EXPECT_GT(available, free);
        mHeld = pool.GetBlocks(available - free, false, 0, 0, 0);
        EXPECT_NE(mHeld, nullptr);
        EXPECT_EQ(pool.GetAvailableEntries(), free);
    }
    ~PoolLeft()
    {
        if (mHeld != nullptr) {
            mHeld->DecRef();
        }
    }
    PoolLeft(const PoolLeft&) = delete;
    PoolLeft& operator=(const PoolLeft&) = delete;

private:
    DataStore* mHeld = nullptr;
};

consoletest::Run userDataReads(const char* verb)
{
    return consoletest::run({"apiError", "rm", verb, "rm.ReadUserData_1"});
}

TEST(DispatcherRead, TheReadThreadsAnswerEveryKindOfReadQueueMessage)
{
    regionstack::Stages stages;
    const j1harness::WriteLog log(stages.folder() + "/acknowledged");
    // Written back and out of the cache, so that each read below goes to the
    // disks unless a read-ahead brought it in.
    const HostWrite written{0, 0, 1024};
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.run(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, kLuns));
        for (UINT32 i = 0; i < Dispatcher::kReadThreads; ++i) {
            const std::string name = Dispatcher::ReadThreadName(i, 4);
            cpuset_t mask = 0;
            EXPECT_EQ(vx::taskCpuAffinityGet(vx::taskNameToId(name.c_str()), &mask), OK) << name;
            EXPECT_EQ(mask, cpuset_t{1} << (i % 3 + 1)) << name << ": never CPU 0";
        }
        {
            j1harness::HostPath path(*WriteJournal::GetInstance()->pJ1MemoryPool, log);
            ASSERT_TRUE(path.submit(written, 1));
            ASSERT_TRUE(j1harness::waitForJ1Empty());
        }

        Reads reads;
        const UINT32 before = readAheads();
        {
            SCOPED_TRACE("a read answered with its data, then its read-ahead");
            TestHostRequest& read = reads.queue(0, 0, 128, readAheadOf(0, 128, 128));
            const testrequest::Seen seen = reads.finished(read);
            EXPECT_EQ(seen.event, testrequest::Event::Response);
            EXPECT_EQ(seen.status.value, StatusCode::Success);
            EXPECT_EQ(seen.flags & ClientRequest::UNCACHE, 0u) << "a read with a read-ahead stays cached";
            std::vector<UINT8> data(read.readWindow.GetLength());
            DataBuffer buffer{static_cast<UINT32>(data.size()), data.data()};
            ASSERT_EQ(read.readWindow.Read(buffer).value, StatusCode::Success);
            ASSERT_EQ(data.size(), 128u * j1harness::kSector);
            for (UINT32 s = 0; s < 128; ++s) {
                EXPECT_EQ(j1harness::heldSerial(&data[s * j1harness::kSector], 0, s), 1u) << "sector " << s;
            }
            EXPECT_TRUE(testwait::eventually([&] { return readAheads() == before + 1; }));
        }
        {
            SCOPED_TRACE("a read-ahead alone");
            queueReadAheadAlone(readAheadOf(1, 0, 64));
            EXPECT_TRUE(testwait::eventually([&] { return readAheads() == before + 2; }));
        }
        {
            SCOPED_TRACE("a request on HOLD is given back unread, its read-ahead still run");
            TestHostRequest& held = reads.queue(0, 256, 8, readAheadOf(0, 512, 64), ClientRequest::HOLD);
            EXPECT_EQ(reads.finished(held).event, testrequest::Event::Release);
            EXPECT_EQ(held.readWindow.GetLength(), 0u) << "not read";
            EXPECT_TRUE(testwait::eventually([&] { return readAheads() == before + 3; }));
        }
        {
            SCOPED_TRACE("short reads without a read-ahead are not cached while the pool runs short");
            struct Case {
                UINT32 blocks;
                bool readahead;
                UINT32 free;
                bool uncached;
            };
            const Case cases[] = {
                {64, false, 255, true}, {65, false, 255, false}, {64, true, 255, false}, {64, false, 256, false}};
            UINT64 lba = 2048;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << c.blocks << " blocks, read-ahead " << c.readahead << ", " << c.free << " free");
                const UINT32 ran = readAheads();
                {
                    const PoolLeft left(c.free);
                    TestHostRequest& read = reads.queue(
                        1, lba, c.blocks, c.readahead ? readAheadOf(1, lba + 128, 8) : _readahead_element{});
                    const testrequest::Seen seen = reads.finished(read);
                    EXPECT_EQ(seen.status.value, StatusCode::Success);
                    EXPECT_EQ((seen.flags & ClientRequest::UNCACHE) != 0, c.uncached);
                }
                EXPECT_TRUE(testwait::eventually([&] { return readAheads() == ran + (c.readahead ? 1 : 0); }));
                lba += 256;
            }
        }
        const UINT32 beforeFailure = readAheads();
        {
            SCOPED_TRACE("a failed read is answered with its status and its read-ahead dropped");
            ASSERT_EQ(userDataReads("enable").result, 0);
            TestHostRequest& failed = reads.queue(0, 768, 16, readAheadOf(0, 784, 64));
            const testrequest::Seen seen = reads.finished(failed);
            ASSERT_EQ(userDataReads("disable").result, 0);
            EXPECT_EQ(seen.event, testrequest::Event::Response);
            EXPECT_NE(seen.status.value, StatusCode::Success);
            // The answer comes inside the thread's transaction: once no
            // reader is active, a read-ahead of that message would show.
            EXPECT_TRUE(testwait::eventually([] { return Dispatcher::GetInstance()->mActiveReaders == 0u; }));
            EXPECT_EQ(readAheads(), beforeFailure);
        }
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

} // namespace
