// The idle monitor on a booted unit: a task that keeps one core busy raises
// that core's load in the short-term chart, while the other cores, whose
// idle threads wait instead of spinning, stay near idle.
#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class IdleMonitorBoot : public teststate::TempFolderTest {};

constexpr unsigned kBusyCore = 2;
constexpr unsigned kCores = 4;
constexpr unsigned kColumns = 120;
constexpr unsigned kRows = 20;
constexpr const char* kChartsHeading = "CPU UTILIZATION FOR LAST 2 seconds, 1 tick per column";
constexpr const char* kLoadEnd = "% (out of 100%)";

// The kernel shell starts a routine by its address, as the board's does;
// the kernel image is not relocated.
std::string kernelRoutineAddress(const std::string& symbol)
{
    const std::string command = "nm " ZELKO_PACKAGE_DIR "/vxWorks";
    FILE* listing = popen(command.c_str(), "r");
    if (listing == nullptr) {
        return "";
    }
    std::string address;
    char line[512];
    while (fgets(line, sizeof line, listing) != nullptr) {
        std::istringstream fields(line);
        std::string value, type, name;
        if (fields >> value >> type >> name && name == symbol) {
            address = "0x" + value;
        }
    }
    pclose(listing);
    return address;
}

// Each core's mean utilisation over the chart's columns, from the height of
// its bars (5 % a row); empty when a chart is incomplete.
std::vector<unsigned> meanLoads(const std::string& reply)
{
    static const std::regex row(R"( *(\d+)\|([ #*-]{120})\|\d+)");
    std::vector<unsigned> loads;
    for (unsigned core = 0; core < kCores; ++core) {
        size_t at = reply.find("CPU " + std::to_string(core) + "\n");
        if (at == std::string::npos) {
            return {};
        }
        std::istringstream lines(reply.substr(at));
        std::string line;
        unsigned rows = 0;
        unsigned total = 0;
        while (rows < kRows && std::getline(lines, line)) {
            std::smatch cells;
            if (!std::regex_match(line, cells, row)) {
                continue; // another task's line amid the chart
            }
            const std::string bars = cells[2];
            for (char cell : bars) {
                total += (cell == '#' || cell == '*') ? 5 : 0;
            }
            ++rows;
        }
        if (rows != kRows) {
            return {};
        }
        loads.push_back(total / kColumns);
    }
    return loads;
}

bool busyCoreStandsOut(const std::vector<unsigned>& loads)
{
    if (loads.size() != kCores) {
        return false;
    }
    for (unsigned core = 0; core < kCores; ++core) {
        if (core == kBusyCore ? loads[core] < 50 : loads[core] > 20) {
            return false;
        }
    }
    return true;
}

TEST_F(IdleMonitorBoot, ABusyTaskOnOneCoreRaisesItsLoadAndTheOthersStayNearIdle)
{
    const std::string busyRoutine = kernelRoutineAddress("_Z15causeLongThreadv");
    ASSERT_FALSE(busyRoutine.empty());
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"IdleMonitor Initialize passed\t[", kStartupEnd}, &why)) << why;

    // Each round starts a busy task of ten seconds bound to the core, then
    // charts the next two: until a chart shows the state, which needs the
    // task running on its core throughout.
    std::vector<unsigned> loads;
    const auto deadline = std::chrono::steady_clock::now() + Appliance::kBootLimit;
    while (!busyCoreStandsOut(loads) && std::chrono::steady_clock::now() < deadline) {
        unit.type("spSmp " + std::to_string(kBusyCore) + ", " + busyRoutine);
        unit.type("ixo cpuLoad graph");
        ASSERT_TRUE(unit.expectInOrder({kChartsHeading}, &why)) << why;
        const size_t begin = unit.lastFound();
        ASSERT_TRUE(unit.expectInOrder({"Current Total CPU load = ", kLoadEnd}, &why)) << why;
        loads = meanLoads(unit.console().substr(begin, unit.lastFound() - begin));
    }
    ASSERT_TRUE(busyCoreStandsOut(loads)) << unit.console();
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
