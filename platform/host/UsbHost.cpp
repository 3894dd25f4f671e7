#include "platform/host/UsbHost.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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

// The time a device gets after a reset before the host talks to it; it
// is also when a device that wants another link drops this one.
constexpr auto kResetRecovery = std::chrono::milliseconds(10);
// Links a device may re-make in one port reset or one enumeration before
// the host gives up on it.
constexpr int kMostLinkRemakes = 4;
// Packet size used for an endpoint enumeration did not report.
constexpr UINT16 kUnknownEndpointPacket = 64;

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

// The IN bytes an answer carries (data, or those moved before a halt),
// no more than `room` of them; how many were copied.
UINT32 copyAnswer(const UsbCableMessage& answer, UINT8* to, UINT32 room)
{
    const UINT32 n = std::min<UINT32>(room, UINT32(answer.payload.size()));
    if (n != 0) {
        memcpy(to, answer.payload.data(), n);
    }
    return n;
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
    // OUT transfers the host gave up on, by endpoint address: the device
    // still takes their data, and their late ends are dropped.
    std::map<UINT8, UINT32> owed;
    // IN requests the host gave up on, by endpoint number: the length each
    // asked for (see bulkInChunk).
    std::map<UINT8, UINT32> inFlight;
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
            forgetTransfers();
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
        auto late = owed.find(message.header.endpoint);
        if (late == owed.end()) {
            answers.push_back(std::move(message));
        } else if (--late->second == 0) {
            owed.erase(late);
        }
    }

    // A reset or a detach ends every transfer on the device's side.
    void forgetTransfers()
    {
        answers.clear();
        owed.clear();
        inFlight.clear();
    }

    void dropAnswers(UINT8 number)
    {
        std::erase_if(answers, [&](const UsbCableMessage& m) {
            return (m.header.endpoint & vx::kUsbCableEndpointMask) == number;
        });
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
            const int ready = poll(&p, 1, int(std::clamp<long long>(left, 0, INT_MAX)));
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
        return ended ? UsbResult::NotConnected : UsbResult::Timeout;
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

int UsbHost::pollFd() const { return mImpl->fd; }

void UsbHost::receivePending()
{
    mImpl->receiveUntil(Clock::now(), [] { return false; });
}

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
    forgetTransfers();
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
        // Each reset ends as a port's does, with the link it made (or the
        // device dropping off), before the next begins.
        if (!waitAttached(true)) {
            return UsbResult::NotConnected;
        }
        mImpl->linkUp = false;
        const UINT32 mark = mImpl->detaches;
        const UsbResult sent = mImpl->send(resetMessage);
        if (sent != UsbResult::Ok) {
            return sent;
        }
        if (!mImpl->receiveUntil(mImpl->deadline(),
                                 [&] { return mImpl->linkUp || mImpl->detaches != mark || mImpl->fd < 0; })) {
            return UsbResult::Timeout;
        }
    }
    mImpl->forgetTransfers();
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
    // A SETUP ends the control transfer before it, answered or not: what
    // that one left unread is not this one's.
    mImpl->dropAnswers(0);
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
        const UINT32 room = in ? setup.length - received : 0;
        const UINT32 n = copyAnswer(answer, data + received, room);
        received += n;
        overflow = overflow || n < answer.payload.size() || (answer.header.flags & vx::kUsbCableOverflow) != 0;
        if (answer.header.type == UsbCableType::Stall) {
            return {UsbResult::Stall, received};
        }
        if (answer.header.type == UsbCableType::Ack) { // the status stage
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
        if (got == UsbResult::Timeout) {
            ++mImpl->owed[endpoint];
        }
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

// The cable cannot take a request back: an IN request the host gave up on
// stays with the device, and its answer is the next data the endpoint
// sends. The next transfer on the endpoint takes that answer instead of
// asking again.
UsbTransfer UsbHost::Impl::bulkInChunk(UINT8 endpoint, UINT8* data, UINT32 length, bool* shortEnd)
{
    const UINT8 number = endpoint & vx::kUsbCableEndpointMask;
    const UINT32 mark = detaches;
    UINT32 asked = length;
    const auto earlier = inFlight.find(number);
    if (earlier != inFlight.end()) {
        asked = earlier->second;
        inFlight.erase(earlier);
    } else {
        const UsbResult sent = send(vx::usbCableMessage(UsbCableType::BulkIn, endpoint, length));
        if (sent != UsbResult::Ok) {
            return {sent, 0};
        }
    }
    UsbCableMessage answer;
    const UsbResult got = nextAnswer(number, mark, &answer);
    if (got == UsbResult::Timeout) {
        inFlight[number] = asked;
    }
    if (got != UsbResult::Ok) {
        return {got, 0};
    }
    const UINT32 n = copyAnswer(answer, data, length);
    if (answer.header.type == UsbCableType::Stall) {
        return {UsbResult::Stall, n};
    }
    if (n < answer.payload.size() || (answer.header.flags & vx::kUsbCableOverflow) != 0) {
        return {UsbResult::Overflow, n};
    }
    *shortEnd = (answer.header.flags & vx::kUsbCableShort) != 0 || n < asked;
    return {UsbResult::Ok, n};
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
        const UsbResult steps = usbEnumerate(*this, mImpl->speed, kUsbHostDeviceAddress, info, &mImpl->failure);
        // A device that re-makes its link mid-way is enumerated anew.
        if (steps != UsbResult::NotConnected || !connected()) {
            if (steps == UsbResult::Ok) {
                mImpl->maxPacket[info->bulkIn.address] = info->bulkIn.maxPacket;
                mImpl->maxPacket[info->bulkOut.address] = info->bulkOut.maxPacket;
            }
            return steps;
        }
        ++mImpl->remakes;
    }
    return UsbResult::NotConnected;
}

} // namespace host
