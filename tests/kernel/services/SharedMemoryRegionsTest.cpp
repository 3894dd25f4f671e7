/*
 * Checks the kernel's shared memory regions from both sides: the table the kernel creates them
 * from, and the names a process opens them by. The fixture boots the kernel side before each test,
 * and the tests then compare the table's rows with what sdOpen, sdInfoGet, the smGet lookups and
 * the smShow listing report. A second fixture passes small tables of its own to
 * smCreateSharedMemoryRegions, which writes the addresses it chose back into the rows, and removes
 * those regions afterwards. The id and name conversions are checked without a fixture.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "abi/kernelRtpRecords.h"
#include "abi/sharedMemoryIds.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/shellLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

// 0x7FFFE000. The table is carved downwards from here, so J2 with its 0x6400000 bytes starts at
// 0x79BFE000.
constexpr UINT32 kCarveTop = 0x80000000 - 8192;

class SharedMemoryRegions : public ::testing::Test {
protected:
    void SetUp() override { kstest::bootKernelChannel(); }

    // Finds a row by id, because a region's position in the table is not its id. A missing id is
    // recorded as a failure, but a reference still has to be returned, so the first row stands in
    // and the checks that follow may fail too.
    static const SharedRegionTableEntry& row(SharedMemoryBufferId id)
    {
        for (int i = 0; i < sharedMemoryRegionCount; ++i) {
            if (sharedMemoryRegionTable[i].id == id) {
                return sharedMemoryRegionTable[i];
            }
        }
        ADD_FAILURE() << getSmIdAsString(id) << " has no row";
        return sharedMemoryRegionTable[0];
    }
};

TEST_F(SharedMemoryRegions, TheCarvePlacesTheJournalsHighestAndAmitLowest)
{
    struct Place {
        SharedMemoryBufferId id;
        UINT32 phys;
    };
    // Each address is the carve top less the sizes of the regions above and the region's own size:
    // J1 is 0x20000000 bytes below J2, at 0x59BFE000. AMIT is pinned by its total distance
    // instead, at 0x313D6000.
    const Place places[] = {
        {SM_ID_J2, kCarveTop - 0x6400000},
        {SM_ID_J1, kCarveTop - 0x6400000 - 0x20000000},
        {SM_ID_NV_DRAM_SIM, kCarveTop - 0x6400000 - 0x20000000 - 0x100000},
        {SM_ID_AMIT, kCarveTop - 0x4EC28000},
    };
    for (const Place& p : places) {
        EXPECT_EQ(row(p.id).physicalAddress, p.phys) << getSmIdAsString(p.id);
    }
    // Row after row, each region ends where the one before it begins.
    UINT32 end = kCarveTop;
    for (int i = 0; i < sharedMemoryRegionCount; ++i) {
        const SharedRegionTableEntry& r = sharedMemoryRegionTable[i];
        // Equality, not just order, is required: a gap or an overlap between two neighbours both
        // fail here. The first row must end at the carve top itself.
        EXPECT_EQ(r.physicalAddress + r.sizeInBytes, end) << getSmIdAsString(r.id);
        end = r.physicalAddress;
    }
}

TEST_F(SharedMemoryRegions, EveryRegionOpensByNameAtTheKernelsAddress)
{
    for (int i = 0; i < sharedMemoryRegionCount; ++i) {
        const SharedRegionTableEntry& r = sharedMemoryRegionTable[i];
        const char* name = sharedRegionIdTable[r.id].name;
        void* virt = nullptr;
        SD_ID id = vx::sdOpen(name, 0, 0, 0, 0, vx::SD_ATTR_RW, &virt);
        // The handle is used by sdInfoGet below, so a region that does not open ends the test
        // here.
        ASSERT_NE(id, nullptr) << name;
        EXPECT_EQ(UINT32(uintptr_t(virt)), r.virtualAddress) << name;
        vx::SD_DESC desc{};
        ASSERT_EQ(vx::sdInfoGet(id, &desc), OK);
        EXPECT_EQ(desc.physAddr, r.physicalAddress) << name;
        EXPECT_EQ(desc.size, r.sizeInBytes) << name;
        // The three lookups must agree with the row as well, since kernel code reaches a region
        // through them and not through the table.
        EXPECT_EQ(smGetVirtAddr(r.id), r.virtualAddress);
        EXPECT_EQ(smGetPhysAddr(r.id), r.physicalAddress);
        EXPECT_EQ(smGetSize(r.id), r.sizeInBytes);
    }
    // What the kernel writes, the process sees.
    void* j2 = nullptr;
    // The name is spelled out here instead of being taken from sharedRegionIdTable, so a changed
    // name for J2 fails this test even if the tables agree with each other.
    ASSERT_NE(vx::sdOpen("/nvramPSRAM", 0, 0, 0, 0, vx::SD_ATTR_RW, &j2), nullptr);
    auto* kernelView = reinterpret_cast<volatile UINT32*>(uintptr_t(smGetVirtAddr(SM_ID_J2)));
    // Word 100 is byte offset 400. Both pointers are volatile, so the store and the load really
    // happen and the compared value comes from memory.
    kernelView[100] = 0xC0FFEE;
    EXPECT_EQ(static_cast<volatile UINT32*>(j2)[100], 0xC0FFEEu);
}

TEST_F(SharedMemoryRegions, IdsWithoutARowLookUpAsZero)
{
    // These ids are valid but the kernel's table has no region for them. All three lookups answer
    // zero, so a caller has to test for zero before using an address.
    for (SharedMemoryBufferId id : {SM_ID_HEADER, SM_ID_SHMQ, SM_ID_SHLX, SM_ID_SHVX, SM_ID_LX_PANIC}) {
        EXPECT_EQ(smGetVirtAddr(id), 0u) << getSmIdAsString(id);
        EXPECT_EQ(smGetPhysAddr(id), 0u);
        EXPECT_EQ(smGetSize(id), 0u);
    }
}

TEST_F(SharedMemoryRegions, ShowListsEveryCreatedRegionOnTheShell)
{
    std::string text = testconsole::consoleOf([&] { vx::shellExecute("smShow"); });
    // Searching backwards from position 0 can only match at position 0, so this demands that the
    // output starts with the heading.
    EXPECT_EQ(text.rfind("\n\nId                    Absolute    Size In Bytes  Virtual Address  Physical Address   "
                         "Alignment     Zeroed\n",
                         0),
              0u)
        << text;
    char line[160];
    const SharedRegionTableEntry& j2 = row(SM_ID_J2);
    // The size, alignment and flags are fixed text, 0x06400000 being 100 MiB, while the addresses
    // come from the row. Column widths and the trailing space are part of the match.
    snprintf(line, sizeof(line),
             "SM_ID_J2              Yes           0x06400000     0x%08X       0x%08X      0x00001000       No \n",
             j2.virtualAddress, j2.physicalAddress);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("failed to be created"), std::string::npos);
}

TEST(SharedMemoryIds, PartitionIdsMapToTheirRegions)
{
    // Only 16, 17 and 20 have a region. The loop runs well past them, so the gaps at 18 and 19 and
    // the ids above 20 are shown to give SM_ID_NOT_USED.
    for (UINT32 id = 0; id < 40; ++id) {
        SharedMemoryBufferId expected = id == 16   ? SM_ID_J1
                                        : id == 17 ? SM_ID_HLBAT
                                        : id == 20 ? SM_ID_IC_SGL
                                                   : SM_ID_NOT_USED;
        EXPECT_EQ(smGetSharedMemoryBufferIdFromIntercorePartitionId(id), expected) << id;
    }
    EXPECT_STREQ(getSmIdAsString(SM_ID_LX_PANIC), "SM_ID_LX_PANIC");
    // SM_ID_COUNT is one past the last id, the first value that must get the fallback text.
    EXPECT_STREQ(getSmIdAsString(SM_ID_COUNT), "Undefined SM_ID");
    EXPECT_STREQ(interCorePartitionIdName(INTER_CORE_CMD_PARTITION_ID_SGL_MEM), "INTER_CORE_CMD_PARTITION_ID_SGL_MEM");
    EXPECT_STREQ(interCorePartitionIdName(2), "Unknown Buffer Source");
    char text[200];
    EXPECT_STREQ(interCoreSglStatusText(SGL_STATUS_RTP_OUT | SGL_STATUS_LX_DEFERRED, text, sizeof(text)),
                 "SGL_STATUS_RTP_OUT | SGL_STATUS_LX_DEFERRED");
}

// A table of the test's own, carved in ordinary RAM below the kernel's
// regions; its regions end with the test.
class RegionTable : public SharedMemoryRegions {
protected:
    // Below AMIT's 0x313D6000, the lowest address of the kernel's carve.
    static constexpr UINT32 kTop = 0x31000000;

    void TearDown() override
    {
        // A nonzero virtual address marks a row that was really created; the others have nothing
        // to delete. The rows ask for SD_LINGER, so the regions would stay after their last user
        // and block the same names in a later test.
        for (const SharedRegionTableEntry& r : mRows) {
            if (r.virtualAddress != 0) {
                vx::sdDelete(vx::sdOpen(sharedRegionIdTable[r.id].name, 0, 0, 0, 0, 0, nullptr), 0);
            }
        }
    }

    int create()
    {
        // consoleOf returns the text, so the result leaves the lambda by reference. The rows are
        // updated in place, which is how the tests read the chosen addresses.
        int result = 0;
        mShown = testconsole::consoleOf(
            [&] { result = smCreateSharedMemoryRegions(mRows.data(), int(mRows.size()), kTop); });
        return result;
    }

    std::vector<SharedRegionTableEntry> mRows;
    std::string mShown;
};

TEST_F(RegionTable, RowsWithAnAddressComeFirstAndTheCarveRoundsSizesUp)
{
    mRows = {
        {SM_ID_SHMQ, 1, 0x1800, 0, 0, 0x1000, kSmAttrUncached, vx::SD_LINGER, 0},
        {SM_ID_SHLX, 1, 0x1000, 0, 0x30F00000, 0x1000, kSmAttrUncached, vx::SD_LINGER, 0},
        {SM_ID_SHVX, 1, 0x1000, 0, 0, 0x4000, kSmAttrCopyBackNoCoherent, vx::SD_LINGER, 1},
    };
    ASSERT_EQ(create(), 1) << mShown;
    // 0x1800 is rounded up to the 0x1000 alignment, giving 0x2000 bytes below the top.
    EXPECT_EQ(mRows[0].physicalAddress, kTop - 0x2000);
    EXPECT_EQ(mRows[1].physicalAddress, 0x30F00000u);
    // Rounded down to its own 16 KiB alignment.
    EXPECT_EQ(mRows[2].physicalAddress, kTop - 0x8000);

    // The board asks for coherency on cached regions.
    vx::SD_DESC desc{};
    ASSERT_EQ(vx::sdInfoGet(vx::sdOpen("/SHVX", 0, 0, 0, 0, 0, nullptr), &desc), OK);
    EXPECT_EQ(desc.attr, kSmAttrCopyBackNoCoherent | vx::SD_CACHE_COHERENT);
    EXPECT_EQ(desc.physAddr, mRows[2].physicalAddress);
}

TEST_F(RegionTable, AFailedRowEndsItsPassAndIsListedAsFailed)
{
    // One row for each outcome: carved normally, refused because its place is taken, refused
    // because it gives an address while its second value is 0, and a good row that comes after
    // that refusal in the same pass.
    mRows = {
        {SM_ID_SHMQ, 1, 0x1000, 0, 0, 0x1000, kSmAttrUncached, vx::SD_LINGER, 0},
        // The same place as a region of the kernel's table.
        {SM_ID_SHLX, 1, 0x1000, 0, smGetPhysAddr(SM_ID_AMIT), 0x1000, kSmAttrUncached, vx::SD_LINGER, 0},
        {SM_ID_SHVX, 0, 0x1000, 0, 0x30E00000, 0x1000, kSmAttrUncached, vx::SD_LINGER, 0},
        {SM_ID_LX_PANIC, 0, 0x1000, 0, 0, 0x1000, kSmAttrUncached, vx::SD_LINGER, 0},
    };
    EXPECT_EQ(create(), 0);
    EXPECT_NE(mRows[0].virtualAddress, 0u) << "the carve pass still ran";
    EXPECT_EQ(mRows[1].virtualAddress, 0u);
    EXPECT_EQ(mRows[2].virtualAddress, 0u);
    EXPECT_EQ(mRows[3].virtualAddress, 0u) << "the failure ended the pass";
    EXPECT_NE(mShown.find("smCreateSharedMemoryRegion: Failed to create 'Shared region for Lx dynamic bufs'. Errno: "),
              std::string::npos)
        << mShown;
    EXPECT_NE(mShown.find("smCreateSharedMemoryRegion: Physical address for non-absolute memory region 'Shared "
                          "region for Vx dynamic bufs'.  Skipping creation"),
              std::string::npos);
    size_t failed = mShown.find("\n\nThe following memory regions failed to be created\n");
    // Without the heading the searches below would start at npos and find nothing, and the check
    // on SM_ID_SHMQ would pass without proving anything.
    ASSERT_NE(failed, std::string::npos);
    // Searching from the heading on leaves out earlier mentions, so only the list of failures
    // counts.
    EXPECT_NE(mShown.find("SM_ID_SHLX ", failed), std::string::npos);
    EXPECT_EQ(mShown.find("SM_ID_SHMQ ", failed), std::string::npos);
}

} // namespace
