// The asynchronous side of a disk queue and its classification of kernel
// disk codes, over the kernel's real disk interface on simulated disks.
#include <gtest/gtest.h>

#include <vector>

#include "abi/diskRawPacket.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/foundation/Assert.h"
#include "tests/support/DeathOutput.h"

namespace {

using namespace zelko::abi;

struct CodeCase {
    INT32 code;
    UINT16 retries;
    StatusCode::Code before;
    StatusCode::Code expected;
};

// Every code that does not stop the system, with what the record ends as.
const CodeCase kCodes[] = {
    {DISK_OK, 0, StatusCode::Success, StatusCode::Success},
    {DISK_OK, 2, StatusCode::Success, StatusCode::DM_RecoveredError},
    {DISK_ERROR_CHANNEL_MEDIA, 0, StatusCode::Success, StatusCode::DM_MediaError},
    {DISK_ERROR_CHANNEL_RECOVERED, 0, StatusCode::Success, StatusCode::DM_RecoveredChannel},
    {DISK_ERROR_CHANNEL_TIMEOUT, 0, StatusCode::Success, StatusCode::DM_DeviceTimeout},
    {DISK_ERROR_ACCESS_TIMEOUT, 0, StatusCode::Success, StatusCode::DM_DeviceTimeout},
    {DISK_ERROR_DISK_NOT_PRESENT, 0, StatusCode::Success, StatusCode::DiskNotPresent},
    {DISK_ERROR_DISK_RECOVERED, 0, StatusCode::Success, StatusCode::DM_RecoveredError},
    {DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS, 0, StatusCode::Success, StatusCode::DM_BadVirtAddress},
    {DISK_ERROR_DISK_START_FAILED, 0, StatusCode::Success, StatusCode::DM_DriveStartFailure},
    // Codes the queue does not know: a media error unless the record
    // failed already.
    {DISK_ERROR, 0, StatusCode::Success, StatusCode::MediaError},
    {DISK_ERROR, 0, StatusCode::DM_SGLTooLong, StatusCode::DM_SGLTooLong},
    {DISK_ERROR_BUSY, 0, StatusCode::Success, StatusCode::MediaError},
    {DISK_ERROR_UNSUPPORTED_COMMAND, 0, StatusCode::Success, StatusCode::MediaError},
    {-1, 0, StatusCode::Success, StatusCode::MediaError},
    {DISK_RETURN_CODE_INVALID, 0, StatusCode::Success, StatusCode::MediaError},
};

TEST(DiskQueueErrors, EachKernelCodeBecomesItsStatus)
{
    DiskQueue queue(2);
    for (const CodeCase& c : kCodes) {
        __DiskQReqStruct record;
        record.retries = c.retries;
        record.flags = c.before;
        queue.DiskErrHandler(&record, c.code);
        EXPECT_EQ(record.flags.value, c.expected) << "code " << c.code << " retries " << c.retries;
    }
}

using DiskQueueErrorsDeathTest = DeathTestFixture;

// Codes that mean a programming or adapter fault stop the system.
TEST_F(DiskQueueErrorsDeathTest, FaultCodesAreFatal)
{
    const INT32 fatal[] = {DISK_ERROR_ADAPTER,
                           DISK_ERROR_COMMAND_BAD_PARAMS,
                           DISK_ERROR_COMMAND_BAD_LBA_ADDRESS,
                           DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT,
                           DISK_IO_PENDING,
                           DISK_IO_TIMEOUT_NOTIFY};
    for (INT32 code : fatal) {
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                DiskQueue queue(1);
                __DiskQReqStruct record;
                queue.DiskErrHandler(&record, code);
            },
            "Assertion failed")
            << "code " << code;
    }
}

} // namespace
