/*
 * Exercises the simulated register bus and two of the models on it. Accesses by address go to the
 * innermost model attached there, which gets an offset from its own base; unmapped or misaligned
 * ones are counted as errors and read as all ones. A Probe model records what reaches it, while
 * the SoC register file and the hardware semaphore are used through the bus as firmware would. The
 * bus and its error count are shared by the whole process, so tests compare against a count taken
 * beforehand and detach what they attached.
 */
#include <gtest/gtest.h>
#include <vector>

#include "platform/board/hwSemaphore.h"
#include "platform/board/regBus.h"
#include "platform/board/socRegisterFile.h"
#include "platform/vx/taskLib.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

using vx::RegModel;

// Addresses no board model owns.
constexpr UINT32 kNowhere = 0x30000000;
constexpr UINT32 kTestBase = 0x40000000;

// A model that remembers its last write and answers reads with its tag.
struct Probe {
    UINT32 tag;
    // All ones until the first access, as 0 is a valid offset.
    UINT32 offset = ~0u;
    UINT32 value = 0;
    unsigned width = 0;

    // The bus is handed a pointer to this object, so a test has to detach the model before its
    // Probe goes out of scope.
    RegModel at(UINT32 base, UINT32 size) { return {"probe", base, size, this, read, write}; }

    // Returns the whole tag whatever the width; a narrow read sees its low part, so read8() of
    // 0xA5A5A5A5 gives 0xA5.
    static UINT32 read(void* self, UINT32 offset, unsigned width)
    {
        auto* p = static_cast<Probe*>(self);
        p->offset = offset;
        p->width = width;
        return p->tag;
    }
    static void write(void* self, UINT32 offset, UINT32 value, unsigned width)
    {
        auto* p = static_cast<Probe*>(self);
        p->offset = offset;
        p->value = value;
        p->width = width;
    }
};

TEST(RegBus, UnmappedAccessIsCountedReadsAllOnesAndIsReportedOncePerAddress)
{
    // Addresses not reported before, however often the test is repeated.
    static UINT32 run = 0;
    // Each run moves on by 0x100: the first uses 0x30000000 and 0x30000010, the next 0x30000100
    // and 0x30000110.
    UINT32 first = kNowhere + 0x100 * run++;
    char firstText[16];
    char secondText[16];
    snprintf(firstText, sizeof(firstText), "0x%08X", first);
    snprintf(secondText, sizeof(secondText), "0x%08X", first + 0x10);

    UINT32 before = vx::regBusErrorCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vx::read32(first), 0xFFFFFFFFu);
    EXPECT_EQ(vx::read8(first), 0xFF);
    vx::write32(first, 1);
    vx::write16(first + 0x10, 1);
    std::string report = testing::internal::GetCapturedStderr();

    // Every access counts, also the repeated ones that are not reported again.
    EXPECT_EQ(vx::regBusErrorCount(), before + 4);
    EXPECT_EQ(vx::regBusLastErrorAddress(), first + 0x10);
    EXPECT_NE(report.find(std::string("unmapped 32-bit access at ") + firstText), std::string::npos) << report;
    // First and last match are the same, so the address is printed once for three accesses. The
    // check before it rules out that both are npos.
    EXPECT_EQ(report.find(firstText), report.rfind(firstText)) << report;
    EXPECT_NE(report.find(secondText), std::string::npos) << report;
}

TEST(RegBus, MisalignedAccessIsABusError)
{
    UINT32 before = vx::regBusErrorCount();
    // 0x1702 is aligned for 16 bits but not for 32, and 0x1701 for neither.
    EXPECT_EQ(vx::read32(vx::kSocRegisterBase + 0x1702), 0xFFFFFFFFu);
    vx::write16(vx::kSocRegisterBase + 0x1701, 0x1234);
    EXPECT_EQ(vx::regBusErrorCount(), before + 2);
    // The refused write must not have changed the word around it.
    EXPECT_EQ(vx::read32(vx::kSocRegisterBase + 0x1700), 0u);
}

TEST(RegBus, ModelSeesOffsetWidthAndValue)
{
    Probe probe{0xA5A5A5A5};
    ASSERT_EQ(vx::regBusAttach(probe.at(kTestBase, 0x100)), OK);
    vx::write16(kTestBase + 0x12, 0xBEEF);
    EXPECT_EQ(probe.offset, 0x12u);
    EXPECT_EQ(probe.width, 2u);
    EXPECT_EQ(probe.value, 0xBEEFu);
    EXPECT_EQ(vx::read8(kTestBase + 0x33), 0xA5);
    EXPECT_EQ(probe.offset, 0x33u);
    EXPECT_EQ(probe.width, 1u);
    // The range ends where the model says.
    UINT32 before = vx::regBusErrorCount();
    // The first address past the end: offsets 0 to 0xFF belong to the probe.
    vx::read32(kTestBase + 0x100);
    EXPECT_EQ(vx::regBusErrorCount(), before + 1);
    EXPECT_EQ(vx::regBusDetach(kTestBase), OK);
}

TEST(RegBus, InnerModelOwnsItsPartOfAnOuterRange)
{
    Probe outer{1};
    Probe inner{2};
    ASSERT_EQ(vx::regBusAttach(outer.at(kTestBase, 0x1000)), OK);
    ASSERT_EQ(vx::regBusAttach(inner.at(kTestBase + 0x100, 0x10)), OK);
    EXPECT_EQ(vx::read32(kTestBase + 0x104), 2u);
    // Counted from the inner base: 0x104 - 0x100 = 4.
    EXPECT_EQ(inner.offset, 4u);
    EXPECT_EQ(vx::read32(kTestBase + 0x110), 1u);
    EXPECT_EQ(outer.offset, 0x110u);
    // Models are detached by their base. The outer one then answers for the part the inner one
    // covered.
    ASSERT_EQ(vx::regBusDetach(kTestBase + 0x100), OK);
    EXPECT_EQ(vx::read32(kTestBase + 0x104), 1u);
    EXPECT_EQ(vx::regBusDetach(kTestBase), OK);
    // Nothing is attached at this base any more, so a second detach fails.
    EXPECT_EQ(vx::regBusDetach(kTestBase), ERROR);
}

TEST(RegBus, ConflictingRangesAreRefused)
{
    Probe held{1};
    ASSERT_EQ(vx::regBusAttach(held.at(kTestBase, 0x100)), OK);
    struct Case {
        UINT32 base;
        UINT32 size;
    } cases[] = {
        {kTestBase, 0x100},        // the same range
        {kTestBase + 0x80, 0x100}, // straddles its end
        {kTestBase - 0x10, 0x20},  // straddles its start
        {kTestBase + 0x200, 0},    // empty
        {0xFFFFFFF0, 0x20},        // wraps past the top
    };
    Probe other{2};
    for (const Case& c : cases) {
        EXPECT_EQ(vx::regBusAttach(other.at(c.base, c.size)), ERROR) << std::hex << c.base << " " << c.size;
    }
    // Around it is fine.
    ASSERT_EQ(vx::regBusAttach(other.at(kTestBase - 0x1000, 0x2000)), OK);
    EXPECT_EQ(vx::read32(kTestBase + 0x10), 1u);
    EXPECT_EQ(vx::read32(kTestBase + 0x200), 2u);
    vx::regBusDetach(kTestBase);
    vx::regBusDetach(kTestBase - 0x1000);
}

TEST(SocRegisterFile, PlainRegistersReadBackWhatWasWrittenLaneByLane)
{
    constexpr UINT32 kDlb = vx::kSocRegisterBase + 0x1710;
    vx::write32(kDlb, 0x11223344);
    EXPECT_EQ(vx::read32(kDlb), 0x11223344u);
    // Lanes are little endian: offset 1 is bits 8 to 15, so 0x33 becomes 0xAB. The 16-bit write at
    // offset 2 then replaces the upper half.
    vx::write8(kDlb + 1, 0xAB);
    EXPECT_EQ(vx::read32(kDlb), 0x1122AB44u);
    vx::write16(kDlb + 2, 0xCDEF);
    EXPECT_EQ(vx::read32(kDlb), 0xCDEFAB44u);
    EXPECT_EQ(vx::read16(kDlb), 0xAB44);
    EXPECT_EQ(vx::read8(kDlb + 3), 0xCD);
    vx::socRegisterFileReset();
    EXPECT_EQ(vx::read32(kDlb), 0u);
}

TEST(SocRegisterFile, PolledStatusBitsHaveTheirResetValues)
{
    // Other tests may have written registers, so the values are checked right after a reset.
    vx::socRegisterFileReset();
    struct Case {
        UINT32 address;
        UINT32 mask;
        UINT32 expected;
        const char* what;
    } cases[] = {
        {0xD0021020, 0x00000100, 0x00000100, "coherency fabric ready to join"},
        {0xD0001400, 0xFF000000, 0x72000000, "SDRAM configuration"},
        {0xD0018010, 0x000000F0, 0x00000040, "MPP33 function"},
        {0xD0042008, 0x00000003, 0x00000002, "SoC stepping B0"},
        {0xD0012014, 0x00000020, 0x00000020, "UART 0 transmitter empty"},
        {0xD0018150, 0x00000001, 0x00000001, "no PMU panic (GPIO 32 high)"},
        {0xD0018190, 0x00000002, 0x00000002, "clear-disk button released (GPIO 65 high)"},
        {0xD0020B00, 0x00000F0F, 0x00000000, "interrupt source 0 masked"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vx::read32(c.address) & c.mask, c.expected) << c.what;
    }
}

// Written by a task on another core, hence atomic. -1 means not read yet; a real owner is masked
// with 7 and cannot be negative.
std::atomic<int> gSeenOwner{-1};

int readSemaphoreOnCore1(...)
{
    // Comes before the read, because reading is what takes a free semaphore, for the core that
    // reads.
    vx::taskCpuAffinitySet(0, 1u << 1);
    gSeenOwner = static_cast<int>(vx::read32(vx::kHwSemaphoreAddress) & 7);
    return 0;
}

// The owner a task on core 1 reads.
int ownerSeenByCore1()
{
    // A value left from an earlier call would end the wait before the new task has read anything.
    gSeenOwner = -1;
    if (vx::taskSpawn("tSemCore1", 100, 0, 16384, readSemaphoreOnCore1) == TASK_ID_ERROR ||
        !boardtest::eventually([] { return gSeenOwner.load() >= 0; })) {
        // Matches no core, so a failed spawn or a timeout fails the caller's comparison.
        return -1;
    }
    return gSeenOwner;
}

TEST(HwSemaphore, FirstCoreToReadOwnsItUntilFreed)
{
    const test::SavedPlacement placement;
    ASSERT_EQ(vx::taskCpuAffinitySet(0, 1u << 0), OK);
    vx::write32(vx::kHwSemaphoreAddress, vx::kHwSemaphoreFree);
    // This read both takes the semaphore for core 0 and reports it as owner.
    EXPECT_EQ(vx::read32(vx::kHwSemaphoreAddress) & 7, 0u);

    EXPECT_EQ(ownerSeenByCore1(), 0) << "held by core 0";
    vx::write32(vx::kHwSemaphoreAddress, vx::kHwSemaphoreFree);
    EXPECT_EQ(ownerSeenByCore1(), 1) << "taken by core 1 once free";
    // Core 0 reads again but does not get it: the owner stays core 1 until the free value is
    // written.
    EXPECT_EQ(vx::read32(vx::kHwSemaphoreAddress) & 7, 1u);
    vx::write32(vx::kHwSemaphoreAddress, vx::kHwSemaphoreFree);
}

} // namespace
