// The board's fast tick counter runs before any kernel service reads it, as
// at start-up: the system clock's timer started and the counter set up.
#include <gtest/gtest.h>

#include "kernel/board/fastTickCounter.h"
#include "platform/board/cpuTimer.h"

namespace {

class BoardClock : public testing::Environment {
public:
    void SetUp() override
    {
        vx::sysClkTimerStart();
        initFastTickCounter();
    }
};

const testing::Environment* const boardClock = testing::AddGlobalTestEnvironment(new BoardClock);

} // namespace
