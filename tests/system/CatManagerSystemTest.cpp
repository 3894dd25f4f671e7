// The CAT manager on the booted unit: every pack load posts the pack's
// default LUN size to the event log, the first one after writing the
// table that holds it; the settings answer on the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/EventLogListing.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using namespace packimages;
using systemtest::Appliance;
using systemtest::eventLogHolding;
using systemtest::kStartupEnd;

constexpr const char* kDefaultLunSize = "CAT: Default LUN size is 0x0000002000000000 (~64.00TiB)";

class CatManagerSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(CatManagerSystem, EveryBootPostsTheDefaultLunSizeAndTheSettingsAnswer)
{
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"Trace created enabled: catmanager:error:flow",
                                        "Trace created enabled: catmanager:info:flow", "CatManager LoadDiskPack called",
                                        "CatManager LoadDiskPack passed", kStartupEnd},
                                       &why))
            << why;
        const std::string log = eventLogHolding(unit, {"Z0IT: creating entry 0 for CatMTabl", kDefaultLunSize});
        EXPECT_EQ(countOf(log, kDefaultLunSize), 1u) << log;

        unit.type("ixo mayOverwriteOutsidePT enable");
        ASSERT_TRUE(unit.expectInOrder({"May overwrite outside PT ENABLED"}, &why)) << why;
        unit.type("ixo mayOverwriteOutsidePT show");
        ASSERT_TRUE(unit.expectInOrder({"May overwrite outside PT ENABLED"}, &why)) << why;
        unit.type("ixo dropHostReclaims maybe");
        ASSERT_TRUE(unit.expectInOrder({"Usage: dropHostReclaims [on | off | show] "}, &why)) << why;

        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }

    // The next boot reads the table it wrote, and the settings start off.
    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"CatManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
    const std::string log = eventLogHolding(again, {kDefaultLunSize, "SYSTEM BOOTING", kDefaultLunSize});
    EXPECT_EQ(countOf(log, "Z0IT: creating entry 0 for CatMTabl"), 1u) << log;
    again.type("ixo mayOverwriteOutsidePT");
    ASSERT_TRUE(again.expectInOrder({"May overwrite outside PT disabled"}, &why)) << why;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
}

} // namespace
