/*
 * Runs one usbredir peer at a time against the unit's USB cable, all on the calling thread. Run is
 * the loop: it tends the cable, carries at most one queued request, flushes the parser's output,
 * then polls the peer and the cable. Reading the peer fires the parser's callbacks, which queue a
 * request or answer at once but never touch the unit; Execute later carries the request through
 * mHost and sends the answer through the parser. The start has a fixed order: the peer's hello,
 * the cable, enumeration, interface and endpoint info, then device_connect.
 */
#include "tools/zelko/UsbRedirBridge.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <usbredirparser.h>

#include "platform/host/UsbEnumeration.h"
#include "platform/host/UsbHost.h"
#include "tools/zelko/UsbRedirEndpoints.h"

namespace zelko::launcher {
namespace {

using Clock = std::chrono::steady_clock;
using host::UsbResult;
using host::UsbSpeed;

// Waiting for the unit's device to attach after VBUS; it may come much
// later (the storage process enables the interface), and the bridge then
// sees it on the cable.
constexpr UINT32 kPlugWaitMs = 5000;
// A transfer's data phase may wait for the unit's disks and journal.
constexpr UINT32 kTransferWaitMs = 30000;
// A bulk-IN waits in turns of this long, the peer heard between them.
constexpr UINT32 kInTurnMs = 100;
// How often the bridge looks for the unit's cable socket while there is
// none (the unit booting), and tries an enumeration that failed again.
constexpr auto kCableRetry = std::chrono::milliseconds(200);
// Longer than the cable retry: the loop still wakes every 200 ms after a failed enumeration, and
// TendUnit lets about every fifth wake through.
constexpr auto kEnumerationRetry = std::chrono::seconds(1);

// Request numbers and request types of the USB standard: type 0x00 addresses the device, 0x01 an
// interface, both with data going from host to device.
constexpr UINT8 kSetAddress = 5;
constexpr UINT8 kSetConfiguration = 9;
constexpr UINT8 kSetInterface = 11;
constexpr UINT8 kToDevice = 0x00;
constexpr UINT8 kToInterface = 0x01;

constexpr const char* kVersion = "zelko usbredir bridge";

// Declared apart from its definition because GCC takes the format attribute on a declaration but
// not in this place on a definition. It has the compiler check the arguments as printf's.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    // A longer message is cut to 511 characters by vsnprintf, which still ends it with a null.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    fprintf(stderr, "zelko: usbredir: %s\n", line);
}

// Overflow becomes babble, the protocol's word for a device that sent more than was asked. A
// timeout and a lost connection both reach the guest as an I/O error.
uint8_t statusOf(UsbResult result)
{
    switch (result) {
    case UsbResult::Ok:
        return usb_redir_success;
    case UsbResult::Stall:
        return usb_redir_stall;
    case UsbResult::Overflow:
        return usb_redir_babble;
    case UsbResult::Timeout:
    case UsbResult::NotConnected:
        return usb_redir_ioerror;
    }
    return usb_redir_ioerror;
}

uint8_t redirSpeedOf(UsbSpeed speed)
{
    switch (speed) {
    case UsbSpeed::Low:
        return usb_redir_speed_low;
    case UsbSpeed::Full:
        return usb_redir_speed_full;
    case UsbSpeed::High:
        return usb_redir_speed_high;
    case UsbSpeed::Super:
        return usb_redir_speed_super;
    }
    return usb_redir_speed_unknown;
}

// What the guest asked, in the order it asked: the parser's callbacks
// only queue it, so that a transfer that waits for the unit can still
// hear a cancel.
struct Request {
    // Bulk and Control carry data packets and are the two kinds Cancel can take out of the queue.
    // Reset has no id in the protocol, so its id stays 0.
    enum class Kind { Control, Bulk, Reset, SetConfiguration, GetConfiguration, SetAlt, GetAlt };
    Kind kind;
    uint64_t id = 0;
    usb_redir_control_packet_header control{};
    usb_redir_bulk_packet_header bulk{};
    UINT8 interface = 0;
    UINT8 value = 0; // the configuration or alternate setting asked for
    std::vector<UINT8> data{};
};

// One peer's whole life, from the accepted socket to its close. The parser keeps a raw pointer to
// the session in priv, so the session must stay at one address, and copying is ruled out.
class Session {
public:
    Session(int peer, const std::string& cablePath, UsbSpeed speed);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Run();

private:
    // Gets the session back from the priv pointer, since the parser's callbacks are plain C
    // functions that can capture nothing.
    static Session& of(void* priv) { return *static_cast<Session*>(priv); }
    // The parser's callbacks: its reads and writes on the peer, the
    // guest's requests (queued), and what the bridge refuses at once.
    void InstallTransport();
    void InstallRequests();
    void InstallRefusals();

    // The peer.
    void PeerRead();
    void PeerFlush();
    void Queue(Request request) { mQueue.push_back(std::move(request)); }
    void Cancel(uint64_t id);

    // The unit.
    void TendUnit();
    void CableOpen();
    void DeviceConnect();
    void DeviceGone();
    void SendEndpoints();

    // The guest's requests, carried to the unit.
    void Execute(Request& request);
    void Control(Request& request);
    void Bulk(Request& request);
    void BulkIn(Request& request, UINT32 length);
    void Reset();
    void SetConfiguration(const Request& request);
    void SetAlt(const Request& request);
    void ReplyControl(Request& request, UsbResult result, UINT32 actual, const UINT8* data);
    void ReplyBulk(Request& request, uint8_t status, UINT32 actual, const UINT8* data);
    bool LongBulk() const;

    int mPeer;
    std::string mCablePath;
    UsbSpeed mSpeed;
    // Owned by the session: created in the constructor and destroyed in the destructor.
    usbredirparser* mParser = nullptr;
    bool mPeerGone = false;
    // Set by the peer's hello. Until then TendUnit does nothing, so no cable is opened for a peer
    // that has not spoken.
    bool mHello = false;
    // Null while there is no cable. A host whose device has merely detached is kept, as the device
    // may attach again on the same cable.
    std::unique_ptr<host::UsbHost> mHost;
    bool mConnected = false; // device_connect sent, no device_disconnect since
    host::UsbDeviceInfo mInfo;
    // The configuration in force as the bridge tracks it, 0 when unconfigured. It and mAlts must
    // change together, because SendEndpoints describes the device from both.
    UINT8 mConfiguration = 0;
    std::map<UINT8, UINT8> mAlts; // by interface number, 0 when absent
    Clock::time_point mNextCableTry{};
    Clock::time_point mNextEnumeration{};
    std::deque<Request> mQueue;
    // The request being carried, and whether the guest cancelled it meanwhile.
    uint64_t mCurrent = 0;
    bool mCurrentBusy = false;
    bool mCurrentCancelled = false;
};

Session::Session(int peer, const std::string& cablePath, UsbSpeed speed)
    : mPeer(peer), mCablePath(cablePath), mSpeed(speed)
{
    // One thread serves both the peer and the unit, so a read or write on the peer must return at
    // once rather than block the loop.
    fcntl(mPeer, F_SETFL, fcntl(mPeer, F_GETFL) | O_NONBLOCK);
    mParser = usbredirparser_create();
    mParser->priv = this;
    InstallTransport();
    InstallRequests();
    InstallRefusals();
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // A capability takes effect when both sides announce it. These let the peer receive the
    // device's version and the endpoints' packet sizes, and use 64-bit ids and bulk lengths above
    // 16 bits.
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                    usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    // Comes after the callbacks are installed. It also queues the bridge's hello, which goes out
    // with the first PeerFlush in Run.
    usbredirparser_init(mParser, kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
}

Session::~Session()
{
    // The device is unplugged before the parser and the peer's socket go. The host object itself
    // is freed after this body, with the other members.
    if (mHost) {
        mHost->unplug();
    }
    usbredirparser_destroy(mParser);
    ::close(mPeer);
}

void Session::InstallTransport()
{
    usbredirparser* p = mParser;
    // The parser's levels grow with detail, so this keeps errors and warnings and drops the rest.
    // The message is passed as an argument, not as the format, because it may contain a percent
    // sign.
    p->log_func = [](void*, int level, const char* msg) {
        if (level <= usbredirparser_warning) {
            say("%s", msg);
        }
    };
    // The parser takes 0 as nothing to read for now and a negative value as an error. recv's own 0
    // means end of stream, so it has to be turned into -1.
    p->read_func = [](void* priv, uint8_t* data, int count) {
        const ssize_t n = ::recv(of(priv).mPeer, data, size_t(count), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return 0;
        }
        return n > 0 ? int(n) : -1; // its end is an error: the peer left
    };
    p->write_func = [](void* priv, uint8_t* data, int count) {
        // MSG_NOSIGNAL makes a write to a departed peer fail with an error; otherwise SIGPIPE
        // would by default end the whole process.
        const ssize_t n = ::send(of(priv).mPeer, data, size_t(count), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return 0;
        }
        return n >= 0 ? int(n) : -1;
    };
}

// Each callback copies what it needs out of the parser's header, because the request outlives the
// call. Nothing here waits for the unit, which is what lets BulkIn call PeerRead in the middle of
// a transfer.
void Session::InstallRequests()
{
    usbredirparser* p = mParser;
    p->hello_func = [](void* priv, usb_redir_hello_header*) { of(priv).mHello = true; };
    p->reset_func = [](void* priv) { of(priv).Queue({Request::Kind::Reset}); };
    p->set_configuration_func = [](void* priv, uint64_t id, usb_redir_set_configuration_header* h) {
        of(priv).Queue({.kind = Request::Kind::SetConfiguration, .id = id, .value = h->configuration});
    };
    p->get_configuration_func = [](void* priv, uint64_t id) {
        of(priv).Queue({.kind = Request::Kind::GetConfiguration, .id = id});
    };
    p->set_alt_setting_func = [](void* priv, uint64_t id, usb_redir_set_alt_setting_header* h) {
        of(priv).Queue({.kind = Request::Kind::SetAlt, .id = id, .interface = h->interface, .value = h->alt});
    };
    p->get_alt_setting_func = [](void* priv, uint64_t id, usb_redir_get_alt_setting_header* h) {
        of(priv).Queue({.kind = Request::Kind::GetAlt, .id = id, .interface = h->interface});
    };
    p->cancel_data_packet_func = [](void* priv, uint64_t id) { of(priv).Cancel(id); };
    p->control_packet_func = [](void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                                int length) {
        Session& s = of(priv);
        Request request{.kind = Request::Kind::Control, .id = id, .control = *h};
        request.data.assign(data, data + length);
        // The parser hands the packet's data over to the callback, so it is freed here once
        // copied. Without this each packet with data would leak.
        usbredirparser_free_packet_data(s.mParser, data);
        s.Queue(std::move(request));
    };
    p->bulk_packet_func = [](void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int length) {
        Session& s = of(priv);
        Request request{.kind = Request::Kind::Bulk, .id = id, .bulk = *h};
        request.data.assign(data, data + length);
        usbredirparser_free_packet_data(s.mParser, data);
        s.Queue(std::move(request));
    };
}

// The device has no isochronous or interrupt endpoint and the bridge
// offers no streams, filters nor bulk receiving: such requests are refused.
void Session::InstallRefusals()
{
    usbredirparser* p = mParser;
    p->start_iso_stream_func = [](void* priv, uint64_t id, usb_redir_start_iso_stream_header* h) {
        usb_redir_iso_stream_status_header status{usb_redir_inval, h->endpoint};
        usbredirparser_send_iso_stream_status(of(priv).mParser, id, &status);
    };
    p->stop_iso_stream_func = [](void* priv, uint64_t id, usb_redir_stop_iso_stream_header* h) {
        usb_redir_iso_stream_status_header status{usb_redir_inval, h->endpoint};
        usbredirparser_send_iso_stream_status(of(priv).mParser, id, &status);
    };
    p->start_interrupt_receiving_func = [](void* priv, uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
        usb_redir_interrupt_receiving_status_header status{usb_redir_inval, h->endpoint};
        usbredirparser_send_interrupt_receiving_status(of(priv).mParser, id, &status);
    };
    p->stop_interrupt_receiving_func = [](void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
        usb_redir_interrupt_receiving_status_header status{usb_redir_inval, h->endpoint};
        usbredirparser_send_interrupt_receiving_status(of(priv).mParser, id, &status);
    };
    p->alloc_bulk_streams_func = [](void* priv, uint64_t id, usb_redir_alloc_bulk_streams_header* h) {
        usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_inval};
        usbredirparser_send_bulk_streams_status(of(priv).mParser, id, &status);
    };
    p->free_bulk_streams_func = [](void* priv, uint64_t id, usb_redir_free_bulk_streams_header* h) {
        usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_inval};
        usbredirparser_send_bulk_streams_status(of(priv).mParser, id, &status);
    };
    // There is no status to send for an isochronous packet, but its data still belongs to the
    // callback and must be freed.
    p->iso_packet_func = [](void* priv, uint64_t, usb_redir_iso_packet_header*, uint8_t* data, int) {
        usbredirparser_free_packet_data(of(priv).mParser, data);
    };
    p->interrupt_packet_func = [](void* priv, uint64_t id, usb_redir_interrupt_packet_header* h, uint8_t* data, int) {
        Session& s = of(priv);
        usbredirparser_free_packet_data(s.mParser, data);
        usb_redir_interrupt_packet_header status{h->endpoint, usb_redir_inval, 0};
        usbredirparser_send_interrupt_packet(s.mParser, id, &status, nullptr, 0);
    };
    p->filter_reject_func = [](void*) {};
    // The rules arrive as an allocation the callback owns, like packet data, and are released
    // unused.
    p->filter_filter_func = [](void* priv, usbredirfilter_rule* rules, int) {
        usbredirparser_free_packet_data(of(priv).mParser, reinterpret_cast<uint8_t*>(rules));
    };
    p->device_disconnect_ack_func = [](void*) {};
}

void Session::Run()
{
    // Sends the hello that the constructor queued, before the first wait on the peer.
    PeerFlush();
    while (!mPeerGone) {
        TendUnit();
        // One request a round, so that the peer is read between two requests and a cancel can
        // still find those waiting in the queue.
        if (!mQueue.empty()) {
            Request request = std::move(mQueue.front());
            mQueue.pop_front();
            Execute(request);
        }
        PeerFlush();
        if (mPeerGone) {
            break;
        }
        // With requests still queued, poll must not sleep: its timeout is 0 and it just collects
        // what is already there.
        const bool busy = !mQueue.empty();
        const int cable = mHost ? mHost->pollFd() : -1;
        pollfd fds[2] = {{mPeer, short(POLLIN | (usbredirparser_has_data_to_write(mParser) ? POLLOUT : 0)), 0},
                         {cable, POLLIN, 0}};
        // Nothing on a descriptor announces a cable socket that appears or an enumeration that is
        // due, so the loop wakes by itself every 200 ms. Once connected, or before the hello, it
        // sleeps until a descriptor stirs.
        const bool waitingForCable = mHello && (cable < 0 || !mHost->attached() || !mConnected);
        const int timeout = busy ? 0 : waitingForCable ? int(kCableRetry.count()) : -1;
        // The cable's entry is left out when there is no descriptor for it. A signal that
        // interrupts poll leaves both revents at 0, so the round simply starts again.
        if (poll(fds, cable >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            break;
        }
        // A hang-up or error is read too: the failing read is what sets mPeerGone and ends the
        // loop.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            PeerRead();
        }
        // mHost is still the one polled, because PeerRead's callbacks never replace it; that
        // happens in TendUnit alone.
        if (cable >= 0 && fds[1].revents != 0) {
            mHost->receivePending();
        }
    }
}

void Session::PeerRead()
{
    if (usbredirparser_do_read(mParser) == usbredirparser_read_io_error) {
        mPeerGone = true;
    }
}

// What the socket does not take now stays in the parser, and Run then asks poll for POLLOUT until
// it is gone.
void Session::PeerFlush()
{
    if (usbredirparser_has_data_to_write(mParser) && usbredirparser_do_write(mParser) != 0) {
        mPeerGone = true;
    }
}

// A request still queued is answered at once; the one being carried ends
// as soon as the bridge may leave it; a finished one is past cancelling.
void Session::Cancel(uint64_t id)
{
    // Reached when BulkIn reads the peer during its own transfer. The flag ends its loop, and
    // BulkIn sends the cancelled answer itself, so none is sent here.
    if (mCurrentBusy && mCurrent == id) {
        mCurrentCancelled = true;
        return;
    }
    for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
        if (it->id == id && (it->kind == Request::Kind::Control || it->kind == Request::Kind::Bulk)) {
            Request request = std::move(*it);
            mQueue.erase(it);
            if (request.kind == Request::Kind::Control) {
                request.control.status = usb_redir_cancelled;
                request.control.length = 0;
                usbredirparser_send_control_packet(mParser, id, &request.control, nullptr, 0);
            } else {
                ReplyBulk(request, usb_redir_cancelled, 0, nullptr);
            }
            return;
        }
    }
}

// The unit's side follows the cable: a device attached and enumerated is
// connected to the guest, and its going (the cable closed, the device
// detached) disconnects it.
void Session::TendUnit()
{
    if (!mHello) {
        return; // device_connect waits for the peer's capabilities
    }
    if (!mHost) {
        CableOpen();
        return;
    }
    // A closed cable drops the host and starts looking for a new socket; a detached device on an
    // open cable keeps the host. DeviceGone does nothing when repeated, so the guest hears one
    // disconnect.
    if (!mHost->connected() || !mHost->attached()) {
        DeviceGone();
        if (!mHost->connected()) {
            mHost.reset();
            mNextCableTry = Clock::now() + kCableRetry;
        }
        return;
    }
    // mNextEnumeration starts at the clock's epoch, so the first try is immediate; only a failure
    // puts the next one off.
    if (!mConnected && Clock::now() >= mNextEnumeration) {
        DeviceConnect();
    }
}

void Session::CableOpen()
{
    if (Clock::now() < mNextCableTry) {
        return;
    }
    host::UsbHostOptions options;
    options.portSpeed = mSpeed;
    options.waitMs = kPlugWaitMs;
    mHost = host::UsbHost::connect(mCablePath, options);
    if (!mHost) {
        mNextCableTry = Clock::now() + kCableRetry;
        return;
    }
    // A device not attached within the wait attaches later, on the cable.
    (void)mHost->plug();
    // The short wait was for the plug. From here on transfers get the long one, which BulkIn
    // replaces for its own duration.
    options.waitMs = kTransferWaitMs;
    mHost->setOptions(options);
}

// Enumerates the device and presents it to the guest. On failure nothing is sent, mConnected stays
// false and TendUnit tries again later.
void Session::DeviceConnect()
{
    const UsbResult result = mHost->enumerate(&mInfo);
    if (result != UsbResult::Ok) {
        say("enumeration failed at %s", mHost->failure().c_str());
        mNextEnumeration = Clock::now() + kEnumerationRetry;
        return;
    }
    // Byte 5 of a configuration descriptor is its configuration value. Every interface starts at
    // alternate setting 0, hence the empty map.
    mConfiguration = mInfo.configuration[5];
    mAlts.clear();
    // The protocol wants the interface and endpoint info before device_connect, so that the guest
    // knows the endpoints when the device appears.
    SendEndpoints();
    const std::vector<UINT8>& d = mInfo.deviceDescriptor;
    usb_redir_device_connect_header connect{};
    connect.speed = redirSpeedOf(mHost->linkSpeed());
    // Bytes 4, 5 and 6 of the device descriptor are its class, subclass and protocol.
    connect.device_class = d[4];
    connect.device_subclass = d[5];
    connect.device_protocol = d[6];
    connect.vendor_id = mInfo.vendorId;
    connect.product_id = mInfo.productId;
    connect.device_version_bcd = mInfo.bcdDevice;
    usbredirparser_send_device_connect(mParser, &connect);
    mConnected = true;
}

// The guest forgets the device's transfers with it.
void Session::DeviceGone()
{
    if (!mConnected) {
        return;
    }
    usbredirparser_send_device_disconnect(mParser);
    mConnected = false;
    // Requests left in the queue were meant for the old device and must not reach the one that
    // attaches next.
    mQueue.clear();
}

void Session::SendEndpoints()
{
    const UsbRedirEndpoints info = usbRedirEndpoints(mInfo, mConfiguration, mAlts);
    usb_redir_interface_info_header interfaces = info.interfaces;
    usb_redir_ep_info_header endpoints = info.endpoints;
    usbredirparser_send_interface_info(mParser, &interfaces);
    usbredirparser_send_ep_info(mParser, &endpoints);
}

void Session::Execute(Request& request)
{
    if (!mConnected) {
        // Asked of a device already gone: what the guest waits for fails.
        if (request.kind == Request::Kind::Control) {
            ReplyControl(request, UsbResult::NotConnected, 0, nullptr);
        } else if (request.kind == Request::Kind::Bulk) {
            ReplyBulk(request, usb_redir_ioerror, 0, nullptr);
        }
        return;
    }
    // Lets Cancel tell the request being carried from those still queued. The cancelled flag is
    // cleared here so that one request's cancel cannot end the next.
    mCurrent = request.id;
    mCurrentBusy = true;
    mCurrentCancelled = false;
    switch (request.kind) {
    case Request::Kind::Control:
        Control(request);
        break;
    case Request::Kind::Bulk:
        Bulk(request);
        break;
    case Request::Kind::Reset:
        Reset();
        break;
    case Request::Kind::SetConfiguration:
        SetConfiguration(request);
        break;
    case Request::Kind::GetConfiguration: {
        usb_redir_configuration_status_header status{usb_redir_success, mConfiguration};
        usbredirparser_send_configuration_status(mParser, request.id, &status);
        break;
    }
    case Request::Kind::SetAlt:
        SetAlt(request);
        break;
    case Request::Kind::GetAlt: {
        usb_redir_alt_setting_status_header status{usb_redir_success, request.interface, mAlts[request.interface]};
        usbredirparser_send_alt_setting_status(mParser, request.id, &status);
        break;
    }
    }
    mCurrentBusy = false;
}

void Session::Control(Request& request)
{
    const usb_redir_control_packet_header& h = request.control;
    // The direction comes from the endpoint's top bit: 0x80 is IN, 0x00 is OUT.
    const bool in = (h.endpoint & host::kUsbDirIn) != 0;
    // The bridge keeps the address it gave.
    if (h.requesttype == kToDevice && h.request == kSetAddress) {
        ReplyControl(request, UsbResult::Ok, 0, nullptr);
        return;
    }
    const host::UsbSetup setup = {h.requesttype, h.request, h.value, h.index, h.length};
    // For IN the buffer is as long as the guest asked and the unit fills it; for OUT it is the
    // guest's own data, moved out of the request.
    std::vector<UINT8> buffer = in ? std::vector<UINT8>(h.length) : std::move(request.data);
    const host::UsbTransfer done = mHost->control(setup, buffer.data());
    ReplyControl(request, done.result, done.actual, buffer.data());
}

// Turns the request's header into the answer. The length field reports the bytes moved in both
// directions, but data follows for IN alone: an OUT of 64 bytes is answered with length 64 and no
// data.
void Session::ReplyControl(Request& request, UsbResult result, UINT32 actual, const UINT8* data)
{
    usb_redir_control_packet_header& h = request.control;
    const bool in = (h.endpoint & host::kUsbDirIn) != 0;
    h.status = statusOf(result);
    h.length = uint16_t(actual);
    usbredirparser_send_control_packet(mParser, request.id, &h, in && actual > 0 ? const_cast<UINT8*>(data) : nullptr,
                                       in ? int(actual) : 0);
}

// The high half of a bulk length is valid only if both sides announced the capability; Bulk and
// ReplyBulk must agree on this.
bool Session::LongBulk() const
{
    return usbredirparser_have_cap(mParser, usb_redir_cap_32bits_bulk_length) &&
           usbredirparser_peer_has_cap(mParser, usb_redir_cap_32bits_bulk_length);
}

void Session::Bulk(Request& request)
{
    const usb_redir_bulk_packet_header& h = request.bulk;
    // With long lengths, length 0 and length_high 2 make 2 << 16 = 131072 bytes. Without them the
    // high half is ignored.
    const UINT32 length = h.length | (LongBulk() ? UINT32(h.length_high) << 16 : 0);
    if (h.endpoint == mInfo.bulkIn.address) {
        BulkIn(request, length);
    } else if (h.endpoint == mInfo.bulkOut.address) {
        const host::UsbTransfer done = mHost->bulkOut(h.endpoint, request.data.data(), UINT32(request.data.size()));
        ReplyBulk(request, statusOf(done.result), done.actual, nullptr);
    } else {
        ReplyBulk(request, usb_redir_inval, 0, nullptr);
    }
}

// The device answers an IN request when it has the data, which may be
// long after the guest asked: the request stays with the device and the
// bridge waits on in short turns, hearing the peer between them, until
// the data comes, the device goes or the guest cancels.
void Session::BulkIn(Request& request, UINT32 length)
{
    const host::UsbHostOptions transfers = mHost->options();
    host::UsbHostOptions turns = transfers;
    // The same 100 ms bounds how long a cancel waits to be heard. The former options are put back
    // after the loop, or later control and bulk-OUT transfers would time out after one turn.
    turns.waitMs = kInTurnMs;
    mHost->setOptions(turns);
    std::vector<UINT8> buffer(length);
    UINT32 moved = 0;
    host::UsbTransfer got{};
    do {
        // A turn may time out with part of the data, so the next one goes on behind it: of 1024
        // bytes with 512 moved, it asks for 512 more at offset 512.
        got = mHost->bulkIn(request.bulk.endpoint, buffer.data() + moved, length - moved);
        moved += got.actual;
        if (got.result == UsbResult::Timeout) {
            PeerRead();
        }
    } while (got.result == UsbResult::Timeout && mHost->connected() && !mCurrentCancelled && !mPeerGone);
    mHost->setOptions(transfers);
    // The cancel is looked at first, because the last turn's own result was a timeout, which would
    // reach the guest as an I/O error.
    const uint8_t status = mCurrentCancelled ? uint8_t(usb_redir_cancelled) : statusOf(got.result);
    ReplyBulk(request, status, moved, buffer.data());
}

void Session::ReplyBulk(Request& request, uint8_t status, UINT32 actual, const UINT8* data)
{
    usb_redir_bulk_packet_header& h = request.bulk;
    const bool in = (h.endpoint & host::kUsbDirIn) != 0;
    h.status = status;
    h.length = uint16_t(actual);
    // Splits the count as Bulk joined it: 131072 bytes moved give length 0 and length_high 2.
    h.length_high = LongBulk() ? uint16_t(actual >> 16) : 0;
    usbredirparser_send_bulk_packet(mParser, request.id, &h, in && actual > 0 ? const_cast<UINT8*>(data) : nullptr,
                                    in ? int(actual) : 0);
}

// A port reset, then the bridge's own SET_ADDRESS: the device comes back
// unconfigured, at the address the guest already knows.
void Session::Reset()
{
    const UsbResult reset = mHost->busReset(mSpeed);
    // SET_ADDRESS is sent only after a port reset that worked; otherwise the reset's own error is
    // carried on. The protocol has no answer to a reset, so a failure is just logged.
    const UsbResult address = reset == UsbResult::Ok ? host::usbSetAddress(*mHost, host::kUsbHostDeviceAddress) : reset;
    if (address != UsbResult::Ok) {
        say("the guest's reset failed (%s)", reset != UsbResult::Ok ? "port reset" : "SET_ADDRESS");
    }
    mConfiguration = 0;
    mAlts.clear();
}

void Session::SetConfiguration(const Request& request)
{
    const host::UsbTransfer done = mHost->control({kToDevice, kSetConfiguration, request.value, 0, 0}, nullptr);
    // State changes only when the device accepted the request, so after a failure the status names
    // the configuration still in force. The new endpoint info goes out before the status, and for
    // configuration 0 it holds endpoint 0 alone.
    if (done.result == UsbResult::Ok) {
        mConfiguration = request.value;
        mAlts.clear();
        SendEndpoints();
    }
    usb_redir_configuration_status_header status{statusOf(done.result), mConfiguration};
    usbredirparser_send_configuration_status(mParser, request.id, &status);
}

void Session::SetAlt(const Request& request)
{
    const host::UsbTransfer done =
        mHost->control({kToInterface, kSetInterface, request.value, request.interface, 0}, nullptr);
    if (done.result == UsbResult::Ok) {
        mAlts[request.interface] = request.value;
        SendEndpoints();
    }
    // On failure this reports the former setting. An interface not yet in the map is added with 0,
    // which means the same as being absent.
    usb_redir_alt_setting_status_header status{statusOf(done.result), request.interface, mAlts[request.interface]};
    usbredirparser_send_alt_setting_status(mParser, request.id, &status);
}

} // namespace

UsbRedirBridge::UsbRedirBridge(std::string cablePath, UsbSpeed speed) : mCablePath(std::move(cablePath)), mSpeed(speed)
{
}

// Each peer gets a fresh Session, so no configuration or queued request passes from one guest to
// the next. Its destructor unplugs the cable and closes peerFd.
void UsbRedirBridge::Serve(int peerFd) const
{
    Session session(peerFd, mCablePath, mSpeed);
    session.Run();
}

void UsbRedirBridge::ServeListener(int listenFd) const
{
    for (;;) {
        const int peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            // An interrupted accept is retried at once. Other errors may last, such as running out
            // of descriptors, and the pause keeps the loop from spinning on them.
            if (errno != EINTR) {
                say("accept: %s", strerror(errno));
                sleep(1);
            }
            continue;
        }
        say("a guest connected");
        // Blocks until this peer leaves; another that connects meanwhile waits in the socket's
        // backlog.
        Serve(peer);
        say("the guest left; the cable is unplugged");
    }
}

} // namespace zelko::launcher
