// One zone's table entry printed for the console and the cluster manager's
// zone checks, on a pack whose zones 0 and 1 exist.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/zonemanager/ZoneManager.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"

namespace {

std::string dumped(unsigned long zone)
{
    std::ostringstream out;
    ZoneManager::GetInstance()->DumpZoneTableEntry(zone, out);
    return out.str();
}

std::string entryOf(unsigned long zone)
{
    ZoneTable::ZoneTableEntry entry;
    EXPECT_EQ(ZoneManager::GetInstance()->GetZoneTable().RawLookupZone(zone, entry).value, StatusCode::Success);
    std::ostringstream out;
    out << entry;
    return out.str();
}

TEST(ZoneTableEntryDump, PrintsTheZonesOwnEntryOrThatTheLookupFailed)
{
    zonezero::onPack([] {
        EXPECT_EQ(dumped(0), entryOf(0));
        EXPECT_EQ(dumped(1), entryOf(1));
        EXPECT_NE(dumped(0), dumped(1));
        EXPECT_EQ(dumped(0xFFFFFF), "Lookup of zone failed\n");
    });
}

} // namespace
