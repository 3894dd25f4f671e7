// The switchboard's candidates from the state of the layers above the
// scheduler, given here by the test in place of the system manager's
// answers.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "ixo/foundation/TimeBase.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/scheduler/SwitchboardInputs.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ThreadRunner.h"

namespace {

constexpr UINT64 kGiB = UINT64{1} << 30;

struct Inputs : SwitchboardInputs {
    bool packLoaded = true;
    bool hostView = true;
    bool deletesPending = false;
    // The defaults meet every condition and sit exactly on the limit: 116 - 100 = 16 GiB. A case
    // therefore needs to change just one field to lose the scavenger.
    UINT64 arrayUsed = 116 * kGiB;
    UINT64 hostUsed = 100 * kGiB;

    bool PackLoaded() override { return packLoaded; }
    bool HostCapacityView() override { return hostView; }
    bool LunDeletesPending() override { return deletesPending; }
    UINT64 ArrayUsedBytes() override { return arrayUsed; }
    UINT64 HostUsedBytes() override { return hostUsed; }
};

class Switchboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemManager::GetInstance();
        enableOnProcTime();
        // The earlier inputs are remembered because the registration is global and this fixture's
        // object dies with the test.
        mPrevious = &Registered<SwitchboardInputs>::Get();
        Registered<SwitchboardInputs>::Set(&inputs);
        onThread([this] { sched = std::make_unique<BgSched>("sbgs"); });
    }
    void TearDown() override
    {
        // The scheduler goes before its inputs are swapped back, so it lives its whole life with
        // the test's answers.
        onThread([this] { sched.reset(); });
        Registered<SwitchboardInputs>::Set(mPrevious);
    }
    static void onThread(std::function<void()> body) { threadtest::runOnThread("tSbTest", 100, std::move(body)); }

    // The printed list of one decision.
    std::string candidates()
    {
        std::ostringstream printed;
        onThread([&] { sched->switchboard().Print(printed); });
        return printed.str();
    }

    Inputs inputs;
    std::unique_ptr<BgSched> sched;

private:
    SwitchboardInputs* mPrevious = nullptr;
};

// A key is the sum of the weights before it. With both candidates the total is 3: key 0 belongs to
// the rotor, keys 1 and 2 to process 12, the scavenger.
constexpr const char* kRotorOnly = "(key: 0; weight: 1; val: 'rotor') ";
// As many candidates as exist with every condition true.
constexpr const char* kEveryCandidate = "(key: 0; weight: 1; val: 'rotor') (key: 1; weight: 2; val: 'process ID 12') ";

TEST_F(Switchboard, TheScavengerIsFavouredFrom16GiBOfArrayUseAboveTheHostsWithAHostViewAndNoDeletion)
{
    // The case with the host one byte above the array matters because the sizes are unsigned: a
    // plain subtraction would wrap to a huge difference and favour the scavenger.
    const struct {
        const char* name;
        void (*change)(Inputs&);
        const char* expected;
    } cases[] = {
        {"16 GiB above", [](Inputs&) {}, kEveryCandidate},
        {"one byte less", [](Inputs& in) { in.arrayUsed -= 1; }, kRotorOnly},
        {"the host above the array", [](Inputs& in) { in.hostUsed = in.arrayUsed + 1; }, kRotorOnly},
        {"a LUN deletion pending", [](Inputs& in) { in.deletesPending = true; }, kRotorOnly},
        {"no host view", [](Inputs& in) { in.hostView = false; }, kRotorOnly},
        {"no pack", [](Inputs& in) { in.packLoaded = false; }, kRotorOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults again. Assigning in place keeps the address of the
        // registered object.
        inputs = Inputs{};
        c.change(inputs);
        EXPECT_EQ(candidates(), c.expected);
    }
}

TEST_F(Switchboard, FavouringTheScavengerTracesBothCapacities)
{
    // The array is at 16.5 GiB and the host one byte below 512 MiB, so the difference is 16 GiB
    // and one byte. The expected 511.99MiB shows that the printed size is cut off, not rounded up
    // to 512.00.
    inputs.arrayUsed = 16 * kGiB + 512 * (UINT64{1} << 20);
    inputs.hostUsed = 512 * (UINT64{1} << 20) - 1;
    BgSchedTraceSwitchboard.SetTracing(true);
    const std::string trace = testconsole::consoleOf([&] { candidates(); });
    BgSchedTraceSwitchboard.SetTracing(false);
    EXPECT_NE(
        trace.find("[tSbTest] Favoring scavenger because arrayUsedBytes=16.50GiB while hostUsedBytes=511.99MiB\n"),
        std::string::npos)
        << trace;
}

} // namespace
