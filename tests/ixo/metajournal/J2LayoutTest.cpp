// The J2 partition as the journal builds, keeps or refuses it at a start,
// its mirror of addresses, and the ident blocks on real image disks.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/metajournal/J2IdentBlock.h"
#include "ixo/metajournal/J2Layout.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Records.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/TempStateFolder.h"

namespace {

// Sparse, zero until touched, as journal memory fresh from the kernel.
struct Partition {
    // The mapping is anonymous and private, so untouched pages read as zero and take no memory.
    // MAP_NORESERVE keeps the full partition size from being charged up front, as the tests touch
    // only small parts of it.
    Partition()
        : base(static_cast<UINT8*>(
              mmap(nullptr, J2PARTITIONSZ, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)))
    {
    }
    ~Partition() { munmap(base, J2PARTITIONSZ); }
    // The destructor unmaps base, so a copy would unmap the same range twice.
    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;
    UINT8* base;
};

// Reads the place of a set's magic, the first two bytes of a journalette. Zero there means that
// the chain is empty.
UINT16 firstHalfword(const UINT8* at)
{
    UINT16 value;
    memcpy(&value, at, sizeof value);
    return value;
}

// What every freshly built partition holds, at `base`; the room left in
// each active journalette only where it was built, not merely found.
void expectFresh(const J2SoftJournal& j2, const UINT8* base, bool built = true)
{
    const j2soft& soft = *j2.soft();
    EXPECT_EQ(soft.magic, J2signature);
    EXPECT_EQ(soft.bufferInUse, 0u);
    for (unsigned d = 0; d < maxDisks; ++d) {
        const J2diskHeader& dh = soft.diskHeaders[d];
        // Offsets are written out as numbers so that a change of layout shows up here. The first
        // journalette starts at 0x400 and each disk takes 0x10AA900 bytes, twice the 0x855480 of
        // one journalette; disk 1 therefore starts at 0x10AAD00.
        const UINT32 p = 0x400 + d * 0x10AA900;
        EXPECT_EQ(dh.magic, J2signature) << d;
        EXPECT_EQ(dh.diskNum, d);
        EXPECT_EQ(dh.valid, 0) << d;
        EXPECT_EQ(dh.active, 0u) << d;
        EXPECT_TRUE(isClean(dh)) << d;
        EXPECT_EQ(dh.location[0].journalette, p) << d;
        // The control area takes the first 0x4400 bytes of a journalette, which is 34 sectors of
        // 512, and the payload follows.
        EXPECT_EQ(dh.location[0].payload, p + 0x4400) << d;
        EXPECT_EQ(dh.location[1].journalette, p + 0x855480) << d;
        EXPECT_EQ(dh.location[1].payload, p + 0x859880) << d;
        for (unsigned b = 0; b < maxBufs; ++b) {
            EXPECT_EQ(j2.buffers[b][d].journalette, base + dh.location[b].journalette) << d << "/" << b;
            EXPECT_EQ(j2.buffers[b][d].payload, base + dh.location[b].payload) << d << "/" << b;
            EXPECT_EQ(firstHalfword(j2.buffers[b][d].journalette), 0) << d << "/" << b;
        }
        EXPECT_EQ(j2.location[d].journalette, j2.buffers[0][d].journalette);
        if (built) {
            // Ten bytes less than the 0x4400 (17408) of the control area: room for the two-byte
            // magic and eight-byte set ID that end the chain.
            EXPECT_EQ(j2.space[d].ctrl, 17398u);
            // The rest of the journalette: 0x855480 less 0x4400 is 0x851080, or 8720512 bytes.
            EXPECT_EQ(j2.space[d].payload, 8720512u);
            EXPECT_EQ(j2.load[d].ctrl, j2.location[d].journalette);
        }
    }
    // Worked by hand for the last step of the table: 0x400 + 5 * 0x10AA900 + 0x855480.
    EXPECT_EQ(j2.buffers[1][5].journalette, base + 0x5BAA580);
}

TEST(J2Layout, AFreshPartitionHasThePlacementTableAndEveryJournaletteEmptyAndClean)
{
    Partition memory;
    // Without this the memory would be zero anyway, and a build that forgot to clear a
    // journalette's first halfword would still pass.
    memset(memory.base + 0x5BAA580, 0xEE, 64); // a stale record where disk 5's second journalette starts
    J2SoftJournal j2;
    j2.attach(memory.base);
    j2.buildFresh();
    expectFresh(j2, memory.base);
    EXPECT_TRUE(j2.locationsSound());
}

TEST(J2Layout, TheHeadersStayUsableAtAnotherBaseAndResetsKeepToTheirBuffer)
{
    Partition first;
    Partition second;
    J2SoftJournal j2;
    j2.attach(first.base);
    j2.buildFresh();
    // Copies the headers alone. They hold offsets from the partition's start, not pointers, so
    // deriveAddresses can work out every address again for the second base.
    memcpy(second.base, first.base, j2JournalHeaders);
    J2SoftJournal moved;
    moved.attach(second.base);
    moved.deriveAddresses();
    // Room and load positions are not checked yet: finding a partition does not set them the way
    // building one does.
    expectFresh(moved, second.base, false);
    // Resets the active buffer first, which puts load[2] at the journalette's start; the += 32
    // below counts from there.
    moved.resetSoftJournalette(2, 0);

    // Values that no reset would produce, so that it shows whether resetting buffer 1 touched the
    // state of the active buffer 0.
    moved.space[2] = {100, 200};
    moved.load[2].ctrl += 32;
    moved.header(2).clean[1] = 0;
    moved.journaletteCleansed[1][2] = 1;
    memset(moved.buffers[1][2].journalette, 0x32, 2);
    moved.resetSoftJournalette(2, 1);
    EXPECT_EQ(moved.space[2].ctrl, 100u) << "buffer 1 is not disk 2's active one";
    EXPECT_EQ(moved.load[2].ctrl, moved.location[2].journalette + 32);
    EXPECT_TRUE(isClean(moved.header(2), 1));
    EXPECT_EQ(moved.journaletteCleansed[1][2], 0u);
    EXPECT_EQ(firstHalfword(moved.buffers[1][2].journalette), 0);
    // The same call on the active buffer does restore the room and the load position, in contrast
    // to the reset of buffer 1 above.
    moved.resetSoftJournalette(2, 0);
    EXPECT_EQ(moved.space[2].ctrl, j2CtrlSize);
    EXPECT_EQ(moved.space[2].payload, j2PayloadSize);
    EXPECT_EQ(moved.load[2].ctrl, moved.location[2].journalette);
}

// The J2 partition as a start finds it, and what Initialize makes of it.
struct StartCase {
    const char* what;
    // Shapes the partition's memory before the manager first looks at it.
    std::function<void(J2SoftJournal&)> prepare;
    INT32 status;
    // Checked after the first Initialize and before any wipe, so a refused journal is expected to
    // keep its signature.
    UINT32 magicAfter;
    bool dirtyKept = false; // disk 3's journalette 1 still to be replayed
};

// Starts from a complete valid partition, so that the one changed field is the sole reason for
// what Initialize does.
void buildThen(J2SoftJournal& j2, const std::function<void(j2soft&)>& change)
{
    j2.buildFresh();
    change(*j2.soft());
}

// The signature is judged first. Cleared, wiped or foreign memory is rebuilt; the other format
// version is left as found, yet the start succeeds. With the right signature the header fields
// count: a dirty journalette is kept for replay, while a bufferInUse beyond 0 and 1, a disk number
// of 6 or an offset at the partition's end gives J2Corrupt.
const StartCase kStartCases[] = {
    {"cleared memory", [](J2SoftJournal&) {}, StatusCode::Success, J2signature},
    {"a controlled wipe", [](J2SoftJournal& j2) { j2.soft()->magic = J2wipedSignature; }, StatusCode::Success,
     J2signature},
    {"not a journal", [](J2SoftJournal& j2) { j2.soft()->magic = 0x12345678; }, StatusCode::Success, J2signature},
    {"another version of the format", [](J2SoftJournal& j2) { j2.soft()->magic = 0x4A3230AB; }, StatusCode::Success,
     0x4A3230AB},
    {"a journal with a dirty journalette",
     [](J2SoftJournal& j2) { buildThen(j2, [](j2soft& s) { s.diskHeaders[3].clean[1] = 0; }); }, StatusCode::Success,
     J2signature, true},
    {"bufferInUse 2", [](J2SoftJournal& j2) { buildThen(j2, [](j2soft& s) { s.bufferInUse = 2; }); },
     StatusCode::J2Corrupt, J2signature},
    {"a disk number past the slots",
     [](J2SoftJournal& j2) { buildThen(j2, [](j2soft& s) { s.diskHeaders[4].diskNum = 6; }); }, StatusCode::J2Corrupt,
     J2signature},
    {"a journalette offset outside the layout",
     [](J2SoftJournal& j2) { buildThen(j2, [](j2soft& s) { s.diskHeaders[1].location[1].payload = J2PARTITIONSZ; }); },
     StatusCode::J2Corrupt, J2signature},
};

// A process of its own for each case: the journal starts once per process.
class J2InitializeCase : public teststate::TempStateFolderTest, public ::testing::WithParamInterface<size_t> {};
using J2Initialize = teststate::TempStateFolderTest;

TEST_P(J2InitializeCase, ThePartitionIsBuiltKeptLeftAloneOrRefusedBySignature)
{
    // The test parameter is an index into the table, not the row itself.
    const StartCase& c = kStartCases[GetParam()];
    SCOPED_TRACE(c.what);
    const std::string output = childtest::passesInChild([&] {
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        // A second mirror over the same memory as the manager's, so what Initialize writes can be
        // read through it.
        J2SoftJournal found;
        found.attach(nvram::GetInstance()->GetBuffer(nvram::J2PARTITIONID));
        c.prepare(found);
        J2Manager* j2 = J2Manager::GetInstance();
        EXPECT_EQ(j2->Initialize().value, c.status);
        EXPECT_EQ(found.soft()->magic, c.magicAfter);
        // A refused start may be tried again once the partition is wiped, unlike a successful one,
        // which a further call answers with InitFailed.
        if (c.status == StatusCode::J2Corrupt) {
            j2->wipeJ2();
            EXPECT_EQ(j2->Initialize().value, StatusCode::Success) << "rebuilt after the wipe";
        }
        // Skips the row with the other format version, whose memory the journal does not lay out.
        if (found.soft()->magic == J2signature) {
            EXPECT_EQ(found.soft()->numDisks, MAX_NUMBER_OF_DRIVES);
            EXPECT_EQ(j2->softJournal().buffers[1][5].journalette, reinterpret_cast<UINT8*>(found.soft()) + 0x5BAA580);
            // Checks that a start does not rebuild over a journal still waiting for its replay. In
            // the corrupt rows the wipe and rebuild have left slot 3 clean.
            EXPECT_EQ(isClean(found.header(3)), !c.dirtyKept);
            EXPECT_EQ(j2->Initialize().value, StatusCode::InitFailed) << "only once";
        }
    });
    // One line of the banner's lettering is enough to recognise it. It has to be printed for a
    // corrupt journal and must be absent in the other rows.
    const bool banner = output.find(" _   ___      _______            __  __") != std::string::npos;
    EXPECT_EQ(banner, c.status == StatusCode::J2Corrupt) << c.what << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(J2Initialize, J2InitializeCase, ::testing::Range(size_t(0), std::size(kStartCases)));

// The NVRAM regions are not started here, so there is no partition to attach. Initialize has to
// fail, and wipeJ2 has to return with a message instead of writing through a null pointer.
TEST_F(J2Initialize, WithoutItsPartitionTheJournalDoesNotStart)
{
    const std::string output = childtest::passesInChild([] {
        J2Manager* j2 = J2Manager::GetInstance();
        EXPECT_EQ(j2->Initialize().value, StatusCode::InitFailed);
        j2->wipeJ2();
        EXPECT_EQ(j2->softJournal().soft(), nullptr);
    });
    EXPECT_NE(output.find("J2Manager::wipeJ2: no nvram partition ... can't continue"), std::string::npos) << output;
}

using childtest::passesInChild;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSectors = 1ull << 24;

DiskIdentifier identity(const char* serial)
{
    DiskIdentifier id;
    id.Initialise("ZELKO TEST DISK", "1.0", serial);
    return id;
}

// The disks take buffers on a cache line only.
struct alignas(64) BlockBytes : std::array<UINT8, sizeof(J2IdentBlock)> {};

BlockBytes blockOf(unsigned short slot)
{
    BlockBytes bytes{};
    // EXPECT rather than ASSERT, because a function that returns a value cannot use GoogleTest's
    // fatal assertions.
    EXPECT_EQ(DiskManager::GetInstance()->ReadData(slot, bytes.data(), kJ2IdentLba, kJ2IdentSectors).value,
              StatusCode::Success);
    return bytes;
}

void putBlock(unsigned short slot, BlockBytes bytes)
{
    ASSERT_EQ(DiskManager::GetInstance()->WriteData(slot, bytes.data(), kJ2IdentLba, kJ2IdentSectors).value,
              StatusCode::Success);
}

TEST(J2IdentBlocks, ABlockReadsBackItsIdentityAndAnyChangeOrANewDiskIsNotFound)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        regionstack::onProcessThread([&] {
            J2Manager* j2 = J2Manager::GetInstance();
            const DiskIdentifier written = identity("SERIAL-0001");
            // Stands in the output before each read that should fail, which shows that a failed
            // read leaves the caller's identity alone.
            const DiskIdentifier untouched = identity("UNTOUCHED");
            ASSERT_EQ(j2->writeIdentBlock(0, written).value, StatusCode::Success);
            DiskIdentifier read = untouched;
            EXPECT_EQ(j2->readIdentBlock(0, read).value, StatusCode::Success);
            EXPECT_EQ(read, written);

            putBlock(1, BlockBytes{});
            read = untouched;
            EXPECT_EQ(j2->readIdentBlock(1, read).value, StatusCode::NotFound) << "a new disk's zeros";
            EXPECT_EQ(read, untouched);

            const BlockBytes good = blockOf(0);
            // One flipped bit at a time, from byte 0 to byte 4095, so a check covering just the
            // start of the block would be caught. Each round begins from the good block, so
            // changes do not add up.
            for (size_t at : {size_t(0), size_t(3), size_t(8), size_t(75), size_t(76), size_t(4095)}) {
                BlockBytes changed = good;
                changed[at] ^= 0x01;
                putBlock(1, changed);
                read = untouched;
                EXPECT_EQ(j2->readIdentBlock(1, read).value, StatusCode::NotFound) << "byte " << at;
                EXPECT_EQ(read, untouched) << "byte " << at;
            }
            // Slot 5 has no disk in this stack. That is reported differently from a disk whose
            // block is not valid.
            EXPECT_EQ(j2->readIdentBlock(5, read).value, StatusCode::DiskNotPresent) << "an empty bay";
        });
        // Written data has to reach the image file before the file is read directly, past the disk
        // manager.
        stack.flush();
        // Byte 262144 is sector 512, and the block begins there with these four characters.
        const std::vector<UINT8> onImage = stack.disks().imageBytes(0, 262144, 4);
        EXPECT_EQ(std::string(onImage.begin(), onImage.end()), "C01B");
    });
}

} // namespace

namespace {

// The wide fields of a record are stored low half first: a reader of the
// bytes after a restart sees the value a writer stored, in any build.
TEST(J2Records, WideFieldsAreStoredAsLowHalfFirst)
{
    AtomicSet set{};
    set.setID.set(0x1122334455667788ULL);
    set.extraClids.set(0xA1B2C3D4U);
    const auto* bytes = reinterpret_cast<const UINT8*>(&set);
    // The lowest byte comes first: 0x88 lies at offset 2, right after the two-byte magic, and 0x11
    // at offset 9. The clid count follows at offset 12, after the two bytes of numTran.
    const UINT8 expectedId[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(bytes + 2, expectedId, 8), 0);
    const UINT8 expectedClids[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(bytes + 12, expectedClids, 4), 0);
    EXPECT_EQ(set.setID.get(), 0x1122334455667788ULL);
    EXPECT_EQ(set.extraClids.get(), 0xA1B2C3D4U);

    J2Transaction record{};
    // The flag shares the field with the sector count, so sectors() has to mask it out to give 8.
    record.numSecs = J2Transaction::kErrorInject | 8;
    EXPECT_TRUE(record.errorInject());
    EXPECT_EQ(record.sectors(), 8U);
    // With numTran 0 the next set begins straight after the 16-byte header.
    EXPECT_EQ(reinterpret_cast<const UINT8*>(set.next()), bytes + 16) << "a header without records";
}

} // namespace
