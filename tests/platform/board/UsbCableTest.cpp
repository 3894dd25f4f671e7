#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <numeric>
#include <vector>

#include "platform/board/bootProtocol.h"
#include "platform/board/pciFunctions.h"
#include "platform/board/regBus.h"
#include "platform/board/usb3382.h"
#include "platform/board/usb3382Regs.h"
#include "platform/board/usbCable.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace {

using namespace vx;
using testwait::eventually;

constexpr UINT32 kBase = 0xC9000000;
constexpr const char* kChildState = "ZELKO_USB_CABLE_STATE";

struct Pair {
    int fds[2] = {-1, -1};
    Pair() { EXPECT_EQ(usbCablePair(fds), OK); }
    ~Pair()
    {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

void writeRaw(int fd, const std::vector<UINT8>& bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

std::vector<UINT8> frame(UINT32 length, UINT8 type, UINT8 endpoint, UINT32 value, std::vector<UINT8> payload = {},
                         UINT8 speed = 0)
{
    std::vector<UINT8> bytes = {
        UINT8(length), UINT8(length >> 8), UINT8(length >> 16), UINT8(length >> 24), type, endpoint, speed, 0,
        UINT8(value),  UINT8(value >> 8),  UINT8(value >> 16),  UINT8(value >> 24)};
    bytes.resize(bytes.size() + payload.size());
    std::copy(payload.begin(), payload.end(), bytes.end() - long(payload.size()));
    return bytes;
}

// True once the peer has closed `fd` (what is still buffered is read away).
bool closedByPeer(int fd)
{
    return eventually([fd] {
        char byte;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    });
}

TEST(UsbCableFraming, EveryMessageCrossesWhole)
{
    Pair pair;
    const UINT8 setup[8] = {0x21, 0x09, 0, 0, 0, 0, 3, 0};
    const UINT8 stage[3] = {1, 2, 3};
    UsbCableMessage bulk = usbCableMessage(UsbCableType::BulkOut, 0x02);
    bulk.payload.assign(kUsbCableMaxData, 0x5A);
    const UsbCableMessage fromHost[] = {
        usbCableMessage(UsbCableType::VbusOn),
        usbCableBusReset(UsbCableSpeed::High),
        usbCableSetup(setup, stage, 3),
        bulk,
        usbCableMessage(UsbCableType::BulkIn, 0x81, 512),
    };
    auto sent = std::async(std::launch::async, [&] {
        for (const UsbCableMessage& m : fromHost) {
            EXPECT_TRUE(usbCableSend(pair.fds[1], m));
        }
    });
    for (const UsbCableMessage& m : fromHost) {
        UsbCableMessage got;
        ASSERT_EQ(usbCableReceive(pair.fds[0], true, &got), UsbCableRead::Ok);
        EXPECT_EQ(got.header.type, m.header.type);
        EXPECT_EQ(got.header.endpoint, m.header.endpoint);
        EXPECT_EQ(got.header.speed, m.header.speed);
        EXPECT_EQ(got.header.value, m.header.value);
        EXPECT_EQ(got.payload, m.payload);
    }
    sent.get();
    ::close(pair.fds[1]);
    pair.fds[1] = -1;
    UsbCableMessage got;
    EXPECT_EQ(usbCableReceive(pair.fds[0], true, &got), UsbCableRead::Closed);
}

// A send that stops where the socket would block goes on later from where
// it stopped: the peer reads one whole frame, byte for byte.
TEST(UsbCableFraming, ASendStoppedAtAFullSocketGoesOnWhereItStopped)
{
    Pair pair;
    UsbCableMessage data = usbCableMessage(UsbCableType::Data, 0x81);
    data.payload.resize(kUsbCableMaxData);
    std::iota(data.payload.begin(), data.payload.end(), UINT8(0));
    size_t sent = 0;
    ASSERT_TRUE(usbCableSendFrom(pair.fds[0], data, &sent, false));
    ASSERT_GT(sent, 0u);
    ASSERT_LT(sent, usbCableFrameBytes(data)) << "the socket holds less than the frame";
    auto rest = std::async(std::launch::async, [&] { return usbCableSendFrom(pair.fds[0], data, &sent, true); });
    UsbCableMessage got;
    ASSERT_EQ(usbCableReceive(pair.fds[1], false, &got), UsbCableRead::Ok);
    EXPECT_TRUE(rest.get());
    EXPECT_EQ(sent, usbCableFrameBytes(data));
    EXPECT_EQ(got.header.type, UsbCableType::Data);
    EXPECT_EQ(got.payload, data.payload);
}

TEST(UsbCableFraming, MalformedFramesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<UINT8> bytes;
        bool fromHost;
    } cases[] = {
        {"a length below the header", frame(4, 1, 0, 0), true},
        {"a length above every bound", frame(kUsbCableMaxFrame + 1, 7, 0x02, 0), true},
        {"an unknown type", frame(8, 99, 0, 0), true},
        {"a device message from the host", frame(8, UINT8(UsbCableType::Attach), 0, 0), true},
        {"a host message from the device", frame(8, UINT8(UsbCableType::VbusOn), 0, 0), false},
        {"a bulk IN of no length", frame(8, UINT8(UsbCableType::BulkIn), 0x81, 0), true},
        {"a bulk IN beyond the bound", frame(8, UINT8(UsbCableType::BulkIn), 0x81, kUsbCableMaxData + 1), true},
        {"a bulk OUT to an IN address", frame(9, UINT8(UsbCableType::BulkOut), 0x81, 0, {1}), true},
        {"a bulk OUT to endpoint 0", frame(9, UINT8(UsbCableType::BulkOut), 0x00, 0, {1}), true},
        {"a SETUP shorter than 8 bytes", frame(12, UINT8(UsbCableType::Setup), 0, 0, {0x80, 6, 0, 1}), true},
        {"an IN SETUP with a data stage", frame(17, UINT8(UsbCableType::Setup), 0, 0, {0x80, 6, 0, 1, 0, 0, 1, 0, 9}),
         true},
        {"an OUT SETUP short of its wLength",
         frame(17, UINT8(UsbCableType::Setup), 0, 0, {0x21, 9, 0, 0, 0, 0, 2, 0, 9}), true},
        {"VBUS with a payload", frame(9, UINT8(UsbCableType::VbusOn), 0, 0, {1}), true},
        {"a link speed that is not one", frame(8, UINT8(UsbCableType::LinkSpeed), 0, 0, {}, 7), false},
        {"a data flag that is not one", frame(8, UINT8(UsbCableType::Data), 0x81, 0), false},
    };
    cases[std::size(cases) - 1].bytes[7] = 0x80;
    for (const Case& c : cases) {
        Pair pair;
        writeRaw(pair.fds[1], c.bytes);
        ::shutdown(pair.fds[1], SHUT_WR);
        UsbCableMessage got;
        EXPECT_EQ(usbCableReceive(pair.fds[0], c.fromHost, &got), UsbCableRead::Malformed) << c.what;
    }
}

class UsbCableModel : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        mChip = usb3382Create({"cableTest", kBase, kPlx3382DeviceId, kPlxRevisionAB});
        ASSERT_NE(mChip, nullptr);
    }
    void TearDown() override
    {
        usb3382Destroy(mChip);
        TempStateFolderTest::TearDown();
    }
    static bool vbus() { return (read32(kBase + kPlxUsbCtl) & kPlxUsbCtlVbusPresent) != 0; }

    Usb3382* mChip = nullptr;
};

TEST_F(UsbCableModel, AHostSendingMalformedMessagesIsDropped)
{
    const int host = usb3382HostPair(mChip);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(eventually([] { return vbus(); }));
    EXPECT_EQ(usb3382HostPair(mChip), -1) << "one host at a time";
    writeRaw(host, frame(8, 99, 0, 0));
    EXPECT_TRUE(closedByPeer(host));
    EXPECT_TRUE(eventually([&] { return !usb3382HostPresent(mChip); }));
    EXPECT_FALSE(vbus());
    EXPECT_EQ(usb3382HostsDropped(mChip), 1u);
    ::close(host);
    // The port serves the next host.
    const int next = usb3382HostPair(mChip);
    ASSERT_GE(next, 0);
    EXPECT_TRUE(eventually([] { return vbus(); }));
    ::close(next);
    EXPECT_TRUE(eventually([] { return !vbus(); }));
    EXPECT_EQ(usb3382HostsDropped(mChip), 1u) << "a closed cable is no fault";
}

TEST_F(UsbCableModel, TheSocketReplacesAStaleOneAndClosesWithTheUnit)
{
    const std::string path = usbCableSocketPath();
    EXPECT_EQ(path, stateFolder() + "/" + kUsbCableSocketName);
    // A socket file left by a unit that was cut.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    ASSERT_EQ(usb3382CableListen(mChip, path), OK);
    const int host = usbCableConnect(path);
    ASSERT_GE(host, 0);
    EXPECT_TRUE(eventually([] { return vbus(); }));
    const int second = usbCableConnect(path);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(closedByPeer(second)) << "one host at a time";
    ::close(second);
    EXPECT_TRUE(vbus());
    EXPECT_EQ(usbCableListen(path), -1) << "a live socket is not stale";
    usb3382CableClose(mChip);
    EXPECT_TRUE(closedByPeer(host));
    EXPECT_FALSE(vbus());
    EXPECT_FALSE(std::filesystem::exists(path));
    ::close(host);
    // Something else under the name is not a socket to replace.
    teststate::hostWrite(path, "not a socket");
    EXPECT_EQ(usb3382CableListen(mChip, path), ERROR);
}

TEST_F(UsbCableModel, ALongStatePathStillHoldsTheSocket)
{
    const std::string folder = stateFolder() + "/" + std::string(120, 'd');
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + kUsbCableSocketName;
    ASSERT_EQ(usb3382CableListen(mChip, path), OK);
    const int host = usbCableConnect(path);
    ASSERT_GE(host, 0);
    EXPECT_TRUE(eventually([] { return vbus(); }));
    ::close(host);
}

// The booted board's controller: a power-off ends the host's connection and
// takes the socket away.
class UsbCablePowerOff : public teststate::TempStateFolderTest {};

TEST_F(UsbCablePowerOff, APowerOffClosesTheCable)
{
    if (childtest::isChild()) {
        PlatformConfig config = platformConfig();
        config.stateDir = getenv(kChildState);
        platformConfigSet(config);
        detail::boardPciBusScan();
        Usb3382* chip = boardUsb3382();
        const bool plugged = chip != nullptr && eventually([chip] { return usb3382HostPresent(chip); });
        if (plugged) {
            boardPowerOff();
        }
        _exit(3);
    }
    const std::string path = stateFolder() + "/" + kUsbCableSocketName;
    auto child = std::async(std::launch::async, [&] {
        return childtest::spawnChild(std::chrono::seconds(60), {std::string(kChildState) + "=" + stateFolder()});
    });
    int host = -1;
    EXPECT_TRUE(eventually([&] { return (host = usbCableConnect(path)) >= 0; }));
    if (host >= 0) {
        EXPECT_TRUE(closedByPeer(host));
        ::close(host);
    }
    const childtest::Outcome outcome = child.get();
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, kBootExitPowerOff) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(path)) << "the exit hook closed the socket";
}

} // namespace
