#include "ixo/transport/USBTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ixo/hostrequest/HRManager.h"
#include "platform/vx/tickLib.h"
#include "tests/support/KernelStandIn.h"

namespace {

USBTransport& transport() { return *USBTransport::GetInstance(); }

// The stand-in kernel's answers, restored after each test.
class USBTransportTest : public ::testing::Test {
protected:
    void SetUp() override { mSaved = snapshot(); }
    void TearDown() override
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        kernelstandin::state().serialNumber = mSaved.serial;
        kernelstandin::state().serialResult = 0;
        kernelstandin::state().battBootState = mSaved.flags;
        kernelstandin::state().battBootResult = 0;
    }
    static void answer(const std::string& serial, UINT32 flags, int result)
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        kernelstandin::state().serialNumber = serial;
        kernelstandin::state().serialResult = result;
        kernelstandin::state().battBootState = flags;
        kernelstandin::state().battBootResult = result;
    }

private:
    struct Saved {
        std::string serial;
        UINT32 flags;
    };
    static Saved snapshot()
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        return {kernelstandin::state().serialNumber, kernelstandin::state().battBootState};
    }
    Saved mSaved;
};

TEST_F(USBTransportTest, SerialNumberIsCutToTheBufferAndTo256Bytes)
{
    answer(std::string(300, 'S'), 0, 0);
    std::vector<char> large(300, 'x');
    ASSERT_EQ(transport().getSerialNum(large.data(), large.size()).value, StatusCode::Success);
    EXPECT_EQ(std::string(large.data()), std::string(255, 'S'));
    EXPECT_EQ(large[256], 'x'); // nothing past the 256 bytes copied

    answer("QV12345678", 0, 0);
    char small[5];
    ASSERT_EQ(transport().getSerialNum(small, sizeof small).value, StatusCode::Success);
    EXPECT_EQ(std::string(small), "QV12");
}

TEST_F(USBTransportTest, FlagsWordAndBatteryBit)
{
    answer("", 0x6, 0);
    int flags = -1;
    ASSERT_EQ(transport().getPMUFlagsState(flags).value, StatusCode::Success);
    EXPECT_EQ(flags, 0x6);
    bool onBattery = false;
    ASSERT_EQ(transport().getBattBootState(onBattery).value, StatusCode::Success);
    EXPECT_TRUE(onBattery);
    answer("", 0x4, 0);
    ASSERT_EQ(transport().getBattBootState(onBattery).value, StatusCode::Success);
    EXPECT_FALSE(onBattery);
}

TEST_F(USBTransportTest, KernelFailuresAreInternalErrors)
{
    answer("QV1", 0x6, -1);
    int flags = -1;
    EXPECT_EQ(transport().getPMUFlagsState(flags).value, StatusCode::InternalError);
    EXPECT_EQ(flags, 0);
    char serial[16] = "untouched";
    EXPECT_EQ(transport().getSerialNum(serial, sizeof serial).value, StatusCode::InternalError);
    EXPECT_EQ(std::string(serial), "untouched");
}

std::vector<UINT32> transportStatesDuring(const std::function<void()>& action)
{
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        kernelstandin::state().transportStates.clear();
    }
    action();
    std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
    return kernelstandin::state().transportStates;
}

// The kernel's states: 0 link up, 1 link down, 3 process ready, 4 not
// ready. A link already up is bounced around the change; the 10 s between
// pass on a fast board clock.
TEST_F(USBTransportTest, MediaAccessTellsTheKernelWhetherTheProcessIsReady)
{
    HRManager& host = *HRManager::GetInstance();
    const struct {
        bool allow;
        bool linkUp;
        std::vector<UINT32> states;
    } cases[] = {
        {true, false, {3}},
        {false, false, {4}},
        {true, true, {1, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "allow " << c.allow << ", link up " << c.linkUp);
        if (c.linkUp) {
            host.transportChange(0, 0);
        }
        vx::clockScaleSet(1000);
        StatusCode result;
        EXPECT_EQ(transportStatesDuring([&] { result = transport().mediaAccess(c.allow); }), c.states);
        vx::clockScaleSet(1);
        EXPECT_EQ(result.value, StatusCode::Success);
        EXPECT_EQ(host.numTransportsUp(), c.linkUp ? 1u : 0u) << "the bounce leaves the link counted as it was";
        if (c.linkUp) {
            host.transportChange(1, 0);
        }
    }
}

} // namespace
