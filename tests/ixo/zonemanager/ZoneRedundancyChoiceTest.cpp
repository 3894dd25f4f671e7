// The redundancy choice over free-region lists, on packs of one, two and
// six real disks (the pack's disk count and policy decide single or dual
// redundancy and self-mirroring), with 12 regions per zone: every case
// through the vector, the list and the bounded array, the reserve, the
// SelfMirrored refusal when the five other disks are critical, and the
// seeded tie modes; and the pool's disks by the tiering mode.
#include <gtest/gtest.h>

#include <list>
#include <set>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;
using Type = Entry::RedundancyType;

// Twelve regions divide evenly by two, three and four data columns, so the share of each disk
// stays a small whole number that the tables below can hit or miss by one. Stripes with four data
// columns need 3 regions from each disk, HStripe4 and MStripe6 need 4, MStripe4 and M3Stripe6 need
// 6, a mirror copy needs 12 and a self-mirrored zone needs 24 on its one disk.
constexpr UINT32 kRegionsPerZone = 12;

// Status and type are compared together because a refusal can still name a type: the critical-disk
// case ends with OutOfSpace and SelfMirrored, while the others end with OutOfSpace and NotSet.
struct Choice {
    StatusCode::Code status;
    Type type;
    bool operator==(const Choice&) const = default;
};

// Lets gtest print a mismatch readably, with the type shown as its number.
std::ostream& operator<<(std::ostream& os, const Choice& c)
{
    return os << StatusCode(c.status) << " " << static_cast<UINT32>(c.type);
}

// The two flags are the caller's permissions. The pack's own self-mirror policy is separate and
// can yield SelfMirrored even with allowSelfMirrored false.
struct Case {
    const char* what;
    std::vector<UINT64> free; // disk n has free[n]
    bool allowStripes;
    bool allowSelfMirrored;
    Choice expected;
};

// The index becomes the disk number, and an entry of 0 still adds a disk: {36, 36, 0, 0, 0, 0} is
// a pool of six, not of two. An empty input gives an empty pool.
std::vector<FreeRegions> disksWith(const std::vector<UINT64>& free)
{
    std::vector<FreeRegions> disks;
    for (UINT16 ld = 0; ld < free.size(); ++ld) {
        disks.push_back({ld, free[ld]});
    }
    return disks;
}

// The case through each of the three collections.
void expectChoice(const Case& c)
{
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        // The list and the array are filled from this vector before the first call, because the
        // choice sorts the vector it is given, as sortedWith() relies on. Filling them later would
        // hand them disks already in order.
        std::vector<FreeRegions> vector = disksWith(c.free);
        ZoneManager::FreeRegionsList list(vector.begin(), vector.end());
        ZoneManager::FreeRegionsArray array(static_cast<UINT32>(vector.size()));
        for (UINT32 i = 0; i < array.size(); ++i) {
            array[i] = vector[i];
        }
        // All three start from NotSet, so a refusal that names no type compares equal to
        // kOutOfSpace.
        Choice fromVector{StatusCode::Success, Entry::NotSet};
        Choice fromList = fromVector;
        Choice fromArray = fromVector;
        fromVector.status =
            zm().CalcBestRedundancyUsingArray(vector, fromVector.type, iot, c.allowStripes, c.allowSelfMirrored).value;
        fromList.status =
            zm().CalcBestRedundancyUsingList(list, fromList.type, iot, c.allowStripes, c.allowSelfMirrored).value;
        fromArray.status =
            zm().CalcBestRedundancyUsingArray(array, fromArray.type, iot, c.allowStripes, c.allowSelfMirrored).value;
        EXPECT_EQ(fromVector, c.expected) << c.what << " (vector)";
        EXPECT_EQ(fromList, c.expected) << c.what << " (list)";
        EXPECT_EQ(fromArray, c.expected) << c.what << " (bounded array)";
    });
}

// A new pack on the stack's disks (zones 0 and 1 made by its load), 12
// regions per zone.
void loadChoicePack(RegionStack& stack)
{
    startStack(stack);
    // A fatal assertion in a helper returns only from that helper, so this macro is needed here
    // and again in the callers to stop the test when the load fails.
    ASSERT_NO_FATAL_FAILURE(loadPack());
    // Set after the load, so zones 0 and 1 are made before the zone size shrinks. The value is
    // global and stays until it is written again.
    SystemDrivePackInfo.mZoneSize = kRegionsPerZone * SystemDrivePackInfo.mRegionSize;
}

// The mode lives in the zone table and applies to every later choice until it is switched back.
void setDualRedundancy(bool on)
{
    onProcessThread([&] { zm().GetZoneTable().SetDualRedundancyMode(on); });
}

constexpr Choice kOutOfSpace{StatusCode::OutOfSpace, Entry::NotSet};

Choice chose(Type type) { return {StatusCode::Success, type}; }

void choicesOnSixDisks()
{
    RegionStack stack(regionstack::disksInSlots(6));
    ASSERT_NO_FATAL_FAILURE(loadChoicePack(stack));
    const std::vector<UINT64> six30(6, 30);
    // Only regions above 24 count. HStripe5 needs 24 + 12/4 = 27 on five disks, so 28 is enough,
    // but with 26 on the fifth best disk the choice drops to HStripe4, which needs 24 + 12/3 = 28
    // on four. Mirrored needs 24 + 12 = 36 on two disks, so 35 on the second fails by one.
    // SelfMirrored needs 24 + 2 * 12 = 48.
    const Case single[] = {
        {"nothing to choose from", {}, true, true, kOutOfSpace},
        {"HStripe5 is the widest single-parity stripe of six",
         {28, 28, 28, 28, 28, 28},
         true,
         false,
         chose(Entry::HStripe5)},
        {"the fifth best disk decides", {28, 26, 28, 28, 26, 28}, true, false, chose(Entry::HStripe4)},
        {"four disks of 30", {30, 30, 30, 30}, true, false, chose(Entry::HStripe4)},
        {"mirror-only on four disks", {30, 30, 30, 30}, false, false, chose(Entry::MStripe4)},
        {"mirror-only on six disks", six30, false, false, chose(Entry::MStripe6)},
        {"two disks of 36", {36, 36, 0, 0, 0, 0}, false, false, chose(Entry::Mirrored)},
        {"a disk of 35 holds no Mirrored half", {36, 35}, false, false, kOutOfSpace},
        {"24 or fewer count as none", {48, 24, 24, 24, 24, 24}, true, false, kOutOfSpace},
        {"self-mirroring allowed by the caller", {48, 24, 24, 24, 24, 24}, true, true, chose(Entry::SelfMirrored)},
    };
    for (const Case& c : single) {
        expectChoice(c);
    }

    setDualRedundancy(true);
    // DRStripe6 also has four data columns, so 27 is exactly enough and 26 is one short. Two disks
    // of 36 would carry a Mirrored zone in single mode, yet here the result is a refusal: dual
    // mode on a six-disk pack does not settle for less redundancy.
    const Case dual[] = {
        {"six disks of 27", {27, 27, 27, 27, 27, 27}, true, false, chose(Entry::DRStripe6)},
        {"six disks of 26: no single-redundant fall-back", {26, 26, 26, 26, 26, 26}, true, false, kOutOfSpace},
        {"mirror-only on six disks", six30, false, false, chose(Entry::M3Stripe6)},
        {"three disks of 36", {36, 36, 36}, true, false, chose(Entry::Mirrored3)},
        {"a pool of two disks fits no dual type", {36, 36}, true, false, kOutOfSpace},
        {"no self-mirror in dual mode", {48}, true, true, kOutOfSpace},
    };
    for (const Case& c : dual) {
        expectChoice(c);
    }
    // The policy cases below need single mode, since dual mode refuses a self-mirror even when the
    // caller allows one.
    setDualRedundancy(false);

    // Self-mirroring by the pack's policy; refused once it would leave no
    // disk the pack could lose.
    onProcessThread([] { zm().GetZoneTable().SetUseSelfmirrored(true); });
    const Case policy = {
        "the pack allows self-mirrors", {48, 24, 24, 24, 24, 24}, true, false, chose(Entry::SelfMirrored)};
    expectChoice(policy);
    // The zones added next are real ones and need the normal zone size. The 12-region size comes
    // back afterwards, because the last case again counts on 48 being exactly enough.
    SystemDrivePackInfo.mZoneSize = ZoneTable::kRegionsPerZoneData * SystemDrivePackInfo.mRegionSize;
    for (UINT16 ld = 1; ld < 6; ++ld) {
        addZone(Entry::SelfMirrored, {ld});
    }
    SystemDrivePackInfo.mZoneSize = kRegionsPerZone * SystemDrivePackInfo.mRegionSize;
    onProcessThread([] {
        IOTracker iot(IOTracker::READ);
        // Bit n stands for disk n, so 0x3E is disks 1 to 5, each now holding a self-mirrored zone.
        // Disk 0 is not critical yet, and it is the only disk with room for the next self-mirror.
        ASSERT_EQ(zm().AreDisksCritical(0xFFFFFF, false, false, false, iot, nullptr), 0x3Eu);
    });
    expectChoice({"the five other disks are critical",
                  {48, 24, 24, 24, 24, 24},
                  true,
                  false,
                  {StatusCode::OutOfSpace, Entry::SelfMirrored}});
}

TEST(ZoneRedundancyChoice, OnSixDisks)
{
    Stages stages;
    stages.run(1, [&] { choicesOnSixDisks(); });
}

// Dual mode is on for both cases, but a pack of two disks still gets Mirrored. The second case has
// room for a self-mirror on disk 0 (48), which is refused because the pack has a second disk, even
// though that one is full.
void choicesOnTwoDisks()
{
    RegionStack stack(regionstack::disksInSlots(2));
    ASSERT_NO_FATAL_FAILURE(loadChoicePack(stack));
    setDualRedundancy(true);
    expectChoice({"dual mode needs three disks", {36, 36}, true, false, chose(Entry::Mirrored)});
    expectChoice({"two disks are no single disk", {48, 0}, true, false, kOutOfSpace});
}

TEST(ZoneRedundancyChoice, OnTwoDisks)
{
    Stages stages;
    stages.run(1, [&] { choicesOnTwoDisks(); });
}

void choicesOnOneDisk()
{
    RegionStack stack(regionstack::disksInSlots(1));
    ASSERT_NO_FATAL_FAILURE(loadChoicePack(stack));
    // Neither the caller nor the policy allows self-mirrors here; the single-disk pack alone
    // brings the choice about. 48 is 24 + 2 * 12, and 47 is one short.
    expectChoice({"one disk of 48", {48}, true, false, chose(Entry::SelfMirrored)});
    expectChoice({"one disk of 47", {47}, true, false, kOutOfSpace});
}

TEST(ZoneRedundancyChoice, OnOneDisk)
{
    Stages stages;
    stages.run(1, [&] { choicesOnOneDisk(); });
}

// No disk list is passed: the zone manager gathers the pool itself from the tiering mode and the
// transactional flag.
Choice poolChoice(bool mirrorOnly, bool transactional)
{
    Choice choice{StatusCode::Success, Entry::NotSet};
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        choice.status = zm().CalcBestRedundancy(choice.type, iot, false, mirrorOnly, transactional).value;
    });
    return choice;
}

// Two solid-state disks (the fast pool) and four rotating ones.
void poolsOfTheTieringMode()
{
    std::vector<regionstack::Disk> disks = regionstack::disksInSlots(6);
    // The disk kinds must be set before the stack is built from this list.
    disks[4].solidState = disks[5].solidState = true;
    RegionStack stack(disks);
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    EXPECT_EQ(poolChoice(false, true), chose(Entry::HStripe5)) << "logical tiering: every disk";
    EXPECT_EQ(poolChoice(true, false), chose(Entry::MStripe6)) << "logical tiering, mirror-only";
    // The mode stays on from here, so the logical tiering checks have to come first. The six disks
    // now split into two fast ones, enough for Mirrored, and four bulk ones, enough for HStripe4
    // or MStripe4.
    SystemManager::GetInstance()->transTierMode = 1;
    EXPECT_EQ(poolChoice(false, true), chose(Entry::Mirrored)) << "physical tiering: the fast disks";
    EXPECT_EQ(poolChoice(false, false), chose(Entry::HStripe4)) << "physical tiering: the bulk disks";
    EXPECT_EQ(poolChoice(true, false), chose(Entry::MStripe4)) << "physical tiering, mirror-only";
}

TEST(ZoneRedundancyChoice, ThePoolFollowsTheTieringMode)
{
    Stages stages;
    stages.run(1, [&] { poolsOfTheTieringMode(); });
}

// Disk 1 has most; disks 0, 2 and 3 tie behind it.
std::vector<UINT16> sortedWith(UINT64 seed)
{
    std::vector<FreeRegions> disks = disksWith({30, 40, 30, 30});
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        Type type = Entry::NotSet;
        // Seeding right before the call makes the tie mode depend on the seed alone. The order is
        // then read from the vector, which the call sorts in place.
        zm().SeedRandom(seed);
        EXPECT_EQ(zm().CalcBestRedundancyUsingArray(disks, type, iot, true, false).value, StatusCode::Success);
    });
    std::vector<UINT16> order;
    for (const FreeRegions& d : disks) {
        order.push_back(d.ld);
    }
    return order;
}

void tieModes()
{
    RegionStack stack;
    ASSERT_NO_FATAL_FAILURE(loadChoicePack(stack));
    std::set<int> seen;
    // Stops as soon as all three modes have turned up. If 30 seeds do not produce them, the check
    // after the loop fails.
    for (UINT64 seed = 0; seed < 30 && seen.size() < 3; ++seed) {
        // Drawing the mode here reveals which one this seed gives. sortedWith() seeds again with
        // the same value, so the choice draws that mode too, provided the tie mode is its first
        // draw.
        zm().SeedRandom(seed);
        const int mode = zm().DrawTieBreakMode();
        const std::vector<UINT16> order = sortedWith(seed);
        EXPECT_EQ(sortedWith(seed), order) << "seed " << seed << " replays";
        seen.insert(mode);
        if (mode == 1) {
            EXPECT_EQ(order, (std::vector<UINT16>{1, 3, 2, 0})) << "mode 1: higher disk first among equals";
        } else if (mode == 2) {
            EXPECT_EQ(order, (std::vector<UINT16>{1, 0, 2, 3})) << "mode 2: lower disk first among equals";
        } else {
            // Mode 0 promises no order among the equal disks, so only the disk with most free
            // regions is checked.
            EXPECT_EQ(order.front(), 1u);
        }
    }
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));
}

TEST(ZoneRedundancyChoice, SeededTieModesOrderEqualDisks)
{
    Stages stages;
    stages.run(1, [&] { tieModes(); });
}

} // namespace
