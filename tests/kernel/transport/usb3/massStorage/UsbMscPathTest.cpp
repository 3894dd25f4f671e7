#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "abi/kernelRtpRecords.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscWrite.h"
#include "platform/host/SeededPattern.h"
#include "tests/kernel/transport/usb3/massStorage/UsbMscHost.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TestTask.h"
#include "tests/support/usb3/RingResponder.h"

namespace {

using host::BotDirection;
using host::BotStatus;
using usb3test::blockCdb;
using usb3test::botCommand;
using usb3test::kBlockBytes;
using usb3test::RingFault;
using usb3test::RingResponder;

constexpr UINT32 kNotReady = 0x020400;
constexpr UINT32 kMediumError = 0x030000;
constexpr UINT32 kInvalidField = 0x052400;

std::vector<UINT8> seeded(UINT32 seed, UINT64 lba, UINT32 blocks)
{
    std::vector<UINT8> data(size_t(blocks) * kBlockBytes);
    host::patternFill(seed, lba, blocks, data.data());
    return data;
}

class UsbMscPath : public usb3test::UsbMscHost {
protected:
    BotStatus write(int size, UINT8 lunIndex, UINT64 lba, UINT32 blocks, std::vector<UINT8>& data, UINT32 hn)
    {
        return bot().command(
            botCommand(lunIndex, blockCdb(true, size, lba, blocks), BotDirection::Out, hn, data.data()));
    }
    BotStatus read(int size, UINT8 lunIndex, UINT64 lba, UINT32 blocks, std::vector<UINT8>& data, UINT32 hn)
    {
        return bot().command(
            botCommand(lunIndex, blockCdb(false, size, lba, blocks), BotDirection::In, hn, data.data()));
    }

    RingResponder& process = responder();
};

TEST_F(UsbMscPath, EachReadAndWriteReachesTheProcessAsOneCommandBlockWithItsFields)
{
    const struct {
        int size;
        UINT8 lun;
        UINT64 lba;
        UINT32 blocks;
    } cases[] = {{6, 0, 0x0F00, 8}, {10, 1, 300, 16}, {12, 0, 4000, 96}, {16, 1, 17, 1024}};
    UINT32 seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const size_t before = process.received().size();
        std::vector<UINT8> data = seeded(seed, c.lba, c.blocks);
        const UINT32 bytes = c.blocks * kBlockBytes;
        BotStatus w = write(c.size, c.lun, c.lba, c.blocks, data, bytes);
        EXPECT_TRUE(w.good());
        EXPECT_EQ(w.residue, 0u);
        std::vector<UINT8> back(bytes);
        BotStatus r = read(c.size, c.lun, c.lba, c.blocks, back, bytes);
        EXPECT_TRUE(r.good());
        EXPECT_EQ(r.actual, bytes);
        EXPECT_EQ(back, data);
        EXPECT_EQ(memcmp(process.blocks(c.lun, c.lba), data.data(), bytes), 0);

        const std::vector<qvCmdBlock> got = process.received();
        ASSERT_EQ(got.size() - before, 2u) << "one command block per host command";
        for (UINT32 i = 0; i < 2; ++i) {
            const qvCmdBlock& cmd = got[before + i];
            EXPECT_EQ(cmd.flags, i == 0 ? QV_CMD_WRITE : QV_CMD_READ);
            EXPECT_EQ(cmd.dataLen, bytes);
            EXPECT_EQ(cmd.startBlk, c.lba);
            EXPECT_EQ(cmd.numBlks, c.blocks);
            EXPECT_EQ(cmd.lun, c.lun);
            EXPECT_NE(cmd.reqID, 0u);
            EXPECT_EQ(cmd.buf != nullptr, i == 0) << "a write names its journal buffer, a read none";
        }
        EXPECT_NE(got[before].reqID, got[before + 1].reqID);
        ++seed;
    }
}

TEST_F(UsbMscPath, ResponsesForOtherRequestsAreSkipped)
{
    std::vector<UINT8> data = seeded(7, 40, 8);
    ASSERT_TRUE(write(10, 0, 40, 8, data, 4096).good());
    process.leaveStale();
    process.leaveStale();
    process.fault(RingFault::OtherFirst);
    std::vector<UINT8> back(4096);
    BotStatus r = read(10, 0, 40, 8, back, 4096);
    EXPECT_TRUE(r.good());
    EXPECT_EQ(back, data) << "the read's own answer, not the stale or the other one";
}

// Data that begins like a CBW hints at a host and device out of step: it
// is reported with the controller driver's records, and still carried.
TEST_F(UsbMscPath, DataBeginningWithACbwSignatureIsReportedAndStillCarried)
{
    std::vector<UINT8> data = seeded(9, 96, 8);
    const UINT8 signature[] = {'U', 'S', 'B', 'C'};
    std::memcpy(data.data(), signature, sizeof(signature));
    std::vector<UINT8> back(data.size());
    testconsole::StdoutCapture console;
    ASSERT_TRUE(write(10, 0, 96, 8, data, 4096).good());
    ASSERT_TRUE(read(10, 0, 96, 8, back, 4096).good());
    EXPECT_EQ(back, data);
    testconsole::expectInOrder(console.text(),
                               {"WARNING: writing suspicious data starting with USB_MSC_CBW_SIGNATURE (43425355)",
                                "...lastRxDmaIrqWasDmaActive=", "...erpCallbackBeforeLatest=",
                                "WARNING: read suspicious data starting with USB_MSC_CBW_SIGNATURE (43425355)",
                                "irqSeqno=", "originSeqno="});
}

TEST_F(UsbMscPath, AWriteOfFewerBlocksThanTheHostSendsLeavesTheRestAsResidue)
{
    std::vector<UINT8> data = seeded(3, 64, 16);
    BotStatus w = write(10, 0, 64, 8, data, 8192);
    EXPECT_TRUE(w.good());
    EXPECT_EQ(w.residue, 4096u);
    const qvCmdBlock cmd = process.received().back();
    EXPECT_EQ(cmd.numBlks, 8u);
    EXPECT_EQ(cmd.dataLen, 4096u);
}

TEST_F(UsbMscPath, AFailureTheProcessReportsEndsWithStatusOneAndItsSense)
{
    const struct {
        const char* what;
        bool write;
        RingFault fault;
        UINT32 sense;
    } cases[] = {
        {"a read failed", false, RingFault::Fail, kNotReady},
        {"a write failed", true, RingFault::Fail, kMediumError},
        {"a read answered short", false, RingFault::ShortResponse, kNotReady},
        {"a write answered short: its buffer comes back", true, RingFault::ShortResponse, kNotReady},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UINT8> data = seeded(11, 8, 8);
        process.fault(c.fault);
        BotStatus s = c.write ? write(10, 0, 8, 8, data, 4096) : read(10, 0, 8, 8, data, 4096);
        EXPECT_EQ(s.fault, host::BotFault::None);
        EXPECT_EQ(s.status, 1);
        if (!c.write) {
            EXPECT_EQ(s.actual, 0u) << "nothing sent";
        }
        EXPECT_EQ(sense(0), c.sense);
        EXPECT_EQ(usb3test::freeJournalBuffers(), freeJ1AtStart());
    }
}

TEST_F(UsbMscPath, AReadWhoseListIsNotItsDataSendsNothing)
{
    for (RingFault fault : {RingFault::EmptyList, RingFault::TooManyElements, RingFault::OutsideShared,
                            RingFault::ShortList, RingFault::LongList}) {
        SCOPED_TRACE(int(fault));
        process.fault(fault);
        std::vector<UINT8> data(8192);
        BotStatus r = read(10, 0, 100, 16, data, 8192);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.actual, 0u);
        EXPECT_EQ(sense(0), kNotReady);
    }
}

TEST_F(UsbMscPath, ATransferTheFunctionCannotCarryIsRefusedBeforeAnythingIsPostedOrReceived)
{
    const struct {
        const char* what;
        bool write;
        int size;
        UINT32 blocks;
        UINT32 hn;
        bool ready;
        UINT32 sense;
    } cases[] = {
        {"a read of 8 blocks with 2048 bytes", false, 10, 8, 2048, true, 0},
        {"a read of 0x800001 blocks with 512 bytes", false, 16, 0x800001, 512, true, 0},
        {"a read while the process is not ready", false, 10, 128, 65536, false, kNotReady},
        {"a write of 16 blocks with 4096 bytes", true, 10, 16, 4096, true, kInvalidField},
        {"a write of 0x800001 blocks with 512 bytes", true, 16, 0x800001, 512, true, kInvalidField},
        {"a write beyond one journal buffer", true, 16, 1025, 1025 * kBlockBytes, true, kInvalidField},
        {"a write while the process is not ready", true, 10, 8, 4096, false, kNotReady},
        {"a read of nothing", false, 6, 0, 0, true, kNotReady},
        {"a write of nothing", true, 10, 0, 0, true, kInvalidField},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = process.received().size();
        globalRTPReady = c.ready ? 1 : 0;
        std::vector<UINT8> data(c.hn, 0xA5);
        BotStatus s = c.write ? write(c.size, 0, 0, c.blocks, data, c.hn) : read(c.size, 0, 0, c.blocks, data, c.hn);
        globalRTPReady = 1;
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.residue, c.hn);
        EXPECT_EQ(s.dataHalted, c.hn != 0) << "halted before any data moved";
        EXPECT_EQ(s.actual, 0u);
        EXPECT_EQ(process.received().size(), before) << "nothing posted";
        if (c.sense != 0) {
            EXPECT_EQ(sense(0), c.sense);
        }
        const BotStatus next = bot().testUnitReady(0);
        EXPECT_EQ(next.fault, host::BotFault::None) << "the next command is a command";
        EXPECT_FALSE(next.recovered);
    }
}

TEST_F(UsbMscPath, AnAbortEndsAWaitThatTheProcessNeverAnswersAndTellsTheProcess)
{
    for (bool isWrite : {true, false}) {
        SCOPED_TRACE(isWrite ? "write" : "read");
        const size_t before = process.received().size();
        process.fault(RingFault::NoAnswer);
        std::vector<UINT8> data = seeded(9, 200, 8);
        BotStatus s;
        {
            test::TestTask hostSide("tHostCmd", 100, [&] {
                s = isWrite ? write(10, 0, 200, 8, data, 4096) : read(10, 0, 200, 8, data, 4096);
            });
            ASSERT_TRUE(process.waitForCommands(before + 1));
            usbMscAddReqFlag(kUsbMscReqFlagAbort);
            vx::semGive(SharedResponseSem);
        }
        EXPECT_EQ(s.fault, host::BotFault::None);
        EXPECT_EQ(s.status, 1);
        ASSERT_TRUE(process.waitForCommands(before + 2));
        const std::vector<qvCmdBlock> got = process.received();
        EXPECT_EQ(got[before + 1].flags, kUsbMscAbortCmdFlags);
        EXPECT_EQ(got[before + 1].reqID, got[before].reqID) << "the abort names the request";
        EXPECT_EQ(sense(0), kNotReady);
    }
}

TEST_F(UsbMscPath, TheJournalAllocationTestHookFailsExactlyOneWrite)
{
    const size_t before = process.received().size();
    testUSBWriteJ1Fail = 1;
    std::vector<UINT8> data = seeded(5, 10, 8);
    EXPECT_EQ(write(10, 0, 10, 8, data, 4096).status, 1);
    EXPECT_EQ(testUSBWriteJ1Fail, 0);
    EXPECT_EQ(process.received().size(), before);
    EXPECT_TRUE(write(10, 0, 10, 8, data, 4096).good());
    EXPECT_EQ(process.received().size(), before + 1);
}

} // namespace
