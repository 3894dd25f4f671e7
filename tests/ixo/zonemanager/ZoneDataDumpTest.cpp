// The host's bytes a zone's serial pass dumps on the error trace: in the
// development lab only, never on a deployed unit. The serial read of a
// Mirrored zone follows a failed fastest read (both copies unreadable), the
// serial write of a mirrored stripe a failed parallel write (one disk
// refuses writes).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/vx/edrLib.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"
#include "tests/support/DiskTestAdapter.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

// One row of the hex dump's printable column.
const std::string kHostText = "bytes only the lab may ever see.";

Bytes hostBytes(size_t length)
{
    Bytes bytes;
    while (bytes.size() < length) {
        bytes.insert(bytes.end(), kHostText.begin(), kHostText.end());
    }
    bytes.resize(length);
    return bytes;
}

std::optional<disktest::Answer> refuseWrites(const DiskIoTransferPacket& packet)
{
    if (packet.dir != DMA_TO_DEVICE) {
        return std::nullopt;
    }
    return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
}

// A loaded pack on four disks; `path` then runs one serial pass.
void onPack(const std::function<void(RegionStack&)>& path)
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    path(stack);
}

void serialRead(RegionStack& stack)
{
    const unsigned long zone = addZone(Entry::Mirrored, {0, 1});
    ASSERT_EQ(writeZone(zone, 0, hostBytes(8192)), StatusCode::Success);
    stack.flush();
    const Entry entry = lookup(zone);
    unsigned int copies[2] = {};
    ASSERT_EQ(entry.CalculateDataRegion(0, copies[0]).value, StatusCode::Success);
    ASSERT_EQ(entry.CalculatePrimaryRedundancyRegion(0, copies[1]).value, StatusCode::Success);
    for (unsigned int slot : copies) {
        UINT64 lba = 0;
        onProcessThread([&] {
            ASSERT_EQ(
                RegionManager::GetInstance()->GetLBA(lba, entry.mLogicalDisk[slot], entry.mRegionNumber[slot], 0).value,
                StatusCode::Success);
        });
        stack.disks().mediaError(stack.slotOf(entry.mLogicalDisk[slot]), lba, lba + 15);
    }
    StatusCode::Code read = StatusCode::Success;
    (void)readZone(zone, 0, 8192, &read);
    EXPECT_NE(read, StatusCode::Success) << "neither copy is readable";
}

void serialWrite(RegionStack& stack)
{
    const unsigned long zone = addZone(Entry::MStripe4, {0, 1, 2, 3});
    stack.disks().adapter().answer(stack.slotOf(3), refuseWrites);
    EXPECT_EQ(writeZone(zone, 0, hostBytes(65536)), StatusCode::Success) << "one copy refused";
    stack.disks().adapter().answer(stack.slotOf(3), nullptr);
}

struct DumpCase {
    const char* name;
    bool lab;
    void (*path)(RegionStack&);
    // The dump's first line (the pack's first zone after 0 and 1 is 2).
    const char* dumpLine;
    // The written bytes are what the dump shows.
    bool showsWrittenBytes;
};

class ZoneDataDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(ZoneDataDump, ShowsTheHostsBytesInTheLabOnly)
{
    const DumpCase& c = GetParam();
    // Before the stage's child makes its first thread, which asks the mode.
    const BOOL mode = vx::edrIsDebugMode();
    vx::edrSystemDebugModeSet(c.lab ? TRUE : FALSE);
    Stages stages;
    stages.run(1, [&] { onPack(c.path); });
    vx::edrSystemDebugModeSet(mode);
    const std::string& output = stages.output();
    EXPECT_EQ(output.find(c.dumpLine) != std::string::npos, c.lab) << output;
    if (!c.lab || c.showsWrittenBytes) {
        EXPECT_EQ(output.find(kHostText) != std::string::npos, c.lab) << output;
    }
}

constexpr const char* kReadDump = "Dumping data for serial read from zone 2, offset 0\n";
constexpr const char* kWriteDump = "Dumping data for serial write to zone 2, offset 0\n";

INSTANTIATE_TEST_SUITE_P(Passes, ZoneDataDump,
                         ::testing::Values(DumpCase{"ReadInTheLab", true, serialRead, kReadDump, false},
                                           DumpCase{"ReadDeployed", false, serialRead, kReadDump, false},
                                           DumpCase{"WriteInTheLab", true, serialWrite, kWriteDump, true},
                                           DumpCase{"WriteDeployed", false, serialWrite, kWriteDump, true}),
                         [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

} // namespace
