// Releasing a written tag: the request's last tag finishes it and retires
// its replay tag in the process's replay-tag cache, laid out over the
// journal memory as a start without anything to replay leaves it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/writejournal/J1SetupFixture.h"

namespace {

class J1TagRelease : public J1SetupTest {
protected:
    // A write of `length` sectors as the transport hands it over, with its
    // replay tag, then set up in `tagCount` J1 tags.
    std::unique_ptr<ClientRequest> withTags(UINT32 length, UINT32 flags, std::vector<WJTAG*>& setUp, int tagCount)
    {
        auto request = std::make_unique<ClientRequest>(IOTracker::WRITE);
        request->length = length;
        request->flags = ClientRequest::WRITER | flags;
        request->writeStore = new DataStore(data.data(), data.size(), DataStore::Normal);
        request->replayTag = J1Replay::GetInstance()->allocateTag(*request);
        request->writeStore->DecRef(); // the replay tag keeps it
        for (int t = 0; t < tagCount; ++t) {
            WJTAG* tag = tags->AllocateTagMaybeUseReserved(false);
            tag->request = request.get();
            tag->replayTag = request->replayTag;
            ++request->j1RefCount;
            setUp.push_back(tag);
        }
        return request;
    }
};

TEST_F(J1TagRelease, OnlyTheRequestsLastTagFinishesItAndRetiresItsReplayTag)
{
    struct Case {
        const char* what;
        UINT32 flags;
        // How the first and the last tag are released: after write-back, or
        // superseded.
        bool firstExecuted;
        bool lastExecuted;
        J1ReplayTag::ReplayTagState retired;
    };
    const Case cases[] = {
        {"a write, written back", 0, true, true, J1ReplayTag::EXECUTED},
        // Replayed as zeros until a flush, or an older executed write's data
        // would come back over it.
        {"an unmap, written back", ClientRequest::UNMAP, true, true, J1ReplayTag::EXECUTED},
        {"a write same, written back", ClientRequest::WRITESAME, true, true, J1ReplayTag::EXECUTED},
        {"undecided without journal data", ClientRequest::XCOPY, true, true, J1ReplayTag::FREE},
        {"a superseded write", 0, false, false, J1ReplayTag::FREE},
        {"a superseded unmap", ClientRequest::UNMAP, false, false, J1ReplayTag::FREE},
        // Split by a drain: the part written back may sit in a disk cache.
        {"a write whose other part was written back", 0, true, false, J1ReplayTag::EXECUTED},
        {"an unmap whose other part was written back", ClientRequest::UNMAP, true, false, J1ReplayTag::EXECUTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WJTAG*> setUp;
        std::unique_ptr<ClientRequest> request = withTags(128, c.flags, setUp, 2);
        J1ReplayTag* replayTag = request->replayTag;
        ASSERT_NE(replayTag, nullptr);
        const J1ReplayTag::ReplayTagState taken = replayTag->getTagState();
        const UINT32 before = tags->numTagsAllocated();
        auto release = [&](WJTAG* tag, bool executed) {
            executed ? tags->ReleaseTag(tag) : tags->ReleaseTagWithNoExecution(tag);
        };
        release(setUp[0], c.firstExecuted);
        EXPECT_EQ(request->getJ1RefCount(), 1u);
        EXPECT_EQ(request->flags & ClientRequest::HOLD, 0u);
        EXPECT_EQ(replayTag->getTagState(), taken);
        EXPECT_EQ(tags->numTagsAllocated(), before - 1);
        release(setUp[1], c.lastExecuted);
        EXPECT_EQ(request->getJ1RefCount(), 0u);
        EXPECT_NE(request->flags & ClientRequest::HOLD, 0u); // answered and handed back
        EXPECT_EQ(replayTag->getTagState(), c.retired);
        EXPECT_EQ(tags->numTagsAllocated(), before - 2);
    }
    tags->ReleaseTag(nullptr); // ignored
}

} // namespace
