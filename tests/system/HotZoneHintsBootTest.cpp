// The hot-zone hints on the booted appliance: they run after a snapshot,
// and the console's hottest metadata zones fail while nothing is counted
// (a new pack, or a snapshot of an empty prefer-retain list).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class HotZoneHintsBoot : public teststate::TempFolderTest {};

// A failed query: the handler's -1 makes the console print the help.
constexpr const char* kHotFailed = "Help for snapZmdt : \nTake a snapshot of the ZMDT Cache\n";

TEST_F(HotZoneHintsBoot, HotFailsUntilASnapshotCountedZones)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo snapZmdt hot");
    ASSERT_TRUE(unit.expectInOrder({kHotFailed}, &why)) << why;
    unit.type("ixo snapZmdt create");
    // The hints ran over the list, and found the host-data page cache not loaded.
    ASSERT_TRUE(unit.expectInOrder(
        {"PopulateBFCAndTargetDefrag: BFC is NOT loaded\n", "Created 0 CROs in ", "mS with StatusCode::Success"}, &why))
        << why;
    unit.type("ixo snapZmdt hot");
    ASSERT_TRUE(unit.expectInOrder({kHotFailed}, &why)) << why;
    EXPECT_EQ(unit.console().find(" hot metadata zones:"), std::string::npos);
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
