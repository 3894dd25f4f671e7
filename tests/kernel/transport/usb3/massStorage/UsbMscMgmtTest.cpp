#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "abi/kernelRtpRecords.h"
#include "kernel/board/serialNumber.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscMgmt.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/kernel/transport/usb3/massStorage/UsbMscHost.h"
#include "tests/support/usb3/RingResponder.h"

namespace {

using host::BotDirection;
using host::BotStatus;
using kstest::FakeProcess;
using kstest::Received;
using usb3test::botCommand;
using usb3test::Cdb;

constexpr UINT32 kInvalidField = 0x052400;
constexpr UINT32 kDataReady = 1;

Cdb managementCdb(UINT8 code, UINT8 byte2, UINT16 length)
{
    Cdb c;
    c.length = 10;
    c.bytes[0] = code;
    c.bytes[2] = byte2;
    c.bytes[7] = UINT8(length >> 8);
    c.bytes[8] = UINT8(length);
    return c;
}

// The process's answer data, listed in "/usbSgList" in pieces of 64 KiB.
struct Reply {
    std::vector<UINT8> bytes;
    INT32 status = 0;
};

Reply& reply()
{
    static Reply r;
    return r;
}

void answerWithReply(FakeProcess& p, const Received& r)
{
    if (reply().status == kQvCmdRespFailed || (r.cmd.flags & QV_CMD_NO_PAY) == 0) {
        p.respondTo(r.cmd, reply().status);
        return;
    }
    const std::vector<UINT8>& data = reply().bytes;
    constexpr UINT32 kPiece = 0x10000;
    UINT32 n = 0;
    for (UINT32 done = 0; done < data.size(); done += kPiece, ++n) {
        gSGL->sgElem[n] = {std::min<UINT32>(kPiece, UINT32(data.size()) - done),
                           const_cast<UINT8*>(data.data()) + done};
    }
    gSGL->numElem = n;
    p.respondTo(r.cmd, 0);
    p.sendRaw(&kDataReady, sizeof(kDataReady));
}

std::vector<UINT8> numbered(size_t bytes)
{
    std::vector<UINT8> data(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        data[i] = UINT8(i * 7 + 3);
    }
    return data;
}

class UsbMscMgmt : public usb3test::UsbMscHost {
protected:
    void SetUp() override
    {
        UsbMscHost::SetUp();
        kstest::drainManagementQueues();
        reply() = {};
    }
    BotStatus send(const Cdb& cdb, BotDirection direction, UINT32 hn, UINT8* data)
    {
        return bot().command(botCommand(0, cdb, direction, hn, data));
    }
};

TEST_F(UsbMscMgmt, AnAnswerReachesTheHostCutToTheAllocationLength)
{
    FakeProcess process(answerWithReply);
    reply().bytes = numbered(0x300);
    const Cdb cdb = managementCdb(0xEB, 0, 0x200);
    std::vector<UINT8> got(0x200);
    BotStatus s = send(cdb, BotDirection::In, 0x200, got.data());
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.actual, 0x200u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reply().bytes.begin()));
    const std::vector<Received> sent = process.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd.flags, QV_CMD_NO_PAY | QV_CMD_MGMT);
    EXPECT_EQ(sent[0].cmd.dataLen, 0u);
    EXPECT_EQ(sent[0].cmd.numBlks, 10u);
    EXPECT_EQ(sent[0].cdb, std::string(reinterpret_cast<const char*>(cdb.bytes), 10));
}

TEST_F(UsbMscMgmt, APayloadGoesToTheProcessAsTheThirdMessageBeforeTheCsw)
{
    FakeProcess process(answerWithReply);
    std::vector<UINT8> payload = numbered(0x40);
    BotStatus s = send(managementCdb(0xEA, 0x00, 0x40), BotDirection::Out, 0x40, payload.data());
    EXPECT_TRUE(s.good());
    const std::vector<Received> sent = process.received();
    ASSERT_EQ(sent.size(), 1u) << "answered before the CSW";
    EXPECT_EQ(sent[0].cmd.flags, QV_CMD_MGMT);
    EXPECT_EQ(sent[0].cmd.dataLen, 0x40u);
    EXPECT_EQ(sent[0].payload, std::string(payload.begin(), payload.end()));
}

TEST_F(UsbMscMgmt, ACommandWithoutDataIsExchangedWithNoDataPhase)
{
    FakeProcess process(answerWithReply);
    reply().bytes = numbered(16);
    BotStatus s = send(managementCdb(0xEA, 0x00, 0), BotDirection::None, 0, nullptr);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.actual, 0u);
    ASSERT_EQ(process.received().size(), 1u);
    EXPECT_EQ(process.received()[0].cmd.flags, QV_CMD_NO_PAY | QV_CMD_MGMT);
    // The data buffer was given back: the next command that needs it runs.
    UINT8 inquiry[36];
    EXPECT_TRUE(bot().inquiry(0, inquiry).good());
}

TEST_F(UsbMscMgmt, ARefusedOrOversizedAnswerEndsWithStatusOneAndInvalidField)
{
    const struct {
        const char* what;
        UINT8 code;
        UINT8 byte2;
        INT32 status;
        size_t answerBytes;
    } cases[] = {
        {"0xEB refused", 0xEB, 0, kQvCmdRespFailed, 0},
        {"MODE SENSE(10) of page 0x3A refused", 0x5A, 0x3A, kQvCmdRespFailed, 0},
        {"an answer past the data buffer", 0xEB, 0, 0, 0x40001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProcess process(answerWithReply);
        reply() = {numbered(c.answerBytes), c.status};
        std::vector<UINT8> got(0x200);
        BotStatus s = send(managementCdb(c.code, c.byte2, 0x200), BotDirection::In, 0x200, got.data());
        EXPECT_EQ(s.fault, host::BotFault::None) << "a CSW, not silence";
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.actual, 0u);
        EXPECT_EQ(sense(0), kInvalidField);
    }
}

// The journal buffer of a WRITE(12) at the management sector as it stands
// once its data is in: the tunnel's header {signature, version, direction,
// dataLength, cdbLength}, then the CDB.
void holdTunnelWrite(usb_tgt_msc_lun* target, UINT32 direction, UINT32 dataLength, UINT32 cdbLength)
{
    void* buffer = j1Allocate(512);
    ASSERT_NE(buffer, nullptr);
    UINT8* bytes = static_cast<UINT8*>(buffer);
    memset(bytes, 0, 512);
    const UINT32 header[] = {1, 1, direction, dataLength, cdbLength};
    for (size_t i = 0; i < 5; ++i) {
        putBigEndian(bytes + 4 * i, header[i], 4);
    }
    bytes[20] = 0x12; // INQUIRY
    bytes[24] = 0x60;
    const Cdb write12 = usb3test::blockCdb(true, 12, IXOAtaMgmtCmdTypeMgmtBaseSector, 1);
    memcpy(usb3test::mscDevice()->cmd, write12.bytes, sizeof(write12.bytes));
    target->j1Buffer = buffer;
    target->j1BufferLen = 512;
}

TEST_F(UsbMscMgmt, ATunnelHeaderThatDoesNotFitItsBuffersRunsNothing)
{
    const struct {
        const char* what;
        UINT32 direction;
        UINT32 dataLength;
        UINT32 cdbLength;
    } cases[] = {
        {"a CDB past the write's data", 1, 512, 600},
        {"no CDB", 1, 512, 0},
        {"data from the host past the write's data", 0, 1024, 6},
        {"an answer past the staging buffer", 1, 0x40000, 6},
    };
    FakeProcess process(answerWithReply);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        usb_tgt_msc_lun* target = lun(0);
        holdTunnelWrite(target, c.direction, c.dataLength, c.cdbLength);
        usbLunInfo[0].possibleMgmt = 1;
        EXPECT_EQ(usbTunneledMgmtCmd(target), ERROR);
        EXPECT_EQ(target->j1Buffer, nullptr) << "the journal buffer given back";
        EXPECT_EQ(usbLunInfo[0].possibleMgmt, 0);
        EXPECT_EQ(usbLunInfo[0].mgmtPending, 0);
    }
    EXPECT_TRUE(process.received().empty());
}

TEST_F(UsbMscMgmt, ATunnelledInquiryIsStagedForTheNextRead12AtTheManagementSector)
{
    usb_tgt_msc_lun* target = lun(0);
    holdTunnelWrite(target, 1, 512, 6);
    ASSERT_EQ(usbTunneledMgmtCmd(target), OK);
    EXPECT_EQ(target->j1Buffer, nullptr) << "the journal buffer given back";
    EXPECT_EQ(usbLunInfo[0].mgmtPending, 1);

    usb3test::RingResponder& process = responder();
    const size_t before = process.received().size();
    std::vector<UINT8> got(512);
    const Cdb read12 = usb3test::blockCdb(false, 12, IXOAtaMgmtCmdTypeMgmtBaseSector, 1);
    BotStatus s = send(read12, BotDirection::In, 512, got.data());
    EXPECT_TRUE(s.good());
    EXPECT_EQ(process.received().size(), before) << "answered from the staged answer";
    const UINT8 responseHeader[] = {0xBE, 0xEF, 0xFE, 0xED, 0, 0, 0, 1, 0, 0, 2, 0};
    EXPECT_EQ(memcmp(got.data(), responseHeader, sizeof(responseHeader)), 0);
    char serial[21] = {};
    (void)ixoReadSerial(serial, sizeof(serial));
    EXPECT_EQ(memcmp(got.data() + 12 + 36, serial, strlen(serial)), 0);
    EXPECT_EQ(usbLunInfo[0].mgmtPending, 0);

    s = send(read12, BotDirection::In, 512, got.data());
    EXPECT_TRUE(s.good());
    EXPECT_EQ(process.received().size(), before + 1) << "the next read of the sector is a read";
}

} // namespace
