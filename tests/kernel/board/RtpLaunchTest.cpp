/*
 * Checks how a process image is validated before it is spawned, when a failed check brings back
 * the previous files, and how a launch list is read. A typical test installs a release on /bd0,
 * spoils part of it, runs the launch on a task and looks at the console text, the files and
 * whether the board rebooted. The RtpLaunch tests use bytes that the loader refuses, so they end
 * at the spawn attempt. The RtpLaunchList tests start a real image and inspect the resulting
 * processes.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "abi/firmwareImageHeader.h"
#include "kernel/board/rtpLaunch.h"
#include "kernel/services/customSystemCalls.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/rtpLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/LaunchTestSupport.h"
#include "tools/firmware/FirmwarePackage.h"

namespace {

using launchtest::hostRead;
using launchtest::hostWrite;
using launchtest::Outcome;
using launchtest::runOnTask;
using launchtest::StdoutCapture;

// Gives lower-case digits without a prefix, to be placed behind the "0x" of an expected message.
std::string hexText(int value)
{
    char text[16];
    snprintf(text, sizeof(text), "%x", unsigned(value));
    return text;
}

// Not a loadable image: the launch check reads it, the loader refuses it.
std::string imageBytes(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The term i * 7 repeats every 256 bytes, so i >> 9 is added to make 512-byte blocks
        // differ: byte 0 is the seed and byte 512 is the seed plus 1. A block read twice or out of
        // place therefore changes the contents.
        bytes[i] = char(seed + i * 7 + (i >> 9));
    }
    return bytes;
}

// What one launch attempt left behind. If the task reboots before the call returns, id and error
// keep their initial values, so outcome has to be looked at first.
struct Spawn {
    Outcome outcome;
    RTP_ID id = RTP_ID_ERROR;
    int error = 0;
    std::string output;
};

class RtpLaunch : public launchtest::FolderTest {
protected:
    // A release on /bd0: kernel and process images with one header, which
    // is also what `previous` copies get when asked for.
    QV_IMAGE_H install(const std::string& image, bool previousRtp, bool previousVx)
    {
        // Both images must be on disk before the header is built from them. A test that changes an
        // image afterwards makes it disagree with the header.
        hostWrite(bd0("vxWorks"), imageBytes(1000, 'k'));
        hostWrite(bd0("runixo.vxe"), image);
        std::string error;
        auto header = zelko::fw::headerBuild({{"VXIM", bd0("vxWorks")}, {"RTPI", bd0("runixo.vxe")}}, {}, &error);
        EXPECT_TRUE(header.has_value()) << error;
        // The same header goes under both names because the launch check compares the two files
        // and refuses a pair that differs.
        headerWrite("hdr", *header);
        headerWrite("rtphdr", *header);
        // The previous files are exact copies of the current ones, so they pass the check, and
        // count as the same release, until a test alters them.
        if (previousRtp) {
            hostWrite(bd0("runixo_prev.vxe"), hostRead(bd0("runixo.vxe")));
            hostWrite(bd0("rtphdr_prev"), hostRead(bd0("rtphdr")));
        }
        if (previousVx) {
            hostWrite(bd0("vxWorks_prev"), hostRead(bd0("vxWorks")));
            hostWrite(bd0("hdr_prev"), hostRead(bd0("hdr")));
        }
        // The caller gets a copy, which it can change and write back under whichever name it wants
        // to spoil.
        return *header;
    }

public:
    // Public because the case tables call it from lambdas through an RtpLaunch reference, and a
    // derived test class has no protected access through a reference to its base.
    void headerWrite(const std::string& name, const QV_IMAGE_H& header)
    {
        hostWrite(bd0(name), std::string(reinterpret_cast<const char*>(&header), sizeof(header)));
    }

protected:
    // Runs the checked spawn on a task of its own, so that a reboot ends that task and is recorded
    // in the outcome instead of ending the test.
    Spawn spawn(const char* path = "/bd0/runixo.vxe")
    {
        Spawn s;
        StdoutCapture capture;
        s.outcome = runOnTask([&] {
            const char* argv[] = {path, nullptr};
            s.id = rtpValidateAndSpawn(path, argv, kRtpLaunchPriority, kRtpLaunchStackSize, kRtpLaunchOptions,
                                       kRtpLaunchTaskOptions);
            // The error is read on the same task right after the call, because errno belongs to
            // the task and later calls may overwrite it.
            s.error = errno;
        });
        s.output = capture.text();
        return s;
    }

    // What an unchecked spawn of the image prints, last.
    static constexpr const char* kSpawnLine = "Attempting to spawn RTP: /bd0/runixo.vxe \n";
    static constexpr const char* kCrcGood = "CRC is good for image /bd0/runixo.vxe.\n";
};

TEST_F(RtpLaunch, TheImageIsCheckedAgainstBothHeadersAndSpawnedWhenGood)
{
    install(imageBytes(100000, 'a'), false, false);
    Spawn s = spawn();
    ASSERT_TRUE(s.outcome.returned);
    // The whole output is compared, so an additional error or a search for previous files would
    // fail the test.
    EXPECT_EQ(s.output, std::string(kCrcGood) + kSpawnLine);
    // The bytes are no image: the loader's answer is returned as it is.
    EXPECT_EQ(s.id, RTP_ID_ERROR);
    EXPECT_EQ(s.error, vx::S_rtpLoader_INVALID_FILE);
}

TEST_F(RtpLaunch, OnlyTheSegmentsLengthIsChecked)
{
    // Neither a multiple of the 32 KiB reads nor a whole last read.
    std::string image = imageBytes(100000, 'b');
    // 100000 bytes make three reads of 32768 and a last one of 1696.
    install(image, false, false);
    // The header was built before the bytes were appended, so it still gives the segment 100000
    // bytes and the CRC covers only those.
    hostWrite(bd0("runixo.vxe"), image + "trailing bytes past the segment");
    EXPECT_EQ(spawn().output, std::string(kCrcGood) + kSpawnLine);

    // A single missing byte is reported as an early end of the file, with the count found and the
    // count expected.
    hostWrite(bd0("runixo.vxe"), image.substr(0, 99999));
    Spawn shorter = spawn();
    EXPECT_NE(shorter.output.find("ERROR: Reached end of image file /bd0/runixo.vxe after 99999 bytes; "
                                  "expecting 100000 bytes.\n"),
              std::string::npos)
        << shorter.output;
}

TEST_F(RtpLaunch, EachFailedCheckIsReportedAndWithoutPreviousFilesTheImageIsSpawnedAnyway)
{
    // Each case spoils a freshly installed release in one way and names the message that the
    // failed check must print.
    struct Case {
        const char* what;
        std::function<void(RtpLaunch&, QV_IMAGE_H)> damage;
        const char* message;
    } cases[] = {
        {"image missing", [](RtpLaunch& t, QV_IMAGE_H) { std::filesystem::remove(t.bd0("runixo.vxe")); },
         "ERROR: Failed to open image file /bd0/runixo.vxe.\n"},
        {"one byte flipped",
         [](RtpLaunch& t, QV_IMAGE_H) {
             std::string bytes = hostRead(t.bd0("runixo.vxe"));
             // One bit changes and the length stays the same, so only the CRC can tell.
             bytes[30000] ^= 0x01;
             hostWrite(t.bd0("runixo.vxe"), bytes);
         },
         "ERROR: CRC check for image /bd0/runixo.vxe failed - expected: 0x"},
        {"short header", [](RtpLaunch& t, QV_IMAGE_H) { hostWrite(t.bd0("rtphdr"), std::string(555, 'h')); },
         "ERROR: Failed to read 556 bytes of header file /bd0/rtphdr.\n"},
        {"signature little-endian",
         [](RtpLaunch& t, QV_IMAGE_H h) {
             // Reversing the four bytes turns 0x51564948 into 0x48495651, the value that the
             // message shows.
             std::reverse(h.magic.bytes, h.magic.bytes + 4);
             t.headerWrite("rtphdr", h);
         },
         "ERROR: Header signature (0x48495651) not as expected (0x51564948).\n"},
        // Refused before the kernel's header is looked at.
        {"nine segments",
         [](RtpLaunch& t, QV_IMAGE_H h) {
             h.numImageSegments.set(9);
             t.headerWrite("rtphdr", h);
             // With hdr gone as well, a check in the opposite order would complain about the
             // missing file and not about the segment count.
             std::filesystem::remove(t.bd0("hdr"));
         },
         "ERROR: Too many segments (9) in header file /bd0/rtphdr.\n"},
        {"kernel header missing", [](RtpLaunch& t, QV_IMAGE_H) { std::filesystem::remove(t.bd0("hdr")); },
         "ERROR: Failed to open vxWorks header file /bd0/hdr.\n"},
        {"kernel header short", [](RtpLaunch& t, QV_IMAGE_H) { hostWrite(t.bd0("hdr"), "hdr"); },
         "ERROR: Failed to read 556 bytes of vxWorks header file /bd0/hdr.\n"},
        {"headers differ in one byte",
         [](RtpLaunch& t, QV_IMAGE_H h) {
             // The changed byte is in the descriptive text, while version and segments stay equal,
             // so this shows that the match covers more than those fields.
             h.aboutString[200] ^= 0x20;
             t.headerWrite("hdr", h);
         },
         "ERROR: RTP and vxWorks header files do not match - potentially incompatible.\n"},
        {"no process segment",
         [](RtpLaunch& t, QV_IMAGE_H h) {
             // The kernel's segment comes first, so a count of 1 hides the process's. Both headers
             // are written alike, or the mismatch between them would be reported before the search
             // for the segment.
             h.numImageSegments.set(1);
             t.headerWrite("rtphdr", h);
             t.headerWrite("hdr", h);
         },
         "ERROR: Failed to find segment RTPI in header file /bd0/rtphdr.\n"},
    };
    for (const Case& c : cases) {
        // Installing again in every round undoes the damage of the case before, including removed
        // files.
        QV_IMAGE_H header = install(imageBytes(50000, 'c'), false, false);
        c.damage(*this, header);
        Spawn s = spawn();
        ASSERT_TRUE(s.outcome.returned) << c.what;
        EXPECT_NE(s.output.find(c.message), std::string::npos) << c.what << "\n" << s.output;
        EXPECT_EQ(s.output.find("CRC is good"), std::string::npos) << c.what;
        EXPECT_NE(s.output.find("Looking for previous image and header files to revert to.\n"
                                "Failed to find previous RTP image file /bd0/runixo_prev.vxe.\n"
                                "Failed to find prevous vxWorks image file /bd0/vxWorks_prev.\n"),
                  std::string::npos)
            << c.what << "\n"
            << s.output;
        // The spawn line must come last. The length is tested first because the subtraction is
        // unsigned and would wrap around on a shorter output.
        EXPECT_TRUE(s.output.size() >= strlen(kSpawnLine) &&
                    s.output.compare(s.output.size() - strlen(kSpawnLine), std::string::npos, kSpawnLine) == 0)
            << c.what << "\n"
            << s.output;
    }
}

TEST_F(RtpLaunch, AnImageWithoutItsHeaderIsTrusted)
{
    install(imageBytes(2000, 'd'), false, false);
    // Only rtphdr is removed, so its absence alone decides. A header that exists but is too short
    // fails the check instead, as the table above shows.
    std::filesystem::remove(bd0("rtphdr"));
    hostWrite(bd0("runixo.vxe"), "anything at all");
    EXPECT_EQ(spawn().output,
              std::string("ERROR: Failed to open header file /bd0/rtphdr - assuming image is good.\n") + kSpawnLine);
}

TEST_F(RtpLaunch, OtherImagesAreSpawnedUnchecked)
{
    // No release is installed here, and still no missing header is reported: the check is not even
    // begun for this path.
    hostWrite(bd0("other.vxe"), "not checked");
    EXPECT_EQ(spawn("/bd0/other.vxe").output, "Attempting to spawn RTP: /bd0/other.vxe \n");
}

TEST_F(RtpLaunch, AFailedCheckRevertsAllFourFilesFromThePreviousCopiesAndReboots)
{
    // The previous copies are made while the release is intact, so they hold the good contents
    // when the current files are spoiled below.
    install(imageBytes(40000, 'e'), true, true);
    std::string goodImage = hostRead(bd0("runixo.vxe"));
    std::string goodHeader = hostRead(bd0("hdr"));
    // "damaged" replaces exactly the first seven bytes, so the image keeps its 40000 bytes and
    // fails by its CRC, not by its length.
    hostWrite(bd0("runixo.vxe"), "damaged" + goodImage.substr(7));
    // The kernel is changed too, so that finding the installed bytes there afterwards proves that
    // it was copied back.
    hostWrite(bd0("vxWorks"), "a kernel of the bad release");
    Spawn s = spawn();
    ASSERT_TRUE(s.outcome.rebooted) << s.output;
    EXPECT_EQ(s.outcome.startType, 4);
    EXPECT_NE(s.output.find("ERROR: CRC check for image /bd0/runixo.vxe failed"), std::string::npos);
    EXPECT_NE(s.output.find("Looking for previous image and header files to revert to.\n"
                            "CRC is good for image /bd0/runixo_prev.vxe.\n"
                            "Reverting to previous RTP and vxWorks images and headers and rebooting.\n"),
              std::string::npos)
        << s.output;
    // A launch that reverts must not also start the image that just failed.
    EXPECT_EQ(s.output.find("Attempting to spawn"), std::string::npos);
    EXPECT_EQ(hostRead(bd0("runixo.vxe")), goodImage);
    EXPECT_EQ(hostRead(bd0("vxWorks")), imageBytes(1000, 'k'));
    // The installed release has one header under both names, so the saved hdr serves for both
    // comparisons.
    EXPECT_EQ(hostRead(bd0("rtphdr")), goodHeader);
    EXPECT_EQ(hostRead(bd0("hdr")), goodHeader);
    // The revert copies the previous files and does not move them, so all four must still be
    // there.
    for (const char* kept : {"runixo_prev.vxe", "rtphdr_prev", "vxWorks_prev", "hdr_prev"}) {
        EXPECT_TRUE(std::filesystem::exists(bd0(kept))) << kept;
    }
}

TEST_F(RtpLaunch, PreviousProcessFilesThatFailTheCheckAreNotRevertedTo)
{
    // Each case spoils a different member of the previous set, and every one of them must be
    // enough to rule out the revert.
    struct Case {
        const char* what;
        std::function<void(RtpLaunch&, QV_IMAGE_H)> spoil;
        const char* message;
    } cases[] = {
        {"previous image damaged",
         [](RtpLaunch& t, QV_IMAGE_H) {
             std::string bytes = hostRead(t.bd0("runixo_prev.vxe"));
             bytes[20000] ^= 0x01;
             hostWrite(t.bd0("runixo_prev.vxe"), bytes);
         },
         "ERROR: CRC check for image /bd0/runixo_prev.vxe failed - expected: 0x"},
        {"previous process header of another release",
         [](RtpLaunch& t, QV_IMAGE_H h) {
             // One version up makes rtphdr_prev differ from hdr_prev, although the previous image
             // still has its right CRC.
             h.imageVersion.set(h.imageVersion.get() + 1);
             t.headerWrite("rtphdr_prev", h);
         },
         "ERROR: RTP and vxWorks header files do not match - potentially incompatible.\n"},
        {"previous kernel header short", [](RtpLaunch& t, QV_IMAGE_H) { hostWrite(t.bd0("hdr_prev"), "hdr"); },
         "ERROR: Failed to read 556 bytes of vxWorks header file /bd0/hdr_prev.\n"},
    };
    const char* files[] = {"runixo.vxe",      "rtphdr",      "vxWorks",      "hdr",
                           "runixo_prev.vxe", "rtphdr_prev", "vxWorks_prev", "hdr_prev"};
    for (const Case& c : cases) {
        QV_IMAGE_H header = install(imageBytes(40000, 'g'), true, true);
        c.spoil(*this, header);
        // The running pair fails too: its headers are of two releases.
        header.imageVersion.set(header.imageVersion.get() + 2);
        headerWrite("rtphdr", header);
        // The contents are saved after all the damage is done, so the comparison at the end is
        // with exactly what the launch found.
        std::vector<std::string> before;
        for (const char* file : files) {
            before.push_back(hostRead(bd0(file)));
        }
        Spawn s = spawn();
        // Nothing is replaced, so a reboot would meet the same failing files again; the launch has
        // to go on in this boot.
        ASSERT_TRUE(s.outcome.returned) << c.what << "\n" << s.output;
        EXPECT_NE(s.output.find(c.message), std::string::npos) << c.what << "\n" << s.output;
        std::string tail = "Previous RTP image and header files fail the check too - keeping the current files.\n" +
                           std::string(kSpawnLine);
        EXPECT_TRUE(s.output.size() >= tail.size() &&
                    s.output.compare(s.output.size() - tail.size(), std::string::npos, tail) == 0)
            << c.what << "\n"
            << s.output;
        // All eight files are compared, because a revert begun before the previous set was checked
        // would show in some of them.
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(hostRead(bd0(files[i])), before[i]) << c.what << ": " << files[i];
        }
    }
}

TEST_F(RtpLaunch, WithoutPreviousProcessFilesTheKernelAloneIsRevertedOnlyToAnotherRelease)
{
    // Only the kernel's previous files are created. They are copies of the current ones, so
    // hdr_prev equals hdr and the first spawn finds nothing to gain from a revert.
    QV_IMAGE_H header = install(imageBytes(40000, 'f'), false, true);
    std::string damaged = "damaged" + hostRead(bd0("runixo.vxe")).substr(7);
    hostWrite(bd0("runixo.vxe"), damaged);

    Spawn same = spawn();
    ASSERT_TRUE(same.outcome.returned);
    EXPECT_NE(same.output.find("Failed to find previous RTP image file /bd0/runixo_prev.vxe.\n"
                               "Current and previous vxWorks header files match - no point in reverting.\n"),
              std::string::npos)
        << same.output;

    // One version down makes hdr_prev the header of another release, which is what allows the
    // second spawn to revert the kernel.
    header.imageVersion.set(header.imageVersion.get() - 1);
    headerWrite("hdr_prev", header);
    hostWrite(bd0("vxWorks_prev"), "the previous kernel");
    Spawn other = spawn();
    ASSERT_TRUE(other.outcome.rebooted) << other.output;
    EXPECT_NE(other.output.find("Reverting to previous vxWorks image and header and rebooting.\n"), std::string::npos);
    EXPECT_EQ(hostRead(bd0("vxWorks")), "the previous kernel");
    EXPECT_EQ(hostRead(bd0("hdr")), hostRead(bd0("hdr_prev")));
    // There was no previous process image to bring back, so the damaged one stays as it was.
    EXPECT_EQ(hostRead(bd0("runixo.vxe")), damaged);
}

// Launches whole lists whose processes really run, and keeps their ids so that they can be deleted
// at the end of the test.
class RtpLaunchList : public RtpLaunch {
protected:
    // The kernel's system calls are in place before any process runs; the
    // process's heap asks them for its core.
    void SetUp() override
    {
        RtpLaunch::SetUp();
        // The static local is initialised once, so the calls are registered a single time however
        // many tests use this fixture. The comma expression drops the result of the call and
        // yields true.
        static const bool registered = (qvRegisterSysCalls(0), true);
        (void)registered;
    }

    void TearDown() override
    {
        // The processes go before the base fixture is torn down, while the folder they were loaded
        // from is still set up.
        for (RTP_ID id : mSpawned) {
            vx::rtpDelete(id, 0, 0);
        }
        RtpLaunch::TearDown();
    }

    // An id whose information can no longer be read counts as ended, and an empty list is ended at
    // once.
    static bool allEnded(const std::vector<RTP_ID>& ids)
    {
        for (RTP_ID id : ids) {
            vx::RTP_DESC desc{};
            if (vx::rtpInfoGet(id, &desc) == OK && desc.state != vx::RTP_STATE_ENDED) {
                return false;
            }
        }
        return true;
    }

    // Launches the list; the processes it started.
    std::vector<RTP_ID> launch(const char* list, std::string* output)
    {
        // For lists that must not lead to a reboot. A test that expects one calls launchOnce and
        // looks at the outcome itself.
        Outcome outcome;
        std::vector<RTP_ID> started = launchOnce(list, &outcome, output);
        EXPECT_TRUE(outcome.returned);
        return started;
    }

    // One boot's launch of the list, which may end in a reboot; the
    // processes it started.
    std::vector<RTP_ID> launchOnce(const char* list, Outcome* outcome, std::string* output)
    {
        // The new processes are found by comparing the id list before and after the launch, each
        // limited to 64 entries.
        RTP_ID before[64];
        int countBefore = vx::rtpIdListGet(before, 64);
        StdoutCapture capture;
        *outcome = runOnTask([&] { rtpLaunchFromList(list); });
        RTP_ID after[64];
        int countAfter = vx::rtpIdListGet(after, 64);
        // Whatever lies past the old count is new: with two ids before and three after, it is
        // after[2]. This relies on new ids being added at the end and on no earlier process
        // leaving the list during the launch.
        std::vector<RTP_ID> started(after + countBefore, after + countAfter);
        // The image ends at once: its output then stays out of the next
        // capture, and none of its threads is deleted while it starts.
        testwait::eventually([&] { return allEnded(started); }, std::chrono::seconds(50));
        *output = capture.text();
        // The ids are remembered even when the launch rebooted, so that nothing it started is left
        // behind.
        mSpawned.insert(mSpawned.end(), started.begin(), started.end());
        return started;
    }

    std::vector<RTP_ID> mSpawned;
};

TEST_F(RtpLaunchList, AnImageMissingOnTheRomfsIsCheckedAndLaunchedFromBd0)
{
    std::filesystem::copy_file(ZELKO_LAUNCH_IMAGE, bd0("runixo.vxe"));
    // Writes the image's own bytes back and builds headers that match them, so the check on /bd0
    // passes.
    install(hostRead(bd0("runixo.vxe")), false, false);
    std::string output;
    // The list names /romfs, where this image does not exist; the second attempt keeps the file
    // name and changes the folder.
    std::vector<RTP_ID> started = launch("#/romfs/runixo.vxe", &output);
    ASSERT_EQ(started.size(), 1u) << output;
    // The process may print behind these lines.
    EXPECT_EQ(output.rfind("Attempting to spawn RTP: /romfs/runixo.vxe \n"
                           "RTP not found on romfs, so trying eUSB.\n"
                           "CRC is good for image /bd0/runixo.vxe.\n"
                           "Attempting to spawn RTP: /bd0/runixo.vxe \n",
                           0),
              0u)
        << output;
    vx::RTP_DESC desc{};
    ASSERT_EQ(vx::rtpInfoGet(started[0], &desc), OK);
    // The process carries the path it was finally loaded from, not the one in the list.
    EXPECT_STREQ(desc.pathName, "/bd0/runixo.vxe");
    // The entry has no options, so all four settings must be the launch defaults.
    EXPECT_EQ(desc.priority, kRtpLaunchPriority);
    EXPECT_EQ(desc.stackSize, kRtpLaunchStackSize);
    EXPECT_EQ(desc.options, kRtpLaunchOptions);
    EXPECT_EQ(desc.taskOptions, kRtpLaunchTaskOptions);
}

// The bytes the files of a folder hold.
uintmax_t bytesIn(const std::string& folder)
{
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    }
    return bytes;
}

// The launch of a bad upgrade whose revert cannot be copied through ends,
// as one whose revert can: the unit boots at most twice and launches the
// pair that it keeps.
TEST_F(RtpLaunchList, ARevertThatCannotBeCopiedKeepsTheCurrentFilesAndLaunchesThem)
{
    const uintmax_t imageSize = std::filesystem::file_size(ZELKO_LAUNCH_IMAGE);
    struct Case {
        const char* what;
        uintmax_t room; // 0: no limit
        // With enough room the first boot reverts and reboots, and the second launches the
        // restored files. When the copy fails there is no reboot, so one boot is enough.
        int boots;
        bool reverted;
    } cases[] = {
        {"room for the copies", 0, 2, true},
        {"room for half the image", imageSize / 2, 1, false},
    };
    const char* files[] = {"runixo.vxe", "rtphdr", "vxWorks", "hdr"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New files: rewriting a loaded image in place would change the
        // process the case before left loaded.
        std::filesystem::remove_all(bd0(""));
        // The previous release checks out; the current one's kernel header
        // is of another release.
        QV_IMAGE_H header = install(hostRead(ZELKO_LAUNCH_IMAGE), true, true);
        // Only the kernel's header changes, so the pair fails the check while the image can still
        // be loaded after a failed revert.
        header.imageVersion.set(header.imageVersion.get() + 1);
        headerWrite("hdr", header);
        hostWrite(bd0("vxWorks"), "a kernel of the next release");
        std::vector<std::string> current;
        std::vector<std::string> previous;
        for (const char* file : files) {
            current.push_back(hostRead(bd0(file)));
        }
        // The names stand in the same order as in files, so that index i pairs each current file
        // with its previous copy.
        for (const char* file : {"runixo_prev.vxe", "rtphdr_prev", "vxWorks_prev", "hdr_prev"}) {
            previous.push_back(hostRead(bd0(file)));
        }

        int boots = 0;
        std::vector<RTP_ID> started;
        std::string output;
        vx::PlatformConfig config = vx::platformConfig();
        // The capacity is what the folder holds now plus the room of the case, so it must be
        // computed after all files are written. With room for half the image, the first copy runs
        // out of space.
        config.bd0Capacity = c.room == 0 ? 0 : bytesIn(bd0("")) + c.room;
        vx::platformConfigSet(config);
        // Each pass is one boot, repeated as long as the launch ends in a reboot. The limit of
        // three stops an endless cycle, which then shows as a wrong count.
        for (bool rebooted = true; rebooted && boots < 3; ++boots) {
            launchtest::Outcome outcome;
            // The ids and the output are replaced at each boot, so the checks below see only the
            // last one.
            started = launchOnce("#/bd0/runixo.vxe", &outcome, &output);
            rebooted = outcome.rebooted;
        }
        EXPECT_EQ(boots, c.boots) << output;
        EXPECT_EQ(started.size(), 1u) << output;
        for (size_t i = 0; i < current.size(); ++i) {
            // The contents are compared inside EXPECT_TRUE, which keeps whole images out of the
            // failure text.
            EXPECT_TRUE(hostRead(bd0(files[i])) == (c.reverted ? previous[i] : current[i])) << files[i];
            // The revert first copies to a name ending in .new; neither outcome may leave such a
            // file behind.
            EXPECT_FALSE(std::filesystem::exists(bd0(files[i]) + ".new")) << files[i];
        }
        if (!c.reverted) {
            EXPECT_NE(output.find("ERROR: Failed to copy /bd0/runixo_prev.vxe to /bd0/runixo.vxe.new (errno = 0x" +
                                  hexText(ENOSPC) + ").\nRevert failed - keeping the current files.\n"),
                      std::string::npos)
                << output;
        }
    }
}

TEST_F(RtpLaunchList, OptionsStandBeforeOrAfterThePathAndBadOnesAreIgnored)
{
    std::filesystem::copy_file(ZELKO_LAUNCH_IMAGE, bd0("image.vxe"));
    std::string output;
    // The # characters divide the list into entries and ^ divides words as a blank does. Of the
    // first entry's options %p, %o and %t take effect, %s=1f is refused as a number and %q is
    // unknown; the second entry has an option on either side of its path.
    std::vector<RTP_ID> started =
        launch(" \t##%p=0x64^/bd0/image.vxe %s=1f arg %q=5 %o=7 %t=0X10 ## %s=300000 /bd0/image.vxe %p=", &output);
    // Two processes also show that the empty entries between the # characters start nothing.
    ASSERT_EQ(started.size(), 2u) << output;
    EXPECT_NE(output.find("invalid number 1f - ignored\n"), std::string::npos) << output;
    EXPECT_NE(output.find("invalid option %q=5 - ignored\n"), std::string::npos) << output;
    vx::RTP_DESC first{};
    ASSERT_EQ(vx::rtpInfoGet(started[0], &first), OK);
    // 0x64 is 100, so the hexadecimal prefix is understood.
    EXPECT_EQ(first.priority, 100);
    // The refused 1f leaves the default stack size in place; hexadecimal digits need the 0x
    // prefix.
    EXPECT_EQ(first.stackSize, kRtpLaunchStackSize);
    EXPECT_EQ(first.options, 7);
    EXPECT_EQ(first.taskOptions, 0x10);
    vx::RTP_DESC second{};
    ASSERT_EQ(vx::rtpInfoGet(started[1], &second), OK);
    EXPECT_EQ(second.priority, 0); // an empty number
    EXPECT_EQ(second.stackSize, 300000u);
    // The %o=7 of the first entry must not carry over: every entry starts again from the defaults.
    EXPECT_EQ(second.options, kRtpLaunchOptions);
}

TEST_F(RtpLaunchList, AFailedSpawnIsReportedAndTheNextEntryLaunched)
{
    std::filesystem::copy_file(ZELKO_LAUNCH_IMAGE, bd0("image.vxe"));
    std::string output;
    // The missing image comes first, so the one process started proves that the list was read on
    // after the failure.
    std::vector<RTP_ID> started = launch("#/bd0/missing.vxe#/bd0/image.vxe", &output);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_NE(output.find("Error: Failed to spawn RTP /bd0/missing.vxe   errno = 0xb20001\n"), std::string::npos)
        << output;
    std::string none;
    // A list of nothing but separators launches no process and prints nothing, not even an error.
    EXPECT_TRUE(launch("###  ^ ", &none).empty());
    EXPECT_EQ(none, "");
}

} // namespace
