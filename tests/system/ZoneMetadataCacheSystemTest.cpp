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

    // Other threads' traces may cut into the dump's lines: a reply without
    // the signature row whole is asked for again. It ends at its last row.
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo zmdump 0 0", {"(1 sectors) via cache \n", "\n000001f0: "},
                                         {"all values in hex\n", kSignatureRow}, &why))
        << why;
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo zmdump 0 0 1 fromdisk",
                                         {"(1 sectors) via cache (and invalidate) \n", "\n000001f0: "},
                                         {"all values in hex\n", kSignatureRow}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
