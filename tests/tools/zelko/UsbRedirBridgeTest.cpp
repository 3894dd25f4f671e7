// The usbredir bridge between the unit's USB side in this process (its
// cable socket in a state folder of the test's own) and the same library
// in its guest role, as QEMU's usb-redir device uses it, over a socket
// pair. The guest is a UsbTransferPort, so the bulk-only initiator runs
// over the bridge unchanged.
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <usbredirparser.h>

#include "platform/board/usb3382.h"
#include "platform/board/usb3382Regs.h"
#include "platform/board/usbCable.h"
#include "platform/host/BotInitiator.h"
#include "platform/host/SeededPattern.h"
#include "platform/host/UsbHost.h"
#include "tests/platform/host/UsbUnitInProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tools/zelko/UsbRedirBridge.h"
#include "tools/zelko/UsbRedirEndpoints.h"

namespace {

using host::UsbResult;
using host::UsbSpeed;
using zelko::launcher::usbRedirEndpointSlot;

// An upper bound, so that an answer that never comes fails the test instead of hanging it. Waits
// end as soon as their condition holds.
constexpr int kGuestWaitMs = 20000;

// The guest's side: what the bridge told it, in order, and its transfers
// waited for one at a time.
class RedirGuest final : public host::UsbTransferPort {
public:
    // Takes over the descriptor. The parser calls back with priv, a pointer to this object, so the
    // guest must stay at one address while the parser lives. Nothing is sent here: the hello waits
    // in the parser's queue until until() pumps it.
    explicit RedirGuest(int fd) : mFd(fd)
    {
        mParser = usbredirparser_create();
        mParser->priv = this;
        mParser->log_func = [](void*, int level, const char* msg) {
            // Lower levels are more severe, so errors and warnings from the parser fail the test
            // and mere information is dropped.
            if (level <= usbredirparser_warning) {
                ADD_FAILURE() << "guest's parser: " << msg;
            }
        };
        mParser->read_func = [](void* priv, uint8_t* data, int count) {
            const ssize_t n = ::recv(of(priv).mFd, data, size_t(count), MSG_DONTWAIT);
            // The parser takes 0 as "nothing now" and -1 as the end. recv() returns 0 when the
            // peer has closed, so that case has to become -1.
            return n > 0 ? int(n) : n < 0 && errno == EAGAIN ? 0 : -1;
        };
        mParser->write_func = [](void* priv, uint8_t* data, int count) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error. Otherwise SIGPIPE could
            // end the whole test process.
            const ssize_t n = ::send(of(priv).mFd, data, size_t(count), MSG_DONTWAIT | MSG_NOSIGNAL);
            return n >= 0 ? int(n) : errno == EAGAIN ? 0 : -1;
        };
        mParser->hello_func = [](void* priv, usb_redir_hello_header* h) { of(priv).mPeerVersion = h->version; };
        mParser->device_connect_func = [](void* priv, usb_redir_device_connect_header* h) {
            of(priv).connect = *h;
            of(priv).events.push_back("device_connect");
        };
        mParser->device_disconnect_func = [](void* priv) { of(priv).events.push_back("device_disconnect"); };
        mParser->interface_info_func = [](void* priv, usb_redir_interface_info_header* h) {
            of(priv).interfaces = *h;
            of(priv).events.push_back("interface_info");
        };
        mParser->ep_info_func = [](void* priv, usb_redir_ep_info_header* h) {
            of(priv).endpoints = *h;
            of(priv).events.push_back("ep_info");
        };
        mParser->configuration_status_func = [](void* priv, uint64_t id, usb_redir_configuration_status_header* h) {
            // The configuration number is kept as the reply's single data byte, where
            // setConfiguration() looks for it.
            of(priv).mReplies[id] = {h->status, {h->configuration}};
            of(priv).events.push_back("configuration_status");
        };
        mParser->control_packet_func = [](void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                                          int length) { of(priv).reply(id, h->status, data, length, h->length); };
        mParser->bulk_packet_func = [](void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data,
                                       int length) {
            // The length comes in two halves: 65536 bytes arrive as length 0 and length_high 1.
            of(priv).reply(id, h->status, data, length, h->length | UINT32(h->length_high) << 16);
        };
        // A capability counts when both sides announce it. Without them ids would shrink to 32
        // bits and bulk lengths to 16, and the device version and packet sizes checked below would
        // not be sent. They must be filled in before the init call, which puts them in the hello.
        uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
            usbredirparser_caps_set_cap(caps, cap);
        }
        // Flags of 0 give the guest role, as the host role has to be asked for.
        usbredirparser_init(mParser, "bridge test guest", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~RedirGuest() override
    {
        usbredirparser_destroy(mParser);
        leave();
    }

    // The peer leaving: its end of the connection closed.
    void leave()
    {
        // May be called again: the fixture calls it, then the destructor does, and the -1 keeps
        // the descriptor from being closed twice.
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
    }

    // Pumps the connection until `done` (true) or the wait ends.
    template <class Done>
    bool until(Done done, int waitMs = kGuestWaitMs)
    {
        // All traffic of the guest passes through this loop, on the test's own thread, and the
        // callbacks run inside the read below, so replies and events need no lock. The send
        // functions merely queue. A request leaves when some later call pumps, in the order
        // queued.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!done()) {
            // The condition was tested just before, so a reply already here counts even when the
            // time is up.
            if (mFd < 0 || std::chrono::steady_clock::now() > end) {
                return false;
            }
            if (usbredirparser_has_data_to_write(mParser) && usbredirparser_do_write(mParser) != 0) {
                return false;
            }
            // POLLOUT is asked for only while something is queued. A socket is nearly always
            // writable, and poll() would otherwise return at once each time.
            pollfd p = {mFd, short(POLLIN | (usbredirparser_has_data_to_write(mParser) ? POLLOUT : 0)), 0};
            // Waits in steps of 50 ms, so the deadline is looked at even on a silent connection.
            if (poll(&p, 1, 50) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0 &&
                usbredirparser_do_read(mParser) == usbredirparser_read_io_error) {
                return false;
            }
        }
        return true;
    }

    bool connected()
    {
        // Looks at the last event, so it relies on the bridge telling interfaces and endpoints
        // before the device.
        return until([&] { return !events.empty() && events.back() == "device_connect"; });
    }
    size_t count(const std::string& event) const { return size_t(std::count(events.begin(), events.end(), event)); }

    UsbResult busReset(UsbSpeed) override
    {
        // The speed is not used, and Ok means no more than queued: usbredir has no answer to a
        // reset. It reaches the bridge ahead of the next request, when that one is waited for.
        usbredirparser_send_reset(mParser);
        return UsbResult::Ok;
    }

    host::UsbTransfer control(const host::UsbSetup& setup, UINT8* data) override
    {
        // The direction bit of the request type decides everything here. An IN request sends just
        // the length and takes its data from the reply, while an OUT request sends its data along.
        const bool in = (setup.requestType & host::kUsbDirIn) != 0;
        usb_redir_control_packet_header h{
            UINT8(in ? 0x80 : 0x00), setup.request, setup.requestType, 0, setup.value, setup.index, setup.length};
        const uint64_t id = nextId();
        usbredirparser_send_control_packet(mParser, id, &h, in ? nullptr : data, in ? 0 : setup.length);
        return wait(id, in ? data : nullptr, setup.length);
    }

    host::UsbTransfer bulkOut(UINT8 endpoint, const UINT8* data, UINT32 length) override
    {
        // The cast lets both directions share bulk(). For an OUT endpoint the buffer is read and
        // never written, since wait() is then given no place to copy to.
        return bulk(endpoint, const_cast<UINT8*>(data), length);
    }
    host::UsbTransfer bulkIn(UINT8 endpoint, UINT8* data, UINT32 length) override
    {
        return bulk(endpoint, data, length);
    }

    // A bulk packet sent, its answer waited for apart.
    uint64_t startBulk(UINT8 endpoint, UINT8* data, UINT32 length)
    {
        const bool in = (endpoint & host::kUsbDirIn) != 0;
        // The length is split into 16-bit halves, so 65536 becomes 0 and 1.
        usb_redir_bulk_packet_header h{endpoint, 0, UINT16(length), 0, UINT16(length >> 16)};
        const uint64_t id = nextId();
        usbredirparser_send_bulk_packet(mParser, id, &h, in ? nullptr : data, in ? 0 : int(length));
        return id;
    }
    // The answer to a cancel comes under the id of the cancelled packet, so wait() for that id
    // afterwards.
    void cancel(uint64_t id) { usbredirparser_send_cancel_data_packet(mParser, id); }
    host::UsbTransfer bulk(UINT8 endpoint, UINT8* data, UINT32 length)
    {
        return wait(startBulk(endpoint, data, length), (endpoint & host::kUsbDirIn) != 0 ? data : nullptr, length);
    }

    // The next configuration_status answer, after a set_configuration.
    UINT8 setConfiguration(UINT8 value, UINT8* status)
    {
        usb_redir_set_configuration_header h{value};
        const uint64_t id = nextId();
        usbredirparser_send_set_configuration(mParser, id, &h);
        // If no answer came, the failure is recorded here and the lookups below make an empty
        // entry, so the caller gets 0xFF.
        EXPECT_TRUE(until([&] { return mReplies.count(id) != 0; }));
        *status = mReplies[id].status;
        return mReplies[id].data.empty() ? 0xFF : mReplies[id].data[0];
    }

    std::string peerVersion() const { return mPeerVersion; }

    std::vector<std::string> events;
    usb_redir_device_connect_header connect{};
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
    // The raw status of the last reply taken by wait(). Several statuses become NotConnected
    // there, and cancelled, invalid and I/O error can be told apart only here.
    uint8_t lastStatus = 0;

private:
    struct Reply {
        uint8_t status;
        std::vector<UINT8> data;
        // Taken from the packet's header, not from the data: the reply to an OUT transfer carries
        // no data, but its header says how much was moved.
        UINT32 length = 0;
    };

    static RedirGuest& of(void* priv) { return *static_cast<RedirGuest*>(priv); }

    // Ids past 32 bits: the bridge must keep them whole.
    uint64_t nextId() { return ++mId; }

    void reply(uint64_t id, uint8_t status, uint8_t* data, int length, UINT32 headerLength)
    {
        // The parser hands the buffer over to the callback, so the bytes are copied first and the
        // buffer is then given back.
        mReplies[id] = {status, std::vector<UINT8>(data, data + length), headerLength};
        usbredirparser_free_packet_data(mParser, data);
    }

public:
    host::UsbTransfer wait(uint64_t id, UINT8* into, UINT32 room)
    {
        // On a timeout or a lost connection lastStatus keeps the value of the transfer before.
        if (!until([&] { return mReplies.count(id) != 0; })) {
            return {UsbResult::NotConnected, 0};
        }
        const Reply r = mReplies[id];
        // Each reply is taken once, so the map holds just what nobody has waited for yet.
        mReplies.erase(id);
        lastStatus = r.status;
        EXPECT_LE(r.data.size(), room);
        if (into != nullptr && !r.data.empty()) {
            // Too long a reply is recorded as a failure above, but that check doesn't stop the
            // test, so the copy is bounded as well.
            memcpy(into, r.data.data(), std::min<size_t>(room, r.data.size()));
        }
        switch (r.status) {
        case usb_redir_success:
            return {UsbResult::Ok, r.length};
        case usb_redir_stall:
            return {UsbResult::Stall, r.length};
        case usb_redir_babble:
            return {UsbResult::Overflow, r.length};
        default:
            return {UsbResult::NotConnected, r.length};
        }
    }

private:
    int mFd;
    usbredirparser* mParser;
    // The first id is 0xABCD00000001. A bridge that kept 32 bits would answer to id 1, and the
    // wait for the full id would run out.
    uint64_t mId = 0xABCD00000000ull;
    std::map<uint64_t, Reply> mReplies;
    std::string mPeerVersion;
};

// Joins three parties in one process: the guest on the test's thread, the bridge on a thread of
// its own, and the unit's chip behind the cable socket. A request goes from the guest over the
// socket pair to the bridge and on over the cable, and the answer returns the same way.
class UsbRedirBridgeOnUnit : public teststate::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // The chip may still be letting go of the host of an earlier test.
        ASSERT_TRUE(testwait::eventually([] { return !vx::usb3382HostPresent(chip()); })) << "one host at a time";
        ASSERT_EQ(vx::usb3382CableListen(chip(), cablePath()), OK);
    }

    void TearDown() override
    {
        // The bridge's thread must have ended before the cable is closed and the folder with its
        // socket goes away.
        guestLeaves();
        vx::usb3382CableClose(chip());
        TempFolderTest::TearDown();
    }

    static vx::Usb3382* chip() { return hosttest::usbUnit().chip(); }
    std::string cablePath() const { return root() + "/" + vx::kUsbCableSocketName; }

    // A guest joined to a bridge that serves it on its own thread.
    RedirGuest& join(UsbSpeed speed)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Path and descriptors are captured by value, because the thread runs on after join() has
        // returned and its locals are gone.
        mBridge = std::thread(
            [fds, speed, path = cablePath()] { zelko::launcher::UsbRedirBridge(path, speed).Serve(fds[0]); });
        mGuest = std::make_unique<RedirGuest>(fds[1]);
        return *mGuest;
    }

    // The guest's leaving ends the bridge's service.
    void guestLeaves()
    {
        // The guest has to leave before the thread is joined: Serve() ends when its peer has gone,
        // so joining first would wait forever. A second call finds no guest and no thread and does
        // nothing, which lets a test call this ahead of TearDown().
        if (mGuest) {
            mGuest->leave();
        }
        if (mBridge.joinable()) {
            mBridge.join();
        }
        mGuest.reset();
    }

    std::unique_ptr<RedirGuest> mGuest;
    std::thread mBridge;
};

// One USB speed as the initiator names it, as usbredir names it, and the bulk packet size the
// endpoints must then report.
struct SpeedCase {
    UsbSpeed speed;
    uint8_t redirSpeed;
    UINT16 bulkPacket;
};

// A command whose data phase is shorter than the 512 bytes the guest asks for, with what the guest
// must see of it.
struct ShortCase {
    const char* name;
    UINT8 opcode;
    UINT8 allocation; // the data the device sends
    UINT16 transferLength;
    uint8_t status; // of the guest's bulk-IN packet
    UINT32 residue;
};

class UsbRedirBridgeAtSpeed : public UsbRedirBridgeOnUnit, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(UsbRedirBridgeAtSpeed, ConnectsTheUnitWithItsSpeedIdsInterfaceAndEndpoints)
{
    RedirGuest& guest = join(GetParam().speed);
    ASSERT_TRUE(guest.connected());
    EXPECT_EQ(guest.peerVersion(), "zelko usbredir bridge");
    // The device's interfaces and endpoints come before the device.
    EXPECT_EQ(guest.events, (std::vector<std::string>{"interface_info", "ep_info", "device_connect"}));
    EXPECT_EQ(guest.connect.speed, GetParam().redirSpeed);

    UINT8 device[18] = {};
    // Asks for 64 bytes of a descriptor that has 18, so the short answer must come through with
    // its true length.
    const host::UsbTransfer got = guest.control({0x80, 6, 0x0100, 0, 64}, device);
    ASSERT_EQ(got.result, UsbResult::Ok);
    ASSERT_EQ(got.actual, 18u);
    EXPECT_EQ(device[0], 18);
    EXPECT_EQ(device[1], 1);
    // The descriptor's 16-bit fields have their low byte first: bytes 0x34, 0x12 would be 0x1234.
    // What the bridge announced must agree with what the device itself says.
    EXPECT_EQ(guest.connect.vendor_id, device[8] | device[9] << 8);
    EXPECT_EQ(guest.connect.product_id, device[10] | device[11] << 8);
    EXPECT_EQ(guest.connect.device_version_bcd, device[12] | device[13] << 8);
    EXPECT_EQ(guest.connect.device_class, device[4]);

    ASSERT_EQ(guest.interfaces.interface_count, 1u);
    // Class 8, subclass 6 and protocol 0x50 are USB mass storage with SCSI commands over the
    // bulk-only transport.
    EXPECT_EQ(guest.interfaces.interface_class[0], 8);
    EXPECT_EQ(guest.interfaces.interface_subclass[0], 6);
    EXPECT_EQ(guest.interfaces.interface_protocol[0], 0x50);
    for (UINT8 endpoint : {UINT8(0x01), UINT8(0x82)}) {
        // usbredir's endpoint tables have 32 places, OUT endpoints first and IN endpoints from 16,
        // so 0x01 belongs in 1 and 0x82 in 18.
        const int slot = usbRedirEndpointSlot(endpoint);
        EXPECT_EQ(guest.endpoints.type[slot], usb_redir_type_bulk) << int(endpoint);
        EXPECT_EQ(guest.endpoints.max_packet_size[slot], GetParam().bulkPacket) << int(endpoint);
        EXPECT_EQ(guest.endpoints.interface[slot], guest.interfaces.interface[0]);
    }
    // Endpoint 1 exists as OUT alone, so its IN place must stay marked as unused.
    EXPECT_EQ(guest.endpoints.type[usbRedirEndpointSlot(0x81)], usb_redir_type_invalid);
    EXPECT_EQ(guest.endpoints.type[usbRedirEndpointSlot(0x80)], usb_redir_type_control);
}

TEST_P(UsbRedirBridgeAtSpeed, Writes64KiBThroughBulkPacketsAndReadsThemBack)
{
    RedirGuest& guest = join(GetParam().speed);
    ASSERT_TRUE(guest.connected());
    UINT8 status = 0xFF;
    EXPECT_EQ(guest.setConfiguration(1, &status), 1);
    EXPECT_EQ(status, usb_redir_success);
    // The configuration's endpoints are told again before its status.
    const std::vector<std::string> tail(guest.events.end() - 3, guest.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"interface_info", "ep_info", "configuration_status"}));

    host::BotInitiator bot(guest);
    (void)bot.testUnitReady(0); // the LUN's attachment report, if it is still due
    // 128 blocks of 512 bytes are 65536, the first length that doesn't fit 16 bits. The transfer
    // therefore fails if either side loses the upper half.
    constexpr UINT16 kBlocks = 128;
    std::vector<UINT8> written(kBlocks * host::kPatternBlockBytes);
    host::patternFill(41, 200, kBlocks, written.data());
    ASSERT_TRUE(bot.write10(0, 200, kBlocks, written.data()).good());
    std::vector<UINT8> read(written.size());
    ASSERT_TRUE(bot.read10(0, 200, kBlocks, read.data()).good());
    EXPECT_EQ(read, written);

    // Bulk-IN packets as long as the guest's buffer: a short read ends one
    // early with success, and a halt comes to the guest as a stall, which
    // its CLEAR_FEATURE ends before the CSW.
    const ShortCase cases[] = {
        {"inquiry of 36 bytes into 512", 0x12, 36, 36, usb_redir_success, 0},
        {"test unit ready, the host reading 512", 0x00, 0, 512, usb_redir_stall, 512},
    };
    // Raised before each use, so the two commands carry 8 and 9 and a stale CSW can't pass for the
    // right one.
    UINT8 tag = 7;
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The wrapper is built by hand so that the guest's read can be longer than the data. The
        // transfer length goes low byte first, so 512 is 0x00, 0x02. Then come 0x80 for data
        // towards the host, LUN 0 and a command of 6 bytes, whose fifth byte is the allocation
        // length. The rest stays zero.
        UINT8 cbw[host::kCbwBytes] = {0x55,
                                      0x53,
                                      0x42,
                                      0x43,
                                      ++tag,
                                      0,
                                      0,
                                      0,
                                      UINT8(c.transferLength),
                                      UINT8(c.transferLength >> 8),
                                      0,
                                      0,
                                      0x80,
                                      0,
                                      6,
                                      c.opcode,
                                      0,
                                      0,
                                      0,
                                      c.allocation};
        ASSERT_EQ(guest.bulkOut(0x01, cbw, sizeof cbw).result, UsbResult::Ok);
        std::vector<UINT8> data(512);
        const host::UsbTransfer got = guest.bulkIn(0x82, data.data(), 512);
        EXPECT_EQ(guest.lastStatus, c.status);
        // 36 bytes for the inquiry and none for the halted read, though both asked for 512.
        EXPECT_EQ(got.actual, c.allocation);
        if (got.result == UsbResult::Stall) {
            // A halted endpoint answers every read with a stall, so the CSW could not be fetched
            // without this.
            ASSERT_EQ(host::usbClearHalt(guest, 0x82), UsbResult::Ok);
        }
        UINT8 csw[host::kCswBytes] = {};
        ASSERT_EQ(guest.bulkIn(0x82, csw, sizeof csw).actual, host::kCswBytes);
        EXPECT_EQ(csw[4], tag) << "the CSW of the tag sent";
        // The residue is what was announced less what was moved: 36 - 36 = 0, and 512 - 0 = 512.
        // Two bytes of the field are enough for these values.
        EXPECT_EQ(UINT32(csw[8] | csw[9] << 8), c.residue);
    }
    // An endpoint the device does not have.
    UINT8 none[4];
    guest.bulkIn(0x83, none, sizeof none);
    // wait() turns this status into NotConnected, so the raw one is compared to show that the
    // bridge refused the endpoint and did not lose the device.
    EXPECT_EQ(guest.lastStatus, usb_redir_inval);
}

INSTANTIATE_TEST_SUITE_P(Speeds, UsbRedirBridgeAtSpeed,
                         ::testing::Values(SpeedCase{UsbSpeed::Super, usb_redir_speed_super, 1024},
                                           SpeedCase{UsbSpeed::High, usb_redir_speed_high, 512}),
                         [](const auto& info) { return info.param.speed == UsbSpeed::Super ? "Super" : "High"; });

TEST_F(UsbRedirBridgeOnUnit, AResetLeavesTheDeviceUnconfiguredAtTheBridgesAddress)
{
    RedirGuest& guest = join(UsbSpeed::Super);
    ASSERT_TRUE(guest.connected());
    UINT8 status = 0xFF;
    ASSERT_EQ(guest.setConfiguration(1, &status), 1);
    // The guest's own SET_ADDRESS stays with the guest.
    EXPECT_EQ(guest.control({0x00, 5, 9, 0, 0}, nullptr).result, UsbResult::Ok);
    // The guest was told Ok for address 9, but the chip must still have the address the bridge
    // gave it. A changed one would cut the bridge off from the device.
    EXPECT_EQ(hosttest::usbUnitReg(vx::kPlxOurAddr), host::kUsbHostDeviceAddress);

    guest.busReset(UsbSpeed::Super);
    UINT8 configuration = 0xFF;
    // The queued reset goes out in front of this request. The variable starts as 0xFF, so the 0
    // checked next must have come from the device.
    ASSERT_EQ(guest.control({0x80, 8, 0, 0, 1}, &configuration).result, UsbResult::Ok);
    EXPECT_EQ(configuration, 0) << "the port reset reached the device";
    EXPECT_EQ(hosttest::usbUnitReg(vx::kPlxOurAddr), host::kUsbHostDeviceAddress);
    EXPECT_EQ(guest.count("device_connect"), 1u) << "a reset is no new device";

    // The reset took the configuration away, and the bulk endpoints need it back before any
    // command.
    ASSERT_EQ(guest.setConfiguration(1, &status), 1);
    host::BotInitiator bot(guest);
    (void)bot.testUnitReady(1);
    EXPECT_TRUE(bot.writeSeeded(3, 1, 0, 16, false).good());
}

TEST_F(UsbRedirBridgeOnUnit, ACancelEndsABulkInTheDeviceHasNoDataFor)
{
    RedirGuest& guest = join(UsbSpeed::Super);
    ASSERT_TRUE(guest.connected());
    UINT8 status = 0xFF;
    ASSERT_EQ(guest.setConfiguration(1, &status), 1);
    UINT8 data[512];
    const uint64_t waiting = guest.startBulk(0x82, data, sizeof data); // no CBW: nothing to send
    // The condition is never true, so this pumps for 300 ms: it sends the queued read and gives a
    // wrong early answer time to show. False is the expected result.
    ASSERT_FALSE(guest.until([&] { return false; }, 300)) << "the device has no data";
    guest.cancel(waiting);
    // The result would be NotConnected, the same as for a timeout, so the status below is what
    // shows the cancel was answered.
    guest.wait(waiting, data, sizeof data);
    EXPECT_EQ(guest.lastStatus, usb_redir_cancelled);

    // The guest's recovery: a reset ends what the device still holds.
    guest.busReset(UsbSpeed::Super);
    ASSERT_EQ(guest.setConfiguration(1, &status), 1);
    host::BotInitiator bot(guest);
    (void)bot.testUnitReady(0);
    EXPECT_TRUE(bot.testUnitReady(0).good());
}

TEST_F(UsbRedirBridgeOnUnit, TheUnitGoingAwayDisconnectsAndItsReturnConnectsAgain)
{
    RedirGuest& guest = join(UsbSpeed::Super);
    ASSERT_TRUE(guest.connected());
    vx::usb3382CableClose(chip());
    // The bridge has to outlive the unit: its thread and the guest's connection stay up, and only
    // the device is reported gone.
    ASSERT_TRUE(guest.until([&] { return guest.count("device_disconnect") == 1; }));
    // A transfer asked of the device gone fails.
    UINT8 device[18];
    guest.control({0x80, 6, 0x0100, 0, 18}, device);
    // The request must be answered with an error. Were it dropped, the guest would sit out its
    // full wait and lastStatus would not change.
    EXPECT_EQ(guest.lastStatus, usb_redir_ioerror);

    // The same path is opened again and the guest does nothing, so finding the unit is left to the
    // bridge.
    ASSERT_EQ(vx::usb3382CableListen(chip(), cablePath()), OK);
    // Counted, because the first connection is still in the list of events.
    ASSERT_TRUE(guest.until([&] { return guest.count("device_connect") == 2; }));
    EXPECT_EQ(guest.events.back(), "device_connect");
    EXPECT_EQ(guest.control({0x80, 6, 0x0100, 0, 18}, device).actual, 18u);
}

TEST_F(UsbRedirBridgeOnUnit, ThePeerLeavingUnplugsTheCableAndTheUnitLogsItsLunsOut)
{
    RedirGuest& guest = join(UsbSpeed::Super);
    ASSERT_TRUE(guest.connected());
    UINT8 status = 0xFF;
    ASSERT_EQ(guest.setConfiguration(1, &status), 1);
    host::BotInitiator bot(guest);
    (void)bot.testUnitReady(0);
    // A good answer shows the LUN in use by this host, so that there is something to log out.
    ASSERT_TRUE(bot.testUnitReady(0).good());
    // Capturing starts just before the guest leaves, so the LOGOUT found below belongs to this
    // departure.
    testconsole::StdoutCapture console;
    // Destroys the guest, so neither guest nor bot may be used after this line.
    guestLeaves();
    EXPECT_TRUE(testwait::eventually([] { return !vx::usb3382HostPresent(chip()); }));
    // The unit writes its log in its own time, so the text is read again until the line turns up.
    EXPECT_TRUE(testwait::eventually([&] {
        return console.text().find("USB: LUN 0 successful LOGOUT") != std::string::npos;
    })) << console.text();
}

} // namespace
