// The power-cut harness's transport side over the kernel's own J1 pools:
// each write is taken into a J1 buffer, its data copied in, wrapped in a
// store of the journal data pool, given a replay tag and logged once the
// host is answered; given back, its buffers return to the kernel's free
// lists through the release marks, slot 5 and the transport's rescan.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "abi/j1PartitionLayout.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "ixo/writejournal/nvram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessKernel.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"

namespace {

using j1harness::AckedWrite;
using j1harness::Fate;
using j1harness::HostWrite;

// The replay-tag cache's usual size: 4166 tags.
constexpr unsigned long kTagCacheBytes = 20 + 44 * 4166;

class J1PowerCutHarness : public teststate::TempStateFolderTest {};

UINT8* j1Base() { return reinterpret_cast<UINT8*>(&j1harness::j1Region()); }

// The replay tags laid out over the journal memory, and the journal data
// pool over "/SHJ1", as a pack load leaves them.
WJMemoryPool& journalReady()
{
    void* partition = nvram::GetInstance()->GetBuffer(nvram::J1PARTITIONID);
    J1Replay& cache = *J1Replay::GetInstance();
    EXPECT_EQ(cache.Initialize(partition).value, StatusCode::Success);
    cache.beginReplay(partition, j1Base());
    cache.setupTagCache(kTagCacheBytes, j1harness::j1RegionSize());
    cache.endReplay();
    static WJMemoryPool* const pool = new WJMemoryPool(j1Base(), j1harness::j1RegionSize(), nullptr);
    writebuffer::SetupBuffer();
    return *pool;
}

J1ReplayTag* tagWithOrder(UINT32 order)
{
    const J1Replay& cache = *J1Replay::GetInstance();
    for (UINT32 i = 0; i < cache.validNumTags(); ++i) {
        if (cache.tagAt(i)->getIoOrder() == order && cache.tagAt(i)->getTagState() != J1ReplayTag::FREE) {
            return cache.tagAt(i);
        }
    }
    return nullptr;
}

struct Taken {
    HostWrite write;
    WriteBufferType pool;
    UINT32 buffers;
};

// One- and two-buffer writes of each pool, and an undecided COMPARE AND
// WRITE: the tags, the log and the kernel's free lists say what each took;
// given back, every buffer is free again.
TEST_F(J1PowerCutHarness, WritesTakeJournalBuffersAndTagsAndGiveThemBack)
{
    const std::string logPath = root() + "/acknowledged";
    childtest::passesInChild([&] {
        SystemManager::GetInstance();
        EXPECT_TRUE(j1harness::startKernelJournal());
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        threadtest::runOnThread("tJ1Harness", 100, [&] {
            WJMemoryPool& pool = journalReady();
            const UINT32 transFree = j1harness::freeBuffers(WriteBufferType::Trans);
            const UINT32 bulkFree = j1harness::freeBuffers(WriteBufferType::Bulk);
            const std::vector<Taken> table{
                {{0, 0, 8}, WriteBufferType::Trans, 1},
                {{0, 64, 40}, WriteBufferType::Trans, 2},
                {{1, 8, 72}, WriteBufferType::Bulk, 1},
                {{1, 1024, 1024}, WriteBufferType::Bulk, 2},
                {{0, 16, 32, false, Fate::Testing}, WriteBufferType::Trans, 1},
            };
            const j1harness::WriteLog log(logPath);
            j1harness::Transport transport(pool, log);
            UINT32 transTaken = 0;
            UINT32 bulkTaken = 0;
            for (const Taken& t : table) {
                ASSERT_TRUE(transport.take(t.write).has_value());
                (t.pool == WriteBufferType::Trans ? transTaken : bulkTaken) += t.buffers;
            }
            const std::vector<AckedWrite> acked = log.read();
            ASSERT_EQ(acked.size(), table.size());
            EXPECT_EQ(j1harness::freeBuffers(WriteBufferType::Trans), transFree - transTaken);
            EXPECT_EQ(j1harness::freeBuffers(WriteBufferType::Bulk), bulkFree - bulkTaken);
            EXPECT_EQ(j1harness::tagsToReplay(), table.size() - 1) << "the TESTING tag is not replayed";
            for (size_t i = 0; i < acked.size(); ++i) {
                const HostWrite& w = table[i].write;
                EXPECT_EQ(acked[i].serial, i + 1);
                EXPECT_EQ(acked[i].order, i + 1) << "the first tag after start has order 1";
                J1ReplayTag* tag = tagWithOrder(acked[i].order);
                ASSERT_NE(tag, nullptr) << i;
                EXPECT_EQ(tag->getTagState(), w.fate == Fate::Testing ? J1ReplayTag::TESTING : J1ReplayTag::PENDING);
                EXPECT_EQ(tag->LUN, w.lun);
                EXPECT_EQ(tag->getLba(), w.lba);
                EXPECT_EQ(tag->len, w.sectors);
                EXPECT_EQ(tag->numBufs, table[i].buffers);
                const UINT8* data = j1Base() + tag->startOffset;
                const UINT32 last = w.sectors - 1;
                EXPECT_EQ(std::memcmp(data + last * j1harness::kSector,
                                      j1harness::sectorData(acked[i].serial, w.lun, w.lba + last).data(),
                                      j1harness::kSector),
                          0)
                    << "write " << i << "'s data lies where its tag says";
            }
            const unsigned notices = j1harness::freedSpaceNotices();
            for (const AckedWrite& a : acked) {
                J1Replay::GetInstance()->abortTag(*tagWithOrder(a.order));
            }
            EXPECT_GT(j1harness::freedSpaceNotices(), notices);
            EXPECT_EQ(j1harness::freeBuffers(WriteBufferType::Trans), transFree);
            EXPECT_EQ(j1harness::freeBuffers(WriteBufferType::Bulk), bulkFree);
        });
    });
}

} // namespace
