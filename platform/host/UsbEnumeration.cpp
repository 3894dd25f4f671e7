#include "platform/host/UsbEnumeration.h"

#include <vector>

namespace host {
namespace {

constexpr UINT8 kToDevice = 0x00;
constexpr UINT8 kFromDevice = 0x80;
constexpr UINT8 kGetDescriptor = 6;
constexpr UINT8 kSetAddress = 5;
constexpr UINT8 kSetConfiguration = 9;
constexpr UINT8 kDeviceType = 1;
constexpr UINT8 kConfigurationType = 2;
constexpr UINT8 kInterfaceType = 4;
constexpr UINT8 kEndpointType = 5;
constexpr UINT16 kDeviceBytes = 18;
constexpr UINT16 kConfigurationHeadBytes = 9;
constexpr UINT8 kMassStorageClass = 0x08;
constexpr UINT8 kScsiSubclass = 0x06;
constexpr UINT8 kBulkOnlyProtocol = 0x50;
constexpr UINT8 kBulkAttributes = 0x02;

UINT16 le16(const UINT8* at) { return UINT16(at[0] | at[1] << 8); }

// A step moved what it should, or it is the step that failed.
bool failed(UsbEnumeration* found, const UsbTransfer& transfer, UINT32 wanted, const char* step)
{
    if (transfer.result == UsbResult::Ok && transfer.actual == wanted) {
        return false;
    }
    found->result = transfer.result;
    found->failedStep = step;
    return true;
}

// An IN descriptor of `length` bytes; another type counts as nothing read.
UsbTransfer descriptor(UsbTransferPort& port, UINT8 type, UINT16 length, UINT8* data)
{
    const UsbSetup setup = {kFromDevice, kGetDescriptor, UINT16(type << 8), 0, length};
    UsbTransfer got = port.control(setup, data);
    if (got.result == UsbResult::Ok && got.actual >= 2 && data[1] != type) {
        got.actual = 0;
    }
    return got;
}

// The first bulk-only interface of the configuration and its first bulk
// endpoint of each direction.
void findMassStorage(const std::vector<UINT8>& configuration, UsbEnumeration* found)
{
    bool inside = false;
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
        const UINT8* d = configuration.data() + at;
        if (at + d[0] > configuration.size()) {
            return;
        }
        if (d[1] == kInterfaceType && d[0] >= 9) {
            if (found->massStorage) {
                return;
            }
            inside = d[5] == kMassStorageClass && d[6] == kScsiSubclass && d[7] == kBulkOnlyProtocol;
            found->interfaceNumber = d[2];
        } else if (inside && d[1] == kEndpointType && d[0] >= 7 && (d[3] & 0x03) == kBulkAttributes) {
            UINT8& endpoint = (d[2] & kUsbDirIn) != 0 ? found->bulkIn : found->bulkOut;
            endpoint = endpoint == 0 ? d[2] : endpoint;
            found->massStorage = found->bulkIn != 0 && found->bulkOut != 0;
        }
    }
}

} // namespace

UsbEnumeration usbEnumerate(UsbTransferPort& port, UsbSpeed speed, UINT8 address)
{
    UsbEnumeration found;
    UINT8 device[kDeviceBytes] = {};
    if (failed(&found, {port.busReset(speed), 0}, 0, "bus reset") ||
        failed(&found, descriptor(port, kDeviceType, kDeviceBytes, device), kDeviceBytes, "device descriptor") ||
        failed(&found, port.control({kToDevice, kSetAddress, address, 0, 0}, nullptr), 0, "SET_ADDRESS")) {
        return found;
    }
    found.bcdUsb = le16(device + 2);
    found.ep0MaxPacket = device[7];
    found.vendorId = le16(device + 8);
    found.productId = le16(device + 10);
    std::vector<UINT8> configuration(kConfigurationHeadBytes);
    if (failed(&found, descriptor(port, kConfigurationType, kConfigurationHeadBytes, configuration.data()),
               kConfigurationHeadBytes, "configuration descriptor")) {
        return found;
    }
    found.configurationBytes = le16(configuration.data() + 2);
    const UINT8 value = configuration[5];
    configuration.resize(found.configurationBytes < kConfigurationHeadBytes ? kConfigurationHeadBytes
                                                                            : found.configurationBytes);
    const UINT16 whole = UINT16(configuration.size());
    if (failed(&found, descriptor(port, kConfigurationType, whole, configuration.data()), whole,
               "whole configuration") ||
        failed(&found, port.control({kToDevice, kSetConfiguration, value, 0, 0}, nullptr), 0, "SET_CONFIGURATION")) {
        return found;
    }
    findMassStorage(configuration, &found);
    return found;
}

} // namespace host
