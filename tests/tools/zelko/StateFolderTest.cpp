/*
 * Runs the launcher's state folder code on real files under a temporary root, with the release in
 * "package" and the unit's own files in "unit". Prepare() is checked by the disk images it makes,
 * keeps or refuses to make, and KernelImage() by the path it picks from the "bootline" file. Tests
 * write the user's files first, call the launcher, then look at the folder and at what went to
 * stderr.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "abi/firmwareImageHeader.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/TempStateFolder.h"
#include "tools/zelko/StateFolder.h"

namespace {

namespace fs = std::filesystem;

// A state folder prepared by the launcher, with a release of stand-in
// files: only the header's size is looked at.
class StateFolder : public teststate::TempFolderTest {
protected:
    void SetUp() override
    {
        // The configuration is shared by the process, so a copy is kept before a test can change
        // it and TearDown() puts it back for the next one.
        mSaved = vx::platformConfig();
        TempFolderTest::SetUp();
        for (const char* file : {"vxWorks", "runixo.vxe", "rtphdr"}) {
            teststate::hostWrite(package(file), file);
        }
        teststate::hostWrite(package("hdr"), std::string(sizeof(QV_IMAGE_H), '\0'));
    }
    void TearDown() override
    {
        vx::platformConfigSet(mSaved);
        TempFolderTest::TearDown();
    }

    std::string package(const std::string& file) const { return root() + "/package/" + file; }
    fs::path state() const { return fs::path(root()) / "unit"; }
    // The number follows a fixed zero: slot 1 is disks/slot01.img. This holds for slots of one
    // digit.
    fs::path image(int slot) const { return state() / "disks" / ("slot0" + std::to_string(slot) + ".img"); }

    // Built anew on each call, so a second prepare() knows just what the first left on disk, as a
    // second launch would.
    zelko::launcher::StateFolder folder() const { return {state().string(), root() + "/package"}; }
    bool prepare() { return folder().Prepare(); }

private:
    vx::PlatformConfig mSaved;
};

TEST_F(StateFolder, ANewUnitGetsItsDisksOnceAndAnImageTakenAwayLeavesItsBayEmpty)
{
    // A disk of the user's own in a bay before the first launch stays.
    teststate::hostWrite(image(2).string(), "own");
    ASSERT_TRUE(prepare());
    for (int slot = 0; slot < zelko::launcher::kDefaultDisks; ++slot) {
        EXPECT_TRUE(fs::exists(image(slot))) << slot;
    }
    // Three bytes are the length of "own", so the user's file was not replaced, while bay 1 beside
    // it got a disk of the default size.
    EXPECT_EQ(fs::file_size(image(2)), 3u);
    EXPECT_EQ(fs::file_size(image(1)), zelko::launcher::kDefaultDiskBytes);

    fs::remove(image(1));
    ASSERT_TRUE(prepare());
    EXPECT_FALSE(fs::exists(image(1))) << "an empty bay is not filled again";
    EXPECT_TRUE(fs::exists(fs::path(image(1)).replace_extension(".meta"))) << "the disk's identity is kept";
}

TEST_F(StateFolder, ABoardWithMoreBaysThanTheProcessDrivesIsRefused)
{
    // The limit in the message is 6 drives. Five bays and the mSATA module make exactly 6 and
    // pass, while eight bays are too many.
    const struct {
        const char* revision;
        bool used;
    } cases[] = {
        {"0x00D3", true},  // type 9: five bays and the mSATA module
        {"0x0200", true},  // type 1: four bays and the mSATA module
        {"0x0A00", true},  // type 5: four bays
        {"0x0600", false}, // type 3: eight bays
        {"0x0800", false}, // type 4: eight bays
        {"0x0E00", false}, // type 7: eight bays and a back slot
        {"0xFFFF", false}, // type 7 with every debug bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        // Without this the disk made for one board would still be there for the next, and the last
        // check of the loop would fail for a refused one.
        fs::remove_all(state());
        teststate::hostWrite((state() / "board.conf").string(), std::string("hwRevision = ") + c.revision + "\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(prepare(), c.used);
        const std::string said = testing::internal::GetCapturedStderr();
        // Holds in both directions: the message must appear for a refused board and must be absent
        // for one that is used.
        EXPECT_EQ(said.find("the storage process drives at most 6") != std::string::npos, !c.used) << said;
        EXPECT_EQ(fs::exists(image(0)), c.used) << "nothing made for a board refused";
    }
}

TEST_F(StateFolder, TheBootLinesFileFieldChoosesTheKernelImage)
{
    ASSERT_TRUE(prepare());
    teststate::hostWrite((state() / "testKernel").string(), "kernel");
    // These two strings must outlive the table, which keeps pointers into them.
    const std::string release = package("vxWorks");
    const std::string own = (state() / "testKernel").string();
    const struct {
        const char* line;
        const char* booted; // null: refused
    } cases[] = {
        {zelko::launcher::kDefaultBootLine, release.c_str()},
        {"neta(0,0)host:testKernel s=#/bd0/runixo.vxe", own.c_str()},
        {"neta(0,0)host:missingKernel s=#/bd0/runixo.vxe", nullptr},
        {"neta(0,0)host:bd0 s=#/bd0/runixo.vxe", nullptr}, // a folder, not an image
        {"neta(0,0)host:../package/vxWorks", nullptr},
        {"neta(0,0)host:/bin/sh", nullptr},
        {"\xFF\xFF\xFF", release.c_str()}, // erased: the kernel's default line
        {"", release.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The newline is added to every line, so the empty case is a file with a line end and
        // nothing else.
        teststate::hostWrite((state() / "bootline").string(), std::string(c.line) + "\n");
        testing::internal::CaptureStderr();
        const std::optional<std::string> image = folder().KernelImage();
        const std::string said = testing::internal::GetCapturedStderr();
        // Fatal on a mismatch, so the comparison below never looks into an image that isn't there.
        ASSERT_EQ(image.has_value(), c.booted != nullptr) << said;
        if (image) {
            EXPECT_EQ(*image, c.booted);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.rfind("zelko: the boot line names the kernel image \"", 0), 0u) << said;
        }
    }
    // The file was written after Prepare() had run, so the permission comes from choosing it as
    // the kernel.
    EXPECT_TRUE((fs::status(own).permissions() & fs::perms::owner_exec) != fs::perms::none)
        << "a copied image is made runnable";
}

} // namespace
