// LUNs on the booted unit: the pack's load publishes them, the console
// makes one more, and the next boot finds it in the manager's record.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

constexpr unsigned kDefaultDisks = 4;
constexpr unsigned kHrmEntry = 6;

class HRManagerLunsBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

void flushAndPowerOff(Appliance& unit, const std::string& mark)
{
    std::string why;
    unit.type("ixo dm flush");
    unit.type("ixo eventpost " + mark);
    ASSERT_TRUE(unit.expectInOrder({(": " + mark + "\n").c_str()}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

TEST_F(HRManagerLunsBoot, ALunMadeAtTheConsoleIsRecordedForTheNextBoot)
{
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"HRManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
        unit.type("ixo createLun 10 GiB");
        ASSERT_TRUE(unit.expectInOrder({"LUN creation returned StatusCode::Success"}, &why)) << why;
        EXPECT_FALSE(eventLogHolding(unit, {"HRM:createLun: created LUN #1 at 10.00GiB"}).empty());
        flushAndPowerOff(unit, "created");
    }
    {
        // The manager's maxLun as the CAT's chunk dump reads it (a LUN
        // above it is refused with its value) and as its diagnostic shows it.
        Appliance again(state().string());
        ASSERT_TRUE(again.expectInOrder({"HRManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
        again.type("ixo dumpcltchunk 2");
        ASSERT_TRUE(again.expectInOrder({"maxLun is 1 !!!"}, &why)) << why;
        again.type("ixo lockeddiags HRM");
        EXPECT_TRUE(again.expectInOrder({"Max LUN               = 1\n"}, &why)) << why;
        // The diagnostic's end, before the next command's lines may mix in.
        ASSERT_TRUE(again.expectInOrder({"Diags-Collect: tt="}, &why)) << why;
        again.type("ixo reportLuns");
        EXPECT_TRUE(again.expectInOrder({"CONFIGURED LUNS\n", "LUN #  1\t: ID 1001\t: 10.00GiB"}, &why)) << why;
        flushAndPowerOff(again, "booted again");
    }
    const ZoneZero zone(bayImages(state(), kDefaultDisks));
    const std::vector<uint8_t> record = areaBytes(zone, kHrmEntry, 0);
    ASSERT_GE(record.size(), 512u);
    EXPECT_EQ(record[0], 1u) << "maxLun";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[4]), 8), "HRM-Z0IT");
    EXPECT_EQ(record[12], 0u) << "pending creates";
}

} // namespace
