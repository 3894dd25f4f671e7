/*
 * Runs the USB host against two kinds of device end. UsbHostOnModel uses the controller model: the
 * host talks over the cable while the test sets and reads the controller's registers at kBase, as
 * a driver would. UsbHostOnRawCable holds the other end of the cable itself and writes messages or
 * raw bytes into it. In both, a device must be attached before plug succeeds, and on the model a
 * bus reset follows before transfers are tried. The last test needs no cable and checks the search
 * through a configuration descriptor set.
 */
#include "platform/host/UsbHost.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/board/regBus.h"
#include "platform/board/usb3382.h"
#include "platform/board/usb3382Regs.h"
#include "platform/board/usbCable.h"
#include "tests/support/Eventually.h"

namespace {

using host::UsbResult;
using host::UsbSpeed;

constexpr UINT32 kBase = 0x58000000;
// Tests that expect a Timeout sit through this wait, so it is kept short.
constexpr UINT32 kShortWaitMs = 300;

UINT32 reg(UINT32 offset) { return vx::read32(kBase + offset); }

void setReg(UINT32 offset, UINT32 value) { vx::write32(kBase + offset, value); }

// The host on the controller model's cable, in one process; no driver:
// the test plays the driver's part on the registers.
class UsbHostOnModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        mChip = vx::usb3382Create({"USB 3382 host test", kBase, vx::kPlx3382DeviceId, vx::kPlxRevisionAB});
        ASSERT_NE(mChip, nullptr);
        const int fd = vx::usb3382HostPair(mChip);
        ASSERT_GE(fd, 0);
        mHost = std::make_unique<host::UsbHost>(fd, options());
    }

    void TearDown() override
    {
        // The host goes first, while the chip at the other end of its cable still exists.
        mHost.reset();
        // Null when SetUp failed to create the chip, or when a test has destroyed it itself.
        if (mChip != nullptr) {
            vx::usb3382Destroy(mChip);
        }
    }

    static host::UsbHostOptions options(UsbSpeed port = UsbSpeed::Super, bool firstLinkHigh = false)
    {
        host::UsbHostOptions o;
        o.portSpeed = port;
        o.firstLinkHigh = firstLinkHigh;
        o.waitMs = kShortWaitMs;
        return o;
    }

    static void softConnect(bool on)
    {
        const UINT32 ctl = reg(vx::kPlxUsbCtl);
        // Changes the one bit and writes the others back as read, since the register holds more
        // than the soft connection.
        setReg(vx::kPlxUsbCtl, on ? ctl | vx::kPlxUsbCtlUsbDetect : ctl & ~vx::kPlxUsbCtlUsbDetect);
    }

    // Plugged in, attached and reset at the port's best speed.
    void linkUp()
    {
        // Must come before plug, which ends in Timeout when no device attaches.
        softConnect(true);
        ASSERT_EQ(mHost->plug(), UsbResult::Ok);
        ASSERT_EQ(mHost->busReset(UsbSpeed::Super), UsbResult::Ok);
    }

    vx::Usb3382* mChip = nullptr;
    std::unique_ptr<host::UsbHost> mHost;
};

TEST_F(UsbHostOnModel, TheDeviceAttachesOnlyWhileSoftConnectedWithTheHostPlugged)
{
    // Timeout concerns the device alone: the host is on the cable all the same, and the controller
    // sees VBUS, as the next line checks.
    EXPECT_EQ(mHost->plug(), UsbResult::Timeout) << "no soft connection yet";
    EXPECT_TRUE(testwait::eventually([] { return (reg(vx::kPlxUsbCtl) & vx::kPlxUsbCtlVbusPresent) != 0; }));
    EXPECT_EQ(mHost->busReset(UsbSpeed::Super), UsbResult::NotConnected);
    EXPECT_EQ(mHost->control({0x80, 6, 0x0100, 0, 8}, std::vector<UINT8>(8).data()).result, UsbResult::NotConnected);

    softConnect(true);
    // The host is still plugged from above, so the soft connection alone makes the device attach,
    // without a second plug.
    EXPECT_TRUE(mHost->waitAttached(true));
    softConnect(false);
    EXPECT_TRUE(mHost->waitAttached(false));

    mHost->unplug();
    EXPECT_FALSE(mHost->connected());
    // The controller notices the unplugging a little later, so the test waits for that before it
    // reads VBUS.
    EXPECT_TRUE(testwait::eventually([this] { return !vx::usb3382HostPresent(mChip); }));
    EXPECT_EQ(reg(vx::kPlxUsbCtl) & vx::kPlxUsbCtlVbusPresent, 0u);
}

TEST_F(UsbHostOnModel, TheLinkComesUpAtTheFastestSpeedOfBothEnds)
{
    // What port and host options give on two resets in a row. firstLinkHigh holds for one link, so
    // the third row goes from High to Super.
    struct Case {
        const char* name;
        UsbSpeed port;
        bool firstLinkHigh;
        UsbSpeed first;  // the first reset's link
        UsbSpeed second; // the next one's
    };
    const Case cases[] = {
        {"SuperSpeed port", UsbSpeed::Super, false, UsbSpeed::Super, UsbSpeed::Super},
        {"port limited to high speed", UsbSpeed::High, false, UsbSpeed::High, UsbSpeed::High},
        {"first link at high speed", UsbSpeed::Super, true, UsbSpeed::High, UsbSpeed::Super},
    };
    softConnect(true);
    for (const Case& c : cases) {
        mHost.reset(); // the cable pulled: one host at a time
        // The chip takes one host at a time and may notice the old one's leaving late, so pairing
        // has to wait.
        ASSERT_TRUE(testwait::eventually([this] { return !vx::usb3382HostPresent(mChip); })) << c.name;
        const int fd = vx::usb3382HostPair(mChip);
        ASSERT_GE(fd, 0) << c.name;
        mHost = std::make_unique<host::UsbHost>(fd, options(c.port, c.firstLinkHigh));
        ASSERT_EQ(mHost->plug(), UsbResult::Ok) << c.name;
        for (UsbSpeed expected : {c.first, c.second}) {
            // Asks for SuperSpeed even on the port limited to high speed, where the link must come
            // up at High.
            ASSERT_EQ(mHost->busReset(UsbSpeed::Super), UsbResult::Ok) << c.name;
            EXPECT_EQ(mHost->linkSpeed(), expected) << c.name;
            // The device's status register must show the same speed as the host reports.
            const UINT32 wanted = expected == UsbSpeed::Super ? vx::kPlxUsbStatSuperSpeed : vx::kPlxUsbStatHighSpeed;
            EXPECT_EQ(reg(vx::kPlxUsbStat) & vx::kPlxUsbStatSpeedMask, wanted) << c.name;
        }
        // Resets that the host asked for are not counted as the device re-making its link.
        EXPECT_EQ(mHost->linkRemakes(), 0u) << c.name;
    }
}

TEST_F(UsbHostOnModel, ALinkTheDeviceRemakesMidEnumerationIsResetAndEnumeratedAgain)
{
    linkUp();
    // The driver's part: the first SETUP makes it drop and re-make its link;
    // the second it never answers.
    std::thread device([] {
        // An ASSERT in this thread returns from the lambda, not from the test.
        ASSERT_TRUE(testwait::eventually([] { return (reg(vx::kPlxIrqStat0) & vx::kPlxIrq0Setup) != 0; }));
        setReg(vx::kPlxIrqStat0, vx::kPlxIrq0Setup);
        // Keeps the soft connection bit set while asking for the reconnect, so that the device
        // comes back after the drop.
        setReg(vx::kPlxUsbCtl, reg(vx::kPlxUsbCtl) | vx::kPlxUsbCtlReconnect);
    });
    host::UsbDeviceInfo info;
    // EXPECT and not ASSERT: leaving the test before the join would destroy a running thread
    // object, which ends the process.
    EXPECT_EQ(mHost->enumerate(&info), UsbResult::Timeout);
    device.join();
    // The failure names the first request again, because after the link was re-made the
    // enumeration started over and its SETUP got no answer.
    EXPECT_EQ(mHost->failure(), "device descriptor (8 bytes)");
    EXPECT_EQ(mHost->linkRemakes(), 1u);
    EXPECT_TRUE(mHost->attached());
    EXPECT_TRUE(mHost->connected()) << "a device that does not answer is not cut off";
}

TEST_F(UsbHostOnModel, EveryTransferEndsWithinTheWaitWhenTheDeviceDoesNotAnswer)
{
    linkUp();
    std::vector<UINT8> data(512);
    // A Timeout ends just this transfer. The next two start on the same link, and the host still
    // counts as connected after them.
    EXPECT_EQ(mHost->control({0x80, 6, 0x0100, 0, 18}, data.data()).result, UsbResult::Timeout);
    EXPECT_EQ(mHost->bulkIn(0x82, data.data(), 13).result, UsbResult::Timeout);
    EXPECT_EQ(mHost->bulkOut(0x01, data.data(), 31).result, UsbResult::Timeout);
    EXPECT_TRUE(mHost->connected());
}

TEST_F(UsbHostOnModel, AResetBurstLeavesTheDeviceOnTheCable)
{
    linkUp();
    EXPECT_EQ(mHost->resetBurst(1000, UsbSpeed::Super), UsbResult::Ok);
    EXPECT_TRUE(mHost->attached());
    // One ordinary reset after the thousand shows that the link still comes up at full speed.
    EXPECT_EQ(mHost->busReset(UsbSpeed::Super), UsbResult::Ok);
    EXPECT_EQ(mHost->linkSpeed(), UsbSpeed::Super);
}

TEST_F(UsbHostOnModel, TheUnitGoingAwayIsADetachAndTheCableGone)
{
    linkUp();
    vx::usb3382Destroy(mChip);
    // Keeps TearDown from destroying the chip a second time.
    mChip = nullptr;
    EXPECT_TRUE(mHost->waitAttached(false));
    EXPECT_FALSE(mHost->connected());
    // The cable ended without a malformed frame, so the host is disconnected but did not cut the
    // device off.
    EXPECT_FALSE(mHost->cutOff());
    EXPECT_EQ(mHost->busReset(UsbSpeed::Super), UsbResult::NotConnected);
}

// A device end of the cable written by hand, for what no correct device
// sends.
class UsbHostOnRawCable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test plays the device on mFds[0], and the host gets mFds[1].
        ASSERT_EQ(vx::usbCablePair(mFds), OK);
        host::UsbHostOptions o;
        o.waitMs = kShortWaitMs;
        mHost = std::make_unique<host::UsbHost>(mFds[1], o);
    }
    void TearDown() override
    {
        mHost.reset();
        close(mFds[0]);
    }

    void send(const vx::UsbCableMessage& message) { ASSERT_TRUE(vx::usbCableSend(mFds[0], message)); }
    vx::UsbCableMessage receive()
    {
        vx::UsbCableMessage message;
        EXPECT_EQ(vx::usbCableReceive(mFds[0], true, &message), vx::UsbCableRead::Ok);
        return message;
    }
    // Builds a data message without sending it. The filling of 0x5A is not zero, so a byte written
    // too far shows in a zeroed buffer.
    vx::UsbCableMessage data(UINT8 endpoint, size_t bytes, UINT8 flags = 0)
    {
        vx::UsbCableMessage m = vx::usbCableMessage(vx::UsbCableType::Data, endpoint);
        m.header.flags = flags;
        m.payload.assign(bytes, 0x5A);
        return m;
    }

    int mFds[2] = {-1, -1};
    std::unique_ptr<host::UsbHost> mHost;
};

TEST_F(UsbHostOnRawCable, AMalformedFrameCutsTheDeviceOff)
{
    const UINT8 tooLong[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    // Written straight to the socket, past usbCableSend, so that the bytes arrive exactly as they
    // stand here.
    ASSERT_EQ(write(mFds[0], tooLong, sizeof tooLong), ssize_t(sizeof tooLong));
    EXPECT_EQ(mHost->plug(), UsbResult::NotConnected);
    EXPECT_TRUE(mHost->cutOff());
    EXPECT_FALSE(mHost->connected());
    char byte;
    // What the host sent before it gave up the cable can still be read from this end.
    EXPECT_EQ(read(mFds[0], &byte, 1), 1) << "the VBUS message went out first";
}

TEST_F(UsbHostOnRawCable, AnswersLongerThanAskedAreOverflowsAndKeepOnlyWhatWasAsked)
{
    // Sent ahead of plug: the message waits in the cable until the host looks for it. The answers
    // below are queued early for the same reason, as one thread plays both ends and the host's
    // calls block.
    send(vx::usbCableMessage(vx::UsbCableType::Attach));
    ASSERT_EQ(mHost->plug(), UsbResult::Ok);
    EXPECT_EQ(receive().header.type, vx::UsbCableType::VbusOn);

    // Larger than the 20 and 40 bytes sent below, so even a write past the length asked would stay
    // inside the buffer and be seen.
    std::vector<UINT8> buffer(64, 0);
    send(data(0, 20));
    send(vx::usbCableMessage(vx::UsbCableType::Ack));
    const host::UsbTransfer control = mHost->control({0x80, 6, 0x0100, 0, 8}, buffer.data());
    EXPECT_EQ(control.result, UsbResult::Overflow);
    // 20 bytes came for the 8 asked: 8 are kept, and byte 8 of the buffer must still be zero.
    EXPECT_EQ(control.actual, 8u);
    EXPECT_EQ(buffer[8], 0) << "nothing written past the length asked";

    send(data(0x82, 40, vx::kUsbCableShort));
    const host::UsbTransfer in = mHost->bulkIn(0x82, buffer.data(), 13);
    EXPECT_EQ(in.result, UsbResult::Overflow);
    EXPECT_EQ(in.actual, 13u);
    EXPECT_EQ(buffer[13], 0);
    // Too long an answer fails its transfer but, unlike a malformed frame, does not cost the
    // device its connection.
    EXPECT_TRUE(mHost->connected());
}

TEST_F(UsbHostOnRawCable, ALateAnswerToATransferGivenUpOnIsDropped)
{
    send(vx::usbCableMessage(vx::UsbCableType::Attach));
    ASSERT_EQ(mHost->plug(), UsbResult::Ok);
    std::vector<UINT8> buffer(13, 0);
    EXPECT_EQ(mHost->bulkIn(0x82, buffer.data(), 13).result, UsbResult::Timeout);
    send(data(0x82, 13, vx::kUsbCableShort)); // the first request's answer, late
    // The two answers differ in length, so the count shows which one the second request took: 5,
    // not the late 13.
    send(data(0x82, 5, vx::kUsbCableShort));
    const host::UsbTransfer in = mHost->bulkIn(0x82, buffer.data(), 13);
    EXPECT_EQ(in.result, UsbResult::Ok);
    EXPECT_EQ(in.actual, 5u);
}

TEST(UsbFindBulkOnly, FindsTheInterfaceAndItsEndpointsAndRefusesAMalformedSet)
{
    // The total length of 32 is 9 + 9 + 7 + 7. Packet sizes have their low byte first, so 0x00,
    // 0x04 is 1024.
    const std::vector<UINT8> good = {
        9, 2, 32,   0, 1,    1,    0, 0x80, 50, // configuration
        9, 4, 0,    0, 2,    8,    6, 0x50, 0,  // interface 0: mass storage, SCSI, bulk-only
        7, 5, 0x81, 2, 0x00, 0x04, 0,           // bulk IN 1024
        7, 5, 0x02, 2, 0x00, 0x04, 0,           // bulk OUT 1024
    };
    host::UsbDeviceInfo info;
    ASSERT_TRUE(host::usbFindBulkOnly(good, &info));
    EXPECT_EQ(info.interface, 0);
    EXPECT_EQ(info.bulkIn.address, 0x81);
    EXPECT_EQ(info.bulkIn.maxPacket, 1024);
    EXPECT_EQ(info.bulkOut.address, 0x02);

    struct Case {
        const char* name;
        size_t at;
        UINT8 value;
    };
    // Each row changes one byte of the good set. Offset 25 is the length of the last descriptor,
    // and 25 + 9 runs past 32. Offset 18 is the length of the first endpoint descriptor, where a
    // zero would never move a walk forward. Offset 14 is the interface class, and offset 21 the
    // first endpoint's transfer type, changed from bulk to interrupt.
    const Case bad[] = {
        {"a descriptor running past the set", 25, 9},
        {"a zero length", 18, 0},
        {"another class", 14, 3},
        {"an interrupt endpoint", 21, 3},
    };
    for (const Case& c : bad) {
        std::vector<UINT8> set = good;
        // Works on a new copy, so that one row's change does not carry over into the next.
        set[c.at] = c.value;
        EXPECT_FALSE(host::usbFindBulkOnly(set, &info)) << c.name;
    }
}

} // namespace
