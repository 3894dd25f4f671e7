// The system event log as a booted unit lists it ("ixo eventlog").
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/system/Appliance.h"

namespace systemtest {

// The event log's listing once it holds `events` (given in order), from the
// command's echo to the end of the listing; "" when it never does.
inline std::string eventLogHolding(Appliance& unit, std::initializer_list<const char*> events)
{
    std::string why;
    const bool listed = unit.typeUntilReplyHolds(
        "ixo eventlog",
        {"Executing command 'eventlog' @ ", "zelko Event Log Generated on ", "zelko Event Log Generated on "}, events,
        &why);
    EXPECT_TRUE(listed) << why;
    const std::string console = unit.console();
    const size_t start = console.rfind("Executing command 'eventlog' @ ", unit.lastFound());
    return listed && start != std::string::npos ? console.substr(start, unit.lastFound() - start) : "";
}

} // namespace systemtest
