// The host against the unit's USB side in one process: enumeration at the
// speeds a port makes, halts, reset recovery and reset bursts, each checked
// with data written and read back.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/board/usb3382.h"
#include "platform/board/usb3382Regs.h"
#include "platform/host/BotInitiator.h"
#include "platform/host/UsbHost.h"
#include "tests/platform/host/UsbUnitInProcess.h"
#include "tests/support/Eventually.h"

namespace {

using host::UsbResult;
using host::UsbSpeed;
using hosttest::usbUnit;

UINT32 reg(UINT32 offset) { return hosttest::usbUnitReg(offset); }

class UsbHostOnDriver : public ::testing::Test {
protected:
    void plugIn(const host::UsbHostOptions& options)
    {
        vx::Usb3382* chip = usbUnit().chip();
        ASSERT_TRUE(testwait::eventually([&] { return !vx::usb3382HostPresent(chip); })) << "one host at a time";
        const int fd = vx::usb3382HostPair(chip);
        ASSERT_GE(fd, 0);
        mHost = std::make_unique<host::UsbHost>(fd, options);
        ASSERT_EQ(mHost->plug(), UsbResult::Ok);
    }

    host::UsbDeviceInfo enumerated(const host::UsbHostOptions& options = {})
    {
        plugIn(options);
        host::UsbDeviceInfo info;
        EXPECT_EQ(mHost->enumerate(&info), UsbResult::Ok) << mHost->failure();
        return info;
    }

    // A seeded write and its read-back over the bulk-only transport.
    void dataPathWorks(const host::UsbDeviceInfo& info)
    {
        host::BotInitiator bot(*mHost, info.bulkOut.address, info.bulkIn.address, info.interface);
        EXPECT_EQ(bot.getMaxLun(), int(hosttest::kUnitLuns - 1));
        EXPECT_TRUE(bot.testUnitReadyPastAttention(1).good());
        EXPECT_TRUE(bot.writeSeeded(5, 1, 100, 64, false).good());
        host::BotStatus read;
        EXPECT_EQ(bot.verifySeeded(5, 1, 100, 64, false, &read), 64u);
        EXPECT_TRUE(read.good());
    }

    std::unique_ptr<host::UsbHost> mHost;
};

TEST_F(UsbHostOnDriver, EnumeratesAtSuperSpeedAsAnOperatingSystemDoes)
{
    const host::UsbDeviceInfo info = enumerated();
    EXPECT_EQ(info.speed, UsbSpeed::Super);
    EXPECT_EQ(info.bcdUsb, 0x0300);
    EXPECT_EQ(info.maxPacket0, 512);
    EXPECT_EQ(info.bulkIn.maxPacket, 1024);
    EXPECT_EQ(info.bulkOut.maxPacket, 1024);
    EXPECT_EQ(info.bos.size(), 22u);
    EXPECT_EQ(info.manufacturer, "Zelko");
    EXPECT_FALSE(info.serial.empty());
    EXPECT_EQ(mHost->linkRemakes(), 0u);
    EXPECT_EQ(reg(vx::kPlxOurAddr), host::kUsbHostDeviceAddress);
    // SET_SEL's exit latencies from the BOS (U1 10, U2 0x07FF) reached the chip.
    EXPECT_EQ(reg(vx::kPlxSelU1U2), 10u | 0x07FFu << 8);
    EXPECT_EQ(reg(vx::kPlxPelU1U2), 10u | 0x07FFu << 8);
    dataPathWorks(info);
}

TEST_F(UsbHostOnDriver, APortLimitedToHighSpeedSeesOneRetryThenWorksAtHighSpeed)
{
    host::UsbHostOptions options;
    options.portSpeed = UsbSpeed::High;
    const host::UsbDeviceInfo info = enumerated(options);
    EXPECT_EQ(info.speed, UsbSpeed::High);
    EXPECT_EQ(mHost->linkRemakes(), 1u) << "the device asked once for SuperSpeed";
    EXPECT_EQ(info.bcdUsb, 0x0210);
    EXPECT_EQ(info.maxPacket0, 64);
    EXPECT_EQ(info.bulkIn.maxPacket, 512);
    EXPECT_TRUE(info.bos.size() == 22u);
    dataPathWorks(info);
}

TEST_F(UsbHostOnDriver, AFirstLinkAtHighSpeedIsRemadeAtSuperSpeed)
{
    host::UsbHostOptions options;
    options.firstLinkHigh = true;
    const host::UsbDeviceInfo info = enumerated(options);
    EXPECT_EQ(info.speed, UsbSpeed::Super);
    // How often the host sees the link re-made depends on where the
    // device's drop falls (inside the reset's recovery or mid-way through
    // enumeration), not on the device.
    EXPECT_GE(mHost->linkRemakes(), 1u);
    EXPECT_EQ(info.bulkIn.maxPacket, 1024);
}

TEST_F(UsbHostOnDriver, AfterAResetBurstTheDeviceEnumeratesAndServesAgain)
{
    const host::UsbDeviceInfo first = enumerated();
    EXPECT_EQ(mHost->resetBurst(200, UsbSpeed::Super), UsbResult::Ok);
    host::UsbDeviceInfo info;
    ASSERT_EQ(mHost->enumerate(&info), UsbResult::Ok) << mHost->failure();
    EXPECT_EQ(info.productId, first.productId);
    dataPathWorks(info);
}

TEST_F(UsbHostOnDriver, AHaltTheHostSetsStallsTheEndpointUntilItsClearFeature)
{
    const host::UsbDeviceInfo info = enumerated();
    host::BotInitiator bot(*mHost, info.bulkOut.address, info.bulkIn.address, info.interface);
    ASSERT_TRUE(bot.testUnitReadyPastAttention(0).good());
    constexpr UINT8 kToEndpoint = 0x02;
    constexpr UINT8 kSetFeature = 3;
    constexpr unsigned kBulkInEndpoint = 2; // the controller's endpoint serving 0x82
    ASSERT_EQ(mHost->control({kToEndpoint, kSetFeature, 0, info.bulkIn.address, 0}, nullptr).result, UsbResult::Ok);
    EXPECT_NE(reg(vx::plxEpReg(kBulkInEndpoint, vx::kPlxEpRsp)) & vx::kPlxEpRspHalted, 0u);
    // The CSW meets the halt; the initiator clears it and reads the CSW.
    const host::BotStatus status = bot.testUnitReady(0);
    EXPECT_TRUE(status.good());
    EXPECT_FALSE(status.recovered);
    EXPECT_EQ(reg(vx::plxEpReg(kBulkInEndpoint, vx::kPlxEpRsp)) & vx::kPlxEpRspHalted, 0u);
    dataPathWorks(info);
}

TEST_F(UsbHostOnDriver, AMalformedCbwEndsInResetRecoveryAndTheDeviceServesAgain)
{
    host::UsbHostOptions options;
    options.waitMs = 500; // the device answers a malformed CBW with nothing
    const host::UsbDeviceInfo info = enumerated(options);
    host::BotInitiator bot(*mHost, info.bulkOut.address, info.bulkIn.address, info.interface);
    std::vector<UINT8> cbw(host::kCbwBytes, 0);
    memcpy(cbw.data(), "USBC\x11\x22\x33\x44", 8);
    cbw[14] = 6; // TEST UNIT READY
    cbw[0] = 0;  // not the signature
    const host::BotStatus status = bot.rawCbw(cbw.data(), host::kCbwBytes);
    EXPECT_EQ(status.fault, host::BotFault::NoCsw);
    EXPECT_TRUE(status.recovered) << "mass-storage reset, then both halts cleared";
    dataPathWorks(info);
}

// The unit keeps to its CBW; what the host sent beyond it never reaches
// the next host as a command.
TEST_F(UsbHostOnDriver, AHostSendingMoreThanItsCbwSaidLeavesTheNextHostServed)
{
    host::UsbHostOptions options;
    options.waitMs = 500;
    host::UsbDeviceInfo info = enumerated(options);
    std::vector<UINT8> cbw(host::kCbwBytes, 0);
    memcpy(cbw.data(), "USBC\x51\x00\x00\x00\x00\x10\x00\x00", 12); // 4096 bytes out
    cbw[14] = 10;
    const UINT8 write10[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 8, 0};
    memcpy(cbw.data() + 15, write10, sizeof write10);
    ASSERT_EQ(mHost->bulkOut(info.bulkOut.address, cbw.data(), UINT32(cbw.size())).result, UsbResult::Ok);
    std::vector<UINT8> data(3 * 4096, 0x5A);
    (void)mHost->bulkOut(info.bulkOut.address, data.data(), UINT32(data.size()));
    mHost->unplug();
    mHost.reset();
    info = enumerated();
    host::BotInitiator bot(*mHost, info.bulkOut.address, info.bulkIn.address, info.interface);
    EXPECT_TRUE(bot.testUnitReadyPastAttention(0).good());
    dataPathWorks(info);
}

// A storm of resets ends in the device's reconnect, with the interrupt
// routine taking resets while the task empties the queue of their records
// (the two once waited for each other there, and the device was never
// connected again).
TEST_F(UsbHostOnDriver, TenThousandResetsLeaveTheDeviceServingThisHostAndTheNext)
{
    enumerated();
    ASSERT_EQ(mHost->resetBurst(10000, UsbSpeed::Super), UsbResult::Ok) << mHost->failure();
    host::UsbDeviceInfo info;
    ASSERT_EQ(mHost->enumerate(&info), UsbResult::Ok) << mHost->failure();
    dataPathWorks(info);
    mHost->unplug();
    mHost.reset();
    dataPathWorks(enumerated());
}

// An answer shorter than the host asked for ends in a halt of bulk-IN,
// set as soon as the answer is in the controller's FIFO: a host that asks
// for the data only once the halt is set still gets the answer first, then
// the halt, then, the halt cleared, the status.
TEST_F(UsbHostOnDriver, AShortAnswerReachesTheHostBeforeItsHalt)
{
    const host::UsbDeviceInfo info = enumerated();
    host::BotInitiator bot(*mHost, info.bulkOut.address, info.bulkIn.address, info.interface);
    ASSERT_TRUE(bot.testUnitReadyPastAttention(0).good());
    std::vector<UINT8> cbw(host::kCbwBytes, 0);
    memcpy(cbw.data(), "USBC\x36\x00\x00\x00\x00\x02\x00\x00\x80", 13); // 512 bytes in
    cbw[14] = 6;
    cbw[15] = 0x12; // INQUIRY of 36 bytes
    cbw[19] = 36;
    ASSERT_EQ(mHost->bulkOut(info.bulkOut.address, cbw.data(), UINT32(cbw.size())).result, UsbResult::Ok);
    constexpr unsigned kBulkInEndpoint = 2; // the controller's endpoint serving 0x82
    ASSERT_TRUE(testwait::eventually(
        [] { return (reg(vx::plxEpReg(kBulkInEndpoint, vx::kPlxEpRsp)) & vx::kPlxEpRspHalted) != 0; }));
    UINT8 data[512];
    const host::UsbTransfer answer = mHost->bulkIn(info.bulkIn.address, data, sizeof data);
    EXPECT_EQ(answer.result, UsbResult::Ok);
    EXPECT_EQ(answer.actual, 36u);
    EXPECT_EQ(mHost->bulkIn(info.bulkIn.address, data, sizeof data).result, UsbResult::Stall);
    constexpr UINT8 kToEndpoint = 0x02;
    constexpr UINT8 kClearFeature = 1;
    ASSERT_EQ(mHost->control({kToEndpoint, kClearFeature, 0, info.bulkIn.address, 0}, nullptr).result, UsbResult::Ok);
    const host::UsbTransfer csw = mHost->bulkIn(info.bulkIn.address, data, sizeof data);
    EXPECT_EQ(csw.result, UsbResult::Ok);
    ASSERT_EQ(csw.actual, host::kCswBytes);
    EXPECT_EQ(memcmp(data, "USBS\x36\x00\x00\x00", 8), 0);
    EXPECT_EQ(data[12], 0) << "status";
}

} // namespace
