// Journalled writes over the tag streams: the tag core of J1TagTest with the
// process's replay-tag cache laid out over the journal memory (as a start
// with nothing to replay leaves it), every LUN's lists emptied, and requests
// as the journal's intake hands them to set-up: data in a store of the J1
// data region, a replay tag taken, one store reference held for the journal.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1TagList.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/writejournal/J1TagFixture.h"

// A LUN's lists as made: no stream, no index entry, counts 0. The lists
// outlive a test (J1Tag is one per process); their records do not.
inline void emptyTagLists(J1TagList& list)
{
    *list.pBulkTagHeader = _wjtagheader{};
    *list.pTransTagHeader = _wjtagheader{};
    list.mStartLbaIndex.clear();
    for (std::atomic<UINT32>* count :
         {&list.mUsedBulkCapacity, &list.mUsedTransCapacity, &list.mUnprocessedBulkCapacity,
          &list.mUnprocessedTransCapacity, &list.mNumTransTags, &list.mNumBulkTags}) {
        count->store(0);
    }
}

class J1SetupTest : public J1TagTest {
protected:
    // The LUNs whose lists a test may use.
    static constexpr UINT32 kLuns = 4;

    void SetUp() override
    {
        J1TagTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(WriteJournal::GetInstance()->Initialize().value, StatusCode::Success);
        // The cache is laid out once per process, as by the first pack load,
        // here or by another suite.
        J1Replay* replay = J1Replay::GetInstance();
        if (!replay->isReplayDone()) {
            replay->beginReplay(WriteJournal::GetInstance()->pJ1ReplayArea, data.data() - kRegionOffset);
            replay->setupTagCache(sizeof(J1ReplayHeader) + 4166 * sizeof(J1ReplayTag), J1_FLUSH_THRESHOLD);
            replay->endReplay();
        }
        emptyLists();
    }

    // Leaves the lists as the next test expects them.
    void TearDown() override
    {
        releaseRequests();
        emptyLists();
        J1TagTest::TearDown();
    }

    void emptyLists()
    {
        for (UINT32 lun = 0; lun < kLuns; ++lun) {
            emptyTagLists(*tags->GetOrCreateTagListForLUN(lun));
        }
    }

    // The next row of a table starts as the test did: the requests given
    // back, every LUN's lists emptied, the J1 counts 0 and the tag pool free.
    void startAfresh()
    {
        releaseRequests();
        emptyLists();
        ASSERT_EQ(tags->Initialize(false).value, StatusCode::Success);
        ASSERT_EQ(tags->LoadDiskPack().value, StatusCode::Success);
        tags->resetTagCache(header(), J1TagPoolSize);
    }

    // Gives back what an unfinished request holds: its pending replay tag
    // and the journal's store reference. A finished one (handed back, HOLD)
    // gave both up, and its freed replay tag may serve another request now.
    void releaseRequests()
    {
        for (const std::unique_ptr<ClientRequest>& request : requests) {
            if ((request->flags & ClientRequest::HOLD) != 0) {
                continue;
            }
            request->writeStore->DecRef();
            if (request->replayTag->getTagState() == J1ReplayTag::PENDING) {
                J1Replay::GetInstance()->abortTag(*request->replayTag);
            }
        }
        requests.clear();
    }

    // A write (or, with a store type without data, an unmap or write same)
    // as the intake leaves it; owned by the fixture.
    ClientRequest& journalled(UINT32 lun, UINT64 lba, UINT32 length, DataStore::DataStoreType type = DataStore::Normal)
    {
        auto request = std::make_unique<ClientRequest>(IOTracker::WRITE);
        request->lun = lun;
        request->lba = lba;
        request->length = length;
        request->flags = ClientRequest::WRITER;
        if (type == DataStore::Unmap) {
            request->flags |= ClientRequest::UNMAP;
        } else if (type == DataStore::WriteSame0) {
            request->flags |= ClientRequest::WRITESAME;
        }
        request->writeStore = new DataStore(data.data(), data.size(), type);
        request->replayTag = J1Replay::GetInstance()->allocateTag(*request);
        requests.push_back(std::move(request));
        return *requests.back();
    }

    J1TagList& list(UINT32 lun = 0) { return *tags->FindTagListForLUN(lun); }

    static constexpr UINT32 kRegionOffset = 0x40000;
    // Where the writes' data lies: a buffer of the J1 data region.
    static inline std::vector<UINT8> data = std::vector<UINT8>(64 * 1024);
    std::vector<std::unique_ptr<ClientRequest>> requests;
};
