/*
 * Exercises the SEEPROM service in two ways: by request records sent through the driver's function
 * table, and by the region calls that address the part as one range of bytes. SetUp runs the early
 * init and then attaches the service, and both are needed before a request can be run. Console
 * output is captured for the length of each test. Reading through one path what was written
 * through the other shows that they reach the same bytes.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/board/ixoRegisterSeeprom.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using namespace zelko::abi;

// The boot EEPROM answers device address 0xA (slave addresses 0x50 to 0x57).
constexpr UINT32 kDevice = 0xA;

// The request record has 32 bits for a buffer address, so this is only usable for buffers whose
// address fits in them.
UINT32 addressOf(const void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

class IxoRegisterSeeprom : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        teststate::TempStateFolderTest::SetUp();
        ixoRegisterDriverEarlyInit();
        // Capture starts before the attach, so that its output is caught too.
        mQuiet.emplace();
        ixoSEEPROMFunctionsAttach();
    }
    void TearDown() override
    {
        mQuiet.reset();
        teststate::TempStateFolderTest::TearDown();
    }

    // Takes the record by value and returns the copy, so table entries stay unchanged. The call
    // returns OK even for a refused request; the outcome is in status, which is preset to a
    // pattern so that an unwritten status can't look like a result.
    static IxoSEEPROMRecord run(IxoSEEPROMRecord record)
    {
        record.status = 0xEEEEEEEE;
        EXPECT_EQ(ixoRegisterCallFunction(kIxoSEEPROMFunctions, &record), OK);
        return record;
    }

    // The test's console output, kept off the console.
    std::optional<testconsole::StdoutCapture> mQuiet;
};

TEST_F(IxoRegisterSeeprom, RequestStatusIsTheLastFailingTest)
{
    UINT8 buffer[256] = {};
    const UINT32 at = addressOf(buffer);
    struct Case {
        IxoSEEPROMRecord record;
        UINT32 status;
    };
    // When several fields are bad, the later test wins. The first row has a bad page 9 and a bad
    // offset 256, and reports the offset. The second ends at 250 + 16 = 266, past the 256-byte
    // page; with address 16 added, the third reports the address. Request 99 is wrong everywhere
    // and reports the unknown request. In the wrapping row, 0x10 + 0xFFFFFFF8 is 8 in 32 bits. The
    // last two rows touch the page's final byte and are valid.
    const Case cases[] = {
        {{SEEPROM_7BIT_WRITE_BYTE, kDevice, 9, 256, 0, 0, 0}, IXO_SEEPROM_BAD_OFFSET},
        {{SEEPROM_7BIT_READ_BUFFER, kDevice, 0, 250, at, 16, 0}, IXO_SEEPROM_BAD_TRANSFER_RANGE},
        {{SEEPROM_7BIT_READ_BUFFER, 16, 0, 250, at, 16, 0}, IXO_SEEPROM_BAD_ADDRESS},
        {{SEEPROM_7BIT_READ_BYTE, kDevice, 8, 0, 0, 0, 0}, IXO_SEEPROM_BAD_PAGENUMBER},
        {{SEEPROM_7BIT_READ_BYTE, 16, 0, 0, 0, 0, 0}, IXO_SEEPROM_BAD_ADDRESS},
        {{SEEPROM_10BIT_READ_BYTE, kDevice, 0, 0, 0, 0, 0}, IXO_SEEPROM_FAILED},
        {{99, 16, 9, 999, 0, 0, 0}, IXO_SEEPROM_FAILED},
        // A size that wraps the sum of offset and size back into the page.
        {{SEEPROM_7BIT_WRITE_BUFFER, kDevice, 0, 0x10, at, 0xFFFFFFF8, 0}, IXO_SEEPROM_BAD_TRANSFER_RANGE},
        // A buffer the caller cannot reach.
        {{SEEPROM_7BIT_WRITE_BUFFER, kDevice, 0, 0, 0x10, 16, 0}, IXO_SEEPROM_FAILED},
        {{SEEPROM_7BIT_READ_BUFFER, kDevice, 0, 0, 0x10, 16, 0}, IXO_SEEPROM_FAILED},
        // No device answers there.
        {{SEEPROM_7BIT_READ_BYTE, 0, 0, 0, 0, 0, 0}, IXO_SEEPROM_FAILED},
        {{SEEPROM_7BIT_READ_BUFFER, kDevice, 7, 0, at, 256, 0}, IXO_SEEPROM_OK},
        {{SEEPROM_7BIT_WRITE_BYTE, kDevice, 7, 255, 0x42, 0, 0}, IXO_SEEPROM_OK},
    };
    for (const Case& c : cases) {
        const IxoSEEPROMRecord& r = c.record;
        EXPECT_EQ(run(r).status, c.status)
            << "request " << r.request << " address " << r.fourBitAddress << " page " << r.threeBitPageNumber
            << " offset " << r.byteOffset << " size " << r.transferSize;
    }
}

TEST_F(IxoRegisterSeeprom, PagesOfOneByteOffsetsLieBackToBackInTheDevice)
{
    std::vector<UINT8> written(40);
    for (size_t i = 0; i < written.size(); ++i) {
        written[i] = static_cast<UINT8>(0x30 + i);
    }
    // Page 2, offset 0x10 is device byte 2 * 256 + 16 = 0x210, and the 40 bytes end at 0x237.
    ASSERT_EQ(run({SEEPROM_7BIT_WRITE_BUFFER, kDevice, 2, 0x10, addressOf(written.data()), 40, 0}).status,
              IXO_SEEPROM_OK);
    // For a byte write the data field holds the value itself, not an address, and only its low
    // byte counts: 0x1C7 stores 0xC7 at 0x305.
    ASSERT_EQ(run({SEEPROM_7BIT_WRITE_BYTE, kDevice, 3, 0x05, 0x1C7, 0, 0}).status, IXO_SEEPROM_OK);

    std::vector<UINT8> back(40);
    ASSERT_EQ(run({SEEPROM_7BIT_READ_BUFFER, kDevice, 2, 0x10, addressOf(back.data()), 40, 0}).status, IXO_SEEPROM_OK);
    EXPECT_EQ(back, written);
    auto byte = run({SEEPROM_7BIT_READ_BYTE, kDevice, 3, 0x05, 0x12345600, 0, 0});
    EXPECT_EQ(byte.status, IXO_SEEPROM_OK);
    EXPECT_EQ(byte.data, 0x123456C7u) << "the byte read replaces the low byte only";

    // The same bytes through a region, which addresses the whole part.
    UINT32 region = SEEPROMRegionAllocate(0, 0, 4096);
    // Region ids start at 1, because 0 reports failure. Getting 1 here and in the next test relies
    // on SetUp leaving no regions allocated.
    ASSERT_EQ(region, 1u);
    UINT8 value = 0;
    // The region starts at device byte 0, so region offsets equal device offsets: 0x210 + 39 =
    // 0x237, the last byte of the buffer written above.
    ASSERT_EQ(SEEPROMReadRegionByte(region, 0x210 + 39, &value), IXO_SEEPROM_OK);
    EXPECT_EQ(value, written[39]);
    ASSERT_EQ(SEEPROMReadRegionByte(region, 0x305, &value), IXO_SEEPROM_OK);
    EXPECT_EQ(value, 0xC7);
}

TEST_F(IxoRegisterSeeprom, RegionsMustNotOverlapAndStayWithinThePart)
{
    EXPECT_EQ(SEEPROMRegionAllocate(0, 0, 4096), 1u);
    // Starts at the byte right after the first region's last, 4095; touching is not overlapping.
    EXPECT_EQ(SEEPROMRegionAllocate(0, 4096, 100), 2u);
    EXPECT_EQ(SEEPROMRegionAllocate(0, 4000, 200), 0u) << "overlaps both";
    // 4196 + 3996 = 8192: a region whose end reaches the end of the part is already refused.
    EXPECT_EQ(SEEPROMRegionAllocate(0, 4196, 3996), 0u) << "ends at the part's end";
    // The 32-bit sum is 0x100, which would look like a small valid end if only the sum were
    // checked.
    EXPECT_EQ(SEEPROMRegionAllocate(0, 0xFFFFFF00, 0x200), 0u) << "wraps";
    EXPECT_EQ(SEEPROMRegionAllocate(1, 0, 16), 0u) << "no such device";
    EXPECT_EQ(SEEPROMRegionAllocate(5, 0, 16), 0u);
    // Gets id 3, so the refused requests above used up no ids.
    EXPECT_EQ(SEEPROMRegionAllocate(0, 5000, 16), 3u);
    EXPECT_EQ(SEEPROMRegionAllocate(0, 6000, 16), 4u);
    EXPECT_EQ(SEEPROMRegionAllocate(0, 7000, 16), 5u);
    EXPECT_EQ(SEEPROMRegionAllocate(0, 7100, 16), 0u) << "five regions at most";

    EXPECT_EQ(SEEPROMWriteRegionByte(0, 0, 1), IXO_SEEPROM_REGION_ID_OUT_OF_RANGE);
    EXPECT_EQ(SEEPROMWriteRegionByte(6, 0, 1), IXO_SEEPROM_REGION_ID_OUT_OF_RANGE);
    // Region 2 is 100 bytes long, so its offsets run from 0 to 99; the next line writes the last
    // one, device byte 4195.
    EXPECT_EQ(SEEPROMWriteRegionByte(2, 100, 1), IXO_SEEPROM_OFFSET_OUT_OF_REGION);
    EXPECT_EQ(SEEPROMWriteRegionByte(2, 99, 0xAB), IXO_SEEPROM_OK);
    UINT8 value = 0;
    ASSERT_EQ(SEEPROMReadRegionByte(2, 99, &value), IXO_SEEPROM_OK);
    EXPECT_EQ(value, 0xAB);
}

} // namespace
