// Journalled writes chained into one LUN's tag streams by hand, as set-up
// leaves them (each tag holding its request, a reference on the request's
// write store and its replay tag), and post-write elements that take those
// streams as a drain fills them, on a host-data cache of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1TagList.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/ixo/writejournal/J1SetupFixture.h"

namespace j1postwrite {

constexpr UINT32 kLun = 3;
constexpr UINT64 kClusterSectors = hlbattest::kClusterBlocks;

class J1PostWriteTest : public J1SetupTest {
protected:
    void SetUp() override
    {
        J1SetupTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        databuffertest::setUpPools();
        SystemDrivePackInfo.SetClusterSizeBits(hlbattest::kClusterBytesBits);
        list = &J1SetupTest::list(kLun);
    }
    void TearDown() override
    {
        SystemDrivePackInfo.ClearClusterSizeBits();
        J1SetupTest::TearDown();
    }

    // `body` on a process thread, with a fresh host-data cache as the
    // journal's.
    static void withCache(const std::function<void(HostLbaTracker&)>& body)
    {
        hlbattest::onTrackerOfLuns([&](HostLbaTracker& cache) {
            WriteJournal::GetInstance()->pHostLbaCache = &cache;
            body(cache);
            WriteJournal::GetInstance()->pHostLbaCache = nullptr;
        });
    }

    // One write of the given tag lengths from `lba`, its tags one stream
    // at the tagLast end of the list of their kind (every tag above 64
    // sectors: bulk); a trans stream's head goes into the start-LBA index.
    WJTAG* journalled(UINT64 lba, const std::vector<UINT32>& lengths)
    {
        UINT32 total = 0;
        for (UINT32 length : lengths) {
            total += length;
        }
        ClientRequest* request = &J1SetupTest::journalled(kLun, lba, total);
        request->length = 0; // counted up again by the tags below
        WJTAG* head = nullptr;
        WJTAG* last = nullptr;
        for (UINT32 length : lengths) {
            WJTAG* tag = tags->AllocateTagMaybeUseReserved(false);
            *tag = WJTAG{};
            tag->signature = WJTAG::kSignature;
            tag->flags = WJTAG::TagDispatched;
            tag->lun = kLun;
            tag->lba = lba + request->length;
            tag->writeLength = tag->j1Size = length;
            tag->request = request;
            tag->replayTag = request->replayTag;
            tag->newestIot = &request->iot;
            ++request->j1RefCount;
            request->writeStore->IncRef();
            request->length += length;
            (last != nullptr ? last->nextTag : head) = tag;
            last = tag;
        }
        head->streamLength = request->length;
        head->numTags = static_cast<UINT32>(lengths.size());
        head->lastTag = last;
        _wjtagheader* kind = list->listFor(head->j1Size);
        head->prevStream = kind->tagLast;
        (kind->tagLast != nullptr ? kind->tagLast->nextStream : kind->tagFirst) = head;
        kind->tagLast = head;
        if (kind == list->pTransTagHeader) {
            list->mStartLbaIndex[lba] = head;
        }
        return head;
    }

    // An element of the streams as a drain takes them, in that order: the
    // first is firstTag, the entries sorted by LBA.
    static std::unique_ptr<SlabPostWriteElem> elementOf(const std::vector<WJTAG*>& streams)
    {
        auto pwe = std::make_unique<SlabPostWriteElem>();
        pwe->transIO = streams[0]->j1Size <= kJ1TransTagSectors;
        pwe->firstTag = streams[0];
        for (WJTAG* s : streams) {
            pwe->InsertSorted({kLun, s->lba, s->streamLength, nullptr, s->request, StatusCode::Success, s->newestIot});
            pwe->numTags += s->numTags;
            pwe->totalLength += s->streamLength;
        }
        return pwe;
    }

    // The stream's data, as the cache holds it while the write is journalled:
    // added by the write's own transaction.
    static void cache(HostLbaTracker& tracker, const WJTAG* stream)
    {
        const UINT32 sectors = stream->streamLength;
        DataStore* store =
            tracker.GetMemoryPool()->GetBlocks(static_cast<UINT32>(tracker.BlocksFor(sectors)), true, 10, 3600, 1);
        ASSERT_EQ(tracker.AddRange(kLun, stream->lba, sectors, *store, stream->request->iot).value,
                  StatusCode::Success);
    }

    // The test LUN's lists.
    J1TagList* list = nullptr;
};

} // namespace j1postwrite
