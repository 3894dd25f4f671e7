// The user event log and the upload set on the booted unit: an event
// posted from the console shows in English in the cached dump and raw in
// the cache's dump; the upload manager's report lists the fixed files and
// those the components added at start-up.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class UserEventLogSystem : public teststate::TempFolderTest {};

using systemtest::kStartupEnd;

TEST_F(UserEventLogSystem, PostedEventShowsInEnglishAndTheUploadSetIsReported)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo usereventpost 200 SLOT_NUMBER 3");
    ASSERT_TRUE(
        unit.expectInOrder({"Executing command 'usereventpost' @ ", "Event ID: 200\n", "\tSLOT_NUMBER: 3\n"}, &why))
        << why;
    // The echo comes before the record joins the pending list.
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo cacheduserlog",
                                         {"Executing command 'cacheduserlog' @ ", "] Diags-Collect: tt="},
                                         {": Drive inserted into bay 3.\n"}, &why))
        << why;
    unit.type("ixo usereventlograw cache");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'usereventlograw' @ ", ": 200:SLOT_NUMBER=\"3\"\n"}, &why))
        << why;
    unit.type("ixo lockeddiags DiagnosticsUploadManager");
    ASSERT_TRUE(unit.expectInOrder({"Invoking DiagnosticHandler function for DiagnosticsUploadManager "
                                    "(Safety Rating 55)",
                                    "DiagFile VxLxCLog.txt\n", "DiagFile MfTestLog.txt\n", "DiagFile PerfLog.bin\n",
                                    "DiagFile UserFlashLog.bin\n", "DiagFile DiskLog.bin\n", "Encrypt diags = 1\n"},
                                   &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
