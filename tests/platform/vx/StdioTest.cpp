/*
 * Streams that vx::fopen and vx::fdopen return are driven here with the host's ordinary stdio
 * calls. Most tests compare them with the backing files, which the fixture reads and writes
 * directly through hostRead and hostWrite. Output is buffered, so a stream must be closed before
 * hostRead can be relied on to see it. Refused opens are checked by a null result and the errno it
 * leaves.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/vx/ioLib.h"
#include "platform/vx/stdioLib.h"
#include "tests/support/IoTestSupport.h"

namespace {

class Streams : public iotest::IoFolderTest {};

TEST_F(Streams, WrittenStreamReadsBackLineByLine)
{
    FILE* out = vx::fopen("/bd0/FlashConfigData", "w");
    ASSERT_NE(out, nullptr);
    fprintf(out, "%s %s\n", "demomode", "1");
    fprintf(out, "%s %u\n", "scalefactor", 300u);
    ASSERT_EQ(fclose(out), 0);
    EXPECT_EQ(hostRead(statePath("bd0/FlashConfigData")), "demomode 1\nscalefactor 300\n");

    FILE* in = vx::fopen("/bd0/FlashConfigData", "r");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof(line), in), nullptr);
    EXPECT_STREQ(line, "demomode 1\n");
    // The file holds 11 + 16 = 27 bytes, so four back from its end is offset 23, where "300\n"
    // starts.
    ASSERT_EQ(fseek(in, -4, SEEK_END), 0);
    EXPECT_EQ(ftell(in), 23);
    ASSERT_NE(fgets(line, sizeof(line), in), nullptr);
    EXPECT_STREQ(line, "300\n");
    EXPECT_EQ(fgetc(in), EOF);
    fclose(in);
}

TEST_F(Streams, ModesCreateTruncateAppendAndUpdate)
{
    FILE* f = vx::fopen("/bd0/eventLog", "w+");
    fputs("0123456789", f);
    // An update stream needs a repositioning call between writing and reading.
    rewind(f);
    char buffer[4] = {};
    EXPECT_EQ(fread(buffer, 1, 3, f), 3u);
    EXPECT_STREQ(buffer, "012");
    fclose(f);

    f = vx::fopen("/bd0/eventLog", "a");
    fputs("AB", f);
    fclose(f);
    EXPECT_EQ(hostRead(statePath("bd0/eventLog")), "0123456789AB");

    // This mode neither truncates nor appends: "xy" replaces "01" at offset 0 and the other ten
    // bytes stay.
    f = vx::fopen("/bd0/eventLog", "r+b");
    fputs("xy", f);
    fclose(f);
    EXPECT_EQ(hostRead(statePath("bd0/eventLog")), "xy23456789AB");

    EXPECT_EQ(vx::fopen("/bd0/eventLog", "wx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(vx::fopen("/bd0/eventLog", "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Streams, PathsOutsideTheDevicesDoNotOpen)
{
    EXPECT_EQ(vx::fopen("/etc/passwd", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vx::fopen("/bd0/missing", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The path starts at a real device but climbs out of it, hence EACCES instead of ENOENT, and
    // nothing may be created outside.
    EXPECT_EQ(vx::fopen("/bd0/../escape", "w"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(std::filesystem::exists(outsidePath("escape")));
}

TEST_F(Streams, RomfsFilesReadInBinary)
{
    std::string image(70000, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        // As 7 is odd, the low byte takes all 256 values, including newline, zero and 0xFF.
        image[i] = static_cast<char>(i * 7);
    }
    hostWrite(romfsPath("runixo.vxe"), image);
    FILE* f = vx::fopen("/romfs/runixo.vxe", "rb");
    ASSERT_NE(f, nullptr);
    // Asking for one byte too many shows that the file ends exactly where the image does.
    std::string got(image.size() + 1, '\0');
    EXPECT_EQ(fread(got.data(), 1, got.size(), f), image.size());
    got.resize(image.size());
    EXPECT_EQ(got, image);
    fclose(f);
    EXPECT_EQ(vx::fopen("/romfs/runixo.vxe", "r+"), nullptr);
    EXPECT_EQ(errno, EROFS);
}

TEST_F(Streams, DescriptorBecomesAStreamThatClosesIt)
{
    int fd = vx::open("/bd0/QVCrashDiag", O_CREAT | O_WRONLY, 0666);
    FILE* f = vx::fdopen(fd, "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "crash %d\n", 1);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(vx::close(fd), ERROR); // fclose closed it
    EXPECT_EQ(hostRead(statePath("bd0/QVCrashDiag")), "crash 1\n");
    EXPECT_EQ(vx::fdopen(999, "r"), nullptr);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
