/*
 * Copies USB descriptors into buffers filled with 0xEE and checks the reported length, the copied
 * bytes and the first byte after them, which must still hold the fill. Each case gets a fresh
 * buffer larger than any copy, so an overrun shows as a changed byte.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vx/usbDescrLib.h"

TEST(UsbDescrLib, ADescriptorCopyTakesItsOwnLengthAtMostTheBuffer)
{
    usb_device_descr device = {18, USB_DESCR_DEVICE, 0x0210, 0, 0, 0, 64, 0x1234, 0x5678, 0x0100, 1, 2, 3, 1};
    struct Case {
        UINT16 bufferLength;
        UINT16 copied;
    };
    // The descriptor's first byte gives its length, 18. The copy is the smaller of that and the
    // buffer length: 255 gives 18, and 8 gives 8.
    for (Case c : {Case{255, 18}, Case{18, 18}, Case{8, 8}, Case{0, 0}}) {
        std::vector<UINT8> buffer(256, 0xEE);
        UINT16 actual = 0xFFFF;
        vx::usbDescrCopy(buffer.data(), &device, c.bufferLength, &actual);
        EXPECT_EQ(actual, c.copied) << c.bufferLength;
        EXPECT_EQ(memcmp(buffer.data(), &device, c.copied), 0) << c.bufferLength;
        EXPECT_EQ(buffer[c.copied], 0xEE) << "wrote past " << c.copied;
    }
}

TEST(UsbDescrLib, AStringDescriptorIsTypeThreeWithEachCharacterWidened)
{
    struct Case {
        std::string text;
        UINT16 bufferLength;
        UINT8 lengthByte;
        UINT16 copied;
    };
    const std::string longText(200, 'z');
    // The length byte is 2 plus 2 for each character, so five characters give 12. A buffer of 7
    // cuts the copy short but leaves that byte at 12.
    const Case cases[] = {
        {"Zelko", 255, 12, 12},
        {"Zelko", 7, 12, 7},
        {"", 255, 2, 2},
        {longText, 255, 254, 254}, // the length is one byte: 126 characters
    };
    for (const Case& c : cases) {
        std::vector<UINT8> buffer(300, 0xEE);
        UINT16 actual = 0;
        vx::usbDescrStrCopy(buffer.data(), c.text.c_str(), c.bufferLength, &actual);
        EXPECT_EQ(actual, c.copied) << c.text.size();
        EXPECT_EQ(buffer[0], c.lengthByte) << c.text.size();
        EXPECT_EQ(buffer[1], USB_DESCR_STRING);
        for (UINT16 i = 2; i < c.copied; ++i) {
            // Characters sit at even offsets with a zero after each: offset 2 holds text[0],
            // offset 3 holds 0 and offset 4 holds text[1].
            UINT8 expected = i % 2 == 0 ? static_cast<UINT8>(c.text[(i - 2) / 2]) : 0;
            ASSERT_EQ(buffer[i], expected) << c.text.size() << " at " << i;
        }
        EXPECT_EQ(buffer[c.copied], 0xEE);
    }
}
