// The write journal's start on the booted unit: its start-up and pack-load
// steps pass, the first boot of a fresh unit finds journal memory never
// laid out, every later boot a valid cache with nothing to replay, and its
// console commands and diagnostics answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

constexpr const char* kNothingToReplay = "J1R:replay GOOD sig 0x4a315201 NO REPLAY NEEDED";

class WriteJournalBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(WriteJournalBoot, AFreshUnitLaysTheJournalOutAndLaterBootsFindNothingToReplay)
{
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder(
            {"J1tag Initialize passed", "Writejournal Initialize passed", "J1Tag LoadDiskPack passed",
             "WriteJournal LoadDiskPack passed", "J1R:replay: known magic [0x", "] no J1 replay, expected 0x4a315201",
             "J1R::setupTagCache: J1 replay tag cache initialised with 4166 tags", kStartupEnd},
            &why))
            << why;
        EXPECT_EQ(unit.console().find("*** J1: scaling back desired J1 tags to j1TagSize ***"), std::string::npos);
        EXPECT_EQ(unit.console().find(kNothingToReplay), std::string::npos);
        unit.type("ixo j1info");
        EXPECT_TRUE(
            unit.expectInOrder({"GetBufferSize(J1PARTITIONID)    = 40200", "GetBufferSize(J1TAGPARTITIONID) = 80200",
                                "GetBufferSize(J2PARTITIONID)    = 63ffe00"},
                               &why))
            << why;
        unit.type("ixo lockeddiags J1Replay");
        EXPECT_TRUE(unit.expectInOrder({"Diags for J1Replay tag engine"}, &why)) << why;
        // The battery keeps the journal memory through a cut; an orderly
        // power-off of a ready unit with an empty journal would let it go.
        EXPECT_EQ(unit.cutPower(), 0) << unit.console();
    }
    for (int boot = 2; boot <= 3; ++boot) {
        SCOPED_TRACE(boot);
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"WriteJournal LoadDiskPack passed", kNothingToReplay, kStartupEnd}, &why))
            << why;
        EXPECT_EQ(unit.console().find("J1R:replay: known magic"), std::string::npos);
        EXPECT_EQ(unit.cutPower(), 0) << unit.console();
    }
}

} // namespace
