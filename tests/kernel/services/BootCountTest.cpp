// The boot count on the flash disk: counted on from what the file holds,
// counted again from 0 when the file was cut short, and never left cut.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationTask.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/TempStateFolder.h"

namespace {

std::string countBytes(UINT32 count) { return std::string(reinterpret_cast<const char*>(&count), sizeof(count)); }

class BootCount : public teststate::TempStateFolderTest {
protected:
    std::string file() const { return stateFolder() + "/bd0/bootCount"; }

    // One boot's count; what it printed.
    std::string count()
    {
        launchtest::StdoutCapture capture;
        doBootCount();
        return capture.text();
    }
};

TEST_F(BootCount, EachBootCountsOnFromTheFile)
{
    struct Case {
        const char* what;
        const char* before; // null: no file
        size_t beforeSize;
        UINT32 counted;
        bool damaged;
    } cases[] = {
        {"no file", nullptr, 0, 1, false},
        {"a count", "\x29\x00\x00\x00", 4, 42, false},
        {"more than a count", "\x29\x00\x00\x00tail", 8, 42, false},
        {"cut to nothing", "", 0, 1, true},
        {"cut to two bytes", "\x29\x00", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file());
        if (c.before != nullptr) {
            teststate::hostWrite(file(), std::string(c.before, c.beforeSize));
        }
        std::string output = count();
        EXPECT_NE(output.find(" ******* BOOT COUNT: " + std::to_string(c.counted) + " *******\n"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("HIB: /bd0/bootCount is damaged - counting again from 0\n") != std::string::npos,
                  c.damaged)
            << output;
        EXPECT_EQ(output.find("Skiping"), std::string::npos) << output;
        EXPECT_EQ(teststate::hostRead(file()), countBytes(c.counted));
        // The next boot counts on from there.
        count();
        EXPECT_EQ(teststate::hostRead(file()), countBytes(c.counted + 1));
        EXPECT_FALSE(std::filesystem::exists(file() + ".new"));
    }
}

} // namespace
