// The SCSI commands the kernel answers itself, as a host reads them over
// the scripted controller: capacities from the published LUN sizes, mode
// pages, INQUIRY and its VPD pages, sense data, cache synchronisation.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/board/bspPlatform.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscScsi.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"

namespace {

using host::BotCommand;
using host::BotDirection;
using host::BotStatus;

constexpr UINT8 kLun = 0;

// The fixture borrows the unit from msctest::unit() and neither resets nor destroys it. A test
// that changes something unit-wide, such as the published capacity, therefore puts it back itself,
// and the sense of a failed command is read before another command is sent.
class UsbMscScsi : public ::testing::Test {
protected:
    void SetUp() override { mUnit = &msctest::unit(); }
    host::BotInitiator& bot() { return mUnit->bot(); }

    // A data-in command of `cdbLength` bytes; the bytes the host got.
    std::vector<UINT8> in(std::vector<UINT8> cdb, UINT32 length, BotStatus* status = nullptr, UINT8 lun = kLun)
    {
        std::vector<UINT8> data(length);
        BotCommand c;
        c.lun = lun;
        memcpy(c.cdb, cdb.data(), cdb.size());
        c.cdbLength = UINT8(cdb.size());
        c.direction = BotDirection::In;
        c.length = length;
        c.data = data.data();
        BotStatus s = bot().command(c);
        if (status != nullptr) {
            *status = s;
        }
        // Cutting the vector to what arrived lets a caller check the length of the answer: a
        // request for 255 bytes that the unit meets with 14 returns 14 elements, not 255 padded
        // with zeros.
        data.resize(s.actual);
        return data;
    }
    // Fetches the 18 bytes of fixed-format sense. The check is an EXPECT because gtest's ASSERT
    // macros return without a value and do not compile in a function that returns one.
    std::vector<UINT8> sense(UINT8 lun = kLun)
    {
        std::vector<UINT8> s(18);
        EXPECT_TRUE(bot().requestSense(lun, s.data()).good());
        return s;
    }
    // Looks at LUN 0 and wants a sense code qualifier (byte 13) of zero. A command with another
    // qualifier, like FORMAT UNIT below with 0x01, has to compare the bytes itself.
    void expectSense(UINT8 key, UINT8 asc)
    {
        std::vector<UINT8> s = sense();
        EXPECT_EQ(s[2], key);
        EXPECT_EQ(s[12], asc);
        EXPECT_EQ(s[13], 0);
    }
    msctest::Unit* mUnit = nullptr;
};

// The published value is the last LBA, not a block count, so 1000000 comes back as 1000000. READ
// CAPACITY(10) has 32 bits for it: 0x100000000 does not fit and is answered as 0xFFFFFFFF, while
// READ CAPACITY(16) gives it in full. The cases step across that limit from 0xFFFFFFFE.
TEST_F(UsbMscScsi, BothCapacitiesAnswerTheLastLbaPublished)
{
    struct Case {
        UINT64 published;
        UINT32 last10;
    } cases[] = {
        {1000000, 1000000},
        {0xFFFFFFFE, 0xFFFFFFFE},
        {0xFFFFFFFF, 0xFFFFFFFF},
        {0x100000000, 0xFFFFFFFF},
    };
    const UINT64 kept = msGetMaxLBA(kLun);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.published);
        ASSERT_EQ(msSetMaxLBA(kLun, c.published), 0);
        UINT32 last10 = 0;
        UINT32 bytes10 = 0;
        ASSERT_TRUE(bot().readCapacity10(kLun, &last10, &bytes10).good());
        EXPECT_EQ(last10, c.last10);
        EXPECT_EQ(bytes10, 512u);
        UINT64 last16 = 0;
        UINT32 bytes16 = 0;
        ASSERT_TRUE(bot().readCapacity16(kLun, &last16, &bytes16).good());
        EXPECT_EQ(last16, c.published);
        EXPECT_EQ(bytes16, 512u);
    }
    ASSERT_EQ(msSetMaxLBA(kLun, kept), 0);
}

TEST_F(UsbMscScsi, ReadCapacity16OfAnotherServiceActionFailsWithItsSense)
{
    BotStatus s;
    // READ CAPACITY(16) is service action 0x10 of opcode 0x9E; this asks for 0x11, with an
    // allocation length of 32 in bytes 10 to 13. The refusal is expected as not ready, not as an
    // illegal request.
    in({0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32, &s);
    EXPECT_EQ(s.status, 1);
    expectSense(kSenseNotReady, kAscLogicalUnitNotReady);
}

TEST_F(UsbMscScsi, AModeAnswerOfAnotherPageLeavesTheStoredListAlone)
{
    struct Case {
        std::vector<UINT8> other, page6;
        size_t header, list;
    } cases[] = {
        {{0x1A, 0, 0x3F, 0, 0xFF, 0}, {0x1A, 0, 0x06, 0, 0xFF, 0}, 4, 14},
        {{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF, 0}, {0x5A, 0, 0x06, 0, 0, 0, 0, 0, 0xFF, 0}, 8, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // The other page is asked for first and gets a bare header. Page 6 follows straight after,
        // so a header-only answer that had shortened or overwritten the stored list would show
        // here.
        std::vector<UINT8> header = in(c.other, 255);
        ASSERT_EQ(header.size(), c.header);
        std::vector<UINT8> list = in(c.page6, 255);
        ASSERT_EQ(list.size(), c.list);
        // The mode data length does not count its own field. That field is one byte in the 6-byte
        // form, so 4 gives 3 and 14 gives 13, and two bytes in the 10-byte form, so 8 gives 6 and
        // 18 gives 16.
        if (c.header == 4) {
            EXPECT_EQ(header[0], 3);
            EXPECT_EQ(list[0], 13);
        } else {
            EXPECT_EQ(getBe16(header.data()), 6u);
            EXPECT_EQ(getBe16(list.data()), 16u);
        }
        // 0x86 is page code 6 with the parameters-saveable bit 0x80 set. Eight bytes follow the
        // page's two-byte head, 10 in all, which makes the table's 14 (4 + 10) and 18 (8 + 10).
        EXPECT_EQ(list[c.header], 0x86); // the RBC device parameters page
        EXPECT_EQ(list[c.header + 1], 8);
        EXPECT_EQ(getBe16(list.data() + c.header + 3), 512u);
    }
}

TEST_F(UsbMscScsi, SavedModeValuesAreRefused)
{
    BotStatus s;
    // The top two bits of byte 2 choose the kind of values: 0xC6 is 3, saved values, with page
    // code 6. With those bits at zero the same page is served, so the refusal comes from the kind
    // asked for.
    in({0x1A, 0, 0xC6, 0, 0xFF, 0}, 255, &s);
    EXPECT_EQ(s.status, 1);
    expectSense(kSenseIllegalRequest, kAscSavingNotSupported);
}

TEST_F(UsbMscScsi, VpdPagesListAndIdentifyWhatIsServed)
{
    std::vector<UINT8> pages = in({0x12, 1, 0x00, 0, 255, 0}, 255);
    EXPECT_EQ(pages, (std::vector<UINT8>{0, 0x00, 0, 4, 0x00, 0x80, 0x83, 0xB0}));

    std::vector<UINT8> id = in({0x12, 1, 0x83, 0, 255, 0}, 255);
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id[3], 12); // the descriptor's 4-byte header and 8-byte identifier
    // The identifier starts at byte 8, after four bytes of page header and four of descriptor
    // header; the 16 bytes less the page header are the 12 in byte 3.
    EXPECT_EQ(std::string(id.begin() + 8, id.end()), "VxWorks:");

    for (UINT8 page : {UINT8(0x80), UINT8(0x83), UINT8(0xB0)}) {
        SCOPED_TRACE(page);
        std::vector<UINT8> p = in({0x12, 1, page, 0, 255, 0}, 255);
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(p[1], page);
        EXPECT_EQ(p.size(), 4 + getBe16(p.data() + 2));
    }
    std::vector<UINT8> limits = in({0x12, 1, 0xB0, 0, 255, 0}, 255);
    // Bytes 8 to 11 hold the maximum transfer length in blocks. It has to follow the largest pool
    // buffer: 65536 bytes, for instance, would give 128 blocks of 512.
    EXPECT_EQ(getBe32(limits.data() + 8), j1GetMaxBufferSize() / 512);
}

// The names go to their ends and are padded with blanks; the data past the
// revision is zero even when the data buffer held other bytes before.
TEST_F(UsbMscScsi, StandardInquiryIsBuiltOnAClearedBuffer)
{
    std::vector<UINT8> dirt(4096, 0xFF);
    BotCommand c;
    c.lun = kLun;
    c.cdb[0] = 0xC1;
    c.cdbLength = 6;
    c.direction = BotDirection::Out;
    c.length = UINT32(dirt.size());
    c.data = dirt.data();
    // The command is expected to fail. It matters for the 4096 bytes of 0xFF it brings ahead of
    // the INQUIRY, which would show up in a field left unwritten.
    EXPECT_EQ(bot().command(c).status, 1);

    std::vector<UINT8> data = in({0x12, 0, 0, 0, 96, 0}, 96);
    ASSERT_EQ(data.size(), 96u);
    char vendor[9], product[17];
    // The precision cuts a long name and the width fills a short one, so the text has exactly 8 or
    // 16 characters; the arrays hold one more for the terminator.
    snprintf(vendor, sizeof vendor, "%-8.8s", bspVendorID());
    snprintf(product, sizeof product, "%-16.16s", bspProductID());
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), vendor);
    EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 32), product);
    EXPECT_EQ(std::string(data.begin() + 32, data.begin() + 36), "5.00");
    EXPECT_EQ(data[4], 92);
    EXPECT_EQ(std::vector<UINT8>(data.begin() + 36, data.begin() + 58), std::vector<UINT8>(22, 0));
    EXPECT_EQ(getBe16(data.data() + 58), 0x023Cu);
    EXPECT_EQ(getBe16(data.data() + 60), 0x0260u);
}

// Every way an INQUIRY ends without sending its data gives the data buffer
// back: the next INQUIRY is answered.
TEST_F(UsbMscScsi, InquiriesEndingWithoutDataLeaveTheDataBufferFree)
{
    const struct {
        const char* name;
        std::vector<UINT8> cdb;
        UINT32 hostLength;
    } cases[] = {
        {"page code without EVPD", {0x12, 0, 0x80, 0, 255, 0}, 255},
        {"VPD page not served", {0x12, 1, 0x42, 0, 255, 0}, 255},
        {"host asking for less", {0x12, 0, 0, 0, 36, 0}, 2},
    };
    // In the last case the CDB allows 36 bytes but the host takes 2, so even a valid request ends
    // without a good status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 2; ++i) {
            BotStatus s;
            in(c.cdb, c.hostLength, &s);
            EXPECT_FALSE(s.good());
        }
        EXPECT_EQ(in({0x12, 0, 0, 0, 36, 0}, 36).size(), 36u);
    }
    // The loop ended with an INQUIRY that succeeded, so a failing one is sent again to leave its
    // sense for the check.
    in({0x12, 0, 0x80, 0, 255, 0}, 255);
    expectSense(kSenseIllegalRequest, kAscInvalidFieldInCdb);
}

// The controller takes OUT data only into buffers that start on a 32-byte
// cache line and cancels the transfer otherwise, which would leave the
// command without its status. Both MODE SELECT lists lie in the LUN record.
TEST_F(UsbMscScsi, ModeSelectParameterListsStartOnACacheLine)
{
    const struct {
        const char* name;
        std::vector<UINT8> cdb;
        STATUS (*handler)(usb_tgt_msc_lun*, UINT8**, UINT32*);
        UINT32 size;
    } cases[] = {
        {"MODE SELECT(6)", {0x15, 0x10, 0, 0, 14, 0}, usbTgtRbcModeSelect, 14},
        {"MODE SELECT(10) PF", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 18, 0}, usbTgtRbcModeSelect10, 18},
    };
    usb_tgt_msc_dev* dev = usbTgtMscDevFind(usb3test::kScriptedTcdName, usb3test::kScriptedTcdUnit);
    ASSERT_NE(dev, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two LUNs are tried because each has its own record: alignment in the first says nothing
        // about the second.
        for (UINT32 lun : {0u, 1u}) {
            // The handler is called directly, without a transfer on the bus, so the test puts the
            // CDB into the device record itself. Clearing the field first leaves no bytes of an
            // earlier command behind a shorter one.
            memset(dev->cmd, 0, sizeof dev->cmd);
            memcpy(dev->cmd, c.cdb.data(), c.cdb.size());
            UINT8* data = nullptr;
            UINT32 size = 0;
            ASSERT_EQ(c.handler(dev->lunList[lun], &data, &size), OK);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 32, 0u);
        }
    }
}

TEST_F(UsbMscScsi, CommandsNotServedFailWithTheirSense)
{
    // The short lists are one byte under the lengths accepted in the test above: 13 against 14,
    // and 17 against 18.
    const struct {
        const char* name;
        std::vector<UINT8> cdb;
        UINT8 key, asc, ascq;
    } cases[] = {
        {"FORMAT UNIT", {0x04, 0, 0, 0, 0, 0}, kSenseMediumError, kAscFormatFailed, 0x01},
        {"RESERVE(6)", {0x16, 0, 0, 0, 0, 0}, kSenseIllegalRequest, kAscInvalidOperationCode, 0},
        {"RELEASE(6)", {0x17, 0, 0, 0, 0, 0}, kSenseIllegalRequest, kAscInvalidOperationCode, 0},
        {"PERSISTENT RESERVE IN", {0x5E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kSenseIllegalRequest, kAscInvalidOperationCode, 0},
        {"PERSISTENT RESERVE OUT",
         {0x5F, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         kSenseIllegalRequest,
         kAscInvalidOperationCode,
         0},
        {"MODE SELECT(6) without PF", {0x15, 0, 0, 0, 14, 0}, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0},
        {"MODE SELECT(6) short list", {0x15, 0x10, 0, 0, 13, 0}, kSenseIllegalRequest, kAscParameterListLength, 0},
        {"MODE SELECT(10) PF and SP",
         {0x55, 0x11, 0, 0, 0, 0, 0, 0, 18, 0},
         kSenseIllegalRequest,
         kAscInvalidFieldInCdb,
         0},
        {"MODE SELECT(10) short list",
         {0x55, 0x10, 0, 0, 0, 0, 0, 0, 17, 0},
         kSenseIllegalRequest,
         kAscParameterListLength,
         0},
        {"WRITE BUFFER mode 2",
         {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
         kSenseIllegalRequest,
         kAscCommandSequenceError,
         0},
        {"WRITE BUFFER past the capacity",
         {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 1, 0},
         kSenseIllegalRequest,
         kAscInvalidFieldInCdb,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BotCommand command;
        command.lun = kLun;
        memcpy(command.cdb, c.cdb.data(), c.cdb.size());
        command.cdbLength = UINT8(c.cdb.size());
        BotStatus s = bot().command(command);
        // The refusal has to arrive as a command status over an intact transport, hence no fault.
        // The sense is read at once, before the next command can replace it.
        EXPECT_EQ(s.fault, host::BotFault::None);
        EXPECT_EQ(s.status, 1);
        std::vector<UINT8> r = sense();
        EXPECT_EQ(r[2], c.key);
        EXPECT_EQ(r[12], c.asc);
        EXPECT_EQ(r[13], c.ascq);
    }
    // None of them kept the data buffer.
    EXPECT_EQ(in({0x12, 0, 0, 0, 36, 0}, 36).size(), 36u);
}

// LUN 14 is left to this test: its first command since attachment.
TEST_F(UsbMscScsi, TheFirstTestUnitReadyReportsTheChangeOnceAndSenseStays)
{
    constexpr UINT8 kFresh = 14;
    BotStatus first = bot().testUnitReady(kFresh);
    EXPECT_EQ(first.status, 1);
    // Reading the sense does not use it up: two reads give the same bytes, and NO SENSE is
    // expected after the next successful TEST UNIT READY. Byte 7 is 10 because that many of the 18
    // bytes follow it.
    for (int i = 0; i < 2; ++i) {
        std::vector<UINT8> s = sense(kFresh);
        EXPECT_EQ(s[0], 0x70);
        EXPECT_EQ(s[2], kSenseUnitAttention);
        EXPECT_EQ(s[7], 10);
        EXPECT_EQ(s[12], kAscNotReadyToReadyChange);
    }
    EXPECT_TRUE(bot().testUnitReady(kFresh).good());
    EXPECT_EQ(sense(kFresh)[2], kSenseNoSense);
}

TEST_F(UsbMscScsi, SynchronizeCacheGoesToTheProcessWhichDecides)
{
    for (INT32 answer : {0, -1}) {
        SCOPED_TRACE(answer);
        // Only the cache synchronisation is answered: the logins of the bus
        // reset await no answer.
        kstest::FakeProcess process([answer](kstest::FakeProcess& p, const kstest::Received& r) {
            if (r.cmd.flags == 0x10) {
                p.respondTo(r.cmd, answer);
            }
        });
        // The process already exists when the command is sent, since its answer decides the
        // status: 0 gives a good one, -1 a failed command with illegal-request sense.
        BotStatus s = bot().synchronizeCache10(kLun);
        // The bus reset's stack report and logins may come first.
        std::vector<kstest::Received> got = process.received();
        auto sync = std::find_if(got.begin(), got.end(), [](const kstest::Received& r) { return r.cmd.flags == 0x10; });
        ASSERT_NE(sync, got.end());
        EXPECT_EQ(sync->cmd.numBlks, 10u);
        EXPECT_EQ(sync->cmd.lun, 0);
        EXPECT_EQ(sync->cmd.reqID, 0u);
        EXPECT_TRUE(sync->cdb.empty());
        EXPECT_EQ(s.status, answer == 0 ? 0 : 1);
        if (answer != 0) {
            expectSense(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        }
    }
}

} // namespace
