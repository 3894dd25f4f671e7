#include "ixo/foundation/DiagnosticHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tests/support/ThreadRunner.h"

namespace {

using threadtest::Runner;

void dumpNothing(std::ostream&) {}

// The contexts of one thread, numbered from 1; `gone` is the last one
// whose destruction has ended.
struct ContextOwner {
    std::atomic<UINT32> gone{0};
};

// A context that tells when a report shows it after it has gone.
class CheckedContext : public DiagnosticContext {
public:
    CheckedContext(ContextOwner& owner, UINT32 number) : mOwner(owner), mNumber(number) {}
    ~CheckedContext() override { Unregister(); }
    void DisplayContext(std::ostream&) override
    {
        if (mNumber <= mOwner.gone.load()) {
            shownGone = true;
        }
    }

    static inline std::atomic<bool> shownGone{false};

private:
    ContextOwner& mOwner;
    const UINT32 mNumber;
};

// Threads register and drop contexts on the same lists while a report
// shows them again and again: the report never shows a context that has
// gone, and every list ends empty.
TEST(DiagnosticHandler, ContextsComeAndGoWhileAReportShowsThem)
{
    constexpr int kThreads = 4;
    constexpr UINT32 kContexts = 40000;
    static DiagnosticHandler handler(dumpNothing, "ComeAndGo", 10);
    std::atomic<int> running{kThreads};
    std::vector<std::unique_ptr<Runner>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<Runner>("tContexts", 100, [&] {
            ContextOwner owner;
            for (UINT32 n = 1; n <= kContexts; n += 2) {
                {
                    CheckedContext outer(owner, n);
                    handler.RegisterContext(&outer);
                    CheckedContext inner(owner, n + 1);
                    handler.RegisterContext(&inner);
                }
                owner.gone.store(n + 1);
            }
            --running;
        }));
    }
    int reports = 0;
    while (running.load() != 0 || reports == 0) {
        for (unsigned core = 0; core < kNumCores; ++core) {
            handler.VisitContexts(core, [](DiagnosticContext& context) { context.DisplayContext(std::cout); });
        }
        ++reports;
    }
    threads.clear();
    EXPECT_FALSE(CheckedContext::shownGone.load());
    for (unsigned core = 0; core < kNumCores; ++core) {
        EXPECT_FALSE(handler.HasContexts(core)) << "core " << core;
    }
}

} // namespace
