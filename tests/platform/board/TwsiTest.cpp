/*
 * Exercises the TWSI bus calls, first through the serial EEPROM and then through a small device
 * attached by the test. The EEPROM tests run in a temporary state folder because its contents live
 * in an image file there. The bus tests check which address and controller a transfer reaches, and
 * tell a transfer nobody answers (MV_FAIL) from a malformed call (MV_BAD_PARAM).
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include "platform/board/seeprom.h"
#include "platform/board/twsiBus.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/BoardTestSupport.h"

namespace {

// Builds a 7-bit slave that sends an offset. Offsets above 0xFF need twoByteOffset; with one byte,
// the slave address has to pick the 256-byte block.
MV_TWSI_SLAVE at(UINT32 address, UINT32 offset, bool twoByteOffset = false)
{
    return {{address, ADDR7_BIT}, TRUE, offset, twoByteOffset ? TRUE : FALSE};
}

class Seeprom : public teststate::TempStateFolderTest {
protected:
    std::vector<UINT8> read(const MV_TWSI_SLAVE& slave, UINT32 size)
    {
        std::vector<UINT8> bytes(size);
        EXPECT_EQ(vx::mvTwsiRead(vx::kSeepromChannel, &slave, bytes.data(), size), MV_OK);
        return bytes;
    }

    void write(const MV_TWSI_SLAVE& slave, std::vector<UINT8> bytes)
    {
        // A failed ASSERT returns from this helper only; the calling test carries on and is still
        // marked failed.
        ASSERT_EQ(vx::mvTwsiWrite(vx::kSeepromChannel, &slave, bytes.data(), static_cast<UINT32>(bytes.size())), MV_OK);
    }
};

TEST_F(Seeprom, StartsBlankAndKeepsWhatWasWrittenInItsImage)
{
    EXPECT_EQ(read(at(0x50, 0x100, true), 4), std::vector<UINT8>(4, 0xFF));
    write(at(0x50, 0x1F00, true), {0xD0, 0x04, 0x00, 0x00});
    EXPECT_EQ(std::filesystem::file_size(stateFolder() + "/seeprom.img"), vx::kSeepromSize);

    vx::PlatformConfig saved = vx::platformConfig();
    vx::PlatformConfig other = saved;
    other.stateDir = stateFolder() + "/other";
    vx::platformConfigSet(other);
    // The other folder has its own blank image, so the bytes found after switching back must come
    // from the first image.
    EXPECT_EQ(read(at(0x50, 0x1F00, true), 1), std::vector<UINT8>{0xFF});
    vx::platformConfigSet(saved);
    EXPECT_EQ(read(at(0x50, 0x1F00, true), 4), (std::vector<UINT8>{0xD0, 0x04, 0x00, 0x00}));
}

TEST_F(Seeprom, OneByteOffsetsSelectTheBlockWithTheSlaveAddress)
{
    write(at(0x53, 0x10), {0x11, 0x22});
    // The low bits of 0x53 select block 3, so the write landed at 3 * 256 + 0x10 = 0x310, read
    // here with a two-byte offset.
    EXPECT_EQ(read(at(0x50, 3 * 256 + 0x10, true), 2), (std::vector<UINT8>{0x11, 0x22}));
    EXPECT_EQ(read(at(0x53, 0x10), 2), (std::vector<UINT8>{0x11, 0x22}));
}

TEST_F(Seeprom, AWriteWrapsWithinItsLineAndAReadRunsOn)
{
    write(at(0x50, 10), {1, 2, 3, 4, 5, 6, 7, 8}); // 10-15, then 0-1
    EXPECT_EQ(read(at(0x50, 0), 16),
              (std::vector<UINT8>{7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6}));
    // Without an offset a read goes on where the last transfer ended.
    MV_TWSI_SLAVE next{{0x50, ADDR7_BIT}, FALSE, 0, FALSE};
    // The read above ended at byte 15, so this one gets 16 and 17, still blank; starting over at 0
    // would give 7 and 8.
    EXPECT_EQ(read(next, 2), std::vector<UINT8>(2, 0xFF));
    EXPECT_EQ(read(at(0x50, vx::kSeepromSize - 1, true), 2), (std::vector<UINT8>{0xFF, 7}))
        << "runs on across the end of the part";
}

TEST(TwsiBus, NoDeviceMeansNoAcknowledgeAndBadArgumentsAreRefused)
{
    UINT8 byte = 0;
    MV_TWSI_SLAVE nobody = at(0x48, 0);
    EXPECT_EQ(vx::mvTwsiRead(vx::kSeepromChannel, &nobody, &byte, 1), MV_FAIL);
    MV_TWSI_SLAVE eeprom = at(vx::kSeepromAddress, 0);
    EXPECT_EQ(vx::mvTwsiRead(1, &eeprom, &byte, 1), MV_FAIL) << "the EEPROM is on controller 0 only";
    EXPECT_EQ(vx::mvTwsiRead(vx::kTwsiChannels, &eeprom, &byte, 1), MV_BAD_PARAM);
    // Ten bits reach 0x3FF at most, so 0x400 is the first address too large.
    MV_TWSI_SLAVE tenBitTooLarge{{0x400, ADDR10_BIT}, FALSE, 0, FALSE};
    EXPECT_EQ(vx::mvTwsiWrite(0, &tenBitTooLarge, &byte, 1), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvTwsiWrite(0, nullptr, &byte, 1), MV_BAD_PARAM);
}

// A one-register device: the last byte written is read back.
struct Latch {
    UINT8 value = 0;
    UINT32 lastAddress = 0;

    // The device carries a plain pointer to this Latch, which must outlive the attachment. The
    // lambdas capture nothing and reach the state through self.
    vx::TwsiDevice device()
    {
        return {"latch", this,
                [](void* self, UINT32 address, const MV_TWSI_SLAVE*, UINT8* data, UINT32 size) -> BOOL {
                    auto* l = static_cast<Latch*>(self);
                    l->lastAddress = address;
                    for (UINT32 i = 0; i < size; ++i) {
                        data[i] = l->value;
                    }
                    return TRUE;
                },
                [](void* self, UINT32 address, const MV_TWSI_SLAVE*, const UINT8* data, UINT32 size) -> BOOL {
                    auto* l = static_cast<Latch*>(self);
                    l->lastAddress = address;
                    // An empty write keeps the old value; without the check, size - 1 would wrap
                    // round to a huge index.
                    if (size > 0) {
                        l->value = data[size - 1];
                    }
                    return TRUE;
                }};
    }
};

TEST(TwsiBus, AttachedDeviceAnswersItsAddressesOnItsControllerOnly)
{
    Latch latch;
    // Claims two addresses from 0x30, so 0x30 and 0x31 both reach the latch and a later claim on
    // either is refused.
    ASSERT_EQ(vx::twsiDeviceAttach(1, ADDR7_BIT, 0x30, 2, latch.device()), OK);
    EXPECT_EQ(vx::twsiDeviceAttach(1, ADDR7_BIT, 0x31, 1, latch.device()), ERROR) << "0x31 is taken";
    MV_TWSI_SLAVE second = at(0x31, 2);
    UINT8 byte = 0x5A;
    ASSERT_EQ(vx::mvTwsiWrite(1, &second, &byte, 1), MV_OK);
    EXPECT_EQ(latch.lastAddress, 0x31u);
    // Cleared so that 0x5A can only come back from the latch.
    byte = 0;
    MV_TWSI_SLAVE first = at(0x30, 0);
    ASSERT_EQ(vx::mvTwsiRead(1, &first, &byte, 1), MV_OK);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(vx::mvTwsiRead(0, &first, &byte, 1), MV_FAIL);
    ASSERT_EQ(vx::twsiDeviceDetach(1, ADDR7_BIT, 0x30), OK);
    EXPECT_EQ(vx::mvTwsiRead(1, &first, &byte, 1), MV_FAIL);
}

} // namespace
