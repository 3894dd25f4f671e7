// Seeded runs of host writes and unmaps through the real set-up, drains and
// release of one LUN's tag streams, held against a model of the sectors
// still to be written back: every such sector stays under a journalled tag
// until an element that covers it is released, every element keeps within
// what a write-back can take, and once all is drained nothing is left
// counted, linked, indexed or referenced.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1TagList.h"
#include "tests/ixo/writejournal/J1SetupFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr UINT32 kLun = 2;
constexpr UINT32 kClusterSizeBits = 12; // 8 sectors
constexpr UINT64 kLbaSpace = 6000;
constexpr UINT32 kMostTagSectors = 4608;
// Lengths that repeat, continue and cut one another often.
constexpr UINT32 kRepeatingLengths[] = {1, 3, 8, 16, 24, 32, 64, 72, 128, 256, 1152, 4608};

class J1StreamModel : public J1SetupTest {
protected:
    void SetUp() override
    {
        J1SetupTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        savedPackInfo = SystemDrivePackInfo;
        testconsole::consoleOf([] {
            SystemDrivePackInfo.ClearClusterSizeBits();
            SystemDrivePackInfo.SetClusterSizeBits(kClusterSizeBits);
        });
    }
    void TearDown() override
    {
        inFlight.clear();
        SystemDrivePackInfo = savedPackInfo;
        J1SetupTest::TearDown();
    }

    // A write or unmap as the journal takes it: its store referenced for
    // the cache and for its tag, then set up.
    void write(UINT64 lba, UINT32 length, bool unmap)
    {
        ClientRequest& request = journalled(kLun, lba, length, unmap ? DataStore::Unmap : DataStore::Normal);
        request.writeStore->IncRef();
        request.writeStore->IncRef();
        ASSERT_NE(tags->SetupTag(request), nullptr);
        for (UINT64 sector = lba; sector < lba + length; ++sector) {
            unwritten[sector] = true;
        }
    }

    // One drain of the kind, as the drain thread calls it; the element
    // waits for its write-back.
    void drain(bool transIO, bool oneAtATime)
    {
        J1TagList& tagList = list(kLun);
        if ((transIO ? tagList.GetNumTransTags() : tagList.GetNumBulkTags()) == 0) {
            return;
        }
        auto pwe = std::make_unique<SlabPostWriteElem>();
        pwe->transIO = transIO;
        pwe->oneAtATime = oneAtATime;
        bool listDrained = false;
        unsigned long capacityDrained = 0;
        const unsigned long sectorLimit = oneAtATime ? 1 : kMostTagSectors;
        if (transIO) {
            tagList.DrainTransTagList(*pwe, sectorLimit, listDrained, capacityDrained);
        } else {
            tagList.DrainBulkTagList(*pwe, sectorLimit, listDrained, capacityDrained);
        }
        expectWritableElement(*pwe);
        inFlight.push_back(std::move(pwe));
    }

    // What one write-back takes: 1 to 64 entries in ascending LBA order, none
    // overlapping the next, at most 4608 sectors in all.
    static void expectWritableElement(const PostWriteElem& pwe)
    {
        ASSERT_GE(pwe.numEntries, 1u);
        ASSERT_LE(pwe.numEntries, PostWriteElem::MAX_SETS);
        ASSERT_LE(pwe.totalLength, kMostTagSectors);
        UINT32 sectors = 0;
        for (UINT32 i = 0; i < pwe.numEntries; ++i) {
            const PostWriteElem::Entry& entry = pwe.entries[i];
            sectors += entry.length;
            if (i + 1 < pwe.numEntries) {
                ASSERT_LE(entry.lba + entry.length, pwe.entries[i + 1].lba) << "entry " << i;
            }
        }
        ASSERT_EQ(sectors, pwe.totalLength);
    }

    // The element written back (its entries' sectors now on the disks, as
    // the cache holds them) and its tags released.
    void release(size_t index)
    {
        std::unique_ptr<SlabPostWriteElem> pwe = std::move(inFlight[index]);
        inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(index));
        for (UINT32 i = 0; i < pwe->numEntries; ++i) {
            const PostWriteElem::Entry& entry = pwe->entries[i];
            for (UINT64 sector = entry.lba; sector < entry.lba + entry.length; ++sector) {
                unwritten[sector] = false;
            }
        }
        (void)tags->Destroy(*pwe);
    }

    // Every stream of both lists well formed, and every sector still to be
    // written back under one of their tags.
    void expectNothingLost()
    {
        std::vector<bool> covered(unwritten.size());
        J1TagList& tagList = list(kLun);
        for (const _wjtagheader* header : {tagList.pTransTagHeader, tagList.pBulkTagHeader}) {
            const WJTAG* previous = nullptr;
            for (const WJTAG* stream = header->tagFirst; stream != nullptr; stream = stream->nextStream) {
                ASSERT_EQ(stream->prevStream, previous);
                expectStream(*stream, covered);
                previous = stream;
            }
            ASSERT_EQ(header->tagLast, previous);
        }
        for (UINT64 sector = 0; sector < unwritten.size(); ++sector) {
            ASSERT_TRUE(!unwritten[sector] || covered[sector]) << "sector " << sector << " lost its tag";
        }
    }

    // A stream's tags follow one another in LBA order and add up to it.
    static void expectStream(const WJTAG& stream, std::vector<bool>& covered)
    {
        UINT64 next = stream.lba;
        UINT32 count = 0;
        const WJTAG* last = nullptr;
        for (const WJTAG* tag = &stream; tag != nullptr && count <= J1TagPoolSize; tag = tag->nextTag) {
            ASSERT_EQ(tag->lba, next) << "stream at " << stream.lba << ", tag " << count;
            for (UINT64 sector = tag->lba; sector < tag->lba + tag->writeLength; ++sector) {
                covered[sector] = true;
            }
            next += tag->writeLength;
            last = tag;
            ++count;
        }
        ASSERT_EQ(next - stream.lba, stream.streamLength) << "stream at " << stream.lba;
        ASSERT_EQ(count, stream.numTags) << "stream at " << stream.lba;
        ASSERT_EQ(last, stream.lastTag) << "stream at " << stream.lba;
    }

    // Drains and releases until no tag is left.
    void drainAll()
    {
        while (list(kLun).GetNumTransTags() != 0 || list(kLun).GetNumBulkTags() != 0 || !inFlight.empty()) {
            drain(true, false);
            drain(false, false);
            while (!inFlight.empty() && !HasFatalFailure()) {
                release(0);
            }
            ASSERT_FALSE(HasFatalFailure());
        }
    }

    void expectNothingLeft()
    {
        for (bool sector : unwritten) {
            ASSERT_FALSE(sector);
        }
        J1TagList& tagList = list(kLun);
        EXPECT_EQ(tags->numTagsAllocated(), 0u);
        for (const std::atomic<UINT32>* count :
             {&tags->mNumTags, &tags->mNumTransStreams, &tags->mNumBulkStreams, &tags->mUnprocessedCapacity,
              &tags->mUsedCapacity, &tagList.mUnprocessedTransCapacity, &tagList.mUnprocessedBulkCapacity,
              &tagList.mUsedTransCapacity, &tagList.mUsedBulkCapacity}) {
            EXPECT_EQ(count->load(), 0u);
        }
        EXPECT_EQ(tagList.pTransTagHeader->tagFirst, nullptr);
        EXPECT_EQ(tagList.pBulkTagHeader->tagFirst, nullptr);
        EXPECT_TRUE(tagList.mStartLbaIndex.empty());
        for (const std::unique_ptr<ClientRequest>& request : requests) {
            EXPECT_EQ(request->j1RefCount.load(), 0u);
        }
    }

    std::vector<bool> unwritten = std::vector<bool>(kLbaSpace + kMostTagSectors);
    std::vector<std::unique_ptr<SlabPostWriteElem>> inFlight;
    SYSTEM_DRIVE_PACK_INFO savedPackInfo{};
};

TEST_F(J1StreamModel, WritesDrainedAndReleasedInAnyOrderKeepEverySectorJournalledUntilWritten)
{
    constexpr unsigned kSeeds = 24;
    constexpr int kSteps = 150;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        startAfresh();
        unwritten.assign(unwritten.size(), false);
        std::mt19937 random(seed);
        // Odd seeds write a few lengths over a small space, so that writes
        // repeat, cut and join one another; even seeds spread any lengths.
        const bool crowded = seed % 2 != 0;
        tags->maxBulkSets = seed % 3 == 0 ? 1 + random() % 3 : 12;
        tags->maxTransSets = seed % 5 == 0 ? 1 + random() % 4 : 64;
        for (int step = 0; step < kSteps; ++step) {
            const UINT32 action = random() % 10;
            if (action < 6) {
                const bool bulk = random() % 3 == 0;
                const UINT32 length = crowded ? kRepeatingLengths[random() % std::size(kRepeatingLengths)]
                                              : (bulk ? 65 + random() % (kMostTagSectors - 64) : 1 + random() % 64);
                const UINT64 lba = crowded || random() % 4 == 0 ? (random() % 40) * 8 : random() % kLbaSpace;
                write(lba, length, random() % 7 == 0);
            } else if (action < 8) {
                drain(random() % 2 == 0, random() % 4 == 0);
            } else if (!inFlight.empty()) {
                release(random() % inFlight.size());
            }
            ASSERT_FALSE(HasFatalFailure()) << "step " << step;
            expectNothingLost();
            ASSERT_FALSE(HasFatalFailure()) << "step " << step;
        }
        drainAll();
        expectNothingLeft();
        ASSERT_FALSE(HasFailure());
    }
}

} // namespace
