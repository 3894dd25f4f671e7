// The cluster manager on the booted unit: a fresh state folder creates its
// header and bitmap segment zones while the pack loads and starts both
// pools' threads; the next boot finds the header and makes no segment zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/EventLogListing.h"
#include "tests/system/PackImages.h"
#include "tests/system/ThreadPriorityLines.h"

namespace {

namespace fs = std::filesystem;
using namespace packimages;
using systemtest::Appliance;
using systemtest::eventLogHolding;
using systemtest::kStartupEnd;
using systemtest::priorityLineOf;

// The number of disk images whose host space is added up below.
constexpr unsigned kDefaultDisks = 4;
// The part of the event's text that is searched for in the logs of both boots.
constexpr const char* kSegmentEvent = "for Cluster BitMap";
// Goes with the four repeats of the event's text in the wait for the first log; change them
// together.
constexpr size_t kSegmentZones = 4;

class ClusterManagerSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(ClusterManagerSystem, AFreshPackGetsItsHeaderAndSegmentZonesOnceAndBothPoolThreads)
{
    std::string why;
    {
        // Lives in an inner block so that it is gone before the second unit starts on its folder.
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder(
            {"Trace created enabled: clustermanager:error:flow", "*** Someone is setting 'ClusterSizeBits' to '12' ***",
             "Starting CM Bitmap Background Scan for ClusterPool BULK",
             "Done CM Bitmap Background Scan for ClusterPool TRANS", "ClusterManager LoadDiskPack passed", kStartupEnd},
            &why))
            << why;
        const std::string firstLog =
            eventLogHolding(unit, {kSegmentEvent, kSegmentEvent, kSegmentEvent, kSegmentEvent});
        // The wait above names the event once for each zone expected; the exact count also rules
        // out a fifth.
        EXPECT_EQ(countOf(firstLog, kSegmentEvent), kSegmentZones) << firstLog;

        unit.type("ixo dumpThreadPriorities verbose");
        ASSERT_TRUE(unit.expectInOrder({"Thread base priorities:", "Thread priority dump complete:"}, &why)) << why;
        const std::string console = unit.console();
        const std::string dump = console.substr(console.rfind("Thread base priorities:"));
        for (const char* thread : {"tClusterM0", "tClusterM1"}) {
            // The space after 120 is part of the text, so a priority of 1200 would not pass.
            EXPECT_NE(priorityLineOf(dump, thread).find("Base priority = 120 "), std::string::npos) << thread << ":\n"
                                                                                                    << dump;
        }

        // The two figures are tied together: 235872 is nine tenths of the 262080 usable clusters
        // of a zone, so a change to the zone's layout can move both.
        ASSERT_TRUE(unit.typeUntilReplyHolds(
            "ixo lockeddiags ClusterManager",
            {"These are the diags for the ClusterManager", "ClusterManager common state:"},
            {"Host throttling ticks requested   = ", "ClusterManager state for ClusterPool BULK:",
             "Low Clusters Free pool threshold  = 235872", "Usable Clusters per Zone = 262080",
             "ClusterManager state for ClusterPool TRANS:"},
            &why))
            << why;

        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
        // Looked for after the power-off, so the whole of the first run is covered: on a fresh
        // folder no metadata may be reported as found.
        EXPECT_EQ(unit.console().find(" CM metadata is available "), std::string::npos) << unit.console();
    }

    // Nothing fills the disks: the bitmaps take host space only where written.
    uint64_t hostBytes = 0;
    for (const fs::path& image : bayImages(state(), kDefaultDisks)) {
        struct stat info {};
        ASSERT_EQ(stat(image.c_str(), &info), 0) << image;
        // st_blocks counts the 512-byte units really allocated, so 8 of them are 4096 bytes. The
        // file's size would include the holes that were never written.
        hostBytes += uint64_t(info.st_blocks) * 512;
    }
    EXPECT_LT(hostBytes, 1ull << 30);

    Appliance again(state().string());
    ASSERT_TRUE(
        again.expectInOrder({" CM metadata is available ", "ClusterManager LoadDiskPack passed", kStartupEnd}, &why))
        << why;
    // Two boot events are expected because the log still holds the first boot's, along with its
    // segment events; only what follows the last boot event is judged.
    const std::string secondLog = eventLogHolding(again, {"SYSTEM BOOTING", "SYSTEM BOOTING"});
    const size_t secondBoot = secondLog.rfind("SYSTEM BOOTING");
    // Needed before the search below: from position npos, find always returns npos, and the check
    // would pass without having looked at anything.
    ASSERT_NE(secondBoot, std::string::npos) << secondLog;
    EXPECT_EQ(secondLog.find(kSegmentEvent, secondBoot), std::string::npos)
        << "the second boot allocates no segment zone:\n"
        << secondLog;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
}

} // namespace
