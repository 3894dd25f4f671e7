// The user event log on the booted unit: an event posted from the console
// waits in memory (no pack loads here) and the cached dump shows it in
// English.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class UserEventLogSystem : public teststate::TempFolderTest {};

constexpr const char* kStartupEnd = "DISK PACK FAILED TO LOAD! USB IS UP BUT YOU CAN'T WRITE UNTIL PROBLEMS RECTIFIED!";

TEST_F(UserEventLogSystem, PostedEventShowsTranslatedInTheCachedLog)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo usereventpost 200 SLOT_NUMBER 3");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'usereventpost' @ ", "Event ID: 200\n", "\tSLOT_NUMBER: 3\n"},
                                   &why))
        << why;
    unit.type("ixo cacheduserlog");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'cacheduserlog' @ ", ": Drive inserted into bay 3.\n"}, &why))
        << why;
    unit.type("ixo usereventlograw cache");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'usereventlograw' @ ", ": 200:SLOT_NUMBER=\"3\"\n"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
