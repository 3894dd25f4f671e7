/*
 * Clears an endpoint's halt by one control transfer without a data stage, so the null buffer goes
 * unread and only the result matters.
 */
#include "platform/host/UsbTransferPort.h"

namespace host {
namespace {

constexpr UINT8 kToEndpoint = 0x02; // host to device, standard, endpoint
constexpr UINT8 kClearFeature = 1;
constexpr UINT16 kEndpointHalt = 0;

} // namespace

UsbResult usbClearHalt(UsbTransferPort& port, UINT8 endpoint)
{
    const UsbSetup setup = {kToEndpoint, kClearFeature, kEndpointHalt, endpoint, 0};
    return port.control(setup, nullptr).result;
}

} // namespace host
