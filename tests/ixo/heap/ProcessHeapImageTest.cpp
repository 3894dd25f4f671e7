/*
 * Spawns a separate program image as a real-time process and judges it by its exit status. A
 * delete hook stores the status under the process id and wakes the waiting test, so the hook has
 * to be installed before the process is spawned.
 */
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

#include "platform/vx/rtpLib.h"
#include "tests/support/TempStateFolder.h"

namespace {

struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<RTP_ID, int> status;
};

Ended& ended()
{
    // Allocated once and never deleted, so the hook can still use it while static objects are
    // being destroyed at exit.
    static Ended* e = new Ended;
    return *e;
}

void onProcessEnd(RTP_ID id, int status)
{
    std::lock_guard<std::mutex> lock(ended().mutex);
    ended().status[id] = status;
    ended().changed.notify_all();
}

class ProcessHeapImage : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        std::filesystem::copy_file(ZELKO_HEAP_TEST_IMAGE, root() + "/romfs/heapImage.vxe");
        // A static initializer runs once, so the hook is added a single time however many tests
        // call SetUp().
        static const bool hooked = vx::rtpDeleteHookAdd(onProcessEnd) == OK;
        ASSERT_TRUE(hooked);
    }

    static std::optional<int> WaitEnded(RTP_ID id)
    {
        std::unique_lock<std::mutex> lock(ended().mutex);
        // The condition is tested before the first wait, so a process that ended earlier is not
        // missed. After 30 seconds without an entry the result is empty.
        if (!ended().changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended().status.count(id) != 0; })) {
            return std::nullopt;
        }
        return ended().status[id];
    }
};

// The image checks itself (HeapImage.cpp); its exit status names the
// checks that failed.
TEST_F(ProcessHeapImage, TheImagesAllocationsRunOnItsHeapAndForeignBlocksGoBack)
{
    const char* argv[] = {"/romfs/heapImage.vxe", nullptr};
    const RTP_ID id = vx::rtpSpawn(argv[0], argv, nullptr, 100, 256 * 1024, 0, 0);
    ASSERT_NE(id, RTP_ID_ERROR);
    const std::optional<int> status = WaitEnded(id);
    ASSERT_TRUE(status.has_value()) << "the image did not end";
    EXPECT_EQ(*status, 0) << "failed checks: 0x" << std::hex << *status;
}

} // namespace
