/*
 * Runs the SATA adapter's conversion, completion and send functions directly on records built by
 * hand, so that each rule shows without a board or a drive. The conversion tests compare the
 * entries written with the buffers they describe. The tests on the channel fixture share one
 * adapter record, channel and binary semaphore: a completion stores its code in the channel and
 * posts the semaphore, while a refused send must leave both alone. The remaining tests check the
 * path of the waiting send, which keeps its result in a record of its own, and the page rounding
 * of buffer ranges.
 */
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"
#include "platform/vx/semLib.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using testconsole::consoleOf;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps the low 32 bits of the pointer, the width of an entry's lowBaseAddr, so that both sides of
// the comparison are cut alike.
UINT32 addressOf(const void* p) { return UINT32(reinterpret_cast<uintptr_t>(p)); }

struct PrdCase {
    const char* name;
    // One sector count per scatter-gather element. A case may have at most four, and none longer
    // than 81920 bytes, because element i uses row i of the test's data array.
    std::vector<UINT32> elementSectors;
    UINT32 sectorSize;
    std::vector<UINT32> byteCounts; // with the last-entry bit
};

TEST(MvSataPrdTable, SplitsElementsIntoEntriesOfAtMost64KiB)
{
    // The bit is expected on the final entry of the whole table, not on the final entry of each
    // element: in the two-element case the first 0x1000 comes without it.
    constexpr UINT32 kLast = kMvPrdEndOfTable;
    const PrdCase cases[] = {
        {"64 KiB is one entry of count 0", {128}, 512, {0 | kLast}},
        {"65 KiB is two entries", {130}, 512, {0, 0x400 | kLast}},
        {"one sector", {1}, 512, {0x200 | kLast}},
        {"two elements", {8, 136}, 512, {0x1000, 0, 0x1000 | kLast}},
        {"4 KiB sectors: 16 make 64 KiB", {17}, 4096, {0, 0x1000 | kLast}},
    };
    static UINT8 data[4][160 * 512];
    for (const PrdCase& c : cases) {
        std::vector<DiskSglElement> sgl;
        for (size_t i = 0; i < c.elementSectors.size(); ++i) {
            sgl.push_back({c.elementSectors[i], data[i]});
        }
        std::vector<mvSataEdmaPRDEntry> table(kMvPrdMaxEntries);
        ASSERT_EQ(mvEmbSataConvertTdSglToPrdList(table.data(), UINT32(sgl.size()), sgl.data(), c.sectorSize), 1)
            << c.name;
        // The loop walks the buffers alongside the entries. For {8, 136}, entry 0 uses up the 4096
        // bytes of data[0], entry 1 takes 65536 of the 69632 bytes of data[1], and entry 2 takes
        // the last 4096. Each address must follow on from the one before or start the next
        // element.
        size_t element = 0;
        UINT32 expectedAddress = addressOf(data[0]);
        UINT32 leftInElement = c.elementSectors[0] * c.sectorSize;
        for (size_t e = 0; e < c.byteCounts.size(); ++e) {
            EXPECT_EQ(table[e].byteCount, c.byteCounts[e]) << c.name << " entry " << e;
            EXPECT_EQ(table[e].lowBaseAddr, expectedAddress) << c.name << " entry " << e;
            EXPECT_EQ(table[e].highBaseAddr, 0u);
            EXPECT_EQ(table[e].reserved, 0u);
            UINT32 bytes = table[e].byteCount & kMvPrdByteCountMask;
            // A masked count of 0 means a full 64 KiB. Taken literally it would move neither the
            // address nor the remainder, and the following entry would be compared with the wrong
            // address.
            bytes = bytes == 0 ? kMvPrdMaxBytes : bytes;
            leftInElement -= bytes;
            expectedAddress += bytes;
            // The increment runs only when an element is used up, the last one included, so
            // `element` ends equal to the number of elements exactly when the entries covered them
            // all.
            if (leftInElement == 0 && ++element < c.elementSectors.size()) {
                expectedAddress = addressOf(data[element]);
                leftInElement = c.elementSectors[element] * c.sectorSize;
            }
        }
        EXPECT_EQ(element, c.elementSectors.size()) << c.name << ": the entries cover every sector";
        // The table starts zeroed, so a count other than 0 here would mean that an entry was
        // written after the one with the last-entry bit.
        EXPECT_EQ(table[c.byteCounts.size()].byteCount, 0u) << c.name << ": nothing beyond the last entry";
    }
}

TEST(MvSataPrdTable, RefusesAListThatNeedsMoreThanTheTablesEntries)
{
    static UINT8 buffer[512];
    // One-sector elements need an entry each even though they share a buffer, so this list is one
    // entry too long, and the same list cut by one fits exactly.
    std::vector<DiskSglElement> sgl(kMvPrdMaxEntries + 1, DiskSglElement{1, buffer});
    std::vector<mvSataEdmaPRDEntry> table(kMvPrdMaxEntries);
    EXPECT_EQ(mvEmbSataConvertTdSglToPrdList(table.data(), UINT32(sgl.size()), sgl.data(), 512), 0);
    EXPECT_EQ(mvEmbSataConvertTdSglToPrdList(table.data(), kMvPrdMaxEntries, sgl.data(), 512), 1);
    EXPECT_EQ(table[kMvPrdMaxEntries - 1].byteCount, 0x200u | kMvPrdEndOfTable);
    // 512 entries of 64 KiB are the most one table holds.
    DiskSglElement big{kMvPrdMaxEntries * 128 + 1, buffer};
    // The limit is on entries, not on elements: this single element of 65537 sectors needs 513
    // entries.
    EXPECT_EQ(mvEmbSataConvertTdSglToPrdList(table.data(), 1, &big, 512), 0);
}

// A core adapter record with one linked channel and its completion
// semaphore, as the registration leaves them; nothing reaches the core.
class MvSataChannelRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        mAdapter.sataChannel[0] = &mChannel;
        mAdapter.numberOfChannels = 1;
        mSemaphore = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
        ASSERT_NE(mSemaphore, nullptr);
        // The interface data gets the address of mSemaphore, not its value, and points at the
        // fixture's own adapter, so both must live as long as mData is used.
        mData = {&mSemaphore, &mAdapter, nullptr, 0, 2, 1};
    }
    void TearDown() override { (void)vx::semDelete(mSemaphore); }

    // Takes the post as well as reporting it: a second call without a new completion returns
    // false, and the semaphore is empty again for the next case.
    bool posted() { return vx::semTake(mSemaphore, NO_WAIT) == OK; }

    // Plays the core's part by calling the completion callback for channel 0, with the semaphore
    // as the command's identifier. The stored code is reset first, so that a success or channel
    // error from an earlier case cannot pass for this one's result.
    DiskInterfaceReturnCode complete(MV_COMPLETION_TYPE type, UINT16 errorRegister, UINT32 cause)
    {
        mChannel.diskOpReturnVal = DISK_ERROR;
        MV_STORAGE_DEVICE_REGISTERS registers{};
        registers.errorRegister = errorRegister;
        EXPECT_EQ(mvSataSendCommandCB(&mAdapter, 0, type, mSemaphore, cause, 0, &registers), MV_TRUE);
        EXPECT_TRUE(posted()) << "the waiter is woken";
        return DiskInterfaceReturnCode(mChannel.diskOpReturnVal);
    }

    MV_SATA_ADAPTER mAdapter{};
    MV_SATA_CHANNEL mChannel{};
    SEM_ID mSemaphore = nullptr;
    MvSataInterfaceData mData{};
};

TEST_F(MvSataChannelRecord, CompletionMapsTheErrorRegisterOntoReturnCodes)
{
    const struct {
        MV_COMPLETION_TYPE type;
        UINT16 errorRegister;
        UINT32 cause;
        DiskInterfaceReturnCode expected;
    } cases[] = {
        {MV_COMPLETION_TYPE_NORMAL, 0, 0, DISK_OK},
        {MV_COMPLETION_TYPE_ERROR, 0x04, 4, DISK_ERROR_CHANNEL_MEDIA},
        {MV_COMPLETION_TYPE_ERROR, 0x10, 4, DISK_ERROR_CHANNEL_MEDIA},
        {MV_COMPLETION_TYPE_ERROR, 0x40, 4, DISK_ERROR_CHANNEL_MEDIA},
        {MV_COMPLETION_TYPE_ERROR, 0x02, 4, DISK_ERROR_DISK_NOT_PRESENT},
        {MV_COMPLETION_TYPE_ERROR, 0x80, 4, DISK_ERROR_CHANNEL_FAILED},
        {MV_COMPLETION_TYPE_ERROR, 0x0, 0, DISK_ERROR_CHANNEL_FAILED},
        // The high byte is the register's previous value.
        {MV_COMPLETION_TYPE_ERROR, 0x0400, 4, DISK_ERROR_CHANNEL_FAILED},
        {MV_COMPLETION_TYPE_ABORT, 0, 8, DISK_ERROR},
        // An abort never ran the command, even without a cause.
        {MV_COMPLETION_TYPE_ABORT, 0, 0, DISK_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(complete(c.type, c.errorRegister, c.cause), c.expected)
            << "type " << c.type << " error 0x" << std::hex << c.errorRegister;
    }
}

// forceSataError is a global that overrides even a normal completion. The completion that uses it
// must clear it, or later completions in the same program would fail too.
TEST_F(MvSataChannelRecord, AForcedErrorFailsOneCompletion)
{
    forceSataError = 0x40;
    EXPECT_EQ(complete(MV_COMPLETION_TYPE_NORMAL, 0, 0), DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(forceSataError, 0u);
    EXPECT_EQ(complete(MV_COMPLETION_TYPE_NORMAL, 0, 0), DISK_OK);
}

// Every refusal has to come before the command is queued: the active count stays 0 and the
// semaphore stays empty, since no completion will ever follow to wake a waiter.
TEST_F(MvSataChannelRecord, RejectedCommandsAreNotQueued)
{
    static UINT8 buffer[2][512];
    DiskSglElement two[2] = {{1, buffer[0]}, {1, buffer[1]}};
    std::vector<DiskSglElement> tooMany(kMvPrdMaxEntries + 1, DiskSglElement{1, buffer[0]});
    const struct {
        const char* name;
        UINT8 command;
        UINT8 cdbLength;
        UINT16 elements;
        DiskSglElement* sgl;
        DiskInterfaceReturnCode expected;
        const char* message;
    } cases[] = {
        {"bad CDB length", 0xEC, 6, 1, two, DISK_ERROR_COMMAND_BAD_PARAMS,
         "mvSataSendCommand: Error: Invalid cdbLength (6)\n"},
        {"unknown command", 0x90, 0, 0, nullptr, DISK_ERROR,
         "mvSataSendCommand: DMA SATA Command 0x90 not supported: - Implement me!!"},
        {"PIO with two elements", 0xEC, 0, 2, two, DISK_ERROR_COMMAND_BAD_PARAMS,
         "mvSataSendCommand: Error: Non-DMA SATA Command with multiple SGL Entries: Failing command\n"},
        {"more PRD entries than a table", 0x25, 0, UINT16(tooMany.size()), tooMany.data(),
         DISK_ERROR_COMMAND_BAD_PARAMS, ""},
    };
    for (const auto& c : cases) {
        DiskIoTransferPacket packet{};
        packet.slot = 0;
        packet.channel = 0;
        packet.dir = DMA_FROM_DEVICE;
        packet.command = c.command;
        packet.cdbLength = c.cdbLength;
        packet.count = c.elements;
        packet.numSglElements = c.elements;
        packet.sglList = c.sgl;
        packet.timeout = 1;
        // Starts as DISK_OK, which none of the cases expects, so a code that was never assigned
        // fails the comparison.
        DiskInterfaceReturnCode code = DISK_OK;
        std::string out = consoleOf([&] { code = mvSataSendCommand(&mData, &packet, 0); });
        EXPECT_EQ(code, c.expected) << c.name;
        EXPECT_TRUE(has(out, c.message)) << c.name << ":\n" << out;
        EXPECT_EQ(mChannel.cmdActive, 0u) << c.name;
        EXPECT_FALSE(posted()) << c.name;
    }
    // The fixture's adapter has one channel, so index 1 is the first one out of range.
    DiskIoTransferPacket beyond{};
    beyond.channel = 1;
    EXPECT_EQ(mvSataSendCommand(&mData, &beyond, 0), DISK_ERROR_COMMAND_BAD_PARAMS);
}

// The result comes in two steps: the callback records the completion in `info`, then
// processATAErrorRegister refines the code from the error register. A normal completion with cause
// 0x20 still reports a recovered channel, and an error with an empty register reports a failed
// one.
TEST(MvSataCommandInfo, TheWaitingSendsCallbackAndErrorRegister)
{
    MV_SATA_ADAPTER adapter{};
    adapter.sataAdapterGeneration = 2;
    const struct {
        MV_COMPLETION_TYPE type;
        UINT32 cause;
        UINT16 errorRegister;
        int expected;
    } cases[] = {
        {MV_COMPLETION_TYPE_NORMAL, 0, 0, DISK_OK},
        {MV_COMPLETION_TYPE_NORMAL, 0x20, 0, DISK_ERROR_CHANNEL_RECOVERED},
        {MV_COMPLETION_TYPE_ERROR, 4, 0, DISK_ERROR_CHANNEL_FAILED},
        {MV_COMPLETION_TYPE_ERROR, 4, 0x84, DISK_ERROR_CHANNEL_MEDIA}, // 0x04 wins over 0x80
        {MV_COMPLETION_TYPE_ERROR, 4, 0x80, DISK_ERROR_CHANNEL_FAILED},
        {MV_COMPLETION_TYPE_ERROR, 4, 0x02, DISK_ERROR_DISK_NOT_PRESENT},
        {MV_COMPLETION_TYPE_ERROR, 4, 0x10, DISK_ERROR_CHANNEL_MEDIA},
    };
    for (const auto& c : cases) {
        MvSataCommandInfo info{};
        // The record is marked with 1 before the callback runs. The zeroed `stray` record below
        // lacks that mark and draws the message about a foreign caller.
        info.returnCode = 1;
        MV_STORAGE_DEVICE_REGISTERS registers{};
        registers.errorRegister = c.errorRegister;
        std::string out = consoleOf([&] {
            EXPECT_EQ(commandCallBack(&adapter, 0, c.type, &info, c.cause, 0, &registers), MV_TRUE);
            processATAErrorRegister(&info);
        });
        EXPECT_EQ(info.returnCode, c.expected) << "type " << c.type << " error 0x" << std::hex << c.errorRegister;
        EXPECT_FALSE(has(out, "called from somewhere other than sendWaitCommand")) << out;
    }
    MvSataCommandInfo stray{};
    std::string out =
        consoleOf([&] { (void)commandCallBack(&adapter, 3, MV_COMPLETION_TYPE_NORMAL, &stray, 0, 0, nullptr); });
    EXPECT_TRUE(has(out, "commandCallBack called from somewhere other than sendWaitCommand: adapter 0 channel 3, "
                         "completion type 0\n"))
        << out;
}

// The base is the address rounded down to 4 KiB and the size runs to the rounded-up end. Two bytes
// at 0x10FFF end at 0x11001, so they touch two pages and give 0x2000. An empty range gives size 0
// even when its address is not aligned, where plain rounding would give 0x1000.
TEST(MvSataBuffers, PageAlignmentCoversEveryPageTouched)
{
    const struct {
        UINT32 address;
        UINT32 bytes;
        UINT32 base;
        UINT32 size;
    } cases[] = {
        {0x10000, 0x1000, 0x10000, 0x1000},
        {0x10001, 0x1000, 0x10000, 0x2000},
        {0x10FFF, 2, 0x10000, 0x2000},
        {0x12345, 0, 0x12000, 0},
    };
    for (const auto& c : cases) {
        UINT32 base = 0;
        UINT32 size = 0;
        vmBufPageAlign(c.address, c.bytes, &base, &size);
        EXPECT_EQ(base, c.base) << std::hex << c.address;
        EXPECT_EQ(size, c.size) << std::hex << c.address;
    }
}

} // namespace
