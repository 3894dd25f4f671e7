// The interrupt side's reset-storm guards: a reboot asked for at the
// pending-reset limit by a bus reset only, and a reconnect asked for by two
// consecutive resets past the early tolerance, cancelled by any other
// interrupt.
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdBusEvents.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/board/usb3382Regs.h"

namespace {

// Resets recorded in the mass-storage function's count while it lives.
class PendingResets {
public:
    explicit PendingResets(UINT32 count) : mCount(count)
    {
        for (UINT32 i = 0; i < mCount; ++i) {
            __usbMscRecordReset(__FILE__, __LINE__);
        }
    }
    ~PendingResets()
    {
        for (UINT32 i = 0; i < mCount; ++i) {
            __usbMscClearReset(__FILE__, __LINE__);
        }
        usbMscClearResetSpamReboot();
    }
    PendingResets(const PendingResets&) = delete;
    PendingResets& operator=(const PendingResets&) = delete;

private:
    UINT32 mCount;
};

TEST(PlxResetStorm, OnlyABusResetAtTheLimitOfPendingResetsAsksForTheReboot)
{
    const struct {
        const char* name;
        UINT32 pending;
        UINT32 uIrqStat0;
        UINT32 uIrqStat1;
        bool reboot;
    } cases[] = {
        {"reset at the limit", 100, 0, vx::kPlxIrq1BusReset, true},
        {"reset with a SETUP at the limit", 100, vx::kPlxIrq0Setup, vx::kPlxIrq1BusReset, true},
        {"reset past the limit", 101, 0, vx::kPlxIrq1BusReset, true},
        {"reset below the limit", 99, 0, vx::kPlxIrq1BusReset, false},
        {"VBUS change at the limit", 100, 0, vx::kPlxIrq1Vbus, false},
        {"SETUP at the limit", 100, vx::kPlxIrq0Setup, 0, false},
    };
    ASSERT_EQ(usbMscNumPendingSRR(), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingResets pending(c.pending);
        usbPlxTcdIsrPendingResetCheck(c.uIrqStat0, c.uIrqStat1, 1000);
        EXPECT_EQ(usbMscRequestResetSpamRebootRequested() != FALSE, c.reboot);
    }
}

} // namespace
