// Night mode on the board's panel: the toggle's texts, the event that
// redraws the slot LEDs, and a green slot LED going dark while the pack
// shows no capacity warning.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>

#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/system/PolicyOnPanel.h"
#include "tests/support/Eventually.h"
#include "tests/support/PanelBoard.h"

namespace {

using policytest::onPanel;
using policytest::policy;
using testwait::eventually;

SystemManager& manager() { return *SystemManager::GetInstance(); }

std::atomic<int> redraws{0};
std::atomic<bool> sentinelSeen{false};
constexpr unsigned long kSentinel = 0x99;

// The toggles' events carry the daemon's status word (0 here).
void countRedraw(EVENT_TYPE, void*, unsigned long word, void*)
{
    if (word == kSentinel) {
        sentinelSeen = true;
    } else {
        ++redraws;
    }
}

// Every event posted before it has been handled once the sentinel arrives.
int redrawsSoFar()
{
    EXPECT_TRUE(EventManager::GetInstance()->NewEvent(CAPACITY_STATUS_EVENT, true, kSentinel));
    EXPECT_TRUE(eventually([] { return sentinelSeen.exchange(false); }));
    return redraws;
}

std::string toggle()
{
    std::ostringstream out;
    EXPECT_EQ(toggleNightModeCommandHandler(1, nullptr, out), 0);
    return out.str();
}

// A mounted disk in slot 2 of a loaded pack: its LED green.
void greenSlot2()
{
    (void)EventManager::GetInstance()->AddHandlerEnd(CAPACITY_STATUS_EVENT, nullptr, countRedraw);
    policy().DiskSetLoaded();
    policy().DiskMounted(2);
    ASSERT_TRUE(eventually([] { return panelboard::slotShown(2) == panelboard::kLitGreen; }));
}

TEST(SystemNightMode, DarkensGreenSlotsWhileThePackIsBelowItsWatermarks)
{
    onPanel([] {
        greenSlot2();
        EXPECT_EQ(toggle(), "NightMode was effectively DISABLED\nNightMode is now effectively ENABLED\n");
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == panelboard::kLitOff; }));
        EXPECT_TRUE(eventually([] { return redraws == 1; }));
        EXPECT_EQ(toggle(), "NightMode was effectively ENABLED\nNightMode is now effectively DISABLED\n");
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == panelboard::kLitGreen; }));
        EXPECT_TRUE(eventually([] { return redraws == 2; }));
    });
}

TEST(SystemNightMode, AWarningOverridesItUntilTheStatusReturnsToZero)
{
    onPanel([] {
        greenSlot2();
        DiskUtilizationDaemon::GetInstance()->mWatermarkStatus = DiskUtilizationDaemon::kLowWatermark;
        EXPECT_EQ(toggle(), "NightMode was effectively DISABLED\nNightMode is now effectively DISABLED\n");
        EXPECT_TRUE(manager().mNightMode);
        EXPECT_TRUE(eventually([] { return redraws == 1; }));
        EXPECT_EQ(panelboard::slotShown(2), panelboard::kLitGreen);
        // The daemon's next report of no warning darkens it without a request.
        DiskUtilizationDaemon::GetInstance()->mWatermarkStatus = 0;
        ASSERT_TRUE(EventManager::GetInstance()->NewEvent(CAPACITY_STATUS_EVENT, true, 0ul));
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == panelboard::kLitOff; }));
    });
}

TEST(SystemNightMode, OnlyTheHostsBit0x20TogglesIt)
{
    onPanel([] {
        greenSlot2();
        manager().processSpecialPurposeBits(~0x20u);
        EXPECT_FALSE(manager().mNightMode);
        manager().processSpecialPurposeBits(0x20);
        EXPECT_TRUE(manager().mNightMode);
        manager().processSpecialPurposeBits(0x21);
        EXPECT_FALSE(manager().mNightMode);
        EXPECT_EQ(redrawsSoFar(), 2);
        // The LED manager's thread writes the redrawn LEDs after the redraw.
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == panelboard::kLitGreen; }));
    });
}

} // namespace
