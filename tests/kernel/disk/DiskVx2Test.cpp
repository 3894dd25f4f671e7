/*
 * Drives the "/disk" device the way a calling process does, with request structures passed to
 * ioctl, and checks what comes back. A request goes through the device to the disk code and on to
 * a test adapter holding an SSD image in slot 1. Two results must be kept apart: the ioctl's
 * return value tells whether the request itself could be handled, while the outcome of the command
 * is written into the request's header. The adapter's log of sent packets shows whether anything
 * reached the drive, so tests clear it just before the step they examine. Firmware update is the
 * exception, called directly and not through the device.
 */
#include "kernel/disk/diskVx2.h"
#include "kernel/disk/diskDataCommands.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/vx/ioLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace {

using namespace zelko::abi;
using testconsole::consoleOf;

constexpr unsigned kSlots = 4;
constexpr unsigned kDiskSlot = 1;
constexpr unsigned kEmptySlot = 2;
constexpr UINT64 kSectors = 64 * 1024;

// A list of the process's shape: the count, then the elements.
struct Sgl {
    UINT32 count;
    DiskSglElement elements[4];
};
// Tests cast an Sgl to Disk2Sgl, which only works while the elements start at the same offset in
// both.
static_assert(offsetof(Sgl, elements) == offsetof(Disk2Sgl, elements));

// An aligned transfer buffer of `sectors` 512-byte sectors.
struct SectorBuffer {
    // The 32 spare bytes let data() round up without running past the end.
    explicit SectorBuffer(UINT32 sectors) : bytes(sectors * 512 + 32) {}
    UINT8* data()
    {
        // Adding 31 and masking rounds up to a 32-byte boundary: 0x1008 becomes 0x1020, and 0x1020
        // stays.
        return reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(bytes.data()) + 31) & ~uintptr_t(31));
    }
    std::vector<UINT8> bytes;
};

// The 5 test slots with an SSD in slot 1, the interface started and "/disk"
// open.
class DiskVx2Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the disk is inserted before the adapter starts, and its drive is
        // configured before the interface is initialised and opened.
        adapter.insertDisk(kDiskSlot, "ssd", kSectors);
        consoleOf([&] {
            // An ASSERT inside a lambda leaves only the lambda, so after a failure here SetUp
            // still goes on to the open.
            ASSERT_EQ(adapter.start(), 1);
            configureDrive(kDiskSlot);
            ASSERT_EQ(diskVx2InterfaceInitialise(), 1);
        });
        fd = vx::open(kDiskVx2DeviceName, O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0) {
            (void)vx::close(fd);
        }
    }

    void configureDrive(unsigned slot)
    {
        // Waits for the drive to be ready, so the check for an initialisation error sees the final
        // flags.
        adapter.attachReady(slot);
        ASSERT_FALSE(diskCheckAnyDiskFlags(slot, DISK_FLAG_INIT_ERROR));
    }

    template <typename Request>
    int send(Request* request)
    {
        int result = 0;
        // The ioctl's function code is 0 because the command travels in the request header.
        // Console output is captured and dropped, and the result leaves the lambda by reference.
        consoleOf([&] { result = vx::ioctl(fd, 0, request); });
        return result;
    }

    template <typename Request>
    static Request requestFor(UINT16 command, UINT16 flags = 0)
    {
        Request request;
        // The zeroing covers padding too, so whole requests can be compared byte by byte.
        memset(&request, 0, sizeof request);
        request.header.command.base = command;
        request.header.command.flags = flags;
        // A marker status: if it is still there after a call, nothing wrote a status to the
        // request.
        request.header.status.base = 0xBEEF;
        return request;
    }

    DiskInterfaceReturnCode transfer(UINT16 command, UINT64 lba, UINT32 sectors, void* buffer)
    {
        // The list lives on this stack frame, which is enough because the status is read as soon
        // as the ioctl returns.
        Sgl list{1, {{sectors, buffer}}};
        auto request = requestFor<Disk2TransferRequest>(command, DISK_COMMAND_FLAG_OXA_SGL);
        request.slot = kDiskSlot;
        request.startLba = lba;
        request.lengthInLba = sectors;
        request.sgl = reinterpret_cast<Disk2Sgl*>(&list);
        // A transfer that fails still makes the ioctl return 0; the failure is in the status
        // returned to the caller.
        EXPECT_EQ(send(&request), 0);
        return DiskInterfaceReturnCode(request.header.status.base);
    }

    std::vector<UINT8> readBack(UINT64 lba, UINT32 sectors)
    {
        SectorBuffer buffer(sectors);
        EXPECT_EQ(transfer(DISK_2_READ_CMD, lba, sectors, buffer.data()), DISK_OK);
        // The bytes are copied out because the sector buffer ends with this function.
        return std::vector<UINT8>(buffer.data(), buffer.data() + sectors * 512);
    }

    // The identity strings as "/disk" packs them, each terminated.
    static std::string packedIdentity()
    {
        const DiskConfigIdentifyBuffer& id = diskGetDriveInfo(kDiskSlot, 0)->driveConfig.identify;
        std::string packed;
        // The order has to match the device's packing. wwName comes last, and the short-buffer
        // test relies on that to work out its position.
        for (const char* field : {id.vendorId, id.productId, id.driveType, id.fwRevision, id.serialNumber, id.wwName}) {
            packed += field;
            packed += '\0';
        }
        return packed;
    }

    disktest::DiskTestAdapter adapter{kSlots};
    int fd = -1;
};

TEST_F(DiskVx2Device, InterfaceCapabilitiesComeFromTheDeviceRecord)
{
    auto request = requestFor<Disk2InterfaceCapabilitiesRequest>(DISK_2_GET_INTERFACE_CAPABILITIES_CMD);
    request.requestSize = sizeof request;
    // A nonzero seed, so the 0 expected below shows that the device wrote the field.
    request.capabilitiesBitmap = 77;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_OK);
    EXPECT_EQ(request.slotCount, kSlots);
    EXPECT_EQ(request.adapterCount, diskAdapterTotalCount);
    EXPECT_EQ(request.capabilitiesBitmap, 0u);
    EXPECT_EQ(request.maxSGLLength, 128u);
    EXPECT_EQ(request.defaultTimeout, 28u);

    auto small = requestFor<Disk2InterfaceCapabilitiesRequest>(DISK_2_GET_INTERFACE_CAPABILITIES_CMD);
    // A size too small for the structure is refused, the needed size of 64 replaces it, and the
    // other fields stay unfilled.
    small.requestSize = 40;
    EXPECT_EQ(send(&small), 0);
    EXPECT_EQ(small.header.status.base, DISK_ERROR_COMMAND_BAD_PARAMS);
    EXPECT_EQ(small.requestSize, 64u);
    EXPECT_EQ(small.slotCount, 0u);
}

TEST_F(DiskVx2Device, DriveCapabilitiesIntoATenByteBufferGiveItsBytesAndTheSizeNeeded)
{
    std::string packed = packedIdentity();
    // Makes sure that ten bytes really cut the strings short.
    ASSERT_GT(packed.size(), 10u);
    char buffer[128];
    // The filler makes a write past the tenth byte visible at buffer[10].
    memset(buffer, 0x7E, sizeof buffer);
    auto request = requestFor<Disk2DiskCapabilitesRequest>(DISK_2_GET_DRIVE_CAPABILITIES_CMD);
    request.slot = kDiskSlot;
    request.requestSize = sizeof request;
    request.bufferPtr = buffer;
    request.bufferSize = 10;
    // Input that the device must leave as it is, checked after the call.
    request.validAttributes = 0x5A;
    EXPECT_EQ(send(&request), 0);

    EXPECT_EQ(request.header.status.base, DISK_ERROR_COMMAND_BAD_PARAMS);
    EXPECT_EQ(std::string(buffer, 10), packed.substr(0, 10));
    EXPECT_EQ(buffer[10], 0x7E) << "nothing past the buffer";
    // The size field works both ways: it goes in as 10 and comes back as the length needed for all
    // the strings, so a caller can retry with enough room.
    EXPECT_EQ(request.bufferSize, packed.size());
    EXPECT_EQ(request.size, kSectors);
    EXPECT_EQ(request.rotationalSpeed, diskGetDriveInfo(kDiskSlot, 0)->driveConfig.rpm);
    EXPECT_EQ(request.validAttributes, 0x5Au);
    EXPECT_EQ(request.vendorId, buffer);
    size_t wwNameLength = strlen(diskGetDriveInfo(kDiskSlot, 0)->driveConfig.identify.wwName);
    // String pointers are worked out as if everything had fitted, so they can point past the
    // caller's buffer. With 60 packed bytes and a 16-character name it would be offset 60 - 16 - 1
    // = 43, beyond the ten bytes written. A caller must check the status before following them.
    EXPECT_EQ(request.wwName, buffer + packed.size() - wwNameLength - 1) << "where it would start";
}

TEST_F(DiskVx2Device, DriveCapabilitiesPackEveryIdentityStringWhenThereIsRoom)
{
    const DiskDriveConfiguration& config = diskGetDriveInfo(kDiskSlot, 0)->driveConfig;
    std::string packed = packedIdentity();
    char buffer[256] = {};
    auto request = requestFor<Disk2DiskCapabilitesRequest>(DISK_2_GET_DRIVE_CAPABILITIES_CMD);
    request.slot = kDiskSlot;
    request.requestSize = sizeof request;
    request.bufferPtr = buffer;
    request.bufferSize = sizeof buffer;
    EXPECT_EQ(send(&request), 0);

    EXPECT_EQ(request.header.status.base, DISK_OK);
    EXPECT_EQ(request.requestSize, 92u);
    // On success the size keeps the caller's value and isn't reduced to the length used.
    EXPECT_EQ(request.bufferSize, sizeof buffer);
    EXPECT_EQ(std::string(buffer, packed.size()), packed);
    EXPECT_STREQ(request.vendorId, config.identify.vendorId);
    EXPECT_STREQ(request.productId, config.identify.productId);
    EXPECT_STREQ(request.driveType, config.identify.driveType);
    EXPECT_STREQ(request.fwRevision, config.identify.fwRevision);
    EXPECT_STREQ(request.serialNumber, config.identify.serialNumber);
    EXPECT_STREQ(request.wwName, config.identify.wwName);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(request.serialNumber).rfind("DISKTEST0001", 0), 0u) << "the drive's own identity";
}

TEST_F(DiskVx2Device, DriveCapabilitiesRefuseAShortRequestAndABufferNotTheCallers)
{
    auto request = requestFor<Disk2DiskCapabilitesRequest>(DISK_2_GET_DRIVE_CAPABILITIES_CMD);
    request.slot = kDiskSlot;
    // The short size is replaced by 92 in the request, and the next send relies on that to get
    // past the size check.
    request.requestSize = 60;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_ERROR_COMMAND_BAD_PARAMS);
    EXPECT_EQ(request.requestSize, 92u);
    EXPECT_EQ(request.vendorId, nullptr);

    // A low address that doesn't belong to the caller. It must come back as a status, not as a
    // fault while the strings are copied.
    request.bufferPtr = reinterpret_cast<char*>(uintptr_t(0x40));
    request.bufferSize = 64;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);

    // The bad buffer pointer is still in the request, so this also shows that a missing disk is
    // reported ahead of a bad address.
    request.slot = kEmptySlot;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_ERROR_DISK_NOT_PRESENT);
}

TEST_F(DiskVx2Device, DriveStatusOfAnEmptySlotIsNotPresentWithEveryAttributeZero)
{
    // Slot 99 lies beyond the four slots and must give the same answer as an empty one, without
    // any table being read out of bounds.
    for (UINT32 slot : {kEmptySlot, 99u}) {
        auto request = requestFor<Disk2DriveStatusRequest>(DISK_2_GET_DRIVE_STATUS_CMD);
        request.slot = slot;
        // The filler proves that the zeros checked below were written by the device and weren't
        // there before.
        memset(request.attributes, 0x55, sizeof request.attributes);
        EXPECT_EQ(send(&request), 0);
        EXPECT_EQ(request.header.status.base, DISK_ERROR_DISK_NOT_PRESENT) << slot;
        for (const Disk2Attribute& attribute : request.attributes) {
            EXPECT_EQ(attribute.value, 0) << slot;
            EXPECT_EQ(attribute.valid, 0) << slot;
        }
    }
}

TEST_F(DiskVx2Device, DriveStatusOfADriveReadsItsAttributes)
{
    auto request = requestFor<Disk2DriveStatusRequest>(DISK_2_GET_DRIVE_STATUS_CMD);
    request.slot = kDiskSlot;
    memset(request.attributes, 0x55, sizeof request.attributes);
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_OK);
    const DiskDriveConfiguration& config = diskGetDriveInfo(kDiskSlot, 0)->driveConfig;
    // The supported set is the bitwise OR of what the drive offers through SMART and through sense
    // data.
    EXPECT_EQ(request.supportedAttributes, config.ataSmart | config.scsiSense);
    // Attributes from 4 up stay zero and invalid even for a drive that is present.
    for (UINT32 id = 4; id < kDisk2AttributeCount; ++id) {
        EXPECT_EQ(request.attributes[id].value, 0) << id;
        EXPECT_EQ(request.attributes[id].valid, 0) << id;
    }
}

TEST_F(DiskVx2Device, CommandsKnownOnlyByNameLeaveTheRequestUnchanged)
{
    for (UINT16 command : {UINT16(DISK_2_FLUSH_WRITE_CACHE_CMD), UINT16(DISK_2_SET_DRIVE_MODE_CMD), UINT16(9999)}) {
        auto request = requestFor<Disk2DriveStatusRequest>(command);
        // Everything after the header is filled so that a change to any field shows, which relies
        // on slot coming straight after the header. The slot is then made valid, so an empty bay
        // can't be why nothing happens.
        memset(&request.slot, 0xA5, sizeof request - sizeof request.header);
        request.slot = kDiskSlot;
        auto before = request;
        EXPECT_EQ(send(&request), 0) << command;
        // The comparison includes the header, so the marker status must survive too.
        EXPECT_EQ(memcmp(&before, &request, sizeof request), 0) << command;
    }
}

TEST_F(DiskVx2Device, InsertStatusTellsAnInsertionIssue)
{
    auto request = requestFor<Disk2InsertStatusRequest>(DISK_2_GET_DRIVE_INSERT_STATUS_CMD);
    request.slot = kDiskSlot;
    // Seeded so that the 0 expected afterwards proves that the device clears it.
    request.reserved = 9;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_OK);
    EXPECT_EQ(request.reserved, 0u);

    // Only this attribute changes between the two sends, so it alone turns the status into a start
    // failure.
    diskChangeDiskAttributes(kDiskSlot, DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0);
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_ERROR_DISK_START_FAILED);
}

TEST_F(DiskVx2Device, WriteThenReadReturnsTheDataAndFlushedItIsOnTheImage)
{
    SectorBuffer data(16);
    for (UINT32 i = 0; i < 16 * 512; ++i) {
        // Neighbouring bytes differ, so shifted data shows up: index 0 gives 3, index 1 gives 10,
        // and index 37 wraps from 262 to 6.
        data.data()[i] = UINT8(i * 7 + 3);
    }
    EXPECT_EQ(transfer(DISK_2_WRITE_CMD, 100, 16, data.data()), DISK_OK);
    EXPECT_EQ(readBack(100, 16), std::vector<UINT8>(data.data(), data.data() + 16 * 512));

    // A finished write may still be in the drive's cache, so the image file is read only after a
    // flush.
    ASSERT_EQ(diskFlushCacheBySlot(kDiskSlot, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
    // Reads from the start of the image up to the end of the written range: 100 + 16 = 116
    // sectors.
    std::string image = teststate::hostReadHead(adapter.imagePath(kDiskSlot), 116 * 512);
    ASSERT_EQ(image.size(), 116u * 512);
    EXPECT_EQ(memcmp(image.data() + 100 * 512, data.data(), 16 * 512), 0);
}

TEST_F(DiskVx2Device, ATransferWithoutItsFlagLeavesTheRequestAsItWas)
{
    SectorBuffer buffer(1);
    Sgl list{1, {{1, buffer.data()}}};
    auto request = requestFor<Disk2TransferRequest>(DISK_2_READ_CMD);
    request.slot = kDiskSlot;
    request.lengthInLba = 1;
    request.sgl = reinterpret_cast<Disk2Sgl*>(&list);
    // Attaching the drive has already sent packets, so the log is cleared to show this request
    // alone.
    adapter.clearSent(kDiskSlot);
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, 0xBEEF);
    EXPECT_TRUE(adapter.sent(kDiskSlot).empty());
}

TEST_F(DiskVx2Device, ABadListFailsTheTransferAndSendsNothing)
{
    SectorBuffer buffer(8);
    Sgl good{1, {{8, buffer.data()}}};
    // The first element is good and the lengths add up to the 8 sectors asked for, so only the
    // second element's address can cause the refusal.
    Sgl badBuffer{2, {{4, buffer.data()}, {4, reinterpret_cast<void*>(uintptr_t(0x80))}}};
    // The count is one above the limit while only one element is really filled in, so the count
    // has to be refused before the elements are walked.
    Sgl tooLong{kDiskRawSglMax + 1, {{8, buffer.data()}}};
    Sgl empty{0, {}};
    // Eight bytes past a 32-byte boundary. Its 4 sectors match the transfer length, which leaves
    // alignment as the only cause.
    Sgl misaligned{1, {{4, buffer.data() + 8}}};
    const struct {
        const char* name;
        void* list;
        UINT32 sectors;
        DiskInterfaceReturnCode expected;
    } cases[] = {
        {"list not the caller's", reinterpret_cast<void*>(uintptr_t(0x100)), 8, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS},
        {"buffer not the caller's", &badBuffer, 8, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS},
        {"513 elements", &tooLong, 8, DISK_ERROR_COMMAND_BAD_PARAMS},
        {"no elements", &empty, 8, DISK_ERROR_COMMAND_BAD_PARAMS},
        {"buffers shorter than the transfer", &good, 9, DISK_ERROR_COMMAND_BAD_PARAMS},
        {"buffer off a cache line", &misaligned, 4, DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT},
    };
    for (const auto& c : cases) {
        for (UINT16 command : {UINT16(DISK_2_READ_CMD), UINT16(DISK_2_WRITE_CMD)}) {
            // Cleared on each round, so the empty log below speaks for this list and this command
            // only.
            adapter.clearSent(kDiskSlot);
            auto request = requestFor<Disk2TransferRequest>(command, DISK_COMMAND_FLAG_OXA_SGL);
            request.slot = kDiskSlot;
            request.lengthInLba = c.sectors;
            request.sgl = static_cast<Disk2Sgl*>(c.list);
            EXPECT_EQ(send(&request), 0);
            EXPECT_EQ(request.header.status.base, c.expected) << c.name << " " << command;
            EXPECT_TRUE(adapter.sent(kDiskSlot).empty()) << c.name;
        }
    }
}

TEST_F(DiskVx2Device, ARequestNotTheCallersFailsTheIoctl)
{
    // With no readable request there is nowhere to put a status, so here the ioctl's own return
    // value carries the error.
    EXPECT_EQ(send(reinterpret_cast<Disk2RequestHeader*>(uintptr_t(0x200))), ERROR);
}

TEST_F(DiskVx2Device, FreeBlocksTrimsTheRangeToZeros)
{
    SectorBuffer data(8);
    memset(data.data(), 0xC3, 8 * 512);
    ASSERT_EQ(transfer(DISK_2_WRITE_CMD, 200, 8, data.data()), DISK_OK);
    auto request = requestFor<Disk2FreeRequest>(DISK_2_FREE_BLOCKS_CMD);
    request.slot = kDiskSlot;
    // Sectors 200 to 207 are written and 202 to 205 freed. In the data read back, the freed part
    // starts at 2 x 512 = 1024 bytes and ends at 3072, with the old pattern on both sides.
    request.startLba = 202;
    request.lengthInLba = 4;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_OK);
    std::vector<UINT8> back = readBack(200, 8);
    EXPECT_EQ(std::vector<UINT8>(back.begin(), back.begin() + 1024), std::vector<UINT8>(1024, 0xC3));
    EXPECT_EQ(std::vector<UINT8>(back.begin() + 1024, back.begin() + 3072), std::vector<UINT8>(2048, 0));
    EXPECT_EQ(std::vector<UINT8>(back.begin() + 3072, back.end()), std::vector<UINT8>(1024, 0xC3));

    request.slot = kEmptySlot;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_ERROR_DISK_NOT_PRESENT);
}

TEST_F(DiskVx2Device, FreeDiskFreesTheDriveInPassesOfGrowingLength)
{
    SectorBuffer data(1);
    memset(data.data(), 0x3C, 512);
    // Marks the first, middle and last sectors (0, 32768 and 65535), so a pass that stops short or
    // misses an end is noticed.
    for (UINT64 lba : {UINT64(0), kSectors / 2, kSectors - 1}) {
        ASSERT_EQ(transfer(DISK_2_WRITE_CMD, lba, 1, data.data()), DISK_OK);
    }
    // Drops the log of the writes above before the trims are counted.
    adapter.clearSent(kDiskSlot);
    auto request = requestFor<Disk2FreeRequest>(DISK_2_FREE_DISK_CMD);
    request.slot = kDiskSlot;
    EXPECT_EQ(send(&request), 0);
    EXPECT_EQ(request.header.status.base, DISK_OK);
    size_t trims = 0;
    for (const disktest::SentPacket& sent : adapter.sent(kDiskSlot)) {
        // 0x06 is the ATA command DATA SET MANAGEMENT, which carries a trim.
        trims += sent.packet.command == 0x06 ? 1 : 0;
    }
    // With 65536 sectors the lengths run 64, 128, 256 and so on up to 65536, which makes 11
    // passes. The check is a minimum, since one pass may take more than one packet.
    EXPECT_GE(trims, 11u) << "passes of 1/1024 of the capacity, doubling up to all of it";
    for (UINT64 lba : {UINT64(0), kSectors / 2, kSectors - 1}) {
        EXPECT_EQ(readBack(lba, 1), std::vector<UINT8>(512, 0)) << lba;
    }
}

TEST_F(DiskVx2Device, FirmwareUpdateSendsTheCallersListOnlyWithItsFlag)
{
    SectorBuffer image(4);
    memset(image.data(), 0x5E, 4 * 512);
    Sgl list{1, {{4, image.data()}}};
    // The command number is 0 because the handler is called directly and no dispatch looks at it.
    // The same request then goes through three stages: no flag, a bad list, and a good list.
    auto request = requestFor<Disk2FirmwareUpdateRequest>(0);
    request.slot = kDiskSlot;
    request.sizeInBytes = 4 * 512;
    request.sgl = reinterpret_cast<Disk2Sgl*>(&list);
    adapter.clearSent(kDiskSlot);
    consoleOf([&] { diskFirmwareUpdate(nullptr, &request); });
    EXPECT_EQ(request.header.status.base, 0xBEEF);
    EXPECT_TRUE(adapter.sent(kDiskSlot).empty());

    request.header.command.flags = DISK_COMMAND_FLAG_OXA_SGL;
    // The flag is now set, so the list pointer is used for the first time and must be checked
    // before anything is sent.
    request.sgl = reinterpret_cast<Disk2Sgl*>(uintptr_t(0x300));
    consoleOf([&] { diskFirmwareUpdate(nullptr, &request); });
    EXPECT_EQ(request.header.status.base, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
    EXPECT_TRUE(adapter.sent(kDiskSlot).empty());

    request.sgl = reinterpret_cast<Disk2Sgl*>(&list);
    consoleOf([&] { diskFirmwareUpdate(nullptr, &request); });
    std::vector<disktest::SentPacket> sent = adapter.sent(kDiskSlot);
    ASSERT_EQ(sent.size(), 1u);
    // Either form of ATA DOWNLOAD MICROCODE will do: 0x92, or its DMA variant 0x93.
    EXPECT_TRUE(sent[0].packet.command == 0x92 || sent[0].packet.command == 0x93) << int(sent[0].packet.command);
    EXPECT_EQ(sent[0].packet.dataLengthInBytes, 4u * 512);
    EXPECT_EQ(sent[0].dataOut, std::vector<UINT8>(4 * 512, 0x5E));
}

} // namespace
