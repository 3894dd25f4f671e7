/*
 * Checks when the journal memory keeps its contents across a restart and when it comes up empty. A
 * power case runs its body in two processes over one state folder: a child writes marks into
 * "/SHJ1" and "/AMIT" and is killed, then the parent boots and reads the same places. The other
 * tests prepare nvram.img by hand, or leave it alone, and look at what the platform makes of it.
 * The order matters in each: the image or the writer must have done its part before the parent
 * touches the memory.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
// In the image file the low journal part follows the header and the high part follows that, so the
// first byte of J1, 0x100000 into the high part, lies at this offset.
constexpr UINT32 kJ1FileOffset = kNvramHeaderSize + kJournalLowSize + 0x100000;

// Marks at both ends and in the middle of J1, and at the end of "/AMIT".
struct Mark {
    UINT32 offset;
    const char* text;
};
// The last mark starts 16 bytes before the end, which leaves room for the text and its terminator:
// "last J1 bytes" takes 14.
constexpr Mark kJ1Marks[] = {{0, "first J1 buffer"}, {kJ1Size / 2, "middle"}, {kJ1Size - 16, "last J1 bytes"}};
constexpr Mark kAmitMark = {kAmitSize - 16, "AMIT pattern"};

class Nvram : public memtest::MemoryTest {
protected:
    // Failures in here do not stop the test, so callers must test both the result and mAmit before
    // using them.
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
            // Lost memory reads as zeros, so each mark is then the empty string.
            EXPECT_STREQ(j1 + m.offset, kept ? m.text : "") << m.offset;
        }
        EXPECT_STREQ(mAmit + kAmitMark.offset, kept ? kAmitMark.text : "");
    }

    char* mAmit = nullptr;
};

// The order must match the battery names in powerCaseName, which indexes them by value.
enum class Switch { On, Off, NewImage };

struct PowerCase {
    bool fitted;
    Switch battery;
    bool powerCycled;
    bool kept;
};

class NvramPower : public Nvram, public testing::WithParamInterface<PowerCase> {
protected:
    void SetUp() override
    {
        Nvram::SetUp();
        // The child runs this SetUp too; the parent alone writes the file, before the child
        // starts.
        if (childRole().empty()) {
            std::ofstream(path("board.conf")) << (GetParam().fitted ? "battery = present\n" : "battery = absent\n");
        }
    }
};

TEST_P(NvramPower, JournalMemoryAfterTheWriterIsKilled)
{
    const PowerCase& c = GetParam();
    if (childRole() == "writer") {
        if (c.battery != Switch::NewImage) {
            ASSERT_EQ(nvramBatterySet(c.battery == Switch::On), OK);
        }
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
    // Memory that came back empty comes back with its battery off.
    EXPECT_EQ(nvramBatteryGet(), c.kept && c.battery == Switch::On);
}

std::string powerCaseName(const PowerCase& c)
{
    const char* battery[] = {"On", "Off", "NewImage"};
    return std::string(c.fitted ? "Fitted" : "Absent") + battery[int(c.battery)] +
           (c.powerCycled ? "PowerCut" : "WarmRestart");
}

void PrintTo(const PowerCase& c, std::ostream* os) { *os << powerCaseName(c); }

// A warm restart keeps the marks even with the battery absent and off; a power cut keeps them only
// when it is fitted and on.
INSTANTIATE_TEST_SUITE_P(
    Battery, NvramPower,
    testing::Values(PowerCase{true, Switch::On, true, true}, PowerCase{true, Switch::Off, true, false},
                    PowerCase{true, Switch::NewImage, true, false}, PowerCase{false, Switch::On, true, false},
                    PowerCase{false, Switch::Off, true, false}, PowerCase{false, Switch::NewImage, true, false},
                    PowerCase{true, Switch::On, false, true}, PowerCase{false, Switch::Off, false, true}),
    [](const testing::TestParamInfo<PowerCase>& info) { return powerCaseName(info.param); });

TEST_F(Nvram, NewImageComesUpEmptyWithTheBatteryOff)
{
    EXPECT_FALSE(nvramPreserved());
    EXPECT_FALSE(nvramBatteryGet());
    struct stat st {};
    ASSERT_EQ(stat(path("nvram.img").c_str(), &st), 0);
    EXPECT_EQ(UINT64(st.st_size), kNvramImageSize);
}

TEST_F(Nvram, ImageOfAnotherLayoutIsLaidOutAfresh)
{
    int fd = open(path("nvram.img").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    NvramImageHeader foreign{};
    foreign.magic = kNvramMagic;
    foreign.version = kNvramVersion + 1;
    foreign.batteryOn = 1;
    ASSERT_EQ(pwrite(fd, &foreign, sizeof foreign, 0), ssize_t(sizeof foreign));
    ASSERT_EQ(pwrite(fd, "stale", 6, kJ1FileOffset), 6);
    // The file gets its full length, so a wrong size cannot be why it is laid out again.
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
    // Still zero bytes: nothing was written or resized through the link.
    EXPECT_EQ(std::filesystem::file_size(outside), 0u);
}

} // namespace
