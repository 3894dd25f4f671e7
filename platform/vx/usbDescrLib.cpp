#include "platform/vx/usbDescrLib.h"

#include <algorithm>
#include <cstring>

namespace vx {

namespace {
void reportLength(UINT16* actualLength, size_t length)
{
    if (actualLength != nullptr) {
        *actualLength = static_cast<UINT16>(length);
    }
}
} // namespace

void usbDescrCopy(UINT8* buffer, const void* descriptor, UINT16 bufferLength, UINT16* actualLength)
{
    const auto* bytes = static_cast<const UINT8*>(descriptor);
    size_t length = std::min<size_t>(bytes[0], bufferLength);
    memcpy(buffer, bytes, length);
    reportLength(actualLength, length);
}

void usbDescrStrCopy(UINT8* buffer, const char* string, UINT16 bufferLength, UINT16* actualLength)
{
    size_t characters = std::min<size_t>(strlen(string), kUsbMaxStringChars);
    size_t whole = 2 + 2 * characters;
    size_t length = std::min<size_t>(whole, bufferLength);
    for (size_t i = 0; i < length; ++i) {
        if (i == 0) {
            buffer[i] = static_cast<UINT8>(whole);
        } else if (i == 1) {
            buffer[i] = USB_DESCR_STRING;
        } else {
            buffer[i] = i % 2 == 0 ? static_cast<UINT8>(string[(i - 2) / 2]) : 0;
        }
    }
    reportLength(actualLength, length);
}

} // namespace vx
