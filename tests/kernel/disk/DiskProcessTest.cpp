// The slot devices as a loaded process image uses them over the real
// kernel: insert events acknowledged through the raw disk system call,
// 64 MiB written and read back in requests that complete by message.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

#include "kernel/disk/diskNewDisk.h"
#include "kernel/services/customSystemCalls.h"
#include "platform/vx/rtpLib.h"
#include "tests/kernel/disk/DiskDeviceTestSupport.h"
#include "tests/kernel/disk/images/DiskProcessAbi.h"
#include "tests/support/ProcessEnd.h"

namespace {

using namespace diskdevtest;
using namespace zelko::abi;

class DiskProcess : public DiskDeviceFixture {
protected:
    static void SetUpTestSuite()
    {
        DiskDeviceFixture::SetUpTestSuite();
        static const bool registered = [] {
            launchtest::StdoutCapture quiet;
            qvRegisterSysCalls(1);
            return true;
        }();
        ASSERT_TRUE(registered);
    }

    // Runs the image on `slot`, among `inserts` inserted slots, to its end; what it printed, by key.
    std::map<std::string, std::string> run(unsigned slot, unsigned inserts)
    {
        std::filesystem::path romfs = std::filesystem::path(adapter->stateFolder()).parent_path() / "romfs";
        std::filesystem::copy_file(ZELKO_DISK_PROCESS_IMAGE, romfs / "diskProcess.vxe",
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(processend::watch());
        launchtest::StdoutCapture out;
        const std::string slotText = std::to_string(slot);
        const std::string insertsText = std::to_string(inserts);
        const char* argv[] = {"/romfs/diskProcess.vxe", slotText.c_str(), insertsText.c_str(), nullptr};
        RTP_ID id = vx::rtpSpawn(argv[0], argv, nullptr, 100, 256 * 1024, 0, 0);
        EXPECT_NE(id, RTP_ID_ERROR);
        std::optional<int> status = processend::waitEnded(id, std::chrono::seconds(300));
        EXPECT_TRUE(status.has_value()) << "the image did not end";
        EXPECT_EQ(status.value_or(-1), 0);
        mOutput = out.text();
        std::map<std::string, std::string> seen;
        std::istringstream lines(mOutput);
        for (std::string line; std::getline(lines, line);) {
            size_t equals = line.find('=');
            if (line.rfind("image: ", 0) == 0 && equals != std::string::npos) {
                seen[line.substr(7, equals - 7)] = line.substr(equals + 1);
            }
        }
        return seen;
    }

    // Whether the slot's image file holds what the image wrote.
    bool imageHoldsPattern(unsigned slot) const
    {
        for (UINT64 at = 0; at < diskimage::kWrittenBytes; at += diskimage::kRequestBytes) {
            std::vector<UINT8> bytes = imageBytes(slot, at, diskimage::kRequestBytes);
            for (UINT32 n = 0; n < diskimage::kRequestBytes; n += 4) {
                UINT32 word = 0;
                memcpy(&word, bytes.data() + n, 4);
                if (word != diskimage::patternWord(at + n)) {
                    return false;
                }
            }
        }
        return true;
    }

    std::string mOutput;
};

TEST_F(DiskProcess, AcknowledgesWritesAndReadsBack64MiBThroughTheSystemCall)
{
    startWith(2, {0, 1});
    const std::string requests = std::to_string(diskimage::kRequests);
    auto seen = run(0, 2);
    ASSERT_EQ(seen["ready"], "1") << mOutput.substr(0, 4000);
    EXPECT_EQ(seen["event.seqno"], std::to_string(diskGetInsertionSequenceNumber(0)));
    EXPECT_EQ(seen["before.read"], std::to_string(DISK_ERROR_DISK_NOT_PRESENT));
    EXPECT_EQ(seen["before.readStatus"], std::to_string(DISK_ERROR_DISK_NOT_PRESENT));
    for (const char* key : {"before.availability", "before.connected", "before.getSeqno", "ack", "ack.status",
                            "after.connected", "device.getSeqno"}) {
        EXPECT_EQ(seen[key], "0") << key;
    }
    EXPECT_EQ(seen["before.drivemap"], "3");
    EXPECT_EQ(seen["before.connectedDrives"], "1");
    EXPECT_EQ(seen["before.seqno"], seen["event.seqno"]);
    EXPECT_EQ(seen["device.open"], "1");
    EXPECT_EQ(seen["device.seqno"], seen["event.seqno"]);
    EXPECT_EQ(seen["device.badPacket"], "-1");
    EXPECT_NE(diskCheckLastInsertionAcknowledged(1), 0) << "the other slot's insert event acknowledged too";

    for (const char* what : {"write", "read"}) {
        const std::string key = what;
        EXPECT_EQ(seen[key + ".pending"], requests) << what;
        EXPECT_EQ(seen[key + ".matched"], requests) << what << ": one {queue id, sequence number, 0} each";
        EXPECT_EQ(seen[key + ".extra"], "0") << what;
        EXPECT_EQ(seen[key + ".firstFailure"], "0") << what;
    }
    EXPECT_EQ(seen["flush.matched"], "1") << seen["flush.firstFailure"];
    EXPECT_EQ(seen["read.equal"], requests);
    EXPECT_EQ(seen["sync"], "0");
    EXPECT_EQ(seen["sync.status"], "0");
    EXPECT_EQ(seen["sync.messages"], "0") << "sequence number 0 posts nothing";
    EXPECT_TRUE(imageHoldsPattern(0)) << "the 64 MiB are in the slot's image";

    EXPECT_EQ(seen["badSlot"], "-1");
    EXPECT_EQ(seen["badSlot.status"], std::to_string(DISK_ERROR_COMMAND_BAD_PARAMS));
    EXPECT_EQ(seen["tooLong"], std::to_string(DISK_ERROR_COMMAND_BAD_PARAMS));
    EXPECT_EQ(seen["tooLong.status"], std::to_string(DISK_ERROR_COMMAND_BAD_PARAMS));
    EXPECT_EQ(seen["badBuffer"], std::to_string(DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS));
    EXPECT_EQ(seen["badBuffer.status"], std::to_string(DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS));
    EXPECT_EQ(seen["badIdentify"], std::to_string(DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS));
    EXPECT_EQ(seen["badPacket"], "-1");
    EXPECT_EQ(seen["refused.messages"], "0") << "a refused request posts nothing";
    EXPECT_NE(mOutput.find("Failure DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS Detected on Exit"), std::string::npos)
        << "the refused read's exit dump";
}

} // namespace
