// The checks every walk of a journalette makes, and the start-up repair of
// atomic sets a power loss cut between slots, from journal images.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <functional>
#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Repair.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/metajournal/J2JournaletteWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

using j2test::filled;
using j2test::JournaletteWriter;

// One journalette's control area and payload, zero until touched.
struct Journalette {
    Journalette()
        : base(static_cast<UINT8*>(mmap(nullptr, j2JournaletteSize, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)))
    {
    }
    ~Journalette() { munmap(base, j2JournaletteSize); }
    // A copy would share base, and the two destructors would unmap the same pages twice.
    Journalette(const Journalette&) = delete;
    Journalette& operator=(const Journalette&) = delete;
    AtomicSet& at(UINT32 offset) { return *reinterpret_cast<AtomicSet*>(base + offset); }
    UINT8* base;
};

// Lays a record straight into memory with all its writes alike and checks nothing, so that unsound
// shapes can be made too. The set ID is left as it was.
void record(AtomicSet& set, UINT16 numTran, UINT16 payload, UINT16 numSecs)
{
    set.magic = J2recordMagic;
    set.numTran = numTran;
    for (UINT16 t = 0; t < numTran; ++t) {
        set.trans()[t].payload = payload;
        set.trans()[t].numSecs = numSecs;
    }
}

struct BoundsCase {
    const char* what;
    UINT32 offset;
    UINT16 numTran;
    // Counted in sectors from the journalette's start, control area included, which is why the
    // first valid value is 34 and not 0.
    UINT16 payload;
    // The top bit is the error-injection mark and no part of the count, so 0x8000 alone means zero
    // sectors.
    UINT16 numSecs;
    bool sound;
};

// The payload runs from sector 34 through 0x42A9. A write of 0x4288 sectors at 34 ends at 34 +
// 0x4288 = 0x42AA, exactly the limit, and one sector more is refused. A record takes 16 bytes plus
// 16 for each write and has to end by j2CtrlSize: with one write at j2CtrlSize - 32 it ends right
// there, at j2CtrlSize - 16 it would end 16 bytes beyond.
const BoundsCase kBoundsCases[] = {
    {"one sector at the payload's start", 0, 1, 34, 1, true},
    {"the payload's last sector", 0, 2, 0x42A9, 1, true},
    {"the whole payload", 0, 1, 34, 0x4288, true},
    {"the whole payload and one sector more", 0, 1, 34, 0x4289, false},
    {"no writes", 0, 0, 34, 1, false},
    {"no sectors", 0, 1, 34, 0, false},
    {"only the error-injection mark", 0, 1, 34, 0x8000, false},
    {"data in the control area", 0, 1, 33, 1, false},
    {"one sector past the payload's end", 0, 1, 0x42AA, 1, false},
    {"records past the control area", 0, 0x7FFF, 34, 1, false},
    {"the last record that leaves room for the next header", j2CtrlSize - 32, 1, 34, 1, true},
    {"a record into the end marker's room", j2CtrlSize - 16, 1, 34, 1, false},
};

class J2RecordBounds : public ::testing::TestWithParam<size_t> {};

TEST_P(J2RecordBounds, ARecordCountsOnlyInsideItsControlAreaAndPayload)
{
    const BoundsCase& c = kBoundsCases[GetParam()];
    Journalette j;
    record(j.at(c.offset), c.numTran, c.payload, c.numSecs);
    EXPECT_EQ(j2RecordSound(j.at(c.offset), c.offset), c.sound) << c.what;
}

// The parameter is an index into the table, so a new row becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(J2Walks, J2RecordBounds, ::testing::Range(size_t(0), std::size(kBoundsCases)));

TEST(J2Walks, AWalkStopsAtTheFirstUnsoundRecordAndNeverLeavesTheControlArea)
{
    Journalette j;
    record(j.at(0), 1, 34, 1);
    // Two writes take 16 + 2 * 16 = 48 bytes, so this set covers 32 to 79. The next header is due
    // at 80, where the memory is still zero and the walk finds its end.
    record(j.at(32), 2, 35, 4);
    J2Walk walk = walkJournalette(j.base);
    EXPECT_TRUE(walk.sound);
    EXPECT_EQ(walk.sets, 2u);
    EXPECT_EQ(walk.last, &j.at(32));
    EXPECT_EQ(walk.end, &j.at(80));

    // Takes the place of the end marker. It turns sound to false, but is not counted itself and
    // does not spoil the two sets before it.
    record(j.at(80), 1, 0x42AA, 1);
    walk = walkJournalette(j.base);
    EXPECT_FALSE(walk.sound) << "data past the payload";
    EXPECT_EQ(walk.sets, 2u);

    // Records with the magic all through the area: the walk ends where no
    // further record fits, never past the area.
    for (UINT32 at = 0; at + 32 <= j2CtrlAreaSize; at += 32) {
        // One write makes a record of exactly 32 bytes, so each ends where the next begins; the
        // 48-byte record at 32 is overwritten on the way.
        record(j.at(at), 1, 34, 1);
    }
    walk = walkJournalette(j.base);
    EXPECT_FALSE(walk.sound);
    EXPECT_EQ(walk.sets, j2CtrlSize / 32);
    // No end marker was reached, so there is no position to give. Code that uses end has to test
    // it for null first, as the reset test below does.
    EXPECT_EQ(walk.end, nullptr);
}

TEST(J2Walks, AResetLeavesNoSetIdWhereTheNextCommitGoes)
{
    UINT8* memory = static_cast<UINT8*>(
        mmap(nullptr, J2PARTITIONSZ, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    J2SoftJournal j2;
    j2.attach(memory);
    j2.buildFresh();
    // The writer takes the slot and then the buffer, while buffers is indexed by buffer and then
    // slot: both name slot 2, buffer 1.
    JournaletteWriter writer(j2, 2, 1);
    writer.addSet(0x123456789ULL, {{100, filled(1, 0x11)}});
    j2.resetSoftJournalette(2, 1);
    const J2Walk walk = walkJournalette(j2.buffers[1][2].journalette);
    ASSERT_NE(walk.end, nullptr);
    EXPECT_EQ(walk.sets, 0u);
    // The end is now the first record position, just where the old ID stood. A reset that cleared
    // the magic alone would pass the count above and fail here.
    EXPECT_EQ(walk.end->setID.get(), 0u) << "a repair would read the old set's ID here";
    munmap(memory, J2PARTITIONSZ);
}

// A journal image as a restart finds it, and what the repair makes of it.
struct TornCase {
    const char* what;
    // Runs on a freshly built journal, before the manager's Initialize looks at it.
    std::function<void(J2SoftJournal&)> prepare;
    std::vector<UINT64> slot1;
    std::vector<UINT64> slot4;
    unsigned repairs;
    unsigned buf = 0; // slot 1's active buffer
};

// Lies between the other IDs the cases use, 2 and 3 below it and 7 above, so that both orders
// occur.
constexpr UINT64 kSet = 5;

// An entry of `writes` one-sector writes, published or cut before its magic.
void put(JournaletteWriter& writer, UINT64 id, bool published, size_t writes = 1)
{
    // A cut record is complete but for its magic, so its ID can still be matched. The writer moves
    // on either way: a further put lands behind the cut record.
    writer.addSet(id, std::vector<j2test::Write>(writes, j2test::Write{100, filled(1, UINT8(id))})).magic =
        published ? J2recordMagic : 0;
    writer.markDirty();
}

// The set IDs of the chain, in order.
std::vector<UINT64> chainIds(UINT8* journalette)
{
    // The walk ends at a record without its magic, so a cut set shows up here only once the repair
    // has published it.
    std::vector<UINT64> ids;
    (void)walkJournalette(journalette, [&](AtomicSet& set) { ids.push_back(set.setID.get()); });
    return ids;
}

// Set `kSet` published on slot 1 and cut before its magic on slot 4, every
// disk's active buffer and the journal's on `buf`.
void cutAfterSlot1(J2SoftJournal& j2, unsigned buf)
{
    // The headers have to agree on the buffer: with slot 4 on the other one the set would not be
    // repaired, as a case below shows.
    j2.soft()->bufferInUse = buf;
    for (unsigned d = 0; d < maxDisks; ++d) {
        j2.header(d).active = buf;
    }
    JournaletteWriter slot1(j2, 1, buf);
    JournaletteWriter slot4(j2, 4, buf);
    put(slot1, 3, true);
    // Two writes against slot 1's one put kSet 48 bytes into slot 4's chain but 32 into slot 1's,
    // so one slot's offset cannot serve for the other.
    put(slot4, 3, true, 2);
    put(slot1, kSet, true, 2);
    put(slot4, kSet, false, 3);
}

const TornCase kTornCases[] = {
    {"cut before any magic",
     [](J2SoftJournal& j2) {
         // No slot has published the set, so it does not count as committed and stays out of both
         // chains.
         JournaletteWriter slot1(j2, 1, 0);
         JournaletteWriter slot4(j2, 4, 0);
         put(slot1, kSet, false);
         put(slot4, kSet, false);
     },
     {},
     {},
     0},
    {"cut between slots 1 and 4, buffer 0 active",
     [](J2SoftJournal& j2) { cutAfterSlot1(j2, 0); },
     {3, kSet},
     {3, kSet},
     1},
    {"cut between slots 1 and 4, buffer 1 active",
     [](J2SoftJournal& j2) { cutAfterSlot1(j2, 1); },
     {3, kSet},
     {3, kSet},
     1,
     1},
    {"slot 4's last record of a newer set",
     [](J2SoftJournal& j2) {
         JournaletteWriter slot1(j2, 1, 0);
         JournaletteWriter slot4(j2, 4, 0);
         // IDs in a chain need not rise. A repair that took a last ID above kSet as proof that
         // slot 4 already had the set would miss this cut.
         put(slot4, 7, true);
         put(slot1, kSet, true);
         put(slot4, kSet, false);
     },
     {kSet},
     {7, kSet},
     1},
    {"a stale record of the set behind slot 4's end",
     [](J2SoftJournal& j2) {
         JournaletteWriter slot1(j2, 1, 0);
         JournaletteWriter slot4(j2, 4, 0);
         put(slot1, kSet, true);
         put(slot4, 2, true);
         put(slot4, 0, false); // the end: a position cleared by the last commit
         // The ID matches, but only the record at the end position may be completed, and that one
         // has ID 0.
         put(slot4, kSet, false);
     },
     {kSet},
     {2},
     0},
    {"slot 4 on the other buffer",
     [](J2SoftJournal& j2) {
         JournaletteWriter slot1(j2, 1, 0);
         JournaletteWriter slot4(j2, 4, 1);
         // Slot 4's cut record has the right ID but lies in buffer 1, while slot 1 published in
         // buffer 0, so the two are not taken for one set.
         j2.header(4).active = 1;
         put(slot1, kSet, true);
         put(slot4, kSet, false);
     },
     {kSet},
     {},
     0},
    {"the cut record reaches past its payload",
     [](J2SoftJournal& j2) {
         JournaletteWriter slot1(j2, 1, 0);
         JournaletteWriter slot4(j2, 4, 0);
         put(slot1, kSet, true);
         put(slot4, kSet, false);
         // 0x42AA is the first sector past the payload. Publishing this record would put an
         // unsound one into the chain, so it stays cut although its ID matches.
         reinterpret_cast<AtomicSet*>(slot4.start())->trans()[0].payload = 0x42AA;
     },
     {kSet},
     {},
     0},
};

class J2TornSet : public teststate::TempStateFolderTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(J2TornSet, ASetPublishedOnLowerSlotsOnlyIsCompletedAndNothingElseIsRevived)
{
    const TornCase& c = kTornCases[GetParam()];
    SCOPED_TRACE(c.what);
    const std::string output = childtest::passesInChild([&] {
        SystemManager::GetInstance()->mEventLog = new EventLogManager;
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        // A second view of the partition the manager works on: what prepare writes through it is
        // what Initialize finds. The fresh build has to come before prepare, or it would undo the
        // prepared records.
        J2SoftJournal found;
        found.attach(nvram::GetInstance()->GetBuffer(nvram::J2PARTITIONID));
        found.buildFresh();
        c.prepare(found);
        EXPECT_EQ(J2Manager::GetInstance()->Initialize().value, StatusCode::Success);
        const J2SoftJournal& j2 = J2Manager::GetInstance()->softJournal();
        // Taken from the header and not from c.buf, since one case has slot 4 on another buffer
        // than slot 1.
        const unsigned slot4Buf = qvAtomicGet32(&found.header(4).active);
        EXPECT_EQ(chainIds(j2.buffers[c.buf][1].journalette), c.slot1);
        EXPECT_EQ(chainIds(j2.buffers[slot4Buf][4].journalette), c.slot4);
    });
    const std::string event = "J2: Repaired " + std::to_string(c.repairs) + " broken sub-transactions in the journal";
    // With repairs at 0 this looks for the line that reports 0 and requires that it be absent.
    EXPECT_EQ(output.find(event) != std::string::npos, c.repairs != 0) << c.what << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(J2Repair, J2TornSet, ::testing::Range(size_t(0), std::size(kTornCases)));

} // namespace
