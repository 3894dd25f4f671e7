// Host writes into the journal on a loaded pack, taken as a transport
// takes them (a J1 buffer, its store of the journal data pool, a replay
// tag, with RESP when the host has been answered): a write the cache takes
// is recorded in the tag streams and left for the drains; a write the
// cache refuses gives its replay tag back exactly once, unless the host
// was answered already: then it is written through the CAT and finished,
// its tag EXECUTED, with no second answer. Only a write no path can take
// is refused after an answer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ixo/foundation/Registered.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/writejournal/JournalOnPack.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessKernel.h"

namespace {

using journalonpack::onPack;

constexpr UINT32 kSectors = 8;
// Beyond the LUNs a pack can have: the cache and the CAT refuse it alike.
constexpr UINT32 kNoLun = 20;

// Counts the requests the journal finishes; the rest as the system answers.
class FinishCounter : public J1Neighbours {
public:
    explicit FinishCounter(J1Neighbours& system) : mSystem(system) {}
    void ReleaseRequest(ClientRequest& request) override
    {
        ++finished;
        mSystem.ReleaseRequest(request);
    }
    void PartitionsCheckAndAdjust(ClientRequest& request) override { mSystem.PartitionsCheckAndAdjust(request); }
    void AllocBlockCheck(ClientRequest& request) override { mSystem.AllocBlockCheck(request); }
    UINT8 ScavengerTick() override { return mSystem.ScavengerTick(); }
    bool SynchronousModeSet() override { return mSystem.SynchronousModeSet(); }
    bool OneAtATimeModeSet() override { return mSystem.OneAtATimeModeSet(); }
    UINT32 RequestsAdmitted() override { return mSystem.RequestsAdmitted(); }

    int finished = 0;

private:
    J1Neighbours& mSystem;
};

// The cache's question about a LUN's end, refused `refusals` times for one
// LUN: the cache then refuses that LUN's ranges.
class RefusingLun : public HostLbaNeighbours {
public:
    RefusingLun(HostLbaNeighbours& system, UINT32 lun, int refusals) : mSystem(system), mLun(lun), mRefusals(refusals)
    {
    }
    CATManager* CatManager() override { return mSystem.CatManager(); }
    bool LunMaxLba(CATManager& cat, UINT32 lun, UINT64& maxLba) override
    {
        if (lun == mLun && mRefusals > 0) {
            --mRefusals;
            return false;
        }
        return mSystem.LunMaxLba(cat, lun, maxLba);
    }
    UINT32 ReadsAnsweredAtOnce() override { return mSystem.ReadsAnsweredAtOnce(); }
    void ClearReadsAnsweredAtOnce() override { mSystem.ClearReadsAnsweredAtOnce(); }
    UINT64 HandlerThreadReads() override { return mSystem.HandlerThreadReads(); }
    void TopEndDiags(std::ostream& os) override { mSystem.TopEndDiags(os); }
    HostLbaTracker* Tracker() override { return mSystem.Tracker(); }

private:
    HostLbaNeighbours& mSystem;
    const UINT32 mLun;
    std::atomic<int> mRefusals;
};

// A write of `kSectors` sectors of `fill`, or an unmap, as a transport
// hands it over.
std::unique_ptr<ClientRequest> hostWrite(UINT32 lun, UINT64 lba, UINT8 fill, bool answered, bool unmap)
{
    const UINT32 bytes = kSectors * j1harness::kSector;
    WJMemoryPool& pool = *WriteJournal::GetInstance()->pJ1MemoryPool;
    auto request = std::make_unique<ClientRequest>(IOTracker::WRITE);
    request->lun = lun;
    request->lba = lba;
    request->length = kSectors;
    request->flags = ClientRequest::WRITER;
    if (unmap) {
        request->flags |= ClientRequest::UNMAP;
        request->writeStore = pool.CreateTrimStore(bytes, DataStore::Unmap);
    } else {
        UINT8* buffer = j1harness::allocateBuffer(bytes);
        EXPECT_NE(buffer, nullptr);
        std::memset(buffer, fill, bytes);
        request->writeStore = pool.CreateStore(buffer, bytes, DataStore::Normal);
    }
    request->replayTag = J1Replay::GetInstance()->allocateTag(*request);
    if (answered) {
        request->flags |= ClientRequest::RESP;
    }
    return request;
}

struct Journalled {
    const char* name;
    UINT32 lun;
    bool answered;
    int cacheRefusals;
    StatusCode::Code status;
    J1ReplayTag::ReplayTagState tagState;
    int finished;     // by the journal itself
    UINT32 tagsAdded; // J1 tags
    bool readsBack;   // through the CAT, at once
    bool unmap = false;
};

void journal(const Journalled& c, UINT64 lba, UINT8 fill)
{
    SCOPED_TRACE(c.name);
    J1Neighbours& systemJ1 = Registered<J1Neighbours>::Get();
    HostLbaNeighbours& systemCache = Registered<HostLbaNeighbours>::Get();
    FinishCounter counter(systemJ1);
    RefusingLun refusing(systemCache, c.lun, c.cacheRefusals);
    Registered<J1Neighbours>::Set(&counter);
    Registered<HostLbaNeighbours>::Set(&refusing);
    J1Tag& tags = *J1Tag::GetInstance();
    const UINT32 tagsBefore = tags.numTagsAllocated();
    // Never destroyed: the tag streams keep a write they took.
    ClientRequest& request = *hostWrite(c.lun, lba, fill, c.answered, c.unmap).release();
    J1ReplayTag& replayTag = *request.replayTag;
    const UINT32 references = request.writeStore->GetRefCount();
    WriteJournal& journal = *WriteJournal::GetInstance();
    EXPECT_EQ((c.unmap ? journal.ProcessHostTrim(request) : journal.ProcessHostWrite(request)).value, c.status);
    Registered<HostLbaNeighbours>::Set(&systemCache);
    Registered<J1Neighbours>::Set(&systemJ1);
    EXPECT_EQ(replayTag.getTagState(), c.tagState);
    EXPECT_EQ(counter.finished, c.finished);
    EXPECT_EQ(tags.numTagsAllocated(), tagsBefore + c.tagsAdded);
    if (c.status != StatusCode::Success) {
        EXPECT_EQ(request.status.value, c.status);
        // The replay tag's reference went with the tag, the journal's own
        // is given back.
        EXPECT_EQ(request.writeStore->GetRefCount(), references - 1);
    }
    if (c.readsBack) {
        EXPECT_EQ(request.writeStore->GetRefCount(), references);
        EXPECT_EQ(j1harness::readThroughCat(c.lun, lba, kSectors),
                  std::vector<UINT8>(kSectors * j1harness::kSector, fill));
    }
    EXPECT_FALSE(journal.pendingSyncCompletion);
}

TEST(WriteJournalHostWrite, TakenOrRefusedWithOneAnswer)
{
    onPack([] {
        // The writes taken stay in the tag streams: written back meanwhile,
        // an earlier case's write would be finished while a later one counts.
        Dispatcher::GetInstance()->StopWriteThreads();
        const Journalled cases[] = {
            {"answered, taken", 0, true, 0, StatusCode::Success, J1ReplayTag::PENDING, 0, 1, false},
            {"waiting host, refused", kNoLun, false, 0, StatusCode::CACHE_InvalidSet, J1ReplayTag::FREE, 0, 0, false},
            {"answered, refused everywhere", kNoLun, true, 0, StatusCode::CACHE_InvalidSet, J1ReplayTag::FREE, 0, 0,
             false},
            {"answered, refused by the cache once", 1, true, 1, StatusCode::Success, J1ReplayTag::EXECUTED, 1, 0, true},
            {"answered unmap, taken", 1, true, 0, StatusCode::Success, J1ReplayTag::PENDING, 0, 1, false, true},
            {"waiting host's unmap, refused", kNoLun, false, 0, StatusCode::CACHE_InvalidSet, J1ReplayTag::FREE, 0, 0,
             false, true},
            {"answered unmap, refused everywhere", kNoLun, true, 0, StatusCode::CACHE_InvalidSet, J1ReplayTag::FREE, 0,
             0, false, true},
        };
        UINT8 fill = 0x41;
        for (const Journalled& c : cases) {
            journal(c, 0x2000, fill++);
        }
    });
}

} // namespace
