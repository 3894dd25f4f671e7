// The replay of the replay tags at pack load, on a pack the system
// manager's start-up loaded: each case lays tags out in a tag cache of its
// own, their data in the real "/SHJ1" buffers as the kernel's pools place
// them, replays it through the CAT into a LUN and reads back what the
// zones hold and what the event log says. The journal memory is crafted
// as a power loss or damage may leave it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/cat/CatHostWriteSupport.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/writejournal/NeighbourStandIns.h"
#include "tests/support/CachedEventLog.h"

namespace {

using hostwrite::kClusterSectors;
using State = J1ReplayTag::ReplayTagState;

constexpr unsigned long kTagArea = 183324;
constexpr UINT32 kSector = 512;

DiskPackId loadedPack()
{
    IOTracker iot(IOTracker::READ);
    return DiskPackManager::GetInstance()->getDiskPackId(iot);
}

WriteJournal& journal() { return *WriteJournal::GetInstance(); }
const _J1SharedPartitionInfoStruct& j1Header()
{
    return *reinterpret_cast<const _J1SharedPartitionInfoStruct*>(journal().pJ1DataBase);
}

// One tag as the case lays it out: value 0 is a tag without journal data
// (an unmap), any other the byte every sector of its data holds.
struct TagSpec {
    State state;
    UINT64 lba;
    UINT32 len;
    UINT32 order;
    UINT8 value;
    UINT32 lun = hostwrite::kLun;
};

// A tag cache of the case's own, valid and owned by the loaded pack, with
// 4166 tags laid out FREE.
class CraftedJournal {
public:
    explicit CraftedJournal(J1Replay::DiskFlush flush = [] { return J1Replay::GetInstance()->flushDisks(); })
        : mCache(std::make_unique<J1Replay>(std::move(flush))), mPartition(J1replayPartitionSize)
    {
        header().magic = J1_REPLAY_MAGIC;
        header().setOwner(loadedPack());
        header().numTags = 4166;
    }

    J1ReplayHeader& header() { return *reinterpret_cast<J1ReplayHeader*>(mPartition.data()); }
    J1ReplayTag& tag(UINT32 index)
    {
        return reinterpret_cast<J1ReplayTag*>(mPartition.data() + sizeof(J1ReplayHeader))[index];
    }
    J1Replay& cache() { return *mCache; }
    std::vector<UINT8>& partition() { return mPartition; }

    // Tag `index` as `spec` describes it, its data in buffers of its pool that no
    // other tag of this cache uses.
    J1ReplayTag& put(UINT32 index, const TagSpec& spec)
    {
        J1ReplayTag& t = tag(index);
        t = J1ReplayTag{};
        t.setLba(spec.lba);
        t.LUN = spec.lun;
        t.len = spec.len;
        t.order = spec.order;
        if (spec.value != 0) {
            t.numBufs = j1BuffersFor(spec.len);
            const _WriteBufferPoolInfo& pool = t.isBulk() ? j1Header().BulkPoolInfo : j1Header().TransPoolInfo;
            UINT32& next = t.isBulk() ? mNextBulk : mNextTrans;
            t.startOffset = kJ1HeaderSize + pool.BufferStartOffset + next * pool.BufferSize;
            next += t.numBufs;
            std::memset(journal().pJ1DataBase + t.startOffset, spec.value, UINT64{spec.len} * kSector);
        }
        t.state = spec.state;
        return t;
    }
    void put(const std::vector<TagSpec>& specs)
    {
        for (UINT32 i = 0; i < specs.size(); ++i) {
            put(i, specs[i]);
        }
    }

    void replay(unsigned long size = kTagArea)
    {
        mCache->replay(mPartition.data(), size, journal().j1DataSize, loadedPack(), journal().pJ1DataBase);
    }

private:
    std::unique_ptr<J1Replay> mCache;
    std::vector<UINT8> mPartition;
    UINT32 mNextTrans = 0;
    UINT32 mNextBulk = 0;
};

// One byte per sector of [lba, lba + sectors) as the zones hold them; the
// range covers whole clusters.
std::vector<UINT8> zoneValues(UINT64 lba, UINT32 sectors)
{
    std::vector<UINT8> values;
    for (UINT64 cluster = lba / kClusterSectors; cluster < (lba + sectors) / kClusterSectors; ++cluster) {
        const std::vector<UINT8> got = hostwrite::clusterValues(cluster);
        values.insert(values.end(), got.begin(), got.end());
    }
    return values;
}

void expectHolds(UINT64 lba, UINT32 sectors, UINT8 value)
{
    EXPECT_EQ(zoneValues(lba, sectors), std::vector<UINT8>(sectors, value)) << "lba " << lba;
}

// After a replay that completed: the cache laid out afresh for the pack.
void expectLaidOut(CraftedJournal& journal)
{
    EXPECT_TRUE(journal.cache().isReplayDone());
    EXPECT_EQ(journal.header().magic, J1_REPLAY_MAGIC);
    EXPECT_EQ(journal.header().owner(), loadedPack());
    EXPECT_EQ(journal.header().numTags, 4166u);
    EXPECT_EQ(journal.cache().getNumFree(), 4166u);
    for (UINT32 i = 0; i < 4166; ++i) {
        ASSERT_EQ(journal.tag(i).getTagState(), J1ReplayTag::FREE) << i;
    }
}

void onLoadedPackWithLun(const std::function<void()>& body)
{
    clusterpack::onLoadedPack([&] {
        ASSERT_EQ(cltload::defaultLun(), hostwrite::kLun);
        body();
    });
}

struct ReplayCase {
    const char* name;
    std::vector<TagSpec> tags;
    const char* posted;
    // What the zones hold afterwards: (lba, sectors, value).
    std::vector<std::tuple<UINT64, UINT32, UINT8>> holds;
};

constexpr State P = J1ReplayTag::PENDING;
constexpr State E = J1ReplayTag::EXECUTED;

TEST(J1ReplayStart, JournalledWritesReachTheZonesInIoOrderAndTheCacheIsLaidOutAfresh)
{
    const std::vector<ReplayCase> cases = {
        {"orders 7, 3, 5 over one range are written as 3, 5, 7",
         {{P, 0, 16, 7, 0x77}, {P, 0, 16, 3, 0x33}, {E, 0, 16, 5, 0x55}},
         "J1R:replay GOOD sig 0x4a315201 replayed 3 tags written [48 sectors (24.00KiB)] unmapped [0 sectors (0B)]",
         {{0, 16, 0x77}}},
        {"only PENDING and EXECUTED tags with a length are replayed",
         {{P, 64, 8, 1, 0x11},
          {E, 72, 8, 2, 0x12},
          {J1ReplayTag::TESTING, 80, 8, 3, 0x13},
          {J1ReplayTag::FLUSHED, 88, 8, 4, 0x14},
          {J1ReplayTag::ALLOCATED, 96, 8, 5, 0x15},
          {J1ReplayTag::FILLING, 104, 8, 6, 0x16},
          {J1ReplayTag::FREE, 112, 8, 7, 0x17},
          {P, 120, 0, 8, 0x18}},
         "J1R:replay GOOD sig 0x4a315201 replayed 2 tags written [16 sectors (8.00KiB)] unmapped [0 sectors (0B)]",
         {{64, 8, 0x11}, {72, 8, 0x12}, {80, 48, 0}}},
        {"IO orders wrap: 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1 leave order 1's data",
         {{P, 256, 32, 0, 0x20}, {P, 256, 32, 1, 0x21}, {P, 256, 32, 0xFFFFFFFF, 0x1F}, {P, 256, 32, 0xFFFFFFFE, 0x1E}},
         "J1R:replay GOOD sig 0x4a315201 replayed 4 tags written [128 sectors (64.00KiB)] unmapped [0 sectors (0B)]",
         {{256, 32, 0x21}}},
        {"a tag without journal data unmaps its range",
         {{P, 512, 1024, 1, 0x40}, {P, 512, 512, 2, 0}, {E, 2048, 2048, 3, 0}},
         "J1R:replay GOOD sig 0x4a315201 replayed 3 tags written [1024 sectors (512.00KiB)] unmapped [2560 sectors "
         "(1.25MiB)]",
         {{512, 512, 0}, {1024, 512, 0x40}}},
        {"sizes below a KiB and of whole MiB",
         {{P, 8192, 1, 1, 0x61}, {P, 16384, 2048, 2, 0}},
         "J1R:replay GOOD sig 0x4a315201 replayed 2 tags written [1 sectors (512B)] unmapped [2048 sectors (1.00MiB)]",
         {}},
        {"hundredths of a KiB",
         {{P, 8200, 3, 1, 0x62}},
         "J1R:replay GOOD sig 0x4a315201 replayed 1 tags written [3 sectors (1.50KiB)] unmapped [0 sectors (0B)]",
         {}},
        {"nothing to replay",
         {{J1ReplayTag::FREE, 0, 8, 1, 0x01}},
         "J1R:replay GOOD sig 0x4a315201 NO REPLAY NEEDED",
         {}},
    };
    onLoadedPackWithLun([&] {
        for (const ReplayCase& c : cases) {
            SCOPED_TRACE(c.name);
            CraftedJournal crafted;
            crafted.put(c.tags);
            crafted.replay();
            EXPECT_TRUE(cachedlog::eventPosted(c.posted));
            for (const auto& [lba, sectors, value] : c.holds) {
                expectHolds(lba, sectors, value);
            }
            expectLaidOut(crafted);
        }
    });
}

// Journal memory read back is not trusted: what cannot be replayed safely
// is reported and left out, and the load goes on.
TEST(J1ReplayStart, CraftedJournalMemoryIsReportedAndTheLoadGoesOn)
{
    onLoadedPackWithLun([] {
        {
            SCOPED_TRACE("data past the end of /SHJ1, a bad length, an unknown LUN");
            CraftedJournal crafted;
            crafted.put({{P, 0, 8, 1, 0x71}, {P, 64, 8, 2, 0x72}, {P, 128, 8, 3, 0x73}, {P, 192, 8, 4, 0x74}});
            J1ReplayTag& past = crafted.tag(1);
            past.len = 1024;
            past.numBufs = 2;
            past.startOffset = journal().j1DataSize - 4096;
            crafted.tag(2).len = 64;
            crafted.tag(2).numBufs = 1;
            crafted.tag(3).LUN = 9;
            crafted.replay();
            EXPECT_TRUE(cachedlog::eventPosted(
                "J1R:replay: 3 tags not replayed: 1 outside J1 buffers, 1 bad length, 1 unknown LUN or range"));
            EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 replayed 1 tags written [8 sectors"));
            expectHolds(0, 8, 0x71);
            expectHolds(64, 1024, 0);
            expectLaidOut(crafted);
        }
        {
            SCOPED_TRACE("numTags 9000");
            CraftedJournal crafted;
            crafted.header().numTags = 9000;
            crafted.put(4165, {P, 2048, 8, 1, 0x81});
            crafted.put(4166, {P, 2056, 8, 2, 0x82});
            crafted.replay();
            EXPECT_TRUE(
                cachedlog::eventPosted("J1R:replay: numTags 9000 beyond the 4166 tags of the cache; 4166 scanned"));
            EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 replayed 1 tags written [8 sectors"));
            expectHolds(2048, 8, 0x81);
            expectHolds(2056, 8, 0);
            expectLaidOut(crafted);
        }
        {
            SCOPED_TRACE("two tags of one IO order");
            CraftedJournal crafted;
            crafted.put({{P, 4096, 16, 9, 0x91}, {P, 4096, 16, 8, 0x90}, {E, 4096, 16, 9, 0x92}});
            crafted.replay();
            EXPECT_TRUE(
                cachedlog::eventPosted("J1R:replay: 1 tags shared the IO order of another; replayed in index order"));
            expectHolds(4096, 16, 0x92);
            expectLaidOut(crafted);
        }
    });
}

// Keeps a reference on the store of each write the replay makes, so that
// what the write path leaves of the store's own can be counted.
class StoreWatch : public standins::J1Relay {
public:
    using J1Relay::J1Relay;
    ~StoreWatch() override
    {
        for (DataStore* store : stores) {
            store->DecRef();
        }
    }
    void PartitionsCheckAndAdjust(ClientRequest& request) override
    {
        request.writeStore->IncRef();
        stores.push_back(request.writeStore);
        J1Relay::PartitionsCheckAndAdjust(request);
    }

    std::vector<DataStore*> stores;
};

// A replayed write or unmap gives its store back whether the cache takes
// it or refuses it (the journal then kept for the next start).
TEST(J1ReplayStart, AReplayedWriteGivesItsStoreBackWhateverTheCacheSays)
{
    struct RefusedCase {
        const char* name;
        TagSpec tag;
        int refusals;
        const char* posted;
    };
    const RefusedCase cases[] = {
        {"a write taken", {P, 0, 8, 1, 0xC1}, 0, "J1R:replay GOOD sig 0x4a315201 replayed 1 tags written [8 sectors"},
        {"a write refused", {P, 0, 8, 1, 0xC2}, 1, "J1R:replay FAILED sig 0x4a315201: 1 of 1 tags failed; J1 kept"},
        {"an unmap refused", {P, 0, 8, 1, 0}, 1, "J1R:replay FAILED sig 0x4a315201: 1 of 1 tags failed; J1 kept"},
    };
    onLoadedPackWithLun([&] {
        for (const RefusedCase& c : cases) {
            SCOPED_TRACE(c.name);
            CraftedJournal crafted;
            crafted.put({c.tag});
            standins::Standing<J1Neighbours, StoreWatch> watch;
            {
                // The scan's question about the LUN is answered, the write's refused.
                const standins::RefusingScope refusing(hostwrite::kLun, c.refusals, 1);
                crafted.replay();
            }
            EXPECT_TRUE(cachedlog::eventPosted(c.posted));
            ASSERT_EQ(watch->stores.size(), 1u);
            // Only the watch's own reference is left.
            EXPECT_EQ(watch->stores[0]->GetRefCount(), 1u);
        }
    });
}

// A replay that cannot complete keeps every tag and the magic for the next
// start, which replays them.
TEST(J1ReplayStart, AFailedFlushKeepsTheJournalForTheNextStart)
{
    onLoadedPackWithLun([] {
        const std::vector<TagSpec> tags = {{P, 0, 8, 1, 0xA1}, {E, 8, 8, 2, 0xA2}};
        CraftedJournal failing([] { return StatusCode(StatusCode::DiskError); });
        failing.put(tags);
        const std::vector<UINT8> before = failing.partition();
        failing.replay();
        EXPECT_FALSE(failing.cache().isReplayDone());
        EXPECT_TRUE(cachedlog::eventPosted(
            "J1R:replay FAILED sig 0x4a315201: 0 of 2 tags failed, disk flush StatusCode::DiskError; J1 kept"));
        EXPECT_TRUE(cachedlog::userEventPosted(104, {}));
        EXPECT_EQ(failing.header().magic, J1_REPLAY_MAGIC);
        for (UINT32 i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(failing.tag(i).getTagState(), tags[i].state) << i;
            EXPECT_EQ(std::memcmp(&failing.tag(i), before.data() + sizeof(J1ReplayHeader) + i * sizeof(J1ReplayTag),
                                  offsetof(J1ReplayTag, next)),
                      0)
                << i;
        }

        CraftedJournal next;
        next.partition() = failing.partition();
        next.replay();
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 replayed 2 tags written [16 sectors"));
        expectHolds(0, 8, 0xA1);
        expectHolds(8, 8, 0xA2);
        expectLaidOut(next);
    });
}

// A cache that is not this pack's is never replayed; read-write it is
// laid out for the pack (what it held reported), read-only left as it is.
TEST(J1ReplayStart, ACacheNotOfThisPackIsResetReadWriteAndLeftAloneReadOnly)
{
    onLoadedPackWithLun([] {
        const std::vector<TagSpec> tags = {{P, 0, 8, 1, 0xB1}, {P, 8, 8, 2, 0xB2}, {E, 16, 8, 3, 0xB3}};
        struct OwnerCase {
            const char* name;
            UINT32 magic;
            DiskPackId owner;
            const char* posted;
        };
        const DiskPackId pack = loadedPack();
        const DiskPackId other(pack.idHigh ^ 1, pack.idLow);
        std::ostringstream notOwned;
        notOwned << "J1R:replay: loading pack " << pack << " does not own J1 tags " << other;
        const std::string notOwnedText = notOwned.str();
        const OwnerCase cases[] = {
            {"wiped", J1_WIPED_MAGIC, pack, "J1R:replay: known magic [0x55555555] no J1 replay, expected 0x4a315201"},
            {"bad magic", 0x12345678, pack, "J1R:replay: bad magic [0x12345678] no J1 replay, expected 0x4a315201"},
            {"another pack's", J1_REPLAY_MAGIC, other, notOwnedText.c_str()},
        };
        for (const OwnerCase& c : cases) {
            SCOPED_TRACE(c.name);
            CraftedJournal crafted;
            crafted.put(tags);
            crafted.header().magic = c.magic;
            crafted.header().setOwner(c.owner);
            crafted.replay();
            EXPECT_TRUE(cachedlog::eventPosted(c.posted));
            EXPECT_TRUE(cachedlog::eventPosted("J1R:replay: abandoned 2 PENDING and 1 EXECUTED tags"));
            expectHolds(0, 24, 0);
            expectLaidOut(crafted);
        }

        SystemManager::GetInstance()->mReadOnlyMode = true;
        for (const OwnerCase& c : {cases[1], OwnerCase{"valid", J1_REPLAY_MAGIC, pack, nullptr}}) {
            SCOPED_TRACE(std::string("read-only, ") + c.name);
            CraftedJournal crafted;
            crafted.put(tags);
            crafted.header().magic = c.magic;
            const std::vector<UINT8> before = crafted.partition();
            crafted.replay();
            EXPECT_TRUE(crafted.cache().isReplayDone());
            EXPECT_TRUE(crafted.partition() == before) << "journal memory written";
            expectHolds(0, 24, 0);
        }
        // The event log takes in what was posted once the pack is writable.
        SystemManager::GetInstance()->mReadOnlyMode = false;
        SystemManager::GetInstance()->mEventLog->PostEvent("read-only cases done");
        EXPECT_TRUE(
            cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 READ-ONLY mode; replay skipped & 3 tags preserved"));
    });
}

} // namespace
