/*
 * Fills the address translation table, then checks that one more range is refused and that lookups
 * work inside a range but not at its end. The table is a global that other code may have used
 * already, so the test copes with entries it did not add.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/quickVirtToPhysTable.h"
#include "tests/support/ConsoleOutput.h"

namespace {

TEST(QuickVirtToPhysTable, HoldsSixteenRangesAndAnswersUpToTheirEnds)
{
    static UINT8 memory[kQuickVirtToPhysEntries][128];
    UINT32 added = 0;
    // The loop runs until the table is full and not for a fixed count; added stays 0 if it was
    // full from the start.
    for (int i = 0; quickVirtToPhysTable.curValidTranslations < kQuickVirtToPhysEntries; ++i) {
        ASSERT_EQ(addRangeToQuickVirtToPhysTranslationTableAttr(UINT32(uintptr_t(memory[i])), 64, 0x35B), 1);
        ++added;
    }
    std::string text = testconsole::consoleOf(
        [&] { EXPECT_EQ(addRangeToQuickVirtToPhysTranslationTable(UINT32(uintptr_t(memory[0])), 64), 0); });
    EXPECT_NE(text.find("addRangeToQuickVirtToPhysTranslationTable(): Too many entries, addr=0x"), std::string::npos);

    const QuickVirtToPhysTranslationElement& e = quickVirtToPhysTable.quickVirtToPhys[kQuickVirtToPhysEntries - 1];
    UINT32 phys = 0xDEAD;
    ASSERT_EQ(getQuickVirtToPhysAddr(e.virtBaseAddr + 5, &phys), 1);
    EXPECT_EQ(phys, e.physBaseAddr + 5);
    UINT32 attr = 0;
    ASSERT_EQ(getQuickVirtToAttr(e.virtBaseAddr, &attr), 1);
    EXPECT_EQ(attr, e.attributes);
    if (added != 0) {
        EXPECT_EQ(attr, 0x35Bu);
    }
    // The end is not part of the range (unless another range starts there).
    bool endCovered = false;
    for (const auto& other : quickVirtToPhysTable.quickVirtToPhys) {
        endCovered |= other.virtBaseAddr <= e.virtEndAddr && e.virtEndAddr < other.virtEndAddr;
    }
    if (!endCovered) {
        // The marker value must survive, since a failed lookup leaves the output alone.
        phys = 0xDEAD;
        EXPECT_EQ(getQuickVirtToPhysAddr(e.virtEndAddr, &phys), 0);
        EXPECT_EQ(phys, 0xDEADu);
    }
}

} // namespace
