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
#include <sstream>
#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/writejournal/JournalOnPack.h"
#include "tests/ixo/writejournal/NeighbourStandIns.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessKernel.h"

namespace {

using journalonpack::onPack;

constexpr UINT32 kSectors = 8;
// Beyond the LUNs a pack can have: the cache and the CAT refuse it alike.
constexpr UINT32 kNoLun = 20;

// Counts the requests the journal finishes; the rest as the system answers.
class FinishCounter : public standins::J1Relay {
public:
    using J1Relay::J1Relay;
    void ReleaseRequest(ClientRequest& request) override
    {
        ++finished;
        J1Relay::ReleaseRequest(request);
    }

    int finished = 0;
};

// The CAT's cluster check of a write-back refuses the range while armed.
void refuseCatWriteBacks(bool refuse)
{
    std::string verb = refuse ? "enable" : "disable";
    std::string point = "ClusterRangeCheck.OOR";
    char* argv[] = {verb.data(), point.data()};
    std::ostringstream out;
    ASSERT_EQ(CATManager::GetInstance()->GetErrorInjection().enableAPIInjectionPoint("catm", 2, argv, out).value,
              StatusCode::Success);
}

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
    bool catRefuses = false; // the write-through's write-back
};

void journal(const Journalled& c, UINT64 lba, UINT8 fill)
{
    SCOPED_TRACE(c.name);
    J1Tag& tags = *J1Tag::GetInstance();
    const UINT32 tagsBefore = tags.numTagsAllocated();
    // Never destroyed: the tag streams keep a write they took.
    ClientRequest& request = *hostWrite(c.lun, lba, fill, c.answered, c.unmap).release();
    J1ReplayTag& replayTag = *request.replayTag;
    // The test's own reference keeps a store given back once too often
    // countable.
    DataStore& store = *request.writeStore;
    store.IncRef();
    const UINT32 references = store.GetRefCount();
    WriteJournal& journal = *WriteJournal::GetInstance();
    if (c.catRefuses) {
        refuseCatWriteBacks(true);
    }
    int finished = 0;
    {
        const standins::RefusingScope refusing(c.lun, c.cacheRefusals);
        standins::Standing<J1Neighbours, FinishCounter> counter;
        EXPECT_EQ((c.unmap ? journal.ProcessHostTrim(request) : journal.ProcessHostWrite(request)).value, c.status);
        finished = counter->finished;
    }
    if (c.catRefuses) {
        refuseCatWriteBacks(false);
    }
    EXPECT_EQ(replayTag.getTagState(), c.tagState);
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(tags.numTagsAllocated(), tagsBefore + c.tagsAdded);
    if (c.status != StatusCode::Success) {
        EXPECT_EQ(request.status.value, c.status);
        // The replay tag's reference went with the tag, the journal's own
        // is given back.
        EXPECT_EQ(store.GetRefCount(), references - 1);
    }
    if (c.readsBack) {
        EXPECT_EQ(store.GetRefCount(), references);
        EXPECT_EQ(j1harness::readThroughCat(c.lun, lba, kSectors),
                  std::vector<UINT8>(kSectors * j1harness::kSector, fill));
    }
    EXPECT_FALSE(journal.pendingSyncCompletion);
    store.DecRef();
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
            {"answered, refused by the cache once, then by the CAT", 1, true, 1, StatusCode::CACHE_InvalidSet,
             J1ReplayTag::FREE, 0, 0, false, false, true},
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
