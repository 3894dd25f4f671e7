/*
 * Brings a device from its default state to a configured one and collects its descriptors in a
 * UsbDeviceInfo. The order is fixed: the head of the device descriptor, the address, the full
 * descriptor, the configuration, the BOS, the strings, SET_CONFIGURATION and, at SuperSpeed, the
 * exit latencies and the isochronous delay. Step makes the descriptor reads and most of the other
 * requests, checks them and records the name of the one that failed. The first failure ends the
 * enumeration and leaves the info filled as far as it got.
 */
#include "platform/host/UsbEnumeration.h"

#include <algorithm>

namespace host {
namespace {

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
// The packet size is in the low 11 bits of the endpoint's field; the bits above it are not part of
// the size.
constexpr UINT16 kPacketSizeMask = 0x7FF;

constexpr UINT8 kMassStorageClass = 8;
constexpr UINT8 kScsiSubclass = 6;
constexpr UINT8 kBulkOnlyProtocol = 0x50;

// The nanoseconds a hub-less root port adds to an isochronous path.
constexpr UINT16 kIsochDelayNs = 40;

UINT16 le16(const UINT8* at) { return UINT16(at[0] | at[1] << 8); }

// The text ends at the shorter of the bytes received and the length the descriptor claims. A
// descriptor of 10 bytes has its units at 2, 4, 6 and 8, so it gives four characters; an odd last
// byte is left out, and a surrogate pair becomes two question marks.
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
    // The walk starts behind the BOS header. A length below 2 ends it, since a length of 0 would
    // keep it on the same spot; without a matching capability sel stays as the caller set it.
    for (size_t at = kBosHead; at + 2 <= bos.size() && bos[at] >= 2;) {
        const UINT8* d = &bos[at];
        if (at + d[0] <= bos.size() && d[0] >= kSuperSpeedCapabilityBytes && d[1] == kDeviceCapability &&
            d[2] == kSuperSpeedCapability) {
            // U1's latency is one byte and U2's is two, low byte first. Latencies of 0x0A and
            // 0x07FF give the bytes 0A 0A FF 07 FF 07.
            sel[0] = sel[1] = d[7];
            sel[2] = sel[4] = d[8];
            sel[3] = sel[5] = d[9];
            return;
        }
        at += d[0];
    }
}

// One enumeration step's request and its checks.
struct Step {
    UsbTransferPort& port;
    std::string* failure;

    UsbResult get(const char* name, UINT8 type, UINT8 index, UINT16 language, UINT16 length, std::vector<UINT8>* into,
                  UINT16 least)
    {
        // The buffer has the full length for the transfer and is then cut to what arrived, so its
        // size tells callers how much they may read.
        into->assign(length, 0);
        const UsbSetup setup = {kStandardFromDevice, kGetDescriptor, UINT16(type << 8 | index), language, length};
        const UsbTransfer got = port.control(setup, into->data());
        if (got.result != UsbResult::Ok) {
            return fail(name, got.result);
        }
        into->resize(got.actual);
        // The count is tested before the two header bytes are read. A descriptor that is too short
        // or of another type is reported as Overflow, though the transfer itself went well.
        if (got.actual < least || got.actual < 2 || (*into)[1] != type || (*into)[0] < 2) {
            return fail(name, UsbResult::Overflow);
        }
        return UsbResult::Ok;
    }

    UsbResult set(const char* name, UINT8 request, UINT16 value, UINT8* data = nullptr, UINT16 length = 0)
    {
        const UsbTransfer done = port.control({kStandardToDevice, request, value, 0, length}, data);
        return done.result == UsbResult::Ok ? UsbResult::Ok : fail(name, done.result);
    }

    UsbResult fail(const char* name, UsbResult result)
    {
        *failure = name;
        return result;
    }
};

} // namespace

UsbResult usbEnumerate(UsbTransferPort& port, UsbSpeed speed, UINT8 address, UsbDeviceInfo* info, std::string* failure)
{
    Step step{port, failure};
    std::vector<UINT8> device;
    // Eight bytes are enough to reach byte 7, which gives endpoint 0's packet size, and they fit
    // in one packet at any speed.
    UsbResult r = step.get("device descriptor (8 bytes)", kDeviceDescriptor, 0, 0, kDeviceDescriptorHead, &device,
                           kDeviceDescriptorHead);
    if (r != UsbResult::Ok) {
        return r;
    }
    info->speed = speed;
    // At SuperSpeed the field is the power of two.
    info->maxPacket0 = speed == UsbSpeed::Super ? UINT16(1u << std::min<UINT8>(device[7], 15)) : device[7];
    if ((r = usbSetAddress(port, address)) != UsbResult::Ok) {
        return step.fail("SET_ADDRESS", r);
    }
    info->address = address;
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
    // A total below the header's 9 bytes is refused, which also guarantees that byte 5, the
    // configuration value, can be read further down.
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
        // The head is looked at only when its read succeeded. A total below 5 is raised to 5, so
        // the second read asks for at least the header.
        const UINT16 bosTotal = r == UsbResult::Ok ? std::max(le16(&head[2]), kBosHead) : 0;
        if (r != UsbResult::Ok ||
            (r = step.get("BOS", kBosDescriptor, 0, 0, bosTotal, &info->bos, bosTotal)) != UsbResult::Ok) {
            return r;
        }
    }

    std::vector<UINT8> text;
    // Bytes 14 to 16 are the indexes of the manufacturer, product and serial strings, and 0 means
    // there is none. With all three 0 the language list is not asked for, as a device without
    // strings need not have one.
    if (device[14] != 0 || device[15] != 0 || device[16] != 0) {
        if ((r = step.get("languages", kStringDescriptor, 0, 0, kStringRead, &text, 4)) != UsbResult::Ok) {
            return r;
        }
        // The strings are read in the first language listed, whose code follows the two header
        // bytes; hence the least length of 4 above.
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
        // The latencies stay 0 when the BOS is empty or holds no SuperSpeed capability, and
        // SET_SEL is sent all the same.
        UINT8 sel[6] = {};
        selFromBos(info->bos, sel);
        if ((r = step.set("SET_SEL", kSetSel, 0, sel, sizeof sel)) != UsbResult::Ok ||
            (r = step.set("SET_ISOCH_DELAY", kSetIsochDelay, kIsochDelayNs)) != UsbResult::Ok) {
            return r;
        }
    }
    return UsbResult::Ok;
}

UsbResult usbResetAndEnumerate(UsbTransferPort& port, UsbSpeed speed, UINT8 address, UsbDeviceInfo* info,
                               std::string* failure)
{
    // The reset returns the device to address 0, the state in which usbEnumerate expects to find
    // it.
    const UsbResult reset = port.busReset(speed);
    if (reset != UsbResult::Ok) {
        *failure = "bus reset";
        return reset;
    }
    return usbEnumerate(port, speed, address, info, failure);
}

UsbResult usbSetAddress(UsbTransferPort& port, UINT8 address)
{
    return port.control({kStandardToDevice, kSetAddress, address, 0, 0}, nullptr).result;
}

bool usbFindBulkOnly(const std::vector<UINT8>& configuration, UsbDeviceInfo* info)
{
    bool inBulkOnly = false;
    bool found = false;
    // Cleared first, so that a packet size of 0 at the end means the endpoint was not found, even
    // when info was filled before.
    info->bulkIn = {};
    info->bulkOut = {};
    for (size_t at = 0; at < configuration.size();) {
        const UINT8 length = configuration[at];
        // A descriptor that claims fewer than 2 bytes would stall the walk at 0, and one that runs
        // past the end would be read outside the buffer.
        if (length < 2 || at + length > configuration.size()) {
            return false;
        }
        const UINT8* d = &configuration[at];
        if (d[1] == kInterfaceDescriptor && length >= kInterfaceBytes) {
            // Endpoint descriptors belong to the interface descriptor before them, so the next
            // interface after the match ends the search. Until a match, inBulkOnly is false and
            // other interfaces' endpoints are passed over.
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
            endpoint = {d[2], UINT16(le16(d + 4) & kPacketSizeMask)};
        }
        at += length;
    }
    // The interface alone is not enough: one bulk endpoint in each direction, with a packet size
    // other than 0, is needed too.
    return found && info->bulkIn.maxPacket != 0 && info->bulkOut.maxPacket != 0;
}

} // namespace host
