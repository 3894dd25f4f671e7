/*
 * Checks a USB bulk-only transport initiator against a scripted port, without a device. A test
 * queues the answers to bulk-IN reads, runs a command, and then examines the returned status along
 * with the command wrappers and control requests the port recorded. Answers are consumed in order,
 * one per read, so the script must follow the initiator's sequence of data, if any, and then the
 * CSW. Each test builds a fresh port and initiator, so the first command has tag 1.
 */
#include "platform/host/BotInitiator.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

namespace {

using host::BotFault;
using host::BotInitiator;
using host::BotStatus;
using host::UsbResult;
using host::UsbSetup;
using host::UsbTransfer;

// A device that answers bulk-IN reads from a script and records the rest:
// the initiator's checks need CSWs no correct device sends.
class ScriptedPort final : public host::UsbTransferPort {
public:
    // One answer to a bulk-IN read. Bytes can accompany a stall, as when a device sends part of
    // its data and then halts the endpoint.
    struct InAnswer {
        UsbResult result;
        std::vector<UINT8> bytes;
    };

    UsbResult busReset(host::UsbSpeed) override { return UsbResult::Ok; }
    // Records every request in order, and fills data only for the max LUN request, with the value
    // 3. Other requests succeed with no bytes.
    UsbTransfer control(const UsbSetup& setup, UINT8* data) override
    {
        controls.push_back(setup);
        if (setup.request == host::kBotGetMaxLunRequest && data != nullptr) {
            data[0] = 3;
            return {UsbResult::Ok, 1};
        }
        return {UsbResult::Ok, 0};
    }
    UsbTransfer bulkOut(UINT8, const UINT8* data, UINT32 length) override
    {
        out.emplace_back(data, data + length);
        return {UsbResult::Ok, length};
    }
    UsbTransfer bulkIn(UINT8, UINT8* data, UINT32 length) override
    {
        // An exhausted script looks like a silent device, which is how a missing CSW is played.
        if (in.empty()) {
            return {UsbResult::Timeout, 0};
        }
        InAnswer answer = in.front();
        in.pop_front();
        // Each read takes a whole answer off the queue: bytes beyond the requested length are
        // dropped, not kept for the next read.
        const UINT32 n = std::min<UINT32>(length, UINT32(answer.bytes.size()));
        if (n != 0) {
            memcpy(data, answer.bytes.data(), n); // a stall's answer has no bytes to point at
        }
        return {answer.result, n};
    }

    // The CSW of the next command (tag 1 from a fresh initiator).
    void csw(UINT32 signature, UINT32 tag, UINT32 residue, UINT8 status, size_t bytes = host::kCswBytes)
    {
        std::vector<UINT8> c(host::kCswBytes);
        // The three words are little-endian, at offsets 0, 4 and 8. A residue of 412 (0x19C)
        // becomes 9C 01 00 00.
        for (int i = 0; i < 4; ++i) {
            c[i] = UINT8(signature >> (8 * i));
            c[4 + i] = UINT8(tag >> (8 * i));
            c[8 + i] = UINT8(residue >> (8 * i));
        }
        c[12] = status;
        // Cut after filling, so a size of 12 drops just the status byte.
        c.resize(bytes);
        in.push_back({UsbResult::Ok, c});
    }
    void stall() { in.push_back({UsbResult::Stall, {}}); }
    // Control requests as (request, wIndex) pairs.
    std::vector<std::pair<UINT8, UINT16>> requests() const
    {
        std::vector<std::pair<UINT8, UINT16>> r;
        for (const UsbSetup& s : controls) {
            r.emplace_back(s.request, s.index);
        }
        return r;
    }

    std::deque<InAnswer> in;
    std::vector<std::vector<UINT8>> out;
    std::vector<UsbSetup> controls;
};

// Reset recovery as (request, wIndex) pairs: the class reset on interface 0, then CLEAR_FEATURE,
// request 1, for the IN endpoint 0x82 and the OUT endpoint 0x01. The comparison includes the
// order.
const std::vector<std::pair<UINT8, UINT16>> kRecovery = {{host::kBotResetRequest, 0}, {1, 0x82}, {1, 0x01}};
const std::vector<std::pair<UINT8, UINT16>> kNone = {};

TEST(BotInitiator, TheCbwCarriesTagLengthDirectionLunAndCdb)
{
    ScriptedPort port;
    BotInitiator bot(port);
    // The data phase's answer has to be queued ahead of the CSW, because the initiator reads them
    // in that order.
    port.in.push_back({UsbResult::Ok, std::vector<UINT8>(36, 0x41)});
    port.csw(host::kCswSignature, 1, 0, 0);
    UINT8 data[36] = {};
    const BotStatus status = bot.inquiry(2, data, 36);
    EXPECT_TRUE(status.good());
    EXPECT_EQ(status.actual, 36u);
    ASSERT_EQ(port.out.size(), 1u);
    // The signature, tag 1 and length 36 take four bytes each, low byte first. Then come 0x80 for
    // data in, LUN 2 and a CDB length of 6, and from byte 15 the INQUIRY command with its own
    // allocation length of 36.
    const std::vector<UINT8> expected = {0x55, 0x53, 0x42, 0x43, 1, 0,    0, 0, 36, 0,
                                         0,    0,    0x80, 2,    6, 0x12, 0, 0, 0,  36};
    ASSERT_EQ(port.out[0].size(), host::kCbwBytes);
    EXPECT_EQ(std::vector<UINT8>(port.out[0].begin(), port.out[0].begin() + 20), expected);
    EXPECT_EQ(data[35], 0x41);
}

TEST(BotInitiator, AVitalProductDataPageAsksWithEvpdAndThePageCode)
{
    ScriptedPort port;
    BotInitiator bot(port);
    port.in.push_back({UsbResult::Ok, std::vector<UINT8>(64, 0)});
    port.csw(host::kCswSignature, 1, 0, 0);
    UINT8 data[64] = {};
    EXPECT_TRUE(bot.inquiryVpd(1, 0xB0, data, 64).good());
    ASSERT_EQ(port.out.size(), 1u);
    // INQUIRY with the EVPD bit set, page 0xB0 and an allocation length of 64; the CDB starts at
    // byte 15 of the wrapper.
    const std::vector<UINT8> cdb = {0x12, 0x01, 0xB0, 0, 64, 0};
    EXPECT_EQ(std::vector<UINT8>(port.out[0].begin() + 15, port.out[0].begin() + 21), cdb);
    EXPECT_EQ(port.out[0][13], 1) << "the LUN";
}

TEST(BotInitiator, ChecksEveryCswAndRecoversFromABadOne)
{
    // A scripted CSW and what must come of it. A null controls pointer leaves the control requests
    // unchecked for that case.
    struct Case {
        const char* name;
        void (*script)(ScriptedPort&);
        BotFault fault;
        const std::vector<std::pair<UINT8, UINT16>>* controls;
        UINT32 residue;
    };
    // With a length of 512, a residue of 512 is still valid and 513 is the first that is not.
    // Status 1 reports a failed command over a working transport, so it causes no recovery, unlike
    // status 2 and 3.
    const Case cases[] = {
        {"good", [](ScriptedPort& p) { p.csw(host::kCswSignature, 1, 100, 1); }, BotFault::None, &kNone, 100},
        {"residue equal to the length", [](ScriptedPort& p) { p.csw(host::kCswSignature, 1, 512, 0); }, BotFault::None,
         &kNone, 512},
        {"bad signature", [](ScriptedPort& p) { p.csw(0x53425356, 1, 0, 0); }, BotFault::CswSignature, &kRecovery, 0},
        {"bad tag", [](ScriptedPort& p) { p.csw(host::kCswSignature, 2, 0, 0); }, BotFault::CswTag, &kRecovery, 0},
        {"residue above the length", [](ScriptedPort& p) { p.csw(host::kCswSignature, 1, 513, 0); },
         BotFault::CswResidue, &kRecovery, 513},
        {"phase error", [](ScriptedPort& p) { p.csw(host::kCswSignature, 1, 0, 2); }, BotFault::PhaseError, &kRecovery,
         0},
        {"status 3", [](ScriptedPort& p) { p.csw(host::kCswSignature, 1, 0, 3); }, BotFault::CswStatus, &kRecovery, 0},
        {"12 bytes", [](ScriptedPort& p) { p.csw(host::kCswSignature, 1, 0, 0, 12); }, BotFault::CswLength, &kRecovery,
         0},
        {"no CSW", [](ScriptedPort&) {}, BotFault::NoCsw, &kRecovery, 0},
        {"halt, then the CSW",
         [](ScriptedPort& p) {
             // A single halt on the CSW read is followed by another attempt, which finds the CSW;
             // a second halt counts as no CSW.
             p.stall();
             p.csw(host::kCswSignature, 1, 0, 0);
         },
         BotFault::None, nullptr, 0},
        {"two halts",
         [](ScriptedPort& p) {
             p.stall();
             p.stall();
         },
         BotFault::NoCsw, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort port;
        BotInitiator bot(port);
        c.script(port);
        // A no-data command of Hn 512: the residue bound is the length asked for.
        host::BotCommand command;
        command.cdbLength = 6;
        command.length = 512;
        const BotStatus status = bot.command(command);
        EXPECT_EQ(status.fault, c.fault);
        // Every transport fault must lead to reset recovery, and a good CSW must not.
        EXPECT_EQ(status.recovered, c.fault != BotFault::None);
        if (c.controls != nullptr) {
            EXPECT_EQ(port.requests(), *c.controls);
        }
        // The residue is compared only where the CSW was accepted or the residue itself was the
        // fault.
        if (c.fault == BotFault::None || c.fault == BotFault::CswResidue) {
            EXPECT_EQ(status.residue, c.residue);
        }
    }
}

TEST(BotInitiator, AHaltedDataPhaseIsClearedAndTheCswRead)
{
    ScriptedPort port;
    BotInitiator bot(port);
    // The device sends 100 of 512 bytes and then halts, so the matching residue is 412.
    port.in.push_back({UsbResult::Stall, std::vector<UINT8>(100, 0)});
    port.csw(host::kCswSignature, 1, 412, 0);
    UINT8 data[512];
    BotStatus status = bot.read10(0, 7, 1, data);
    EXPECT_EQ(status.fault, BotFault::None);
    EXPECT_TRUE(status.dataHalted);
    EXPECT_EQ(status.actual, 100u);
    EXPECT_EQ(status.residue, 412u);
    // Only the IN endpoint's halt is cleared; a full reset recovery would add the class reset and
    // the OUT endpoint.
    EXPECT_EQ(port.requests(), (std::vector<std::pair<UINT8, UINT16>>{{1, 0x82}}));
}

TEST(BotInitiator, MaxLunIsTheDevicesByteAndResetRecoveryNamesTheInterface)
{
    ScriptedPort port;
    // Interface 4 is used so that a request sent to interface 0 by mistake would show.
    BotInitiator bot(port, 0x01, 0x82, 4);
    EXPECT_EQ(bot.getMaxLun(), 3);
    EXPECT_TRUE(bot.resetRecovery());
    // One max LUN request and the three requests of the recovery.
    ASSERT_EQ(port.controls.size(), 4u);
    // 0xA1 is a class request to an interface with data toward the host; 0x21 below is the same in
    // the other direction.
    EXPECT_EQ(port.controls[0].requestType, 0xA1);
    EXPECT_EQ(port.controls[0].index, 4);
    EXPECT_EQ(port.controls[1].requestType, 0x21);
    EXPECT_EQ(port.controls[1].request, host::kBotResetRequest);
    EXPECT_EQ(port.controls[1].index, 4);
    EXPECT_EQ(port.controls[1].length, 0);
}

} // namespace
