// A LUN's stream list of one kind laid out as set-up leaves it, for the
// drains: one host write per tag, with its store, its references and its
// capacity counted in, trans streams linked at the tagLast end (and in the
// start-LBA index), bulk streams at the tagFirst end. A drain runs with
// every trace switch it writes to on, its console captured.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1TagList.h"
#include "tests/ixo/writejournal/J1TagFixture.h"
#include "tests/support/ConsoleOutput.h"

// What one drain call left.
struct J1Drained {
    std::unique_ptr<PostWriteElem> pwe = std::make_unique<PostWriteElem>();
    bool listDrained = true;
    unsigned long capacityDrained = ~0ul;
    std::string console;
};

class J1DrainTest : public J1TagTest {
public:
    // The pack's cluster, a power of two sectors; its notes kept off the console.
    static void setClusterSectors(UINT32 sectors)
    {
        testconsole::consoleOf([&] {
            SystemDrivePackInfo.ClearClusterSizeBits();
            SystemDrivePackInfo.SetClusterSizeBits(static_cast<UINT32>(std::countr_zero(sectors)) + 9);
        });
    }

protected:
    explicit J1DrainTest(bool transIO) : mTransIO(transIO) {}

    void SetUp() override
    {
        J1TagTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        savedPackInfo = SystemDrivePackInfo;
        freshJournal();
    }

    void TearDown() override
    {
        releaseWrites();
        lunList->mStartLbaIndex.clear();
        SystemDrivePackInfo = savedPackInfo;
        J1TagTest::TearDown();
    }

    // The journal as a pack load leaves it on a pack of the given cluster,
    // for each case of a table.
    void freshJournal(UINT32 clusterSectors = 32)
    {
        releaseWrites();
        ASSERT_EQ(tags->Initialize(false).value, StatusCode::Success);
        ASSERT_EQ(tags->LoadDiskPack().value, StatusCode::Success);
        tags->resetTagCache(header(), J1TagPoolSize);
        setClusterSectors(clusterSectors);
        LayoutManager::GetInstance()->mRelayoutInProgress = 0;
        LayoutManager::GetInstance()->mRelaidZoneFlagged = false;
        lunList = tags->GetOrCreateTagListForLUN(kLun);
        // Lists live as long as the process: the last test's are reset.
        *lunList->pBulkTagHeader = _wjtagheader{};
        *lunList->pTransTagHeader = _wjtagheader{};
        for (std::atomic<UINT32>* count :
             {&lunList->mNumTransTags, &lunList->mUnprocessedTransCapacity, &lunList->mUsedTransCapacity,
              &lunList->mNumBulkTags, &lunList->mUnprocessedBulkCapacity, &lunList->mUsedBulkCapacity,
              &tags->stats.earlyCoalesced, &tags->stats.notEnoughSets, &tags->stats.shortBulkPwes}) {
            count->store(0);
        }
        lunList->mStartLbaIndex.clear();
    }

    // One host write journalled as one tag, appended to `stream` or, when
    // that is null, heading a new stream.
    WJTAG* journal(UINT64 lba, UINT32 length, WJTAG* stream, DataStore::DataStoreType type = DataStore::Normal)
    {
        auto& request = requests.emplace_back(std::make_unique<ClientRequest>(IOTracker::WRITE));
        request->lba = lba;
        request->lun = kLun;
        request->length = length;
        request->writeStore = new DataStore(data.data(), length * 512ul, type);
        request->writeStore->IncJ1ActiveRefCount();
        request->j1RefCount = 1;
        WJTAG* tag = tags->AllocateTagMaybeUseReserved(false);
        *tag = WJTAG{};
        tag->signature = WJTAG::kSignature;
        tag->lba = lba;
        tag->lun = kLun;
        tag->writeLength = tag->j1Size = length;
        tag->request = request.get();
        countUndrained(*tag, type);
        if (stream == nullptr) {
            startStream(tag);
        } else {
            stream->lastTag->nextTag = tag;
            stream->lastTag = tag;
            stream->streamLength += length;
            ++stream->numTags;
        }
        // Ids rise with the writes, so the last tag holds the newest.
        (stream != nullptr ? stream : tag)->newestIot = &request->iot;
        return tag;
    }

    // A stream of one write per length, from `lba`.
    WJTAG* stream(UINT64 lba, const std::vector<UINT32>& lengths, DataStore::DataStoreType type = DataStore::Normal)
    {
        WJTAG* head = nullptr;
        for (UINT32 length : lengths) {
            WJTAG* tag = journal(lba, length, head, type);
            head = head != nullptr ? head : tag;
            lba += length;
        }
        return head;
    }

    // One drain call of the kind, handed the sector count the drain thread
    // gives in the mode.
    J1Drained drain(bool oneAtATime = false)
    {
        J1Drained out;
        out.pwe->transIO = mTransIO;
        out.pwe->oneAtATime = oneAtATime;
        out.listDrained = !oneAtATime;
        const unsigned long sectorLimit = oneAtATime ? 1 : 4608;
        for (Trace* trace : kDrainTraces) {
            trace->SetTracing(true);
        }
        out.console = testconsole::consoleOf([&] {
            if (mTransIO) {
                lunList->DrainTransTagList(*out.pwe, sectorLimit, out.listDrained, out.capacityDrained);
            } else {
                lunList->DrainBulkTagList(*out.pwe, sectorLimit, out.listDrained, out.capacityDrained);
            }
        });
        for (Trace* trace : kDrainTraces) {
            trace->SetTracing(false);
        }
        EXPECT_FALSE(lunList->IsDraining(mTransIO));
        return out;
    }

    _wjtagheader* list() const { return mTransIO ? lunList->pTransTagHeader : lunList->pBulkTagHeader; }
    UINT32 undrainedTags() const { return listTags().load(); }

    // Every count the drain lowers agrees between the list and J1 (this
    // test's list is the only one with tags).
    void expectCountsAgree() const
    {
        EXPECT_EQ(tags->mNumTags.load(), undrainedTags());
        EXPECT_EQ((mTransIO ? tags->mNumTransTags : tags->mNumBulkTags).load(), undrainedTags());
        const UINT32 unprocessed = listUnprocessed().load();
        EXPECT_EQ(tags->mUnprocessedCapacity.load(), unprocessed);
        EXPECT_EQ((mTransIO ? tags->mUnprocessedTransCapacity : tags->mUnprocessedBulkCapacity).load(), unprocessed);
        const UINT32 used = listUsed().load();
        EXPECT_EQ((mTransIO ? tags->mUsedTransCapacity : tags->mUsedBulkCapacity).load(), used);
        EXPECT_EQ(tags->mUsedCapacity.load(), used);
    }

    // Write-back releases an element's tags from firstTag in drain order:
    // along nextTag, and at a stream's end on to the next stream the drain
    // walked to. Those tags are the element's: dispatched, and as long as
    // its entries together.
    void expectTagsInDrainOrder(const PostWriteElem& pwe) const
    {
        UINT32 walked = 0;
        UINT32 sectors = 0;
        const WJTAG* head = pwe.firstTag;
        for (const WJTAG* tag = head; tag != nullptr && walked < pwe.numTags; ++walked) {
            EXPECT_NE(tag->flags & WJTAG::TagDispatched, 0) << "tag at LBA " << tag->lba;
            sectors += tag->writeLength;
            tag = tag->nextTag;
            if (tag == nullptr) {
                head = mTransIO ? head->nextStream : head->prevStream;
                tag = head;
            }
        }
        EXPECT_EQ(walked, pwe.numTags);
        EXPECT_EQ(sectors, pwe.totalLength);
    }

    static constexpr UINT32 kLun = 77;
    J1TagList* lunList = nullptr;
    // The writes, in the order journalled.
    std::vector<std::unique_ptr<ClientRequest>> requests;

private:
    std::atomic<UINT32>& listTags() const { return mTransIO ? lunList->mNumTransTags : lunList->mNumBulkTags; }
    std::atomic<UINT32>& listUnprocessed() const
    {
        return mTransIO ? lunList->mUnprocessedTransCapacity : lunList->mUnprocessedBulkCapacity;
    }
    std::atomic<UINT32>& listUsed() const
    {
        return mTransIO ? lunList->mUsedTransCapacity : lunList->mUsedBulkCapacity;
    }

    void countUndrained(const WJTAG& tag, DataStore::DataStoreType type)
    {
        for (std::atomic<UINT32>* count :
             {&tags->mNumTags, mTransIO ? &tags->mNumTransTags : &tags->mNumBulkTags, &listTags()}) {
            ++*count;
        }
        for (std::atomic<UINT32>* capacity :
             {&tags->mUnprocessedCapacity,
              mTransIO ? &tags->mUnprocessedTransCapacity : &tags->mUnprocessedBulkCapacity, &listUnprocessed()}) {
            *capacity += tag.j1Size;
        }
        if (type == DataStore::Normal) {
            for (std::atomic<UINT32>* capacity :
                 {&tags->mUsedCapacity, mTransIO ? &tags->mUsedTransCapacity : &tags->mUsedBulkCapacity, &listUsed()}) {
                *capacity += tag.j1Size;
            }
        }
    }

    void startStream(WJTAG* head)
    {
        head->streamLength = head->writeLength;
        head->numTags = 1;
        head->lastTag = head;
        _wjtagheader* header = list();
        if (mTransIO) {
            head->prevStream = header->tagLast;
            (header->tagLast != nullptr ? header->tagLast->nextStream : header->tagFirst) = head;
            header->tagLast = head;
            lunList->mStartLbaIndex.emplace(head->lba, head);
        } else {
            head->nextStream = header->tagFirst;
            (header->tagFirst != nullptr ? header->tagFirst->prevStream : header->tagLast) = head;
            header->tagFirst = head;
        }
        if (header->tagNextProcess == nullptr) {
            header->tagNextProcess = head;
        }
        ++(mTransIO ? tags->mNumTransStreams : tags->mNumBulkStreams);
    }

    void releaseWrites()
    {
        for (auto& request : requests) {
            for (UINT32 refs = request->writeStore->GetRefCount(); refs != 0; --refs) {
                request->writeStore->DecRef();
            }
            request->writeStore = nullptr;
        }
        requests.clear();
    }

    static constexpr Trace* kDrainTraces[] = {&J1TraceVRBHFlow,     &J1TraceVRBMFlow,  &J1TraceVRBLFlow,
                                              &J1TraceVRBLCoalesce, &J1TraceVRBLShort, &J1TraceVRBMWrite,
                                              &J1TraceVRBLWrite};
    const bool mTransIO;
    SYSTEM_DRIVE_PACK_INFO savedPackInfo{};
    // Room for the largest tag; the drains never read the data.
    static inline std::vector<UINT8> data = std::vector<UINT8>(4608 * 512);
};
