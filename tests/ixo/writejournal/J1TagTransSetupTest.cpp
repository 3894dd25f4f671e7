// Trans set-up on one LUN's trans list, over the real tag pool and the
// replay-tag cache: the pending streams in LBA order, the start-LBA index
// that picks where the search begins, the three duplicate cases, and a
// search begun at an index entry of a stream the drain has taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1TagList.h"
#include "tests/ixo/writejournal/J1SetupFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

// A write of `length` sectors at `lba`.
struct Write {
    UINT64 lba;
    UINT32 length;
};

// One stream as the list holds it.
struct Shape {
    UINT64 lba;
    UINT32 length;
    UINT32 tags;
    bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s)
{
    return os << "[" << s.lba << "+" << s.length << " in " << s.tags << "]";
}

class J1TransSetup : public J1SetupTest {
protected:
    _wjtagheader* trans() { return list(kLun).pTransTagHeader; }
    J1TagList::StartLbaIndex& index() { return list(kLun).mStartLbaIndex; }

    // A write as the journal's intake hands it to set-up; its new tag.
    WJTAG* write(Write w)
    {
        released = 1; // set-up starts it at 0
        WJTAG* tag = list(kLun).SetupTransTag(journalled(kLun, w.lba, w.length), released);
        EXPECT_NE(tag, nullptr);
        return tag;
    }
    void writeAll(const std::vector<Write>& writes)
    {
        for (const Write& w : writes) {
            write(w);
        }
    }

    UINT32 dupsCounted() const { return tags->stats.trans1Dups + tags->stats.trans2Dups + tags->stats.trans3Dups; }

    // The streams from tagFirst along nextStream.
    std::vector<Shape> streams()
    {
        std::vector<Shape> found;
        for (const WJTAG* s = trans()->tagFirst; s != nullptr; s = s->nextStream) {
            found.push_back({s->lba, s->streamLength, s->numTags});
        }
        return found;
    }
    std::vector<UINT64> indexKeys()
    {
        std::vector<UINT64> keys;
        for (const auto& [key, stream] : index()) {
            keys.push_back(key);
        }
        return keys;
    }
    // The tags of the stream at `lba`, head first: their start and length.
    std::vector<Write> tagsOf(UINT64 lba)
    {
        std::vector<Write> found;
        for (const WJTAG* s = trans()->tagFirst; s != nullptr; s = s->nextStream) {
            for (const WJTAG* t = s; s->lba == lba && t != nullptr; t = t->nextTag) {
                found.push_back({t->lba, t->writeLength});
            }
        }
        return found;
    }
    WJTAG* streamAt(UINT64 lba)
    {
        WJTAG* s = trans()->tagFirst;
        while (s != nullptr && s->lba != lba) {
            s = s->nextStream;
        }
        return s;
    }

    // Both directions of the list agree, the header names its ends, and every
    // index entry names a pending stream head at its key.
    void expectWellLinked()
    {
        std::vector<const WJTAG*> forward;
        for (const WJTAG* s = trans()->tagFirst; s != nullptr; s = s->nextStream) {
            forward.push_back(s);
        }
        std::vector<const WJTAG*> backward;
        for (const WJTAG* s = trans()->tagLast; s != nullptr; s = s->prevStream) {
            backward.insert(backward.begin(), s);
        }
        EXPECT_EQ(forward, backward);
        bool pending = false;
        UINT64 lastPendingLba = 0;
        for (const WJTAG* s : forward) {
            pending = pending || s == trans()->tagNextProcess;
            EXPECT_EQ((s->flags & WJTAG::TagDispatched) == 0, pending) << s->lba;
            if (pending) {
                EXPECT_LE(lastPendingLba, s->lba) << "pending streams out of order";
                lastPendingLba = s->lba;
            }
        }
        EXPECT_EQ(pending, trans()->tagNextProcess != nullptr) << "tagNextProcess is not in the list";
        for (const auto& [key, stream] : index()) {
            EXPECT_EQ(stream->lba, key);
            EXPECT_EQ(stream->flags & WJTAG::TagDispatched, 0u) << key;
            EXPECT_NE(stream->numTags, 0u) << key << " is no stream head";
        }
    }
    // The counters follow the pending tags (no drain has run).
    void expectCountsOfPendingTags()
    {
        UINT32 tagCount = 0;
        UINT32 sectors = 0;
        for (const WJTAG* s = trans()->tagFirst; s != nullptr; s = s->nextStream) {
            for (const WJTAG* t = s; t != nullptr; t = t->nextTag) {
                ++tagCount;
                sectors += t->j1Size;
            }
        }
        EXPECT_EQ(list(kLun).mNumTransTags.load(), tagCount);
        EXPECT_EQ(tags->mNumTransTags.load(), tagCount);
        EXPECT_EQ(tags->mNumTags.load(), tagCount);
        EXPECT_EQ(tags->mNumTransStreams.load(), streams().size());
        EXPECT_EQ(list(kLun).mUnprocessedTransCapacity.load(), sectors);
        EXPECT_EQ(list(kLun).mUsedTransCapacity.load(), sectors);
        EXPECT_EQ(tags->mUsedTransCapacity.load(), sectors);
    }

    // What the trans drain does to the list when it takes tagNextProcess:
    // its tags flagged, their index entries erased, tagNextProcess moved on
    // and the entries below it dropped.
    void takeNextProcess()
    {
        WJTAG* taken = trans()->tagNextProcess;
        ASSERT_NE(taken, nullptr);
        for (WJTAG* t = taken; t != nullptr; t = t->nextTag) {
            t->flags |= WJTAG::TagDispatched;
            index().erase(t->lba);
        }
        trans()->tagNextProcess = taken->nextStream;
        if (trans()->tagNextProcess == nullptr) {
            index().clear();
        } else {
            index().erase(index().begin(), index().lower_bound(trans()->tagNextProcess->lba));
        }
    }

    static constexpr UINT32 kLun = 2;
    // The sectors the last set-up released of the tags it replaced.
    unsigned long released = 0;
};

// 16 writes of 64 sectors from LBA 0: one stream [0, 1024).
std::vector<Write> thousandAndTwentyFourFromZero()
{
    std::vector<Write> writes;
    for (UINT64 lba = 0; lba < 1024; lba += 64) {
        writes.push_back({lba, 64});
    }
    return writes;
}

TEST_F(J1TransSetup, PendingStreamsStayInLbaOrderWithAnIndexEntryForEachNewStream)
{
    struct Case {
        const char* what;
        std::vector<Write> writes;
        std::vector<Shape> streams;
        std::vector<UINT64> keys;
        UINT64 nextProcess;
        UINT64 last;
    };
    const std::vector<Case> cases = {
        {"100, 50 and 200",
         {{100, 8}, {50, 8}, {200, 8}},
         {{50, 8, 1}, {100, 8, 1}, {200, 8, 1}},
         {50, 100, 200},
         50,
         200},
        {"108 continues the stream at 100",
         {{100, 8}, {50, 8}, {200, 8}, {108, 8}},
         {{50, 8, 1}, {100, 16, 2}, {200, 8, 1}},
         {50, 100, 200},
         50,
         200},
        {"a write before 100 grows it at its front, without an entry", {{100, 8}, {92, 8}}, {{92, 16, 2}}, {}, 92, 92},
        {"the gap between 100 and 116 joins them", {{100, 8}, {116, 8}, {108, 8}}, {{100, 24, 3}}, {100}, 100, 100},
        {"a write above every stream goes last", {{50, 8}, {100, 8}}, {{50, 8, 1}, {100, 8, 1}}, {50, 100}, 50, 100},
        {"one that overlaps and starts with another goes before it",
         {{100, 16}, {100, 8}},
         {{100, 8, 1}, {100, 16, 1}},
         {100},
         100,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UINT32 dups = dupsCounted();
        writeAll(c.writes);
        EXPECT_EQ(dupsCounted(), dups);
        EXPECT_EQ(streams(), c.streams);
        EXPECT_EQ(indexKeys(), c.keys);
        ASSERT_NE(trans()->tagNextProcess, nullptr);
        EXPECT_EQ(trans()->tagNextProcess, trans()->tagFirst);
        EXPECT_EQ(trans()->tagNextProcess->lba, c.nextProcess);
        EXPECT_EQ(trans()->tagLast->lba, c.last);
        expectWellLinked();
        expectCountsOfPendingTags();
        startAfresh();
    }
}

TEST_F(J1TransSetup, TheSearchStopsAtTheFirstStreamBelowTheWrite)
{
    writeAll(thousandAndTwentyFourFromZero());
    write({500, 8}); // inside the stream at 0: it overlaps, so a stream of its own
    J1TraceVRBLStream.SetTracing(true);
    std::string traced;
    {
        testconsole::StdoutCapture out;
        write({576, 584 - 576});
        traced = out.text();
    }
    J1TraceVRBLStream.SetTracing(false);
    EXPECT_EQ(streams(), (std::vector<Shape>{{0, 1024, 16}, {500, 8, 1}, {576, 8, 1}}));
    EXPECT_EQ(indexKeys(), (std::vector<UINT64>{0, 500, 576}));
    // The stream at 0 lies below the one at 500, where the search ended.
    EXPECT_EQ(traced.find("overlaps"), std::string::npos) << traced;
    EXPECT_NE(traced.find("SetupTransTag add new tag ("), std::string::npos) << traced;
    expectWellLinked();
    expectCountsOfPendingTags();
}

TEST_F(J1TransSetup, DuplicatesCountAsTheirTransKind)
{
    struct Case {
        const char* what;
        std::vector<Write> pending;
        Write duplicate;
        UINT16 flag;
        std::atomic<UINT32>* statistic;
        std::vector<Write> tagsAfter;
    };
    const std::vector<Case> cases = {
        {"a repeat of the tag at 108",
         {{100, 8}, {108, 32}},
         {108, 32},
         WJTAG::TagTrans1Dup,
         &tags->stats.trans1Dups,
         {{100, 8}, {108, 32}}},
        {"the front of the tag at 108",
         {{100, 8}, {108, 32}},
         {108, 8},
         WJTAG::TagTrans2Dup,
         &tags->stats.trans2Dups,
         {{100, 8}, {108, 8}, {116, 24}}},
        {"the back of the tag at 100",
         {{100, 32}, {132, 8}},
         {124, 8},
         WJTAG::TagTrans3Dup,
         &tags->stats.trans3Dups,
         {{100, 24}, {124, 8}, {132, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(c.pending);
        const UINT32 counted = c.statistic->load();
        const UINT32 allocated = tags->numTagsAllocated();
        ClientRequest* first = requests.back().get();
        WJTAG* tag = write(c.duplicate);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->flags & (WJTAG::TagTrans1Dup | WJTAG::TagTrans2Dup | WJTAG::TagTrans3Dup | WJTAG::TagDuplicate),
                  c.flag);
        EXPECT_EQ(c.statistic->load(), counted + 1);
        EXPECT_EQ(streams(), (std::vector<Shape>{{100, 40, static_cast<UINT32>(c.tagsAfter.size())}}));
        const std::vector<Write> chain = tagsOf(100);
        ASSERT_EQ(chain.size(), c.tagsAfter.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].lba, c.tagsAfter[i].lba) << i;
            EXPECT_EQ(chain[i].length, c.tagsAfter[i].length) << i;
        }
        if (c.flag == WJTAG::TagTrans1Dup) {
            // The repeated write is superseded: finished, its record freed.
            EXPECT_EQ(first->getJ1RefCount(), 0u);
            EXPECT_EQ(tags->numTagsAllocated(), allocated);
            EXPECT_EQ(released, 32u);
        } else {
            EXPECT_EQ(released, 0u);
        }
        EXPECT_EQ(indexKeys(), (std::vector<UINT64>{100}));
        expectWellLinked();
        expectCountsOfPendingTags();
        startAfresh();
    }
}

TEST_F(J1TransSetup, AHeadWithoutAnIndexEntryIsFoundThroughItsNeighbours)
{
    struct Case {
        const char* what;
        Write change; // on the pending streams at 50, 100 and 200
        std::vector<UINT64> keysAfterChange;
        Write next;
        Shape grown;
    };
    const std::vector<Case> cases = {
        {"the head at 100 replaced, then a write above it", {100, 8}, {50, 200}, {108, 8}, {100, 16, 2}},
        {"the head at 100 replaced, then a write below it", {100, 8}, {50, 200}, {92, 8}, {92, 16, 2}},
        {"100 grown at its front, then a write above it", {92, 8}, {50, 200}, {108, 8}, {92, 24, 3}},
        {"100 grown at its front, then a write below it", {92, 8}, {50, 200}, {84, 8}, {84, 24, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll({{50, 8}, {100, 8}, {200, 8}});
        write(c.change);
        EXPECT_EQ(indexKeys(), c.keysAfterChange);
        write(c.next);
        EXPECT_EQ(streams(), (std::vector<Shape>{{50, 8, 1}, c.grown, {200, 8, 1}}));
        EXPECT_EQ(indexKeys(), c.keysAfterChange);
        expectWellLinked();
        expectCountsOfPendingTags();
        startAfresh();
    }
}

TEST_F(J1TransSetup, AfterTheDrainTookEveryStreamANewOneIsAppendedAsTagNextProcess)
{
    struct Case {
        const char* what;
        Write next;
    };
    // A taken stream is never merged with, even when the write continues it.
    const Case cases[] = {{"below the taken streams", {10, 8}}, {"continuing the taken stream at 100", {108, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll({{100, 8}, {50, 8}});
        takeNextProcess();
        takeNextProcess();
        ASSERT_EQ(trans()->tagNextProcess, nullptr);
        WJTAG* tag = write(c.next);
        EXPECT_EQ(streams(), (std::vector<Shape>{{50, 8, 1}, {100, 8, 1}, {c.next.lba, 8, 1}}));
        EXPECT_EQ(trans()->tagNextProcess, tag);
        EXPECT_EQ(trans()->tagLast, tag);
        EXPECT_EQ(trans()->tagFirst->lba, 50u);
        EXPECT_EQ(indexKeys(), (std::vector<UINT64>{c.next.lba}));
        expectWellLinked();
        startAfresh();
    }
}

TEST_F(J1TransSetup, AnIndexEntryOfATakenStreamDoesNotLeadTheSearchAmongTheTakenStreams)
{
    struct Case {
        const char* what;
        std::vector<UINT64> taken;   // 8-sector streams the drain takes, in order
        std::vector<UINT64> pending; // 8-sector streams written after them
        UINT64 lba;                  // of the 8-sector write set up last
        std::vector<UINT64> after;   // the streams then, from tagFirst
        UINT64 placedAfter;
    };
    const std::vector<Case> cases = {
        // From the taken stream at 300 the search would stop at the taken
        // stream at 50, below the write, and put the write among the taken
        // streams, where no drain looks...
        {"with a taken stream below the write", {50, 300}, {100}, 150, {50, 300, 100, 150}, 100},
        // ...or run off the list.
        {"the only taken stream", {300}, {100}, 150, {300, 100, 150}, 100},
        // The search begins at the first pending stream above the write.
        {"pending streams on both sides of the write", {300}, {100, 200, 400}, 250, {300, 100, 200, 250, 400}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (UINT64 lba : c.taken) {
            write({lba, 8});
            takeNextProcess();
        }
        for (UINT64 lba : c.pending) {
            write({lba, 8});
        }
        // An entry left behind for the stream taken at 300.
        index().try_emplace(300, streamAt(300));
        WJTAG* tag = write({c.lba, 8});
        std::vector<Shape> after;
        for (UINT64 lba : c.after) {
            after.push_back({lba, 8, 1});
        }
        EXPECT_EQ(streams(), after);
        ASSERT_NE(tag->prevStream, nullptr);
        EXPECT_EQ(tag->prevStream->lba, c.placedAfter);
        EXPECT_EQ(trans()->tagNextProcess, streamAt(c.pending.front()));
        std::vector<UINT64> keys = c.pending;
        keys.push_back(c.lba);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(indexKeys(), keys);
        expectWellLinked();
        startAfresh();
    }
}

} // namespace
