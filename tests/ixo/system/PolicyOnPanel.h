// The system policy's tests on the board's panel: each plays in a child
// with the kernel's register device over the board's LED models, the pools,
// the event bus and the policy up, as start-up leaves them.
#pragma once

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "ixo/foundation/EventManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PanelBoard.h"

namespace policytest {

inline SystemPolicy& policy() { return *SystemPolicy::GetInstance(); }

// In a child on the board's panel, with the event bus and (unless the
// scenario sets it up itself) the policy up; the child's output.
inline std::string onPanel(const std::function<void()>& scenario, bool policyUp = true,
                           std::chrono::seconds limit = std::chrono::seconds(90))
{
    return childtest::passesInChild(
        [&] {
            if (!panelboard::install()) {
                ADD_FAILURE() << "no panel";
                return;
            }
            (void)SystemManager::GetInstance(); // the pools and locks, as start-up makes them
            EventManager* bus = EventManager::GetInstance();
            EXPECT_TRUE(bus->Initialize());
            bus->EnableEventHandling();
            if (policyUp) {
                EXPECT_EQ(policy().Initialize().value, StatusCode::Success);
            }
            scenario();
        },
        limit);
}

} // namespace policytest
