// The host LBA cache on the booted unit: its twelve prefill workers start
// with the system, before the pack loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/PackImages.h"

namespace {

using packimages::countOf;
using systemtest::Appliance;
using systemtest::kStartupEnd;

constexpr const char* kWorkerStarted = "HLBAT::cachePrefillThread: started\n";

class HostLbaTrackerSystem : public teststate::TempFolderTest {};

TEST_F(HostLbaTrackerSystem, TwelvePrefillWorkersStartWithTheSystem)
{
    Appliance unit((std::filesystem::path(root()) / "unit").string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    EXPECT_TRUE(testwait::eventually([&] { return countOf(unit.console(), kWorkerStarted) >= 12; }));
    EXPECT_EQ(countOf(unit.console(), kWorkerStarted), 12u) << unit.console();
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
