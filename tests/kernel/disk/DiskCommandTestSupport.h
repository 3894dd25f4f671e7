// What the command builder tests share: an interface started over the test
// adapter with a drive in slot 0, and readers of the bytes a packet sent.
#pragma once

#include <gtest/gtest.h>
#include <vector>

#include "kernel/disk/diskInterface.h"
#include "tests/support/DiskTestAdapter.h"

namespace diskcommandtest {

constexpr UINT32 kSlot = 0;

inline UINT32 be16(const UINT8* at) { return UINT32(at[0]) << 8 | at[1]; }
inline UINT32 be32(const UINT8* at) { return be16(at) << 16 | be16(at + 2); }
inline UINT64 be64(const UINT8* at) { return UINT64(be32(at)) << 32 | be32(at + 4); }
inline UINT64 le64(const UINT8* at)
{
    UINT64 value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | at[i];
    }
    return value;
}

inline std::vector<UINT8> cdbOf(const DiskIoTransferPacket& packet)
{
    return {packet.cdb, packet.cdb + packet.cdbLength};
}

// An adapter of one slot with a drive (`profile`, `sectors`) in it.
class DiskCommandTest : public testing::Test {
protected:
    explicit DiskCommandTest(const char* profile = "ssd", UINT64 sectors = 1ull << 21)
        : mProfile(profile), mSectors(sectors)
    {
    }

    void SetUp() override
    {
        adapter.insertDisk(kSlot, mProfile, mSectors);
        prepareDisk();
        ASSERT_EQ(adapter.start(), 1);
        // The builders need the drive only present, as a SATA drive; what a
        // case depends on of its configuration it sets itself.
        (void)diskChangeDiskFlags(kSlot, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY | DISK_FLAG_DRIVE_SATA_DRIVE,
                                  0);
    }

    // Changes the inserted drive before the interface starts.
    virtual void prepareDisk() {}

    DiskDriveConfiguration& config() { return diskGetDriveInfo(kSlot, 0)->driveConfig; }

    // Every packet sent so far, forgetting them.
    std::vector<disktest::SentPacket> takeSent()
    {
        std::vector<disktest::SentPacket> sent = adapter.sent(kSlot);
        adapter.clearSent(kSlot);
        return sent;
    }

    // Every packet answered with `code` and `data` in.
    void answerAll(DiskInterfaceReturnCode code, std::vector<UINT8> data = {})
    {
        adapter.answer(kSlot, [code, data](const DiskIoTransferPacket&) -> std::optional<disktest::Answer> {
            disktest::Answer a;
            a.code = code;
            a.dataIn = data;
            return a;
        });
    }
    disktest::DiskTestAdapter adapter{1};

private:
    const char* mProfile;
    UINT64 mSectors;
};

} // namespace diskcommandtest
