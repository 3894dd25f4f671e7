// The event logs and the diagnostics report on a booted unit without a disk
// pack: the boot record waits among the pre-log entries, posted records
// wait under "DISK PACK NOT LOADED", and "lockeddiags" returns the whole
// report with the command's reply.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class EventLogSystem : public teststate::TempFolderTest {};

using systemtest::kStartupEnd;

TEST_F(EventLogSystem, LogsWaitInMemoryAndTheReportCarriesThem)
{
    systemtest::withEmptyBays(root() + "/unit");
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo cachedlog");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'cachedlog' @ ", "Pre-log entries:\n", "SYSTEM BOOTING:\n",
                                    ": ELM: Boot ", ": RebootReason: "},
                                   &why))
        << why;

    unit.type("ixo eventpost hello world");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'eventpost' @ ", ": hello world\n"}, &why)) << why;
    // The echo comes before the record joins the pending list.
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo eventlog",
                                         {"Executing command 'eventlog' @ ", "zelko Event Log Generated on ",
                                          "=====================================\n", "DISK PACK NOT LOADED\n",
                                          "=====================================\n", "zelko Event Log Generated on "},
                                         {": hello world\n"}, &why))
        << why;

    unit.type("ixo lockeddiags buffered");
    ASSERT_TRUE(unit.expectInOrder(
        {"-------------------- LOCKED DIAGS -----------------------\n",
         "----------------------- EVENT LOG -----------------------\n", ": hello world\n",
         "----------------------- USER EVENT LOG -----------------------\n",
         "--------------------- DISK EVENT LOG --------------------\n",
         "Invoking DiagnosticHandler function for EventLogmanager (Safety Rating 110) @ ",
         "Invoking DiagnosticHandler function for perflog (Safety Rating 70) @ ", "Diagnostics Complete @ ",
         "All Perf stats reset\n", "------------------- LOCKED DIAGS END --------------------\n",
         "------------------- KERNEL DIAGS END --------------------\n", "] Diags-Collect: tt="},
        &why))
        << why;

    // Two commands run on two debug threads and their replies share the
    // console, so the next one waits for this one's end.

    unit.type("ixo lockeddiags EventLogManager");
    ASSERT_TRUE(unit.expectInOrder({"DiagnosticHandler function for EventLogManager ran in "}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
