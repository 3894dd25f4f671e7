// Shared by the slot devices' tests: the interface started over the test
// adapter with disks in chosen bays, raw packets with their lists as a
// process lays them out, and the process's ends of "/PNPMQ0" and the
// completion queues.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "abi/objectNames.h"
#include "abi/rtpEventRecords.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/oxProcfs.h"
#include "platform/vx/msgQLib.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/Eventually.h"
#include "tests/support/GuardedPage.h"
#include "tests/support/LaunchTestSupport.h"

namespace diskdevtest {

using zelko::abi::DiskIOCompleteMessage;
using zelko::abi::RtpEventMessage;

constexpr const char* kProfile = "rotating";
constexpr UINT64 kSectors = 1ull << 21; // 1 GiB, sparse

// Whole 512-byte units on a cache line, as the process's buffers are.
class Buffer {
public:
    // Takes 32 spare bytes and rounds the start up to a multiple of 32: storage at 0x1010 gives
    // 0x1020. At most 31 bytes are skipped, so the units still fit. mSize has to be declared
    // before mStorage, whose size is computed from it.
    explicit Buffer(UINT32 units) : mSize(size_t(units) * 512), mStorage(mSize + 32)
    {
        auto at = reinterpret_cast<uintptr_t>(mStorage.data());
        mAligned = reinterpret_cast<UINT8*>((at + 31) & ~uintptr_t(31));
    }
    // n * 131 alone repeats every 256 bytes and would make all units alike. Adding n / 512 moves
    // each unit on by one: unit 0 starts with the seed, unit 1 with seed + 1. This lets a
    // misplaced unit show, up to 256 units.
    void pattern(UINT8 seed)
    {
        for (size_t n = 0; n < mSize; ++n) {
            mAligned[n] = UINT8(n * 131 + seed + n / 512);
        }
    }
    UINT8* data() { return mAligned; }
    size_t size() const { return mSize; }
    std::vector<UINT8> contents() const { return std::vector<UINT8>(mAligned, mAligned + mSize); }

private:
    size_t mSize;
    std::vector<UINT8> mStorage;
    // Points into mStorage, which keeps its size after the constructor.
    UINT8* mAligned = nullptr;
};

// A scatter-gather packet with its list right behind it.
struct SglRequest {
    DiskRawPacket packet;
    // One element more than the limit, so a test can also build a list that is too long.
    DiskSglElement list[zelko::abi::kDiskRawSglMax + 1];
};
// The list must begin at the first byte behind the packet, so padding between the two would break
// the layout.
static_assert(offsetof(SglRequest, list) == sizeof(DiskRawPacket));

// The argument travels in number_of_drives whatever the command; acknowledge() passes a sequence
// number that way.
inline DiskRawPacket simplePacket(UINT32 command, UINT32 argument = 0)
{
    DiskRawPacket packet;
    memset(&packet, 0, sizeof(packet));
    packet.command = command;
    packet.number_of_drives = argument;
    return packet;
}

// `units` of `buffer` in `elements` equal pieces.
inline SglRequest sglRequest(UINT32 command, UINT64 lba, UINT32 units, Buffer& buffer, UINT64 seqno,
                             UINT32 elements = 1)
{
    SglRequest r;
    memset(&r, 0, sizeof(r));
    r.packet = simplePacket(command);
    r.packet.lba = lba;
    r.packet.nSecs = units;
    r.packet.DiskRaw_queueId = zelko::abi::DISK_QUEUE_ID_UNSPECIFIED;
    r.packet.DiskRaw_seqno = seqno;
    // For a list request pBuf carries the number of elements and not an address.
    r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(elements));
    // The units must divide evenly, as a remainder is left out of the list: 7 units in 2 elements
    // would cover only 6. elements must not be 0 nor exceed the room in the list.
    const UINT32 each = units / elements;
    for (UINT32 n = 0; n < elements; ++n) {
        // The length is in units and the address in bytes: 8 units in 2 elements give 4 each, the
        // second starting at byte 2048.
        r.list[n] = {each, buffer.data() + size_t(n) * each * 512};
    }
    return r;
}

inline UINT32 wordAt(const DiskRawPacket& packet, size_t offset)
{
    UINT32 word = 0;
    // Copied bytewise, so the offset need not be aligned.
    memcpy(&word, reinterpret_cast<const UINT8*>(&packet) + offset, sizeof(word));
    return word;
}

class DiskDeviceFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool ready = [] {
            oxProcfsInit();
            rtpEventInit();
            return CreateDataFastPathSemaphoresAndNativeQueues() == 1;
        }();
        ASSERT_TRUE(ready);
    }

    void SetUp() override
    {
        // With a mode of 0 the queue is opened only if it exists already, so the suite setup has
        // to come first.
        mEvents = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
        ASSERT_NE(mEvents, nullptr);
        drainEvents();
        // Messages left over from an earlier test would be taken for this one's.
        for (unsigned slot = 0; slot < zelko::abi::kDiskIOCompleteQueues; ++slot) {
            takeCompletions(slot);
        }
    }

    // Each inserted slot is released, so the next test's insert is reported.
    void TearDown() override
    {
        // The adapter is null when a test never called startWith(). The removals come before the
        // drain, so that events they cause are taken off as well.
        for (unsigned slot = 0; adapter != nullptr && slot < adapter->slots(); ++slot) {
            (void)rtpEventNotifyDiskRemove(0, slot);
        }
        drainEvents();
        adapter.reset();
    }

    // The interface over `slots` bays; a disk in each of `disks`, attached
    // and configured.
    void startWith(unsigned slots, std::initializer_list<unsigned> disks)
    {
        // Disks are inserted before the interface starts and attached after it.
        adapter = std::make_unique<disktest::DiskTestAdapter>(slots);
        for (unsigned slot : disks) {
            adapter->insertDisk(slot, kProfile, kSectors);
        }
        launchtest::StdoutCapture quiet;
        ASSERT_EQ(adapter->start(), 1);
        for (unsigned slot : disks) {
            adapter->attach(slot);
        }
        for (unsigned slot : disks) {
            ASSERT_TRUE(testwait::eventually([slot] {
                // Ready alone is not enough: acknowledge() needs the insertion sequence number,
                // which is 0 until the insertion is counted.
                return diskCheckDriveReadyBySlot(slot) && diskGetInsertionSequenceNumber(slot) != 0;
            })) << "slot "
                << slot;
            // Forgets the packets of the configuration, so a test sees only what it causes itself.
            adapter->clearSent(slot);
        }
    }

    // Enters at the driver's ioctl with the slot's own device. The result is the driver's return
    // value, and answers in the packet are left for the caller to read.
    int request(UINT32 slot, DiskRawPacket& packet)
    {
        return diskDriverIoctl(diskSlotTable[slot].device, kDiskDriverFioScsiCommand,
                               reinterpret_cast<_Vx_ioctl_arg_t>(&packet));
    }

    void acknowledge(UINT32 slot)
    {
        // Hands the slot's current insertion sequence number back to it.
        DiskRawPacket ack = simplePacket(zelko::abi::DISK_SET_INSERT_SEQNO_CMD, diskGetInsertionSequenceNumber(slot));
        launchtest::StdoutCapture quiet;
        ASSERT_EQ(request(slot, ack), zelko::abi::DISK_OK);
    }

    // What waits on the slot's completion queue, taken off it.
    std::vector<DiskIOCompleteMessage> takeCompletions(unsigned slot)
    {
        std::vector<DiskIOCompleteMessage> messages;
        DiskIOCompleteMessage message;
        // Never waits, and stops at the first receive that does not give a whole message, an empty
        // queue included.
        while (vx::msgQReceive(DiskIOCompleteQ[slot], reinterpret_cast<char*>(&message), sizeof(message), NO_WAIT) ==
               ssize_t(sizeof(message))) {
            messages.push_back(message);
        }
        return messages;
    }

    std::vector<RtpEventMessage> takeEvents()
    {
        std::vector<RtpEventMessage> events;
        RtpEventMessage event;
        while (vx::msgQReceive(mEvents, reinterpret_cast<char*>(&event), sizeof(event), NO_WAIT) ==
               ssize_t(sizeof(event))) {
            events.push_back(event);
        }
        return events;
    }
    void drainEvents() { (void)takeEvents(); }

    // Until the slots of `mask` are reported inserted.
    bool waitInsertMarks(UINT32 mask)
    {
        // All bits of the mask must be set, while others may be set besides.
        return testwait::eventually([mask] { return (rtpEventOrderGet() & mask) == mask; });
    }

    // A synchronous flush: what was written is in the image file then.
    void flush(UINT32 slot)
    {
        DiskRawPacket packet = simplePacket(zelko::abi::DISK_FLUSH_WRITE_CACHE_CMD);
        ASSERT_EQ(request(slot, packet), zelko::abi::DISK_OK);
    }

    // Reads the image file behind the drive and not the drive itself, so call flush() first to see
    // what was written.
    std::vector<UINT8> imageBytes(unsigned slot, UINT64 offset, size_t length) const
    {
        std::vector<UINT8> bytes(length);
        int fd = ::open(adapter->imagePath(slot).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // A range past the end of the image gives a short read and fails here.
        EXPECT_EQ(::pread(fd, bytes.data(), length, off_t(offset)), ssize_t(length));
        ::close(fd);
        return bytes;
    }

    // Null until startWith() and again after TearDown().
    std::unique_ptr<disktest::DiskTestAdapter> adapter;

private:
    MSG_Q_ID mEvents = nullptr;
};

} // namespace diskdevtest
