// The range caches on the booted appliance: their trace switches, the CRO
// pool in its kernel region and the console's view of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class RangeCacheBoot : public teststate::TempFolderTest {};

using systemtest::kStartupEnd;

// The hexadecimal number that follows `label` in `text` from `from` on.
unsigned long long hexAfter(const std::string& text, const std::string& label, size_t from = 0)
{
    const size_t at = text.find(label, from);
    if (at == std::string::npos) {
        return 0;
    }
    return std::strtoull(text.c_str() + at + label.size(), nullptr, 16);
}

TEST_F(RangeCacheBoot, TheCroPoolFillsItsRegionAndTheConsoleReachesTheCacheManager)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Trace created enabled: cachemanager:error:flow", "ClearDisk(final) = 0\n"}, &why))
        << why;
    ASSERT_TRUE(unit.expectInOrder(
        {"obj pool <N17CacheRangeTracker16CacheRangeObjectE> entries = 204800, baseAddress = ", kStartupEnd}, &why))
        << why;
    const unsigned long long poolBase =
        hexAfter(unit.console(), "obj pool <N17CacheRangeTracker16CacheRangeObjectE> entries = 204800, baseAddress = ");

    unit.type("ixo trace cachemanager:vrbl:sync");
    ASSERT_TRUE(unit.expectInOrder({"cachemanager:vrbl:sync is disabled (default state: disabled)"}, &why)) << why;

    unit.type("ixo lockeddiags CacheManager");
    ASSERT_TRUE(unit.expectInOrder(
        {"These are the diags for the CacheManager", "DiagnosticHandler function for CacheManager ran in "}, &why))
        << why;

    unit.type("smShow");
    ASSERT_TRUE(unit.expectInOrder({"\nSM_ID_CRO "}, &why)) << why;
    const size_t row = unit.lastFound();
    ASSERT_TRUE(unit.expectInOrder({"\n"}, &why)) << why;
    // The row's third number is the region's virtual address.
    const std::string console = unit.console();
    const size_t size = console.find("0x", row);
    const unsigned long long regionBase = hexAfter(console, "0x", console.find("0x", size + 2));
    EXPECT_NE(poolBase, 0u);
    EXPECT_EQ(poolBase, regionBase) << console.substr(row, 120);
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
