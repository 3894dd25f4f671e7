#include "platform/host/UsbHost.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/board/usbCable.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using vx::UsbCableMessage;
using vx::UsbCableType;

constexpr UINT8 kStandardToDevice = 0x00;
constexpr UINT8 kStandardFromDevice = 0x80;
constexpr UINT8 kGetDescriptor = 6;
constexpr UINT8 kSetAddress = 5;
constexpr UINT8 kSetConfiguration = 9;
constexpr UINT8 kSetSel = 48;
constexpr UINT8 kSetIsochDelay = 49;

constexpr UINT8 kDeviceDescriptor = 1;
constexpr UINT8 kConfigurationDescriptor = 2;
constexpr UINT8 kStringDescriptor = 3;
constexpr UINT8 kInterfaceDescriptor = 4;
constexpr UINT8 kEndpointDescriptor = 5;
constexpr UINT8 kBosDescriptor = 15;
constexpr UINT8 kDeviceCapability = 16;
constexpr UINT8 kSuperSpeedCapability = 3;
constexpr UINT8 kSuperSpeedCapabilityBytes = 10;

constexpr UINT16 kDeviceDescriptorBytes = 18;
constexpr UINT16 kDeviceDescriptorHead = 8;
constexpr UINT16 kConfigurationHead = 9;
constexpr UINT16 kBosHead = 5;
constexpr UINT16 kInterfaceBytes = 9;
constexpr UINT16 kEndpointBytes = 7;
constexpr UINT16 kStringRead = 255;
constexpr UINT16 kBosFromUsb = 0x0201; // devices of bcdUSB 2.01 and later have one
constexpr UINT8 kBulk = 2;

constexpr UINT8 kMassStorageClass = 8;
constexpr UINT8 kScsiSubclass = 6;
constexpr UINT8 kBulkOnlyProtocol = 0x50;

// The nanoseconds a hub-less root port adds to an isochronous path.
constexpr UINT16 kIsochDelayNs = 40;
// The time a device gets after a reset before the host talks to it; it
// is also when a device that wants another link drops this one.
constexpr auto kResetRecovery = std::chrono::milliseconds(10);
// Links a device may re-make in one port reset or one enumeration before
// the host gives up on it.
constexpr int kMostLinkRemakes = 4;
// Packet size used for an endpoint enumeration did not report.
constexpr UINT16 kUnknownEndpointPacket = 64;

UINT16 le16(const UINT8* at) { return UINT16(at[0] | at[1] << 8); }

int speedRank(UsbSpeed speed)
{
    switch (speed) {
    case UsbSpeed::Low:
        return 0;
    case UsbSpeed::Full:
        return 1;
    case UsbSpeed::High:
        return 2;
    case UsbSpeed::Super:
        return 3;
    }
    return 0;
}

UsbSpeed slower(UsbSpeed a, UsbSpeed b) { return speedRank(a) <= speedRank(b) ? a : b; }

// A message ends the transfer it answers: an ACK or STALL always, IN data
// of a bulk endpoint too (a control IN stage ends with the status ACK).
bool endsTransfer(const UsbCableMessage& message)
{
    const UsbCableType type = message.header.type;
    return type == UsbCableType::Ack || type == UsbCableType::Stall ||
           (type == UsbCableType::Data && (message.header.endpoint & vx::kUsbCableEndpointMask) != 0);
}

std::string asciiOf(const std::vector<UINT8>& descriptor, UINT32 actual)
{
    std::string text;
    const UINT32 end = std::min<UINT32>(actual, descriptor.empty() ? 0 : descriptor[0]);
    for (UINT32 i = 2; i + 1 < end; i += 2) {
        const UINT16 unit = le16(&descriptor[i]);
        text += unit < 0x80 ? char(unit) : '?';
    }
    return text;
}

// SET_SEL's data (U1SEL, U1PEL, U2SEL, U2PEL) from the exit latencies of
// the BOS's SuperSpeed capability: on a root port the host adds nothing.
void selFromBos(const std::vector<UINT8>& bos, UINT8 sel[6])
{
    for (size_t at = kBosHead; at + 2 <= bos.size() && bos[at] >= 2;) {
        const UINT8* d = &bos[at];
        if (at + d[0] <= bos.size() && d[0] >= kSuperSpeedCapabilityBytes && d[1] == kDeviceCapability &&
            d[2] == kSuperSpeedCapability) {
            sel[0] = sel[1] = d[7];
            sel[2] = sel[4] = d[8];
            sel[3] = sel[5] = d[9];
            return;
        }
        at += d[0];
    }
}

timeval timevalOf(UINT32 ms) { return {time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)}; }

} // namespace

struct UsbHost::Impl {
    int fd = -1;
    UsbHostOptions options;
    bool attached = false;
    bool cutOff = false;
    bool linkUp = false;
    bool firstLinkMade = false;
    UsbSpeed speed = UsbSpeed::Full;
    UINT32 detaches = 0;
    UINT32 remakes = 0;
    std::deque<UsbCableMessage> answers;
    // Endings still owed by the device for transfers the host gave up on,
    // by endpoint number: their late answers are dropped.
    std::map<UINT8, UINT32> owed;
    std::map<UINT8, UINT16> maxPacket; // by endpoint address
    std::string failure;

    ~Impl() { close(); }

    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        attached = false;
        linkUp = false;
    }

    void applyWait()
    {
        const timeval wait = timevalOf(options.waitMs);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }

    Clock::time_point deadline() const { return Clock::now() + std::chrono::milliseconds(options.waitMs); }

    // A send the device did not take within the wait leaves half a frame
    // on the cable: the host gives the cable up.
    UsbResult send(const UsbCableMessage& message)
    {
        if (fd < 0) {
            return UsbResult::NotConnected;
        }
        if (vx::usbCableSend(fd, message)) {
            return UsbResult::Ok;
        }
        const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
        close();
        return timedOut ? UsbResult::Timeout : UsbResult::NotConnected;
    }

    void take(UsbCableMessage message)
    {
        switch (message.header.type) {
        case UsbCableType::Attach:
            attached = true;
            break;
        case UsbCableType::Detach:
            attached = false;
            linkUp = false;
            ++detaches;
            answers.clear();
            owed.clear();
            break;
        case UsbCableType::LinkSpeed:
            speed = UsbSpeed(message.header.speed);
            linkUp = true;
            break;
        case UsbCableType::Data:
        case UsbCableType::Ack:
        case UsbCableType::Stall:
            keepAnswer(std::move(message));
            break;
        default: // remote wake-up: this host never suspends its port
            break;
        }
    }

    void keepAnswer(UsbCableMessage message)
    {
        const UINT8 number = message.header.endpoint & vx::kUsbCableEndpointMask;
        auto late = owed.find(number);
        if (late == owed.end()) {
            answers.push_back(std::move(message));
            return;
        }
        if (endsTransfer(message) && --late->second == 0) {
            owed.erase(late);
        }
    }

    // Reads the device's messages until `done` or the deadline; false at
    // the deadline or when the cable is gone.
    bool receiveUntil(Clock::time_point until, const std::function<bool()>& done)
    {
        while (!done()) {
            if (fd < 0) {
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p = {fd, POLLIN, 0};
            const int ready = poll(&p, 1, int(std::max<long long>(left, 0)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return done();
            }
            receiveOne();
        }
        return true;
    }

    void receiveOne()
    {
        UsbCableMessage message;
        switch (vx::usbCableReceive(fd, false, &message)) {
        case vx::UsbCableRead::Ok:
            take(std::move(message));
            return;
        case vx::UsbCableRead::Malformed:
            cutOff = true;
            close();
            return;
        case vx::UsbCableRead::Closed:
            close();
            return;
        }
    }

    // The next answer on endpoint number `number`; NotConnected when the
    // device detached (or the cable went) since `detachMark`.
    UsbResult nextAnswer(UINT8 number, UINT32 detachMark, UsbCableMessage* answer)
    {
        auto found = [&] {
            return std::find_if(answers.begin(), answers.end(), [&](const UsbCableMessage& m) {
                return (m.header.endpoint & vx::kUsbCableEndpointMask) == number;
            });
        };
        const bool ended =
            receiveUntil(deadline(), [&] { return found() != answers.end() || detaches != detachMark || fd < 0; });
        const auto it = found();
        if (it != answers.end()) {
            *answer = std::move(*it);
            answers.erase(it);
            return UsbResult::Ok;
        }
        if (ended) {
            return UsbResult::NotConnected;
        }
        ++owed[number];
        return UsbResult::Timeout;
    }

    UINT16 packetOf(UINT8 endpoint) const
    {
        const auto it = maxPacket.find(endpoint);
        return it == maxPacket.end() ? kUnknownEndpointPacket : it->second;
    }

    // The largest cable message of whole packets.
    UINT32 chunkOf(UINT8 endpoint) const
    {
        const UINT32 packet = packetOf(endpoint);
        return vx::kUsbCableMaxData / packet * packet;
    }

    UsbResult resetOnce(UsbSpeed wanted);
    UsbResult enumerateSteps(UsbHost& host, UsbDeviceInfo* info);
    UsbTransfer bulkInChunk(UINT8 endpoint, UINT8* data, UINT32 length, bool* shortEnd);
};

std::unique_ptr<UsbHost> UsbHost::connect(const std::string& socketPath, const UsbHostOptions& options)
{
    const int fd = vx::usbCableConnect(socketPath);
    return fd < 0 ? nullptr : std::make_unique<UsbHost>(fd, options);
}

UsbHost::UsbHost(int fd, const UsbHostOptions& options) : mImpl(std::make_unique<Impl>())
{
    mImpl->fd = fd;
    mImpl->options = options;
    mImpl->applyWait();
}

UsbHost::~UsbHost() = default;

const UsbHostOptions& UsbHost::options() const { return mImpl->options; }

void UsbHost::setOptions(const UsbHostOptions& options)
{
    mImpl->options = options;
    if (mImpl->fd >= 0) {
        mImpl->applyWait();
    }
}

UsbResult UsbHost::plug()
{
    const UsbResult sent = mImpl->send(vx::usbCableMessage(UsbCableType::VbusOn));
    if (sent != UsbResult::Ok) {
        return sent;
    }
    mImpl->remakes = 0;
    mImpl->firstLinkMade = false;
    if (waitAttached(true)) {
        return UsbResult::Ok;
    }
    return connected() ? UsbResult::Timeout : UsbResult::NotConnected;
}

void UsbHost::unplug()
{
    if (mImpl->fd >= 0) {
        (void)mImpl->send(vx::usbCableMessage(UsbCableType::VbusOff)); // the close says it as well
    }
    mImpl->close();
}

bool UsbHost::connected() const { return mImpl->fd >= 0; }

bool UsbHost::cutOff() const { return mImpl->cutOff; }

bool UsbHost::waitAttached(bool attached)
{
    mImpl->receiveUntil(mImpl->deadline(), [&] { return mImpl->attached == attached || mImpl->fd < 0; });
    return mImpl->attached == attached;
}

bool UsbHost::attached() const { return mImpl->attached; }

UsbSpeed UsbHost::linkSpeed() const { return mImpl->speed; }

UINT32 UsbHost::linkRemakes() const { return mImpl->remakes; }

const std::string& UsbHost::failure() const { return mImpl->failure; }

// One reset and the link it makes. NotConnected also when the device
// dropped the link again within the recovery time (it wants another).
UsbResult UsbHost::Impl::resetOnce(UsbSpeed wanted)
{
    UsbSpeed speed = slower(wanted, options.portSpeed);
    if (options.firstLinkHigh && !firstLinkMade) {
        speed = slower(speed, UsbSpeed::High);
    }
    firstLinkMade = true;
    answers.clear();
    owed.clear();
    linkUp = false;
    const UINT32 mark = detaches;
    const UsbResult sent = send(vx::usbCableBusReset(vx::UsbCableSpeed(speed)));
    if (sent != UsbResult::Ok) {
        return sent;
    }
    receiveUntil(deadline(), [&] { return linkUp || detaches != mark || fd < 0; });
    if (detaches == mark && fd >= 0 && !linkUp) {
        return UsbResult::Timeout;
    }
    receiveUntil(Clock::now() + kResetRecovery, [&] { return detaches != mark || fd < 0; });
    return detaches == mark && fd >= 0 ? UsbResult::Ok : UsbResult::NotConnected;
}

UsbResult UsbHost::busReset(UsbSpeed speed)
{
    for (int tries = 0; tries <= kMostLinkRemakes; ++tries) {
        if (!waitAttached(true)) {
            return UsbResult::NotConnected;
        }
        const UsbResult reset = mImpl->resetOnce(speed);
        if (reset != UsbResult::NotConnected || !connected()) {
            return reset;
        }
        ++mImpl->remakes;
    }
    return UsbResult::Timeout;
}

UsbResult UsbHost::resetBurst(UINT32 count, UsbSpeed speed)
{
    const auto resetMessage = vx::usbCableBusReset(vx::UsbCableSpeed(slower(speed, mImpl->options.portSpeed)));
    for (UINT32 i = 0; i < count; ++i) {
        const UsbResult sent = mImpl->send(resetMessage);
        if (sent != UsbResult::Ok) {
            return sent;
        }
        // Take what the device said meanwhile, without waiting for it.
        mImpl->receiveUntil(Clock::now(), [] { return false; });
    }
    mImpl->answers.clear();
    mImpl->owed.clear();
    return waitAttached(true) ? UsbResult::Ok : UsbResult::NotConnected;
}

UsbTransfer UsbHost::control(const UsbSetup& setup, UINT8* data)
{
    if (!mImpl->attached) {
        return {UsbResult::NotConnected, 0};
    }
    const bool in = (setup.requestType & kUsbDirIn) != 0;
    const UINT8 bytes[vx::kUsbCableSetupBytes] = {
        setup.requestType,  setup.request,           UINT8(setup.value),  UINT8(setup.value >> 8),
        UINT8(setup.index), UINT8(setup.index >> 8), UINT8(setup.length), UINT8(setup.length >> 8)};
    const UINT32 mark = mImpl->detaches;
    const UsbResult sent = mImpl->send(vx::usbCableSetup(bytes, in ? nullptr : data, in ? 0 : setup.length));
    if (sent != UsbResult::Ok) {
        return {sent, 0};
    }
    UINT32 received = 0;
    bool overflow = false;
    for (;;) {
        UsbCableMessage answer;
        const UsbResult got = mImpl->nextAnswer(0, mark, &answer);
        if (got != UsbResult::Ok) {
            return {got, received};
        }
        switch (answer.header.type) {
        case UsbCableType::Data: {
            const UINT32 room = in ? setup.length - received : 0;
            const UINT32 n = std::min<UINT32>(room, UINT32(answer.payload.size()));
            if (n != 0) {
                memcpy(data + received, answer.payload.data(), n);
            }
            received += n;
            overflow = overflow || n < answer.payload.size();
            break;
        }
        case UsbCableType::Stall:
            return {UsbResult::Stall, received};
        default: // the status stage
            return {overflow ? UsbResult::Overflow : UsbResult::Ok, in ? received : setup.length};
        }
    }
}

UsbTransfer UsbHost::bulkOut(UINT8 endpoint, const UINT8* data, UINT32 length)
{
    if (!mImpl->attached) {
        return {UsbResult::NotConnected, 0};
    }
    const UINT32 chunk = mImpl->options.outPacketBytes != 0 ? mImpl->options.outPacketBytes : mImpl->chunkOf(endpoint);
    const UINT32 mark = mImpl->detaches;
    UINT32 moved = 0;
    do {
        const UINT32 n = std::min(chunk, length - moved);
        UsbCableMessage message = vx::usbCableMessage(UsbCableType::BulkOut, endpoint);
        message.payload.assign(data + moved, data + moved + n);
        const UsbResult sent = mImpl->send(message);
        if (sent != UsbResult::Ok) {
            return {sent, moved};
        }
        UsbCableMessage answer;
        const UsbResult got = mImpl->nextAnswer(endpoint & vx::kUsbCableEndpointMask, mark, &answer);
        if (got != UsbResult::Ok) {
            return {got, moved};
        }
        const UINT32 taken = std::min(answer.header.value, n);
        moved += taken;
        if (answer.header.type == UsbCableType::Stall) {
            return {UsbResult::Stall, moved};
        }
        if (taken < n) {
            break; // the device ended its transfer early
        }
    } while (moved < length);
    return {UsbResult::Ok, moved};
}

UsbTransfer UsbHost::Impl::bulkInChunk(UINT8 endpoint, UINT8* data, UINT32 length, bool* shortEnd)
{
    const UINT32 mark = detaches;
    const UsbResult sent = send(vx::usbCableMessage(UsbCableType::BulkIn, endpoint, length));
    if (sent != UsbResult::Ok) {
        return {sent, 0};
    }
    UINT32 received = 0;
    for (;;) {
        UsbCableMessage answer;
        const UsbResult got = nextAnswer(endpoint & vx::kUsbCableEndpointMask, mark, &answer);
        if (got != UsbResult::Ok) {
            return {got, received};
        }
        if (answer.header.type != UsbCableType::Data) {
            return {UsbResult::Stall, received};
        }
        const UINT32 n = std::min<UINT32>(length - received, UINT32(answer.payload.size()));
        if (n != 0) {
            memcpy(data + received, answer.payload.data(), n);
        }
        received += n;
        if (n < answer.payload.size()) {
            return {UsbResult::Overflow, received};
        }
        *shortEnd = (answer.header.flags & vx::kUsbCableShort) != 0;
        if (*shortEnd || received == length) {
            return {UsbResult::Ok, received};
        }
    }
}

UsbTransfer UsbHost::bulkIn(UINT8 endpoint, UINT8* data, UINT32 length)
{
    if (!mImpl->attached) {
        return {UsbResult::NotConnected, 0};
    }
    const UINT32 chunk = mImpl->chunkOf(endpoint);
    UINT32 moved = 0;
    do {
        bool shortEnd = false;
        const UsbTransfer got = mImpl->bulkInChunk(endpoint, data + moved, std::min(chunk, length - moved), &shortEnd);
        moved += got.actual;
        if (got.result != UsbResult::Ok || shortEnd) {
            return {got.result, moved};
        }
    } while (moved < length);
    return {UsbResult::Ok, moved};
}

UsbResult UsbHost::enumerate(UsbDeviceInfo* info)
{
    *info = {};
    mImpl->failure.clear();
    for (int tries = 0; tries <= kMostLinkRemakes; ++tries) {
        const UsbResult reset = busReset(mImpl->options.portSpeed);
        if (reset != UsbResult::Ok) {
            mImpl->failure = "port reset";
            return reset;
        }
        const UsbResult steps = mImpl->enumerateSteps(*this, info);
        // A device that re-makes its link mid-way is enumerated anew.
        if (steps != UsbResult::NotConnected || !connected()) {
            return steps;
        }
        ++mImpl->remakes;
    }
    return UsbResult::NotConnected;
}

namespace {

// One enumeration step's request and its checks.
struct Step {
    UsbHost& host;
    std::string* failure;

    UsbResult get(const char* name, UINT8 type, UINT8 index, UINT16 language, UINT16 length, std::vector<UINT8>* into,
                  UINT16 least)
    {
        into->assign(length, 0);
        const UsbSetup setup = {kStandardFromDevice, kGetDescriptor, UINT16(type << 8 | index), language, length};
        const UsbTransfer got = host.control(setup, into->data());
        if (got.result != UsbResult::Ok) {
            return fail(name, got.result);
        }
        into->resize(got.actual);
        if (got.actual < least || got.actual < 2 || (*into)[1] != type || (*into)[0] < 2) {
            return fail(name, UsbResult::Overflow);
        }
        return UsbResult::Ok;
    }

    UsbResult set(const char* name, UINT8 request, UINT16 value, UINT8* data = nullptr, UINT16 length = 0)
    {
        const UsbTransfer done = host.control({kStandardToDevice, request, value, 0, length}, data);
        return done.result == UsbResult::Ok ? UsbResult::Ok : fail(name, done.result);
    }

    UsbResult fail(const char* name, UsbResult result)
    {
        *failure = name;
        return result;
    }
};

} // namespace

UsbResult UsbHost::Impl::enumerateSteps(UsbHost& host, UsbDeviceInfo* info)
{
    Step step{host, &failure};
    std::vector<UINT8> device;
    UsbResult r = step.get("device descriptor (8 bytes)", kDeviceDescriptor, 0, 0, kDeviceDescriptorHead, &device,
                           kDeviceDescriptorHead);
    if (r != UsbResult::Ok) {
        return r;
    }
    info->speed = speed;
    info->maxPacket0 = speed == UsbSpeed::Super ? UINT8(1u << std::min<UINT8>(device[7], 7)) : device[7];
    if ((r = step.set("SET_ADDRESS", kSetAddress, kUsbHostDeviceAddress)) != UsbResult::Ok) {
        return r;
    }
    info->address = kUsbHostDeviceAddress;
    r = step.get("device descriptor", kDeviceDescriptor, 0, 0, kDeviceDescriptorBytes, &device, kDeviceDescriptorBytes);
    if (r != UsbResult::Ok) {
        return r;
    }
    if (device[0] != kDeviceDescriptorBytes) {
        return step.fail("device descriptor", UsbResult::Overflow);
    }
    info->deviceDescriptor = device;
    info->bcdUsb = le16(&device[2]);
    info->vendorId = le16(&device[8]);
    info->productId = le16(&device[10]);
    info->bcdDevice = le16(&device[12]);

    std::vector<UINT8> head;
    r = step.get("configuration (9 bytes)", kConfigurationDescriptor, 0, 0, kConfigurationHead, &head,
                 kConfigurationHead);
    if (r != UsbResult::Ok) {
        return r;
    }
    const UINT16 total = le16(&head[2]);
    if (total < kConfigurationHead) {
        return step.fail("configuration (9 bytes)", UsbResult::Overflow);
    }
    r = step.get("configuration", kConfigurationDescriptor, 0, 0, total, &info->configuration, total);
    if (r != UsbResult::Ok) {
        return r;
    }
    if (!usbFindBulkOnly(info->configuration, info)) {
        return step.fail("bulk-only interface", UsbResult::Overflow);
    }
    if (info->bcdUsb >= kBosFromUsb) {
        r = step.get("BOS (5 bytes)", kBosDescriptor, 0, 0, kBosHead, &head, kBosHead);
        const UINT16 bosTotal = r == UsbResult::Ok ? std::max(le16(&head[2]), kBosHead) : 0;
        if (r != UsbResult::Ok ||
            (r = step.get("BOS", kBosDescriptor, 0, 0, bosTotal, &info->bos, bosTotal)) != UsbResult::Ok) {
            return r;
        }
    }

    std::vector<UINT8> text;
    if (device[14] != 0 || device[15] != 0 || device[16] != 0) {
        if ((r = step.get("languages", kStringDescriptor, 0, 0, kStringRead, &text, 4)) != UsbResult::Ok) {
            return r;
        }
        const UINT16 language = le16(&text[2]);
        std::string* strings[] = {&info->manufacturer, &info->product, &info->serial};
        for (int i = 0; i < 3; ++i) {
            const UINT8 index = device[14 + i];
            if (index == 0) {
                continue;
            }
            if ((r = step.get("string", kStringDescriptor, index, language, kStringRead, &text, 2)) != UsbResult::Ok) {
                return r;
            }
            *strings[i] = asciiOf(text, UINT32(text.size()));
        }
    }

    const UINT8 configurationValue = info->configuration[5];
    if ((r = step.set("SET_CONFIGURATION", kSetConfiguration, configurationValue)) != UsbResult::Ok) {
        return r;
    }
    if (speed == UsbSpeed::Super) {
        UINT8 sel[6] = {};
        selFromBos(info->bos, sel);
        if ((r = step.set("SET_SEL", kSetSel, 0, sel, sizeof sel)) != UsbResult::Ok ||
            (r = step.set("SET_ISOCH_DELAY", kSetIsochDelay, kIsochDelayNs)) != UsbResult::Ok) {
            return r;
        }
    }
    maxPacket[info->bulkIn.address] = info->bulkIn.maxPacket;
    maxPacket[info->bulkOut.address] = info->bulkOut.maxPacket;
    return UsbResult::Ok;
}

bool usbFindBulkOnly(const std::vector<UINT8>& configuration, UsbDeviceInfo* info)
{
    bool inBulkOnly = false;
    bool found = false;
    info->bulkIn = {};
    info->bulkOut = {};
    for (size_t at = 0; at < configuration.size();) {
        const UINT8 length = configuration[at];
        if (length < 2 || at + length > configuration.size()) {
            return false;
        }
        const UINT8* d = &configuration[at];
        if (d[1] == kInterfaceDescriptor && length >= kInterfaceBytes) {
            if (found) {
                break;
            }
            inBulkOnly = d[5] == kMassStorageClass && d[6] == kScsiSubclass && d[7] == kBulkOnlyProtocol;
            found = inBulkOnly;
            if (inBulkOnly) {
                info->interface = d[2];
            }
        } else if (d[1] == kEndpointDescriptor && length >= kEndpointBytes && inBulkOnly && (d[3] & 3) == kBulk) {
            UsbEndpointInfo& endpoint = (d[2] & kUsbDirIn) != 0 ? info->bulkIn : info->bulkOut;
            endpoint = {d[2], UINT16(le16(d + 4) & 0x7FF)};
        }
        at += length;
    }
    return found && info->bulkIn.address != 0 && info->bulkOut.address != 0;
}

} // namespace host
