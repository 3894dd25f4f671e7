// The journal's console face on the booted unit: its switches announce
// themselves at start, its diagnostics show the journal built and the pack
// loaded, and its commands answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class J2DiagsSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(J2DiagsSystem, TheDiagnosticsAndCommandsAnswerOnTheConsole)
{
    std::string why;
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({"Trace created enabled: J2Manager:vrbl:flow", kStartupEnd}, &why)) << why;
    EXPECT_TRUE(unit.typeUntilReplyHolds(
        "ixo lockeddiags J2Manager",
        {"These are the diags for the J2Manager", "DiagnosticHandler function for J2Manager ran in "},
        {"These are the diags for the J2Manager", " (CURRENT)", "disk pack => LOADED", "Disk 0 "}, &why))
        << why;
    unit.type("ixo setJ2DropSpillPct");
    EXPECT_TRUE(unit.expectInOrder({"Current J2 drop spill percentage is 0.\n"}, &why)) << why;
    unit.type("ixo setJ2DropSpillPct 101");
    EXPECT_TRUE(unit.expectInOrder({"Invalid percentage.\n"}, &why)) << why;
    unit.type("ixo psramPerf 1048576");
    EXPECT_TRUE(unit.expectInOrder({"PSRAM write speed for 1048576 Byte write = "}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
