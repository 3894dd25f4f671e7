// The zone metadata cache on the booted unit: "zmdump" reading zone 0's
// first sector (the Zone-0 info table's signature) through the cache and
// again from the disks.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class ZoneMetadataCacheSystem : public teststate::TempFolderTest {};

// "InfoTabl" as the dump's first row prints it.
constexpr const char* kSignatureRow = "00000000: 49 6e 66 6f 54 61 62 6c ";

TEST_F(ZoneMetadataCacheSystem, ZmdumpReadsZoneZeroThroughTheCacheAndFromTheDisks)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo zmdump 0 0");
    ASSERT_TRUE(unit.expectInOrder(
        {"Reading Zone 0 Sector 0-0 (1 sectors) via cache \n", "all values in hex\n", kSignatureRow}, &why))
        << why;
    unit.type("ixo zmdump 0 0 1 fromdisk");
    ASSERT_TRUE(unit.expectInOrder(
        {"Reading Zone 0 Sector 0-0 (1 sectors) via cache (and invalidate) \n", "all values in hex\n", kSignatureRow},
        &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
