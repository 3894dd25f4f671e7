// Zone data when disks go: a pulled disk under an HStripe4 and a Mirrored
// zone (reads rebuilt, later full- and partial-line writes kept), a media
// error on one column (data rebuilt, one patch of the data copy asked
// for), a pulled disk that comes back while the pack stays loaded,
// DRStripe5 with every kind of pair of lost columns and with three, the
// reconstructed read of every redundancy type, and four threads
// writing disjoint pieces of the same stripe lines.
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

// Data over a few stripe lines and past the first region boundary.
struct Written {
    unsigned long zone;
    unsigned long offset;
    Bytes data;
};

Written writeKnown(unsigned long zone, unsigned long offset, size_t length, unsigned seed)
{
    Written written{zone, offset, pattern(length, seed)};
    EXPECT_EQ(writeZone(zone, offset, written.data), StatusCode::Success) << "zone " << zone;
    return written;
}

void expectReadsBack(const Written& w, const char* when)
{
    EXPECT_EQ(readZone(w.zone, w.offset, w.data.size()), w.data) << "zone " << w.zone << " " << when;
}

void pulledDisk()
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long hstripe = addZone(Entry::HStripe4, {0, 1, 2, 3});
    const unsigned long mirrored = addZone(Entry::Mirrored, {2, 1});
    const std::vector<Written> before = {writeKnown(hstripe, 70144, 500224, 1), writeKnown(mirrored, 512, 300032, 2)};
    stack.flush();

    stack.disks().pull(stack.slotOf(1)); // HStripe4 column 1, Mirrored's data copy
    for (const Written& w : before) {
        expectReadsBack(w, "with a disk pulled");
    }
    const unsigned long line = 3 * lookup(hstripe).mStripeBlockSize;
    const std::vector<Written> after = {writeKnown(hstripe, 20 * line, 2 * line, 3),    // whole lines
                                        writeKnown(hstripe, 30 * line + 5120, 7168, 4), // part of a line
                                        writeKnown(mirrored, 900096, 40960, 5)};
    for (const Written& w : after) {
        expectReadsBack(w, "written with the disk pulled");
    }
    // The partial write rebuilt the rest of its line from the parity first.
    expectReadsBack(before[0], "after the writes");
}

TEST(ZoneRecovery, APulledDiskLosesNoDataAndLaterWritesReadBack)
{
    Stages stages;
    stages.run(1, [&] { pulledDisk(); });
}

// The same zones across a restart with the pulled disk's image gone: the
// pack loads with that disk missing, its zones read back rebuilt, and
// writes made then read back.
constexpr unsigned long kHStripeZone = 2;
constexpr unsigned long kMirroredZone = 3;
constexpr UINT16 kRemovedDisk = 1;

std::vector<Written> writtenBeforeRemoval()
{
    return {{kHStripeZone, 70144, pattern(500224, 1)}, {kMirroredZone, 512, pattern(300032, 2)}};
}

void layOutAndWrite(Stages& stages)
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    ASSERT_EQ(addZone(Entry::HStripe4, {0, 1, 2, 3}), kHStripeZone);
    ASSERT_EQ(addZone(Entry::Mirrored, {2, kRemovedDisk}), kMirroredZone);
    for (const Written& w : writtenBeforeRemoval()) {
        ASSERT_EQ(writeZone(w.zone, w.offset, w.data), StatusCode::Success) << "zone " << w.zone;
    }
    stack.flush();
    stack.keep(stages);
}

void loadWithoutTheRemovedDisk(Stages& stages)
{
    RegionStack stack(stages);
    startStack(stack);
    onProcessThread([] {
        ASSERT_EQ(zm().Initialize().value, StatusCode::Success);
        ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(false));
    });
    for (const Written& w : writtenBeforeRemoval()) {
        expectReadsBack(w, "with the disk's image removed");
    }
    const unsigned long line = 3 * lookup(kHStripeZone).mStripeBlockSize;
    const std::vector<Written> after = {writeKnown(kHStripeZone, 20 * line, 2 * line, 3),
                                        writeKnown(kHStripeZone, 30 * line + 5120, 7168, 4),
                                        writeKnown(kMirroredZone, 900096, 40960, 5)};
    for (const Written& w : after) {
        expectReadsBack(w, "written without the removed disk");
    }
    expectReadsBack(writtenBeforeRemoval()[0], "after the writes");
}

TEST(ZoneRecovery, ADiskRemovedBeforeARestartLosesNoDataAndLaterWritesReadBack)
{
    Stages stages;
    stages.run(1, [&] { layOutAndWrite(stages); });
    stages.removeImage(kRemovedDisk); // logical disk n is in slot n
    stages.run(2, [&] { loadWithoutTheRemovedDisk(stages); });
}

void mediaErrorOnAColumn()
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
    const Written w = writeKnown(zone, 0, 96 * 1024, 6); // two lines
    stack.flush();
    const Entry entry = lookup(zone);
    // Column 2's first block (slot 16) is unreadable.
    UINT64 lba = 0;
    onProcessThread([&] {
        ASSERT_EQ(RegionManager::GetInstance()->GetLBA(lba, entry.mLogicalDisk[16], entry.mRegionNumber[16], 0).value,
                  StatusCode::Success);
    });
    stack.disks().mediaError(stack.slotOf(entry.mLogicalDisk[16]), lba, lba + 7);
    const std::vector<LayoutManager::PatchRequest> patches = LayoutManager::GetInstance()->PatchRequests();
    expectReadsBack(w, "with a media error on column 2");
    const std::vector<LayoutManager::PatchRequest> now = LayoutManager::GetInstance()->PatchRequests();
    ASSERT_EQ(now.size(), patches.size() + 1) << "one patch asked for";
    EXPECT_EQ(now.back().zone, zone);
    EXPECT_EQ(now.back().dataCopy, 0u);
}

TEST(ZoneRecovery, AMediaErrorOnOneColumnIsRebuiltAndPatchedOnce)
{
    Stages stages;
    stages.run(1, [&] { mediaErrorOnAColumn(); });
}

// What a zone should read back: its writes, each over the ones before.
struct ZoneModel {
    unsigned long zone;
    Bytes bytes;

    void write(unsigned long offset, size_t length, unsigned seed)
    {
        const Bytes data = pattern(length, seed);
        ASSERT_EQ(writeZone(zone, offset, data), StatusCode::Success) << "zone " << zone << " at " << offset;
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(offset));
    }
    void expectReadsBack(const char* when) const
    {
        EXPECT_EQ(readZone(zone, 0, bytes.size()), bytes) << "zone " << zone << " " << when;
    }
};

void returningDisk()
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long line = 3 * Entry::GetDefaultStripeBlockSize(Entry::HStripe4);
    ZoneModel hstripe{addZone(Entry::HStripe4, {0, 1, 2, 3}), Bytes(6 * line, 0)};
    ZoneModel mirrored{addZone(Entry::Mirrored, {2, 1}), Bytes(256 * 1024, 0)}; // data copy on disk 1
    hstripe.write(0, hstripe.bytes.size(), 1);
    mirrored.write(0, mirrored.bytes.size(), 2);
    stack.flush();

    const unsigned slot = stack.slotOf(1); // HStripe4 column 1, Mirrored's data copy
    ASSERT_NO_FATAL_FAILURE(pullAndRemove(stack, slot));
    hstripe.write(line, line, 3);             // a whole line, column 1 among it
    hstripe.write(3 * line + 20480, 8192, 4); // part of column 1 of a line
    mirrored.write(64 * 1024, 64 * 1024, 5);
    stack.flush();

    stack.disks().reinsert(slot);
    onProcessThread([&] {
        DiskManager* dm = DiskManager::GetInstance();
        dm->SetLastInsertSeqno(slot, static_cast<int>(stack.disks().insertionNumber(slot)));
        EXPECT_EQ(dm->AddDisk(slot).value, StatusCode::Success);
    });
    hstripe.expectReadsBack("with the disk back");
    mirrored.expectReadsBack("with the disk back");

    // A partial write of the line whose column 1 changed while the disk was
    // away: its parity must cover the newer column, which a second loss of
    // the disk then rebuilds.
    hstripe.write(line + 4096, 4096, 6);
    ASSERT_NO_FATAL_FAILURE(pullAndRemove(stack, slot));
    hstripe.expectReadsBack("after a partial write and the disk pulled again");
    mirrored.expectReadsBack("with the disk pulled again");
}

TEST(ZoneRecovery, ADiskThatReturnsServesNothingItHeldBeforeItLeft)
{
    Stages stages;
    stages.run(1, [&] { returningDisk(); });
}

// DRStripe5 on logical disks 0 to 4: data columns 0, 1, 2, then P on 3
// and Q on 4.
struct Lost {
    const char* what;
    std::vector<UINT16> disks;
};

void drStripeWithLostColumns(const Lost& lost)
{
    RegionStack stack(regionstack::disksInSlots(5));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::DRStripe5, {0, 1, 2, 3, 4});
    const unsigned long superLine = lookup(zone).GetSuperStripeLineSize();
    const Written w = writeKnown(zone, superLine / 2, 3 * superLine + 4096, 7);
    stack.flush();
    for (UINT16 ld : lost.disks) {
        stack.disks().pull(stack.slotOf(ld));
    }
    if (lost.disks.size() <= 2) {
        expectReadsBack(w, lost.what);
        // Odd pieces, each rebuilt on its own.
        for (unsigned long at = 0; at + 5120 < w.data.size(); at += 37376) {
            EXPECT_EQ(readZone(zone, w.offset + at, 5120), Bytes(w.data.begin() + at, w.data.begin() + at + 5120))
                << lost.what << " at " << at;
        }
        return;
    }
    // Three lost: a read needing a lost column fails, none returns wrong data.
    const unsigned long block = lookup(zone).mStripeBlockSize;
    unsigned failed = 0;
    unsigned good = 0;
    for (unsigned long at = w.offset; at + block <= w.offset + w.data.size(); at += block) {
        StatusCode::Code rc = StatusCode::Success;
        const Bytes got = readZone(zone, at, block, &rc);
        const unsigned column = (at / block) % 3;
        if (rc == StatusCode::Success) {
            ++good;
            EXPECT_EQ(got, Bytes(w.data.begin() + (at - w.offset), w.data.begin() + (at - w.offset) + block))
                << "block at " << at;
        } else {
            ++failed;
        }
        if (column != 2) {
            EXPECT_NE(rc, StatusCode::Success) << "column " << column << " is lost, at " << at;
        }
    }
    EXPECT_GT(failed, 0u);
}

TEST(ZoneRecovery, DRStripe5ReadsBackWithAnyTwoColumnsLostAndNeverWrongWithThree)
{
    const Lost cases[] = {{"two data columns", {0, 1}},
                          {"a data column and P", {1, 3}},
                          {"a data column and Q", {2, 4}},
                          {"P and Q", {3, 4}},
                          {"two data columns and P", {0, 1, 3}}};
    Stages stages;
    int stage = 1;
    for (const Lost& lost : cases) {
        stages.run(stage++, [&] { drStripeWithLostColumns(lost); });
    }
}

// The reconstructed read over every redundancy type the zone layer builds
// (PQStripe writes are refused: no P+Q parity here): the types that fit
// the unit's six bays with each column and copy on a disk of its own, and
// with every disk present the wider ones too, their columns sharing disks.
constexpr unsigned kBays = 6;
const Entry::RedundancyType kTypesInSixBays[] = {
    Entry::None,     Entry::SelfMirrored, Entry::Mirrored,  Entry::HStripe3,  Entry::HStripe4,
    Entry::HStripe5, Entry::Mirrored3,    Entry::DRStripe4, Entry::DRStripe5, Entry::DRStripe6,
    Entry::MStripe4, Entry::MStripe6,     Entry::M3Stripe6};
const Entry::RedundancyType kWiderTypes[] = {Entry::HStripe7, Entry::HStripe9,  Entry::DRStripe8, Entry::DRStripe10,
                                             Entry::MStripe8, Entry::MStripe12, Entry::M3Stripe9, Entry::M3Stripe12};

// 192 KiB from a sector inside the first stripe block: partial lines at
// both ends, whole ones between.
constexpr unsigned long kReconstructedAt = 20480;
constexpr size_t kReconstructedLength = 192 * 1024;

struct Laid {
    Entry entry;
    Written written;
};

// One zone of the type, its groups on disks 0, 1, ... in turn (wrapping
// past the last bay), written with a pattern of its own.
Laid layAndWrite(Entry::RedundancyType type)
{
    const UINT32 width = std::max<UINT32>(Entry::GetStripeWidth(type), 1);
    std::vector<UINT16> disks;
    for (UINT32 g = 0; g < width; ++g) {
        disks.push_back(static_cast<UINT16>(g % kBays));
    }
    const unsigned long zone = addZone(type, disks);
    return {lookup(zone), writeKnown(zone, kReconstructedAt, kReconstructedLength, 100 + type)};
}

// Whether the family keeps two redundant copies, or two parities it can
// rebuild from: any one disk may go.
bool survivesAnyOneLoss(const Entry& entry)
{
    using Family = Entry::Family;
    const Family family = entry.GetFamily();
    return family == Family::Mirrored3 || family == Family::M3Stripe || family == Family::DRStripe;
}

bool hasRedundancyElsewhere(const Entry& entry)
{
    const Entry::Family family = entry.GetFamily();
    return family != Entry::Family::None && family != Entry::Family::SelfMirrored;
}

// Stripe block by stripe block (16 KiB pieces for the mirrors): whatever
// comes back as Success is the written bytes, and a block must come back
// when the redundancy can give it: with every disk present, when the
// pulled disk holds the block's data copy, and for the types that survive
// any one loss.
void expectReconstructedBlocks(const Laid& laid, int pulled)
{
    const Written& w = laid.written;
    const UINT64 block =
        laid.entry.GetStripeWidth() > 1 && laid.entry.mStripeBlockSize > 0 ? laid.entry.mStripeBlockSize : 16384;
    const UINT64 end = w.offset + w.data.size();
    for (UINT64 at = w.offset; at < end;) {
        const UINT64 n = std::min<UINT64>((at / block + 1) * block, end) - at;
        unsigned int slot = 0;
        ASSERT_EQ(laid.entry.CalculateDataRegion(static_cast<unsigned long>(at), slot).value, StatusCode::Success);
        const bool ownDiskPulled = laid.entry.mLogicalDisk[slot] == pulled;
        const bool mustRead =
            pulled < 0 || survivesAnyOneLoss(laid.entry) || (ownDiskPulled && hasRedundancyElsewhere(laid.entry));
        StatusCode::Code rc = StatusCode::Success;
        const Bytes got = readReconstructed(w.zone, static_cast<unsigned long>(at), static_cast<size_t>(n), &rc);
        const Bytes expected(w.data.begin() + (at - w.offset), w.data.begin() + (at - w.offset + n));
        if (rc == StatusCode::Success) {
            EXPECT_EQ(got, expected) << "block at " << at;
        }
        if (mustRead) {
            EXPECT_EQ(rc, StatusCode::Success) << "block at " << at;
        }
        at += n;
    }
}

void reconstructedReads(int pulled)
{
    RegionStack stack(regionstack::disksInSlots(kBays));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    std::vector<Laid> laid;
    for (Entry::RedundancyType type : kTypesInSixBays) {
        laid.push_back(layAndWrite(type));
    }
    if (pulled < 0) {
        for (Entry::RedundancyType type : kWiderTypes) {
            laid.push_back(layAndWrite(type));
        }
    }
    stack.flush();
    if (pulled >= 0) {
        stack.disks().pull(stack.slotOf(static_cast<UINT16>(pulled)));
    }
    for (const Laid& l : laid) {
        SCOPED_TRACE(testing::Message() << "type " << l.entry.GetRedundancyType() << ", disk pulled " << pulled);
        if (pulled >= 0 && !l.entry.UsesDisk(static_cast<UINT16>(pulled))) {
            continue;
        }
        if (pulled < 0) {
            EXPECT_EQ(readReconstructed(l.written.zone, l.written.offset, l.written.data.size()), l.written.data);
        }
        expectReconstructedBlocks(l, pulled);
    }
}

TEST(ZoneRecovery, AReconstructedReadGivesTheWrittenBytesOfEveryTypeWithAnyOneDiskPulled)
{
    Stages stages;
    stages.run(1, [&] { reconstructedReads(-1); });
    for (int disk = 0; disk < int(kBays); ++disk) {
        stages.run(2 + disk, [&] { reconstructedReads(disk); });
    }
}

// Four threads, each writing every fourth 4 KiB piece of the same lines.
void concurrentPieces()
{
    RegionStack stack(regionstack::disksInSlots(5));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    for (Entry::RedundancyType type : {Entry::HStripe4, Entry::DRStripe5}) {
        const unsigned long zone = addZone(type, {0, 1, 2, 3, 4});
        const Entry entry = lookup(zone);
        const unsigned long unit =
            type == Entry::DRStripe5 ? entry.GetSuperStripeLineSize() : 3 * entry.mStripeBlockSize;
        const size_t pieces = 3 * unit / 4096;
        const Bytes data = pattern(pieces * 4096, type);
        {
            std::vector<std::unique_ptr<threadtest::Runner>> writers;
            for (unsigned t = 0; t < 4; ++t) {
                writers.push_back(std::make_unique<threadtest::Runner>("tZoneWriter", 100, [&, t] {
                    for (size_t i = t; i < pieces; i += 4) {
                        DataWindow window(4096, 0, 4096);
                        DataBuffer source{4096, const_cast<UINT8*>(data.data() + i * 4096)};
                        (void)window.Write(source); // into fresh memory: cannot fail
                        IOTracker iot(IOTracker::WRITE);
                        EXPECT_EQ(zm().WriteData(zone, i * 4096, window, iot, ZoneManager::ZMIOUserData).value,
                                  StatusCode::Success);
                        (void)iot.commit(); // no metadata changes: nothing to fail
                    }
                }));
            }
        }
        EXPECT_EQ(readZone(zone, 0, data.size()), data) << "type " << type;
        stack.flush();
        for (unsigned long line = 0; line < 3; ++line) {
            expectParityOnImages(stack, entry, line);
        }
    }
}

TEST(ZoneRecovery, FourThreadsWritingPiecesOfTheSameLinesLoseNothing)
{
    Stages stages;
    stages.run(1, [&] { concurrentPieces(); });
}

} // namespace
