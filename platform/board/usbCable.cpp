/*
 * Moves cable messages over Unix stream sockets and opens the sockets they travel on. Sending lays
 * out a length, a header and the payload, and leaves the message unchecked; receiving reads in the
 * same order, checks the length and type as they arrive, then applies the rules for the sending
 * side. Listening and connecting share one helper that fits a path into a socket address. Nothing
 * is kept here between calls: the caller owns the descriptor and, for a frame sent in pieces, the
 * count of bytes already gone.
 */
#include "platform/board/usbCable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/vx/platformConfig.h"

namespace vx {
namespace {

// In the USB SETUP layout the first byte's top bit gives the data direction, and bytes 6 and 7
// hold wLength, low byte first.
constexpr UINT8 kSetupDirIn = 0x80;
constexpr unsigned kSetupLengthByte = 6;
constexpr int kBacklog = 4;

bool hostType(UsbCableType type)
{
    // Relies on the host types being numbered without a gap, 1 to 8. A type added outside the
    // range is refused before its fields are looked at; one added inside it without a case in the
    // switch below may carry nothing but its type.
    return UINT8(type) >= UINT8(UsbCableType::VbusOn) && UINT8(type) <= UINT8(UsbCableType::BulkIn);
}
bool deviceType(UsbCableType type)
{
    return UINT8(type) >= UINT8(UsbCableType::Attach) && UINT8(type) <= UINT8(UsbCableType::RemoteWake);
}

bool bare(const UsbCableMessage& m)
{
    return m.header.endpoint == 0 && m.header.speed == 0 && m.header.flags == 0 && m.header.value == 0 &&
           m.payload.empty();
}

bool dataEndpoint(UINT8 endpoint, bool in)
{
    // Only the direction bit is removed, so stray middle bits still count: 0x81 gives 1 and passes
    // as IN, while 0x11 gives 17 and is refused. Endpoint 0 is refused because its transfers
    // travel as Setup.
    const UINT8 number = endpoint & UINT8(~kUsbCableDirIn);
    return number != 0 && number <= kUsbCableEndpointMask && ((endpoint & kUsbCableDirIn) != 0) == in;
}

bool anyEndpoint(UINT8 endpoint) { return (endpoint & UINT8(~kUsbCableDirIn)) <= kUsbCableEndpointMask; }

bool setupValid(const UsbCableMessage& m)
{
    // The size test also guards the payload bytes indexed below.
    if (m.header.endpoint != 0 || m.header.speed != 0 || m.header.flags != 0 || m.header.value != 0 ||
        m.payload.size() < kUsbCableSetupBytes) {
        return false;
    }
    const UINT32 length = UINT32(m.payload[kSetupLengthByte]) | UINT32(m.payload[kSetupLengthByte + 1]) << 8;
    // An IN request has a wLength too, but its data comes back in a Data message, so just the 8
    // SETUP bytes may be present. An OUT request with wLength 18 needs exactly 26 bytes; fewer are
    // refused as well as more.
    const UINT32 stage = (m.payload[0] & kSetupDirIn) != 0 ? 0 : length;
    return m.payload.size() == kUsbCableSetupBytes + stage;
}

bool hostValid(const UsbCableMessage& m)
{
    const UsbCableHeader& h = m.header;
    switch (h.type) {
    case UsbCableType::BusReset:
        return h.speed <= UINT8(UsbCableSpeed::Super) && h.endpoint == 0 && h.flags == 0 && h.value == 0 &&
               m.payload.empty();
    case UsbCableType::Setup:
        return setupValid(m);
    case UsbCableType::BulkOut:
        return dataEndpoint(h.endpoint, false) && h.speed == 0 && h.flags == 0 && h.value == 0 &&
               m.payload.size() <= kUsbCableMaxData;
    case UsbCableType::BulkIn:
        // A request for zero bytes is refused, whereas a BulkOut may be empty.
        return dataEndpoint(h.endpoint, true) && h.speed == 0 && h.flags == 0 && h.value != 0 &&
               h.value <= kUsbCableMaxData && m.payload.empty();
    default:
        return bare(m);
    }
}

bool deviceValid(const UsbCableMessage& m)
{
    const UsbCableHeader& h = m.header;
    switch (h.type) {
    case UsbCableType::LinkSpeed:
        // Low is left out here, though a BusReset may name it.
        return h.endpoint == 0 && h.flags == 0 && h.value == 0 && m.payload.empty() &&
               (h.speed == UINT8(UsbCableSpeed::Full) || h.speed == UINT8(UsbCableSpeed::High) ||
                h.speed == UINT8(UsbCableSpeed::Super));
    case UsbCableType::Data:
        // Unlike the bulk requests, this admits endpoint 0, as 0x80, for a control transfer's IN
        // data. Both flags may be set together.
        return (h.endpoint & kUsbCableDirIn) != 0 && anyEndpoint(h.endpoint) && h.speed == 0 &&
               (h.flags & UINT8(~(kUsbCableShort | kUsbCableOverflow))) == 0 && h.value == 0 &&
               m.payload.size() <= kUsbCableMaxData;
    case UsbCableType::Ack:
        return anyEndpoint(h.endpoint) && h.speed == 0 && h.flags == 0 && h.value <= kUsbCableMaxData &&
               m.payload.empty();
    case UsbCableType::Stall:
        return anyEndpoint(h.endpoint) && h.speed == 0 && h.flags == 0 && h.value <= kUsbCableMaxData &&
               m.payload.size() <= kUsbCableMaxData;
    default:
        return bare(m);
    }
}

void putLe32(UINT8* at, UINT32 value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = UINT8(value >> (8 * i));
    }
}

UINT32 getLe32(const UINT8* at)
{
    return UINT32(at[0]) | UINT32(at[1]) << 8 | UINT32(at[2]) << 16 | UINT32(at[3]) << 24;
}

bool readAll(int fd, UINT8* to, size_t length)
{
    // A zero length succeeds without touching the socket, which is how an empty payload passes.
    // The descriptor has to be a blocking one: a read that would block counts as a failure here.
    while (length > 0) {
        const ssize_t n = ::read(fd, to, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        to += n;
        length -= size_t(n);
    }
    return true;
}

// A path longer than a socket address holds is reached through the folder
// opened on its own: /proc/self/fd/N/name.
template <typename Use>
int withAddress(const std::string& path, Use use)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int folder = -1;
    std::string name = path;
    if (path.size() >= sizeof(address.sun_path)) {
        const size_t slash = path.rfind('/');
        folder =
            ::open(slash == std::string::npos ? "." : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return -1;
        }
        // Without a slash, npos + 1 wraps to 0 and the whole path is taken as the name.
        name = "/proc/self/fd/" + std::to_string(folder) + "/" + path.substr(slash + 1);
    }
    int result = -1;
    // Strictly less, to leave room for the terminating null. A last component that is itself too
    // long still ends in -1.
    if (name.size() < sizeof(address.sun_path)) {
        memcpy(address.sun_path, name.c_str(), name.size() + 1);
        result = use(address);
    }
    // Closed only after the call has used the address, since the name leads through this
    // descriptor.
    if (folder >= 0) {
        ::close(folder);
    }
    return result;
}

int streamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int connectTo(const sockaddr_un& address)
{
    const int fd = streamSocket();
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket file nobody listens on is what a unit that ended without
// closing it (a cut) leaves behind.
bool staleSocket(const std::string& path, const sockaddr_un& address)
{
    struct stat st {};
    // lstat judges a symbolic link as itself, so a link is never followed and counts as something
    // other than a socket.
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISSOCK(st.st_mode)) {
        return false;
    }
    const int live = connectTo(address);
    if (live >= 0) {
        ::close(live);
        return false;
    }
    // Works on the full path, as unlink has no socket address limit to respect.
    return ::unlink(path.c_str()) == 0;
}

} // namespace

bool usbCableValid(const UsbCableMessage& message, bool fromHost)
{
    const UsbCableType type = message.header.type;
    return fromHost ? hostType(type) && hostValid(message) : deviceType(type) && deviceValid(message);
}

bool usbCableSend(int fd, const UsbCableMessage& message)
{
    size_t sent = 0;
    return usbCableSendFrom(fd, message, &sent, true);
}

bool usbCableSendFrom(int fd, const UsbCableMessage& message, size_t* sent, bool wait)
{
    // The length field does not count its own 4 bytes: a 5-byte payload gives 13 there and 17
    // bytes on the wire. The head is rebuilt on each call, so a message must stay unchanged until
    // its frame is all sent.
    UINT8 head[4 + kUsbCableHeaderBytes];
    putLe32(head, UINT32(kUsbCableHeaderBytes + message.payload.size()));
    head[4] = UINT8(message.header.type);
    head[5] = message.header.endpoint;
    head[6] = message.header.speed;
    head[7] = message.header.flags;
    putLe32(head + 8, message.header.value);
    iovec parts[2] = {{head, sizeof(head)}, {const_cast<UINT8*>(message.payload.data()), message.payload.size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = message.payload.empty() ? 1 : 2;
    size_t skip = *sent;
    // Drops the parts already sent and trims the one cut in the middle. With 14 bytes sent of that
    // 17-byte frame, the 12-byte head goes and the payload starts 2 bytes in, with 3 left.
    const auto advance = [&](size_t bytes) {
        while (msg.msg_iovlen > 0 && bytes >= msg.msg_iov[0].iov_len) {
            bytes -= msg.msg_iov[0].iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov[0].iov_base = static_cast<UINT8*>(msg.msg_iov[0].iov_base) + bytes;
            msg.msg_iov[0].iov_len -= bytes;
        }
    };
    advance(skip);
    while (msg.msg_iovlen > 0) {
        // MSG_DONTWAIT applies to this call alone, so the descriptor stays blocking for reads.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        *sent += size_t(n);
        advance(size_t(n));
    }
    return true;
}

UsbCableRead usbCableReceive(int fd, bool fromHost, UsbCableMessage* message)
{
    UINT8 head[4 + kUsbCableHeaderBytes];
    if (!readAll(fd, head, 4)) {
        return UsbCableRead::Closed;
    }
    const UINT32 length = getLe32(head);
    // Checked before the payload is sized: the lower bound keeps the subtraction below from
    // wrapping, the upper one limits what a peer can make this end allocate.
    if (length < kUsbCableHeaderBytes || length > kUsbCableMaxFrame) {
        return UsbCableRead::Malformed;
    }
    if (!readAll(fd, head + 4, kUsbCableHeaderBytes)) {
        return UsbCableRead::Closed;
    }
    // The caller's message is overwritten from here on, so its content means something only when
    // the result is Ok.
    message->header = {UsbCableType(head[4]), head[5], head[6], head[7], getLe32(head + 8)};
    // Refused before the payload is read, so an unknown type does not leave the reader waiting for
    // more bytes.
    if (fromHost ? !hostType(message->header.type) : !deviceType(message->header.type)) {
        return UsbCableRead::Malformed;
    }
    message->payload.resize(length - kUsbCableHeaderBytes);
    if (!readAll(fd, message->payload.data(), message->payload.size())) {
        return UsbCableRead::Closed;
    }
    return usbCableValid(*message, fromHost) ? UsbCableRead::Ok : UsbCableRead::Malformed;
}

UsbCableMessage usbCableMessage(UsbCableType type, UINT8 endpoint, UINT32 value)
{
    UsbCableMessage m;
    m.header = {type, endpoint, 0, 0, value};
    return m;
}

UsbCableMessage usbCableBusReset(UsbCableSpeed speed)
{
    UsbCableMessage m = usbCableMessage(UsbCableType::BusReset);
    m.header.speed = UINT8(speed);
    return m;
}

UsbCableMessage usbCableSetup(const UINT8 setup[kUsbCableSetupBytes], const UINT8* data, UINT32 length)
{
    UsbCableMessage m = usbCableMessage(UsbCableType::Setup);
    m.payload.resize(kUsbCableSetupBytes + length);
    memcpy(m.payload.data(), setup, kUsbCableSetupBytes);
    // With a zero length, data is not used and may be null. For an OUT request the length has to
    // equal wLength, and for an IN request be 0, or the receiving end reports the message
    // Malformed.
    if (length > 0) {
        memcpy(m.payload.data() + kUsbCableSetupBytes, data, length);
    }
    return m;
}

std::string usbCableSocketPath() { return statePath(kUsbCableSocketName); }

int usbCableListen(const std::string& path)
{
    return withAddress(path, [&](const sockaddr_un& address) {
        // Has to come before bind, which fails while a file exists at the path. Closing the
        // listening descriptor does not remove that file, so the next listen clears it here.
        if (!staleSocket(path, address)) {
            return -1;
        }
        const int fd = streamSocket();
        if (fd < 0) {
            return -1;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, kBacklog) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    });
}

int usbCableConnect(const std::string& path)
{
    return withAddress(path, [](const sockaddr_un& address) { return connectTo(address); });
}

// The two sockets are alike; the roles come from use. The device end reads with fromHost true, the
// host end with it false.
STATUS usbCablePair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0 ? OK : ERROR; }

} // namespace vx
