// Commits into the journal partition: each touched slot's entry with its
// records and payload, the cached ranges handed over, the room check with
// its spills on demand, and the refusal of a slot no disk is bound to.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Records.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/metajournal/J2JournalChild.h"
#include "tests/support/Eventually.h"

namespace {

using j2child::inJournal;
using j2child::j2;

DataWindow filled(unsigned long bytes, UINT8 fill)
{
    DataWindow window(bytes, 0, bytes);
    std::vector<UINT8> data(bytes, fill);
    DataBuffer buffer{static_cast<UINT32>(bytes), data.data()};
    (void)window.Write(buffer); // fresh memory: cannot fail
    return window;
}

// Stages `sectors` of `fill` through a tracker of the family, as the disk
// manager does for a metadata write; `inject` marks it error-injected.
StatusCode stage(IOTracker& iot, UINT16 slot, UINT64 lba, UINT32 sectors, UINT8 fill, bool inject = false)
{
    IOTracker meta(iot);
    meta.mClid = iot.mClid;
    if (inject) {
        meta.mFlags |= IOTracker::kInjectedError;
    }
    DataWindow window = filled(sectors * 512ul, fill);
    return j2().writeData(slot, window, lba, meta);
}

const AtomicSet& entryAt(unsigned slot, unsigned buffer, UINT32 ctrlOffset = 0)
{
    return *reinterpret_cast<const AtomicSet*>(j2().softJournal().buffers[buffer][slot].journalette + ctrlOffset);
}

struct Record {
    UINT16 slot;
    UINT64 lba;
    UINT16 numSecs;
    UINT16 payload;
    UINT8 fill;
};

class J2CommitTest : public j2child::JournalChildTest {};

// Slots 1 and 4 only, each an entry of the set's records in staging
// order with the same set id, the extra handles on the lower slot alone;
// an error-injected write marked, two writes of one block two records;
// the 10 bytes after each entry cleared for the repair's read.
TEST_F(J2CommitTest, ASetLandsOnlyOnItsSlotsEachWithItsRecordsAndPayload)
{
    inJournal([] {
        const Record expected[] = {
            {1, 7, 1, 34, 0x11},
            {4, 100, 2, 34, 0x41},
            {1, 7, 1, 35, 0x12},
            {4, 300, 0x8001, 36, 0x44},
        };
        // What an older chain left where the new end markers go.
        for (UINT32 slot : {1u, 4u}) {
            memset(j2().softJournal().buffers[0][slot].journalette + 48, 0xA5, 10);
            *reinterpret_cast<UINT16*>(j2().softJournal().buffers[0][slot].journalette + 48) = J2recordMagic;
        }
        IOTracker iot(IOTracker::WRITE);
        CacheTrackerObject written(0, 0, 0, &iot);
        CacheTrackerObject extra(0, 0, 0, &iot);
        iot.mClid = &written;
        for (const Record& r : expected) {
            ASSERT_EQ(stage(iot, r.slot, r.lba, r.numSecs & 0x7FFF, r.fill, r.numSecs & 0x8000).value,
                      StatusCode::Success);
        }
        EXPECT_TRUE(written.mDirty) << "staged ranges are dirty until the commit";
        ASSERT_EQ(j2().addClid(iot, &extra).value, StatusCode::Success);
        const J2need need4 = iot.set->need[4];
        ASSERT_EQ(iot.commit().value, StatusCode::Success);

        for (unsigned slot = 0; slot < maxDisks; ++slot) {
            const bool touched = slot == 1 || slot == 4;
            EXPECT_EQ(entryAt(slot, 0).valid(), touched) << slot;
            EXPECT_EQ(isClean(j2().softJournal().header(slot), 0), !touched) << slot;
        }
        unsigned index[maxDisks] = {};
        for (const Record& r : expected) {
            const AtomicSet& entry = entryAt(r.slot, 0);
            const J2Transaction& t = entry.trans()[index[r.slot]++];
            EXPECT_EQ(t.lba.get(), r.lba);
            EXPECT_EQ(t.numSecs, r.numSecs);
            EXPECT_EQ(t.payload, r.payload);
            const UINT8* data = j2().softJournal().buffers[0][r.slot].journalette + t.payload * 512u;
            EXPECT_EQ(std::vector<UINT8>(data, data + t.sectors() * 512),
                      std::vector<UINT8>(t.sectors() * 512, r.fill));
        }
        for (unsigned slot : {1u, 4u}) {
            const AtomicSet& entry = entryAt(slot, 0);
            EXPECT_EQ(entry.numTran, 2);
            EXPECT_EQ(entry.setID.get(), iot.getID());
            const UINT8* end = reinterpret_cast<const UINT8*>(entry.next());
            EXPECT_EQ(std::vector<UINT8>(end, end + 10), std::vector<UINT8>(10, 0)) << "end marker of slot " << slot;
        }
        EXPECT_NE(entryAt(1, 0).extraClids.get(), 0u);
        EXPECT_EQ(entryAt(4, 0).extraClids.get(), 0u);
        EXPECT_EQ(j2().softJournal().space[4].ctrl, j2CtrlSize - need4.ctrl);
        EXPECT_EQ(j2().softJournal().space[4].payload, j2PayloadSize - 3 * 512);
        EXPECT_EQ(j2().softJournal().space[0].ctrl, j2CtrlSize) << "an untouched slot keeps its room";
        EXPECT_FALSE(written.mDirty);
        EXPECT_TRUE(written.J2Pinned()) << "pinned until the spill";
        EXPECT_TRUE(extra.J2Pinned());
        EXPECT_EQ(j2().openSetCount(), 0u);
        EXPECT_EQ(qvAtomicGet32(&written.mEvictionCount), 4u) << "one pin for each write";
        // What the spill does with the pins once the data is on the disk.
        while (written.J2Pinned()) {
            written.J2AllowEviction();
        }
        extra.J2AllowEviction();
    });
}

// A handle whose deletion shows: the journal deletes a handle its owner
// has let go of with its last pin.
class WatchedHandle : public CacheTrackerObject {
public:
    explicit WatchedHandle(IOTracker* io) : CacheTrackerObject(0, 0, 0, io) {}
    ~WatchedHandle() override { ++deletions; }
    static inline int deletions = 0;
};

constexpr UINT16 kRemovedSlot = 3;
constexpr UINT16 kBoundSlot = 1;

struct ReleasedHandleCase {
    const char* what;
    std::vector<UINT16> writes;
    bool alsoExtra;
};

class J2CommitReleasedHandle : public j2child::JournalChildTest,
                               public ::testing::WithParamInterface<ReleasedHandleCase> {};

// A set staged while its disk was there and committed after the removal
// cleansed the slot's journalettes: the write into the removed slot keeps
// no pin, yet the handle lives on while another write or the extra list
// still pins it, until the spill that lets go of the last pin.
TEST_P(J2CommitReleasedHandle, OutlivesTheCommitWhileAnotherRecordPinsIt)
{
    const ReleasedHandleCase c = GetParam();
    inJournal([&] {
        IOTracker iot(IOTracker::WRITE);
        auto* handle = new WatchedHandle(&iot);
        iot.mClid = handle;
        UINT64 lba = 10;
        for (const UINT16 slot : c.writes) {
            ASSERT_EQ(stage(iot, slot, lba++, 1, 0x5A).value, StatusCode::Success);
        }
        if (c.alsoExtra) {
            ASSERT_EQ(j2().addClid(iot, handle).value, StatusCode::Success);
        }
        ASSERT_FALSE(handle->ReleaseToJournal()) << "the commit still has to pin it";
        // What the removal leaves of the slot.
        j2child::journal().header(kRemovedSlot).valid = 0;
        j2child::journal().journaletteCleansed[0][kRemovedSlot] = 1;
        WatchedHandle::deletions = 0;
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        ASSERT_EQ(WatchedHandle::deletions, 0) << c.what;
        EXPECT_EQ(qvAtomicGet32(&handle->mEvictionCount), CacheTrackerObject::kOwnerReleased | 1) << c.what;
        handle->J2AllowEviction(); // the spill of the pinning record
        EXPECT_EQ(WatchedHandle::deletions, 1) << c.what;
    });
}

INSTANTIATE_TEST_SUITE_P(
    J2Commit, J2CommitReleasedHandle,
    ::testing::Values(ReleasedHandleCase{"removed slot's write first", {kRemovedSlot, kBoundSlot}, false},
                      ReleasedHandleCase{"bound slot's write first", {kBoundSlot, kRemovedSlot}, false},
                      ReleasedHandleCase{"extra list beside the removed slot's write", {kRemovedSlot}, true}));

// A later set goes behind the earlier one; a set fitting the room left
// exactly spills nothing; one byte short spills on demand into the other
// buffer, for control and for payload room alike.
struct RoomCase {
    const char* what;
    UINT32 ctrlFree;
    UINT32 payloadFree;
    UINT32 spillsCtrl;
    UINT32 spillsPayload;
};

class J2CommitRoom : public j2child::JournalChildTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(J2CommitRoom, ASetThatDoesNotFitSpillsOnDemandFirst)
{
    const RoomCase c = GetParam();
    inJournal([&] {
        {
            IOTracker first(IOTracker::WRITE);
            ASSERT_EQ(stage(first, 2, 10, 1, 0x01).value, StatusCode::Success);
            ASSERT_EQ(first.commit().value, StatusCode::Success);
        }
        // No disk stands behind the journal: a spill of the buffer given
        // up fails and unbinds the slot. Held, the spill waits until the
        // checks are done and cannot unbind it under the commit.
        LockObject::ExclusiveLockInstance spills(&j2().rJ2Flush);
        // The set below needs 32 bytes of control and 1,024 of payload.
        j2child::journal().space[2] = {c.ctrlFree, c.payloadFree};
        const J2Manager::Stats before = j2().stats;
        IOTracker second(IOTracker::WRITE);
        ASSERT_EQ(stage(second, 2, 20, 2, 0x02).value, StatusCode::Success);
        ASSERT_EQ(second.commit().value, StatusCode::Success);
        const bool spilled = c.spillsCtrl + c.spillsPayload != 0;
        EXPECT_EQ(j2().stats.spillsOnDemand - before.spillsOnDemand, spilled ? 1u : 0u) << c.what;
        EXPECT_EQ(j2().stats.spillsOnDemandCtrl - before.spillsOnDemandCtrl, c.spillsCtrl) << c.what;
        EXPECT_EQ(j2().stats.spillsOnDemandPayload - before.spillsOnDemandPayload, c.spillsPayload) << c.what;
        const unsigned buffer = spilled ? 1 : 0;
        EXPECT_EQ(j2().softJournal().header(2).active, buffer) << c.what;
        const AtomicSet& entry = entryAt(2, buffer, spilled ? 0 : 32);
        ASSERT_TRUE(entry.valid()) << c.what;
        EXPECT_EQ(entry.setID.get(), second.getID());
        EXPECT_EQ(entry.trans()[0].payload, spilled ? 34 : 35) << c.what;
        EXPECT_EQ(j2().softJournal().space[2].ctrl, (spilled ? j2CtrlSize : c.ctrlFree) - 32) << c.what;
    });
}

INSTANTIATE_TEST_SUITE_P(J2CommitRoom, J2CommitRoom,
                         ::testing::Values(RoomCase{"room to spare", j2CtrlSize - 32, j2PayloadSize - 512, 0, 0},
                                           RoomCase{"exact fit", 32, 1024, 0, 0},
                                           RoomCase{"control one short", 31, 1024, 1, 0},
                                           RoomCase{"payload one short", 32, 1023, 0, 1}));

// Windows of every shape a write may bring: the payload holds their
// bytes whole and in order, and nothing past them.
struct ShapeCase {
    const char* what;
    std::function<DataWindow()> make;
};

// A window over a new store of `blocks` blocks of `blockBytes`, each of
// its `sectors` filled with its own number from `first` on.
DataWindow numbered(unsigned long blocks, unsigned long blockBytes, UINT32 sectors, UINT8 first)
{
    DataWindow window(blocks, blockBytes, 0, sectors * 512ul);
    std::vector<UINT8> data(sectors * 512ul);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<UINT8>(first + i / 512);
    }
    DataBuffer buffer{static_cast<UINT32>(data.size()), data.data()};
    (void)window.Write(buffer); // fresh memory: cannot fail
    return window;
}

class J2CommitShape : public j2child::JournalChildTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(J2CommitShape, LaysTheWindowsBytesInOrder)
{
    const ShapeCase c = GetParam();
    inJournal([&] {
        memset(j2().softJournal().buffers[0][2].payload, 0xEE, 8 * 512);
        IOTracker iot(IOTracker::WRITE);
        IOTracker meta(iot);
        DataWindow window = c.make();
        ASSERT_EQ(window.GetLength(), 4 * 512ul) << c.what;
        ASSERT_EQ(j2().writeData(2, window, 50, meta).value, StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        const UINT8* data = j2().softJournal().buffers[0][2].payload;
        for (unsigned sector = 0; sector < 5; ++sector) {
            const UINT8 expected = sector < 4 ? static_cast<UINT8>(1 + sector) : 0xEE;
            EXPECT_EQ(std::vector<UINT8>(data + sector * 512, data + (sector + 1) * 512),
                      std::vector<UINT8>(512, expected))
                << c.what << ", sector " << sector;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(J2Commit, J2CommitShape,
                         ::testing::Values(ShapeCase{"one block", [] { return numbered(1, 4096, 4, 1); }},
                                           ShapeCase{"inside one block, from an offset",
                                                     [] {
                                                         DataWindow whole = numbered(1, 4096, 6, 0);
                                                         return DataWindow(whole, 512, 4 * 512);
                                                     }},
                                           ShapeCase{"across two blocks of its store",
                                                     [] { return numbered(2, 1024, 4, 1); }},
                                           ShapeCase{"two panes", [] {
                                                         DataWindow window = numbered(1, 4096, 1, 1);
                                                         DataWindow rest = numbered(1, 4096, 3, 2);
                                                         window.add(rest);
                                                         return window;
                                                     }}));

// No spill would ever empty the journalettes of a slot without a disk; a
// staged write is refused there as an unjournalled one would be.
TEST_F(J2CommitTest, ASlotNoDiskIsBoundToTakesNoWrite)
{
    inJournal([] {
        j2().softJournal().header(3).valid = 0;
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(stage(iot, 3, 10, 1, 0x03).value, StatusCode::DiskNotPresent);
        EXPECT_FALSE(iot.set->isOpen());
        EXPECT_EQ(j2().openSetCount(), 0u);
        EXPECT_EQ(iot.commit().value, StatusCode::Success) << "nothing staged, nothing to commit";
        EXPECT_TRUE(isClean(j2().softJournal().header(3)));
    });
}

// The tick the state dump gives as the last write's.
UINT32 dumpedWriteTick()
{
    std::ostringstream os;
    j2().Dump(os, false);
    const std::string label = "Last write time  : ";
    const std::string dump = os.str();
    const size_t at = dump.find(label);
    return at == std::string::npos ? 0 : static_cast<UINT32>(std::stoul(dump.substr(at + label.size())));
}

UINT32 tick() { return static_cast<UINT32>(vx::tickGet()); }

// Ticks apart, so that a write that moved the time shows.
void awaitTickAfter(UINT32 tick0)
{
    ASSERT_TRUE(testwait::eventually([&] { return tick() > tick0; }));
}

TEST_F(J2CommitTest, TheDumpShowsTheTickOfTheLastStagedWriteNotOfARefusedOne)
{
    inJournal([] {
        awaitTickAfter(0);
        IOTracker iot(IOTracker::WRITE);
        const UINT32 before = tick();
        ASSERT_EQ(stage(iot, 1, 10, 1, 0x01).value, StatusCode::Success);
        const UINT32 staged = dumpedWriteTick();
        EXPECT_GE(staged, before);
        EXPECT_LE(staged, tick());
        awaitTickAfter(staged);
        j2().softJournal().header(3).valid = 0;
        EXPECT_EQ(stage(iot, 3, 10, 1, 0x03).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(dumpedWriteTick(), staged);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_EQ(dumpedWriteTick(), staged) << "a commit is not a write";
    });
}

} // namespace
