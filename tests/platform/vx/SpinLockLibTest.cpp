#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/board/socDma.h"
#include "platform/board/socIntConnect.h"
#include "platform/board/xorEngine.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/spinLockLib.h"
#include "tests/support/DmaTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;
using test::TestTask;

constexpr int kTakers = 4;
constexpr int kRounds = 20000;

// Each taker does a read-modify-write in two steps under the lock, with
// a yield in between, so that an unguarded section loses updates.
template <class Lock, void (*Take)(Lock*), void (*Give)(Lock*)>
long countUnderLock(Lock& lock, bool oneTakerAtInterrupt)
{
    volatile long counter = 0;
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<TestTask>> takers;
    for (int t = 0; t < kTakers; ++t) {
        bool atInterrupt = oneTakerAtInterrupt && t == 0;
        takers.push_back(std::make_unique<TestTask>("tTaker", 100, [&, atInterrupt] {
            std::unique_ptr<vx::detail::IntContextScope> scope;
            if (atInterrupt) {
                scope = std::make_unique<vx::detail::IntContextScope>();
            }
            ++ready;
            while (ready < kTakers) {}
            for (int i = 0; i < kRounds; ++i) {
                Take(&lock);
                long seen = counter;
                if ((i & 0xFF) == 0) {
                    std::this_thread::yield();
                }
                counter = seen + 1;
                Give(&lock);
            }
        }));
    }
    for (auto& taker : takers) {
        taker->join();
    }
    return counter;
}

TEST(SpinLockLib, IsrSpinlockExcludesTasksAndInterruptHandlers)
{
    vx::spinlockIsr_t lock;
    vx::spinLockIsrInit(&lock, 0);
    long total = countUnderLock<vx::spinlockIsr_t, vx::spinLockIsrTake, vx::spinLockIsrGive>(lock, true);
    EXPECT_EQ(total, static_cast<long>(kTakers) * kRounds);
}

TEST(SpinLockLib, TaskSpinlockExcludesTasks)
{
    vx::spinlockTask_t lock;
    vx::spinLockTaskInit(&lock, 0);
    long total = countUnderLock<vx::spinlockTask_t, vx::spinLockTaskTake, vx::spinLockTaskGive>(lock, false);
    EXPECT_EQ(total, static_cast<long>(kTakers) * kRounds);
}

vx::spinlockIsr_t gEndLock;
std::atomic<int> gEnds{0};
std::atomic<TASK_ID> gEndedOn{0};

void takeTheEndLock(_Vx_usr_arg_t, int)
{
    vx::spinLockIsrTake(&gEndLock);
    gEndedOn = vx::taskIdSelf();
    ++gEnds;
    vx::spinLockIsrGive(&gEndLock);
}

constexpr int kChannel = 2;

// A transfer short enough to run, and end, on the task that starts it.
bool shortTransfer(dmatest::DmaMemory& memory)
{
    return vx::mvXorMemInit(kChannel, memory.physAt(0), 256, 0x1, 0x2) == MV_OK;
}

// A short engine transfer runs and ends on the task that starts it, its
// end's handler run there as an interrupt the task takes. Started while the
// task holds an ISR spinlock that the handler takes, the end is delivered
// once the lock is given, not inside its holder, where the handler would
// spin on the lock for ever.
TEST(SpinLockLib, AnIsrSpinlockHoldsInterruptsOffItsHolder)
{
    vx::xorEngineReset();
    vx::spinLockIsrInit(&gEndLock, 0);
    ASSERT_EQ(vx::vxXorIntConnect(kChannel, vx::kXorCauseEndOfChain, reinterpret_cast<VOIDFUNCPTR>(takeTheEndLock), 0),
              OK);
    ASSERT_EQ(vx::vxXorIntEnable(kChannel, vx::kXorCauseEndOfChain), OK);
    dmatest::DmaMemory memory(0x1000);
    // Read by the starter until it ends, which it never does when it fails.
    static std::atomic<int> endsWhileHeld;
    static std::atomic<bool> endedHere;
    endsWhileHeld = -1;
    endedHere = false;
    TestTask starter("tStarter", 100, [&memory] {
        // Until the interrupt thread idles, ends go to it instead.
        for (int tries = 0; tries < 1000 && !endedHere; ++tries) {
            const int before = gEnds.load();
            if (!shortTransfer(memory) || !eventually([before] { return gEnds.load() > before; })) {
                return;
            }
            endedHere = gEndedOn.load() == vx::taskIdSelf();
        }
        vx::spinLockIsrTake(&gEndLock);
        const int before = gEnds.load();
        endsWhileHeld = shortTransfer(memory) ? gEnds.load() - before : -1;
        vx::spinLockIsrGive(&gEndLock);
    });
    starter.join(); // fails when the end's handler spins inside the lock's holder
    ASSERT_TRUE(endedHere);
    EXPECT_EQ(endsWhileHeld.load(), 0);
    const TASK_ID starterId = starter.id();
    EXPECT_TRUE(eventually([starterId] { return gEndedOn.load() != starterId; })) << "the end was never delivered";
    vx::vxXorIntDisable(kChannel, vx::kXorCauseEndOfChain);
}

} // namespace
