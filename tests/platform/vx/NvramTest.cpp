#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vx/nvram.h"
#include "platform/vx/sdLib.h"
#include "tests/platform/vx/MemoryTestSupport.h"

namespace {

using memtest::Child;
using memtest::childRole;
using namespace vx;

constexpr PHYS_ADDR kJ1 = kJournalHighBase + 0x100000;
constexpr UINT32 kJ1Size = 0x20000000;
constexpr PHYS_ADDR kAmit = kSharedRegionsBase;
constexpr UINT32 kJ1FileOffset = kNvramHeaderSize + kJournalLowSize + 0x100000;

// Marks at both ends and in the middle of J1, and at the end of "/AMIT".
struct Mark {
    UINT32 offset;
    const char* text;
};
constexpr Mark kJ1Marks[] = {{0, "first J1 buffer"}, {kJ1Size / 2, "middle"}, {kJ1Size - 16, "last J1 bytes"}};
constexpr Mark kAmitMark = {kAmitSize - 16, "AMIT pattern"};

class Nvram : public memtest::MemoryTest {
protected:
    char* openJournal()
    {
        void* j1 = nullptr;
        void* amit = nullptr;
        EXPECT_NE(create("/SHJ1", kJ1Size, kJ1, &j1), nullptr) << errno;
        EXPECT_NE(create("/AMIT", kAmitSize, kAmit, &amit), nullptr) << errno;
        mAmit = static_cast<char*>(amit);
        return static_cast<char*>(j1);
    }

    void writeJournal()
    {
        char* j1 = openJournal();
        ASSERT_TRUE(j1 != nullptr && mAmit != nullptr);
        for (const Mark& m : kJ1Marks) {
            strcpy(j1 + m.offset, m.text);
        }
        strcpy(mAmit + kAmitMark.offset, kAmitMark.text);
    }

    void expectJournal(bool kept)
    {
        char* j1 = openJournal();
        ASSERT_TRUE(j1 != nullptr && mAmit != nullptr);
        for (const Mark& m : kJ1Marks) {
            EXPECT_STREQ(j1 + m.offset, kept ? m.text : "") << m.offset;
        }
        EXPECT_STREQ(mAmit + kAmitMark.offset, kept ? kAmitMark.text : "");
    }

    char* mAmit = nullptr;
};

struct PowerCase {
    bool battery;
    bool powerCycled;
    bool kept;
};

class NvramPower : public Nvram, public testing::WithParamInterface<PowerCase> {};

TEST_P(NvramPower, JournalMemoryAfterTheWriterIsKilled)
{
    const PowerCase& c = GetParam();
    if (childRole() == "writer") {
        ASSERT_EQ(nvramBatterySet(c.battery), OK);
        ASSERT_NO_FATAL_FAILURE(writeJournal());
        memtest::report("ready");
        memtest::awaitKill();
    }

    Child writer("writer", mState);
    ASSERT_EQ(writer.nextLine(), "ready");
    writer.kill();

    boot(c.powerCycled);
    EXPECT_EQ(nvramPreserved(), c.kept);
    expectJournal(c.kept);
}

INSTANTIATE_TEST_SUITE_P(Battery, NvramPower,
                         testing::Values(PowerCase{true, true, true}, PowerCase{false, true, false},
                                         PowerCase{false, false, true}, PowerCase{true, false, true}),
                         [](const testing::TestParamInfo<PowerCase>& info) {
                             return std::string(info.param.battery ? "On" : "Off") +
                                    (info.param.powerCycled ? "PowerCut" : "WarmRestart");
                         });

TEST_F(Nvram, NewImageComesUpEmptyWithTheBatteryOn)
{
    if (childRole() == "second") {
        boot(true);
        memtest::report(nvramPreserved() ? "preserved" : "lost");
        return;
    }
    EXPECT_FALSE(nvramPreserved());
    EXPECT_TRUE(nvramBatteryGet());
    struct stat st{};
    ASSERT_EQ(stat(path("nvram.img").c_str(), &st), 0);
    EXPECT_EQ(UINT64(st.st_size), kNvramImageSize);

    Child second("second", mState);
    EXPECT_EQ(second.nextLine(), "preserved");
    EXPECT_EQ(second.wait(), 0);
}

TEST_F(Nvram, ImageOfAnotherLayoutIsLaidOutAfresh)
{
    int fd = open(path("nvram.img").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    NvramImageHeader foreign{};
    foreign.magic = kNvramMagic;
    foreign.version = kNvramVersion + 1;
    foreign.batteryBacked = 1;
    ASSERT_EQ(pwrite(fd, &foreign, sizeof foreign, 0), ssize_t(sizeof foreign));
    ASSERT_EQ(pwrite(fd, "stale", 6, kJ1FileOffset), 6);
    ASSERT_EQ(ftruncate(fd, kNvramImageSize), 0);
    close(fd);

    EXPECT_FALSE(nvramPreserved());
    char* j1 = openJournal();
    ASSERT_NE(j1, nullptr);
    EXPECT_STREQ(j1, "");
}

TEST_F(Nvram, ImageThatIsALinkIsRefused)
{
    std::string outside = path("outside.img");
    close(open(outside.c_str(), O_RDWR | O_CREAT, 0644));
    ASSERT_EQ(symlink(outside.c_str(), path("nvram.img").c_str()), 0);

    void* virt = nullptr;
    errno = 0;
    EXPECT_EQ(sdCreate("/SHJ1", SD_LINGER, kJ1Size, kJ1, 731, &virt), nullptr);
    EXPECT_EQ(errno, S_sdLib_NO_MEMORY);
    EXPECT_FALSE(nvramPreserved());
    EXPECT_EQ(physToVirt(kJ1, 1), nullptr);
    EXPECT_EQ(std::filesystem::file_size(outside), 0u);
}

} // namespace
