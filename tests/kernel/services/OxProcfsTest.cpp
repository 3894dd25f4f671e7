// The kernel's procfs node: the boot loader's version and the show
// handlers' files, read as the storage process's "proc" command reads them.
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/sysBootLine.h"
#include "kernel/services/oxProcfs.h"
#include "platform/vx/ioLib.h"

#include "tests/support/IoTestSupport.h"

namespace {

// Small pieces, so that reads stop inside the text.
std::string procRead(const char* path) { return iotest::readFile(path, 5); }

class OxProcfs : public testing::Test {
protected:
    static void SetUpTestSuite() { oxProcfsInit(); }
};

TEST_F(OxProcfs, UbootGivesTheBootLoadersVersionWithoutItsPrefix)
{
    snprintf(UbootVersion, sizeof(UbootVersion), "%s", "UBOOT-2013.07-zelko");
    EXPECT_EQ(procRead("/proc/zelko/uboot"), "2013.07-zelko\n");
}

TEST_F(OxProcfs, EveryFileIsReadOnlyAndReadable)
{
    for (const char* path : {"/proc/zelko/uboot", "/proc/zelko/disk/show", "/proc/zelko/disk/log",
                             "/proc/zelko/disk/smart", "/proc/zelko/perf/j1"}) {
        EXPECT_LT(vx::open(path, O_WRONLY), 0) << path;
        (void)procRead(path);
    }
    EXPECT_NE(procRead("/proc/zelko/perf/j1"), "");
}

TEST_F(OxProcfs, HandlersHandTheirBuffersBack)
{
    // More reads than buffers: each read returns its buffer to the pool.
    for (int i = 0; i < 3 * kOxProcfsBuffers; ++i) {
        EXPECT_FALSE(procRead("/proc/zelko/uboot").empty());
    }
    char* taken[kOxProcfsBuffers];
    for (char*& buffer : taken) {
        buffer = oxProcfsBufferGet();
        ASSERT_NE(buffer, nullptr);
    }
    EXPECT_NE(taken[0], taken[1]);
    for (char* buffer : taken) {
        EXPECT_EQ(oxProcfsBufferPut(buffer), OK);
    }
    EXPECT_EQ(oxProcfsBufferSize(), 65536);
}

} // namespace
