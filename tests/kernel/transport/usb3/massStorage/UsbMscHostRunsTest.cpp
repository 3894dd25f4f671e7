// The host's side as the booted image's words run it, over the function on
// the scripted controller with the rings answered in memory: enumeration
// finds the bulk-only interface at both speeds, and seeded runs by (10)
// and (16) write, acknowledge and check what they must.
#include <gtest/gtest.h>
#include <vector>

#include "platform/host/BotSeededRuns.h"
#include "platform/host/UsbEnumeration.h"
#include "tests/kernel/transport/usb3/massStorage/UsbMscHost.h"

namespace {

using host::UsbSpeed;

class UsbMscHostRuns : public usb3test::UsbMscHost {};

TEST_F(UsbMscHostRuns, EnumerationFindsTheBulkOnlyInterfaceAtHighSpeedAndSuperSpeed)
{
    const struct {
        UsbSpeed speed;
        UINT16 bcdUsb;
        UINT8 ep0MaxPacket;
        UINT16 configurationBytes;
    } cases[] = {{UsbSpeed::High, 0x0210, 64, 32}, {UsbSpeed::Super, 0x0300, 9, 44}};
    // The fixture's unit, taken once: each unit() configures it afresh.
    usb3test::ScriptedTcd& controller = msctest::unit().controller();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.speed));
        const host::UsbEnumeration found = host::usbEnumerate(controller, c.speed, 9);
        ASSERT_TRUE(found.ok()) << (found.failedStep != nullptr ? found.failedStep : "no interface");
        EXPECT_EQ(found.bcdUsb, c.bcdUsb);
        EXPECT_EQ(found.ep0MaxPacket, c.ep0MaxPacket);
        EXPECT_EQ(found.configurationBytes, c.configurationBytes);
        EXPECT_EQ(found.interfaceNumber, 0);
        EXPECT_EQ(found.bulkOut, 0x01);
        EXPECT_EQ(found.bulkIn, 0x82);
        EXPECT_EQ(controller.busAddress(), 9);
        EXPECT_TRUE(bot().testUnitReady(0).good()) << "configured: the CBW armed";
    }
}

TEST_F(UsbMscHostRuns, ASeededRunAcknowledgesEachWriteAndReadsBackEqualByTenAndSixteen)
{
    constexpr host::SeededRun kRun = {3, 1, 100, 20, 64, false};
    std::vector<UINT32> tags;
    std::vector<host::Piece> acknowledged;
    const host::SeededRunOutcome wrote = host::botSeededWrite(bot(), kRun, [&](UINT32 tag, const host::Piece& piece) {
        tags.push_back(tag);
        acknowledged.push_back(piece);
    });
    EXPECT_EQ(wrote.failed, 0u);
    const std::vector<host::Piece> pieces = host::seededPieces(kRun.seed, kRun.lba, kRun.commands, kRun.mostBlocks);
    ASSERT_EQ(acknowledged.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(acknowledged[i].startBlk, pieces[i].startBlk) << i;
        EXPECT_EQ(acknowledged[i].numBlks, pieces[i].numBlks) << i;
        if (i > 0) {
            EXPECT_EQ(tags[i], tags[i - 1] + 1) << "each command's own CBW tag";
        }
    }
    const UINT64 end = pieces.back().startBlk + pieces.back().numBlks;
    EXPECT_EQ(host::patternFirstDiffering(kRun.seed, kRun.lba, UINT32(end - kRun.lba),
                                          responder().blocks(kRun.lun, kRun.lba), kRun.lun),
              UINT32(end - kRun.lba))
        << "the LUN holds the pattern";
    for (const bool sixteen : {false, true}) {
        host::SeededRun check = kRun;
        check.sixteen = sixteen;
        const host::SeededRunOutcome read = host::botSeededVerify(bot(), check);
        EXPECT_EQ(read.failed, 0u) << sixteen;
        EXPECT_EQ(read.differing, 0u) << sixteen;
    }
    host::SeededRun other = kRun;
    other.seed = 4;
    EXPECT_EQ(host::botSeededVerify(bot(), other).differing, kRun.commands) << "another seed's data differs";
}

TEST_F(UsbMscHostRuns, CommandsTheDeviceRefusesCountAsFailedAndAreNotAcknowledged)
{
    // Four commands from two blocks before the LUN's end: the first fits.
    const host::SeededRun run = {5, 0, msctest::kLunBlocks - 2, 4, 2, true};
    unsigned acknowledged = 0;
    const std::vector<host::Piece> pieces = host::seededPieces(run.seed, run.lba, run.commands, run.mostBlocks);
    unsigned fit = 0;
    for (const host::Piece& piece : pieces) {
        fit += piece.startBlk + piece.numBlks <= msctest::kLunBlocks;
    }
    const host::SeededRunOutcome wrote =
        host::botSeededWrite(bot(), run, [&](UINT32, const host::Piece&) { ++acknowledged; });
    EXPECT_EQ(acknowledged, fit);
    EXPECT_EQ(wrote.failed, run.commands - fit);
    EXPECT_EQ(host::botSeededVerify(bot(), run).failed, run.commands - fit);
}

} // namespace
