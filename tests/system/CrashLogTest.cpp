// The console ring on a booted unit: the kernel's procfs node answers the
// storage process's "proc" command, and a simulated crash typed on the
// console leaves the run's text in a crash log on the flash disk.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class CrashLog : public teststate::TempFolderTest {};

using systemtest::kStartupEnd;

std::string newestCrashLog(const std::string& state)
{
    std::string newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(state + "/bd0/Crashlogs", error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("crashlog-", 0) == 0 && name > newest) {
            newest = name;
        }
    }
    return newest.empty() ? newest : teststate::hostRead(state + "/bd0/Crashlogs/" + newest);
}

TEST_F(CrashLog, ProcUbootGivesTheBootLoadersVersion)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    unit.type("ixo proc uboot");
    ASSERT_TRUE(unit.expectInOrder({"Contents of /proc/zelko/uboot :", "2011.12-zelko\n"}, &why)) << why;
}

TEST_F(CrashLog, ASimulatedCrashLogsTheRunsConsole)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Diagnostic Re-Route Device Driver - Version 1.0 - Installed.", kStartupEnd}, &why))
        << why;
    unit.type("simulateCrash");
    ASSERT_TRUE(unit.expectInOrder({"Writing diagnostics to flash complete."}, &why)) << why;
    std::string log = newestCrashLog(root() + "/unit");
    EXPECT_NE(log.find(kStartupEnd), std::string::npos) << log.substr(0, 400);
    EXPECT_NE(log.find("-------------------- CRASH LOG FLASH FILE END"), std::string::npos);
}

} // namespace
