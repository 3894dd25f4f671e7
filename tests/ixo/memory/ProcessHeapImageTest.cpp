/*
 * Copies a separately built image into a temporary state folder, spawns it as a process of its own
 * and passes when that process ends with status zero.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "platform/vx/rtpLib.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/TempStateFolder.h"

namespace {

class ProcessHeapImage : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // The test spawns this file as /romfs/heapImage.vxe, so both paths must change together.
        std::filesystem::copy_file(ZELKO_HEAP_TEST_IMAGE, root() + "/romfs/heapImage.vxe");
        ASSERT_TRUE(processend::watch());
    }
};

// The image checks itself (HeapImage.cpp); its exit status names the
// checks that failed.
TEST_F(ProcessHeapImage, TheImagesAllocationsRunOnItsHeapAndForeignBlocksGoBack)
{
    const char* argv[] = {"/romfs/heapImage.vxe", nullptr};
    const RTP_ID id = vx::rtpSpawn(argv[0], argv, nullptr, 100, 256 * 1024, 0, 0);
    ASSERT_NE(id, RTP_ID_ERROR);
    const std::optional<int> status = processend::waitEnded(id);
    // Stops here when no status came, since the next check dereferences it.
    ASSERT_TRUE(status.has_value()) << "the image did not end";
    EXPECT_EQ(*status, 0) << "failed checks: 0x" << std::hex << *status;
}

} // namespace
