// zelko-host against the unit's USB side in this process, reached through
// the cable's socket in a state folder of the test's own.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/board/usb3382.h"
#include "platform/board/usbCable.h"
#include "platform/host/SeededPattern.h"
#include "tests/platform/host/UsbUnitInProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tools/zelko-host/HostArguments.h"
#include "tools/zelko-host/HostTool.h"

namespace {

using zelko::hosttool::HostArguments;

// The socket lies in a fresh folder for each test, but the chip is the one unit of this process.
// Tests therefore can't assume what another left on its LUNs.
class HostToolOnUnit : public teststate::TempFolderTest {
protected:
    void SetUp() override
    {
        // The base goes first, because the socket path below is built from root().
        TempFolderTest::SetUp();
        vx::Usb3382* chip = hosttest::usbUnit().chip();
        ASSERT_EQ(vx::usb3382CableListen(chip, root() + "/" + vx::kUsbCableSocketName), OK);
    }

    // The tool's exit status for the command line; what it printed in
    // output and errors.
    int run(std::vector<const char*> words)
    {
        // The parser counts words as main() does, so the program's name takes the place of
        // argv[0].
        words.insert(words.begin(), "zelko-host");
        HostArguments arguments;
        std::string error;
        EXPECT_TRUE(zelko::hosttool::parseHostArguments(int(words.size()), words.data(), &arguments, &error)) << error;
        // Set after parsing, so the command lines need no --state and the run stays out of the
        // default state folder.
        arguments.state = root();
        // One host at a time: the last run's has gone when the model says so.
        EXPECT_TRUE(testwait::eventually([] { return !vx::usb3382HostPresent(hosttest::usbUnit().chip()); }));
        FILE* out = tmpfile();
        FILE* err = tmpfile();
        const int status = zelko::hosttool::runHostTool(arguments, out, err);
        output = text(out);
        errors = text(err);
        return status;
    }

    static std::string text(FILE* f)
    {
        // The stream still stands at the end of what was written, so ftell() gives the length. The
        // rewind is also what permits reading after writing on the same stream. The file is closed
        // here, so each stream can be read once.
        std::string s(size_t(ftell(f)), '\0');
        rewind(f);
        s.resize(fread(s.data(), 1, s.size(), f));
        fclose(f);
        return s;
    }

    std::string output;
    std::string errors;
};

TEST_F(HostToolOnUnit, ListShowsTheDeviceAtEachSpeed)
{
    ASSERT_EQ(run({"list"}), 0) << errors;
    EXPECT_NE(output.find("speed: SuperSpeed (bcdUSB 0x0300, bulk packets 1024)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("manufacturer: Zelko\n"), std::string::npos) << output;
    EXPECT_NE(output.find("maximum LUN: 1\n"), std::string::npos) << output;
    ASSERT_EQ(run({"--speed", "hs", "list"}), 0) << errors;
    EXPECT_NE(output.find("speed: high speed (bcdUSB 0x0210, bulk packets 512)\n"), std::string::npos) << output;
}

TEST_F(HostToolOnUnit, CapacityAndInquiryOfALunAndALunBeyondTheMaximumFails)
{
    ASSERT_EQ(run({"capacity", "1"}), 0) << errors;
    // 4096 blocks of 512 bytes are 2097152 bytes.
    EXPECT_EQ(output, "blocks: 4096\nblock size: 512\nbytes: 2097152\n");
    ASSERT_EQ(run({"inquiry", "0"}), 0) << errors;
    EXPECT_EQ(output.rfind("vendor: ", 0), 0u) << output;
    // The parser takes LUN 2, so this refusal comes from the run, which compares it with the
    // unit's maximum.
    EXPECT_EQ(run({"capacity", "2"}), 1);
    EXPECT_EQ(errors, "zelko-host: LUN 2 is above the unit's maximum LUN 1\n");
}

TEST_F(HostToolOnUnit, WrittenBlocksVerifyWithTheirSeedAndReadBackAsThePattern)
{
    ASSERT_EQ(run({"write", "1", "10", "300", "--seed", "9"}), 0) << errors;
    EXPECT_EQ(output, "wrote 300 blocks of LUN 1 from LBA 10\n");
    ASSERT_EQ(run({"verify", "1", "10", "300", "--seed", "9"}), 0) << errors;

    EXPECT_EQ(run({"verify", "1", "10", "300", "--seed", "8"}), 1);
    EXPECT_EQ(errors, "zelko-host: mismatch: LUN 1 LBA 10\n");
    EXPECT_EQ(run({"verify", "0", "10", "300", "--seed", "9"}), 1) << "the pattern is the LUN's";
    // The range covers LBA 9, outside the write above, and LBA 10, inside it. The report must name
    // the first that differs.
    EXPECT_EQ(run({"verify", "1", "9", "2", "--seed", "9"}), 1);
    EXPECT_EQ(errors, "zelko-host: mismatch: LUN 1 LBA 9\n");

    const std::string file = root() + "/blocks";
    ASSERT_EQ(run({"read", "1", "10", "300", "--out", file.c_str()}), 0) << errors;
    ASSERT_EQ(std::filesystem::file_size(file), 300u * host::kPatternBlockBytes);
    std::vector<UINT8> data(300 * host::kPatternBlockBytes);
    FILE* f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fread(data.data(), 1, data.size(), f), data.size());
    fclose(f);
    // The result is the index of the first differing block, or the block count when none differs,
    // so 300 means that the whole file matches seed 9 from LBA 10 on LUN 1.
    EXPECT_EQ(host::patternFirstDiffering(9, 10, 300, data.data(), 1), 300u);
}

} // namespace
