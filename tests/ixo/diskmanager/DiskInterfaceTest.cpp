// The "/disk" client over the kernel's real interface device on the
// simulated disks, and the board facts from the kernel's information items.
#include "ixo/diskmanager/DiskInterface.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ixo/diskmanager/targetDrives.h"
#include "platform/vx/iosLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskStack.h"
#include "tests/support/KernelStandIn.h"

namespace {

using namespace zelko::abi;

constexpr UINT32 kDisk = 1;
constexpr UINT32 kSsd = 2;
constexpr UINT32 kEmpty = 0;
// 2^18 sectors of 512 bytes make a disk of 128 MiB.
constexpr UINT64 kSectors = 1ull << 18;

// Starts a stack of four slots with a rotating disk in slot 1, an SSD in slot 2 and nothing in
// slots 0 and 3. Each case can therefore compare an occupied slot with an empty one.
class DiskInterfaceClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        disks.insert(kDisk, "rotating", kSectors, "ROT-0001");
        disks.insert(kSsd, "ssd", kSectors, "SSD-0002");
        ASSERT_NO_FATAL_FAILURE(disks.start());
    }

    diskstack::DiskStack disks{4};
};

// The singleton opens "/disk" once for the process: each case runs in a
// child of its own.
TEST_F(DiskInterfaceClient, InitializeLoadsTheCapabilitiesAndTheRequestsAnswerPerSlot)
{
    const std::string output = childtest::passesInChild([] {
        DiskInterface& client = DiskInterface::GetInstance();
        EXPECT_EQ(client.Initialize().value, StatusCode::Success);
        EXPECT_EQ(client.SlotCount(), 4u);
        EXPECT_GT(client.MaxSGLLength(), 0u);

        Disk2DiskCapabilitesRequest request;
        DiskInterface::DiskConfigIdentifyBuffer identity;
        memset(&identity, 0x55, sizeof identity);
        EXPECT_EQ(client.diskGetCapabilities(kDisk, request, identity), DISK_OK);
        // Only the start of the serial is compared, so padding after it does not matter.
        EXPECT_EQ(std::string(request.serialNumber).rfind("ROT-0001", 0), 0u) << request.serialNumber;
        EXPECT_EQ(request.size, kSectors);
        EXPECT_EQ(client.diskGetCapabilities(kEmpty, request, identity), DISK_ERROR_DISK_NOT_PRESENT);

        EXPECT_EQ(client.diskCheckStartState(kDisk), DISK_OK);
        EXPECT_EQ(client.diskCheckStartState(kEmpty), DISK_ERROR_DISK_NOT_PRESENT);

        DiskAttributeTable table;
        EXPECT_EQ(client.diskStatus(kSsd, table, 0), DISK_OK);
        // Support and validity are separate: the bit mask has one bit per attribute id, and each
        // table entry has its own valid flag. Both are tested, since a supported attribute may
        // still lack a reading.
        EXPECT_NE(table.supportedAttributes & (1u << ZELKO_MONITOR_ID_SSD_LIFE_REMAINING), 0u);
        EXPECT_NE(table.attributes[ZELKO_MONITOR_ID_SSD_LIFE_REMAINING].valid, 0);
        EXPECT_NE(table.supportedAttributes & (1u << ZELKO_MONITOR_ID_TEMPERATURE), 0u);
        EXPECT_NE(table.attributes[ZELKO_MONITOR_ID_TEMPERATURE].valid, 0) << "the temperature comes through";
        EXPECT_GT(table.attributes[ZELKO_MONITOR_ID_TEMPERATURE].value, 0);
        // The pattern makes the clearing visible. For an empty slot the request itself gets
        // through and the whole table must come back as zeros, unlike a failed control call, which
        // leaves the table as it was.
        memset(&table, 0x5A, sizeof table);
        EXPECT_EQ(client.diskStatus(kEmpty, table, 0), DISK_ERROR_DISK_NOT_PRESENT);
        const std::vector<UINT8> zeros(sizeof table, 0);
        EXPECT_EQ(memcmp(&table, zeros.data(), sizeof table), 0) << "an empty slot's table is cleared";
    });
    EXPECT_NE(output.find("Driver \"/disk\" opened OK with handle "), std::string::npos) << output;
    EXPECT_NE(output.find(" Number of Slots: 4\n"), std::string::npos) << output;
}

TEST_F(DiskInterfaceClient, FreeBlocksTrimsTheRangeOnTheDisk)
{
    childtest::passesInChild([this] {
        // Image offsets are in bytes and requests in sectors: this fills sectors 64 to 79,
        // starting at byte 32768.
        disks.writeImage(kSsd, 64 * 512, std::vector<UINT8>(16 * 512, 0xEE));
        DiskInterface& client = DiskInterface::GetInstance();
        EXPECT_EQ(client.Initialize().value, StatusCode::Success);
        // Trims sectors 64 to 71, so 72 to 79 must keep their 0xEE.
        EXPECT_EQ(client.freeBlocks(kSsd, 64, 8, 0), DISK_OK);
        EXPECT_EQ(client.freeBlocks(kEmpty, 64, 8, 0), DISK_ERROR_DISK_NOT_PRESENT);
        // The disk's current insertion number is acknowledged before data is read through
        // ReadDrive. The trim above went through without that step.
        EXPECT_EQ(AcknowledgeDriveInsertSeqno(kSsd, disks.insertionNumber(kSsd)), DISK_OK);
        alignas(32) static UINT8 data[16 * 512];
        EXPECT_EQ(ReadDrive(kSsd, data, 64, 16, 0), DISK_OK);
        EXPECT_EQ(std::vector<UINT8>(data, data + 8 * 512), std::vector<UINT8>(8 * 512, 0));
        EXPECT_EQ(std::vector<UINT8>(data + 8 * 512, data + 16 * 512), std::vector<UINT8>(8 * 512, 0xEE))
            << "only the range";
    });
}

TEST(DiskInterfaceWithoutDevice, InitializeFailsAndEveryRequestFailsItsControlCall)
{
    const std::string output = childtest::passesInChild([] {
        DiskInterface& client = DiskInterface::GetInstance();
        EXPECT_EQ(client.Initialize().value, StatusCode::DiskError);
        Disk2DiskCapabilitesRequest request;
        DiskInterface::DiskConfigIdentifyBuffer identity;
        DiskAttributeTable table;
        memset(&table, 0x5A, sizeof table);
        EXPECT_EQ(client.diskGetCapabilities(0, request, identity), 1u);
        // This request has a failure code of its own, whereas the other three answer 1 when the
        // control call fails.
        EXPECT_EQ(client.diskCheckStartState(0), DISK_ERROR_DISK_START_FAILED);
        EXPECT_EQ(client.diskStatus(0, table, 0), 1u);
        EXPECT_EQ(table.supportedAttributes, 0x5A5A5A5Au) << "untouched when the call failed";
        EXPECT_EQ(client.freeBlocks(0, 0, 1, 0), 1u);
    });
    EXPECT_NE(output.find("Driver \"/disk\" failed to open with errno "), std::string::npos) << output;
}

// A "/disk" driver of another size: the record it asks for, and the status
// it answers until the request has that size.
UINT32 neededSize = 0;
// This status, the needed size and the flag below are set by each case inside its child, before
// the driver is installed.
UINT16 refusal = DISK_ERROR_COMMAND_BAD_PARAMS;
bool tellsSize = true;
// The size of every request in order of arrival, noted before the answer changes it.
std::vector<UINT32> sizesSeen;

// Returns 0 for a refusal too, so the client learns of it only from the status in the record and
// not from a failed control call.
int sizedIoctl(void*, int, _Vx_ioctl_arg_t arg)
{
    auto* request = reinterpret_cast<Disk2InterfaceCapabilitiesRequest*>(arg);
    sizesSeen.push_back(request->requestSize);
    if (request->requestSize != neededSize) {
        // Without a size to tell, the field goes back as it came and gives the client nothing new
        // to try.
        request->requestSize = tellsSize ? neededSize : request->requestSize;
        request->header.status.base = refusal;
        return 0;
    }
    request->slotCount = 6;
    request->header.status.base = DISK_OK;
    return 0;
}
// The device header itself serves as the handle. The control and close functions ignore it.
void* sizedOpen(DEV_HDR* device, const char*, int, int) { return device; }
STATUS sizedClose(void*) { return OK; }

// One kind of driver and what the client should do with it: whether it loads, and the exact list
// of request sizes it sends on the way.
struct SizeCase {
    const char* name;
    UINT32 needed;
    UINT16 refusal;
    bool tellsSize;
    bool loads;
    std::vector<UINT32> sizes;
};

class CapabilitiesSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CapabilitiesSize, TheRequestIsRepeatedOnceAtTheSizeTheDriverAsks)
{
    const SizeCase& c = GetParam();
    childtest::passesInChild([&c] {
        neededSize = c.needed;
        refusal = c.refusal;
        tellsSize = c.tellsSize;
        // Static because iosDevAdd links this header itself into the device list, so it must
        // outlive the block.
        static DEV_HDR device{};
        const int driver = vx::iosDrvInstall(nullptr, nullptr, sizedOpen, sizedClose, nullptr, nullptr, sizedIoctl);
        EXPECT_EQ(vx::iosDevAdd(&device, "/disk", driver), OK);
        const StatusCode result = DiskInterface::GetInstance().Initialize();
        EXPECT_EQ(result.ok(), c.loads);
        EXPECT_EQ(sizesSeen, c.sizes);
        EXPECT_EQ(DiskInterface::GetInstance().SlotCount(), c.loads ? 6u : 0u);
    });
}

// The first request is 64 bytes long. A driver that needs 72 and says so gets a second one, hence
// 64 then 72. A refusal that leaves the size unchanged, or one with another status, ends the
// attempt after the first.
INSTANTIATE_TEST_SUITE_P(
    Drivers, CapabilitiesSize,
    ::testing::Values(SizeCase{"larger", 72, DISK_ERROR_COMMAND_BAD_PARAMS, true, true, {64, 72}},
                      SizeCase{"refusedWithoutASize", 72, DISK_ERROR_COMMAND_BAD_PARAMS, false, false, {64}},
                      SizeCase{"otherRefusal", 72, DISK_ERROR_UNSUPPORTED_COMMAND, false, false, {64}},
                      SizeCase{"ownSize", 64, DISK_ERROR_COMMAND_BAD_PARAMS, true, true, {64}}),
    [](const auto& info) { return std::string(info.param.name); });

// The board facts are read once a process: each case in a child.
TEST(BoardFacts, ABoardTypeReadThatFailsAnswersMinusOneThenZeroWithoutAskingAgain)
{
    childtest::passesInChild([] {
        kernelstandin::state().boardInfoResult = -1;
        // The failed read is spent: the next call answers 0 although a read would now succeed, and
        // the count stays at 1.
        EXPECT_EQ(rtpGetBoardType(), UINT32(-1));
        kernelstandin::state().boardInfoResult = 0;
        EXPECT_EQ(rtpGetBoardType(), 0u);
        EXPECT_EQ(kernelstandin::state().boardInfoReads, 1);
    });
}

TEST(BoardFacts, SlotTypesAreAskedForUntilOneReadSucceeds)
{
    childtest::passesInChild([] {
        kernelstandin::state().boardType = 7;
        EXPECT_EQ(rtpGetBoardType(), 7u);
        EXPECT_EQ(rtpGetBoardType(), 7u);
        kernelstandin::state().boardInfoResult = -1;
        // Unlike the board type, a failed slot type read is tried again. The three reads are the
        // board type, this failure and the success for slot 5. Slots 0 and 6 are then answered
        // without another read.
        EXPECT_EQ(rtpGetSlotType(0), UINT32(-1));
        kernelstandin::state().boardInfoResult = 0;
        kernelstandin::state().slotTypes[5] = 3;
        EXPECT_EQ(rtpGetSlotType(5), 3u);
        EXPECT_EQ(rtpGetSlotType(0), 1u);
        EXPECT_EQ(rtpGetSlotType(6), UINT32(-1)) << "no seventh slot";
        EXPECT_EQ(kernelstandin::state().boardInfoReads, 3) << "board type once, slot types until read";
    });
}

} // namespace
