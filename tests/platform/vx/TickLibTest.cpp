#include <gtest/gtest.h>

#include <thread>

#include "platform/vx/tickLib.h"

namespace {

constexpr UINT64 kTickNs = 1000000000ull / vx::kSysClkRate;

class TickLib : public ::testing::Test {
protected:
    void TearDown() override { vx::clockScaleSet(1.0); }
};

// Each reading is the whole ticks of the board time around it, read before
// and after, through many tick boundaries and changes of pace (board time
// sped up so that ticks pass every few microseconds), on a thread that
// has read the count before and on fresh ones.
TEST_F(TickLib, TheTickCountIsTheBoardTimesWholeTicksOnEveryReading)
{
    auto readThrough = [](int boundaries) {
        const UINT64 first = vx::tick64Get();
        UINT64 last = first;
        while (last < first + static_cast<UINT64>(boundaries)) {
            const UINT64 before = vx::timeBaseGet() / kTickNs;
            const UINT64 tick = vx::tick64Get();
            const _Vx_ticks_t low = vx::tickGet();
            const UINT64 after = vx::timeBaseGet() / kTickNs;
            ASSERT_LE(before, tick);
            ASSERT_LE(tick, after);
            ASSERT_LE(last, tick);
            ASSERT_LE(static_cast<_Vx_ticks_t>(tick), low);
            ASSERT_LE(low, static_cast<_Vx_ticks_t>(after));
            last = tick;
        }
    };
    for (double scale : {5000.0, 1.0, 20000.0, 3000.0}) {
        vx::clockScaleSet(scale);
        readThrough(scale > 1.0 ? 200 : 1);
        std::thread fresh([&] { readThrough(scale > 1.0 ? 50 : 1); });
        fresh.join();
    }
}

} // namespace
