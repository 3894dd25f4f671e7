/*
 * Checks the pmLib arena, in which named regions are created, opened by name and then reached by
 * number, with a table at its start that records them. The last three tests first run their body
 * in a child, which fills, invalidates or damages the arena and then ends; the parent, whose own
 * pmLib calls come only afterwards, sees what a boot finds. A valid arena keeps its regions, and
 * one that is not valid is laid out empty.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/vx/physMem.h"
#include "platform/vx/pmLib.h"
#include "tests/platform/vx/MemoryTestSupport.h"

namespace {

using memtest::Child;
using memtest::childRole;
using namespace vx;

class PmLib : public memtest::MemoryTest {};

// What remains behind the table; an int because the pmLib calls it is compared with return one,
// with ERROR for failure.
constexpr int kFullFreeSpace = int(kPmArenaSize - kPmDataStart);

TEST_F(PmLib, FreshArenaIsValidAndEmpty)
{
    EXPECT_EQ(pmValidate(), OK);
    EXPECT_EQ(pmArenaSize(), int(kPmArenaSize));
    EXPECT_EQ(pmFreeSpace(), kFullFreeSpace);
    errno = 0;
    EXPECT_EQ(pmRegionOpen("STDO"), ERROR);
    EXPECT_EQ(errno, S_pmLib_REGION_NOT_FOUND);
}

TEST_F(PmLib, ConsoleLogAndRebootReasonShareTheArena)
{
    // Leaves 16384 bytes, so the 256-byte region fits behind the large one even after its start is
    // rounded up to kPmAlign.
    int stdo = pmRegionCreate("STDO", pmFreeSpace() - 16384, 1);
    ASSERT_NE(stdo, ERROR);
    int rbres = pmRegionCreate("RBRES", 256, 1);
    ASSERT_NE(rbres, ERROR) << errno;
    EXPECT_EQ(pmRegionOpen("STDO"), stdo);
    EXPECT_EQ(pmRegionOpen("RBRES"), rbres);
    EXPECT_EQ(pmRegionSize(stdo), kFullFreeSpace - 16384);
    EXPECT_EQ(pmRegionSize(rbres), 256);
    // Less than this may remain, since alignment can cost some bytes.
    EXPECT_LE(pmFreeSpace(), 16384 - 256);

    auto* log = static_cast<char*>(pmRegionAddr(stdo));
    auto* reason = static_cast<char*>(pmRegionAddr(rbres));
    ASSERT_TRUE(log != nullptr && reason != nullptr);
    EXPECT_GE(reason, log + pmRegionSize(stdo));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(reason) % kPmAlign, 0u);
    EXPECT_EQ(reason[255], 0);

    // Both lie in the journal memory's arena.
    PHYS_ADDR phys = 0;
    ASSERT_EQ(vmTranslate(nullptr, reinterpret_cast<VIRT_ADDR>(log), &phys), OK);
    EXPECT_EQ(phys, kPmArenaBase + kPmDataStart);
    ASSERT_EQ(vmTranslate(nullptr, reinterpret_cast<VIRT_ADDR>(reason) + 255, &phys), OK);
    EXPECT_LT(phys, kPmArenaBase + kPmArenaSize);
}

TEST_F(PmLib, CreationRefusals)
{
    ASSERT_NE(pmRegionCreate("RBRES", 256, 1), ERROR);
    // RBRES already holds 256 bytes, so a region of the full free space cannot fit. The last name
    // has 16 characters and is refused for its length.
    struct Case {
        const char* name;
        int size;
        int error;
    } cases[] = {
        {"RBRES", 256, S_pmLib_NAME_EXISTS},
        {"BIG", kFullFreeSpace, S_pmLib_NO_SPACE},
        {"NOTHING", 0, S_pmLib_INVALID_ARGUMENT},
        {"NEGATIVE", -1, S_pmLib_INVALID_ARGUMENT},
        {"", 16, S_pmLib_INVALID_ARGUMENT},
        {nullptr, 16, S_pmLib_INVALID_ARGUMENT},
        {"SIXTEEN_LETTERS_", 16, S_pmLib_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        errno = 0;
        EXPECT_EQ(pmRegionCreate(c.name, c.size, 1), ERROR);
        EXPECT_EQ(errno, c.error);
    }
    // The table holds PM_REGION_MAX regions however much space is left.
    for (int i = 1; i < PM_REGION_MAX; ++i) {
        // Counting starts at 1 because RBRES has the first entry. The refused calls above must
        // have taken none, or the last of these would fail.
        ASSERT_NE(pmRegionCreate(("R" + std::to_string(i)).c_str(), 8, 1), ERROR) << i;
    }
    errno = 0;
    EXPECT_EQ(pmRegionCreate("ONEMORE", 8, 1), ERROR);
    EXPECT_EQ(errno, S_pmLib_NO_SPACE);
    // Region numbers run from 0 to PM_REGION_MAX - 1, so this one and the -1 below lie just
    // outside.
    EXPECT_EQ(pmRegionAddr(PM_REGION_MAX), nullptr);
    EXPECT_EQ(pmRegionSize(-1), ERROR);
}

TEST_F(PmLib, RegionKeepsItsContentsThroughAKill)
{
    if (childRole() == "writer") {
        int region = pmRegionCreate("RBRES", 256, 1);
        ASSERT_NE(region, ERROR);
        strcpy(static_cast<char*>(pmRegionAddr(region)), "redundancy loss");
        memtest::report("ready");
        memtest::awaitKill();
    }
    Child writer("writer", mState);
    ASSERT_EQ(writer.nextLine(), "ready");
    writer.kill();

    int region = pmRegionOpen("RBRES");
    ASSERT_NE(region, ERROR) << errno;
    EXPECT_STREQ(static_cast<char*>(pmRegionAddr(region)), "redundancy loss");
}

TEST_F(PmLib, InvalidatedArenaIsUntrustedUntilTheNextBootLaysItOutAfresh)
{
    if (childRole() == "hibernate") {
        int region = pmRegionCreate("RBRES", 256, 1);
        ASSERT_NE(region, ERROR);
        ASSERT_EQ(pmInvalidate(), OK);
        EXPECT_EQ(pmValidate(), ERROR);
        errno = 0;
        EXPECT_EQ(pmRegionOpen("RBRES"), ERROR);
        EXPECT_EQ(errno, S_pmLib_NOT_VALID);
        EXPECT_EQ(pmRegionCreate("STDO", 4096, 1), ERROR);
        // A number obtained while the arena was valid gives no address any more.
        EXPECT_EQ(pmRegionAddr(region), nullptr);
        EXPECT_EQ(pmFreeSpace(), ERROR);
        return;
    }
    Child hibernating("hibernate", mState);
    EXPECT_EQ(hibernating.wait(), 0);

    EXPECT_EQ(pmValidate(), OK);
    EXPECT_EQ(pmRegionOpen("RBRES"), ERROR);
    EXPECT_EQ(pmFreeSpace(), kFullFreeSpace);
}

TEST_F(PmLib, DamagedTableIsLaidOutAfreshAtBoot)
{
    if (childRole() == "damage") {
        ASSERT_NE(pmRegionCreate("RBRES", 256, 1), ERROR);
        // A stray write over the table, as a crash might leave it.
        auto* table = reinterpret_cast<PmArenaHeader*>(physToVirt(kPmArenaBase, sizeof(PmArenaHeader)));
        ASSERT_NE(table, nullptr);
        // A size of 0x7FFFFFFF reaches past the end of the arena, so the entry cannot be true. One
        // bad entry costs the whole table: RBRES is gone after the boot.
        table->regions[0].size = 0x7FFFFFFF;
        return;
    }
    Child damaging("damage", mState);
    EXPECT_EQ(damaging.wait(), 0);

    EXPECT_EQ(pmValidate(), OK);
    EXPECT_EQ(pmRegionOpen("RBRES"), ERROR);
}

} // namespace
