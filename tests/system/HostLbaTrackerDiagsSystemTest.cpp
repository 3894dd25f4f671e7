// The host-data cache's console face on the booted unit: its diagnostics
// dump the cache with nothing held, the read-ahead report shows the slots,
// and the commands answer with the switches as the system starts them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class HostLbaTrackerDiagsSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(HostLbaTrackerDiagsSystem, TheDiagnosticsAndCommandsAnswerOnTheConsole)
{
    std::string why;
    Appliance unit(state().string());
    // Only the wait for startup is an ASSERT, since no command's reply means anything before it.
    // The later checks are EXPECTs, so one wrong reply still lets the other commands run and the
    // unit power off.
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    // The first list marks where the reply begins and ends, the second what it must hold in
    // between. "(None)" and "Dumped 0 CROs" are what an idle cache shows, so host I/O added before
    // this point could break them.
    EXPECT_TRUE(unit.typeUntilReplyHolds(
        "ixo lockeddiags HLBATracker",
        {"These are the diags for the HLBAT Cache", "DiagnosticHandler function for HLBATracker ran in "},
        {"HOST LBA RANGE TRACKER'S STATE", "READAHEAD STREAM SLOTS", "HLBAT RangeInterlock state (for all sets):",
         "Holders: ", "(None)", "Dumping up to 5 pinned (non-LRU) CROs in set 0", "Dumped 0 CROs (max requested 5)"},
        &why))
        << why;
    EXPECT_TRUE(unit.typeUntilReplyHolds("ixo readaheadwindow",
                                         {"READAHEAD STREAM SLOTS", "Due to window getting too large "},
                                         {"READAHEAD STREAM SLOTS", "Number of readahead slots 10"}, &why))
        << why;
    unit.type("ixo trimLargeWriteRanges");
    EXPECT_TRUE(unit.expectInOrder({"Trim large write ranges ENABLED\n"}, &why)) << why;
    unit.type("ixo aggressiveBfcPopulate show");
    EXPECT_TRUE(unit.expectInOrder({"Aggressive HLBAT BFC population is disabled\n"}, &why)) << why;
    // The limit of 0 is echoed as "max requested 0", which tells this reply from the diagnostics'
    // earlier dump with its limit of 5.
    unit.type("ixo showPinnedCROs 0 0");
    EXPECT_TRUE(unit.expectInOrder({"Dumped 0 CROs (max requested 0)\n"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
